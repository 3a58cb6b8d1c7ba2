// Legacy task checkouts without receipts, retired against the task history of the boards API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gosem/url.h"
#include "scripts/sservices/aiworker/checkout_cleanup.h"
#include "scripts/sservices/aiworker/checkout_cleanup_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

namespace sfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Runs cleanupLegacyCheckouts against real Git checkouts on disk, with the task history answered
// by canned replies and the age of each checkout set against a clock the tests control. One
// execution does the scanning while the other checkouts lie beside its own in the same parent
// directory. The outcome is read from what is left on disk, from the requests that requester_
// recorded and from the log. The last two tests call completedTaskRun and legacyCheckoutConfig
// directly, to pin down what each accepts and how it fails.
constexpr char kOtherUser[] = "9e8d7c6b-5a49-4382-9716-050403020100";

// current_ is the execution that scans. dirs_ maps a task to its checkout directory, so that a
// test can find it again after Legacy has dropped the execution that made it.
class LegacyCheckoutTest : public CleanupTest {
 protected:
  void SetUp() override {
    CleanupTest::SetUp();
    // Task(1) belongs to the scanning execution. The tests give their legacy checkouts other
    // numbers, so none of them collides with it.
    current_ = Exec(TaskRun(Task(1)));
    Publish(*current_);
  }

  // A published checkout of `task` on `branch`, last modified `age` ago, and the completed
  // run of this worker that the task history reports for it.
  aiworker::Run Legacy(const std::string& task, std::chrono::hours age,
                       const std::string& branch = "") {
    aiworker::Run run = TaskRun(task);
    // An empty branch keeps the one TaskRun chose. Otherwise the run and its repository are
    // changed together, so that they agree.
    if (!branch.empty()) {
      run.Branch = branch;
      run.Repositories[0].Branch = branch;
    }
    std::unique_ptr<execution> exec = Exec(run);
    Publish(*exec);
    // The head is known only once the checkout is published. Writing it back makes the returned
    // run match the checkout exactly, and a test case then spoils one thing at a time.
    const std::string head = Sh("git -C " + exec->dir + " rev-parse HEAD");
    run.Repositories[0].Commit = head;
    run.Repositories[0].PublishedSHA = head;
    Age(exec->dir, age);
    dirs_[task] = exec->dir;
    return run;
  }
  // Sets only the modification time of the directory itself, not of the files inside it. Any later
  // change to its entries makes it look fresh again, so this has to come after such changes.
  void Age(const std::string& dir, std::chrono::hours age) {
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                        (clock_.Now() - age).time_since_epoch())
                        .count();
    Sh(fmt::format("touch -h -d @{} {}", at, dir));
  }
  // The history requests made so far.
  std::vector<std::string> HistoryRequests() const {
    // Other requests may pass through the same requester, so the path prefix picks out those for
    // the history. A test clears the list before the scan it wants to count.
    std::vector<std::string> paths;
    for (const testing::SeenRequest& seen : requester_.requests) {
      if (seen.path.starts_with("/api/boards/")) paths.push_back(seen.method + " " + seen.path);
    }
    return paths;
  }

  std::unique_ptr<execution> current_;
  std::map<std::string, std::string> dirs_;
};

