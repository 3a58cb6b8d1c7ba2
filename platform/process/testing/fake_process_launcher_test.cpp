/*
 * Checks the scripted launcher from the outside: responses are queued or a handler is set,
 * commands are run or started, and the results are compared with what a real process would have
 * led to. The first tests cover Run, with its queue, sinks, handler, exit policy and ended
 * contexts. The later ones cover Start and the child it returns. Several also check what was
 * recorded or what is left in the queue, since a failed call must still be recorded and must not
 * always cost a response.
 */
#include "platform/process/testing/fake_process_launcher.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/process/exit_status.h"
#include "testing/expected_matchers.h"

namespace vorn::process {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

TEST(FakeProcessLauncher, RecordsCommandsAndAnswersInOrder) {
  FakeProcessLauncher launcher;
  launcher.AddResponse({.stdout_data = "first"});
  // Exit code 2 is turned into an error because the command below keeps the default exit policy.
  launcher.AddResponse({.exit_code = 2, .stderr_data = "bad flag\n"});

  Command first{.program = "git", .args = {"status"}};
  // Run does not use this input. It is set to show that the recorded command keeps it.
  first.stdin_from = StringInput{"input"};
  const Expected<Result> ok = launcher.Run(Context::Background(), first);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->captured_stdout, "first");

  const Expected<Result> failed =
      launcher.Run(Context::Background(), Command{.program = "git", .args = {"push"}});
  ASSERT_THAT(failed, ErrorIs("exit status 2"));
  const auto* status = failed.error().As<ExitStatus>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 2);
  // Output captured before a failure travels in the error's ExitStatus, as there is no Result to
  // hold it.
  EXPECT_EQ(status->captured_stderr, "bad flag\n");

  // Nothing scripted is left: an unexpected run shows up as an error.
  EXPECT_THAT(launcher.Run(Context::Background(), Command{.program = "git"}),
              HasError(ErrorCode::kFailedPrecondition));

  const std::vector<Command> commands = launcher.commands();
  // Three, not two: the run that found no response was recorded as well.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].args, std::vector<std::string>{"status"});
  EXPECT_EQ(std::get<StringInput>(commands[0].stdin_from).data, "input");
  EXPECT_EQ(commands[1].args, std::vector<std::string>{"push"});
}

