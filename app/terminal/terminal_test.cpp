/*
 * Exercises the terminal through its public interface: registration, help, option decoding, error
 * locations, untrusted mode and environment defaults. The fixture builds a terminal with a
 * recording command whose callback stores the decoded values and counts runs, so a test can tell a
 * refused line from one that ran with defaults. RunCommand stands for a typed command line and
 * RunInvocation for a script line with a source location. Tests that set environment variables
 * unset them at the end, because the process shares them with the tests that follow.
 */
#include "app/terminal/terminal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/terminal/help.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

using vorn::testing::W;

// The recording callback captures this fixture, so a terminal from Make must not run commands
// after the fixture is gone. The tests keep it in a local variable.
class TerminalTest : public ::testing::Test {
 protected:
  // The prefix VORN makes variables such as VORN_NAME the defaults of the record command's
  // options. Both dialects get the same parameters, so a difference in behaviour comes from the
  // dialect.
  std::unique_ptr<Terminal> Make(bool declarations_only = false) {
    TerminalParams params{.AppDef = {.Name = "vorn", .Version = "1", .Terminal = {"VORN"}},
                          .Stdout = &out_,
                          .Outside = &testing::RealOutside()};
    auto t = declarations_only ? NewDeclarationTerminal(std::move(params))
                               : NewTerminal(std::move(params));
    t->SetCommand("record", std::make_shared<RecordingCommand>(
                                [this](const Context&, const RecordingCommand::Values& v) {
                                  // Overwritten as a whole on each run, so values of an earlier
                                  // run cannot leak into a later check.
                                  seen_ = v;
                                  ++runs_;
                                  return Ok();
                                }));
    return t;
  }

  // Receives what is written to the terminal's own output, as distinct from the process's standard
  // output, which the tests capture separately.
  std::ostringstream out_;
  RecordingCommand::Values seen_;
  // Stays 0 when a line is refused or fails before its command runs.
  int runs_ = 0;
};

// Covers the empty line, the listing, the documentation of one command with a surplus word, and
// unknown names with and without help in front.
TEST_F(TerminalTest, HelpPaths) {
  auto t = Make();
  struct Case {
    std::vector<std::string> words;
    std::string want_stdout;
    std::string want_error;  // empty: success
  } cases[] = {
      {{}, "Usage: app <command> [options]", ""},
      {W({"help"}), "  record       Record its options\n", ""},
      {W({"help", "record", "ignored"}),
       "\nCommand: record\nDescription: Record its options\n\nFlags:\n", ""},
      {W({"help", "nosuch"}), "", "Unknown command: nosuch"},
      {W({"nosuch", "--x"}), "", "Unknown command: nosuch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ::testing::internal::CaptureStdout();
    // The capture brackets this one call, so the text belongs to the current case and failure
    // messages of the checks are not swallowed.
    const Status result = t->RunCommand(Context::Background(), c.words);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (c.want_error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, ErrorIs(c.want_error));
    }
    // A substring search: the listing also holds the built-ins, so its full text is not compared.
    // An empty expectation matches at position 0, which leaves the error cases checked by their
    // status alone.
    EXPECT_NE(printed.find(c.want_stdout), std::string::npos) << printed;
  }
  // None of the cases, not even help for record, may run the command itself.
  EXPECT_EQ(runs_, 0);
  EXPECT_EQ(out_.str(), "");  // help goes to the process's output, not the terminal's
}

// Mixes the accepted spellings: a value after an equals sign or as the next word, one dash or two,
// a bare flag for true, and a repeated option that collects a and b in order.
TEST_F(TerminalTest, RunsCommandWithDecodedOptions) {
  auto t = Make();
  EXPECT_THAT(t->RunCommand(Context::Background(),
                            W({"record", "--name=x", "-count", "0x10", "--item", "a", "--item=b",
                               "--verbose", "rest", "--name=late"})),
              IsOk());
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(seen_.Name, "x");
  // The prefix 0x selects base 16, so 0x10 is 1 * 16 + 0 = 16.
  EXPECT_EQ(seen_.Count, 16);
  EXPECT_TRUE(seen_.Verbose);
  EXPECT_EQ(seen_.Item, W({"a", "b"}));
  // Option decoding stops at the first positional word. What follows rest is kept as an argument,
  // which is why the name above is x and not late.
  EXPECT_EQ(seen_.Args, W({"rest", "--name=late"}));
}

