#include <gtest/gtest.h>

#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

using vorn::testing::W;

// The terminal fixture with: "record" (remembers each run's options), "block" (runs --name as
// a nested block at the line's --name location, deferred), "cancel" (cancels the run's
// context).
class ScriptTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    AddCommand("record", [this](const Context& ctx, const RecordingCommand::Values& v) {
      runs_.push_back(v);
      if (auto scope = ScopeOf(ctx)) {
        seen_x_.push_back(scope->values().contains("x") ? scope->values().at("x") : "-");
      }
      return Ok();
    });
    auto block = std::make_shared<RecordingCommand>(
        [this](const Context& ctx, const RecordingCommand::Values& v) {
          return terminal_->RunScriptBlock(ctx, v.Name, {"block.vorn", 100}, {{"inner", "yes"}});
        });
    block->deferred = {"name"};
    terminal_->SetCommand("block", block);
    AddCancelCommand();
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& r : runs_) names.push_back(r.Name);
    return names;
  }

  std::vector<RecordingCommand::Values> runs_;
  std::vector<std::string> seen_x_;
};

TEST_F(ScriptTest, FileWithArgumentsExpandsPlaceholders) {
  const std::string path = dir_ + "/args.vorn";
  WriteFile("args.vorn",
            "# comment\n"
            "record --name={{args.name}}-{{arg.verbose}}-{{host.os}}\n"
            "record {{args.name}} --item={{unknown.name}}\n"
            "record \"{{ args }}\"\n");
  ASSERT_THAT(terminal_->RunCommandsFileWithArgs(ctx_, path, W({"--name=prod", "--verbose", "build", "x"})),
              IsOk());
  ASSERT_EQ(runs_.size(), 3u);
  EXPECT_EQ(runs_[0].Name, "prod-build-linux");
  EXPECT_EQ(runs_[1].Name, "prod");
  EXPECT_EQ(runs_[1].Item, W({"{{unknown.name}}"}));
  EXPECT_EQ(runs_[2].Name, "prod");
  // The splice hands the words on as given: here "--verbose" is a switch of record.
  EXPECT_TRUE(runs_[2].Verbose);
  EXPECT_EQ(runs_[2].Args, W({"build", "x"}));
}

TEST_F(ScriptTest, ExpansionErrorsStopTheLineWithoutPrefix) {
  ::setenv("VORN_TEST_HOME_LIKE", "here", 1);
  struct Case {
    std::string script;
    std::string want;
  } cases[] = {
      {"record {{args.missing}}", "script argument \"missing\" was not provided"},
      {"record --name={{args.missing}}", "script argument \"missing\" was not provided"},
      {"record {{args.9x}}", "invalid script argument reference \"{{args.9x}}\""},
      {"record --name=a{{args}}", "{{args}} expands to multiple tokens and cannot be embedded in a value: \"--name=a{{args}}\""},
      {"record --name={{env.NOPE_NOT_SET_ANYWHERE}}", "environment variable \"NOPE_NOT_SET_ANYWHERE\" is not set"},
      {"record --name={{env.9bad}}", "invalid environment variable reference \"{{env.9bad}}\""},
      {"set x 1", "set requires: set name = value"},
      {"set x = 1 2", "set requires: set name = value"},
      {"set 9x = 1", "invalid variable name \"9x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, c.script + "\nrecord --name=after", {"s.vorn", 1}),
                ErrorIs(c.want));
  }
  EXPECT_TRUE(runs_.empty());
  ::unsetenv("VORN_TEST_HOME_LIKE");
}

TEST_F(ScriptTest, SetIsScopedAndNeverReachesTheTable) {
  terminal_->SetCommand("set", std::make_shared<RecordingCommand>(
                                   [](const Context&, const RecordingCommand::Values&) {
                                     return Status(Fail("the set command ran"));
                                   }));
  ASSERT_THAT(terminal_->RunCommandsString(ctx_,
                                           "set x = 1\n"
                                           "record --name={{x}}\n"
                                           "block --name=<<EOF\n"
                                           "set x = 2\n"
                                           "record --name={{x}}-{{inner}}\n"
                                           "EOF\n"
                                           "record --name={{x}}\n"),
              IsOk());
  EXPECT_EQ(Names(), W({"1", "2-yes", "1"}));
}

TEST_F(ScriptTest, ExpandedValuesAreNotExpandedAgain) {
  ASSERT_THAT(terminal_->RunCommandsString(ctx_, "set a = {{b}}\nset b = B\nrecord --name={{a}}"), IsOk());
  EXPECT_EQ(Names(), W({"{{b}}"}));
}

TEST_F(ScriptTest, NestedLineLocationWins) {
  const Status result = terminal_->RunCommandsStringAt(ctx_,
                                                       "record\n"
                                                       "block --name=<<EOF\n"
                                                       "record\n"
                                                       "nosuch\n"
                                                       "EOF\n",
                                                       {"outer.vorn", 10});
  EXPECT_THAT(result, ErrorIs("block.vorn:101: Unknown command: nosuch"));
  EXPECT_THAT(terminal_->RunCommandsStringAt(ctx_, "\n\nnosuch", {"outer.vorn", 10}),
              ErrorIs("outer.vorn:12: Unknown command: nosuch"));
}

