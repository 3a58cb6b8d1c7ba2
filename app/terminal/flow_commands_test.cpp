/*
 * Exercises the conditional, loop, retry and scope commands by running them through the terminal
 * fixture, then looks at which nested blocks ran and which error text came back. Small helper
 * commands record a name, fail, cancel or count attempts, and FlowTest keeps their traces in runs_
 * and attempt_times_. Where table cases share a fixture and leave traces, the traces are cleared
 * before each case. Retry times are read from the fixture's clock_, so delays can be compared
 * exactly. Tests that set process environment variables unset them at the end.
 */
#include "app/terminal/flow_for.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/terminal/flatten_json.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/base/process_env.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

// The terminal fixture with: record (remembers --name), fail (fails with --name), cancel
// (cancels the test's context) and attempt (counts its runs, fails with "attempt N" until the
// run numbered --count).
class FlowTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    AddCommand("record", [this](const Context&, const RecordingCommand::Values& v) {
      // The name arrives after expansion, so runs_ shows what a placeholder became, or its raw
      // text where nothing replaced it.
      runs_.push_back(v.Name);
      return Ok();
    });
    terminal_->SetCommand("fail", testing::FailingCommand());
    AddCancelCommand();
    AddCommand("attempt", [this](const Context&, const RecordingCommand::Values& v) {
      // Stored before the outcome is decided, so a successful run is timed too and the size of the
      // list is the attempt number, counted from 1.
      attempt_times_.push_back(clock_.MonotonicNow());
      const int n = static_cast<int>(attempt_times_.size());
      // With --count=2 the first run fails with "attempt 1" and the second succeeds. A test that
      // starts a new series must clear attempt_times_ first.
      if (n >= v.Count) return Status(Ok());
      return Status(Fail("attempt " + std::to_string(n)));
    });
  }

  std::vector<std::string> runs_;
  std::vector<clock::Clock::MonotonicTime> attempt_times_;  // on clock_
};

// Many rows hold more than one mistake, and the expected text shows which check comes first. The
// first row has an unknown test and a stray word, and the stray word is reported. The messages
// carry no script location in front.
TEST_F(FlowTest, ParseChecksInOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {W({"flow:if", "--test=lt", "--then=x", "pos"}),
       "flow:if does not accept positional arguments"},
      {W({"flow:if", "--test=lt", "--then=x"}), "unknown --test \"lt\""},
      {W({"flow:if", "--then=x"}), "unknown --test \"\""},
      {W({"flow:if", "--test=EQ", "--then=x"}), "unknown --test \"EQ\""},
      {W({"flow:if", "--test=exists"}), "--path is required"},
      {W({"flow:if", "--test=arg-set", "--name=9x", "--then=x"}),
       "--name must be a script argument name"},
      {W({"flow:if", "--test=arg-set", "--then=x"}), "--name must be a script argument name"},
      {W({"flow:if", "--test=env-set", "--name=a-b", "--then=x"}),
       "--name must be an environment identifier"},
      {W({"flow:if", "--test=eq"}), "--then or --else is required"},
      {W({"flow:if", "--test=ne", "--then= \n", "--else=\t"}), "--then or --else is required"},
      {W({"flow:for", "--var=9", "x"}), "flow:for does not accept positional arguments"},
      {W({"flow:for", "--var=9", "--body= \n "}), "--body is required"},
      {W({"flow:for", "--var=9", "--body=x"}), "--var must be a non-reserved identifier"},
      {W({"flow:for", "--var=host", "--body=x"}), "--var must be a non-reserved identifier"},
      {W({"flow:for", "--var=a.b", "--body=x"}), "--var must be a non-reserved identifier"},
      {W({"flow:for", "--body=x"}), "--var must be a non-reserved identifier"},
      {W({"flow:retry", "--attempts=0"}), "--body is required"},
      {W({"flow:retry", "--body=x"}), "--attempts must be positive and --delay nonnegative"},
      {W({"flow:retry", "--attempts=-1", "--body=x"}),
       "--attempts must be positive and --delay nonnegative"},
      {W({"flow:retry", "--attempts=1", "--delay=-1s", "--body=x"}),
       "--attempts must be positive and --delay nonnegative"},
      {W({"run:scope", "pos"}), "run:scope does not accept positional arguments"},
      {W({"run:scope", "--env=bad"}), "--body is required"},
      {W({"run:scope", "--env-file=a.env", "--env-prefix=", "--body=x"}),
       "--env-prefix must be an environment name prefix"},
      {W({"run:scope", "--env-file=a.env", "--env=bad", "--body=x"}),
       "--env-file and --env-prefix must be used together"},
      {W({"run:scope", "--env-prefix=APP_", "--body=x"}),
       "--env-file and --env-prefix must be used together"},
      {W({"run:scope", "--env-file=a.env", "--env-prefix=_", "--body=x"}),
       "--env-prefix must be an environment name prefix"},
      {W({"run:scope", "--env-file=a.env", "--env-prefix=APP_", "--env-prefix=9A", "--body=x"}),
       "--env-prefix must be an environment name prefix"},
      {W({"run:scope", "--env-file=a.env", "--env-prefix=A-", "--body=x"}),
       "--env-prefix must be an environment name prefix"},
      {W({"run:scope", "--env=NOEQ", "--body=x"}), "--env must be NAME=value"},
      {W({"run:scope", "--env=A=1", "--env=1A=2", "--body=x"}), "--env must be NAME=value"},
      {W({"run:scope", "--env==x", "--body=x"}), "--env must be NAME=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_THAT(RunWords(c.words), ErrorIs(c.want));
  }
  // Nothing clears runs_ between rows, so this one check covers them all: a refused command has
  // run no block.
  EXPECT_TRUE(runs_.empty());
}