TEST_F(LegacyCheckoutTest, DayOldCheckoutsOfTheUserAndBoardAreRetiredWhenTheHistoryVouches) {
  // The defaults describe a checkout of 25 hours that leads to a history request and is kept
  // without a log line. A case spells out what differs from that.
  struct Case {
    std::string name;
    std::chrono::hours age{25};
    // Changes the history's run and the checkout; `branch` empty: the task's own.
    std::function<void(aiworker::Run& historical, const std::string& dir)> arrange;
    std::string branch_user = kCleanupUser;
    bool retired = false;
    bool asked = true;       // the task history was asked
    std::string logged;      // after "Legacy checkout retained (<branch>): "
    int status = 200;
  };
  // The limit lies at a day: 25 hours passes and 23 does not. Checkouts ruled out by age, user or
  // board must not cost a request, hence their false for `asked`.
  const std::vector<Case> cases = {
      {"a checkout of 25 hours the history vouches for", std::chrono::hours(25), nullptr,
       kCleanupUser, true},
      {"a checkout of 23 hours", std::chrono::hours(23), nullptr, kCleanupUser, false, false},
      {"another user's checkout", std::chrono::hours(25), nullptr, kOtherUser, false, false},
      {"another board's checkout", std::chrono::hours(25), nullptr, "", false, false},
      {"a last run still running", std::chrono::hours(25),
       [](aiworker::Run& r, const std::string&) { r.Status = "running"; }},
      {"a run of another worker", std::chrono::hours(25),
       [](aiworker::Run& r, const std::string&) { r.WorkerID = Task(77); }},
      {"a hook path in the configuration", std::chrono::hours(25),
       [this](aiworker::Run&, const std::string& dir) {
         Sh("git -C " + dir + " config core.hooksPath .hooks");
         // The age is set again after the edit, so that the refusal comes from the configuration
         // and not from a recent modification time.
         Age(dir, std::chrono::hours(25));
       },
       kCleanupUser, false, true,
       "cannot validate historical repositories: nonstandard Git config"},
      {"an include in the configuration", std::chrono::hours(25),
       [this](aiworker::Run&, const std::string& dir) {
         Sh("git -C " + dir + " config include.path /elsewhere");
         Age(dir, std::chrono::hours(25));
       },
       kCleanupUser, false, true,
       "cannot validate historical repositories: nonstandard Git config"},
      {"no project in the historical run", std::chrono::hours(25),
       [this](aiworker::Run& r, const std::string& dir) {
         // The module it names is there and sound; only the project is missing.
         r.Repositories[0].Alias = "docs";
         Sh("git init --quiet " + dir + "/.vorn/modules/docs");
         Age(dir, std::chrono::hours(25));
       },
       kCleanupUser, false, true, "cannot validate historical repositories"},
      {"a repository of an origin not permitted", std::chrono::hours(25),
       [](aiworker::Run& r, const std::string&) {
         r.Repositories[0].Origin = "https://elsewhere.example";
       },
       kCleanupUser, false, true, "cannot validate historical repositories"},
      {"a head that moved since the run", std::chrono::hours(25),
       [this](aiworker::Run&, const std::string& dir) {
         // Adding later.txt updates the modification time of the directory. Without the second Age
         // the checkout would look fresh, and the moved head would never be compared.
         Commit(dir, "later.txt", "later\n");
         Age(dir, std::chrono::hours(25));
       },
       kCleanupUser, false, true, "repository .: HEAD changed"},
      {"an unavailable history", std::chrono::hours(25), nullptr, kCleanupUser, false, true,
       "task history HTTP 503", 503},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    requester_.requests.clear();
    // A new task each round, from Task(11) on, because a checkout is examined at most once an hour
    // and the clock stands still in this loop.
    const std::string task = Task(++n);
    // An empty user stands for this user's checkout on another board.
    const std::string branch = c.branch_user.empty()
                                   ? TaskBranch(task, kCleanupUser, kOtherUser)
                                   : TaskBranch(task, c.branch_user);
    aiworker::Run historical = Legacy(task, c.age, branch);
    // The changes come before SetHistory and Snapshot, so that the reply carries the altered run
    // and the snapshot includes the altered files.
    if (c.arrange) c.arrange(historical, dirs_[task]);
    SetHistory(task, {historical}, c.status);
    const std::string before = Snapshot(dirs_[task]);
    current_->cleanupLegacyCheckouts(ctx_);
    EXPECT_EQ(!sfs::exists(dirs_[task]), c.retired) << log_.str();
    EXPECT_EQ(HistoryRequests().size(), c.asked ? 1u : 0u);
    if (!c.retired) {
      // Being kept is not enough: the scan must also leave the contents of the checkout as they
      // were.
      EXPECT_EQ(Snapshot(dirs_[task]), before);
    }
    // A case without a text demands silence, so a checkout passed over for its age or owner must
    // not be logged as retained.
    if (c.logged.empty()) {
      EXPECT_THAT(log_.str(), Not(HasSubstr("Legacy checkout retained")));
    } else {
      EXPECT_THAT(log_.str(), HasSubstr("Legacy checkout retained (" + historical.Branch +
                                        "): " + c.logged + "\n"));
    }
    // A checkout that was kept would otherwise still be there for the scans of the later cases.
    sfs::remove_all(dirs_[task]);
  }
  // The run's own checkout is never examined.
  EXPECT_TRUE(sfs::exists(current_->dir + "/.git"));
}

