// worker:ai:run --check through the test build's binary, signed in to the fake account service
// on the compiled-in loopback origin, with the fake tool as `codex` first on PATH: the session
// line, the lanes, the Codex sign-in and the worker's identity below the start directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/rfc3339.h"
#include "scripts/sservices/account/store.h"
#include "scripts/sservices/account/testing/cli_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

using account::testing::CliFixture;
using ::testing::HasSubstr;
using vorn::testing::IsOk;

class AIWorkerCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
    ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
    Expected<std::unique_ptr<CliFixture>> fixture = CliFixture::Start(*program);
    ASSERT_THAT(fixture, IsOk());
    cli_ = std::move(*fixture);
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    // The fake tool answers as codex.
    bin_ = cli_->root() + "/tools/bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(VORN_FAKE_TOOL, bin_ + "/codex");
    std::filesystem::create_directories(cli_->root() + "/start");
  }

  // A desktop login whose session ends `valid_for` from now.
  void SignIn(std::chrono::seconds valid_for) {
    expires_ = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch() + valid_for)
                   .count();
    const account::Store store(*disk_, clock_, cli_->store_dir());
    ASSERT_THAT(cli_->service().SignIn(store, "user", expires_), IsOk());
  }

  process::Result Vorn(std::vector<std::string> args) {
    Expected<process::Result> result =
        cli_->Run(std::move(args),
                  {{"PATH", bin_ + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")}},
                  "", cli_->root() + "/start");
    EXPECT_THAT(result, IsOk());
    return result ? *result : process::Result{};
  }

  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::unique_ptr<CliFixture> cli_;
  std::unique_ptr<fs::FileSystem> disk_;
  clock::SystemClock clock_;
  std::string bin_;
  std::int64_t expires_ = 0;
};

TEST_F(AIWorkerCliTest, CheckReportsTheSessionTheLanesAndTheCodexSignIn) {
  SignIn(std::chrono::hours(36));
  const process::Result r = Vorn({"worker:ai:run", "--check"});
  EXPECT_EQ(r.exit_code, 1) << r.captured_stderr;
  const std::string expiry = gosem::FormatRfc3339(gosem::Time{.unix_seconds = expires_});
  EXPECT_EQ(r.captured_stdout,
            "vorn: signed in as account-1; session expires " + expiry + " (in 1 days)\n"
            "codex: 1 execution and 4 planning lanes (" + bin_ + "/codex)\n"
            "codex: signed in\n");
  // The Codex sandbox preflight comes with the sandbox.
  EXPECT_THAT(r.captured_stderr, HasSubstr("is not available in this build"));
  EXPECT_THAT(Read(cli_->root() + "/tools/codex.log"), HasSubstr("[login]\n[status]\n"));

  // The worker's identity, private, below the start directory and nowhere else.
  const std::string workers = cli_->root() + "/start/vornworker/.workers";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(workers)) files.push_back(entry);
  ASSERT_EQ(files.size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(Read(files[0]), ::testing::StartsWith("{\"worker_id\":\""));
  std::vector<std::string> start;
  for (const auto& entry : std::filesystem::directory_iterator(cli_->root() + "/start")) {
    start.push_back(entry.path().filename());
  }
  EXPECT_THAT(start, ::testing::ElementsAre("vornworker"));
  // A second start keeps the identity.
  const std::string id = Read(files[0]);
  EXPECT_EQ(Vorn({"worker:ai:run", "--check"}).exit_code, 1);
  EXPECT_EQ(Read(files[0]), id);
}

TEST_F(AIWorkerCliTest, ACodexThatIsNotSignedInStopsTheCheckWithItsOutput) {
  SignIn(std::chrono::hours(3));
  std::ofstream(cli_->root() + "/tools/codex.answers") << "1   Not logged in  \n";
  const process::Result r = Vorn({"worker:ai:run", "--check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stdout, HasSubstr("(in 0 days)"));
  EXPECT_THAT(r.captured_stdout, ::testing::Not(HasSubstr("codex: signed in")));
  EXPECT_THAT(r.captured_stderr,
              HasSubstr("codex is not signed in (run codex login): Not logged in\n"));
}

}  // namespace
}  // namespace vorn::workerc
