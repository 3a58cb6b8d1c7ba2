// The work of a run that continues an earlier attempt or stops to be continued: adoption of
// an earlier task-branch checkout, the checkpoint on the way out, and the restart ancestor's
// publication record, end to end through `work` with real Git and the fake worker API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/handoff.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "scripts/sservices/aiworker/task_branch.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "scripts/sservices/aiworker/workspace.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeScriptRunner;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::IsOk;

// Runs carried by the built-in `work` of a worker whose world runs real Git.
class WorkContinuationTest : public RunGitTest {
 protected:
  void SetUp() override {
    RunGitTest::SetUp();
    if (HasFatalFailure()) return;
    git_world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, system_clock_, launcher_, *http_, random_, fake_.in, fake_.out,
                         fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    worker_->World = git_world_.get();
    worker_->Root = tmp_.path() + "/state";
    worker_->Scripts = &scripts_;
    scripts_.offerPrepare = true;
    std::filesystem::create_directories(worker_->Root);
    std::filesystem::create_directories(tmp_.path() + "/home");
  }

  // An execute run of the task "task-1" on the task branch `branch`.
  aiworker::Run TaskRun(const std::string& id, const std::string& branch) {
    aiworker::Run run;
    run.ID = id;
    run.TaskID = "task-1";
    run.WorkID = "work-" + id;
    run.TaskBranch = true;
    run.Kind = "execute";
    run.Branch = branch;
    run.Project = {.Origin = server_->Origin(), .Repository = "owner/name", .Base = "main"};
    return run;
  }
  std::unique_ptr<execution> Start(aiworker::Run run) {
    std::unique_ptr<execution> e = Claim(std::move(run));
    if (e != nullptr) e->gitHome = tmp_.path() + "/home";
    return e;
  }
  std::string CheckoutOf(const std::string& branch) {
    Expected<std::string> dir =
        CheckoutDirectory(*disk_, worker_->Root, kFixtureWorker, "owner/name", branch);
    EXPECT_THAT(dir, IsOk());
    return dir ? *dir : "";
  }
  std::string Head(const std::string& dir) { return Sh("git -C " + dir + " rev-parse HEAD"); }
  // The moved-aside checkouts of `prefix`, beside it.
  static std::vector<std::string> Aside(const std::string& prefix) {
    std::vector<std::string> out;
    const std::filesystem::path parent = std::filesystem::path(prefix).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(parent)) {
      const std::string path = entry.path().string();
      if (path.starts_with(prefix + "-")) out.push_back(path);
    }
    return out;
  }
  // Fails unless `result` is the stop at the agent, which this worker cannot start.
  static void ExpectAgentMissing(const vorn::Status& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().message(), HasSubstr("no agent can be started by this worker"));
  }

  std::unique_ptr<outside::Outside> git_world_;
  FakeScriptRunner scripts_;
};

