#include "scripts/scommands/runc/drop_fs_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

class DropFSCacheTest : public terminal::testing::TerminalFixture {
 protected:
  DropFSCacheTest() {
    terminal_->SetCommand(
        "docker:drop-fs-cache",
        std::make_shared<DropFSCacheCommand>(
            [this](const Context&) -> Expected<std::string> {
              ++asked_;
              return engine_;
            },
            [this](const Context&, const std::vector<std::string>& args) -> Status {
              runs_.push_back(args);
              return run_result_;
            },
            out_));
  }

  Expected<std::string> engine_ = std::string("Docker Desktop");
  Status run_result_ = Ok();
  int asked_ = 0;
  std::vector<std::vector<std::string>> runs_;
};

TEST_F(DropFSCacheTest, AnotherEngineIsSkipped) {
  engine_ = std::string("Debian GNU/Linux 12 (bookworm)");
  ASSERT_THAT(Run("docker:drop-fs-cache"), IsOk());
  EXPECT_EQ(out_.str(),
            "docker:drop-fs-cache: skipped, \"Debian GNU/Linux 12 (bookworm)\" is not Docker "
            "Desktop\n");
  EXPECT_THAT(runs_, IsEmpty());
}

TEST_F(DropFSCacheTest, DockerDesktopRunsOnePrivilegedContainer) {
  ASSERT_THAT(Run("docker:drop-fs-cache"), IsOk());
  EXPECT_THAT(runs_, ElementsAre(ElementsAre("run", "--rm", "--privileged", "--network=none",
                                             "--read-only", "--pull=missing", kAlpineImage, "sh",
                                             "-c", "sync && echo 2 > /proc/sys/vm/drop_caches")));
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(RE2::FullMatch(kAlpineImage, "alpine@sha256:[0-9a-f]{64}"));

  run_result_ = Fail("command docker run failed: exit status 2");
  EXPECT_THAT(Run("docker:drop-fs-cache"), ErrorContains("command docker run failed"));
}

TEST_F(DropFSCacheTest, FailuresAndArgumentsEndIt) {
  engine_ = Fail("docker info failed: exit status 1");
  EXPECT_THAT(Run("docker:drop-fs-cache"), ErrorContains("docker info failed: exit status 1"));
  EXPECT_THAT(Run("docker:drop-fs-cache now"),
              ErrorContains("docker:drop-fs-cache takes no arguments"));
  EXPECT_THAT(Run("docker:drop-fs-cache --force"), ErrorContains("flag provided but not defined"));
  EXPECT_EQ(asked_, 1);
  EXPECT_THAT(runs_, IsEmpty());
}

TEST(DockerOperatingSystem, AsksTheEngineAndTrimsItsAnswer) {
  outside::testing::FakeOutside world;
  world.launcher.AddResponse({.stdout_data = "  Docker Desktop\n"});
  EXPECT_THAT(DockerOperatingSystem(world.outside())(Context::Background()),
              ::vorn::testing::HasValue(std::string("Docker Desktop")));
  const process::Command asked = world.launcher.commands().at(0);
  EXPECT_EQ(asked.program, "docker");
  EXPECT_THAT(asked.args, ElementsAre("info", "--format", "{{.OperatingSystem}}"));

  world.launcher.AddResponse({.exit_code = 1});
  EXPECT_THAT(DockerOperatingSystem(world.outside())(Context::Background()),
              ErrorIs("docker info failed: exit status 1"));

  world.launcher.AddResponse({.exit_code = 4});
  const Status run = RunDocker(world.outside())(Context::Background(), {"run", "--env", "A=b"});
  EXPECT_THAT(run, ErrorIs("command docker run --env A=*** failed: exit status 4"));
}

}  // namespace
}  // namespace vorn::runc