// Even the full dialect, whose script lines are expanded, takes typed words literally: set is
// looked up as a command name and fails, and the braces reach the command unchanged.
TEST_F(TerminalTest, ACommandLineIsNeverExpanded) {
  auto t = Make();
  EXPECT_THAT(t->RunCommand(Context::Background(), W({"set", "x", "=", "1"})),
              ErrorIs("Unknown command: set"));
  EXPECT_THAT(t->RunCommand(Context::Background(), W({"record", "--name={{host.os}}", "{{args}}"})),
              IsOk());
  EXPECT_EQ(seen_.Name, "{{host.os}}");
  EXPECT_EQ(seen_.Args, W({"{{args}}"}));
}

TEST_F(TerminalTest, DeclarationsOnlyTreatsHelpAsAnOrdinaryName) {
  auto t = Make(/*declarations_only=*/true);
  EXPECT_THAT(t->RunCommand(Context::Background(), W({"help"})), ErrorIs("Unknown command: help"));
  EXPECT_EQ(t->dialect(), kDeclarationsOnlyDialect);
}

// Merging a batch must give the same table whatever its order. The name record is already held,
// and recorc and recordd sort directly before and after it, so an insertion on the wrong side
// would show.
TEST_F(TerminalTest, BatchRegistrationAddsEachCommandOnce) {
  // Sorted and unsorted batches, names before, between and after those already registered.
  const std::vector<std::vector<std::string_view>> batches = {
      {"a", "flow:zz", "recorc", "recordd", "zz"},
      {"zz", "a", "recordd", "flow:zz", "recorc"},
      {},
  };
  for (const auto& batch : batches) {
    auto t = Make();
    // Taken before the batch because the full terminal already holds its built-ins as well as
    // record.
    const std::vector<std::string> before = t->CommandNames();
    std::vector<Terminal::NamedCommand> named;
    for (const std::string_view name : batch) {
      named.push_back({name, std::make_shared<RecordingCommand>()});
    }
    t->SetCommands(named);
    std::vector<std::string> want = before;
    want.insert(want.end(), batch.begin(), batch.end());
    std::sort(want.begin(), want.end());
    // Compares whole sorted lists, so a lost, repeated or misplaced name fails the test.
    EXPECT_EQ(t->CommandNames(), want);
    // Pointer equality shows that each name leads to its own command and not to a neighbour's.
    for (const auto& [name, command] : named) EXPECT_EQ(t->FindCommand(name), command);
  }
  // The three lists collide with a registered name, with the name just inserted, and with an
  // earlier name after the order has gone back from c to a. In each the last name is the
  // duplicate, so twice.back() is the one the message must give.
  for (const std::vector<std::string_view>& twice :
       {std::vector<std::string_view>{"a", "record"}, std::vector<std::string_view>{"b", "b"},
        std::vector<std::string_view>{"c", "a", "c"}}) {
    // A new terminal per list, since names inserted before the panic remain in the table.
    auto t = Make();
    std::vector<Terminal::NamedCommand> named;
    for (const std::string_view name : twice) {
      named.push_back({name, std::make_shared<RecordingCommand>()});
    }
    try {
      t->SetCommands(named);
      ADD_FAILURE() << "a name registered twice";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), fmt::format("command {} double defined", twice.back()));
    }
  }
}

