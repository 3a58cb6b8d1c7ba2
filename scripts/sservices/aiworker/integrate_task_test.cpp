// The squash integration of accepted tasks with real Git against the forge's test server, the
// fake worker API and fake_codex as the agent that resolves conflicts.
#include "scripts/sservices/aiworker/integrate_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scripts/sservices/aiworker/integration.h"
#include "scripts/sservices/aiworker/integrate_task_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::IsOk;

// ---- the prompt -------------------------------------------------------------------------------

TEST(SquashPrompt, NamesTheBranchesTheCheckoutThePathsAndThePreviousProblem) {
  // The expected prompt is written out in full and compared as a whole, so a change to its
  // wording, to the order of its parts or to the blank lines between them has to be repeated here.
  aiworker::Run run;
  run.Prompt = "Add a greeting";
  run.Plan = "1. Edit README";
  const TaskIntegration integration{.TaskID = "task-1", .Title = "Greeting", .Branch = kTask};
  const std::vector<std::string> paths = {"README", "a.txt"};
  struct Case {
    std::string path;
    std::string previous;
    std::string checkout;
  };
  // A path of "." and an empty path both have to read as "the project root". The third case covers
  // a module, whose path is printed as it stands, and also a retry with a previous problem.
  for (const Case& c : {Case{".", "", "the project root"}, Case{"", "", "the project root"},
                        Case{".vorn/modules/lib", "Unmerged files remain: a.txt",
                             ".vorn/modules/lib"}}) {
    SCOPED_TRACE(c.path);
    WorkerRepository repository;
    // The alias follows from the checkout text: both root cases use "project" and the module uses
    // "lib". The prompt names alias and checkout separately, so swapping them would show.
    repository.Alias = c.checkout == "the project root" ? "project" : "lib";
    repository.Path = c.path;
    repository.Branch = kWork;
    std::string want =
        "The task below was implemented and accepted on its own branch vorn-task/task-1. "
        "Integrating it applies all of its changes as one commit to the change set's work "
        "branch vorn/work-1 of repository " +
        repository.Alias + " (checkout: " + c.checkout +
        "), which received other tasks since this task started. Applying the changes stopped "
        "on conflicts in: README, a.txt.\n\nResolve every conflict in the working tree so that "
        "the result keeps the intent of both sides: this task's changes and the work branch's "
        "current code, including the other tasks. Remove all conflict markers and change "
        "nothing unrelated to the conflicts. Do not commit, abort, reset, switch branches or "
        "push; the worker commits, checks and publishes the result. Finish with ONLY a JSON "
        "object with status (completed or blocked), summary (how each conflict was resolved), "
        "and optional changes (string array), checks (objects with name, result: "
        "passed|failed|not_run, details), follow_ups (string array). Mark passed only for a "
        "recorded successful check. Do not wrap JSON in Markdown.";
    // The previous problem stands between the instructions and the task. An empty one adds no
    // heading at all, which is what the first attempt looks like.
    if (!c.previous.empty()) {
      want += "\n\nThe previous attempt did not finish the resolution:\n" + c.previous;
    }
    want += "\n\nTask:\nAdd a greeting\n\nApproved plan:\n1. Edit README";
    EXPECT_EQ(squashPrompt(run, repository, integration, paths, c.previous), want);
  }
}

// ---- the squash --------------------------------------------------------------------------------

