#include "scripts/scommands/runc/os_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process/exit_status.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::runc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::vorn::testing::IsOk;

TEST(FormatCommand, MasksOnlyEnvironmentValues) {
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "docker"},
      {{"--env", "A=1"}, "docker --env A=***"},
      {{"--env", "A=b=c", "--env", "B", "x=y"}, "docker --env A=*** --env B x=y"},
      {{"--env=A=1", "a b"}, "docker --env=A=1 a b"},
      {{"A=1", "--env"}, "docker A=1 --env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatCommand("docker", c.args), c.want);
  }
}

class RunOSCommandEnvTest : public ::testing::Test {
 protected:
  process::PosixProcessLauncher launcher_;
  vorn::testing::ScopedTempDir dir_{"vorn-os-command"};
};

TEST_F(RunOSCommandEnvTest, RunsInTheDirectoryWithTheExtraEnvironment) {
  ASSERT_THAT(RunOSCommandEnv(Context::Background(), launcher_, dir_.path(),
                              {"VORN_OS_A=1", "HOME=/elsewhere"}, "sh",
                              {"-c", "printf '%s %s %s' \"$VORN_OS_A\" \"$HOME\" \"$(pwd)\" >out"}),
              IsOk());
  EXPECT_EQ(vorn::testing::ReadFile(dir_.path() + "/out"), "1 /elsewhere " + dir_.path());
}

TEST_F(RunOSCommandEnvTest, AFailureNamesTheCommandAndKeepsTheExitStatus) {
  const Status status = RunOSCommandEnv(Context::Background(), launcher_, "", {"A=1"}, "sh",
                                        {"-c", "exit 3", "--env", "S=secret"});
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              StartsWith("command sh -c exit 3 --env S=*** failed: exit status 3"));
  const ExitCodeDetail* exit = status.error().As<ExitCodeDetail>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->ExitCode(), 3);

  const Status missing =
      RunOSCommandEnv(Context::Background(), launcher_, "", {}, "vorn-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("command vorn-no-such-program failed: "));
}

TEST_F(RunOSCommandEnvTest, AnEndedContextKillsTheChild) {
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  const Status status = RunOSCommandEnv(ctx, launcher_, "", {}, "sleep", {"30"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), StartsWith("command sleep 30 aborted: "));
  EXPECT_TRUE(status.error().HasCode(ErrorCode::kDeadlineExceeded));
}

}  // namespace
}  // namespace vorn::runc
