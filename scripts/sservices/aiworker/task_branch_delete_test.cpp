/*
 * Runs deleteTaskBranch and refreshTaskBranch with real Git against a forge repository on disk.
 * Each case builds its branches with Advance, may then move or remove one behind the caller's
 * back, and calls the function with the head taken earlier. The checks read the forge itself, so a
 * refusal must both return the right error and leave the branch where it was.
 */
#include "scripts/sservices/aiworker/task_branch_delete.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

class TaskBranchDeleteTest : public GitTest {
 protected:
  // A bare repository of its own that reaches the forge, as the callers use.
  Git Remote() {
    // NewGit alone makes no repository on disk, hence the init before use.
    Git git = NewGit("bare");
    Sh("git init --quiet --bare " + git.Dir);
    return git;
  }
};

TEST_F(TaskBranchDeleteTest, DeletesOnlyWhileTheBranchNamesTheExpectedHead) {
  struct Case {
    std::string name;
    bool moved = false;    // the branch moved on after the expected head was taken
    bool missing = false;  // the branch is gone already
    bool deleted = false;
  };
  const Case cases[] = {
      {"the expected head is deleted", false, false, true},
      {"a branch that moved stays", true, false, false},
      {"a missing branch is refused", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Remote() initializes this directory anew in each case.
    std::filesystem::remove_all(tmp_.path() + "/bare");
    // The case's index makes the branch name unique, since the forge repository is shared by all
    // cases: the second one uses vorn-task/1.
    const std::string branch = "vorn-task/" + std::to_string(&c - cases);
    const std::string expected = Advance(branch, "a" + std::to_string(&c - cases));
    std::string head = expected;
    if (c.moved) head = Advance(branch, "b" + std::to_string(&c - cases));
    if (c.missing) Sh("git -C " + bare_ + " update-ref -d refs/heads/" + branch);
    const Status deleted = deleteTaskBranch(ctx_, Remote(), branch, expected);
    if (c.deleted) {
      EXPECT_THAT(deleted, IsOk());
      EXPECT_EQ(Sh("git -C " + bare_ + " for-each-ref refs/heads/" + branch), "");
      continue;
    }
    EXPECT_THAT(deleted, ErrorIs(std::string(kTaskBranchMoved)));
    if (!c.missing) {
      EXPECT_EQ(ForgeHead(branch), head);
    }
  }
}

TEST_F(TaskBranchDeleteTest, RefreshMovesTheBranchOntoTheIntegratedWorkWithoutForce) {
  struct Case {
    std::string name;
    bool moved = false;         // the task branch moved on after its head was read
    bool unknown_work = false;  // the integrated commit is not in the checkout
  };
  const Case cases[] = {
      {"a branch still at its head is carried forward"},
      {"a branch that moved is refused", true, false},
      {"an unknown integrated commit changes nothing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - cases);
    const std::string branch = "vorn-task/r" + n;
    const std::string task_head = Advance(branch, "task" + n);
    const std::string integrated = Advance("work" + n, "work" + n);
    std::string forge_head = task_head;
    if (c.moved) forge_head = Advance(branch, "later" + n);
    std::filesystem::remove_all(tmp_.path() + "/work");
    Git git = CheckedOut();
    // commit-tree needs both parents and the integrated tree locally. When the branch has moved,
    // its newer history still brings task_head along.
    Sh("git -C " + git.Dir + " fetch --quiet " + bare_ + " " + branch + " work" + n);

    // Forty times "e" has the form of a commit ID but names no object, so the tree lookup fails
    // before anything is committed or pushed.
    const Expected<std::string> refreshed = refreshTaskBranch(
        ctx_, git, branch, task_head, c.unknown_work ? std::string(40, 'e') : integrated);
    if (c.moved) {
      EXPECT_THAT(refreshed, ErrorIs(std::string(kTaskBranchMoved)));
    } else if (c.unknown_work) {
      EXPECT_FALSE(refreshed.has_value());
      EXPECT_THAT(refreshed, ::testing::Not(ErrorIs(std::string(kTaskBranchMoved))));
    } else {
      ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
      forge_head = *refreshed;
      // The order in %P matters: task_head has to be the first parent.
      EXPECT_EQ(Sh("git -C " + bare_ + " log -1 --format='%P|%T|%cn <%ce>|%B' " + *refreshed),
                task_head + " " + integrated + "|" +
                    Sh("git -C " + bare_ + " rev-parse " + integrated + "^{tree}") +
                    "|Vorn Worker <worker@example.test>|"
                    "Continue the board task from the integrated work branch");
    }
    // forge_head changes after the call only on success, so for refused cases this proves the
    // branch was left alone.
    EXPECT_EQ(ForgeHead(branch), forge_head);
  }
}

}  // namespace
}  // namespace vorn::aiworker
