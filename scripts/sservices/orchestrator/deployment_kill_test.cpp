// A deployment killed with SIGKILL at every step that changes the disk, then restarted.
//
// A child process runs one deployment against the real disk: the orchestrator's journal takes
// the delivered operation, claims it and starts it; the gateway's journal takes the same
// operation, its version is uploaded and activated (the active version link switched, the
// run's private files written), and both journals record the outcome. The child reaches the
// disk through a file system that kills the process at one chosen step: before it, after it,
// or (for a file write) with a torn temporary file left behind. The parent then plays the
// restart: it opens both journals, recovers them, checks what a restart must find, settles the
// deployment as the control plane and an operator would, and checks that it ran once.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/file_system.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/action_record.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "scripts/sservices/orchestrator/private_files.h"
#include "scripts/sservices/orchestrator/release_versions.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using journal_testing::At;
using journal_testing::MakeRelease;
using journal_testing::ProjectBinding;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
namespace stdfs = std::filesystem;

// Where in the chosen step the process dies.
enum class Moment { kBefore, kTorn, kAfter };

// The count of steps taken, shared by a file system and every view it opens.
struct KillPlan {
  int step = 0;       // steps begun so far
  int kill_at = 0;    // the step to die at (1: the first); 0 never
  Moment moment = Moment::kBefore;
};

// Forwards every call to `inner`; each call that changes the disk is one step of `plan`, and
// at the chosen one the process kills itself.
class KillingFileSystem final : public fs::FileSystem {
 public:
  KillingFileSystem(std::shared_ptr<KillPlan> plan, fs::FileSystem& inner,
                    std::unique_ptr<fs::FileSystem> owned = nullptr)
      : plan_(std::move(plan)), inner_(inner), owned_(std::move(owned)) {}

  const std::string& path() const override { return inner_.path(); }
  Expected<std::string> ReadFile(std::string_view name, std::size_t max) const override {
    return inner_.ReadFile(name, max);
  }
  Expected<fs::FileInfo> Stat(std::string_view name) const override { return inner_.Stat(name); }
  Expected<std::string> ReadFileNoLinks(std::string_view name, std::size_t max) const override {
    return inner_.ReadFileNoLinks(name, max);
  }
  Expected<fs::FileInfo> Lstat(std::string_view name) const override {
    return inner_.Lstat(name);
  }
  Expected<std::string> ReadLink(std::string_view name) const override {
    return inner_.ReadLink(name);
  }
  Expected<std::vector<fs::DirEntry>> ReadDir(std::string_view name) const override {
    return inner_.ReadDir(name);
  }
  Expected<std::string> RealPath(std::string_view name) const override {
    return inner_.RealPath(name);
  }
  Expected<std::unique_ptr<fs::DirHandle>> OpenDirHandle(std::string_view name) const override {
    return inner_.OpenDirHandle(name);
  }
  Expected<std::unique_ptr<fs::FileReader>> OpenDirReader(std::string_view name) const override {
    return inner_.OpenDirReader(name);
  }
  Expected<std::unique_ptr<fs::ReadableFile>> OpenFile(std::string_view name) const override {
    return inner_.OpenFile(name);
  }