// The main road: the task's changes land as one commit on top of the work branch's other
// tasks; a second squash of the same task finds the trailer and makes nothing.
TEST_F(IntegrateTaskTest, CleanSquashThenTheTrailerSkipsTheSameTask) {
  // The task branch gets two commits, the second on top of the first, while the work branch gets a
  // commit of its own. The squash has to fold both task commits into one on a branch that is no
  // longer at the fork.
  Push(kTask, kWork, "task.txt", "first\n");
  const std::string commit = Push(kTask, kTask, "task.txt", "task\n");
  Push(kWork, kWork, "other.txt", "other\n");
  std::unique_ptr<execution> exec = Start(commit);
  ASSERT_NE(exec, nullptr);
  // Taken after Start and before the squash, this is the commit the new one must have as its
  // parent.
  const std::string before = Head();

  vorn::Expected<squashResult> squashed = Squash(*exec, commit);
  ASSERT_THAT(squashed, IsOk());
  EXPECT_EQ(squashed->Commit, Head());
  EXPECT_FALSE(squashed->Conflicts);
  // The parent check and the count belong together: a merge could also have the old head as its
  // first parent, but it would bring the task's commits into the range and raise the count above
  // 1.
  EXPECT_EQ(Sh("git -C " + project_->Dir + " rev-parse HEAD^"), before);
  EXPECT_EQ(Sh("git -C " + project_->Dir + " rev-list --count " + before + "..HEAD"), "1");
  EXPECT_EQ(Message(), IntegratedMessage(commit));
  EXPECT_EQ(ReadAll(project_->Dir + "/task.txt"), "task\n");
  EXPECT_EQ(ReadAll(project_->Dir + "/other.txt"), "other\n");
  EXPECT_EQ(Porcelain(), "");
  // The state records which task commit went into the repository, and no squash stays pending
  // after a clean apply.
  EXPECT_EQ(exec->integrationState->TaskHeads->at("project"), commit);
  EXPECT_FALSE(exec->integrationState->Pending.has_value());
  // No prompt was recorded, so a squash without conflicts does not run the agent.
  EXPECT_EQ(Prompts().size(), 0u);

  // The second squash starts from the head the first one made, whose message carries the trailer.
  const std::string integrated = Head();
  squashed = Squash(*exec, commit);
  ASSERT_THAT(squashed, IsOk());
  // An empty Commit in a successful result means nothing was added. Callers have to tell this
  // apart from a failure, which carries an error.
  EXPECT_EQ(squashed->Commit, "");
  EXPECT_FALSE(squashed->Conflicts);
  EXPECT_EQ(Head(), integrated);
  EXPECT_THAT(Log(), HasSubstr("project already holds task task-1; skipping\n"));
}

// The task branch has commits, but its tree ends equal to the fork because the file is added and
// then removed. What counts is the net change, not the number of commits.
TEST_F(IntegrateTaskTest, ATaskThatChangesNothingMakesNoCommit) {
  Push(kTask, kWork, "task.txt", "tried\n");
  Sh("git -C " + seed_ + " rm --quiet task.txt && git -C " + seed_ +
     " commit --quiet -m revert && git -C " + seed_ + " push --quiet " + bare_ + " HEAD:" + kTask);
  // The revert was committed through the shell instead of Push, so its id is read back from the
  // forge.
  const std::string commit = ForgeHead(kTask);
  std::unique_ptr<execution> exec = Start(commit);
  ASSERT_NE(exec, nullptr);
  const std::string before = Head();
  const vorn::Expected<squashResult> squashed = Squash(*exec, commit);
  ASSERT_THAT(squashed, IsOk());
  // This is the same answer as for a task that is already integrated: success, an empty Commit,
  // the head where it was and a clean tree.
  EXPECT_EQ(squashed->Commit, "");
  EXPECT_FALSE(squashed->Conflicts);
  EXPECT_EQ(Head(), before);
  EXPECT_EQ(Porcelain(), "");
}