TEST_F(LegacyCheckoutTest, AHeldLockKeepsTheLegacyCheckout) {
  const std::string task = Task(20);
  const aiworker::Run historical = Legacy(task, std::chrono::hours(25));
  SetHistory(task, {historical});
  // The age and the history both allow retirement here, so the lock is the only reason left to
  // keep the checkout. It has to stay in scope until the scan is over.
  const auto lock = Hold(task);
  current_->cleanupLegacyCheckouts(ctx_);
  EXPECT_TRUE(sfs::exists(dirs_[task] + "/.git"));
  EXPECT_THAT(log_.str(), HasSubstr("Legacy checkout retained (" + historical.Branch +
                                    "): checkout is active\n"));
}

// At most 8 are examined per scan, each at most once an hour; what is no task checkout of a
// UUID task is passed over.
TEST_F(LegacyCheckoutTest, AScanExaminesAtMostEightCheckoutsOnceAnHour) {
  const std::string parent = sfs::path(current_->dir).parent_path().string();
  for (int i = 0; i < 10; ++i) Legacy(Task(30 + i), std::chrono::hours(25));
  // Not task checkouts of this user and board.
  for (const std::string& name :
       {gosem::PathEscape(TaskBranch("not-a-uuid")), gosem::PathEscape("vorn/plain"),
        std::string("%zz")}) {
    // All three are older than a day, so only their names can rule them out. The last is not a
    // valid percent escape and cannot be turned back into a branch name.
    sfs::create_directories(parent + "/" + name);
    Age(parent + "/" + name, std::chrono::hours(25));
  }
  // The link has the name of a proper task checkout and leads to a sound one. Following it would
  // make eleven candidates instead of ten and upset the counts below.
  sfs::create_directory_symlink(dirs_[Task(30)], parent + "/" + gosem::PathEscape(TaskBranch(Task(5))));
  current_->cleanupLegacyCheckouts(ctx_);
  // Of the ten candidates the first scan takes 8 and the second the remaining 2. The third finds
  // none due. After an hour they are due again and the cap gives 8 once more.
  EXPECT_EQ(HistoryRequests().size(), 8u);
  requester_.requests.clear();
  current_->cleanupLegacyCheckouts(ctx_);
  EXPECT_EQ(HistoryRequests().size(), 2u);
  requester_.requests.clear();
  current_->cleanupLegacyCheckouts(ctx_);
  EXPECT_THAT(HistoryRequests(), IsEmpty());
  clock_.Advance(std::chrono::hours(1));
  current_->cleanupLegacyCheckouts(ctx_);
  EXPECT_EQ(HistoryRequests().size(), 8u);
  // A board or user that is no UUID scans nothing.
  requester_.requests.clear();
  // Checkouts are due again after this hour, so the lack of requests below comes from the board
  // and not from the hourly limit.
  clock_.Advance(std::chrono::hours(1));
  current_->lease.Run->BoardID = "board";
  current_->cleanupLegacyCheckouts(ctx_);
  EXPECT_THAT(HistoryRequests(), IsEmpty());
}

