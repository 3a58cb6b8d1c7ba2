/*
 * Runs real shell commands through `command` and checks what comes back: the bounded and redacted
 * output, the environment the child sees, the copy in the live log, and that no process outlives
 * the run. The tests use real processes and pipes, so they rely on /bin/sh and on /proc. Where a
 * background process matters, the shell writes its id to a file and the test then watches that id
 * until the process is gone.
 */
#include "scripts/cicd/command.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gosem/strings.h"
#include "scripts/cicd/errors.h"
#include "scripts/cicd/live_log.h"
#include "scripts/cicd/real_world_test.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::IsOk;
using namespace std::chrono_literals;

// Runs `line` with /bin/sh -c through `command`.
Outcome Shell(const Context& ctx, const outside::Outside& outside, const std::string& line,
              std::string_view secret = "", const std::vector<std::string>& env = {}) {
  // A named vector, because `command` takes a span and the strings must live through the call.
  const std::vector<std::string> args = {"-c", line};
  return command(ctx, outside, "", "/bin/sh", args, secret, env);
}

// True once no live process has `pid` (gone, or a zombie waiting for its reaper), within 10 s.
bool GoneWithin(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string stat = vorn::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // An unreadable or missing file reads as empty. In the stat line the state letter follows the
    // program name in parentheses, so a zombie shows as (sleep) Z.
    if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(Command, OutputIsBoundedLessTheSecretRedactedAndMarked) {
  const testing::RealWorld world;
  struct Case {
    const char* name;
    std::string secret;
    std::string want;
  };
  // 200,000 bytes: the secret, a's up to 4 bytes before the limit, the secret again (cut by
  // the limit after 4 bytes), then b's. The cut secret's length goes from the end.
  const Case cases[] = {
      {"no secret", "", std::string(kLogLimitBytes - 4, 'a') + "bbbb"},
      {"a secret", "hunter22", "[REDACTED]" + std::string(kLogLimitBytes - 8 - 8, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the 8-byte secret there are 131,072 - 4 - 8 = 131,060 a's and 68,924 b's. The second
    // secret then starts 4 bytes before the limit and only its first half is kept. Dropping 8
    // final bytes takes that half and 4 a's, which leaves 131,056.
    const std::size_t a_count = kLogLimitBytes - 4 - c.secret.size();
    const std::size_t b_count = 200000 - a_count - 2 * c.secret.size();
    // The secret is read from the environment, which also shows that it reached the child; with no
    // secret the variable expands to nothing.
    const std::string line = "printf '%s' \"$VORN_ENCRYPT_PASSWORD\"; head -c " +
                             std::to_string(a_count) +
                             " /dev/zero | tr '\\0' a; printf '%s' \"$VORN_ENCRYPT_PASSWORD\"; "
                             "head -c " + std::to_string(b_count) + " /dev/zero | tr '\\0' b";
    const Outcome out = Shell(Context::Background(), world.outside(), line, c.secret);
    ASSERT_THAT(out.status, IsOk());
    EXPECT_EQ(out.output, c.want + std::string(kTruncatedMark));
    // Redaction looks for the whole secret and would miss these four leading bytes, so they have
    // to be cut off before it.
    EXPECT_THAT(out.output, Not(HasSubstr("hunt")));
  }
}

TEST(Command, EnvironmentWithholdsTheWorkersSecretsAndLetsLaterEntriesWin) {
  const testing::RealWorld world;
  ::setenv("VORN_CI_ROOT", "/srv/ci-root", 1);
  ::setenv("VORN_ENCRYPT_PASSWORD", "worker-password", 1);
  ::setenv("CICD_TEST_SETTING", "from-worker", 1);
  struct Case {
    const char* name;
    std::string secret;
    std::vector<std::string> env;
    std::string line;
    std::string want;
  };
  // The form with -unset prints the word only when the variable does not exist, which tells it
  // apart from an empty one. The secret is compared inside the shell and another word echoed,
  // since the secret itself would come back redacted.
  const Case cases[] = {
      {"VORN_CI_ROOT is never inherited", "", {}, "echo \"${VORN_CI_ROOT-unset}\"", "unset\n"},
      {"the worker's password is never inherited", "", {},
       "echo \"${VORN_ENCRYPT_PASSWORD-unset}\"", "unset\n"},
      {"the secret is the password", "job-secret", {},
       "test \"$VORN_ENCRYPT_PASSWORD\" = job-secret && echo given", "given\n"},
      {"an extra entry overrides the worker's variable", "", {"CICD_TEST_SETTING=from-job"},
       "echo \"$CICD_TEST_SETTING\"", "from-job\n"},
      {"the worker's variables are inherited", "", {}, "echo \"$CICD_TEST_SETTING\"",
       "from-worker\n"},
      {"git never prompts", "", {}, "echo \"$GIT_TERMINAL_PROMPT\"", "0\n"},
      {"an extra entry cannot set the password past the secret", "job-secret",
       {"VORN_ENCRYPT_PASSWORD=other"}, "test \"$VORN_ENCRYPT_PASSWORD\" = job-secret && echo ok",
       "ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Shell(Context::Background(), world.outside(), c.line, c.secret, c.env);
    EXPECT_THAT(out.status, IsOk());
    EXPECT_EQ(out.output, c.want);
  }
  ::unsetenv("VORN_CI_ROOT");
  ::unsetenv("VORN_ENCRYPT_PASSWORD");
  ::unsetenv("CICD_TEST_SETTING");
}

TEST(Command, FailureKeepsTheOutputAndStreamsGoToTheLiveLog) {
  const testing::RealWorld world;
  liveLog live;
  // The live log gets no secrets of its own, so the redaction seen in it comes from the secret
  // given to `command`.
  live.reset("testing", false, {});
  // commandLog finds the live log through this context value.
  const Context ctx = Context::Background().WithValue(progressKey, &live);
  const Outcome out = Shell(ctx, world.outside(), "echo out; echo s3cr3t; echo err >&2; exit 3",
                            "s3cr3t");
  EXPECT_FALSE(out.status.has_value());
  // The two streams are read side by side, so only each stream's own order is fixed.
  EXPECT_THAT(gosem::SplitString(out.output, "\n"),
              UnorderedElementsAre("out", "err", "[REDACTED]", ""));
  EXPECT_EQ(live.snapshot().log, out.output);
}

TEST(Command, ABackgroundProcessHoldingThePipeDoesNotHoldTheRun) {
  const testing::RealWorld world;
  const vorn::testing::ScopedTempDir temp;
  const std::string pid_file = temp.path() + "/pid";
  const auto started = std::chrono::steady_clock::now();
  // The sleep inherits the shell's standard output, so the pipe stays open after the shell has
  // ended and would hold a plain read for a minute.
  const Outcome out = Shell(Context::Background(), world.outside(),
                            "sleep 60 & echo $! > " + pid_file + "; echo done");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.output, "done\n");
  // The lower bound shows that the 3 s allowance for open pipes was used up; the upper one that
  // the sleep was not waited for.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 20s);
  EXPECT_TRUE(GoneWithin(std::stoi(vorn::testing::ReadFile(pid_file))));
}

TEST(Command, AnEndedContextKillsTheWholeGroup) {
  const testing::RealWorld world;
  const vorn::testing::ScopedTempDir temp;
  const std::string pid_file = temp.path() + "/pid";
  const std::string fifo = temp.path() + "/ready";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The test cancels once the child has written its background process's id: opening the
  // FIFO for reading waits for the child to open it for writing.
  std::thread canceller([&, cancel = cancel] {
    // The text read is not needed; the return of the read is the signal.
    const std::string ready = vorn::testing::ReadFile(fifo);
    cancel.Cancel();
  });
  // The final wait keeps the shell running, so the cancellation and not a normal exit ends it. The
  // id is written before the FIFO is opened, so the file is complete by the time of the cancel.
  const Outcome out =
      Shell(ctx, world.outside(),
            "sleep 60 & echo $! > " + pid_file + "; echo ready > " + fifo + "; wait");
  canceller.join();
  EXPECT_FALSE(out.status.has_value());
  EXPECT_TRUE(GoneWithin(std::stoi(vorn::testing::ReadFile(pid_file))));
}

}  // namespace
}  // namespace vorn::cicd