TEST_F(ScriptTest, CancellationBetweenLines) {
  EXPECT_THAT(terminal_->RunCommandsString(ctx_, "record --name=first\ncancel\nrecord --name=never"),
              ErrorIs("context canceled"));
  EXPECT_EQ(Names(), W({"first"}));
}

TEST_F(ScriptTest, ParseErrorRunsNothing) {
  EXPECT_THAT(terminal_->RunCommandsString(ctx_, "record --name=x\nrecord \"open"),
              ErrorIs("parse command on line 2: unterminated quoted string"));
  EXPECT_TRUE(runs_.empty());
  EXPECT_THAT(terminal_->RunCommandsFile(ctx_, "/nonexistent/x.vorn"),
              ErrorIs("open /nonexistent/x.vorn: no such file or directory"));
}

TEST_F(ScriptTest, DeclarationsOnlyRunsLinesAsRead) {
  auto decl = NewDeclarationTerminal(TerminalParams{});
  std::vector<std::string> names;
  decl->SetCommand("record", std::make_shared<RecordingCommand>(
                                 [&](const Context&, const RecordingCommand::Values& v) {
                                   names.push_back(v.Name);
                                   return Ok();
                                 }));
  ASSERT_THAT(decl->RunCommandsString(ctx_, "record --name={{x}}"), IsOk());
  EXPECT_EQ(names, W({"{{x}}"}));
  EXPECT_THAT(decl->RunCommandsString(ctx_, "set x = 1"), ErrorIs("Unknown command: set"));
}

TEST(ScriptEnvironment, OverridesHiddenPrefixesAndOverlay) {
  ::setenv("VORN_SCOPE_TEST_SECRET", "process", 1);
  ::setenv("VORN_SCOPE_TEST_PLAIN", "plain", 1);
  const Context base = Context::Background();
  EXPECT_EQ(LookupEnv(base, "VORN_SCOPE_TEST_SECRET"), "process");
  const Context hidden = WithScriptEnvironment(base, {{"VORN_SCOPE_TEST_NEW", "n"}},
                                               std::vector<std::string>{"VORN_SCOPE_TEST_S"});
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_SECRET"), std::nullopt);
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_PLAIN"), "plain");
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_NEW"), "n");
  // A later hide drops earlier overrides under the prefix.
  const Context rehidden = WithScriptEnvironment(hidden, {}, std::vector<std::string>{"VORN_SCOPE_TEST_N"});
  EXPECT_EQ(LookupEnv(rehidden, "VORN_SCOPE_TEST_NEW"), std::nullopt);
  EXPECT_EQ(LookupEnv(hidden, "VORN_SCOPE_TEST_NEW"), "n");

  const Context untrusted = WithUntrusted(base, nullptr);
  SetUntrustedEnv(untrusted, {{"ONLY_IN_OVERLAY", "o"}});
  EXPECT_EQ(LookupEnv(untrusted, "VORN_SCOPE_TEST_PLAIN"), std::nullopt);
  EXPECT_EQ(LookupEnv(untrusted, "ONLY_IN_OVERLAY"), "o");
  EXPECT_EQ(LookupEnv(WithScope(untrusted, ScopeFrom(untrusted, {})), "ONLY_IN_OVERLAY"), "o");
  ::unsetenv("VORN_SCOPE_TEST_SECRET");
  ::unsetenv("VORN_SCOPE_TEST_PLAIN");
}

TEST(ExpandEnvironment, ShellStyleReferences) {
  const Context ctx = WithScriptEnvironment(Context::Background(),
                                            {{"A", "x"}, {"AB", "long"}, {"1", "one"}, {"*", "star"}});
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"$A", "x"},          {"${A}B", "xB"},     {"$AB", "long"},      {"$A-$1$*", "x-onestar"},
      {"${1}", "one"},      {"${}", ""},         {"${A", "A"},         {"a$", "a$"},
      {"$%", "$%"},         {"$$", ""},          {"$NOPE_UNSET_X.", "."}, {"cost: 5$ ", "cost: 5$ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExpandEnvironment(ctx, c.in), c.want);
  }
}

TEST(ScriptScope, NamedArguments) {
  const ScriptScope scope(W({"--env=prod", "--verbose", "build", "x", "--flag", "--empty", "", "--"}),
                          nullptr);
  EXPECT_EQ(scope.argValue("env"), "prod");
  EXPECT_EQ(scope.argValue("verbose"), "build");
  EXPECT_EQ(scope.argValue("flag"), "");
  EXPECT_EQ(scope.argValue("empty"), "");
  EXPECT_EQ(*scope.named("empty"), W({"--empty", ""}));
  EXPECT_EQ(scope.argValue("x"), std::nullopt);
  const ScriptScope flags(W({"--verbose", "--env=prod", "--env=dev"}), nullptr);
  EXPECT_EQ(flags.argValue("verbose"), "");
  EXPECT_EQ(flags.argValue("env"), "dev");
  EXPECT_EQ(*flags.named("env"), W({"--env=prod", "--env=dev"}));
}

}  // namespace
}  // namespace vorn::terminal
