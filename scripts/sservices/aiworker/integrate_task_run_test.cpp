// Whole integrate runs through the work of a run: the checkout, the squash, the publication on
// the forge's test server, the task branch settled and the completion reported; with the
// recorded resolutions of an earlier integration and the continuation after a usage limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scripts/sservices/aiworker/integrate_task.h"
#include "scripts/sservices/aiworker/integrate_task_fixture_test.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::IsOk;

// Drives integrate runs through execution::work and checks the outcome from outside: commits and
// branches in the forge's bare repository, events in the fake API, the worker's log and the
// commands the fake script runner saw. A test first pushes the work and task branches, scripts the
// agent's turns if a conflict is expected and sets the pull request routes; then it builds the run
// and hands it to Work. IntegrateRun copies fork_, so a test that moves the fork must assign it
// before building the run. The log, the prompts and the seen commands add up over all runs of one
// test.
class IntegrateRunTest : public IntegrateTaskTest {
 protected:
  void SetUp() override {
    IntegrateTaskTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // again here before worker_ is used.
    if (HasFatalFailure()) return;
    // Regeneration after a conflict needs prepared modules, so the default runner offers them; the
    // table test below brings its own runner to vary this.
    scripts_.offerPrepare = true;
    worker_->Scripts = &scripts_;
  }

  // The work of `run`, claimed now, with the fixture's Git home.
  vorn::Status Work(const aiworker::Run& run, std::unique_ptr<execution>* kept = nullptr) {
    std::unique_ptr<execution> exec = Claim(run);
    EXPECT_NE(exec, nullptr);
    // The expectation above only records the failure; the returned error is what makes the
    // caller's ASSERT_THAT stop the test.
    if (!exec) return Fail(Error("not claimed"));
    exec->gitHome = tmp_.path() + "/home";
    const vorn::Status result = exec->work(ctx_);
    // The execution is handed out on failure too: the usage limit test reads the handoff and the
    // repositories of a run that stopped. The result is taken before this move, which leaves exec
    // empty.
    if (kept != nullptr) *kept = std::move(exec);
    return result;
  }
  // The completion event of `run`.
  Update Completed(const std::string& run) const {
    const std::vector<Update> events = api_->events(run);
    EXPECT_FALSE(events.empty());
    // The completion has to be the last event. If another event is last, no failure is recorded
    // here; the empty Update has to fail the caller's own checks, so look at a field such as
    // Status or the size of TaskRepositories.
    if (events.empty() || events.back().Kind != "completed") return Update{};
    return events.back();
  }
  // The checkout of run `id` (named by its integration checkout when it has one).
  std::string CheckoutOf(const std::string& name) const {
    // A run without an integration checkout uses its own ID, so run-a works in .integrate/run-a;
    // runs that share integration-1 share .integrate/integration-1.
    return worker_->Root + "/" + kFixtureWorker + "/.integrate/" + name;
  }
  // The vorn commands the sandbox ran, with their arguments.
  std::vector<std::string> Commands() const {
    // One line per RunScript call in the order run, the arguments joined by spaces: the command
    // run:script with the argument --path=scripts/check.vorn gives "run:script
    // --path=scripts/check.vorn". Other recorded calls are left out.
    std::vector<std::string> out;
    for (const testing::FakeScriptRunner::Seen& seen : scripts_.seen()) {
      if (seen.Call != "RunScript") continue;
      std::string line = seen.Command;
      for (const std::string& arg : seen.Args) line += " " + arg;
      out.push_back(line);
    }
    return out;
  }

  testing::FakeScriptRunner scripts_;
};