// Each row adds one option that belongs to another of the four commands. The error has to name
// that option and show the usage of the command that was called.
TEST_F(FlowTest, OptionsOfOtherNamesAreUndeclared) {
  struct Case {
    std::vector<std::string> words;
    std::string option;
  } cases[] = {
      {W({"flow:if", "--test=eq", "--then=x", "--body=y"}), "body"},
      {W({"flow:for", "--var=x", "--body=y", "--then=z"}), "then"},
      {W({"flow:retry", "--attempts=1", "--body=y", "--env=A=1"}), "env"},
      {W({"run:scope", "--body=y", "--attempts=2"}), "attempts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Status result = RunWords(c.words);
    EXPECT_THAT(result, ErrorContains(c.option));
    EXPECT_THAT(result, ErrorContains("Usage of " + c.words[0]));
  }
}

// Values just inside the rules: an argument name with a hyphen, a variable starting with an
// underscore, an empty array, a prefix ending in two underscores (one is dropped and APP_ is an
// identifier) and a value that itself starts with =.
TEST_F(FlowTest, ParsedValuesAcceptedAtTheEdges) {
  const std::vector<std::string> accepted[] = {
      W({"flow:if", "--test=arg-set", "--name=dry-run", "--else=record --name=no-arg"}),
      W({"flow:for", "--var=_x9", "--items=[]", "--body=x"}),
      W({"run:scope", "--env-file=a.env", "--env-prefix=APP__", "--env-prefix=A", "--body=record"}),
      W({"run:scope", "--env=A==b", "--body=record"}),
  };
  // The scope row opens this file when it runs. An empty file is accepted and gives no entries.
  WriteFile("a.env", "");
  for (const auto& words : accepted) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_THAT(RunWords(words), IsOk());
  }
}

