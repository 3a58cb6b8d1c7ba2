#include "app/terminal/help.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorn::terminal {
namespace {

TEST(HelpCommand, ListsCommandsInByteOrderIncludingLateOnes) {
  auto commands = std::make_shared<CommandMap>();
  const auto help = NewHelpCommand(core::AppDef{.Name = "tool"}, commands);
  // Listed commands: other help commands (over no table, so nothing refers back).
  const auto listed = NewHelpCommand(core::AppDef{}, nullptr);
  commands->emplace("zeta", listed);
  commands->emplace("a-very-long-command-name", listed);
  commands->emplace("Alpha", listed);
  EXPECT_EQ(help->ListText(),
            "Usage: app <command> [options]\n\nAvailable commands:\n"
            "  Alpha        Show help\n"
            "  a-very-long-command-name Show help\n"
            "  zeta         Show help\n"
            "\nRun 'app help <command>' for details.\n");
  EXPECT_EQ(help->Doc(), "\nCommand: help\nDescription: Show help\n\n");
}

}  // namespace
}  // namespace vorn::terminal
