// worker:ci:run through the test build's binary, signed in to the fake account service on the
// compiled-in loopback origin: its claims are account-signed requests to the worker's claim
// path, and an interrupt while it idles ends the command with success.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/process_launcher.h"
#include "scripts/sservices/account/store.h"
#include "scripts/sservices/account/testing/cli_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

using account::testing::CliFixture;
using vorn::testing::IsOk;

constexpr std::string_view kWorkerID = "4b1c1b7e-5c53-4c0e-8d67-6f8a4cbb9a01";

TEST(CIWorkerCliTest, ClaimsAreSignedAndAnInterruptWhileIdleEndsWithSuccess) {
  const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
  ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
  if (const std::optional<std::string> why = account::testing::OriginMismatch()) {
    GTEST_SKIP() << *why;
  }
  Expected<std::unique_ptr<CliFixture>> started = CliFixture::Start(*program);
  ASSERT_THAT(started, IsOk());
  CliFixture& cli = **started;
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  clock::SystemClock clock;
  const account::Store store(**disk, clock, cli.store_dir());
  const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(2))
                           .count();
  ASSERT_THAT(cli.service().SignIn(store, "user", expires), IsOk());

  std::atomic<int> claims = 0;
  std::atomic<bool> proven = true;
  cli.service().RouteSession(
      "/api/ci/v1/workers/" + std::string(kWorkerID) + "/claim",
      [&](const net::testing::FakeRequest& request, const auto&) {
        // The session's proof, never a bearer token.
        if (!request.Header("Authorization").starts_with("DPoP ") || request.Header("DPoP").empty()) {
          proven = false;
        }
        ++claims;
        return net::testing::FakeReply{.status = 200, .body = R"({"job":null})"};
      });

  // The shell records its id and becomes vorn, so that the test can interrupt it.
  const std::string pid_file = cli.root() + "/vorn.pid";
  process::Command vorn = cli.Vorn(
      {"worker:ci:run", "--root=" + cli.root() + "/ci/work", "--worker-id=" + std::string(kWorkerID)});
  vorn.args.insert(vorn.args.begin(),
                   {"-c", "echo $$ >'" + pid_file + "'; exec \"$0\" \"$@\"", vorn.program});
  vorn.program = "/bin/sh";
  Expected<std::unique_ptr<process::Child>> child = cli.launcher().Start(Context::Background(), vorn);
  ASSERT_THAT(child, IsOk());

  for (int i = 0; i < 1000 && claims == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(claims.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const Expected<process::Result> ended = (*child)->Wait(Context::Background());
  ASSERT_THAT(ended, IsOk());
  EXPECT_EQ(ended->exit_code, 0) << ended->captured_stderr;
  // One claim, then the 5 s idle wait that the interrupt cut short.
  EXPECT_EQ(claims.load(), 1);
  EXPECT_TRUE(proven.load());
  EXPECT_TRUE(std::filesystem::is_directory(cli.root() + "/ci/work"));
}

}  // namespace
}  // namespace vorn::workerc