// Runs the tests against both sides where one fixture allows it. The true side of arg-set needs a
// script with arguments and is covered in IfArgSetReadsTheScriptArguments.
TEST_F(FlowTest, IfTests) {
  // The exists rows reach these through a relative path, a directory, the @/ form and an absolute
  // path inside dir_.
  WriteFile("present.txt", "x");
  WriteFile("sub/inner.txt", "x");
  ::setenv("VORN_FLOW_TEST_EMPTY", "", 1);
  ::unsetenv("VORN_FLOW_TEST_UNSET");
  struct Case {
    std::string line;
    std::string want;  // the branch recorded, "" for none
  } cases[] = {
      {"flow:if --test=eq --left=a --right=a --then='record --name=then' --else='record "
       "--name=else'",
       "then"},
      {"flow:if --test=eq --left=a --right=A --then='record --name=then' --else='record "
       "--name=else'",
       "else"},
      {"flow:if --test=ne --left=a --right=b --then='record --name=then'", "then"},
      {"flow:if --test=ne --left= --right= --then='record --name=then' --else='record --name=else'",
       "else"},
      {"flow:if --test=eq --left=a --right=a --else='record --name=else'", ""},
      {"flow:if --test=exists --path=present.txt --then='record --name=then'", "then"},
      {"flow:if --test=exists --path=sub --then='record --name=then'", "then"},
      {"flow:if --test=exists --path=@/sub/inner.txt --then='record --name=then'", "then"},
      {"flow:if --test=exists --path=missing/file --then='record --name=then' --else='record "
       "--name=else'",
       "else"},
      {"flow:if --test=exists --path=" + dir_ + "/present.txt --then='record --name=then'", "then"},
      {"flow:if --test=env-set --name=VORN_FLOW_TEST_EMPTY --then='record --name=then'", "then"},
      {"flow:if --test=env-set --name=VORN_FLOW_TEST_UNSET --then='record --name=then' "
       "--else='record --name=else'",
       "else"},
      {"run:scope --env=VORN_FLOW_TEST_UNSET=1 --body=\"flow:if --test=env-set "
       "--name=VORN_FLOW_TEST_UNSET --then='record --name=then'\"",
       "then"},
      {"flow:if --test=arg-set --name=force --then='record --name=then' --else='record "
       "--name=else'",
       "else"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The cases share one fixture, so a branch recorded by the previous case would otherwise count
    // here.
    runs_.clear();
    ASSERT_THAT(Run(c.line), IsOk());
    // An empty want means that no branch ran, so it becomes an empty list and not a list with one
    // empty name.
    EXPECT_EQ(runs_,
              c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want});
  }
  ::unsetenv("VORN_FLOW_TEST_EMPTY");
}

// A path that leaves the directory is an error and not a plain false; otherwise an --else block
// would run for a file that was never looked at.
TEST_F(FlowTest, IfExistsOutsideTheWorkingDirectoryFails) {
  EXPECT_THAT(Run("flow:if --test=exists --path=../x --then=record"),
              ErrorIs("t.vorn:1: path \"../x\" must be within the current working directory"));
  // The link lies inside dir_ but root/etc leads to /etc. A check of the path text alone would
  // accept it, as it contains no "..".
  std::filesystem::create_directory_symlink("/", dir_ + "/root");
  EXPECT_THAT(Run("flow:if --test=exists --path=root/etc --then=record"),
              ErrorIs("t.vorn:1: path \"root/etc\" must be within the current working directory"));
  EXPECT_TRUE(runs_.empty());
}

// A bare --force, a value joined with = and a value in the next word all count as set. The
// argument that was not passed is simply false, so the script still succeeds.
TEST_F(FlowTest, IfArgSetReadsTheScriptArguments) {
  WriteFile("s.vorn",
            "flow:if --test=arg-set --name=force --then='record --name=force'\n"
            "flow:if --test=arg-set --name=env --then='record --name=env'\n"
            "flow:if --test=arg-set --name=name --then='record --name=name'\n"
            "flow:if --test=arg-set --name=absent --then='record --name=absent'\n");
  ASSERT_THAT(terminal_->RunCommandsFileWithArgs(ctx_, dir_ + "/s.vorn",
                                                 W({"--force", "--env=prod", "--name", "x"})),
              IsOk());
  EXPECT_EQ(runs_, W({"force", "env", "name"}));
}

// The block starts from the outer x = 1 and sets its own copy to 2, while the line after the
// heredoc still sees 1. The second inner record also shows that the block is expanded line by
// line: expanded in one go beforehand, it would give inner-1 again.
TEST_F(FlowTest, BlocksSeeEarlierValuesAndKeepTheirOwn) {
  ASSERT_THAT(Run("set x = 1\n"
                  "flow:if --test=eq --left={{x}} --right=1 --then=<<EOF\n"
                  "record --name=inner-{{x}}\n"
                  "set x = 2\n"
                  "record --name=inner-{{x}}\n"
                  "EOF\n"
                  "record --name=outer-{{x}}\n"),
              IsOk());
  EXPECT_EQ(runs_, W({"inner-1", "inner-2", "outer-1"}));
}

// Lines are counted from the top of the whole script, not of the block: the comment is 1, flow:if
// is 2, record is 3 and fail is 4.
TEST_F(FlowTest, NestedFailureReportsTheNestedLine) {
  EXPECT_THAT(Run("# first\n"
                  "flow:if --test=eq --left=a --right=a --then=<<EOF\n"
                  "record --name=ok\n"
                  "fail --name=boom\n"
                  "EOF\n"),
              ErrorIs("t.vorn:4: boom"));
  // A block written on the command's own line is reported at that line.
  EXPECT_THAT(Run("flow:if --test=eq --left=a --right=b --else='nosuch'"),
              ErrorIs("t.vorn:1: Unknown command: nosuch"));
}