// The main road through the work of an integrate run, then a second run of the same task that
// finds the task on the work branch.
TEST_F(IntegrateRunTest, ARunCompletesAndASecondRunSkipsThroughTheTrailer) {
  const std::string commit = Push(kTask, kWork, "task.txt", "task\n");
  // Pushed after the task forked, so the work branch has moved on and the squash must get this
  // commit as its parent, not the fork.
  const std::string other = Push(kWork, kWork, "other.txt", "other\n");
  RoutePulls(5);
  ASSERT_THAT(Work(IntegrateRun("run-a", commit)), IsOk());

  const std::string integrated = ForgeHead(kWork);
  EXPECT_EQ(Sh("git -C " + bare_ + " log -1 --format=%B " + integrated), IntegratedMessage(commit));
  EXPECT_EQ(Sh("git -C " + bare_ + " rev-parse " + integrated + "^"), other);
  // The task branch goes on from the integrated result.
  const std::string task_head = ForgeHead(kTask);
  // %P lists the parents in order: the accepted commit first, then the squash. The new head
  // therefore descends from the old task head, and the task's own history stays reachable.
  EXPECT_EQ(Sh("git -C " + bare_ + " log -1 --format=%P%n%s " + task_head),
            commit + " " + integrated + "\nContinue the board task from the integrated work branch");
  // Equal trees mean the task branch now also holds other.txt, so further work on the task starts
  // with no difference from the work branch.
  EXPECT_EQ(Sh("git -C " + bare_ + " rev-parse " + task_head + "^{tree}"),
            Sh("git -C " + bare_ + " rev-parse " + integrated + "^{tree}"));
  const Update done = Completed("run-a");
  EXPECT_EQ(done.Status, "completed");
  EXPECT_EQ(done.Commit, integrated);
  EXPECT_EQ(done.PR, 5);
  EXPECT_EQ(done.PRURL, PullUrl(5));
  EXPECT_FALSE(done.ConflictsResolved);
  ASSERT_EQ(done.TaskRepositories.size(), 1u);
  EXPECT_EQ(done.TaskRepositories[0].Alias, "project");
  EXPECT_EQ(done.TaskRepositories[0].IntegratedCommit, integrated);
  // Fork and commit are the same new head, so the range between them is empty until the task is
  // worked on again.
  EXPECT_EQ(done.TaskRepositories[0].ForkSHA, task_head);
  EXPECT_EQ(done.TaskRepositories[0].Commit, task_head);
  EXPECT_FALSE(done.TaskRepositories[0].Deleted);
  EXPECT_THAT(Kinds("run-a"), Contains("pushed"));
  // The pick was clean and the run names no script, so neither regeneration nor a script may run.
  EXPECT_THAT(Commands(), IsEmpty());
  EXPECT_THAT(Log(), HasSubstr("Integrated task task-1 into vorn/work-1\n"));

  // The same accepted commit again: nothing is integrated, pushed or moved.
  ASSERT_THAT(Work(IntegrateRun("run-b", commit)), IsOk());
  // The squash's message carries the trailer Vorn-Task-Commit with this same commit, which is how
  // the second run recognises the task on the work branch.
  EXPECT_EQ(ForgeHead(kWork), integrated);
  EXPECT_EQ(ForgeHead(kTask), task_head);
  EXPECT_THAT(Log(), HasSubstr("project already holds task task-1; skipping\n"));
  const Update again = Completed("run-b");
  EXPECT_EQ(again.Status, "completed");
  EXPECT_THAT(Kinds("run-b"), Not(Contains("pushed")));
  ASSERT_EQ(again.TaskRepositories.size(), 1u);
  // A skipped repository reports no squash of its own, and its fork is the accepted commit itself,
  // not the fork_ the run was given.
  EXPECT_EQ(again.TaskRepositories[0].IntegratedCommit, "");
  EXPECT_EQ(again.TaskRepositories[0].ForkSHA, commit);
  EXPECT_EQ(again.TaskRepositories[0].Commit, commit);
}

