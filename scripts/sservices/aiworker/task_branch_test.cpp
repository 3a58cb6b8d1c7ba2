// Work-in-progress commits, the saving of interrupted work and the adoption of an earlier
// attempt's checkout, with real Git against the forge's test server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "scripts/sservices/aiworker/task_branch.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::IsOk;

constexpr char kRunID[] = "6f1c2d3e-0000-4000-8000-0000000000aa";
constexpr char kBranch[] = "vorn-task/t1";

class TaskBranchTest : public RunGitTest {
 protected:
  std::string Porcelain(const Git& git) { return Sh("git -C " + git.Dir + " status --porcelain"); }
  std::string Subject(const Git& git) {
    return Sh("git -C " + git.Dir + " log -1 --format=%s");
  }
  std::string Head(const Git& git) { return Sh("git -C " + git.Dir + " rev-parse HEAD"); }
  std::vector<std::string> Files(const Git& git, const std::string& rev = "HEAD") {
    std::vector<std::string> out;
    std::istringstream in(Sh("git -C " + git.Dir + " ls-tree -r --name-only " + rev));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The moved-aside checkouts of `prefix`.
  std::vector<std::string> Aside(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      const std::string path = entry.path().string();
      if (path.starts_with(prefix + "-")) out.push_back(path);
    }
    return out;
  }
};

// A checkout without changes commits nothing and pushes only a head the forge lacks.
TEST_F(TaskBranchTest, NoChangeCommitsNothingAndPushesOnlyAMissingHead) {
  std::shared_ptr<Git> git = TaskCheckout("work", kBranch);
  const std::string before = Head(*git);
  Expected<WIPCommit> committed = git->commitWIP(ctx_, InterruptedCommitMessage(kRunID));
  ASSERT_THAT(committed, IsOk());
  EXPECT_FALSE(committed->committed);
  EXPECT_THAT(committed->left_out, IsEmpty());
  EXPECT_EQ(Head(*git), before);

  Expected<WIPPush> first = git->pushWIP(ctx_, kBranch);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->head, before);
  EXPECT_TRUE(first->pushed);
  EXPECT_EQ(ForgeHead(kBranch), before);
  const WIPSave again = git->saveWIP(ctx_, kBranch, InterruptedCommitMessage(kRunID));
  EXPECT_THAT(again.status, IsOk());
  EXPECT_EQ(again.head, before);
  EXPECT_FALSE(again.pushed);

  // A directory that is no checkout gives empty results.
  Git none = NewGit("none");
  std::filesystem::create_directories(none.Dir);
  const WIPSave nothing = none.saveWIP(ctx_, kBranch, "x");
  EXPECT_THAT(nothing.status, IsOk());
  EXPECT_EQ(nothing.head, "");
  EXPECT_FALSE(nothing.pushed);
}

// The size limit and the tool state directory decide what a work-in-progress commit takes.
TEST_F(TaskBranchTest, LargeFilesAndToolStateStayOutOfTheCommit) {
  // Tracked files inside .vorn exist before the run.
  Commit(seed_, ".vorn/state.json", "{}\n");
  Commit(seed_, ".vorn/attachments/a.txt", "a\n");
  Sh("git -C " + seed_ + " push --quiet " + bare_ + " main");
  std::shared_ptr<Git> git = TaskCheckout("work", kBranch);
  const std::string dir = git->Dir;
  WriteAll(dir + "/README", "changed\n");
  SparseFile(dir + "/big.bin", 60LL << 20);
  SparseFile(dir + "/limit.bin", kLargeFileBytes);
  WriteAll(dir + "/.vorn/state.json", "{\"changed\":true}\n");
  WriteAll(dir + "/.vorn/attachments/a.txt", "changed\n");
  WriteAll(dir + "/.vorn/new.json", "{}\n");
  Expected<std::vector<std::string>> large = git->largeChanges(ctx_);
  ASSERT_THAT(large, IsOk());
  EXPECT_THAT(*large, ElementsAre("big.bin"));

  const WIPSave saved = git->saveWIP(ctx_, kBranch, InterruptedCommitMessage(kRunID));
  ASSERT_THAT(saved.status, IsOk());
  EXPECT_TRUE(saved.pushed);
  EXPECT_THAT(saved.left_out, ElementsAre("big.bin"));
  EXPECT_EQ(Subject(*git), std::string("WIP: interrupted board task (") + kRunID + ")");
  EXPECT_EQ(ForgeHead(kBranch), saved.head);
  EXPECT_THAT(Files(*git), ElementsAre(".vorn/attachments/a.txt", ".vorn/state.json", "README",
                                       "limit.bin"));
  EXPECT_EQ(Sh("git -C " + dir + " show HEAD:.vorn/state.json"), "{\"changed\":true}");
  EXPECT_EQ(Sh("git -C " + dir + " show HEAD:.vorn/attachments/a.txt"), "a");
  // The large file, the attachment and the new state file stay in the tree, uncommitted.
  EXPECT_EQ(std::filesystem::file_size(dir + "/big.bin"), 60u << 20);
  EXPECT_EQ(Porcelain(*git), " M .vorn/attachments/a.txt\n?? .vorn/new.json\n?? big.bin");

  // Only large files left: nothing to commit, and they are named again.
  Expected<WIPCommit> again = git->commitWIP(ctx_, "again");
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(again->committed);
  EXPECT_THAT(again->left_out, ElementsAre("big.bin"));
}

