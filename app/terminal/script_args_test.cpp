/*
 * Checks which argument lists CheckScriptArgs accepts and the exact text of the first violation it
 * reports, then drives the same rules through the args:allow command. The direct tests hand over
 * plain word lists and need no terminal. The command tests use a terminal from the fixture: some
 * run args:allow with no script around it, others write a script file and run it with arguments,
 * so that its args:allow lines judge what the run was given.
 */
#include "app/terminal/script_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/terminal.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

TEST(CheckScriptArgs, FlagForceAndValueName) {
  const auto flags = W({"force"});
  const auto values = W({"name"});
  // An equals sign alone counts as giving a value, so `--force=` fails like `--force=1`. For a
  // value name, empty text after the sign is a missing value, while an empty next word is
  // accepted.
  struct Case {
    std::vector<std::string> args;
    std::string want;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {W({"--force", "--name", "x"}), ""},
      {W({"--name=x", "--force"}), ""},
      {W({"--name", ""}), ""},  // an empty next argument is the value
      {W({"--force=1"}), "script argument --force does not take a value"},
      {W({"--force="}), "script argument --force does not take a value"},
      {W({"--name"}), "script argument --name requires a value"},
      {W({"--name", "--force"}), "script argument --name requires a value"},
      {W({"--name", "-x"}), "script argument --name requires a value"},
      {W({"--name="}), "script argument --name requires a value"},
      {W({"-f"}), "unexpected script argument \"-f\""},
      {W({"x"}), "unexpected script argument \"x\""},
      {W({"--"}), "unexpected script argument \"--\""},
      {W({"--force", "x"}), "unexpected script argument \"x\""},
      {W({"--other"}), "unknown script argument --other"},
      {W({"--other=1"}), "unknown script argument --other"},
      {W({"--force", "--force"}), "script argument --force is repeated"},
      {W({"--name=a", "--name", "b"}), "script argument --name is repeated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Status result = CheckScriptArgs(c.args, flags, values);
    if (c.want.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, ErrorIs(c.want));
    }
  }
}

// With "x" in both lists, a bare `--x` would lack its value if the value list won, so its success
// shows that the flag list is looked at first.
TEST(CheckScriptArgs, ANameInBothListsIsAFlag) {
  const auto both = W({"x"});
  EXPECT_THAT(CheckScriptArgs(W({"--x"}), both, both), IsOk());
  EXPECT_THAT(CheckScriptArgs(W({"--x=1"}), both, both),
              ErrorIs("script argument --x does not take a value"));
}

class ArgsAllowTest : public testing::TerminalFixture {
 protected:
  // The disk has to travel in the context, because the runner takes its file system from there.
  // Located errors begin with the fixed path, dir_ + "/s.vorn".
  Status RunFile(const std::string& text, std::vector<std::string> args) {
    WriteFile("s.vorn", text);
    return terminal_->RunCommandsFileWithArgs(WithFileSystem(Context::Background(), *disk_),
                                              dir_ + "/s.vorn",
                                              std::move(args));
  }
};

TEST_F(ArgsAllowTest, ParseChecks) {
  // Lists are cut at commas without trimming: "a, b" yields the name " b" and "a,,b" an empty
  // name, both refused.
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {W({"args:allow", "x"}), "args:allow does not accept positional arguments"},
      {W({"args:allow", "--flags=a, b"}), "invalid script argument name \" b\""},
      {W({"args:allow", "--flags=a,,b"}), "invalid script argument name \"\""},
      {W({"args:allow", "--flags=ok", "--values=9x"}), "invalid script argument name \"9x\""},
      // Every flag name is checked before any value name.
      {W({"args:allow", "--values=1v", "--flags=2f"}), "invalid script argument name \"2f\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(terminal_->RunCommand(Context::Background(), c.words), ErrorIs(c.want));
  }
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"args:allow", "--bogus"})),
              ErrorContains("bogus"));
}

TEST_F(ArgsAllowTest, OutsideAScriptChecksNothing) {
  EXPECT_THAT(terminal_->RunCommand(Context::Background(), W({"args:allow", "--flags=a"})), IsOk());
}

TEST_F(ArgsAllowTest, ChecksTheScriptArgumentsAlsoFromNestedBlocks) {
  const std::string script =
      "args:allow --flags=force --values=name,dry-run\n"
      "flow:if --test=eq --left=a --right=a --then='args:allow --values=name'\n";
  EXPECT_THAT(RunFile(script, W({"--name=x", "--force", "--dry-run", "y"})),
              ErrorIs(dir_ + "/s.vorn:2: unknown script argument --force"));
  EXPECT_THAT(RunFile(script, W({"--other"})),
              ErrorIs(dir_ + "/s.vorn:1: unknown script argument --other"));
  EXPECT_THAT(RunFile("args:allow --flags=force,dry-run\n", W({"--force", "--dry-run"})), IsOk());
}

}  // namespace
}  // namespace vorn::terminal
