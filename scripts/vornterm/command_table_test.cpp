#include "scripts/vornterm/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/base/process_env.h"
#include "scripts/scommon/commandpolicy/untrusted_commands.h"
#include "scripts/vornterm/vornterm.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"
#include "testing/words.h"

namespace vorn::vornterm {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;
using vorn::testing::W;

const core::AppDef kTool{
    .Name = "vorn", .Version = "0.0.0-test", .Terminal = {.EnvPrefix = "VORN"}};

// The top-level terminal as the tool's start builds it: the built-in commands, then the table.
std::unique_ptr<terminal::Terminal> TopLevelTerminal() {
  auto t = terminal::NewTerminal(
      terminal::TerminalParams{.AppDef = kTool, .Outside = &terminal::testing::RealOutside()});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t,
                   terminal::testing::RealOutside());
  return t;
}

// The names the table registers: those of a terminal without built-in commands.
std::vector<std::string> TableNames() {
  auto t = terminal::NewDeclarationTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t,
                   terminal::testing::RealOutside());
  return t->CommandNames();
}

// Compares `got` with the reviewed file testdata/`name` (testing/golden.h).
void ExpectGolden(std::string_view name, const std::string& got) {
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata", name, got);
}

// What `vorn WORDS...` prints on standard output, after a "$ vorn WORDS..." line.
std::string Transcript(terminal::Terminal& t, const std::vector<std::string>& words) {
  std::string text = "$ vorn";
  for (const std::string& word : words) text.append(" ").append(word);
  text += "\n";
  ::testing::internal::CaptureStdout();
  const Status status = t.RunCommand(Context::Background(), words);
  text += ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(status, IsOk()) << text;
  return text;
}

// The command list, then the help of every command of the table.
TEST(RegisterCommands, HelpMatchesTheReviewedListing) {
  const auto t = TopLevelTerminal();
  std::string transcript = Transcript(*t, W({"help"}));
  for (const std::string& name : TableNames()) transcript += Transcript(*t, {"help", name});
  ExpectGolden("help.golden", transcript);
}

// Which names of the top-level terminal an untrusted start lets run.
TEST(RegisterCommands, UntrustedStartMatchesTheReviewedAllowList) {
  const ScopedTempDir project("vorn-table-untrusted");
  const auto t = TopLevelTerminal();
  const auto untrusted = WithUntrusted(terminal::testing::RealDiskContext(), *t, project.path());
  ASSERT_THAT(untrusted, IsOk());
  std::string view;
  for (const std::string& name : t->CommandNames()) {
    const bool allowed = terminal::CheckCommandAllowed(*untrusted, name).has_value();
    view.append(allowed ? "allowed " : "refused ").append(name).append("\n");
  }
  ExpectGolden("untrusted.golden", view);
  // An allow-listed name that the terminal lacks would be a misspelt or missing command.
  for (const std::string_view name : commandpolicy::UntrustedCommands()) {
    EXPECT_NE(t->FindCommand(name), nullptr) << name;
  }
}

// The table lists every command from its rows before any package is made: each package must
// register exactly the rows that name it, with their lines of the command list. A command a
// package adds without its row would be missing from every start.
TEST(RegisterCommands, EveryPackageRegistersExactlyItsRows) {
  for (std::size_t package = 0; package < CommandPackages(); ++package) {
    SCOPED_TRACE(package);
    auto t = terminal::NewDeclarationTerminal(terminal::TerminalParams{.AppDef = kTool});
    RegisterCommandPackage(package, kTool, std::make_shared<smodel::Provider>(), *t,
                           terminal::testing::RealOutside());
    std::vector<std::string> rows;
    for (const terminal::DeferredCommand& row : CommandTable()) {
      if (row.group != package) continue;
      rows.emplace_back(row.name);
      const auto command = t->FindCommand(row.name);
      ASSERT_NE(command, nullptr) << row.name << " has a row but its package does not register it";
      EXPECT_EQ(command->ShortDesc(), row.short_desc) << row.name;
    }
    EXPECT_FALSE(rows.empty()) << "a package without rows is never registered";
    EXPECT_EQ(t->CommandNames(), rows) << "the package registers commands the table lacks";
  }
  EXPECT_TRUE(std::is_sorted(CommandTable().begin(), CommandTable().end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(RegisterCommands, ANameRegisteredTwiceIsRefused) {
  auto t = terminal::NewDeclarationTerminal(terminal::TerminalParams{.AppDef = kTool});
  RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t,
                   terminal::testing::RealOutside());
  EXPECT_THROW(RegisterCommands(kTool, std::make_shared<smodel::Provider>(), *t,
                                terminal::testing::RealOutside()),
               Panic);
}

TEST(RegisterCommands, UnbuiltCommandsFailNamingThemselves) {
  const auto t = TopLevelTerminal();
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {W({"deploy:worker"}), "deploy:worker is not available in this build"},
      // Options and positional arguments are accepted; only running fails.
      {W({"deploy:worker", "--from", "--module-jobs=2"}),
       "deploy:worker is not available in this build"},
      {W({"deploy:ci-worker", "positional", "--title", "x"}),
       "deploy:ci-worker is not available in this build"},
      {W({"deploy:ci-worker", "--", "x"}),
       "deploy:ci-worker is not available in this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const Status result = t->RunCommand(Context::Background(), c.words);
    EXPECT_THAT(result, ErrorIs(c.want));
    EXPECT_THAT(result, HasError(ErrorCode::kUnimplemented));
  }
}

}  // namespace
}  // namespace vorn::vornterm