// What largeChanges counts: regular files above the limit only, links not followed.
TEST_F(TaskBranchTest, LargeChangesCountsRegularFilesAboveTheLimit) {
  std::shared_ptr<Git> git = TaskCheckout("work", kBranch);
  const std::string dir = git->Dir;
  // A tracked file made large, and a tracked file in .vorn.
  Commit(dir, "tracked.bin", "small\n");
  Commit(dir, ".vorn/tracked.bin", "small\n");
  SparseFile(tmp_.path() + "/outside.bin", 60LL << 20);
  Sh("ln -s " + tmp_.path() + "/outside.bin " + dir + "/link.bin");
  SparseFile(dir + "/z-big.bin", kLargeFileBytes + 1);
  SparseFile(dir + "/a-big.bin", 60LL << 20);
  SparseFile(dir + "/exact.bin", kLargeFileBytes);
  SparseFile(dir + "/tracked.bin", 60LL << 20);
  SparseFile(dir + "/.vorn/tracked.bin", 60LL << 20);
  SparseFile(dir + "/.vorn/untracked.bin", 60LL << 20);
  Expected<std::vector<std::string>> large = git->largeChanges(ctx_);
  ASSERT_THAT(large, IsOk());
  // Git lists the untracked files before the modified ones.
  EXPECT_THAT(*large, ElementsAre("a-big.bin", "z-big.bin", "tracked.bin", ".vorn/tracked.bin"));
}

// A merge left in progress is aborted first; with a publication record the commit goes
// through it.
TEST_F(TaskBranchTest, AMergeInProgressIsAbortedAndARecordVouchesForTheCommit) {
  std::shared_ptr<Git> git = TaskCheckout("work", kBranch);
  const std::string dir = git->Dir;
  Commit(dir, "README", "task\n");
  const std::string before = Head(*git);
  Advance("main", "README");  // main's README differs: the merge conflicts
  Sh("git -C " + dir + " fetch --quiet origin main && (git -C " + dir +
     " merge --no-edit FETCH_HEAD >/dev/null 2>&1 || true)");
  ASSERT_TRUE(std::filesystem::exists(dir + "/.git/MERGE_HEAD"));
  WriteAll(dir + "/notes.txt", "notes\n");
  const std::string record = tmp_.path() + "/record.json";
  git->recovery = commitRecovery{record, kRunID};
  Expected<WIPCommit> committed = git->commitWIP(ctx_, InterruptedCommitMessage(kRunID));
  ASSERT_THAT(committed, IsOk());
  EXPECT_TRUE(committed->committed);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.git/MERGE_HEAD"));
  // One parent: the merge was aborted, not committed.
  EXPECT_EQ(Sh("git -C " + dir + " rev-parse HEAD^@"), before);
  EXPECT_THAT(Files(*git), ::testing::Contains("notes.txt"));
  const std::string text = ReadAll(record);
  EXPECT_THAT(text, HasSubstr(std::string("\"run_id\":\"") + kRunID + "\""));
  EXPECT_THAT(text, HasSubstr("\"after\":\"" + Head(*git) + "\""));
  EXPECT_EQ(Porcelain(*git), "");
}

