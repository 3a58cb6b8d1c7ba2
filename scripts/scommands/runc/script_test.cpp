/*
 * Runs real script files through run:script and checks what they see. The refresh function given
 * to the command records the directories it is called with, and the mark command records the
 * working directory and module root of its context. Comparing both lists with exact sequences
 * shows which file ran, in which surroundings, and how often modules were refreshed.
 */
#include "scripts/scommands/runc/script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/runc/paths.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// run:script on the fixture's terminal; the module refresh records the directories it is
// asked for; "mark --name=X" records X with the working directory and module root it sees.
class ScriptTest : public terminal::testing::TerminalFixture {
 protected:
  ScriptTest() {
    terminal_->SetCommand("run:script",
                          std::make_shared<ScriptCommand>(
                              *terminal_, [this](const Context&, const std::string& root) {
                                refreshed_.push_back(root);
                                // Read at call time through the captured fixture, so a test can
                                // make later refreshes fail by assigning the member.
                                return refresh_result_;
                              }));
    AddCommand("mark",
               [this](const Context& ctx, const terminal::testing::RecordingCommand::Values& v) {
                 // A failing lookup is written into the mark instead of failing the command, so it
                 // would show up in the list comparison.
                 const Expected<std::string> working = WorkingDirectory(ctx);
                 std::string name = v.Name;
                 for (const std::string& arg : v.Args) name += " " + arg;
                 // A script in a module gives "seed in DIR module ROOT"; outside a module the last
                 // part is left out.
                 marks_.push_back(name + " in " + (working ? *working : working.error().message()) +
                                  (ModuleRoot(ctx).empty() ? "" : " module " + ModuleRoot(ctx)));
                 return Ok();
               });
  }

  std::vector<std::string> refreshed_;
  Status refresh_result_ = Ok();
  std::vector<std::string> marks_;
};

// The seed script names other.vorn in three ways. The relative form finds the module's file, while
// "@/" and the absolute path find the project's file of the same name.
TEST_F(ScriptTest, AModuleScriptResolvesAgainstItsModule) {
  WriteFile(".vorn/modules/shop/scripts/seed.vorn",
            "mark --name=seed\n"
            "run:script --path=other.vorn\n"
            "run:script --path=@/other.vorn\n"
            "run:script --path=" +
                dir_ + "/other.vorn\n");
  WriteFile(".vorn/modules/shop/other.vorn", "mark --name=shop-other\n");
  WriteFile("other.vorn", "mark --name=project-other\n");
  ASSERT_THAT(Run("run:script --path=.vorn/modules/shop/scripts/seed.vorn"), IsOk());
  const std::string shop = dir_ + "/.vorn/modules/shop";
  // The last two marks have no module part although a module script made the calls: the module
  // root follows the file being run, not its caller.
  EXPECT_THAT(marks_, ElementsAre("seed in " + dir_ + " module " + shop,
                                  "shop-other in " + dir_ + " module " + shop,
                                  "project-other in " + dir_, "project-other in " + dir_));
  // Nested calls of the same project refresh its modules once.
  EXPECT_THAT(refreshed_, ElementsAre(dir_));
}

TEST_F(ScriptTest, AnotherWorkingDirectoryConfinesTheScript) {
  // "hello" reaches a.vorn through {{args}}. The file a.vorn exists in both directories with
  // different marks, so the mark tells which one ran.
  WriteFile("main.vorn", "run:script --cwd=sub --path=a.vorn -- hello\n");
  WriteFile("sub/a.vorn", "mark --name=a {{args}}\nrun:script --path=b.vorn\n");
  WriteFile("sub/b.vorn", "mark --name=b\n");
  WriteFile("sub/escape.vorn", "run:script --path=../main.vorn\n");
  WriteFile("a.vorn", "mark --name=project-a\n");
  ASSERT_THAT(Run("run:script --path=main.vorn"), IsOk());
  const std::string sub = dir_ + "/sub";
  // b.vorn is called without --cwd and is still found in sub, because nested scripts inherit the
  // working directory.
  EXPECT_THAT(marks_, ElementsAre("a hello in " + sub, "b in " + sub));
  // The project, then the other working directory, each once.
  EXPECT_THAT(refreshed_, ElementsAre(dir_, sub));

  // main.vorn exists in the project, one level above sub. The error shows that a script started
  // with --cwd cannot name files above that directory.
  EXPECT_THAT(Run("run:script --cwd=sub --path=escape.vorn"),
              ErrorContains("path \"../main.vorn\" must be within the current working directory"));
  // The project has no b.vorn of its own, so success means that "@/" now stands for sub.
  EXPECT_THAT(Run("run:script --cwd=sub --path=@/b.vorn"), IsOk());
}

// The row with --cwd=sub reports the missing --path although this test never creates sub: required
// options are checked before any directory is resolved.
TEST_F(ScriptTest, BadInput) {
  WriteFile("file.txt", "");
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"run:script", "--path is required"},
      {"run:script --cwd=sub", "--path is required"},
      {"run:script --cwd=file.txt --path=a.vorn",
       "working directory \"" + dir_ + "/file.txt\" is not a directory"},
      {"run:script --cwd=missing --path=a.vorn", "working directory \"" + dir_ + "/missing\": "},
      {"run:script --cwd=.. --path=a.vorn",
       "working directory: path \"..\" must be within the current working directory"},
      {"run:script '--path=@Bad name/x'", "invalid module reference \"@Bad name/x\""},
      {"run:script --path=../x.vorn",
       "path \"../x.vorn\" must be within the current working directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
  // None of the rows got as far as running a script line.
  EXPECT_THAT(marks_, IsEmpty());

  // Set after the table, whose rows need a working refresh to reach their own errors.
  refresh_result_ = Fail("manifest broken");
  WriteFile("ok.vorn", "mark --name=ok\n");
  EXPECT_THAT(Run("run:script --path=ok.vorn"),
              ErrorContains("refresh modules before running script: manifest broken"));
  // ok.vorn exists and would leave a mark, so the empty list shows that a failed refresh stops the
  // command before the script starts.
  EXPECT_THAT(marks_, IsEmpty());
}

}  // namespace
}  // namespace vorn::runc
