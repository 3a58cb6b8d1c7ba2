#include "platform/process/detached.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/posix_process_launcher.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::process {
namespace {

using vorn::testing::HasError;
using vorn::testing::IsOk;

TEST(StartDetached, ReturnsWhileTheChildRunsOnAndReportsOnlyTheStart) {
  vorn::testing::ScopedTempDir dir("detached");
  PosixProcessLauncher launcher;
  const std::string marker = dir.path() + "/done";
  const auto before = std::chrono::steady_clock::now();
  ASSERT_THAT(StartDetached(launcher, Command{.program = "sh",
                                              .args = {"-c", "sleep 0.3; echo out; touch " + marker},
                                              .stdout_to = Inherit{}}),
              IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250))
      << "it does not wait for the child";
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child ran on by itself";

  EXPECT_THAT(StartDetached(launcher, Command{.program = "vorn-no-such-program"}),
              HasError(ErrorCode::kNotFound));
  EXPECT_THAT(StartDetached(launcher, Command{.program = "sh", .args = {"-c", "exit 3"}}), IsOk())
      << "how the child ends is not reported";
}

TEST(StartDetached, IsAStartOfTheFakeLauncher) {
  FakeProcessLauncher launcher;
  launcher.AddResponse({});
  ASSERT_THAT(StartDetached(launcher, Command{.program = "xdg-open", .args = {"https://x.test/"}}),
              IsOk());
  ASSERT_EQ(launcher.commands().size(), 1u);
  EXPECT_EQ(launcher.commands()[0].program, "xdg-open");
  EXPECT_EQ(launcher.commands()[0].args, std::vector<std::string>{"https://x.test/"});
  EXPECT_TRUE(std::holds_alternative<Discard>(launcher.commands()[0].stdout_to));
}

}  // namespace
}  // namespace vorn::process