TEST_F(TaskBranchTest, AFailedCommitIsWIPCommitFailed) {
  std::shared_ptr<Git> git = TaskCheckout("work", kBranch);
  WriteAll(git->Dir + "/README", "changed\n");
  git->AuthorEmail = "";  // git refuses an empty identity
  git->AuthorName = "";
  Expected<WIPCommit> committed = git->commitWIP(ctx_, "x");
  ASSERT_FALSE(committed.has_value());
  EXPECT_THAT(committed.error().message(), ::testing::StartsWith("WIP commit failed: "));
}

// The interrupted work of an execute run on a task branch: modules before the project,
// merged modules and repositories without runner skipped, one "wip" event, the records of
// the pushed heads cleared.
TEST_F(TaskBranchTest, AnInterruptedRunSavesModulesBeforeTheProject) {
  aiworker::Run run{.TaskBranch = true, .ID = kRunID, .Kind = "execute", .Branch = kBranch};
  for (const char* alias : {"project", "merged", "alpha", "beta"}) {
    WorkerRepository repository;
    repository.Alias = alias;
    repository.Branch = kBranch;
    repository.Merged = std::string(alias) == "merged";
    run.Repositories.push_back(repository);
  }
  std::unique_ptr<execution> e = Claim(run);
  ASSERT_NE(e, nullptr);
  for (const char* alias : {"project", "merged", "alpha"}) {
    std::shared_ptr<Git> git = TaskCheckout(alias, kBranch);
    WriteAll(git->Dir + "/" + alias + ".txt", "work\n");
    git->recovery = commitRecovery{tmp_.path() + "/" + alias + ".record", kRunID};
    e->repositoryGits[alias] = git;
  }
  SparseFile(e->repositoryGits["project"]->Dir + "/big.bin", 60LL << 20);
  // The three checkouts share the forge's one repository: alpha's push moves the branch
  // first, so the project's push of a diverged history is refused.
  e->saveWIP(ctx_);

  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Saved the interrupted work of alpha on vorn-task/t1 ("));
  EXPECT_THAT(log, HasSubstr("Files above 50 MB stay out of the saved work of project: big.bin\n"));
  EXPECT_THAT(log, HasSubstr("Could not save the work of project on vorn-task/t1: push rejected; "
                             "branch was not overwritten\n"));
  EXPECT_LT(log.find("alpha"), log.find("Files above"));
  EXPECT_THAT(log, Not(HasSubstr("merged")));
  EXPECT_THAT(log, Not(HasSubstr("beta")));
  const std::string alpha_head = ForgeHead(kBranch);
  EXPECT_EQ(ForgeSubject(kBranch), std::string("WIP: interrupted board task (") + kRunID + ")");
  EXPECT_EQ(Sh("git -C " + e->repositoryGits["merged"]->Dir + " status --porcelain"),
            "?? merged.txt");

  const std::vector<Update> events = api_->events(kRunID);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, "wip");
  ASSERT_EQ(events[0].Repositories.size(), 4u);
  EXPECT_EQ(events[0].Repositories[2].Alias, "alpha");
  EXPECT_EQ(events[0].Repositories[2].Commit, alpha_head);
  EXPECT_EQ(events[0].Repositories[2].PublishedSHA, alpha_head);
  EXPECT_EQ(events[0].Repositories[0].Commit, "");
  // Alpha's record is acknowledged; the project's, whose push failed, stays.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/alpha.record"));
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() + "/project.record"));
}