// Adding a held name is a panic, while a bad replacement is an ordinary failed status, so the
// first needs a try block and the others a matcher.
TEST_F(TerminalTest, RegistrationRules) {
  auto t = Make();
  try {
    t->SetCommand("record", std::make_shared<RecordingCommand>());
    ADD_FAILURE() << "second registration accepted";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "command record double defined");
  }
  EXPECT_THAT(t->ReplaceCommand("nosuch", std::make_shared<RecordingCommand>()),
              ErrorIs("command nosuch is not registered"));
  EXPECT_THAT(t->ReplaceCommand("record", nullptr), ErrorIs("command record replacement is nil"));
  // The two failed replacements left the table usable: the name can still be replaced and is still
  // listed below.
  EXPECT_THAT(t->ReplaceCommand("record", std::make_shared<RecordingCommand>()), IsOk());
  const auto names = t->CommandNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "record"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Closing drops the table, and listing a closed terminal gives an empty result instead of a
  // failure.
  t->Close();
  EXPECT_TRUE(t->CommandNames().empty());
}

// A panic from text, a panic from an error and a standard exception all end as a status with the
// same prefix, so no exception leaves the terminal by either entry point.
TEST_F(TerminalTest, RaisedFailuresBecomeCommandPanics) {
  auto t = Make();
  struct Case {
    std::string name;
    RecordingCommand::RunFn run;
    std::string want;
  } cases[] = {
      {"panic-text", [](auto&, auto&) -> Status { throw Panic("boom"); }, "command panic: boom"},
      {"panic-error",
       [](auto&, auto&) -> Status { throw Panic(Error("name first char must be a letter")); },
       "command panic: name first char must be a letter"},
      {"std-exception", [](auto&, auto&) -> Status { throw std::runtime_error("bad"); },
       "command panic: bad"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case names are unused so far; registering a held one would raise outside the terminal's
    // own catch and abort the test.
    t->SetCommand(c.name, std::make_shared<RecordingCommand>(c.run));
    EXPECT_THAT(t->RunCommand(Context::Background(), W({c.name.c_str()})), ErrorIs(c.want));
    // A script line's panic carries no location prefix either.
    EXPECT_THAT(t->RunInvocation(Context::Background(),
                                 CommandInvocation{.args = {c.name}, .source = {"a.vorn", 3}}),
                ErrorIs(c.want));
  }
}

// The variable supplies the default of Count, so a line without options still meets the bad
// number. It surfaces as a panic, unlike a bad --count on the line, which is a plain error and
// gets the location prefix.
TEST_F(TerminalTest, MalformedEnvironmentNumberIsACommandPanicAndNothingRuns) {
  ::setenv("VORN_COUNT", "12x", 1);
  auto t = Make();
  EXPECT_THAT(t->RunCommand(Context::Background(), W({"record"})),
              ErrorIs("command panic: strconv.Atoi: parsing \"12x\": invalid syntax"));
  // Raised while a script line parses: no location prefix either.
  EXPECT_THAT(t->RunInvocation(Context::Background(),
                               CommandInvocation{.args = W({"record"}), .source = {"s.vorn", 2}}),
              ErrorIs("command panic: strconv.Atoi: parsing \"12x\": invalid syntax"));
  // Checked before the untrusted run below, which does succeed and would raise the count to 1.
  EXPECT_EQ(runs_, 0);
  // Untrusted, the variable is never read.
  const Context untrusted =
      WithUntrusted(Context::Background(), [](std::string_view) { return true; });
  // The malformed value is still set here, so success shows that it was not consulted.
  EXPECT_THAT(t->RunCommand(untrusted, W({"record"})), IsOk());
  ::unsetenv("VORN_COUNT");
}

// A help command of the terminal's own: its outcome decides "help", never the empty line.
struct FailingHelp : RecordingCommand {
  // With raise the failure is a panic while parsing; without it parsing succeeds and the run
  // callback decides the outcome.
  explicit FailingHelp(bool raise) : raise_(raise) {}
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const override {
    if (raise_) throw Panic("help exploded");
    return RecordingCommand::Parse(decoder, args);
  }
  bool raise_;
};

// Both ways of failing must reach the caller of help, while the empty line reports success in
// either case.
TEST(TerminalHelp, OwnHelpCommandDecidesHelpButNotTheEmptyLine) {
  struct Case {
    bool raise;
    std::string want_help;
  } cases[] = {
      {false, "help failed"},
      {true, "command panic: help exploded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_help);
    auto help = std::make_shared<FailingHelp>(c.raise);
    help->run = [](const Context&, const RecordingCommand::Values&) {
      return Status(Fail("help failed"));
    };
    auto t = NewTerminal(TerminalParams{.HelpCommand = help, .Outside = &testing::RealOutside()});
    // RunCommand discards the outcome of the listing for an empty line, including a panic already
    // turned into a status.
    EXPECT_THAT(t->RunCommand(Context::Background(), {}), IsOk());
    EXPECT_THAT(t->RunCommand(Context::Background(), W({"help"})), ErrorIs(c.want_help));
    // "help NAME" prints NAME's documentation without the help command.
    ::testing::internal::CaptureStdout();
    EXPECT_THAT(t->RunCommand(Context::Background(), W({"help", "flow:if"})), IsOk());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Command: flow:if"), std::string::npos);
  }
}

// The null predicate forbids every command, yet the listing and the documentation still print.
TEST(TerminalHelp, HelpPathsIgnoreTheUntrustedPolicy) {
  auto t = NewTerminal(TerminalParams{.Outside = &testing::RealOutside()});
  const Context nothing_allowed = WithUntrusted(Context::Background(), nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_THAT(t->RunCommand(nothing_allowed, {}), IsOk());
  EXPECT_THAT(t->RunCommand(nothing_allowed, W({"help"})), IsOk());
  // Only the second word selects the documentation; --strict is neither decoded nor rejected.
  EXPECT_THAT(t->RunCommand(nothing_allowed, W({"help", "terminal", "--strict"})), IsOk());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Available commands:"), std::string::npos);
  EXPECT_NE(printed.find("Command: terminal"), std::string::npos);
  // The same name as in the help line above, now run as a command, so the policy applies.
  EXPECT_THAT(t->RunCommand(nothing_allowed, W({"terminal"})),
              ErrorIs("command \"terminal\" is not allowed in untrusted mode"));
}

TEST_F(TerminalTest, LocationPrefixInnermostWins) {
  auto t = Make();
  const SourceLocation gen{"herd/gen.vorn", 12};
  struct Case {
    std::string label;
    SourceLocation where;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"unknown", gen, W({"nosuch"}), "herd/gen.vorn:12: Unknown command: nosuch"},
      {"line zero", {"herd/gen.vorn", 0}, W({"nosuch"}), "Unknown command: nosuch"},
      {"no path", {"", 4}, W({"nosuch"}), "Unknown command: nosuch"},
      {"parse error", gen, W({"record", "--count=x"}),
       "herd/gen.vorn:12: invalid value \"x\" for flag -count: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Status result =
        t->RunInvocation(Context::Background(), CommandInvocation{.args = c.args, .source = c.where});
    // Asserted, not expected: the next line reads the error, which exists only on failure.
    ASSERT_FALSE(result);
    // Compares just the leading part, so text after the expected message does not matter to this
    // test.
    EXPECT_EQ(result.error().message().substr(0, c.want.size()), c.want);
  }

  // A command whose nested script line failed keeps that line's location only.
  const Error inner = WrapSource({"herd/inner.vorn", 2}, Error("failed"));
  t->SetCommand("nested", std::make_shared<RecordingCommand>(
                              [&](auto&, auto&) -> Status { return std::unexpected(inner); }));
  EXPECT_THAT(t->RunInvocation(Context::Background(),
                               CommandInvocation{.args = W({"nested"}), .source = gen}),
              ErrorIs("herd/inner.vorn:2: failed"));
  // An invocation without words succeeds and does nothing.
  EXPECT_THAT(t->RunInvocation(Context::Background(), CommandInvocation{}), IsOk());
}

// The undeclared option --bogus would give a parse error if decoding came first, so the refusal
// message proves that the policy is applied before it.
TEST_F(TerminalTest, UntrustedPolicyRefusesBeforeParsing) {
  auto t = Make();
  const Context ctx = WithUntrusted(Context::Background(),
                                    [](std::string_view name) { return name != "record"; });
  EXPECT_THAT(t->RunInvocation(ctx, CommandInvocation{.args = W({"record", "--bogus"}),
                                                      .source = {"s.vorn", 1}}),
              ErrorIs("s.vorn:1: command \"record\" is not allowed in untrusted mode"));
  EXPECT_EQ(runs_, 0);
  // The look-up comes first: an unregistered name is unknown, not refused.
  EXPECT_THAT(t->RunInvocation(ctx, CommandInvocation{.args = W({"nosuch"}), .source = {"s.vorn", 1}}),
              ErrorIs("s.vorn:1: Unknown command: nosuch"));
  // The help paths are not checked.
  ::testing::internal::CaptureStdout();
  EXPECT_THAT(t->RunCommand(ctx, W({"help", "record"})), IsOk());
  ::testing::internal::GetCapturedStdout();
  // No predicate: nothing is allowed.
  EXPECT_THAT(CheckCommandAllowed(WithUntrusted(Context::Background(), nullptr), "x"),
              ErrorIs("command \"x\" is not allowed in untrusted mode"));
  // Outside untrusted mode there is no policy to consult and any name passes.
  EXPECT_THAT(CheckCommandAllowed(Context::Background(), "x"), IsOk());
}

// Runs the same optionless line three times with the variables set: trusted, untrusted and
// declarations-only. Only the first may pick them up.
TEST_F(TerminalTest, EnvironmentIsNotConsultedUntrustedOrDeclarationsOnly) {
  ::setenv("VORN_NAME", "from-env", 1);
  ::setenv("VORN_VERBOSE", "yes", 1);
  auto full = Make();
  EXPECT_THAT(full->RunCommand(Context::Background(), W({"record"})), IsOk());
  EXPECT_EQ(seen_.Name, "from-env");
  // The text yes counts as true for a boolean default.
  EXPECT_TRUE(seen_.Verbose);

  const Context untrusted = WithUntrusted(Context::Background(), [](std::string_view) { return true; });
  EXPECT_THAT(full->RunCommand(untrusted, W({"record"})), IsOk());
  // The previous run stored from-env here, so an empty name also confirms that this run took
  // place.
  EXPECT_EQ(seen_.Name, "");
  EXPECT_FALSE(seen_.Verbose);

  // The context is trusted this time, so it is the dialect alone that switches the fallback off.
  auto decl = Make(/*declarations_only=*/true);
  EXPECT_THAT(decl->RunCommand(Context::Background(), W({"record"})), IsOk());
  EXPECT_EQ(seen_.Name, "");
  ::unsetenv("VORN_NAME");
  ::unsetenv("VORN_VERBOSE");
}

// Variables can be recorded only in an untrusted context; elsewhere the call returns false and
// there is nothing to read back.
TEST(UntrustedEnv, FirstValueWinsAndOutsideModeNothingHappens) {
  EXPECT_FALSE(SetUntrustedEnv(Context::Background(), {{"A", "1"}}));
  EXPECT_EQ(UntrustedEnv(Context::Background()), nullptr);
  const Context ctx = WithUntrusted(Context::Background(), nullptr);
  EXPECT_TRUE(IsUntrusted(ctx));
  EXPECT_TRUE(SetUntrustedEnv(ctx, {{"A", "1"}}));
  // Still true although A is taken: A keeps 1 from the first call, and B, being new, is added with
  // 3.
  EXPECT_TRUE(SetUntrustedEnv(ctx, {{"A", "2"}, {"B", "3"}}));
  EXPECT_EQ(UntrustedEnv(ctx)->lookup("A"), "1");
  EXPECT_EQ(UntrustedEnv(ctx)->lookup("B"), "3");
  EXPECT_EQ(UntrustedEnv(ctx)->lookup("C"), std::nullopt);
}

}  // namespace
}  // namespace vorn::terminal
