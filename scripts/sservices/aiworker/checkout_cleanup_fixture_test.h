#pragma once
// The fixture of the checkout retirement tests: a worker with a real state tree, the forge's
// test server (Git and pull-request routes), a recording account requester for the task
// history, and checkouts prepared by real Git the way a published run leaves them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/fs/file_system.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/aiworker/checkout_cleanup.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

inline constexpr char kCleanupWorker[] = "0b8f6c1e-5d2a-4c3b-9e7f-1a2b3c4d5e6f";
inline constexpr char kCleanupUser[] = "5f0e1d2c-3b4a-4958-8776-655443322110";
inline constexpr char kCleanupBoard[] = "6a5b4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d";

class CleanupTest : public GitTest {
 protected:
  CleanupTest()
      : requester_([this](const Context&, const testing::SeenRequest& seen) {
          const std::scoped_lock lock(mu_);
          const auto found = histories_.find(seen.path);
          if (found != histories_.end()) return found->second;
          // The worker API of a run: a profile without a token, every other call accepted.
          if (seen.path.ends_with("/credentials")) {
            return testing::FakeResponse{
                .body = R"({"author_name":"Vorn Worker","author_email":"worker@example.test"})"};
          }
          if (seen.path.starts_with("/api/workers/v1/")) return testing::FakeResponse{.body = "{}"};
          return testing::FakeResponse{.status = 404};
        }),
        client_(requester_),
        worker_(client_, clock_) {
    client_.WorkerID = kCleanupWorker;
  }

  void SetUp() override {
    GitTest::SetUp();
    worker_.Disk = disk_.get();
    worker_.Root = tmp_.path() + "/state";
    worker_.Output = &log_;
    auto http = net::NewCurlHttpClient({});
    ASSERT_TRUE(http.has_value());
    http_ = std::move(*http);
    worker_.Http = http_.get();
    std::filesystem::create_directories(tmp_.path() + "/home");
    std::filesystem::create_directories(worker_.Root);
  }

  // The n-th task id of a test.
  static std::string Task(int n) { return fmt::format("7c6b5a49-3827-4165-8544-{:012d}", n); }
  static std::string TaskBranch(const std::string& task, const std::string& user = kCleanupUser,
                                const std::string& board = kCleanupBoard) {
    return "vorn-task/" + user + "/" + board + "/" + task;
  }

  // An execute run of the task on its task branch, with the project as its one repository.
  aiworker::Run TaskRun(const std::string& task, const std::string& kind = "execute") {
    aiworker::Run run;
    run.ID = "run-" + task;
    run.Kind = kind;
    run.TaskBranch = true;
    run.TaskID = task;
    run.WorkID = task;
    run.UserID = kCleanupUser;
    run.BoardID = kCleanupBoard;
    run.WorkerID = kCleanupWorker;
    run.Branch = TaskBranch(task);
    run.Status = "completed";
    run.Project.Origin = server_->Origin();
    run.Project.Repository = "owner/name";
    run.Project.Base = "main";
    WorkerRepository project;
    project.Alias = "project";
    project.Origin = run.Project.Origin;
    project.Repository = run.Project.Repository;
    project.Base = "main";
    project.Branch = run.Branch;
    run.Repositories = {project};
    return run;
  }

  std::unique_ptr<execution> Exec(const aiworker::Run& run) {
    auto made = std::make_unique<execution>(worker_, "codex",
                                            Lease{.Run = run, .Token = "lease"});
    made->gitHome = tmp_.path() + "/home";
    Expected<std::string> dir = CheckoutDirectory(*disk_, worker_.Root, kCleanupWorker,
                                                  run.Project.Repository, run.Branch);
    EXPECT_TRUE(dir.has_value()) << dir.error().message();
    made->dir = dir.value_or("");
    return made;
  }

  // Checks the run's branch out from main into its checkout, commits one file and pushes the
  // branch: the state a published run leaves. The runner becomes the run's "project".
  // The checkout ignores build outputs and what the tests nest in it.
  Git Publish(execution& run) {
    Git git = NewGit();
    git.Dir = run.dir;
    EXPECT_TRUE(git.Checkout(ctx_, run.lease.Run->Branch, "main", "").has_value());
    WriteAll(git.Dir + "/.gitignore", "build/\nvendor/\nlinked/\n.cache/\n.tmp/\nnode_modules/\n");
    Commit(git.Dir, "work-" + run.lease.Run->TaskID + ".txt", "work\n");
    EXPECT_TRUE(git.Push(ctx_, run.lease.Run->Branch).has_value());
    run.repositoryGits.insert_or_assign("project", std::make_shared<Git>(git));
    return git;
  }

  std::string StateDir() const { return tmp_.path() + "/state/" + kCleanupWorker; }
  std::string Receipts() const { return StateDir() + "/" + std::string(kReceiptDirName); }
  std::string Trash() const { return StateDir() + "/" + std::string(kCheckoutTrashDirName); }
  std::string ReceiptPath(const aiworker::Run& run) const {
    return Receipts() + "/" + checkoutReceiptName(run.Project.Repository, run.Branch);
  }
  static checkoutReceipt ReadReceipt(const std::string& path) {
    Expected<checkoutReceipt> read = CheckoutReceiptJson().ReadText(ReadAll(path));
    EXPECT_TRUE(read.has_value()) << path;
    return read.value_or(checkoutReceipt{});
  }
  void WriteReceipt(const std::string& path, const checkoutReceipt& receipt) {
    WriteAll(path, json::WriteCompact(CheckoutReceiptJson().Write(receipt)));
  }