// A placeholder without a matching variable stays as written: {"name":"n2"} has no port, so the
// second name is n2:{{item.port}}.
TEST_F(FlowTest, ForOverStringsObjectsAndArrays) {
  struct Case {
    std::string items;
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["a","b c"])", "record --name={{item}}", W({"a", "b c"})},
      {R"( [ "x" ] )", "record --name={{item}}", W({"x"})},
      {R"([{"name":"n1","port":1},{"name":"n2"}])", "record --name={{item.name}}:{{item.port}}",
       W({"n1:1", "n2:{{item.port}}"})},
      {R"([{"b":2,"a":"<"}])", "record --name={{item}}", W({R"({"a":"\u003c","b":2})"})},
      {R"([[1,"x"],[]])", "record --name={{item}}/{{item.1}}",
       W({R"([1,"x"]/x)", "[]/{{item.1}}"})},
      {"[]", "record --name=never", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    runs_.clear();
    // Each option is a single word here, so the quotes and spaces in the JSON need no script
    // quoting.
    ASSERT_THAT(RunWords({"flow:for", "--var=item", "--items=" + c.items, "--body=" + c.body}),
                IsOk());
    EXPECT_EQ(runs_, c.want);
  }
}

// Where the first element is a good string and the second is not, a loop that checked as it went
// would already have run the body for "a". The last row fails inside the flattening, so its
// message has --items: in front.
TEST_F(FlowTest, ForRejectsItemsBeforeAnyIteration) {
  struct Case {
    std::string items;
    std::string want;
  } cases[] = {
      {"null", "--items must be a JSON array"},
      {"{}", "--items must be a JSON array"},
      {"\"a\"", "--items must be a JSON array"},
      {"[", "--items must be a JSON array"},
      {"[\"a\"] x", "--items must be a JSON array"},
      {"", "--items must be a JSON array"},
      {"[1]", "--items must contain only strings, objects or arrays"},
      {R"(["a",true])", "--items must contain only strings, objects or arrays"},
      {R"(["a",null])", "--items must contain only strings, objects or arrays"},
      {R"(["a",{"first-name":1}])", R"(--items: key "first-name" in item is not an identifier)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    EXPECT_THAT(
        RunWords({"flow:for", "--var=item", "--items=" + c.items, "--body=record --name=ran"}),
        ErrorIs(c.want));
  }
  // Holds for the rows together, as none of them may start the body.
  EXPECT_TRUE(runs_.empty());
}

TEST_F(FlowTest, ForBoundsThePreparedVariablesOfAllElements) {
  // Each element flattens to about 22 MB (every enclosing array binds a copy of the string),
  // within the bound of one flattening; four of them are not.
  const std::size_t depth = 220;
  std::string element(depth, '[');
  // The string is 100 * 1024 = 102400 bytes. Copied for 220 enclosing arrays, that is 22528000
  // bytes before names and brackets, and four such elements come to about 90 MB.
  element += '"' + std::string(100 * 1024, 'x') + '"';
  element.append(depth, ']');
  std::string items = "[" + element;
  // Three copies join the first, which makes four elements.
  for (int i = 0; i < 3; ++i) items += "," + element;
  items += "]";
  EXPECT_THAT(RunWords({"flow:for", "--var=it", "--items=" + items, "--body=record --name=ran"}),
              ErrorIs("--items: flattened JSON exceeds " + std::to_string(kMaxFlattenedBytes) +
                      " bytes"));
  // The first element would fit on its own, yet its block has not run, because the total is
  // checked while the elements are prepared.
  EXPECT_TRUE(runs_.empty());
}