// A task branch that moved on after the acceptance is integrated as it stands; a rewritten one
// is ignored; a tool run refuses both.
TEST_F(IntegrateTaskTest, AMovedTaskBranch) {
  // The rows differ in how the branch changed after the acceptance and in whether the run is a
  // tool run. A non-empty error means the squash must fail with just that text.
  struct Case {
    std::string name;
    bool rewrite = false;
    bool tool = false;
    bool integrates_new_head = false;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"moved on", false, false, true, ""},
      {"rewritten", true, false, false, ""},
      {"moved on in a tool run", false, true, false,
       "tool_source_changed: task branch vorn-task/task-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each case, since a line left by the first row would break the later
    // check that "moved past" is absent.
    log_.str("");
    const std::string accepted = Push(kTask, kWork, "task.txt", "accepted\n");
    // Pushing from the work branch again replaces the accepted commit with a sibling, so the
    // branch no longer contains it. Pushing from the task branch adds a descendant, which still
    // does.
    const std::string head = c.rewrite ? Push(kTask, kWork, "task.txt", "rewritten\n")
                                       : Push(kTask, kTask, "more.txt", "more\n");
    // The run is started with the accepted commit, not with the branch's current head, so the
    // squash itself has to notice the difference.
    std::unique_ptr<execution> exec = Start(accepted);
    ASSERT_NE(exec, nullptr);
    // The accepted commit of a rewritten branch is known from an earlier fetch.
    if (c.rewrite) Sh("git -C " + project_->Dir + " fetch --quiet " + bare_ + " " + accepted);
    // Tool only has to hold a value for the run to count as a tool run; an empty context is
    // enough.
    if (c.tool) exec->lease.Run->Tool = ToolContext{};
    const std::string before = Head();
    const vorn::Expected<squashResult> squashed = Squash(*exec, accepted);
    if (!c.error.empty()) {
      ASSERT_FALSE(squashed.has_value());
      EXPECT_EQ(squashed.error().message(), c.error);
      EXPECT_EQ(Head(), before);
    } else {
      ASSERT_THAT(squashed, IsOk());
      // TaskHeads and the commit message must both name the commit that was really applied: the
      // new head for "moved on", the accepted commit for "rewritten".
      const std::string used = c.integrates_new_head ? head : accepted;
      EXPECT_EQ(exec->integrationState->TaskHeads->at("project"), used);
      EXPECT_EQ(Message(), IntegratedMessage(used));
      // The text is "accepted" in both successful rows, but for different reasons. The moved
      // branch kept the file unchanged, and the rewritten branch's version was left unused.
      EXPECT_EQ(ReadAll(project_->Dir + "/task.txt"), "accepted\n");
      EXPECT_EQ(std::filesystem::exists(project_->Dir + "/more.txt"), c.integrates_new_head);
      const std::string line = fmt::format(
          "Task branch {} of project moved past the accepted commit; integrating {}\n", kTask,
          head);
      if (c.integrates_new_head) {
        EXPECT_THAT(Log(), HasSubstr(line));
      } else {
        EXPECT_THAT(Log(), Not(HasSubstr("moved past")));
      }
    }
    // Checkout and work branch go back to their starting point, so the next row begins at the fork
    // with a fresh clone.
    Sh("rm -rf " + project_->Dir);
    Sh("git -C " + bare_ + " update-ref refs/heads/" + kWork + " " + fork_);
  }
}