// A task-branch execute run finds the checkout of an earlier attempt: its uncommitted work is
// committed and pushed before the branch is checked out; a checkout of another branch is
// moved aside beside the checkout and a fresh one follows.
TEST_F(WorkContinuationTest, AnEarlierTaskCheckoutIsAdoptedOrMovedAside) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> arrange;
    bool adopted;
  } cases[] = {
      {"uncommitted work", [](const std::string& dir) { WriteAll(dir + "/work.txt", "w\n"); },
       true},
      {"another branch",
       [this](const std::string& dir) {
         Sh("git -C " + dir + " checkout --quiet -b other");
         WriteAll(dir + "/work.txt", "w\n");
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string branch = "vorn-task/adopt" + std::to_string(n);
    const std::string earlier_id = "6f1c2d3e-0000-4000-8000-00000000010" + std::to_string(n);
    const std::string id = "6f1c2d3e-0000-4000-8000-00000000020" + std::to_string(n++);
    std::unique_ptr<execution> earlier = Start(TaskRun(earlier_id, branch));
    ASSERT_NE(earlier, nullptr);
    ExpectAgentMissing(earlier->work(ctx_));
    const std::string checkout = CheckoutOf(branch);
    c.arrange(checkout);

    std::unique_ptr<execution> e = Start(TaskRun(id, branch));
    ASSERT_NE(e, nullptr);
    ExpectAgentMissing(e->work(ctx_));
    EXPECT_EQ(e->dir, checkout);
    const std::vector<std::string> aside = Aside(checkout + ".retained");
    if (c.adopted) {
      EXPECT_EQ(ForgeSubject(branch),
                std::string("WIP: earlier attempt of the board task, adopted by ") + id);
      EXPECT_THAT(Log(), HasSubstr("Adopted uncommitted work of an earlier attempt on " +
                                   branch + "\n"));
      EXPECT_EQ(Head(checkout), ForgeHead(branch));
      EXPECT_EQ(ReadAll(checkout + "/work.txt"), "w\n");
      EXPECT_THAT(aside, IsEmpty());
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAll(aside[0] + "/work.txt"), "w\n");
    EXPECT_THAT(Log(), HasSubstr("Moved the earlier checkout aside to " + aside[0] + ": "));
    EXPECT_FALSE(std::filesystem::exists(checkout + "/work.txt"));
    EXPECT_EQ(Head(checkout), ForgeHead("main"));
    EXPECT_EQ(Sh("git -C " + checkout + " rev-parse --abbrev-ref HEAD"), branch);
  }
}

// A run stopped by worker control while it works records its checkpoint on the way out of
// `work`, while it still holds the checkout lock: the unfinished work is committed and pushed
// to the task branch, and the checkpoint is what control-checkpoint sends.
TEST_F(WorkContinuationTest, AWorkerControlStopCheckpointsBeforeTheLockIsFree) {
  const std::string branch = "vorn-task/control";
  const std::string id = "6f1c2d3e-0000-4000-8000-000000000301";
  std::unique_ptr<execution> e = Start(TaskRun(id, branch));
  ASSERT_NE(e, nullptr);
  const std::string lock_file =
      worker_->Root + "/" + kFixtureWorker + "/.checkout-locks/task-1.lock";
  const std::string checkout = CheckoutOf(branch);
  auto [run_ctx, cancel] = ctx_.WithCancel();
  // The stop comes while the sources are prepared, with the agent's work half done.
  scripts_.onPrepare = [&, cancel = cancel](ScriptRun&) -> vorn::Status {
    WriteAll(checkout + "/work.txt", "half done\n");
    cancel.Cancel(errWorkerControlRequested());
    return Ok();
  };
  std::atomic<int> pushes = 0;
  std::atomic<int> pushes_unlocked = 0;
  launcher_.before = [&](const process::Command& c) {
    if (std::find(c.args.begin(), c.args.end(), "push") == c.args.end()) return;
    ++pushes;
    if (lockWorker(*disk_, lock_file)) ++pushes_unlocked;
  };
  const vorn::Status result = e->work(run_ctx);
  launcher_.before = nullptr;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(pushes_unlocked, 0);
  EXPECT_THAT(lockWorker(*disk_, lock_file), IsOk());  // free once `work` returned

  ASSERT_TRUE(e->handoff.has_value());
  EXPECT_TRUE(e->handoff->Portable);
  EXPECT_EQ(e->handoff->ResumeAt, checkpointTime(clock_.Now()));
  EXPECT_EQ(ForgeSubject(branch), std::string("WIP: interrupted board task (") + id + ")");
  ASSERT_EQ(e->handoff->Repositories.size(), 1u);
  EXPECT_EQ(e->handoff->Repositories[0].Commit, ForgeHead(branch));
  EXPECT_EQ(e->handoff->Repositories[0].PublishedSHA, ForgeHead(branch));

  const vorn::Status finished = e->finishWorkerControl(ctx_, *e->handoff);
  ASSERT_FALSE(finished.has_value());
  EXPECT_TRUE(finished.error().Is(errRunReleased()));
  const std::vector<json::Value> bodies = Bodies("/runs/" + id + "/control-checkpoint");
  ASSERT_EQ(bodies.size(), 1u);
  const json::Value* sent = bodies[0].Find("handoff");
  ASSERT_NE(sent, nullptr);
  EXPECT_THAT(json::WriteCompact(*sent), HasSubstr(R"("portable":true)"));
  EXPECT_THAT(json::WriteCompact(*sent), HasSubstr("\"commit\":\"" + ForgeHead(branch) + "\""));
}

// Other failures of the work and stops before the lock leave no checkpoint.
TEST_F(WorkContinuationTest, OtherEndingsRecordNoCheckpoint) {
  const std::string branch = "vorn-task/plain";
  std::unique_ptr<execution> e = Start(TaskRun("6f1c2d3e-0000-4000-8000-000000000401", branch));
  ASSERT_NE(e, nullptr);
  ExpectAgentMissing(e->work(ctx_));
  EXPECT_FALSE(e->handoff.has_value());
  EXPECT_THAT(Log(), Not(HasSubstr("WIP: interrupted")));
}

// An integrate run that resumes after a usage limit restores its integration checkpoint
// before its checkout; any other resume leaves the integration state to be made afresh.
TEST_F(WorkContinuationTest, AQuotaResumeOfAnIntegrationRestoresItsCheckpoint) {
  const struct {
    const char* name;
    std::string reason;
    std::string checkout;      // the run's integration checkout
    std::string saved_task;    // the task of the saved checkpoint
    const char* error;         // the failure of the restore; null when none
    bool restored;
  } cases[] = {
      {"a quota resume", "quota", "integ-1", "task-1", nullptr, true},
      {"a restart resume", "restart", "integ-2", "task-1", nullptr, false},
      {"no integration checkout", "quota", "", "task-1",
       "integration continuation requires its original worker and checkout", false},
      {"another task's checkpoint", "quota", "integ-4", "task-2",
       "integration checkpoint does not match the continuation", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aiworker::Run run = TaskRun("6f1c2d3e-0000-4000-8000-00000000050" + std::to_string(n++),
                                "vorn/work-integ");
    run.Kind = "integrate";
    run.TaskBranch = false;
    run.ResumeReason = c.reason;
    run.IntegrationCheckout = c.checkout;
    run.ResumeRetained = true;
    run.ResumeWorkerID = kFixtureWorker;
    {
      // The checkpoint the stopped attempt left.
      execution earlier(*worker_, "codex", Lease{.Run = run});
      earlier.lease.Run->TaskID = c.saved_task;
      earlier.integrationState = integrationCheckpoint{
          .Done = std::map<std::string, bool>{{"mod", true}},
          .Squashed = std::map<std::string, std::string>{{"mod", "5q"}},
          .TaskHeads = std::map<std::string, std::string>{{"mod", "t1"}}};
      ASSERT_THAT(earlier.saveIntegrationCheckpoint(ctx_), IsOk());
    }
    std::unique_ptr<execution> e = Start(run);
    ASSERT_NE(e, nullptr);
    const std::size_t logged = Log().size();
    const vorn::Status result = e->work(ctx_);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_THAT(result.error().message(), HasSubstr(c.error));
      // Nothing was checked out.
      EXPECT_THAT(Log().substr(logged), Not(HasSubstr("Resuming")));
    }
    EXPECT_EQ(e->integrationState.has_value(), c.restored);
    if (e->integrationState) {
      ASSERT_TRUE(e->integrationState->Squashed.has_value());
      EXPECT_EQ(e->integrationState->Squashed->at("mod"), "5q");
    }
  }
}

// A restart continuation resumes the retained checkout at the head that the publication
// record of its restart ancestor vouches for; a record of a run outside its ancestry does
// not move it.
TEST_F(WorkContinuationTest, ARestartContinuationTakesItsAncestorsRecordedHead) {
  const struct {
    const char* name;
    std::vector<std::string> ancestors;
    const char* error;  // null: resumed at the recorded head
  } cases[] = {
      {"a restart ancestor's record", {"elder", "ANCESTOR"}, nullptr},
      {"a record outside the ancestry", {"elder"},
       "retained local HEAD changed; worker publication record does not match this resume"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string branch = "restart" + std::to_string(n);
    const std::string ancestor_id = "6f1c2d3e-0000-4000-8000-00000000050" + std::to_string(n);
    const std::string id = "6f1c2d3e-0000-4000-8000-00000000060" + std::to_string(n++);
    aiworker::Run script;
    script.ID = ancestor_id;
    script.WorkID = "work-" + branch;
    script.Kind = "script";
    script.Branch = branch;
    script.Project = {.Origin = server_->Origin(), .Repository = "owner/name", .Base = "main",
                      .ScriptPath = "herd/check.vorn"};
    std::unique_ptr<execution> ancestor = Start(script);
    ASSERT_NE(ancestor, nullptr);
    ASSERT_THAT(ancestor->work(ctx_), IsOk());
    // The ancestor committed through its record before the worker died.
    Expected<Git> recorded = ancestor->git();
    ASSERT_THAT(recorded, IsOk());
    const std::string expected = Head(recorded->Dir);
    WriteAll(recorded->Dir + "/work.txt", "recorded\n");
    Sh("git -C " + recorded->Dir + " add work.txt");
    const Expected<std::string> moved =
        recorded->commitRecordedIndex(ctx_, "Complete board task", false);
    ASSERT_THAT(moved, IsOk());

    aiworker::Run continuation = script;
    continuation.ID = id;
    continuation.ResumeReason = "restart";
    continuation.ResumeOf = "parent";
    continuation.ResumeRetained = true;
    continuation.ResumeWorkerID = kFixtureWorker;
    continuation.BaseSHA = expected;
    for (const std::string& ancestor_name : c.ancestors) {
      continuation.RestartAncestors.push_back(ancestor_name == "ANCESTOR" ? ancestor_id
                                                                          : ancestor_name);
    }
    std::unique_ptr<execution> e = Start(continuation);
    ASSERT_NE(e, nullptr);
    const vorn::Status result = e->work(ctx_);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      continue;
    }
    ASSERT_THAT(result, IsOk());
    EXPECT_THAT(Log(), HasSubstr("Resuming parent with its retained changes\n"));
    EXPECT_THAT(Log(), HasSubstr("Checked out " + *moved + "\n"));
    EXPECT_EQ(e->projectRepository().Commit, *moved);
    EXPECT_EQ(Head(recorded->Dir), *moved);
  }
}

}  // namespace
}  // namespace vorn::aiworker