TEST_F(FlowTest, ForReportsTheFailingIteration) {
  struct Case {
    std::string items;
    std::string want;
  } cases[] = {
      {R"(["bad"])", R"(iteration 1 (it="bad"): failed {{it.name}})"},
      {R"([{"name":"web \"1\"","x":1}])", R"(iteration 1 (it="web \"1\""): failed web "1")"},
      {R"([{"name":"","x":1}])", R"(iteration 1 (it="{\"name\":\"\",\"x\":1}"): failed )"},
      {R"([{"x":"<"}])", R"(iteration 1 (it="{\"x\":\"\\u003c\"}"): failed {{it.name}})"},
      {R"([[1]])", R"(iteration 1 (it="[1]"): failed {{it.name}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    // The quotes in the body keep --name one word despite the space. Quotes that come in with the
    // value, as in web "1", do not split it.
    EXPECT_THAT(RunWords({"flow:for", "--var=it", "--items=" + c.items,
                          "--body=fail \"--name=failed {{it.name}}\""}),
                ErrorIs(c.want));
  }
  // The iteration number counts from 1 and the earlier iterations ran.
  EXPECT_THAT(RunWords({"flow:for", "--var=it", "--items=[\"ok\",\"ok\",\"bad\"]",
                        "--body=record --name={{it}}\n"
                        "flow:if --test=ne --left={{it}} --right=ok --then='fail --name=no'"}),
              ErrorIs(R"(iteration 3 (it="bad"): no)"));
  // bad is recorded too, because record comes before the failing line within the same iteration.
  EXPECT_EQ(runs_, W({"ok", "ok", "bad"}));
}

// Each iteration starts from its own copy of the script's values: the first sets seen as its last
// step, yet the second still finds it unset. The loop variable is gone after the command as well,
// so the final record gets the raw {{i}}.
TEST_F(FlowTest, ForIterationsDoNotSeeEachOther) {
  ASSERT_THAT(Run("flow:for --var=i --items='[\"1\",\"2\"]' --body=<<EOF\n"
                  "record --name={{seen}}\n"
                  "set seen = {{i}}\n"
                  "EOF\n"
                  "record --name={{i}}\n"),
              IsOk());
  EXPECT_EQ(runs_, W({"{{seen}}", "{{seen}}", "{{i}}"}));
}

// {{cfg.hosts}} expands to the JSON text of the array before the command is parsed, and flow:for
// then parses that text again.
TEST_F(FlowTest, ForTakesItemsLoadedByDataLoad) {
  WriteFile("cfg.json", R"({"hosts":[{"name":"a"},{"name":"b"}]})");
  ASSERT_THAT(Run("data:load --file=cfg.json --as=cfg\n"
                  "flow:for --var=h --items={{cfg.hosts}} --body='record --name={{h.name}}'\n"),
              IsOk());
  EXPECT_EQ(runs_, W({"a", "b"}));
}