TEST_F(TaskBranchTest, NothingPushedSendsNoEventAndOtherRunsSaveNothing) {
  const struct {
    const char* name;
    const char* kind;
    bool task_branch;
    bool change;
    bool commits;
  } cases[] = {
      {"execute without change", "execute", true, false, false},
      {"not on a task branch", "execute", false, true, false},
      {"plan run", "plan", true, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = kRunID + std::to_string(n);
    const std::string branch = std::string(kBranch) + std::to_string(n++);
    aiworker::Run run{.TaskBranch = c.task_branch, .ID = id, .Kind = c.kind, .Branch = branch};
    WorkerRepository project;
    project.Alias = "project";
    project.Branch = branch;
    run.Repositories.push_back(project);
    std::unique_ptr<execution> e = Claim(run);
    ASSERT_NE(e, nullptr);
    std::shared_ptr<Git> git = TaskCheckout("work" + std::to_string(n), branch);
    Sh("git -C " + git->Dir + " push --quiet origin " + branch);
    const std::string before = Head(*git);
    if (c.change) WriteAll(git->Dir + "/README", "changed\n");
    e->repositoryGits["project"] = git;
    e->saveWIP(ctx_);
    EXPECT_EQ(Head(*git), before);
    EXPECT_THAT(api_->events(id), IsEmpty());
  }
  EXPECT_THAT(Log(), Not(HasSubstr("Saved the interrupted work")));
}

// Adoption of an earlier attempt's checkout.
class AdoptionTest : public TaskBranchTest {
 protected:
  void SetUp() override {
    TaskBranchTest::SetUp();
    if (HasFatalFailure()) return;
    run_ = Claim(aiworker::Run{.TaskBranch = true, .ID = kRunID, .Kind = "execute", .Branch = kBranch});
    ASSERT_NE(run_, nullptr);
  }
  std::string AsidePrefix(const Git& git) const { return git.Dir + ".retained"; }
  vorn::Status Adopt(const Git& git) {
    return run_->adoptTaskCheckout(ctx_, git, kBranch, AsidePrefix(git));
  }
  // The checkout directory is there again, empty and private.
  void ExpectFresh(const Git& git) {
    struct stat st {};
    ASSERT_EQ(::stat(git.Dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(git.Dir));
  }
  std::unique_ptr<execution> run_;
};

TEST_F(AdoptionTest, NoCheckoutIsAFreshStart) {
  Git none = NewGit("none");
  EXPECT_THAT(Adopt(none), IsOk());
  EXPECT_FALSE(std::filesystem::exists(none.Dir));
  std::filesystem::create_directories(none.Dir + "/sub");
  EXPECT_THAT(Adopt(none), IsOk());
  EXPECT_TRUE(std::filesystem::exists(none.Dir + "/sub"));
  EXPECT_THAT(Aside(AsidePrefix(none)), IsEmpty());
}

// An earlier checkout that validation refuses is moved aside, kept whole, and the directory
// made again for a fresh checkout.
TEST_F(AdoptionTest, ACheckoutOfAnotherBranchOrRepositoryIsMovedAside) {
  const struct {
    const char* name;
    std::function<void(Git&)> arrange;
    const char* cause;
  } cases[] = {
      {"another branch", [this](Git& git) { Sh("git -C " + git.Dir + " checkout --quiet -b other"); },
       "existing checkout belongs to another branch"},
      {"another repository",
       [this](Git& git) {
         Sh("git -C " + git.Dir + " remote set-url origin " + git.Origin + "/owner/other.git");
       },
       "existing checkout belongs to another repository"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Git> git = TaskCheckout("earlier" + std::to_string(n++), kBranch);
    WriteAll(git->Dir + "/work.txt", "kept\n");
    c.arrange(*git);
    ASSERT_THAT(Adopt(*git), IsOk());
    ExpectFresh(*git);
    const std::vector<std::string> aside = Aside(AsidePrefix(*git));
    ASSERT_EQ(aside.size(), 1u);
    // The prefix, a hyphen and a UUID in its 36-character form.
    EXPECT_EQ(aside[0].size(), AsidePrefix(*git).size() + 1 + 36);
    EXPECT_EQ(ReadAll(aside[0] + "/work.txt"), "kept\n");
    EXPECT_THAT(Log(), HasSubstr("Moved the earlier checkout aside to " + aside[0] + ": " +
                                 c.cause + "\n"));
    // The fresh checkout follows.
    Git fresh = NewGit("earlier" + std::to_string(n - 1));
    const std::vector<std::string> sources = {"main"};
    EXPECT_THAT(fresh.CheckoutFrom(ctx_, kBranch, sources, ""), IsOk());
  }
}

TEST_F(AdoptionTest, UncommittedWorkIsCommittedAndPushed) {
  std::shared_ptr<Git> git = TaskCheckout("earlier", kBranch);
  WriteAll(git->Dir + "/work.txt", "earlier work\n");
  git->recovery = commitRecovery{tmp_.path() + "/record.json", kRunID};
  WriteAll(git->recovery->Path, "{}");
  ASSERT_THAT(Adopt(*git), IsOk());
  EXPECT_EQ(ForgeHead(kBranch), Head(*git));
  EXPECT_EQ(ForgeSubject(kBranch),
            std::string("WIP: earlier attempt of the board task, adopted by ") + kRunID);
  EXPECT_THAT(Log(), HasSubstr("Adopted uncommitted work of an earlier attempt on vorn-task/t1\n"));
  EXPECT_EQ(Porcelain(*git), "");
  EXPECT_FALSE(std::filesystem::exists(git->recovery->Path));  // acknowledged
  EXPECT_THAT(Aside(AsidePrefix(*git)), IsEmpty());
}

// A 60 MiB file: the rest is committed and pushed, then the checkout is moved aside.
TEST_F(AdoptionTest, ALargeFileMovesTheCheckoutAsideAfterTheRestWasPushed) {
  std::shared_ptr<Git> git = TaskCheckout("earlier", kBranch);
  WriteAll(git->Dir + "/work.txt", "earlier work\n");
  SparseFile(git->Dir + "/big.bin", 60LL << 20);
  ASSERT_THAT(Adopt(*git), IsOk());
  ExpectFresh(*git);
  const std::vector<std::string> aside = Aside(AsidePrefix(*git));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(Log(), HasSubstr("Moved the earlier checkout aside to " + aside[0] +
                               ": files above 50 MB were left out: big.bin\n"));
  EXPECT_EQ(ForgeSubject(kBranch),
            std::string("WIP: earlier attempt of the board task, adopted by ") + kRunID);
  EXPECT_EQ(Sh("git -C " + bare_ + " ls-tree --name-only " + kBranch + " work.txt"), "work.txt");
  EXPECT_TRUE(std::filesystem::exists(aside[0] + "/big.bin"));
}

// The remote branch decides whether the earlier history may be kept.
TEST_F(AdoptionTest, DivergedOrBehindCheckoutsAreMovedAsideAndBehindHeadsNotPushed) {
  const struct {
    const char* name;
    bool local_commit;
    bool change;
    const char* cause;  // null: adopted in place
  } cases[] = {
      {"diverged", true, false, "the checkout diverged from vorn-task/t1"},
      {"behind with changes", false, true, "the earlier work is behind vorn-task/t1"},
      {"behind without changes", false, false, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "earlier" + std::to_string(n++);
    std::shared_ptr<Git> git = TaskCheckout(name, kBranch);
    Sh("git -C " + git->Dir + " push --quiet --force origin " + kBranch);
    const std::string remote = Advance(kBranch, name + ".txt");
    if (c.local_commit) Commit(git->Dir, "local.txt", "local\n");
    if (c.change) WriteAll(git->Dir + "/work.txt", "work\n");
    const std::string local = Head(*git);
    ASSERT_THAT(Adopt(*git), IsOk());
    EXPECT_EQ(ForgeHead(kBranch), remote);
    if (c.cause == nullptr) {
      EXPECT_EQ(Head(*git), local);
      EXPECT_THAT(Aside(AsidePrefix(*git)), IsEmpty());
      continue;
    }
    ExpectFresh(*git);
    ASSERT_EQ(Aside(AsidePrefix(*git)).size(), 1u);
    EXPECT_THAT(Log(), HasSubstr(std::string(": ") + c.cause + "\n"));
  }
}

TEST_F(AdoptionTest, AFetchFailureIsCannotFetchRepository) {
  std::shared_ptr<Git> git = TaskCheckout("earlier", kBranch);
  Sh("git -C " + git->Dir + " push --quiet origin " + kBranch);
  // The forge loses the repository between the branch's reading and its fetch.
  launcher_.before = [this](const process::Command& c) {
    if (std::find(c.args.begin(), c.args.end(), "fetch") != c.args.end()) {
      std::filesystem::rename(bare_, bare_ + ".gone");
    }
  };
  const vorn::Status adopted = Adopt(*git);
  launcher_.before = nullptr;
  std::filesystem::rename(bare_ + ".gone", bare_);
  ASSERT_FALSE(adopted.has_value());
  EXPECT_EQ(adopted.error().message(), "cannot fetch repository");
  EXPECT_THAT(Aside(AsidePrefix(*git)), IsEmpty());
}

}  // namespace
}  // namespace vorn::aiworker
