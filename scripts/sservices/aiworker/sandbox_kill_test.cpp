// The worker killed with SIGKILL while one of its scripts runs in the sandbox, after each
// Engine call of the script's set-up and while its runner runs, then started again: the
// worker lock is free, and the start's stale removal leaves no container, network or volume of
// the worker's in the fake Engine.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/aiworker/sandbox.h"
#include "scripts/sservices/aiworker/workspace.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using orchestrator::testing::FakeEngine;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

constexpr std::string_view kHelper =
    "docker.io/library/docker@sha256:1111111111111111111111111111111111111111111111111111111111111111";
// The Engine calls of a script while its runner runs: three volumes, two networks, two
// sidecars created and started, the runner created and started, and its logs followed.
constexpr std::size_t kScriptCalls = 12;

class SandboxKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = FakeEngine::Start(tmp_.path() + "/docker.sock");
    ASSERT_THAT(engine, IsOk());
    engine_ = std::move(*engine);
    engine_->AddImage({.name = std::string(kHelper)});
    auto http = net::NewCurlHttpClient({});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    std::ofstream(tmp_.path() + "/vorn") << "binary";
    std::filesystem::create_directories(checkout_ + "/.git");
    std::filesystem::create_directories(checkout_ + "/.vorn/modules/web/.git");
    std::filesystem::create_directories(tmp_.path() + "/state");
    sandbox_ = std::make_unique<Sandbox>(*http_, *disk_);
    sandbox_->Binary = tmp_.path() + "/vorn";
    sandbox_->Socket = engine_->socket_path();
    sandbox_->Owner = "owner-1";
    sandbox_->CacheDir = tmp_.path() + "/root";
    sandbox_->HelperImage = std::string(kHelper);
  }

  // The worker's part in a child: its lock, then one script whose runner runs until stopped.
  [[noreturn]] void RunScriptInChild() {
    Expected<std::unique_ptr<fs::FileLock>> lock = lockWorker(*disk_, lock_);
    if (!lock) ::_exit(2);
    std::ostringstream out;
    ScriptRun run;
    run.Command = "gen";
    run.Dir = checkout_;
    run.WritableModules = {"web"};
    run.Stdout = &out;
    run.Stderr = &out;
    const Expected<int> status = sandbox_->RunScript(Context::Background(), run);
    ::_exit(status ? 0 : 1);
  }

  // What the worker owns in the Engine.
  std::vector<std::string> Owned() const {
    std::vector<std::string> out;
    for (const auto& c : engine_->containers()) out.push_back("container " + c.name);
    for (const auto& n : engine_->networks()) out.push_back("network " + n.name);
    for (const auto& v : engine_->volumes()) out.push_back("volume " + v.name);
    return out;
  }

  ScopedTempDir tmp_{"sandbox-kill"};
  const std::string checkout_ = tmp_.path() + "/checkout";
  const std::string lock_ = tmp_.path() + "/state/.lock";
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<Sandbox> sandbox_;
};

TEST_F(SandboxKillTest, TheRestartRemovesWhatEveryKilledScriptLeft) {
  for (std::size_t calls = 1; calls <= kScriptCalls; ++calls) {
    SCOPED_TRACE(::testing::Message() << "killed after Engine call " << calls);
    const std::size_t before = engine_->requests().size();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunScriptInChild();
    const bool reached = engine_->WaitForRequests(before + calls, std::chrono::seconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached) << "the script made fewer Engine calls";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the script ended before it was killed";
    EXPECT_FALSE(Owned().empty()) << "the kill left nothing to remove";

    // The start of the next life: the lock is free and the stale removal takes everything.
    Expected<std::unique_ptr<fs::FileLock>> lock = lockWorker(*disk_, lock_);
    ASSERT_THAT(lock, IsOk());
    ASSERT_THAT(sandbox_->RemoveStale(Context::Background()), IsOk());
    EXPECT_THAT(Owned(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace vorn::aiworker