TEST_F(IntegrateTaskTest, UnavailableTaskSourcesAndNoSquashObject) {
  const std::string commit = Push(kTask, kWork, "task.txt", "task\n");
  // Forty hexadecimal digits have the form of a full object name, so the lookup fails because the
  // object is absent and not because the text is malformed.
  const std::string unknown(40, 'a');
  struct Case {
    std::string name;
    std::string commit;
    std::string fork;
    bool delete_branch = false;
    std::string error;
    // This field stands last with a default, so only the row that needs it has to spell it out.
    bool nameless = false;
  };
  // An unknown fork commit gives the same message as an unknown task commit, and the message names
  // the task commit in both cases.
  const std::vector<Case> cases = {
      {"no task branch", commit, fork_, true, "cannot fetch task branch of project"},
      {"unknown task commit", unknown, fork_, false,
       "accepted task commit " + unknown + " of project is unavailable"},
      {"unknown fork commit", commit, unknown, false,
       "accepted task commit " + commit + " of project is unavailable"},
      // Git makes no commit without a committer name.
      {"no committer", commit, fork_, false, "cannot prepare the squash of project", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    std::unique_ptr<execution> exec = Start(c.commit);
    ASSERT_NE(exec, nullptr);
    // Names and branches are changed after Start, so preparing the checkout succeeds and the
    // failure comes from the squash.
    if (c.nameless) project_->AuthorName.clear();
    if (c.delete_branch) Sh("git -C " + bare_ + " branch -q -D " + kTask);
    const std::string before = Head();
    const vorn::Expected<squashResult> squashed = Squash(*exec, c.commit, c.fork);
    ASSERT_FALSE(squashed.has_value());
    EXPECT_EQ(squashed.error().message(), c.error);
    // In each row the failure comes before the work branch moves.
    EXPECT_EQ(Head(), before);
    // The later rows fetch the task branch again. Deleting a branch leaves its commit in the
    // object store, so the ref can simply be set back to it.
    if (c.delete_branch) Sh("git -C " + bare_ + " update-ref refs/heads/" + kTask + " " + commit);
    Sh("rm -rf " + project_->Dir);
  }
}

// Failures of the apply end the squash with the checkout back at its head before the squash.
TEST_F(IntegrateTaskTest, AFailedSquashLeavesTheWorkBranchAtItsHead) {
  struct Case {
    std::string name;
    bool conflict = false;
    bool tool = false;
    std::string error;
  };
  // The rows cover three endings: an apply that stops without a conflict, a conflict in a tool
  // run, and a conflict the agent does not resolve within its attempts.
  const std::vector<Case> cases = {
      // Local changes the pick would overwrite: no conflict, a failed apply.
      {"apply failure", false, false, "squash of vorn-task/task-1 into project failed"},
      {"tool run conflict", true, true, "tool_source_changed: squash conflict in project"},
      {"the agent leaves markers twice", true, false,
       "integration_conflict: applying task task-1 to project conflicts in README; 2 "
       "resolution attempts failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    // The row without a conflict changes README on the task branch alone, so the uncommitted edit
    // made below is the sole obstacle to the apply.
    const std::string commit =
        c.conflict ? ConflictingTask() : Push(kTask, kWork, "README", "task\n");
    std::unique_ptr<execution> exec = Start(commit);
    ASSERT_NE(exec, nullptr);
    if (c.tool) exec->lease.Run->Tool = ToolContext{};
    if (!c.conflict) WriteAll(project_->Dir + "/README", "local\n");
    // The written file still holds conflict markers, so the check after an attempt reports README
    // as unresolved.
    Script({Writes("README", "<<<<<<< ours\ntask\n=======\nother\n>>>>>>> theirs\n")});
    const std::string before = Head();
    const vorn::Expected<squashResult> squashed = Squash(*exec, commit);
    ASSERT_FALSE(squashed.has_value());
    EXPECT_EQ(squashed.error().message(), c.error);
    EXPECT_EQ(Head(), before);
    // The clean tree also covers the first row: the uncommitted "local" text in README is
    // discarded together with the failed squash.
    EXPECT_EQ(Porcelain(), "");
    // Git keeps this file while a cherry-pick is in progress. If it were left behind, later Git
    // commands in the checkout would still find an unfinished pick.
    EXPECT_FALSE(std::filesystem::exists(project_->Dir + "/.git/CHERRY_PICK_HEAD"));
    // The fake agent's turn file and log go too, so the next row starts with the first scripted
    // turn and no recorded prompts.
    Sh("rm -rf " + project_->Dir + " " + script_ + ".turns " + fake_log_);
    Sh("git -C " + bare_ + " update-ref refs/heads/" + kWork + " " + fork_);
  }
}

// A conflict the agent resolves is committed as the integrated commit and recorded; the same
// conflict met again is resolved by Git's recorded resolution without the agent.
TEST_F(IntegrateTaskTest, TheAgentResolvesAConflictThatGitThenReplays) {
  const std::string commit = ConflictingTask();
  std::unique_ptr<execution> exec = Start(commit);
  ASSERT_NE(exec, nullptr);
  const std::string before = Head();
  // The resolution is a text that neither side wrote, so finding it in the commit proves that the
  // agent's file was used.
  Script({Writes("README", "task and other\n")});

  vorn::Expected<squashResult> squashed = Squash(*exec, commit);
  ASSERT_THAT(squashed, IsOk());
  // Conflicts tells that the apply met a conflict, not that one is left: here it is true although
  // the squash succeeded and the tree is clean.
  EXPECT_TRUE(squashed->Conflicts);
  EXPECT_EQ(squashed->Commit, Head());
  EXPECT_EQ(Sh("git -C " + project_->Dir + " rev-parse HEAD^"), before);
  EXPECT_EQ(Message(), IntegratedMessage(commit));
  EXPECT_EQ(ReadAll(project_->Dir + "/README"), "task and other\n");
  EXPECT_EQ(Porcelain(), "");
  EXPECT_FALSE(exec->integrationState->Pending.has_value());
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  const std::vector<std::string> paths = {"README"};
  // The prompt is rebuilt from the same inputs with an empty previous problem, as this was the
  // first attempt.
  EXPECT_EQ(prompts[0], squashPrompt(*exec->lease.Run, Project(*exec), Integration(*exec), paths,
                                     ""));
  EXPECT_THAT(Kinds(), ElementsAre("report_operation"));
  // The replay message must be absent now, because the check below looks for it in the same log
  // after the second squash.
  EXPECT_THAT(Log(), Not(HasSubstr("second attempt")));

  // The same squash again onto the same work branch: the recorded resolution applies.
  Sh("git -C " + project_->Dir + " reset --quiet --hard " + before);
  // The reset took the integrated commit off the branch, and its trailer with it. Otherwise this
  // call would skip the task as already integrated and meet no conflict.
  squashed = Squash(*exec, commit);
  ASSERT_THAT(squashed, IsOk());
  EXPECT_TRUE(squashed->Conflicts);
  EXPECT_EQ(Message(), IntegratedMessage(commit));
  EXPECT_EQ(ReadAll(project_->Dir + "/README"), "task and other\n");
  EXPECT_EQ(Porcelain(), "");
  // The count is still the one from the first squash, so the agent was not asked again, although
  // Conflicts is true once more.
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_THAT(Log(),
              HasSubstr("Git resolved the conflicts of the task in project on the second attempt\n"));
}

// The agent's usage limit in the middle of a resolution keeps the squash in progress and its
// record; the continuation asks the agent again with the same paths and commits.
TEST_F(IntegrateTaskTest, AUsageLimitKeepsTheSquashForTheContinuation) {
  const std::string commit = ConflictingTask();
  std::unique_ptr<execution> exec = Start(commit);
  ASSERT_NE(exec, nullptr);
  const std::string before = Head();
  // The first turn hits the usage limit and the second resolves the file, so each squash call
  // below uses one turn.
  Script({Limited(), Writes("README", "both\n")});

  vorn::Expected<squashResult> squashed = Squash(*exec, commit);
  ASSERT_FALSE(squashed.has_value());
  // The error must keep its type through all the layers, since callers recognise a usage limit by
  // quotaError and not by its text.
  EXPECT_NE(squashed.error().As<quotaError>(), nullptr) << squashed.error().message();
  ASSERT_TRUE(exec->integrationState->Pending.has_value());
  // This reference points into the optional that the second squash empties, so it may be used only
  // up to that call.
  const integrationSquash& pending = *exec->integrationState->Pending;
  EXPECT_EQ(pending.Alias, "project");
  EXPECT_EQ(pending.Before, before);
  // The pending record holds what a continuation cannot work out again without a new pick: the
  // head before the squash, the conflicting paths and the task's commits.
  EXPECT_THAT(pending.Files, ElementsAre("README"));
  EXPECT_EQ(pending.Task.Commit, commit);
  EXPECT_EQ(pending.Task.ForkSHA, fork_);
  EXPECT_EQ(Head(), before);
  // Git lists README as unmerged while HEAD has not moved, so the conflict is still open in the
  // working tree and was not rolled back.
  EXPECT_THAT(Sh("git -C " + project_->Dir + " diff --name-only --diff-filter=U"), "README");

  // The continuation: no fetch or new pick, straight to the agent with the same paths.
  Sh("git -C " + bare_ + " branch -q -D " + kTask);
  // With the task branch gone from the forge, a fetch would fail with "cannot fetch task branch of
  // project". Success here shows that the continuation works from its record.
  squashed = Squash(*exec, commit);
  ASSERT_THAT(squashed, IsOk());
  EXPECT_TRUE(squashed->Conflicts);
  EXPECT_EQ(Message(), IntegratedMessage(commit));
  EXPECT_EQ(ReadAll(project_->Dir + "/README"), "both\n");
  EXPECT_FALSE(exec->integrationState->Pending.has_value());
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  // Equal prompts show that the interrupted turn does not count as a previous attempt with a
  // problem to report.
  EXPECT_EQ(prompts[0], prompts[1]);
}

// ---- the base merge ---------------------------------------------------------------------------

TEST_F(IntegrateTaskTest, TheBaseMerge) {
  struct Case {
    std::string name;
    std::string base_file;  // what main gets: "" nothing, "README" a conflict
    bool block = false;
    std::string base = "main";
    std::string state;  // the base_sync sent, "" none
    std::string error;
    std::string log;
  };
  // The same conflict in work.txt appears twice: without blocking it is logged and the merge still
  // returns success, with blocking it becomes the error.
  const std::vector<Case> cases = {
      {"base unchanged", "", false, "main", "", "", ""},
      {"base merged", "base.txt", false, "main", "merged", "", "Merged main ("},
      {"base conflict", "work.txt", false, "main", "conflict", "",
       "Merge of main into project conflicts in work.txt; the change set's merge resolves it\n"},
      {"blocking base conflict", "work.txt", true, "main", "conflict",
       "base_conflict: merging main into project conflicts in work.txt", ""},
      {"missing base", "", false, "gone", "", "sync gone of project: target branch does not exist",
       ""},
  };
  // Some rows push to main, so its first head is kept and put back after each case.
  const std::string main_head = ForgeHead("main");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.str("");
    std::unique_ptr<execution> exec = Start(fork_);
    ASSERT_NE(exec, nullptr);
    exec->lease.Run->Project.BlockOnBaseConflict = c.block;
    Project(*exec).Base = c.base;
    // Main moves after the checkout was prepared, so integrateBase has to pick up a base newer
    // than the one the clone started with.
    if (!c.base_file.empty()) Push("main", "main", c.base_file, "base\n");
    const std::string before = Head();
    const vorn::Status merged = exec->integrateBase(ctx_, *project_, Project(*exec));
    if (c.error.empty()) {
      EXPECT_THAT(merged, IsOk());
    } else {
      ASSERT_FALSE(merged.has_value());
      EXPECT_EQ(merged.error().message(), c.error);
      // The missing base also fails, but it must not pass for a base conflict. In this table that
      // error kind goes with the blocking row alone.
      EXPECT_EQ(merged.error().Is(errBaseConflict()), c.block);
    }
    const std::vector<BaseSync> syncs = Syncs();
    // A sync is reported when the base was merged or conflicted. An unchanged base and a missing
    // one send nothing.
    if (c.state.empty()) {
      EXPECT_THAT(syncs, IsEmpty());
    } else {
      ASSERT_EQ(syncs.size(), 1u);
      EXPECT_EQ(syncs[0].State, c.state);
      EXPECT_EQ(syncs[0].Repository, "project");
    }
    if (c.state == "merged") {
      // After a merge the repository record, the reported sync and the checkout must name the same
      // commit.
      EXPECT_EQ(Project(*exec).Commit, Head());
      EXPECT_EQ(syncs[0].Head, Head());
      EXPECT_EQ(Sh("git -C " + project_->Dir + " log -1 --format=%s"),
                std::string("Merge main into ") + kWork);
    } else {
      // Without a merge the record stays empty and the checkout returns to its old head, also in
      // the non-blocking conflict row where the call succeeds.
      EXPECT_EQ(Project(*exec).Commit, "");
      EXPECT_EQ(Head(), before);
      EXPECT_EQ(Porcelain(), "");
    }
    if (!c.log.empty()) {
      EXPECT_THAT(Log(), HasSubstr(c.log));
    }
    Sh("rm -rf " + project_->Dir);
    Sh("git -C " + bare_ + " update-ref refs/heads/" + kWork + " " + fork_);
    Sh("git -C " + bare_ + " update-ref refs/heads/main " + main_head);
  }
}

// ---- the integrate run ------------------------------------------------------------------------

TEST_F(IntegrateTaskTest, AnIntegrationWithoutAcceptedChangesIsRefused) {
  // Two forms of nothing to integrate are covered: no integration in the run at all, and one with
  // an empty repository list. Both get the same refusal.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    std::unique_ptr<execution> exec = Start(fork_);
    ASSERT_NE(exec, nullptr);
    if (present) {
      exec->lease.Run->Integration->Repositories.clear();
    } else {
      exec->lease.Run->Integration.reset();
    }
    const vorn::Status result = exec->integrateTask(ctx_, *project_, Head());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "integration without accepted task changes");
    // The refusal comes before anything is reported, so no event kind is recorded.
    EXPECT_THAT(Kinds(), IsEmpty());
    Sh("rm -rf " + project_->Dir);
  }
}

}  // namespace
}  // namespace vorn::aiworker