  // The checkout lock of `key`, held until the value goes.
  std::unique_ptr<fs::FileLock> Hold(const std::string& key) {
    Expected<std::string> locks = secureDirectory(
        *disk_, worker_.Root, {std::string_view(kCleanupWorker), kCheckoutLockDirName});
    EXPECT_TRUE(locks.has_value());
    Expected<std::unique_ptr<fs::FileLock>> lock = lockWorker(*disk_, *locks + "/" + key + ".lock");
    EXPECT_TRUE(lock.has_value());
    return lock ? std::move(*lock) : nullptr;
  }

  // The receipt the run writes, its pass held off by the checkout lock.
  checkoutReceipt Completed(execution& run) {
    {
      const auto lock = Hold(run.lease.Run->TaskID);
      run.cleanupCompletedCheckout(ctx_);
    }
    return ReadReceipt(ReceiptPath(*run.lease.Run));
  }

  // Every entry below `dir` with its type, permissions and content (or link text): what a
  // checkout that must be kept may not change.
  static std::string Snapshot(const std::string& dir) {
    namespace sfs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (auto it = sfs::recursive_directory_iterator(dir); it != sfs::recursive_directory_iterator();
         ++it) {
      const sfs::path& path = it->path();
      const sfs::file_status status = sfs::symlink_status(path);
      std::string entry = fmt::format("{} {:o}", static_cast<int>(status.type()),
                                      static_cast<unsigned>(status.permissions()));
      if (sfs::is_symlink(status)) {
        entry += " -> " + sfs::read_symlink(path).string();
      } else if (sfs::is_regular_file(status)) {
        const std::string content = ReadAll(path.string());
        const crypto::Sha256Digest digest = crypto::Sha256(content);
        entry += fmt::format(" {} bytes {}", content.size(),
                             gosem::HexEncode(std::string_view(
                                 reinterpret_cast<const char*>(digest.data()), digest.size())));
      }
      entries[sfs::relative(path, dir).string()] = entry;
    }
    std::string out;
    for (const auto& [name, entry] : entries) out += name + ": " + entry + "\n";
    return out;
  }

  // The task history `run` answers for its task.
  void SetHistory(const std::string& task, const std::vector<aiworker::Run>& runs,
                  int status = 200) {
    std::string body = "{\"runs\":[";
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const aiworker::Run& r = runs[i];
      std::string repositories;
      for (const WorkerRepository& repository : r.Repositories) {
        repositories += (repositories.empty() ? "" : ",") +
                        json::WriteCompact(WorkerRepositoryJson().Write(repository));
      }
      body += (i ? "," : "") +
              fmt::format(R"({{"kind":"{}","status":"{}","task_id":"{}","branch":"{}",)"
                          R"("worker_id":"{}","user_id":"{}","board_id":"{}","task_branch":{},)"
                          R"("repositories":[{}]}})",
                          r.Kind, r.Status, r.TaskID, r.Branch, r.WorkerID, r.UserID, r.BoardID,
                          r.TaskBranch ? "true" : "false", repositories);
    }
    body += "]}";
    SetHistoryReply(task, testing::FakeResponse{.status = status, .body = body});
  }
  void SetHistoryReply(const std::string& task, testing::FakeResponse reply) {
    const std::scoped_lock lock(mu_);
    histories_["/api/boards/v1/boards/" + std::string(kCleanupBoard) + "/tasks/" + task +
               "/runs"] = std::move(reply);
  }

  // The pull request `number` as the forge answers it: merged from `branch` at `head` of
  // `repository` into main.
  void SetPull(std::int64_t number, const std::string& branch, const std::string& head,
               bool merged = true, const std::string& repository = "owner/name") {
    PullRequest pull{.Number = number, .State = merged ? "closed" : "open", .Merged = merged};
    pull.Head = {.SHA = head, .Ref = branch, .Repo = {repository}};
    pull.Base.Ref = "main";
    server_->Route(fmt::format("/api/v1/repos/owner/name/pulls/{}", number),
                   {.body = json::WriteCompact(PullRequestJson().Write(pull))});
  }
  // Whether the forge has received a push since the last call.
  bool Pushed() {
    bool pushed = false;
    const std::vector<net::testing::FakeRequest> seen = server_->requests();
    for (std::size_t i = requests_seen_; i < seen.size(); ++i) {
      if (seen[i].target.ends_with("/git-receive-pack")) pushed = true;
    }
    requests_seen_ = seen.size();
    return pushed;
  }

  std::size_t requests_seen_ = 0;
  std::mutex mu_;
  std::map<std::string, testing::FakeResponse> histories_;  // guarded by mu_
  testing::FakeRequester requester_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  std::unique_ptr<net::HttpClient> http_;
  Worker worker_;
};

}  // namespace vorn::aiworker