// With delete_task_branch the task branch goes only while it names the head integrated; one
// that moved meanwhile stays, and the run completes either way.
TEST_F(IntegrateRunTest, DeletingTheTaskBranch) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved);
    log_.str("");
    // The first pass leaves its squash on the work branch, so the second pass must fork from the
    // new head.
    fork_ = ForgeHead(kWork);
    // The second pass needs a different text: task.txt already holds "task" on the work branch by
    // then, and writing it again would change nothing.
    const std::string commit = Push(kTask, kWork, "task.txt", moved ? "moved\n" : "task\n");
    std::string moved_head;
    // Runs before each command of the worker's launcher. Just before the first one that carries a
    // lease it pushes late.txt to the task branch, so the lease names a head that is already out
    // of date and the forge rejects the push. Once moved_head is set, the branch is not moved
    // again.
    launcher_.before = [&](const process::Command& c) {
      if (!moved || !moved_head.empty()) return;
      for (const std::string& arg : c.args) {
        if (arg.starts_with("--force-with-lease=")) moved_head = Push(kTask, kTask, "late.txt", "late\n");
      }
    };
    RoutePulls(5);
    aiworker::Run run = IntegrateRun(moved ? "run-moved" : "run-kept", commit);
    run.DeleteTaskBranch = true;
    ASSERT_THAT(Work(run), IsOk());
    // The hook captures moved and moved_head by reference, and both end with this pass.
    launcher_.before = nullptr;

    const Update done = Completed(run.ID);
    EXPECT_EQ(done.Status, "completed");
    ASSERT_EQ(done.TaskRepositories.size(), 1u);
    const TaskRepositoryState& state = done.TaskRepositories[0];
    EXPECT_EQ(state.IntegratedCommit, ForgeHead(kWork));
    EXPECT_EQ(state.Deleted, !moved);
    if (moved) {
      // The state names the head that was integrated, not moved_head: the late commit is not part
      // of the squash and must not be reported as if it were.
      EXPECT_EQ(state.ForkSHA, commit);
      EXPECT_EQ(state.Commit, commit);
      EXPECT_EQ(ForgeHead(kTask), moved_head);
      EXPECT_THAT(Log(), HasSubstr(fmt::format("Task branch {} of project stays: push rejected; "
                                               "the task branch moved\n",
                                               kTask)));
    } else {
      EXPECT_EQ(state.ForkSHA, "");
      EXPECT_EQ(state.Commit, "");
      EXPECT_EQ(Sh("git -C " + bare_ + " branch --list " + kTask), "");
      EXPECT_THAT(Log(), HasSubstr(fmt::format("Removed the integrated task branch {} of project\n",
                                               kTask)));
    }
  }
}

// A conflict resolved by the agent in one integration is resolved by Git in a later one from
// the worker's recorded resolutions, without the agent; both regenerate and run the script.
TEST_F(IntegrateRunTest, RecordedResolutionsOfAnEarlierIntegrationResolveTheConflict) {
  // The model goes onto the work branch before the task forks, so both sides have it and only
  // README conflicts; without it the run would skip "re".
  fork_ = Push(kWork, kWork, "herd/_model.vorn", "model\n");
  const std::string commit = ConflictingTask();
  // Kept so that the work branch can be put back to the state the first run met.
  const std::string work_head = ForgeHead(kWork);
  Script({Writes("README", "task and other\n")});
  RoutePulls(5);
  aiworker::Run run = IntegrateRun("run-a", commit);
  run.Project.ScriptPath = "scripts/check.vorn";
  ASSERT_THAT(Work(run), IsOk());
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_TRUE(Completed("run-a").ConflictsResolved);
  EXPECT_THAT(Commands(), ElementsAre("re", "run:script --path=scripts/check.vorn"));
  EXPECT_EQ(Sh("git -C " + bare_ + " show " + kWork + ":README"), "task and other");

  // The same task meets the same work branch again, in a new checkout.
  Sh("git -C " + bare_ + " update-ref refs/heads/" + kWork + " " + work_head);
  // The first run moved both branches. With its squash still on the work branch, the second run
  // would find the trailer and skip, and no conflict would arise.
  Sh("git -C " + bare_ + " update-ref refs/heads/" + kTask + " " + commit);
  log_.str("");
  run.ID = "run-b";
  ASSERT_THAT(Work(run), IsOk());
  // The prompt log spans both runs, so a count that is still one shows that the second run did not
  // ask the agent.
  EXPECT_EQ(Prompts().size(), 1u);
  EXPECT_THAT(Log(),
              HasSubstr("Git resolved the conflicts of the task in project on the second attempt\n"));
  // Conflicts that Git settles from recorded resolutions count as resolved too, which is why
  // regeneration and the script run a second time.
  EXPECT_TRUE(Completed("run-b").ConflictsResolved);
  EXPECT_THAT(Commands(), ElementsAre("re", "run:script --path=scripts/check.vorn", "re",
                                      "run:script --path=scripts/check.vorn"));
  EXPECT_EQ(Sh("git -C " + bare_ + " show " + kWork + ":README"), "task and other");
  EXPECT_EQ(Sh("git -C " + bare_ + " log -1 --format=%B " + kWork), IntegratedMessage(commit));
}

