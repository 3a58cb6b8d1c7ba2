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

// Names are padded to 12 columns by width, not bytes: a name of exactly 12 gets the one
// separating space, a non-ASCII name is padded by its characters.
TEST(HelpCommand, PadsNamesByColumns) {
  auto commands = std::make_shared<CommandMap>();
  const auto help = NewHelpCommand(core::AppDef{.Name = "tool"}, commands);
  const auto listed = NewHelpCommand(core::AppDef{}, nullptr);
  commands->emplace("twelve:chars", listed);
  commands->emplace("eleven:char", listed);
  commands->emplace("caf\u00e9", listed);
  EXPECT_EQ(help->ListText(),
            "Usage: app <command> [options]\n\nAvailable commands:\n"
            "  caf\u00e9         Show help\n"
            "  eleven:char  Show help\n"
            "  twelve:chars Show help\n"
            "\nRun 'app help <command>' for details.\n");
}

}  // namespace
}  // namespace vorn::terminal
