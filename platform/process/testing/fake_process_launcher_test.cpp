#include "platform/process/testing/fake_process_launcher.h"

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
using ::vorn::testing::IsOk;

TEST(FakeProcessLauncher, RecordsCommandsAndAnswersInOrder) {
  FakeProcessLauncher launcher;
  launcher.AddResponse({.stdout_data = "first"});
  launcher.AddResponse({.exit_code = 2, .stderr_data = "bad flag\n"});

  Command first{.program = "git", .args = {"status"}};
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
  EXPECT_EQ(status->captured_stderr, "bad flag\n");

  // Nothing scripted is left: an unexpected run shows up as an error.
  EXPECT_THAT(launcher.Run(Context::Background(), Command{.program = "git"}),
              HasError(ErrorCode::kFailedPrecondition));

  const std::vector<Command> commands = launcher.commands();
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
    EXPECT_EQ(written, c.want_written);
  }
}

TEST(FakeProcessLauncher, HandlerScriptsByCommand) {
  FakeProcessLauncher launcher;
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
  command.exit_policy = ExitPolicy::kReturnAnyExit;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 1);
}

TEST(FakeProcessLauncher, EndedContextFails) {
  FakeProcessLauncher launcher;
  launcher.AddResponse({});
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  EXPECT_THAT(launcher.Run(ctx, Command{.program = "tool"}), HasError(ErrorCode::kCancelled));
  EXPECT_EQ(launcher.commands().size(), 1u);
  // The response is still there for the next run.
  EXPECT_THAT(launcher.Run(Context::Background(), Command{.program = "tool"}), IsOk());
}

}  // namespace
}  // namespace vorn::process