// Regeneration and the project script run only after resolved conflicts in a project with a
// script; regeneration also needs the model and prepared modules.
TEST_F(IntegrateRunTest, RegenerationAndTheScriptAfterResolvedConflicts) {
  const std::string start = fork_;
  const std::string check = "run:script --path=scripts/check.vorn";
  // The failing_ fields are the exit statuses the fake returns, 0 for success. commands is the
  // exact list expected in order, and an empty error means that the run must succeed.
  struct Case {
    std::string name;
    bool conflict = false;
    bool model = false;
    bool prepared = false;
    std::string script_path;
    int failing_re = 0;
    int failing_script = 0;
    std::vector<std::string> commands;
    std::string error;
  };
  // The first row has everything but a conflict and runs nothing. The next three each take away
  // one condition: without a script nothing runs, while without the model or prepared modules only
  // "re" is dropped. The last two show that a failed "re" stops the run before the script, and
  // that a failing script fails the run.
  const std::vector<Case> cases = {
      {"no conflicts", false, true, true, "scripts/check.vorn", 0, 0, {}, ""},
      {"no script", true, true, true, "", 0, 0, {}, ""},
      {"no model", true, false, true, "scripts/check.vorn", 0, 0, {check}, ""},
      {"modules not prepared", true, true, false, "scripts/check.vorn", 0, 0, {check}, ""},
      {"everything", true, true, true, "scripts/check.vorn", 0, 0, {"re", check}, ""},
      {"regeneration fails", true, true, true, "scripts/check.vorn", 1, 0, {"re"},
       "regenerate after resolving conflicts: re exited with status 1"},
      {"the script fails", true, true, true, "scripts/check.vorn", 0, 2, {"re", check},
       "run:script exited with status 2"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sh("git -C " + bare_ + " update-ref refs/heads/" + kWork + " " + start);
    // Each row starts from the same work head, put back above, so a model pushed by an earlier row
    // cannot leak into a row without one.
    fork_ = c.model ? Push(kWork, kWork, "herd/_model.vorn", "model\n") : start;
    const std::string commit =
        c.conflict ? ConflictingTask() : Push(kTask, kWork, "task.txt", "task\n");
    Script({Writes("README", "task and other\n")});
    testing::FakeScriptRunner scripts;
    scripts.offerPrepare = c.prepared;
    // A non-zero status is a command that ran and failed, not an error of the runner; the run
    // turns it into its own message, so 1 from "re" ends in "re exited with status 1".
    scripts.onRun = [&](const ScriptRun& run) -> vorn::Expected<int> {
      return run.Command == "re" ? c.failing_re : c.failing_script;
    };
    worker_->Scripts = &scripts;
    RoutePulls(5);
    // Events are looked up by run ID, so a fresh ID for each row, run-1 to run-7, keeps Completed
    // from reading an earlier row's completion.
    aiworker::Run run = IntegrateRun("run-" + std::to_string(++row), commit);
    run.Project.ScriptPath = c.script_path;
    const vorn::Status result = Work(run);
    std::vector<std::string> commands;
    for (const testing::FakeScriptRunner::Seen& seen : scripts.seen()) {
      if (seen.Call != "RunScript") continue;
      std::string line = seen.Command;
      for (const std::string& arg : seen.Args) line += " " + arg;
      commands.push_back(line);
    }
    EXPECT_EQ(commands, c.commands);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
      EXPECT_EQ(Completed(run.ID).ConflictsResolved, c.conflict);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
    // The row's runner ends with this pass, so the worker gets the fixture's runner back.
    worker_->Scripts = &scripts_;
  }
}

// The agent's usage limit in the middle of a resolution hands the run off with its
// integration checkpoint; the continuation on the same worker and checkout merges no base
// again, asks the agent again with the same paths and completes.
TEST_F(IntegrateRunTest, TheContinuationAfterAUsageLimitFinishesThePendingSquash) {
  const std::string commit = ConflictingTask();
  // The turns span both runs: the first ends on the limit without writing anything, and the
  // second, played for the continuation, resolves README.
  Script({Limited(), Writes("README", "both\n")});
  RoutePulls(5);
  aiworker::Run first = IntegrateRun("run-a", commit);
  // Both runs name the same integration checkout; this is what lets the second one find the
  // half-applied squash and its checkpoint.
  first.IntegrationCheckout = "integration-1";
  std::unique_ptr<execution> stopped;
  const vorn::Status limited = Work(first, &stopped);
  ASSERT_FALSE(limited.has_value());
  EXPECT_NE(limited.error().As<quotaError>(), nullptr) << limited.error().message();
  ASSERT_TRUE(stopped->handoff.has_value());
  // The pending conflict lives in this worker's checkout, so the handoff is tied to the worker;
  // the continuation names it in ResumeWorkerID.
  EXPECT_FALSE(stopped->handoff->Portable);
  EXPECT_TRUE(std::filesystem::exists(worker_->Root + "/" + kFixtureWorker +
                                      "/.integration-checkpoints/integration-1/state.json"));
  // A base merge would now bring this in.
  Push("main", "main", "base.txt", "base\n");

  aiworker::Run next = IntegrateRun("run-b", commit);
  next.IntegrationCheckout = "integration-1";
  next.ResumeReason = "quota";
  next.ResumeRetained = true;
  next.ResumeOf = "run-a";
  next.ResumeWorkerID = kFixtureWorker;
  // IntegrateRun leaves the repositories empty; the continuation takes over the entries the
  // stopped run worked with.
  next.Repositories = stopped->lease.Run->Repositories;
  ASSERT_THAT(Work(next), IsOk());

  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  // Identical prompts mean the same conflicted paths and checkout, and no note of an earlier
  // problem: a turn lost to the limit does not count as a failed attempt.
  EXPECT_EQ(prompts[0], prompts[1]);
  EXPECT_THAT(Syncs("run-b"), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(CheckoutOf("integration-1") + "/base.txt"));
  EXPECT_EQ(Sh("git -C " + bare_ + " show " + kWork + ":README"), "both");
  EXPECT_EQ(Sh("git -C " + bare_ + " log -1 --format=%B " + kWork), IntegratedMessage(commit));
  const Update done = Completed("run-b");
  EXPECT_TRUE(done.ConflictsResolved);
  ASSERT_EQ(done.TaskRepositories.size(), 1u);
  EXPECT_EQ(done.TaskRepositories[0].IntegratedCommit, ForgeHead(kWork));
}

// A task accepted in a module and in the project is squashed into the module first, then into
// the project; each repository reports its own task state.
TEST_F(IntegrateRunTest, TheModuleIsIntegratedBeforeTheProject) {
  const std::string lib_bare = forge_ + "/owner/lib.git";
  const std::string lib_seed = tmp_.path() + "/libseed";
  Sh("git init --quiet --bare -b main " + lib_bare + " && git -C " + seed_ + " push --quiet " +
     lib_bare + " main:main && git clone --quiet " + lib_bare + " " + lib_seed);
  server_->Serve("owner/lib");
  // The module's counterpart of Push: commits `file`, with its own name as content, on top of
  // `from` in the module's repository and pushes it as `branch`; gives the new head.
  const auto push_lib = [&](const std::string& branch, const std::string& from,
                            const std::string& file) {
    Sh("git -C " + lib_seed + " fetch --quiet origin " + from + " && git -C " + lib_seed +
       " checkout --quiet -B " + branch + " FETCH_HEAD");
    const std::string head = Commit(lib_seed, file, file + "\n");
    Sh("git -C " + lib_seed + " push --quiet origin HEAD:refs/heads/" + branch);
    return head;
  };
  const std::string lib_fork = push_lib(kWork, "main", "lib.txt");
  const std::string lib_commit = push_lib(kTask, kWork, "libtask.txt");
  // The module list is part of the project's fork, so it is no change of the task and the squash
  // does not carry it.
  fork_ = Push(kWork, kWork, "herd/_modules.vorn",
               "pull --name=lib --from=" + server_->Origin() + "/owner/lib.git --branch=main\n");
  const std::string commit = Push(kTask, kWork, "task.txt", "task\n");

  std::vector<std::string> squashed_in;
  launcher_.before = [&](const process::Command& c) {
    // The pair of cherry-pick and --no-commit picks out the squash among the Git commands; its
    // directory tells which repository is squashed, and the vector keeps the order.
    if (std::find(c.args.begin(), c.args.end(), "cherry-pick") != c.args.end() &&
        std::find(c.args.begin(), c.args.end(), "--no-commit") != c.args.end()) {
      squashed_in.push_back(c.dir);
    }
  };
  aiworker::Run run = IntegrateRun("run-a", commit);
  WorkerRepository project;
  project.Alias = "project";
  project.Origin = server_->Origin();
  project.Repository = "owner/name";
  project.Base = "main";
  project.Path = ".";
  project.Branch = kWork;
  WorkerRepository lib = project;
  lib.Alias = "lib";
  lib.Repository = "owner/lib";
  lib.Path = ".vorn/modules/lib";
  // The project is listed first on purpose: the squashes must still go module first, while the
  // completion reports the repositories in this listed order.
  run.Repositories = {project, lib};
  run.Integration->Repositories.push_back(
      {.Alias = "lib", .ForkSHA = lib_fork, .Commit = lib_commit});
  RoutePulls(5);
  const std::string lib_pulls = "/api/v1/repos/owner/lib/pulls";
  const PullRequest lib_pull{.Number = 7, .State = "open",
                             .URL = server_->Origin() + "/owner/lib/pulls/7"};
  const std::string lib_json = json::WriteCompact(PullRequestJson().Write(lib_pull));
  server_->Route(lib_pulls + "?state=open&limit=50&page=1&sort=newest", {.body = "[]"});
  server_->Route(lib_pulls, {.status = 201, .body = lib_json});
  server_->Route(lib_pulls + "/7", {.body = lib_json});
  ASSERT_THAT(Work(run), IsOk());
  launcher_.before = nullptr;

  const std::string checkout = CheckoutOf("run-a");
  EXPECT_THAT(squashed_in, ElementsAre(checkout + "/.vorn/modules/lib", checkout));
  const std::string lib_head = Sh("git -C " + lib_bare + " rev-parse refs/heads/" + kWork);
  EXPECT_EQ(Sh("git -C " + lib_bare + " log -1 --format=%B " + lib_head),
            IntegratedMessage(lib_commit));
  EXPECT_EQ(Sh("git -C " + bare_ + " log -1 --format=%B " + kWork), IntegratedMessage(commit));
  const Update done = Completed("run-a");
  ASSERT_EQ(done.TaskRepositories.size(), 2u);
  EXPECT_EQ(done.TaskRepositories[0].Alias, "project");
  EXPECT_EQ(done.TaskRepositories[0].IntegratedCommit, ForgeHead(kWork));
  EXPECT_EQ(done.TaskRepositories[1].Alias, "lib");
  EXPECT_EQ(done.TaskRepositories[1].IntegratedCommit, lib_head);
  EXPECT_EQ(done.TaskRepositories[1].Commit,
            Sh("git -C " + lib_bare + " rev-parse refs/heads/" + kTask));
  // The run's own commit is the project's head; the module's squash appears only in its repository
  // state.
  EXPECT_EQ(done.Commit, ForgeHead(kWork));
}

// A repository the checkpoint marks done is neither merged nor squashed again; its recorded
// squash is still reported.
TEST_F(IntegrateRunTest, RepositoriesDoneInTheCheckpointAreLeftAlone) {
  const std::string commit = Push(kTask, kWork, "task.txt", "task\n");
  // Moves the base past the work branch, so a base merge would have something to bring in and
  // would show up as a base_sync event.
  Push("main", "main", "base.txt", "base\n");
  std::unique_ptr<execution> exec = Start(commit);
  ASSERT_NE(exec, nullptr);
  // Done is what makes the run pass over the project. The other two maps supply what the
  // completion reports: Squashed the integrated commit and TaskHeads the task's head.
  exec->integrationState = integrationCheckpoint{
      .Done = std::map<std::string, bool>{{"project", true}},
      .Squashed = std::map<std::string, std::string>{{"project", fork_}},
      .TaskHeads = std::map<std::string, std::string>{{"project", commit}}};
  // Nothing may fetch the task branch.
  Sh("git -C " + bare_ + " branch -q -D " + kTask);
  const std::string before = Head();
  // Called directly instead of through work, so that the checkpoint set above is the state the
  // integration starts from.
  ASSERT_THAT(exec->integrateTask(ctx_, *project_, before), IsOk());
  EXPECT_EQ(Head(), before);
  EXPECT_EQ(ForgeHead(kWork), before);
  EXPECT_THAT(Syncs(), IsEmpty());
  EXPECT_THAT(Kinds(), Not(Contains("pushed")));
  const Update done = Completed(kIntegrateRunID);
  EXPECT_FALSE(done.ConflictsResolved);
  ASSERT_EQ(done.TaskRepositories.size(), 1u);
  // Both values can only come from the checkpoint, since this run makes no squash and the task
  // branch is gone from the forge.
  EXPECT_EQ(done.TaskRepositories[0].IntegratedCommit, fork_);
  EXPECT_EQ(done.TaskRepositories[0].Commit, commit);
}

}  // namespace
}  // namespace vorn::aiworker