  Status WriteFile(std::string_view name, std::string_view data, mode_t mode,
                   const fs::WriteOptions& options) override {
    if (Begin() && plan_->moment != Moment::kAfter) {
      if (plan_->moment == Moment::kTorn) Tear(options.temp_prefix, data, mode);
      ::raise(SIGKILL);
    }
    return Finish(inner_.WriteFile(name, data, mode, options));
  }
  Status WriteFileNoLinks(std::string_view name, std::string_view data, mode_t mode,
                          const fs::WriteOptions& options) override {
    if (Begin() && plan_->moment != Moment::kAfter) {
      if (plan_->moment == Moment::kTorn) Tear(options.temp_prefix, data, mode);
      ::raise(SIGKILL);
    }
    return Finish(inner_.WriteFileNoLinks(name, data, mode, options));
  }
  Status MakeDirs(std::string_view name, mode_t mode) override {
    return Step([&] { return inner_.MakeDirs(name, mode); });
  }
  Status MakeDirsNoLinks(std::string_view name, mode_t mode) override {
    return Step([&] { return inner_.MakeDirsNoLinks(name, mode); });
  }
  Status Remove(std::string_view name) override {
    return Step([&] { return inner_.Remove(name); });
  }
  Expected<std::string> MakeTempDir(std::string_view dir, std::string_view prefix) override {
    return inner_.MakeTempDir(dir, prefix);
  }
  Expected<std::unique_ptr<fs::FileLock>> TryLockFile(std::string_view name,
                                                      mode_t mode) override {
    return inner_.TryLockFile(name, mode);
  }
  Expected<std::unique_ptr<fs::FileLock>> TryLockFileNoLinks(std::string_view name,
                                                             mode_t mode) override {
    return inner_.TryLockFileNoLinks(name, mode);
  }
  Expected<std::unique_ptr<fs::FileSystem>> OpenDir(std::string_view name) override {
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> opened, inner_.OpenDir(name), "");
    fs::FileSystem& inner = *opened;
    return std::unique_ptr<fs::FileSystem>(
        std::make_unique<KillingFileSystem>(plan_, inner, std::move(opened)));
  }
  Expected<std::unique_ptr<fs::WritableFile>> CreateFile(std::string_view name, mode_t mode,
                                                         bool exclusive) override {
    // Creating a file and writing it is one step: a kill after it leaves the file whole.
    if (Begin()) ::raise(SIGKILL);
    return inner_.CreateFile(name, mode, exclusive);
  }
  Status Rename(std::string_view from, std::string_view to) override {
    return Step([&] { return inner_.Rename(from, to); });
  }
  Status MakeDir(std::string_view name, mode_t mode) override {
    return Step([&] { return inner_.MakeDir(name, mode); });
  }
  Status Symlink(std::string_view target, std::string_view name) override {
    return Step([&] { return inner_.Symlink(target, name); });
  }
  Status SyncDir(std::string_view name) override {
    return Step([&] { return inner_.SyncDir(name); });
  }
  Status Chmod(std::string_view name, mode_t mode) override {
    return Step([&] { return inner_.Chmod(name, mode); });
  }

 private:
  // Counts a step; true when it is the chosen one.
  bool Begin() {
    ++plan_->step;
    armed_ = plan_->step == plan_->kill_at;
    return armed_;
  }
  Status Finish(Status done) {
    if (armed_) ::raise(SIGKILL);  // kAfter: the step is complete
    return done;
  }
  template <typename F>
  Status Step(F&& step) {
    if (Begin() && plan_->moment != Moment::kAfter) ::raise(SIGKILL);
    return Finish(step());
  }
  // What a write killed half-way leaves: its temporary file, half written.
  void Tear(std::string_view prefix, std::string_view data, mode_t mode) {
    Expected<std::unique_ptr<fs::WritableFile>> file =
        inner_.CreateFile(std::string(prefix) + "torn", mode, /*exclusive=*/true);
    if (!file) return;
    IgnoreError((*file)->Write(data.substr(0, data.size() / 2)), "the process dies next");
    IgnoreError((*file)->Sync(), "the process dies next");
  }

  std::shared_ptr<KillPlan> plan_;
  fs::FileSystem& inner_;
  std::unique_ptr<fs::FileSystem> owned_;
  bool armed_ = false;
};

std::unique_ptr<fs::ConfinedFileSystem> RealDisk() {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open the disk");
  return std::move(*disk);
}

constexpr std::string_view kValidationRecord =
    R"({"fingerprint":"00","kind":"run","action":"validate","status":"succeeded",)"
    R"("result":{"success":true}})";
constexpr std::string_view kContainer =
    "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";

// The record of the activation action a1 with `status`, as the gateway stores it.
std::string ActivationRecord(std::string_view status) {
  const ActionRecord record{.Fingerprint = std::string(64, 'f'),
                            .Kind = "activate",
                            .Status = std::string(status),
                            .Result = RecipeResult{.Success = status == kActionSucceeded}};
  return json::WriteCompact(ActionRecordJson().Write(record));
}

class DeploymentKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.VersionRoot = root_ + "/versions";
    policy_.ExecutionRoot = root_ + "/runs";
    policy_.ActivationValidation = "validate";
  }

  // A fresh state: release op0 active, nothing journaled yet.
  void Reset() {
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ + "/versions/releases/op0");
    ::vorn::testing::WriteFile(root_ + "/versions/releases/op0/app", "zero");
    stdfs::create_symlink("releases/op0", root_ + "/versions/current");
    stdfs::create_directories(policy_.ExecutionRoot + "/op1/actions");
    ::vorn::testing::WriteFile(policy_.ExecutionRoot + "/op1/actions/v1.json", kValidationRecord);
  }

  // The record of a deployment's execution, one line per start, flushed.
  void RecordExecution() const {
    const int fd = ::open(executions_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    VORN_CHECK(fd >= 0, "cannot open the executions record");
    VORN_CHECK(::write(fd, "op1\n", 4) == 4 && ::fsync(fd) == 0, "cannot record an execution");
    ::close(fd);
  }
  int Executions() const {
    if (!stdfs::exists(executions_)) return 0;
    const std::string text = ReadFile(executions_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // The deployment as the child runs it; exits 0 when it gets to the end, 1 on a failure.
  [[noreturn]] void Deploy(fs::FileSystem& disk) const {
    const auto must = [](const Status& status) {
      if (!status) ::_exit(1);
    };
    Expected<std::unique_ptr<Journal>> orchestrator = Journal::Open(disk, orch_, ProjectBinding());
    Expected<std::unique_ptr<Journal>> gateway = Journal::Open(disk, gate_, ProjectBinding());
    if (!orchestrator || !gateway) ::_exit(1);
    must((*orchestrator)->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)));
    Expected<std::optional<Operation>> claimed = (*orchestrator)->Claim(At(1));
    if (!claimed || !*claimed) ::_exit(1);
    RecordExecution();
    must((*gateway)->Enqueue("op1", kDeploy, MakeRelease("r1"), At(1)));
    Expected<std::optional<Operation>> accepted = (*gateway)->Claim(At(1));
    if (!accepted || !*accepted) ::_exit(1);
    must((*gateway)->Started("op1", kContainer, At(2)));
    must((*orchestrator)->Started("op1", kContainer, At(2)));
    const std::vector<UploadMember> files = {{.path = "app", .data = "one"}};
    must(uploadVersion(disk, policy_, "op1", ".", files));
    // The activation's record is written before the switch and rewritten after it.
    const std::string actions = policy_.ExecutionRoot + "/op1/actions";
    must(writePrivateAtomic(disk, actions, "a1.json", ActivationRecord(kActionUnknown)));
    must(switchVersion(disk, policy_, "op1", "a1", VersionSwitch::kActivate));
    must(writePrivateAtomic(disk, actions, "a1.json", ActivationRecord(kActionSucceeded)));
    must((*gateway)->Finish("op1", "succeeded", true, At(3)));
    must((*orchestrator)->Finish("op1", "succeeded", true, At(4)));
    ::_exit(0);
  }

  // Runs the deployment in a child killed at `plan`'s step; false when it ran to its end
  // instead (the step is past the last one).
  bool RunKilled(const KillPlan& plan) {
    const pid_t child = ::fork();
    VORN_CHECK(child >= 0, "cannot fork");
    if (child == 0) {
      const std::unique_ptr<fs::ConfinedFileSystem> real = RealDisk();
      KillingFileSystem disk(std::make_shared<KillPlan>(plan), *real);
      Deploy(disk);
    }
    int status = 0;
    VORN_CHECK(::waitpid(child, &status, 0) == child, "cannot wait for the child");
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the deployment failed";
    return false;
  }

  // What a restart finds, and the deployment settled from there.
  void Restart() {
    const std::unique_ptr<fs::ConfinedFileSystem> disk = RealDisk();
    Expected<std::unique_ptr<Journal>> orchestrator =
        Journal::Open(*disk, orch_, ProjectBinding());
    ASSERT_TRUE(orchestrator.has_value()) << orchestrator.error().message();
    Expected<std::unique_ptr<Journal>> gateway = Journal::Open(*disk, gate_, ProjectBinding());
    ASSERT_TRUE(gateway.has_value()) << gateway.error().message();
    // Every file is whole: the journals read (above); no temporary survives the start.
    for (const std::string& dir : {orch_, gate_}) {
      EXPECT_EQ(NamesWithPrefix(dir, ".journal-"), std::vector<std::string>{}) << dir;
    }
    const std::string run = policy_.ExecutionRoot + "/op1";
    if (stdfs::exists(run + "/activated")) {
      EXPECT_EQ(ReadFile(run + "/activated"), "releases/op0");
    }
    if (stdfs::exists(run + "/actions/a1.json")) {
      const std::string record = ReadFile(run + "/actions/a1.json");
      EXPECT_TRUE(record == ActivationRecord(kActionUnknown) ||
                  record == ActivationRecord(kActionSucceeded))
          << record;
    }
    if (stdfs::exists(run + "/original-version")) {
      EXPECT_EQ(ReadFile(run + "/original-version"), "releases/op0");
    }
    // The active version link names a whole version.
    const std::string current = stdfs::read_symlink(policy_.VersionRoot + "/current").string();
    if (current == "releases/op1") {
      EXPECT_EQ(ReadFile(policy_.VersionRoot + "/releases/op1/app"), "one");
    } else {
      EXPECT_EQ(current, "releases/op0");
    }

    // A switch interrupted at any point can be made again, and leaves no temporary link.
    if (stdfs::exists(policy_.VersionRoot + "/releases/op1/app") &&
        ReadFile(policy_.VersionRoot + "/releases/op1/app") == "one") {
      EXPECT_THAT(switchVersion(*disk, policy_, "op1", "a1", VersionSwitch::kActivate), IsOk());
      EXPECT_EQ(stdfs::read_symlink(policy_.VersionRoot + "/current").string(), "releases/op1");
      EXPECT_EQ(NamesWithPrefix(policy_.VersionRoot, ".current-"), std::vector<std::string>{});
    }

    for (Journal* journal : {orchestrator->get(), gateway->get()}) {
      ASSERT_THAT(journal->Recover(At(10)), IsOk());
      for (const Operation& operation : journal->Snapshot().Operations) {
        EXPECT_NE(operation.Status, "starting");
        EXPECT_NE(operation.Status, "running");
        // An interrupted operation is unknown and holds back every further start.
        if (operation.Status == "unknown") {
          EXPECT_THAT(journal->Claim(At(11)), ErrorIs(ErrUnknownOutcome().message()));
        }
        // No outcome that did not happen.
        if (operation.Status == "succeeded") {
          EXPECT_EQ(Executions(), 1);
          EXPECT_EQ(current, "releases/op1");
        }
      }
    }
    // Settling: the control plane delivers again what the orchestrator never stored, a stored
    // one is claimed and run, and an operator confirms an unknown one by what happened.
    Journal& journal = **orchestrator;
    const auto status = [&]() -> std::string {
      const State state = journal.Snapshot();
      return state.Operations.empty() ? "" : state.Operations.front().Status;
    };
    if (status().empty()) {
      ASSERT_THAT(journal.Enqueue("op1", kDeploy, MakeRelease("r1"), At(12)), IsOk());
    }
    if (status() == "queued") {
      EXPECT_EQ(Executions(), 0);
      const Expected<std::optional<Operation>> claimed = journal.Claim(At(13));
      ASSERT_TRUE(claimed.has_value() && claimed->has_value());
      RecordExecution();
      ASSERT_THAT(journal.Started("op1", kContainer, At(14)), IsOk());
      ASSERT_THAT(journal.Finish("op1", "succeeded", true, At(15)), IsOk());
    }
    if (status() == "unknown") {
      ASSERT_THAT(journal.ConfirmExternal("op1", Executions() == 1 ? "succeeded" : "failed",
                                          kContainer, At(16)),
                  IsOk());
      const Expected<std::optional<Operation>> next = journal.Claim(At(17));
      EXPECT_TRUE(next.has_value()) << next.error().message();
    }
    // None lost, and executed at most once: exactly once when it succeeded.
    ASSERT_TRUE(status() == "succeeded" || status() == "failed") << status();
    EXPECT_EQ(Executions(), status() == "succeeded" ? 1 : 0);
  }

  ScopedTempDir tmp_{"deployment-kill"};
  const std::string root_ = tmp_.path() + "/state";
  const std::string orch_ = root_ + "/orchestrator";
  const std::string gate_ = root_ + "/gateway";
  const std::string executions_ = tmp_.path() + "/executions";
  dockerfilter::InfrastructurePolicy policy_;
};

TEST_F(DeploymentKillTest, EveryStepEveryMoment) {
  int killed = 0;
  for (const Moment moment : {Moment::kBefore, Moment::kTorn, Moment::kAfter}) {
    for (int step = 1;; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step << " moment "
                                        << static_cast<int>(moment));
      Reset();
      stdfs::remove(executions_);
      const bool was_killed = RunKilled(KillPlan{.kill_at = step, .moment = moment});
      ASSERT_NO_FATAL_FAILURE(Restart());
      if (!was_killed) break;
      ++killed;
      ASSERT_LT(step, 100) << "the deployment never ends";
    }
  }
  // Each moment of each step of a deployment: a few dozen points.
  RecordProperty("kill_points", killed);
  EXPECT_GE(killed, 50);
}

}  // namespace
}  // namespace vorn::orchestrator
