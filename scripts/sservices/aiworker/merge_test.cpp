/*
 * Runs the base merging of `Git` on real repositories and checks both the returned record and the
 * state the checkout is left in. The tests take a checkout of `work` from Work(), put commits on
 * the local side with Local() and on the forge's side with Advance(), then merge. Snapshot(),
 * Parents() and the direct Sh() calls ask the git command line, so those expectations do not rest
 * on the methods under test. The order of Local() and Advance() calls decides whether a merge is
 * needless, clean or conflicting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

class MergeTest : public GitTest {
 protected:
  // A checkout of `work`, started from main.
  Git Work() {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // method has to return a Git.
    Git git = NewGit();
    EXPECT_TRUE(git.Checkout(ctx_, "work", "main", "").has_value());
    return git;
  }
  // Commits `file` with `text` in the checkout.
  std::string Local(const Git& git, const std::string& file, const std::string& text) {
    // Returns the new commit's id; CurrentWithoutAnyCommit compares it with `rev-parse HEAD`.
    return Commit(git.Dir, file, text);
  }
  // Two equal snapshots mean the same commit, index, tracked files and set of untracked names, so
  // a merge that was started and undone left no trace in them.
  std::string Snapshot(const Git& git) {
    return Sh("cd " + git.Dir + " && git rev-parse HEAD && git status --porcelain && "
              "git diff --cached && git diff && cat README");
  }
  // `rev-list --parents -n 1` prints the commit followed by its parents on one line. A merge gives
  // three words, and 3 - 1 = 2 parents.
  int Parents(const Git& git) {
    return std::stoi(Sh("git -C " + git.Dir + " rev-list --parents -n 1 HEAD | wc -w")) - 1;
  }
};

TEST_F(MergeTest, CurrentWithoutAnyCommit) {
  Git git = Work();
  const std::string head = ForgeHead("main");
  // Equal to HEAD, then contained in HEAD.
  auto equal = git.SyncBase(ctx_, "work", "main");
  ASSERT_THAT(equal, IsOk());
  EXPECT_EQ(equal->State, "current");
  EXPECT_EQ(equal->BaseSHA, head);
  EXPECT_EQ(equal->Head, head);
  // HEAD is now one commit ahead of main, so main is an ancestor and there is still nothing to
  // merge.
  const std::string local = Local(git, "mine", "mine\n");
  auto contained = git.SyncBase(ctx_, "work", "main");
  ASSERT_THAT(contained, IsOk());
  EXPECT_EQ(contained->State, "current");
  EXPECT_EQ(contained->Head, local);
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD"), local);

  // With false a missing branch counts as nothing to merge and leaves BaseSHA empty. SyncBase
  // below turns the same situation into an error.
  auto optional = git.startMerge(ctx_, "absent", false);
  ASSERT_THAT(optional, IsOk());
  EXPECT_EQ(optional->State, "current");
  EXPECT_EQ(optional->BaseSHA, "");
  auto required = git.SyncBase(ctx_, "work", "absent");
  EXPECT_THAT(required, ErrorIs("target branch does not exist"));
  // The failure carries the record filled in so far, so a caller can still tell the head and the
  // base that were involved.
  const SyncError* detail = required.error().As<SyncError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->record.Head, local);
  EXPECT_EQ(detail->record.Base, "absent");
}

TEST_F(MergeTest, CleanMergeIsNeverAFastForward) {
  Git git = Work();
  const std::string before = Sh("git -C " + git.Dir + " rev-parse HEAD");
  // `work` has no commit of its own here, so a plain `git merge` would just move it to this
  // commit. The checks below prove that a merge commit is made instead.
  const std::string base = Advance("main", "upstream");
  auto merged = git.SyncBase(ctx_, "work", "main");
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->State, "merged");
  EXPECT_EQ(merged->BaseSHA, base);
  EXPECT_EQ(merged->Head, Sh("git -C " + git.Dir + " rev-parse HEAD"));
  EXPECT_NE(merged->Head, base);
  EXPECT_EQ(Parents(git), 2);
  // The order of the parents matters: the first is the task branch as it was, the second is the
  // merged base.
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD^1 HEAD^2"), before + "\n" + base);
  EXPECT_EQ(Sh("git -C " + git.Dir + " log -1 --format=%s%n%an%n%ae"),
            "Merge main into work\nVorn Worker\nworker@example.test");
  // A clean merge writes no `files` key; the conflict test below shows the form that has one.
  EXPECT_EQ(json::WriteCompact(BaseSyncJson().Write(*merged)),
            R"({"state":"merged","base":"main","base_sha":")" + base + R"(","head":")" +
                merged->Head + R"("})");
}

TEST_F(MergeTest, ConflictIsUndoneOrKept) {
  Git git = Work();
  Local(git, "README", "mine\n");
  // An untracked file that is not part of the conflict has to survive the undoing.
  WriteAll(git.Dir + "/untracked", "keep\n");
  Advance("main", "README");  // The forge's README now says "README".
  const std::string before = Snapshot(git);

  // A conflict is a successful result with its own State, not an error, and SyncBase has already
  // undone the merge when it returns.
  auto undone = git.SyncBase(ctx_, "work", "main");
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(undone->State, "conflict");
  EXPECT_THAT(undone->Files, ElementsAre("README"));
  EXPECT_EQ(Snapshot(git), before);
  // The fallback is the opposite of the expected value, so an error from unfinishedMerge fails the
  // check as well.
  EXPECT_EQ(git.unfinishedMerge(ctx_).value_or(true), false);
  EXPECT_EQ(json::WriteCompact(BaseSyncJson().Write(*undone)),
            R"({"state":"conflict","base":"main","base_sha":")" + undone->BaseSHA +
                R"(","head":")" + undone->Head + R"(","files":["README"]})");

  // The last argument keeps the conflicting merge in progress, so it has to be ended by an abort
  // or a commit.
  auto kept = git.syncBase(ctx_, "work", "main", true);
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->State, "conflict");
  EXPECT_EQ(git.unfinishedMerge(ctx_).value_or(false), true);
  EXPECT_THAT(git.abortUnfinishedMerge(ctx_), IsOk());
  EXPECT_EQ(Snapshot(git), before);
  EXPECT_THAT(git.abortUnfinishedMerge(ctx_), IsOk());  // Nothing left to abort.
  // With no merge in progress mergeProblem and abortMerge fail, while abortUnfinishedMerge accepts
  // that state and can be repeated.
  EXPECT_THAT(git.mergeProblem(ctx_, {}), ErrorIs("the merge is no longer in progress"));
  EXPECT_THAT(git.abortMerge(ctx_),
              ErrorIs("cannot abort conflicting merge; inspect " + git.Dir));
}

TEST_F(MergeTest, LocalChangesInTheWayAreNoConflict) {
  Git git = Work();
  Advance("main", "incoming");
  // The untracked file has the name of a file the merge would bring in. Git refuses to start such
  // a merge, so there are no conflicting paths to report and the file must keep its text.
  WriteAll(git.Dir + "/incoming", "local\n");
  auto refused = git.SyncBase(ctx_, "work", "main");
  EXPECT_THAT(refused, ErrorIs("merge of main failed"));
  EXPECT_EQ(ReadAll(git.Dir + "/incoming"), "local\n");
  EXPECT_EQ(git.unfinishedMerge(ctx_).value_or(true), false);
}

TEST_F(MergeTest, ResolutionProblems) {
  Git git = Work();
  Local(git, "README", "mine\n");
  Local(git, "other", "a\n");
  // `other` is advanced before README, yet the result lists README first: the paths come sorted,
  // not in commit order.
  Advance("main", "other");
  Advance("main", "README");
  auto kept = git.syncBase(ctx_, "work", "main", true);
  ASSERT_THAT(kept, IsOk());
  ASSERT_THAT(kept->Files, ElementsAre("README", "other"));
  // Before anything is staged the paths are unmerged; staging them (and every other change
  // of the task) leaves Git's check lines of the markers still in them.
  EXPECT_THAT(git.unmerged(ctx_), ElementsAre("README", "other"));
  const std::string markers =
      "Conflict markers remain:\nREADME:1: leftover conflict marker\n"
      "README:3: leftover conflict marker\nREADME:5: leftover conflict marker\n"
      "other:1: leftover conflict marker\nother:3: leftover conflict marker\n"
      "other:5: leftover conflict marker";
  EXPECT_EQ(git.resolutionProblem(ctx_, {}).value_or("?"), markers);
  EXPECT_EQ(git.mergeProblem(ctx_, kept->Files).value_or("?"), markers);
  WriteAll(git.Dir + "/README", "resolved\n");
  WriteAll(git.Dir + "/other", "resolved\n");
  // An empty string means the resolution is acceptable; the "?" fallback keeps an error from
  // looking like that.
  EXPECT_EQ(git.mergeProblem(ctx_, kept->Files).value_or("?"), "");
  auto head = git.commitMerge(ctx_, "Merge main into work", true);
  ASSERT_THAT(head, IsOk());
  EXPECT_EQ(Parents(git), 2);
  EXPECT_EQ(git.unfinishedMerge(ctx_).value_or(true), false);
}

TEST_F(MergeTest, UnmergedEntriesWithoutMergeHead) {
  Git git = Work();
  Local(git, "README", "mine\n");
  Advance("main", "README");
  ASSERT_THAT(git.syncBase(ctx_, "work", "main", true), IsOk());
  // Without MERGE_HEAD the index still holds the unmerged entries, and these alone must count as
  // an unfinished merge.
  Sh("rm " + git.Dir + "/.git/MERGE_HEAD");
  EXPECT_EQ(git.unfinishedMerge(ctx_).value_or(false), true);
}

TEST_F(MergeTest, RefreshWorkBranch) {
  Git git = Work();
  // Work branch equal to the base: a single merge.
  Advance("main", "upstream");
  auto once = git.RefreshWorkBranch(ctx_, "work", "main", "main");
  ASSERT_THAT(once, IsOk());
  EXPECT_EQ(*once, Sh("git -C " + git.Dir + " rev-parse HEAD"));
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-list --merges --count HEAD"), "1");
  // A missing work branch is skipped; an existing one is merged after the base.
  EXPECT_EQ(git.RefreshWorkBranch(ctx_, "work", "absent", "main").value_or("?"), *once);
  const std::string dependency = Advance("dep", "dependency");
  auto both = git.RefreshWorkBranch(ctx_, "work", "dep", "main");
  ASSERT_THAT(both, IsOk());
  // The last merge has the dependency as its second parent, which shows that it came after the
  // base.
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD^2"), dependency);

  Local(git, "dep2", "mine\n");
  Advance("dep", "dep2");
  EXPECT_THAT(git.RefreshWorkBranch(ctx_, "work", "dep", "main"),
              ErrorIs("dependency work branch conflicts; resolve task branch before execution"));
  // `dep` still conflicts over dep2 at this point. Getting the base's error instead shows that the
  // base is merged first and that its conflict ends the refresh.
  Local(git, "later", "mine\n");
  Advance("main", "later");
  EXPECT_THAT(git.RefreshWorkBranch(ctx_, "work", "dep", "main"),
              ErrorIs("dependency base conflicts; resolve task branch before execution"));
  EXPECT_EQ(git.unfinishedMerge(ctx_).value_or(true), false);
}

}  // namespace
}  // namespace vorn::aiworker