// The first block records its item and then cancels, so the second must not start. The exact
// message shows that the context's error comes back without an iteration number in front.
TEST_F(FlowTest, ForStopsWhenCancelled) {
  const Status result = RunWords(
      {"flow:for", "--var=i", "--items=[\"1\",\"2\"]", "--body=record --name={{i}}\ncancel"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  EXPECT_EQ(result.error().message(), "context canceled");
  EXPECT_EQ(runs_, W({"1"}));
}

// --count=9 lies beyond the three attempts, so all of them fail. The texts of the first two do not
// appear in the message.
TEST_F(FlowTest, RetryKeepsOnlyTheLastError) {
  EXPECT_THAT(RunWords({"flow:retry", "--attempts=3", "--body=attempt --count=9"}),
              ErrorIs("failed after 3 attempts: attempt 3"));
  EXPECT_EQ(attempt_times_.size(), 3u);
}

// With three attempts allowed, success on the first run needs no wait, success on the second needs
// one, and a series that never succeeds has two.
TEST_F(FlowTest, RetryWaitsBetweenAttemptsOnly) {
  using std::chrono::milliseconds;
  const milliseconds delay(30);
  struct Case {
    int succeed_at;
    std::size_t want_attempts;
    bool want_ok;
  } cases[] = {{1, 1, true}, {2, 2, true}, {9, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.succeed_at);
    attempt_times_.clear();
    // The clock's list of sleeps is not cleared between cases, so this marks where the current
    // case begins.
    const std::size_t sleeps_before = clock_.sleeps().size();
    const auto start = clock_.MonotonicNow();
    const Status result = RunWords({"flow:retry", "--attempts=3", "--delay=30ms",
                                    "--body=attempt --count=" + std::to_string(c.succeed_at)});
    EXPECT_EQ(result.has_value(), c.want_ok);
    ASSERT_EQ(attempt_times_.size(), c.want_attempts);
    for (std::size_t i = 1; i < attempt_times_.size(); ++i) {
      // Exact equality, not a lower bound: an extra wait would show up just as a missing one
      // would.
      EXPECT_EQ(attempt_times_[i] - attempt_times_[i - 1], delay);
    }
    // One wait between two attempts; none after the last attempt, nor after a success.
    const auto sleeps = clock_.sleeps();
    // A series of three attempts must add exactly two sleeps of 30ms. want_attempts is at least 1,
    // so the unsigned subtraction cannot wrap around.
    EXPECT_EQ(std::vector<clock::Clock::Duration>(sleeps.begin() + sleeps_before, sleeps.end()),
              std::vector<clock::Clock::Duration>(c.want_attempts - 1, delay));
    EXPECT_EQ(clock_.MonotonicNow() - start, delay * static_cast<int>(c.want_attempts - 1));
  }
}

// Without --attempts the value comes from VORN_ATTEMPTS. In untrusted mode the variable is not
// used, the count stays at its default of 0 and the command is refused before any attempt.
TEST_F(FlowTest, RetryTakesAttemptsFromTheEnvironmentOutsideUntrustedMode) {
  ::setenv("VORN_ATTEMPTS", "2", 1);
  EXPECT_THAT(RunWords({"flow:retry", "--body=attempt --count=9"}),
              ErrorIs("failed after 2 attempts: attempt 2"));
  EXPECT_THAT(terminal_->RunCommand(WithUntrusted(ctx_, [](std::string_view) { return true; }),
                                    W({"flow:retry", "--body=attempt --count=9"})),
              ErrorIs("--attempts must be positive and --delay nonnegative"));
  ::unsetenv("VORN_ATTEMPTS");
}

TEST_F(FlowTest, CancellingDuringARetryDelayStopsAtOnce) {
  // The wait must not finish by itself here. If the clock moved on, the five attempts could run
  // through before the cancel arrives.
  clock_.set_advance_on_sleep(false);
  std::jthread canceller([&] {
    // Waits for one sleeper first, so that the cancel lands in the delay and not before or during
    // the first attempt. The jthread joins when the test's scope ends, so its references stay
    // valid.
    if (clock_.AwaitWaiters(1)) cancel_->Cancel();
  });
  const Status result =
      RunWords({"flow:retry", "--attempts=5", "--delay=1h", "--body=attempt --count=9"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  EXPECT_EQ(result.error().message(), "context canceled");
  // The second attempt was never started, although four were left.
  EXPECT_EQ(attempt_times_.size(), 1u);
  // The list keeps the full hour that was asked for, even though the wait was cut short.
  EXPECT_EQ(clock_.sleeps(), std::vector<clock::Clock::Duration>{std::chrono::hours(1)});
}

// The delay equals 9223372036854775807 nanoseconds, the largest signed 64-bit count. Added to a
// current time above zero without care, it would overflow and the wait would seem to be over
// already.
TEST_F(FlowTest, TheLongestDelayWaitsUntilCancelled) {
  std::jthread canceller([&] {
    // The clock keeps its usual setting here, and the cancel again waits until the command is
    // asleep.
    if (clock_.AwaitWaiters(1)) cancel_->Cancel();
  });
  // The largest duration the option accepts: the end of the wait saturates instead of wrapping
  // into the past, so no second attempt runs, even on a clock that moves to the end of a wait.
  const Status result = RunWords({"flow:retry", "--attempts=2",
                                  "--delay=2562047h47m16.854775807s", "--body=attempt --count=9"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  EXPECT_EQ(attempt_times_.size(), 1u);
}

// Covers the order of precedence inside a block: --env first, then entries of the file that match
// a prefix, then inherited variables without such a prefix.
TEST_F(FlowTest, ScopeWithEnvFilePrefixesAndOverrides) {
  ::setenv("VTAPP_Y", "inherited", 1);
  ::setenv("VTAPP_X", "inherited", 1);
  ::setenv("VTOTHER", "process", 1);
  // VTAPP_Z refers to an entry of the same file, and VTOTHER has no listed prefix, so the block
  // must not take it from here.
  WriteFile("app.env", "VTAPP_X=file\nVTAPP_Z=\"z $VTAPP_X\"\nVTOTHER=file\n");
  const std::string script =
      "run:scope --env-file=app.env --env-prefix=VTAPP_ --env=VTAPP_X=1 --body=<<EOF\n"
      "record --name={{env.VTAPP_X}}\n"
      "record --name={{env.VTAPP_Z}}\n"
      "record --name={{env.VTOTHER}}\n"
      "flow:if --test=env-set --name=VTAPP_Y --then='record --name=y-set' --else='record "
      "--name=y-hidden'\n"
      "EOF\n"
      "record --name={{env.VTAPP_X}}\n";
  ASSERT_THAT(Run(script), IsOk());
  // In order: --env beats the file; VTAPP_Z was built from the file's own VTAPP_X and not from the
  // override; VTOTHER keeps its process value; VTAPP_Y is hidden although the file does not
  // mention it; after the block the inherited VTAPP_X is back.
  EXPECT_EQ(runs_, W({"1", "z file", "process", "y-hidden", "inherited"}));
  ::unsetenv("VTAPP_Y");
  ::unsetenv("VTAPP_X");
  ::unsetenv("VTOTHER");
}

// Hiding depends on --env-prefix, so with --env alone inherited variables stay visible unless they
// are replaced. VTNEW=a=b is split at its first =, which leaves a=b as the value.
TEST_F(FlowTest, ScopeOverridesAloneHideNothing) {
  ::setenv("VTKEEP", "kept", 1);
  ::setenv("VTWIN", "process", 1);
  ASSERT_THAT(Run("run:scope --env=VTWIN=override --env=VTNEW=a=b --body=<<EOF\n"
                  "record --name={{env.VTKEEP}}\n"
                  "record --name={{env.VTWIN}}\n"
                  "record --name={{env.VTNEW}}\n"
                  "EOF\n"),
              IsOk());
  EXPECT_EQ(runs_, W({"kept", "override", "a=b"}));
  EXPECT_EQ(LookupProcessEnv("VTWIN"), "process");  // the process environment is untouched
  // VTNEW existed only inside the block. An unset env placeholder is an error, unlike an unknown
  // plain placeholder, which stays in the text.
  EXPECT_THAT(Run("record --name={{env.VTNEW}}"),
              ErrorIs("environment variable \"VTNEW\" is not set"));
  ::unsetenv("VTKEEP");
  ::unsetenv("VTWIN");
}

// Failures while reading the file must stop the command before its block runs, with the option
// named first and the path shown as it was typed.
TEST_F(FlowTest, ScopeEnvFileErrors) {
  // The second line is at fault because its name starts with a digit, hence the 2 in the expected
  // location.
  WriteFile("bad.env", "A=1\n1X=2\n");
  // Sparse, so no disk is used: refused from its size before it is read.
  WriteFile("big.env", "A=1\n");
  // 4 << 20 is 4194304, the limit named in the message, so the file is one byte over it.
  ASSERT_EQ(::truncate((dir_ + "/big.env").c_str(), off_t{4 << 20} + 1), 0);
  std::string bomb = "A0=0123456789\n";  // every line references the one before ten times
  for (int i = 1; i <= 9; ++i) {
    bomb += "A" + std::to_string(i) + "=";
    for (int j = 0; j < 10; ++j) bomb += "${A" + std::to_string(i - 1) + "}";
    bomb += "\n";
  }
  WriteFile("bomb.env", bomb);
  struct Case {
    std::string file;
    // Only the beginning of the message is fixed; what follows it is left open, as for
    // missing.env.
    std::string want_prefix;
  } cases[] = {
      {"bad.env", "--env-file: bad.env:2: "},
      {"big.env", "--env-file: read big.env: file too large (over 4194304 bytes)"},
      {"./bomb.env",
       "--env-file: ./bomb.env:7: expanded value of \"A6\" too large (over 4194304 bytes)"},
      {"missing.env", "--env-file: "},
      {"../outside.env",
       "--env-file: path \"../outside.env\" must be within the current working directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Status result =
        RunWords({"run:scope", "--env-file=" + c.file, "--env-prefix=A", "--body=record"});
    EXPECT_THAT(result, ErrorContains(c.want_prefix));
    // error() may be read only on a failure. An unexpected success has already been reported by
    // the check above.
    if (!result) {
      // Stricter than the contains check: the option name has to open the message, with nothing in
      // front of it.
      EXPECT_TRUE(result.error().message().starts_with(c.want_prefix)) << result.error().message();
    }
  }
  EXPECT_TRUE(runs_.empty());
}

// Looks at the rule from both sides: the list of deferred options that the command announces, and
// a script that works only if the rule is kept.
TEST_F(FlowTest, DeferredBlocksAreNotExpandedWhenTheLineIsRead) {
  const auto command = terminal_->FindCommand("flow:for");
  const auto* deferred = dynamic_cast<const DeferredScriptCommand*>(command.get());
  ASSERT_NE(deferred, nullptr);
  // The same list is given for all four commands, so flow:for also names then and else, which it
  // does not declare.
  EXPECT_EQ(deferred->DeferredScriptArgs(), W({"then", "else", "body"}));
  // --items is expanded before parsing; --body only as the block runs.
  ASSERT_THAT(Run("set list = '[\"v\"]'\n"
                  "flow:for --var=x --items={{list}} --body='record --name={{x}}'\n"),
              IsOk());
  // x is bound only once the loop runs, so an earlier expansion of the body would have recorded
  // the raw placeholder.
  EXPECT_EQ(runs_, W({"v"}));
}

// The first loop compares the start and the end of each help text; the later checks compare whole
// texts, where a changed space or line break is enough to fail.
TEST_F(FlowTest, DocsAndDescriptions) {
  struct Case {
    std::string name;
    std::string short_desc;
    std::string usage_start;
  } cases[] = {
      {"flow:if", "Run one conditional script block", "--test=eq|ne --left=value --right=value"},
      {"flow:for", "Run a block for each item of a JSON array",
       "--var=name --items='[\"one\",\"two\"]' --body=SCRIPT\n"},
      {"flow:retry", "Retry a failing block a bounded number of times",
       "--attempts=N [--delay=1s] --body=SCRIPT\n"},
      {"run:scope", "Run a block with isolated environment overrides",
       "[--env-file=PATH --env-prefix=PREFIX ...]"},
  };
  // Written out again here, so a change to the command's closing text must be repeated in this
  // test.
  const std::string closing =
      "\nflow:if needs --then, --else or both. SCRIPT may be supplied as a heredoc. Blocks "
      "inherit parent values and isolate changes.\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto command = terminal_->FindCommand(c.name);
    // Stops the test here, since the lines below dereference the pointer.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->ShortDesc(), c.short_desc);
    const std::string doc = command->Doc();
    const std::string head = "Command: " + c.name + "\nDescription: " + c.short_desc +
                             "\nUsage: " + c.name + " " + c.usage_start;
    EXPECT_TRUE(doc.starts_with(head)) << doc;
    EXPECT_TRUE(doc.ends_with(closing)) << doc;
  }
  EXPECT_EQ(terminal_->FindCommand("flow:retry")->Doc(),
            "Command: flow:retry\nDescription: Retry a failing block a bounded number of times\n"
            "Usage: flow:retry --attempts=N [--delay=1s] --body=SCRIPT" +
                closing);

  // The whole texts, usage lines included.
  const struct {
    std::string name;
    std::string doc;
  } docs[] = {
      {"flow:if",
       "Command: flow:if\nDescription: Run one conditional script block\nUsage: flow:if "
       "--test=eq|ne --left=value --right=value [--then=SCRIPT] [--else=SCRIPT]\n"
       "  --test=exists --path=PATH [--then=SCRIPT] [--else=SCRIPT]\n"
       "  --test=env-set --name=NAME [--then=SCRIPT] [--else=SCRIPT]\n"
       "  --test=arg-set --name=SCRIPT_ARG [--then=SCRIPT] [--else=SCRIPT]" +
           closing},
      {"flow:for",
       "Command: flow:for\nDescription: Run a block for each item of a JSON array\nUsage: "
       "flow:for --var=name --items='[\"one\",\"two\"]' --body=SCRIPT\n"
       "  Strings bind {{name}}; objects and arrays are flattened like data:load ({{name.key}}, "
       "{{name}} is their JSON)" +
           closing},
      {"run:scope",
       "Command: run:scope\nDescription: Run a block with isolated environment overrides\nUsage: "
       "run:scope [--env-file=PATH --env-prefix=PREFIX ...] [--env=NAME=value ...] --body=SCRIPT\n"
       "  --env-file reads only entries whose names start with a listed --env-prefix and hides\n"
       "  inherited variables with those prefixes inside the block; --env wins" +
           closing},
  };
  for (const auto& d : docs) {
    SCOPED_TRACE(d.name);
    // Also shows that {{name}} keeps both pairs of braces in the flow:for text. flow:retry is not
    // in this table because its whole text is compared above.
    EXPECT_EQ(terminal_->FindCommand(d.name)->Doc(), d.doc);
  }
}

}  // namespace
}  // namespace vorn::terminal