TEST(FakeProcessLauncher, DeliversToTheCommandsSinks) {
  struct Case {
    std::string name;
    Output out;
    std::string want_captured;
    bool want_truncated;
    std::string want_written;
  };
  // Ten bytes go to each kind of sink. The limit of 4 keeps "0123" and reports truncation; Discard
  // drops all ten without reporting any, since truncation concerns captured output only.
  const Case cases[] = {
      {"capture", Capture{}, "0123456789", false, ""},
      {"capture with limit", Capture{.limit_bytes = 4}, "0123", true, ""},
      {"discard", Discard{}, "", false, ""},
      {"writer", ToWriter{}, "", false, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessLauncher launcher;
    launcher.AddResponse({.stdout_data = "0123456789"});
    std::string written;
    Command command{.program = "tool"};
    command.stdout_to = c.out;
    // The empty writer in the table only marks the case. It is replaced here because the real one
    // must refer to this round's `written`.
    if (std::holds_alternative<ToWriter>(c.out)) {
      command.stdout_to = ToWriter{[&](std::string_view chunk) {
        written.append(chunk);
        return Ok();
      }};
    }
    const Expected<Result> result = launcher.Run(Context::Background(), command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->captured_stdout, c.want_captured);
    EXPECT_EQ(result->stdout_truncated, c.want_truncated);
    // Stays empty for the other sinks, which shows that output goes to one place only.
    EXPECT_EQ(written, c.want_written);
  }
}

TEST(FakeProcessLauncher, HandlerScriptsByCommand) {
  FakeProcessLauncher launcher;
  // One handler plays three programs: one that cannot be started, one killed by a signal, and by
  // default one that prints its own name. No response is queued, so each answer must come from the
  // handler.
  launcher.set_handler([](const Command& command) {
    if (command.program == "missing") {
      return FakeResponse{.error = Error("exec: \"missing\": executable file not found in $PATH",
                                         ErrorCode::kNotFound)};
    }
    if (command.program == "crash") return FakeResponse{.signal = 9};
    return FakeResponse{.stdout_data = command.program};
  });
  struct Case {
    std::string program;
    ExitPolicy policy;
    std::string want_error;  // empty: success
    std::string want_out;
  };
  // The crash case runs under kReturnAnyExit on purpose: signal 9 must still come back as the
  // error "signal: killed", not as a Result.
  const Case cases[] = {
      {"echo", ExitPolicy::kNonZeroIsError, "", "echo"},
      {"missing", ExitPolicy::kNonZeroIsError,
       "exec: \"missing\": executable file not found in $PATH", ""},
      {"crash", ExitPolicy::kReturnAnyExit, "signal: killed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Command command{.program = c.program};
    command.exit_policy = c.policy;
    const Expected<Result> result = launcher.Run(Context::Background(), command);
    if (c.want_error.empty()) {
      ASSERT_THAT(result, IsOk());
      EXPECT_EQ(result->captured_stdout, c.want_out);
    } else {
      EXPECT_THAT(result, ErrorIs(c.want_error));
    }
  }
}

TEST(FakeProcessLauncher, ReturnAnyExitGivesTheCode) {
  FakeProcessLauncher launcher;
  launcher.AddResponse({.exit_code = 1});
  Command command{.program = "git"};
  // With this policy the code 1 is part of a successful Result; under the default it would be an
  // error, as "exit status 2" is above.
  command.exit_policy = ExitPolicy::kReturnAnyExit;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 1);
}

TEST(FakeProcessLauncher, EndedContextFails) {
  FakeProcessLauncher launcher;
  // The only response queued. If the cancelled run used it up, the second run would fail with
  // kFailedPrecondition.
  launcher.AddResponse({});
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  EXPECT_THAT(launcher.Run(ctx, Command{.program = "tool"}), HasError(ErrorCode::kCancelled));
  // The command was recorded although its context had already ended.
  EXPECT_EQ(launcher.commands().size(), 1u);
  // The response is still there for the next run.
  EXPECT_THAT(launcher.Run(Context::Background(), Command{.program = "tool"}), IsOk());
}

TEST(FakeProcessLauncher, StartedChildPlaysItsScript) {
  FakeProcessLauncher launcher;
  // The exit code matters only once Wait is called; until then the output can be read as from a
  // healthy child.
  launcher.AddResponse({.exit_code = 2, .stdout_data = "0123456789", .stderr_data = "warn\n"});
  launcher.AddResponse({.ignores_input = true});
  Expected<std::unique_ptr<Child>> child =
      launcher.Start(Context::Background(), Command{.program = "server"});
  ASSERT_THAT(child, IsOk());
  ASSERT_THAT((*child)->Write(Context::Background(), "request 1\n"), IsOk());
  ASSERT_THAT((*child)->Write(Context::Background(), "request 2\n"), IsOk());
  // Takes the first four of ten bytes and leaves "456789", which Wait reports below. Standard
  // error is asked for more than it has and gives its five bytes, then "".
  EXPECT_THAT((*child)->Read(Context::Background(), Stream::kStdout, 4), HasValue("0123"));
  EXPECT_THAT((*child)->Read(Context::Background(), Stream::kStderr, 100), HasValue("warn\n"));
  EXPECT_THAT((*child)->Read(Context::Background(), Stream::kStderr, 100), HasValue(""));
  const Expected<Result> result = (*child)->Wait(Context::Background());
  ASSERT_THAT(result, ErrorIs("exit status 2"));
  EXPECT_EQ(result.error().As<ExitStatus>()->captured_stdout, "456789");  // what was not read
  // Wait closed the input, so this reports a closed file and not the child's exit.
  EXPECT_THAT((*child)->Write(Context::Background(), "late"),
              ErrorIs("writing standard input: file already closed"));

  Expected<std::unique_ptr<Child>> deaf =
      launcher.Start(Context::Background(), Command{.program = "deaf"});
  ASSERT_THAT(deaf, IsOk());
  EXPECT_THAT((*deaf)->Write(Context::Background(), "x"),
              ErrorIs("writing standard input: broken pipe"));
  // The refused write does not change the outcome: the response has exit code 0, so Wait succeeds.
  EXPECT_THAT((*deaf)->Wait(Context::Background()), IsOk());

  // There is one entry for each started child. The two writes to the first are joined in order,
  // and the second is empty because its write was refused before anything was recorded.
  EXPECT_EQ(launcher.inputs(), (std::vector<std::string>{"request 1\nrequest 2\n", ""}));
  ASSERT_EQ(launcher.commands().size(), 2u);
  EXPECT_EQ(launcher.commands()[1].program, "deaf");
}

TEST(FakeProcessLauncher, StartedChildEndsWithItsContext) {
  FakeProcessLauncher launcher;
  launcher.AddResponse({.stdout_data = "out"});
  // Kept for the last start of this test; the cancelled start before it must not take it.
  launcher.AddResponse({});
  auto [ctx, cancel] = Context::Background().WithCancel();
  Expected<std::unique_ptr<Child>> child = launcher.Start(ctx, Command{.program = "server"});
  ASSERT_THAT(child, IsOk());
  // A second context, already ended and given to one Read only, while the child's own is still
  // live.
  auto [op, stop] = Context::Background().WithCancel();
  stop.Cancel();
  // An operation's own context ends that operation alone.
  EXPECT_THAT((*child)->Read(op, Stream::kStdout, 10), HasError(ErrorCode::kCancelled));
  // The failed Read took nothing, so the whole output is still there.
  EXPECT_THAT((*child)->Read(Context::Background(), Stream::kStdout, 10), HasValue("out"));
  // Now the child's own context ends, and operations fail even though they are given a live one.
  cancel.Cancel();
  EXPECT_THAT((*child)->Write(Context::Background(), "x"), HasError(ErrorCode::kCancelled));
  EXPECT_THAT((*child)->Wait(Context::Background()), HasError(ErrorCode::kCancelled));
  // An ended context starts nothing and leaves the response for the next start.
  EXPECT_THAT(launcher.Start(ctx, Command{.program = "server"}), HasError(ErrorCode::kCancelled));
  EXPECT_THAT(launcher.Start(Context::Background(), Command{.program = "server"}), IsOk());
}

TEST(FakeProcessLauncher, StartRefusesWhatTheRealOneRefuses) {
  FakeProcessLauncher launcher;
  Command with_writer{.program = "tool"};
  with_writer.stdout_to = ToWriter{[](std::string_view) { return Ok(); }};
  // No response is queued yet, so if the launcher looked for one before checking the sinks, this
  // would fail with a different message. The same holds for the input case below.
  EXPECT_THAT(launcher.Start(Context::Background(), with_writer),
              ErrorIs("standard output of a started child cannot go to a writer"));
  EXPECT_THAT(launcher.Start(Context::Background(),
                             Command{.program = "tool", .stdin_from = StringInput{"x"}}),
              ErrorIs("a started child takes standard input from Write, not from the command"));
  Command discarded{.program = "tool"};
  discarded.stdout_to = Discard{};
  launcher.AddResponse({.stdout_data = "dropped"});
  Expected<std::unique_ptr<Child>> child = launcher.Start(Context::Background(), discarded);
  ASSERT_THAT(child, IsOk());
  // The response does have output, but a stream that is not captured gives the child nothing to
  // hand out.
  EXPECT_THAT((*child)->Read(Context::Background(), Stream::kStdout, 10), HasValue(""));
}

}  // namespace
}  // namespace vorn::process