TEST_F(LegacyCheckoutTest, TheTaskHistoryGivesTheLastCompletedRunOfTheTask) {
  const std::string task = Task(40);
  aiworker::Run completed = TaskRun(task);
  aiworker::Run running = completed;
  running.Status = "running";
  aiworker::Run plan = completed;
  plan.Kind = "plan";
  // The plan run has also failed, which shows that a later run of that kind does not hide the
  // completed one before it.
  plan.Status = "failed";
  aiworker::Run script = completed;
  script.Kind = "script";
  aiworker::Run other = completed;
  other.TaskID = Task(41);
  struct Case {
    std::string name;
    std::vector<aiworker::Run> runs;
    int status = 200;
    std::string body;  // replaces the runs when set
    std::optional<Error> transport;
    std::string error;
    std::string kind;  // of the run returned; empty: none
  };
  // The order of the runs matters: {running, completed} gives the completed run, while {completed,
  // running} gives none although a completed run is present. The oversized body is a single byte
  // past the limit.
  const std::vector<Case> cases = {
      {"the last execute run completed", {running, completed}, 200, "", {}, "", "execute"},
      {"a later plan run does not count", {completed, plan}, 200, "", {}, "", "execute"},
      {"a script run counts", {completed, script}, 200, "", {}, "", "script"},
      {"the last execute run still running", {completed, running}},
      {"a run of another task", {other}},
      {"no runs", {}},
      {"a failed request", {}, 200, "", Error("connection refused"), "task history unavailable"},
      {"another status", {}, 404, "", {}, "task history HTTP 404"},
      {"a reply over 2 MiB", {}, 200, std::string(kMaxTaskHistoryBytes + 1, ' '), {},
       "task history limit"},
      {"a reply that is no object", {}, 200, "[]", {}, "invalid task history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    requester_.requests.clear();
    SetHistory(task, c.runs, c.status);
    // A raw body or a transport error replaces the reply just set. A case with only another
    // status, such as 404, keeps the reply built from its runs.
    if (!c.body.empty() || c.transport) {
      SetHistoryReply(task, testing::FakeResponse{.status = c.status, .body = c.body,
                                                  .error = c.transport});
    }
    const Expected<std::optional<aiworker::Run>> found = current_->completedTaskRun(ctx_, task);
    // One request is made even when it fails, so there is no retry inside the call.
    ASSERT_EQ(requester_.requests.size(), 1u);
    EXPECT_EQ(requester_.requests[0].method, "GET");
    EXPECT_EQ(requester_.requests[0].path, "/api/boards/v1/boards/" + std::string(kCleanupBoard) +
                                               "/tasks/" + task + "/runs");
    EXPECT_EQ(requester_.requests[0].body, "");
    if (!c.error.empty()) {
      EXPECT_THAT(found, ErrorIs(c.error));
      continue;
    }
    ASSERT_THAT(found, IsOk());
    // Finding no run is a success with an empty optional, not an error.
    EXPECT_EQ(found->has_value() ? (*found)->Kind : "", c.kind);
  }
}

TEST_F(LegacyCheckoutTest, ALegacyConfigurationHoldsOnlyStandardKeys) {
  // This is a copy, so clearing its directoryInfo leaves the Git of the execution as it was.
  Git git = *current_->repositoryGits.at("project");
  git.directoryInfo.reset();
  Sh("git -C " + git.Dir + " config branch.main.remote origin");
  Sh("git -C " + git.Dir + " config branch.main.merge refs/heads/main");
  Sh("git -C " + git.Dir + " config user.name Someone");
  Expected<std::string> config = legacyCheckoutConfig(ctx_, git);
  ASSERT_THAT(config, IsOk());
  // The result is the text of the file itself, unchanged, and not a list of parsed keys.
  EXPECT_EQ(*config, ReadAll(git.Dir + "/.git/config"));
  // The last key shows that a branch section is not accepted as a whole: remote and merge pass
  // above, rebase does not.
  for (const std::string key : {"filter.lfs.clean", "core.sshcommand", "remote.other.url",
                                 "branch.main.rebase"}) {
    SCOPED_TRACE(key);
    Sh("git -C " + git.Dir + " config " + key + " x");
    EXPECT_THAT(legacyCheckoutConfig(ctx_, git), ErrorIs("nonstandard Git config"));
    // Each key is taken out again, so that the next refusal is due to the next key alone.
    Sh("git -C " + git.Dir + " config --unset " + key);
  }
  EXPECT_THAT(legacyCheckoutConfig(ctx_, git), IsOk());
  // The repository is the same as before, only reached through a link, so the link alone causes
  // the error.
  sfs::rename(git.Dir + "/.git", git.Dir + "/git");
  sfs::create_directory_symlink(git.Dir + "/git", git.Dir + "/.git");
  EXPECT_THAT(legacyCheckoutConfig(ctx_, git), ErrorIs("unsafe Git directory"));
}

}  // namespace
}  // namespace vorn::aiworker
