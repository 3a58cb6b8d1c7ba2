// The completion receipt and the cleanup pass over a project's receipts, and merged task
// branches settled on the forge.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "scripts/sservices/aiworker/checkout_cleanup.h"
#include "scripts/sservices/aiworker/checkout_cleanup_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

namespace sfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Sorted because directory_iterator gives no fixed order and the tests compare whole lists. A
// directory that does not exist gives an empty list, so a test can expect no receipts whether or
// not the receipts directory was ever made.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (!sfs::exists(dir)) return names;
  for (const auto& entry : sfs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using CleanupPassTest = CleanupTest;

// Runs one execution with two repositories, the project and a module nested in its checkout, then
// checks the receipt both as raw text and as parsed fields.
TEST_F(CleanupPassTest, TheReceiptDescribesTheCheckoutAndEachRepository) {
  aiworker::Run run = TaskRun(Task(1));
  run.Repositories[0].PR = 7;
  std::unique_ptr<execution> exec = Exec(run);
  const Git git = Publish(*exec);
  const std::string head = Sh("git -C " + git.Dir + " rev-parse HEAD");
  // A module beside the project, published at its head.
  WorkerRepository docs;
  docs.Alias = "docs";
  docs.Origin = server_->Origin();
  docs.Repository = "owner/name";
  docs.Base = "develop";
  docs.Branch = "vorn/docs";
  docs.PublishedSHA = head;
  // The module goes into the lease's run, which the execution works from. The local run keeps its
  // single repository, which is enough for ReceiptPath, since that uses just the project's
  // repository and the branch.
  exec->lease.Run->Repositories.push_back(docs);
  Git module = git;
  // The copied runner still carries the directory information of the project's checkout. It is
  // dropped before Dir is pointed at the module.
  module.directoryInfo.reset();
  module.Dir = exec->dir + "/.vorn/modules/docs";
  sfs::create_directories(module.Dir);
  // The worktree is detached because Git refuses to check out one branch in two worktrees, and the
  // project already holds the run's branch. The module therefore stands at the same commit as the
  // project, the one set as its PublishedSHA.
  Sh("git -C " + git.Dir + " worktree add --quiet --detach " + module.Dir + " HEAD");
  exec->repositoryGits.insert_or_assign("docs", std::make_shared<Git>(module));

  // Completed holds the checkout lock during the pass. Without it the pass could retire the
  // checkout and remove the receipt before it is read here.
  const checkoutReceipt receipt = Completed(*exec);
  const std::string text = ReadAll(ReceiptPath(run));
  // Pins the start of the stored text, not just the parsed values: a change to the field order,
  // the spelling of the names or the version breaks this check.
  EXPECT_TRUE(text.starts_with(
      R"({"RemoteOnly":false,"TaskBranch":true,"Version":1,"Repository":"owner/name","Origin":")"))
      << text;
  EXPECT_EQ(receipt.Branch, run.Branch);
  EXPECT_EQ(receipt.LockKey, run.TaskID);
  // The fake clock is not advanced in this test, so this is its starting time, 1700000000 seconds
  // after the Unix epoch.
  EXPECT_EQ(receipt.CompletedAt, "2023-11-14T22:13:20Z");
  ASSERT_EQ(receipt.Repositories.size(), 2u);
  // The entries stand in alias order, docs before project, although the lease lists the project
  // first. The two indexes below rely on that.
  const cleanupRepository& docs_entry = receipt.Repositories[0];
  EXPECT_EQ(docs_entry.Path, ".vorn/modules/docs");
  EXPECT_EQ(docs_entry.Branch, "vorn/docs");
  EXPECT_EQ(docs_entry.Base, "develop");
  EXPECT_EQ(docs_entry.PublishedHead, head);
  const cleanupRepository& project = receipt.Repositories[1];
  EXPECT_EQ(project.PR, 7);
  EXPECT_EQ(project.Path, ".");
  EXPECT_EQ(project.Origin, server_->Origin());
  EXPECT_EQ(project.Branch, run.Branch);
  EXPECT_EQ(project.Base, "main");
  EXPECT_EQ(project.Head, head);
  EXPECT_EQ(project.Config.data, git.config);
  // Keeps the comparison above from passing on two empty values.
  EXPECT_FALSE(git.config.empty());
  // The project's PublishedSHA was never set, so its PublishedHead stays empty even though the
  // branch was pushed. Pushing alone does not count as an acknowledgement; docs has one because
  // its PublishedSHA was filled in above.
  EXPECT_EQ(project.PublishedHead, "");
  EXPECT_THAT(text, HasSubstr(R"("Config":")" + crypto::Base64(git.config) + "\""));
  // Written privately, without a temporary file left.
  EXPECT_EQ(sfs::status(ReceiptPath(run)).permissions() & sfs::perms::all,
            sfs::perms::owner_read | sfs::perms::owner_write);
  EXPECT_THAT(Names(Receipts()), ElementsAre(checkoutReceiptName("owner/name", run.Branch)));
}

// Which runs write a receipt, and what their pass does with it.
TEST_F(CleanupPassTest, OnlyCompletedExecuteScriptAndIntegrateRunsWriteReceipts) {
  // Both flags describe the state after the pass, not what was written on the way. A receipt that
  // is written and then settled within the same pass counts as false.
  struct Case {
    std::string name;
    std::string kind;
    std::function<void(execution& run)> arrange;
    bool receipt = false;   // a receipt stays after the pass
    bool retired = false;   // the checkout went
  };
  // No run here has a pull request, so no merged branch is left to wait for and no case expects a
  // receipt to remain. The cases differ in whether the checkout goes.
  const std::vector<Case> cases = {
      {"an execute run retires its checkout", "execute", [](execution&) {}, false, true},
      {"a script run retires its checkout", "script", [](execution&) {}, false, true},
      {"an integrate run keeps the checkout and settles its branches", "integrate",
       [](execution&) {}, false, false},
      {"a plan run", "plan", [](execution&) {}, false, false},
      {"a review run", "review", [](execution&) {}, false, false},
      {"a chat run", "chat", [](execution&) {}, false, false},
      {"a repository outside the checkout", "execute",
       [this](execution& run) {
         // The runner is copied and pointed at a directory beside the state tree. One repository
         // outside the checkout is enough to keep the whole checkout, although the project itself
         // is published.
         Git outside = *run.repositoryGits.at("project");
         outside.Dir = tmp_.path() + "/seed";
         run.repositoryGits.insert_or_assign("seed", std::make_shared<Git>(outside));
       },
       false, false},
      {"a repository without a branch", "execute",
       [](execution& run) { run.lease.Run->Repositories[0].Branch.clear(); }, false, false},
      {"a project the run does not list takes the run's branch", "execute",
       [](execution& run) { run.lease.Run->Repositories.clear(); }, false, true},
      {"no state root", "execute", [this](execution&) { worker_.Root.clear(); }, false, false},
      {"no repository", "execute", [](execution& run) { run.repositoryGits.clear(); }, false,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without a state root clears this field, and Exec needs it to work out the
    // checkout's directory, so it is set again before each case.
    worker_.Root = tmp_.path() + "/state";
    // A fresh task number gives each case its own branch and checkout, so a checkout kept by an
    // earlier case cannot affect a later one.
    std::unique_ptr<execution> exec = Exec(TaskRun(Task(++n), c.kind));
    Publish(*exec);
    // Runs after Publish, so the branch is already on the forge and the case changes just what the
    // execution knows about it.
    c.arrange(*exec);
    // No lock is held here, unlike in Completed, so the same call can write the receipt, retire
    // the checkout and remove the receipt again.
    exec->cleanupCompletedCheckout(ctx_);
    worker_.Root = tmp_.path() + "/state";
    EXPECT_EQ(!Names(Receipts()).empty(), c.receipt);
    EXPECT_EQ(!sfs::exists(exec->dir), c.retired);
    if (c.retired) {
      // The log grows over all cases, but the branch contains the task id, so a match can come
      // only from this case.
      EXPECT_THAT(log_.str(), HasSubstr("Retired published checkout " + exec->lease.Run->Branch));
    }
    EXPECT_THAT(Names(Trash()), IsEmpty());
  }
  // The integrate run's receipt was written and removed again: nothing of it was pending.
  EXPECT_THAT(log_.str(), Not(HasSubstr("Checkout retained")));
}

// The receipts a pass passes over, and the 20 it takes up: the new one first, then the others
// in name order.
TEST_F(CleanupPassTest, APassTakesUpTheNewReceiptAndNineteenOthers) {
  std::unique_ptr<execution> exec = Exec(TaskRun(Task(1)));
  Publish(*exec);
  sfs::create_directories(Receipts());
  // Receipts of checkouts that are gone already: each taken one is deleted.
  auto gone = [this](int n) {
    // The task numbers start at 100 to stay clear of the real checkout of Task(1). No checkout
    // exists for them and no pull request is set, so a pass that takes one up has nothing left to
    // do but delete the receipt. The head "x" need not name a commit.
    checkoutReceipt receipt{.TaskBranch = true,
                            .Repository = "owner/name",
                            .Origin = server_->Origin(),
                            .Branch = TaskBranch(Task(100 + n)),
                            .LockKey = Task(100 + n)};
    receipt.Repositories.push_back(
        {.Path = ".", .Origin = server_->Origin(), .Repository = "owner/name",
         .Branch = receipt.Branch, .Base = "main", .Head = "x"});
    return receipt;
  };
  // Two digits make name order equal to number order; unpadded, r10 would sort before r2.
  for (int i = 0; i < 24; ++i) WriteReceipt(Receipts() + fmt::format("/r{:02d}.json", i), gone(i));
  // Passed over without being counted.
  checkoutReceipt other = gone(50);
  // The files a0 to a7 each break one condition for being taken up. Their names sort before r00,
  // so if they counted towards the limit of 20, fewer of the r files would be deleted and the
  // final list would differ.
  other.Repository = "owner/other";
  WriteReceipt(Receipts() + "/a0.json", other);
  checkoutReceipt version = gone(51);
  version.Version = 2;
  WriteReceipt(Receipts() + "/a1.json", version);
  checkoutReceipt foreign = gone(52);
  foreign.Repositories[0].Origin = "https://elsewhere.example";
  WriteReceipt(Receipts() + "/a2.json", foreign);
  checkoutReceipt large = gone(53);
  // The filler alone is as long as the limit, so together with the other fields the file exceeds
  // it. Its JSON is otherwise well formed.
  large.CompletedAt = std::string(kMaxReceiptBytes, 'x');
  WriteReceipt(Receipts() + "/a3.json", large);
  WriteAll(Receipts() + "/a4.json", "not json");
  WriteAll(Receipts() + "/a5.txt", "{}");
  sfs::create_directories(Receipts() + "/a6.json");
  // The link points to a receipt that is itself valid, so it can be passed over only for being a
  // link. Once r00.json is deleted the link dangles, but Names still lists it because it does not
  // follow links.
  sfs::create_symlink(Receipts() + "/r00.json", Receipts() + "/a7.json");

  exec->cleanupCompletedCheckout(ctx_);
  EXPECT_FALSE(sfs::exists(exec->dir));
  // The run's own receipt and r00 to r18 make 1 + 19 = 20, so r19 to r23 wait for a later pass.
  EXPECT_THAT(Names(Receipts()), ElementsAre("a0.json", "a1.json", "a2.json", "a3.json",
                                             "a4.json", "a5.txt", "a6.json", "a7.json",
                                             "r19.json", "r20.json", "r21.json", "r22.json",
                                             "r23.json"));
}

// A retained receipt is taken up again only an hour later, except by the run that wrote it.
TEST_F(CleanupPassTest, AReceiptIsExaminedAtMostOnceAnHour) {
  std::unique_ptr<execution> held = Exec(TaskRun(Task(1)));
  Publish(*held);
  const checkoutReceipt receipt = Completed(*held);
  // Taken again after Completed released it, and held to the end of the test. Every examination of
  // the receipt then ends in the same "checkout is active" message, which serves as the sign that
  // it was examined.
  const auto lock = Hold(receipt.LockKey);
  const std::string retained = "Checkout retained (" + receipt.Branch + "): checkout is active";
  auto passes = [&] {
    const std::string before = log_.str();
    // The log is emptied for the length of the pass so that a message from an earlier pass is not
    // mistaken for this one's.
    log_.str("");
    std::unique_ptr<execution> exec = Exec(TaskRun(Task(2)));
    // This execution never published anything, so it borrows the runners of the held one.
    exec->repositoryGits = held->repositoryGits;
    // No receipt is called none.json, so none is treated as the caller's own and the hourly limit
    // applies to the held receipt.
    exec->cleanupCompletedReceipts(ctx_, Receipts(), "none.json");
    const bool examined = log_.str().find(retained) != std::string::npos;
    log_.str(before);
    return examined;
  };
  // The writing run's own pass left it unmarked: the next pass examines it.
  EXPECT_TRUE(passes());
  EXPECT_FALSE(passes());
  clock_.Advance(std::chrono::minutes(59));
  EXPECT_FALSE(passes());
  // 59 + 1 minutes is exactly an hour after the pass that examined the receipt, and that is
  // enough. The refused passes in between did not restart the hour.
  clock_.Advance(std::chrono::minutes(1));
  EXPECT_TRUE(passes());
  // The run that writes it takes it up every time.
  log_.str("");
  // The pass just above examined the receipt at this same clock time, so the hourly limit would
  // refuse it. Naming it as the caller's own receipt gets round the limit.
  held->cleanupCompletedReceipts(ctx_, Receipts(), checkoutReceiptName("owner/name", receipt.Branch));
  EXPECT_THAT(log_.str(), HasSubstr(retained));
  EXPECT_TRUE(sfs::exists(held->dir));
  EXPECT_TRUE(sfs::exists(ReceiptPath(*held->lease.Run)));
}

// The receipt of an integrate run never retires a checkout; it waits for its merged branch.
TEST_F(CleanupPassTest, AnIntegrateReceiptOnlySettlesMergedBranches) {
  aiworker::Run run = TaskRun(Task(1), "integrate");
  run.Repositories[0].PR = 9;
  std::unique_ptr<execution> exec = Exec(run);
  const Git git = Publish(*exec);
  // The pull request is still open, which keeps the branch pending and the receipt in place.
  // Without a pull request the receipt would be gone after the pass, and there would be nothing to
  // read below.
  SetPull(9, run.Branch, Sh("git -C " + git.Dir + " rev-parse HEAD"), false);
  exec->cleanupCompletedCheckout(ctx_);
  EXPECT_TRUE(sfs::exists(exec->dir + "/.git"));
  EXPECT_TRUE(ReadReceipt(ReceiptPath(run)).RemoteOnly);
  EXPECT_THAT(log_.str(), Not(HasSubstr("Retired")));
}

// Only directories named by a UUID leave the trash; files, links and other names stay.
TEST_F(CleanupPassTest, TheTrashDeletesOnlyUUIDDirectories) {
  const std::string uuid = Task(1);
  WriteAll(Trash() + "/" + uuid + "/deep/file", "x");
  // The name is a valid UUID but the entry is a regular file. The link below has a UUID name too,
  // so the name alone does not decide; "notes" is the opposite case, a real directory with the
  // wrong name.
  WriteAll(Trash() + "/" + Task(2), "a file");
  WriteAll(tmp_.path() + "/outside/file", "kept");
  sfs::create_directory_symlink(tmp_.path() + "/outside", Trash() + "/" + Task(3));
  WriteAll(Trash() + "/notes/file", "x");
  worker_.cleanupCheckoutTrash(ctx_);
  EXPECT_THAT(Names(Trash()), ElementsAre(Task(2), Task(3), "notes"));
  // Neither the link nor the directory behind it was emptied.
  EXPECT_EQ(ReadAll(tmp_.path() + "/outside/file"), "kept");
  // A trash that is a link is not used.
  sfs::remove_all(Trash());
  // remove_all deletes links without following them, so the outside directory is intact and can
  // now stand in place of the trash itself.
  sfs::create_directory_symlink(tmp_.path() + "/outside", Trash());
  worker_.cleanupCheckoutTrash(ctx_);
  EXPECT_THAT(log_.str(), HasSubstr("Checkout trash: workspace contains a symlink or non-directory"));
  EXPECT_EQ(ReadAll(tmp_.path() + "/outside/file"), "kept");
}

// A call returns true when the path is due and has been recorded, and false when it was checked
// within the hour or there is no room to record it.
TEST_F(CleanupPassTest, TheRecheckMemoryHoldsAtMost1024Paths) {
  EXPECT_TRUE(worker_.markCheckoutCleanupChecked("a"));
  EXPECT_FALSE(worker_.markCheckoutCleanupChecked("a"));
  clock_.Advance(std::chrono::minutes(30));
  // Starts at 1 because "a" already takes a place: 1 + 1023 = 1024 paths. These are recorded at
  // minute 30, "a" at minute 0.
  for (int i = 1; i < 1024; ++i) {
    EXPECT_TRUE(worker_.markCheckoutCleanupChecked(std::to_string(i)));
  }
  // Full, and nothing an hour old to drop.
  EXPECT_FALSE(worker_.markCheckoutCleanupChecked("new"));
  clock_.Advance(std::chrono::minutes(30));
  // "a" is an hour old now: it is due again, and dropped to make room for another.
  EXPECT_TRUE(worker_.markCheckoutCleanupChecked("new"));
  // At minute 60 one path went and one came, so the size is unchanged. Path "1" is then just 30
  // minutes old and still refused.
  EXPECT_EQ(worker_.checkoutCleanupChecked.size(), 1024u);
  EXPECT_FALSE(worker_.markCheckoutCleanupChecked("new"));
  EXPECT_FALSE(worker_.markCheckoutCleanupChecked("1"));
}

// A task branch deleted after a squash merge leaves HEAD's commits outside the base: only the
// service's acknowledgement of the published head lets the checkout go.
TEST_F(CleanupPassTest, TheTaskHistoryRestoresThePublicationAcknowledgement) {
  struct Case {
    std::string name;
    std::function<void(aiworker::Run& historical)> change;
    int status = 200;
    bool retired = false;
  };
  // The first case is a history that matches in every respect; each of the others spoils one
  // thing. The last keeps the matching body and changes just the status to 503, so an answer that
  // is not a success must not be used.
  const std::vector<Case> cases = {
      {"this worker's completed run acknowledged the head", [](aiworker::Run&) {}, 200, true},
      {"another worker's run", [](aiworker::Run& r) { r.WorkerID = Task(99); }},
      {"a run of another branch", [](aiworker::Run& r) { r.Branch += "x"; }},
      {"a run without task branch", [](aiworker::Run& r) { r.TaskBranch = false; }},
      {"another published head", [](aiworker::Run& r) { r.Repositories[0].PublishedSHA = "x"; }},
      {"a run still running", [](aiworker::Run& r) { r.Status = "running"; }},
      {"an unavailable history", [](aiworker::Run&) {}, 503},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    const aiworker::Run run = TaskRun(Task(++n));
    std::unique_ptr<execution> exec = Exec(run);
    const Git git = Publish(*exec);
    const checkoutReceipt receipt = Completed(*exec);
    // Deleted after the receipt is written. From here no branch on the forge contains the run's
    // commit, and main never did, so Git alone cannot show that the work was published.
    Sh("git -C " + bare_ + " update-ref -d refs/heads/" + run.Branch);
    aiworker::Run historical = run;
    // The acknowledgement names the very head the receipt recorded. The change below runs
    // afterwards, so a case can overwrite it.
    historical.Repositories[0].PublishedSHA = receipt.Repositories[0].Head;
    c.change(historical);
    SetHistory(run.TaskID, {historical}, c.status);
    exec->cleanupCompletedReceipts(ctx_, Receipts(), checkoutReceiptName("owner/name", run.Branch));
    EXPECT_EQ(!sfs::exists(exec->dir), c.retired) << log_.str();
    if (!c.retired) {
      EXPECT_THAT(log_.str(), HasSubstr("Checkout retained (" + run.Branch +
                                        "): repository .: unpublished local commits, branches "
                                        "or stash"));
    }
    // The receipt file keeps what it said.
    if (!c.retired) {
      // The receipt is read just for kept checkouts. An acknowledgement found in the history is
      // not written back, so a later pass has to ask for it again.
      EXPECT_EQ(ReadReceipt(ReceiptPath(run)).Repositories[0].PublishedHead, "");
    }
  }
}

// Each case starts from a pull request merged at the recorded head, then alters the forge or the
// receipt entry. Deleting a remote branch is itself a push, so Pushed tells a deletion from a
// branch that was already absent.
TEST_F(CleanupPassTest, MergedBranchesAreDeletedOnlyWhileTheyNameTheRecordedHead) {
  struct Case {
    std::string name;
    std::string branch = "vorn/work";
    // Sets up the forge: the pull request and the branch.
    std::function<void(cleanupRepository& r)> arrange;
    // True means the branch is not settled yet, and its receipt has to wait for a later pass.
    bool pending = false;
    bool pushed = false;
    bool gone = false;  // the branch is absent on the forge afterwards
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a merged branch at its head is deleted", "vorn/work", nullptr, false, true, true},
      {"a vorn-task branch too", "vorn-task/x", nullptr, false, true, true},
      {"a branch pushed again stays", "vorn/work",
       [this](cleanupRepository& r) { Advance(r.Branch, "again"); }, true},
      {"a branch already gone is settled without a push", "vorn/work",
       [this](cleanupRepository& r) {
         Sh("git -C " + bare_ + " update-ref -d refs/heads/" + r.Branch);
       },
       false, false, true},
      {"a branch without the worker's prefix", "feature/work", nullptr, true},
      {"a head repository differing in case", "vorn/work",
       [this](cleanupRepository& r) {
         SetPull(r.PR, r.Branch, r.Head, true, "Owner/name");
       },
       true},
      {"an open pull request", "vorn/work",
       [this](cleanupRepository& r) { SetPull(r.PR, r.Branch, r.Head, false); },
       true},
      {"a pull request of another head", "vorn/work",
       [this](cleanupRepository& r) { SetPull(r.PR, r.Branch, "abc"); }, true},
      {"a branch equal to its base", "vorn/work",
       [](cleanupRepository& r) { r.Base = r.Branch; }, true},
      {"no pull request is not looked up", "vorn/work",
       [](cleanupRepository& r) { r.PR = 0; }},
      {"a pull request the forge does not know", "vorn/work",
       [this](cleanupRepository& r) {
         server_->Route(fmt::format("/api/v1/repos/owner/name/pulls/{}", r.PR),
                          {.status = 404});
       },
       true, false, false, "cannot verify PR #"},
  };
  std::unique_ptr<execution> exec = Exec(TaskRun(Task(1)));
  Publish(*exec);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    ++n;
    // The number keeps branches and pull requests apart: the first case uses vorn/work1 with pull
    // request 11, the second vorn-task/x2 with 12.
    const std::string branch = c.branch + std::to_string(n);
    const std::string head = Advance(branch, "merged" + std::to_string(n));
    cleanupRepository repository{.PR = 10 + n, .Path = ".", .Origin = server_->Origin(),
                                 .Repository = "owner/name", .Branch = branch, .Base = "main",
                                 .Head = head};
    // The default forge state comes first, so that arrange can replace the route or change the
    // entry.
    SetPull(repository.PR, branch, head);
    if (c.arrange) c.arrange(repository);
    // Read after arrange, since some cases move or delete the branch themselves. The Pushed call
    // that follows discards the pushes made so far, so the later one sees just those of the
    // cleanup.
    const std::string before = Sh("git -C " + bare_ + " for-each-ref refs/heads/" + branch);
    (void)Pushed();
    checkoutReceipt receipt{.Branch = "b", .Repositories = {repository}};
    const Expected<bool> pending = exec->cleanupMergedBranches(ctx_, receipt);
    if (!c.error.empty()) {
      // The expected text ends with the pull request's number. On an error there is no pending
      // value, so that column is not compared.
      EXPECT_THAT(pending, vorn::testing::ErrorIs(c.error + std::to_string(repository.PR)));
    } else {
      ASSERT_THAT(pending, IsOk());
      EXPECT_EQ(*pending, c.pending);
    }
    EXPECT_EQ(Pushed(), c.pushed);
    const std::string after = Sh("git -C " + bare_ + " for-each-ref refs/heads/" + branch);
    if (c.gone) {
      EXPECT_EQ(after, "");
      EXPECT_THAT(log_.str(), HasSubstr(fmt::format("Merged PR #{}: remote branch {} is absent\n",
                                                    repository.PR, branch)));
    } else {
      // The output includes the commit, so a kept branch must still exist and must not have moved.
      EXPECT_EQ(after, before);
    }
  }
}

// The road of a published execute run to the end: its checkout is retired at once; its
// receipt stays while the pull request is open and goes once the merged branch is deleted.
TEST_F(CleanupPassTest, AnExecuteRunRetiresItsCheckoutAndLaterItsMergedBranch) {
  aiworker::Run run = TaskRun(Task(1));
  run.Repositories[0].PR = 3;
  std::string head;
  // Takes the place of the real work: it prepares and pushes the checkout inside execute, so the
  // cleanup is reached through the normal end of a run and not called by the test.
  worker_.Work = [&](const Context&, execution& exec) -> Status {
    // The temporary execution serves just to work out the checkout's directory from the run.
    exec.dir = Exec(run)->dir;
    Publish(exec);
    head = Sh("git -C " + exec.dir + " rev-parse HEAD");
    SetPull(3, run.Branch, head, false);
    return Ok();
  };
  execution exec(worker_, "codex", Lease{.Run = run, .Token = "lease"});
  ASSERT_THAT(exec.execute(ctx_), IsOk());
  EXPECT_FALSE(sfs::exists(exec.dir));
  EXPECT_THAT(log_.str(), HasSubstr("Retired published checkout " + run.Branch +
                                    ", including its generated caches"));
  EXPECT_THAT(Names(Trash()), IsEmpty());
  // The checkout and the receipt end separately: with the pull request open, the receipt is what
  // remains to find the branch by later.
  EXPECT_THAT(Names(Receipts()), ElementsAre(checkoutReceiptName("owner/name", run.Branch)));
  EXPECT_EQ(ForgeHead(run.Branch), head);

  // The pull request is merged; a later pass of the project settles the branch.
  SetPull(3, run.Branch, head, true);
  // Makes the old receipt due again, whatever mark an earlier pass left on it.
  clock_.Advance(std::chrono::hours(1));
  std::unique_ptr<execution> later = Exec(TaskRun(Task(2)));
  Publish(*later);
  later->cleanupCompletedCheckout(ctx_);
  EXPECT_EQ(Sh("git -C " + bare_ + " for-each-ref refs/heads/" + run.Branch), "");
  EXPECT_THAT(log_.str(), HasSubstr("Merged PR #3: remote branch " + run.Branch + " is absent"));
  // Both receipts are gone: the old one because its branch was settled, the new run's because it
  // has no pull request to wait for.
  EXPECT_THAT(Names(Receipts()), IsEmpty());

  // A failed run writes no receipt and keeps its checkout.
  const aiworker::Run failed_run = TaskRun(Task(3));
  worker_.Work = [&](const Context&, execution& failed) -> Status {
    failed.dir = Exec(failed_run)->dir;
    // The failing run publishes just like the successful one, so its error is what keeps the
    // checkout and prevents the receipt.
    Publish(failed);
    return Fail("codex_failed");
  };
  execution failed(worker_, "codex", Lease{.Run = failed_run, .Token = "lease"});
  EXPECT_THAT(failed.execute(ctx_), ErrorIs("codex_failed"));
  EXPECT_TRUE(sfs::exists(failed.dir + "/.git"));
  EXPECT_THAT(Names(Receipts()), IsEmpty());
}

}  // namespace
}  // namespace vorn::aiworker
