/*
 * Runs the journal's scheduling, acknowledgement and retention rules through its public calls and
 * compares the snapshots that result. Most tests first bring a release to active with an enqueue,
 * a claim and a successful finish, because a job falls due only for an active release. The gateway
 * tests pass an operation made by one journal to a second journal on the same fake disk. Times are
 * plain second offsets, so each due time and deadline can be worked out from the numbers in the
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using journal_testing::At;
using journal_testing::EveryJob;
using journal_testing::JournalTest;
using journal_testing::MakeRelease;
using journal_testing::ProjectBinding;
using ::testing::ElementsAre;
using ::testing::Optional;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// The job runs hourly and may take ten minutes. The tests rely on both: due times are 3600 seconds
// apart and a claimed run gets a deadline 600 seconds later.
Release Scheduled(std::string_view id, std::string_view stage = "prod") {
  Release release = MakeRelease(id, 0, stage);
  release.Schedule.Jobs = {EveryJob("backup", "1h", stage)};
  release.Schedule.Jobs[0].Timeout = "10m0s";
  return release;
}

// Deploys `release` under operation `id` and records its success at `at`.
void Deploy(Journal& journal, std::string_view id, const Release& release, const gosem::Time& at) {
  // The claim below has to return this very operation, so call the helper when nothing else is
  // queued or running. A failed assertion leaves the helper but not the test that called it.
  ASSERT_THAT(journal.Enqueue(id, kDeploy, release, at), IsOk());
  ASSERT_THAT(journal.Claim(at), HasValue(Optional(::testing::Field(&Operation::ID, id))));
  ASSERT_THAT(journal.Finish(id, kSucceeded, true, at), IsOk());
}

std::vector<std::string> IdsOfKind(const State& state, std::string_view kind) {
  std::vector<std::string> ids;
  for (const Operation& operation : state.Operations) {
    if (operation.Kind == kind) ids.push_back(operation.ID);
  }
  return ids;
}

class ScheduleTest : public JournalTest {
 public:
  // A second journal beside the first: the gateway's, with the same binding.
  std::unique_ptr<Journal> OpenGateway() {
    // A directory of its own gives the gateway its own lock and state file. The mode matters,
    // because Open refuses a journal directory that is not private.
    disk_.AddDir("g", 0700);
    Expected<std::unique_ptr<Journal>> opened = Journal::Open(disk_, "/g", ProjectBinding());
    EXPECT_TRUE(opened.has_value());
    return opened ? std::move(*opened) : nullptr;
  }

  // The one scheduled operation the orchestrator's journal makes an hour after `release` was
  // deployed at At(100).
  Operation TickedOperation(const Release& release) {
    Deploy(*journal_, "d1", release, At(100));
    // Deployed at 100 with an hourly job, so 3700 is the first moment at which the job is due.
    EXPECT_THAT(journal_->Tick(At(100 + 3600)), IsOk());
    const State state = journal_->Snapshot();
    // Holds only when the fixture's journal was empty before: one deployment and one scheduled
    // operation.
    EXPECT_EQ(state.Operations.size(), 2u);
    return state.Operations.back();
  }
};

TEST_F(ScheduleTest, TickMakesOneOperationOfADueJobWhileTheJournalIsIdle) {
  const Release release = Scheduled("r1");
  Deploy(*journal_, "d1", release, At(100));
  ASSERT_THAT(journal_->Enqueue("q", kDeploy, MakeRelease("r2"), At(101)), IsOk());
  // The job is due at 3700, but the queued deploy blocks it. The tick still succeeds and uses up
  // nothing, as the same time yields the operation further down.
  ASSERT_THAT(journal_->Tick(At(100 + 3600)), IsOk());
  EXPECT_TRUE(IdsOfKind(journal_->Snapshot(), kSchedule).empty());  // a queued deploy waits
  ASSERT_THAT(journal_->CancelOperation("q"), IsOk());
  // 3699 is one second short of the due time, so an idle journal makes nothing either.
  ASSERT_THAT(journal_->Tick(At(100 + 3599)), IsOk());
  EXPECT_TRUE(IdsOfKind(journal_->Snapshot(), kSchedule).empty());  // not due yet

  ASSERT_THAT(journal_->Tick(At(100 + 3600)), IsOk());
  State state = journal_->Snapshot();
  const Operation ticked = state.Operations.back();
  ASSERT_EQ(ticked.Kind, "schedule");
  ASSERT_TRUE(ticked.Job.has_value());
  // Spells out the ID by hand, so that a change of its format shows up here.
  EXPECT_EQ(ticked.ID, Sha256Hex("r1/" + ticked.Job->ID));
  EXPECT_TRUE(Matches(Pattern::kContainerDigest, ticked.ID));
  EXPECT_EQ(ticked.Status, "queued");
  EXPECT_EQ(ticked.CreatedAt, At(3700));
  // The scheduled time is the deployment at 100 plus 3600 seconds.
  EXPECT_EQ(ticked.Job->ScheduledAt, At(3700));
  EXPECT_EQ(state.Events.back().Operation, ticked.ID);
  EXPECT_EQ(state.Schedules.at("r1").Runs.size(), 1u);

  // Nothing more while it is unfinished; its deadline is the job's timeout.
  ASSERT_THAT(journal_->Tick(At(100 + 9000)), IsOk());
  EXPECT_EQ(IdsOfKind(journal_->Snapshot(), kSchedule).size(), 1u);
  const Expected<std::optional<Operation>> claimed = journal_->Claim(At(4000));
  ASSERT_THAT(claimed, HasValue(Optional(::testing::Field(&Operation::ID, ticked.ID))));
  // The deadline counts from the claim at 4000, not from the scheduled time 3700: 4000 + 600 =
  // 4600.
  EXPECT_EQ((*claimed)->Deadline, At(4000 + 600));
  ASSERT_THAT(journal_->Finish(ticked.ID, kSucceeded, true, At(4100)), IsOk());
  state = journal_->Snapshot();
  EXPECT_EQ(state.Schedules.at("r1").Runs[0].Status, "succeeded");
  // The next run stays on the grid that began with the deployment, 100 + 7200 = 7300. Neither the
  // claim at 4000 nor the finish at 4100 shifts it.
  EXPECT_EQ(state.Schedules.at("r1").Jobs.at("backup").Next, At(100 + 2 * 3600));
}

TEST_F(ScheduleTest, TickServesTheFirstStageByNameOneAtATime) {
  ASSERT_THAT(journal_->Close(), IsOk());
  disk_.AddDir("two", 0700);
  // Two stages are needed here. "prod" comes first in this list and is deployed first below, so
  // serving "beta" first can only come from the order of the names.
  const Binding binding{.Project = "p", .Target = "t", .Stages = {"prod", "beta"},
                        .Branches = {"main"}};
  Expected<std::unique_ptr<Journal>> opened = Journal::Open(disk_, "/two", binding);
  ASSERT_TRUE(opened.has_value());
  journal_ = std::move(*opened);
  Deploy(*journal_, "dp", Scheduled("rp", "prod"), At(100));
  Deploy(*journal_, "db", Scheduled("rb", "beta"), At(100));
  // Both jobs have been due since 3700. The first tick takes one of them, and the second finds
  // that operation unfinished and makes nothing.
  ASSERT_THAT(journal_->Tick(At(8000)), IsOk());
  ASSERT_THAT(journal_->Tick(At(8001)), IsOk());
  std::vector<std::string> releases;
  for (const Operation& o : journal_->Snapshot().Operations) {
    if (o.Kind == kSchedule) releases.push_back(o.Release);
  }
  EXPECT_THAT(releases, ElementsAre("rb"));
  const Operation first = journal_->Snapshot().Operations.back();
  ASSERT_TRUE(journal_->Claim(At(8002)).has_value());
  // A failed run settles the operation too, which frees the journal for the next tick.
  ASSERT_THAT(journal_->Finish(first.ID, kFailed, true, At(8003)), IsOk());
  ASSERT_THAT(journal_->Tick(At(8004)), IsOk());
  // The stage "beta" has nothing due at 8004, or it would have been served again ahead of "prod".
  EXPECT_EQ(journal_->Snapshot().Operations.back().Release, "rp");
}

TEST_F(ScheduleTest, AnUnknownScheduledRunStopsTheTicks) {
  const Operation ticked = TickedOperation(Scheduled("r1"));
  ASSERT_TRUE(journal_->Claim(At(3800)).has_value());
  // The run was claimed but not finished, so recovery marks both the operation and the scheduler's
  // own run as unknown.
  ASSERT_THAT(journal_->Recover(At(3900)), IsOk());
  const State state = journal_->Snapshot();
  EXPECT_EQ(state.Schedules.at("r1").Runs[0].Status, "unknown");
  EXPECT_EQ(state.Operations.back().Status, "unknown");
  ASSERT_THAT(journal_->Finish(ticked.ID, kUnknown, false, At(4000)), IsOk());
  // Settled without the scheduler: the run is still unknown there, which the scheduler refuses.
  State broken = journal_->Snapshot();
  ASSERT_THAT(journal_->Close(), IsOk());
  // A failed operation counts as finished, so Tick gets past its test for unfinished operations
  // and reaches the scheduler, where the run is still unknown.
  broken.Operations.back().Status = "failed";
  const Expected<json::Value> written = StateJson().TryWrite(broken);
  ASSERT_TRUE(written.has_value());
  // The file is replaced while the journal is closed; an open journal would go on working from its
  // memory.
  disk_.AddFile("j/journal.json", json::WriteCompact(*written) + "\n", 0600);
  journal_ = OpenJournal();
  ASSERT_NE(journal_, nullptr);
  EXPECT_THAT(journal_->Tick(At(99999)),
              ErrorIs("scheduler has an execution with unknown outcome; reconcile it before "
                      "further execution"));
}

TEST_F(ScheduleTest, TheGatewayAcceptsExactlyTheRunTheOrchestratorMade) {
  const Release release = Scheduled("r1");
  const Operation ticked = TickedOperation(release);
  std::unique_ptr<Journal> gateway = OpenGateway();
  ASSERT_NE(gateway, nullptr);

  // Recorded but not yet active on the gateway.
  ASSERT_THAT(gateway->Enqueue("d1", kDeploy, release, At(200)), IsOk());
  // Enqueue has recorded the release, but it becomes active with the successful finish below.
  // Until then the lookup by stage refuses the run.
  EXPECT_THAT(gateway->AcceptScheduled(ticked, release, At(300)),
              ErrorIs("schedule requires the active gateway release"));
  ASSERT_TRUE(gateway->Claim(At(200)).has_value());
  ASSERT_THAT(gateway->Finish("d1", kSucceeded, true, At(250)), IsOk());

  Operation moved = ticked;
  // The time moves by a minute while the run keeps the ID built for 3700.
  moved.Job->ScheduledAt = At(3700 + 60);
  Operation renamed = ticked;
  renamed.ID = Sha256Hex("r1/x");
  Operation foreign = ticked;
  foreign.Job->Job = EveryJob("report", "1h");
  // The foreign job carries its own correct fingerprint, so what refuses it is that the release
  // does not declare it.
  foreign.Job->Fingerprint = foreign.Job->Job.Fingerprint();
  Operation refingered = ticked;
  // The job itself stays an approved one; just the fingerprint stated beside it is wrong.
  refingered.Job->Fingerprint = std::string(64, '0');
  Operation deploy = ticked;
  deploy.Kind = "deploy";
  Operation jobless = ticked;
  jobless.Job.reset();
  Release changed = release;
  // Same ID and stage as the active release but another commit, so the release fingerprints
  // differ.
  changed.Commit = std::string(40, 'f');
  Operation bad_timeout = ticked;
  // Normalising the job fails before any fingerprint is compared, so the scheduler's own error
  // comes through.
  bad_timeout.Job->Job.Timeout = "25h";
  struct Row {
    const char* name;
    const Operation* operation;
    const Release* release;
    const char* want;
  };
  const Row rows[] = {
      {"another scheduled time", &moved, &release, "invalid scheduled execution ID"},
      {"another operation id", &renamed, &release, "invalid gateway operation ID"},
      {"a job outside the schedule", &foreign, &release,
       "job does not match the approved schedule"},
      {"another fingerprint", &refingered, &release, "job does not match the approved schedule"},
      {"another kind", &deploy, &release, "schedule requires the active gateway release"},
      {"no job", &jobless, &release, "schedule requires the active gateway release"},
      {"a changed release", &ticked, &changed, "schedule requires the active gateway release"},
      {"a job the scheduler refuses", &bad_timeout, &release,
       "timeout must be positive and no greater than 24h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(gateway->AcceptScheduled(*row.operation, *row.release, At(300)),
                ErrorIs(row.want));
  }
  // The one operation is the deployment "d1"; no refused row left anything behind.
  EXPECT_EQ(gateway->Snapshot().Operations.size(), 1u);

  // The exact operation, twice: one record.
  Operation arrived = ticked;
  // Arrives with progress made elsewhere, all of which the gateway has to reset.
  arrived.Status = "running";
  arrived.Container = "c9";
  arrived.StartedAt = At(1);
  arrived.Job->Status = "succeeded";
  arrived.Job->FinishedAt = At(2);
  ASSERT_THAT(gateway->AcceptScheduled(arrived, release, At(4000)), IsOk());
  // The repeat comes a second later and in another condition. The ID matches, so the first record
  // stays, as the creation time 4000 below shows.
  ASSERT_THAT(gateway->AcceptScheduled(ticked, release, At(4001)), IsOk());
  const State state = gateway->Snapshot();
  ASSERT_EQ(state.Operations.size(), 2u);
  const Operation& accepted = state.Operations.back();
  EXPECT_EQ(accepted.ID, ticked.ID);
  EXPECT_EQ(accepted.Status, "queued");
  EXPECT_EQ(accepted.Container, "");
  EXPECT_EQ(accepted.StartedAt, scheduler::kZeroInstant);
  EXPECT_EQ(accepted.CreatedAt, At(4000));
  EXPECT_EQ(accepted.Job->Status, "running");
  EXPECT_EQ(accepted.Job->FinishedAt, scheduler::kZeroInstant);
  EXPECT_EQ(state.Schedules.at("r1").Runs.back(), *accepted.Job);
  EXPECT_EQ(state.Events.back().Operation, ticked.ID);
  // Three events come from the deployment (queued, claimed, finished) and one from the accepted
  // run. The repeat added none.
  EXPECT_EQ(state.Events.size(), 4u);
  // The gateway settles the run in its own scheduler state.
  ASSERT_TRUE(gateway->Claim(At(4002)).has_value());
  ASSERT_THAT(gateway->Finish(ticked.ID, kSucceeded, true, At(4003)), IsOk());
  // Finish can settle the run because accepting it also put it into the gateway's scheduler state.
  EXPECT_EQ(gateway->Snapshot().Schedules.at("r1").Runs.back().Status, "succeeded");
}

TEST_F(ScheduleTest, AScheduledIdHeldByAnotherOperationIsRefused) {
  const Release release = Scheduled("r1");
  const Operation ticked = TickedOperation(release);
  std::unique_ptr<Journal> gateway = OpenGateway();
  ASSERT_NE(gateway, nullptr);
  Deploy(*gateway, "d1", release, At(200));
  // Takes the scheduled ID in advance with the same release but another kind. The incoming
  // operation passes each earlier check and fails on the reuse.
  ASSERT_THAT(gateway->Enqueue(ticked.ID, kRollback, release, At(210)), IsOk());
  EXPECT_THAT(gateway->AcceptScheduled(ticked, release, At(300)),
              ErrorIs("scheduled operation ID reused"));
}

TEST_F(JournalTest, AcknowledgeDropsTheEventsUpToItsNumber) {
  ClaimDeploy("a");
  ASSERT_THAT(journal_->Started("a", "c1", At(1)), IsOk());  // events 1 to 3
  struct Row {
    uint64_t sequence;
    const char* want;
    std::vector<uint64_t> held;
  };
  // The rows share one journal and run in order, each starting from what the row before left.
  // Repeating 1 or 3 is harmless, while going back to 0 after 1 is refused.
  const Row rows[] = {
      {4, "invalid event acknowledgement", {1, 2, 3}},
      {1, "", {2, 3}},
      {1, "", {2, 3}},
      {0, "invalid event acknowledgement", {2, 3}},
      {3, "", {}},
      {3, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    if (*row.want == '\0') {
      EXPECT_THAT(journal_->Acknowledge(row.sequence), IsOk());
    } else {
      EXPECT_THAT(journal_->Acknowledge(row.sequence), ErrorIs(row.want));
    }
    std::vector<uint64_t> held;
    for (const Event& e : journal_->Snapshot().Events) held.push_back(e.Sequence);
    EXPECT_EQ(held, row.held);
  }
  EXPECT_EQ(journal_->Snapshot().Acknowledged, 3u);
}

TEST_F(JournalTest, RetentionKeepsTheTenNewestVersionsOfAStage) {
  for (int v = 1; v <= 12; ++v) {
    Release release = MakeRelease("r" + std::to_string(v), v);
    release.Schedule.Jobs = {EveryJob("backup", "1h")};
    // Twelve versions are delivered to one stage, two more than are retained.
    Deploy(*journal_, "d" + std::to_string(v), release, At(v * 10));
  }
  // A held event keeps what it names; acknowledge them all first.
  ASSERT_THAT(journal_->Acknowledge(journal_->Snapshot().Sequence), IsOk());
  std::map<std::string, Release> kept = journal_->Retained();
  std::vector<std::string> ids;
  for (const auto& [id, release] : kept) ids.push_back(id);
  // The map sorts IDs as text, which puts "r10" before "r3". Only "r1" and "r2" are gone.
  EXPECT_THAT(ids, ElementsAre("r10", "r11", "r12", "r3", "r4", "r5", "r6", "r7", "r8", "r9"));
  ASSERT_THAT(journal_->ForgetUnretained(), IsOk());
  const State state = journal_->Snapshot();
  EXPECT_EQ(state.Releases.size(), 10u);
  EXPECT_FALSE(state.Releases.contains("r1"));
  EXPECT_FALSE(state.Schedules.contains("r1"));
  EXPECT_FALSE(state.Schedules.contains("r2"));
  EXPECT_TRUE(state.Schedules.contains("r3"));
  // The deployments "d1" and "d2" left together with their releases, so "d3" is now the oldest.
  EXPECT_EQ(state.Operations.size(), 10u);
  EXPECT_EQ(state.Operations.front().ID, "d3");
  EXPECT_EQ(state.Active.at("prod"), "r12");
}

TEST_F(JournalTest, RetentionCountsOneVersionUnderTwoIdsAndKeepsWhatIsInUse) {
  Deploy(*journal_, "d1", MakeRelease("old", 4), At(10));
  // Retention walks from the newest operation back and meets "new" first. By the time it reaches
  // "old", that version has been counted.
  Deploy(*journal_, "d2", MakeRelease("new", 4), At(20));  // the same version again
  Deploy(*journal_, "d3", MakeRelease("other", 5), At(30));
  ASSERT_THAT(journal_->Enqueue("d4", kDeploy, MakeRelease("pending", 6), At(40)), IsOk());
  ASSERT_THAT(journal_->Enqueue("d5", kDeploy, MakeRelease("failed", 7), At(50)), IsOk());
  ASSERT_THAT(journal_->CancelOperation("d5"), IsOk());
  // Every event but d5's two acknowledged.
  ASSERT_THAT(journal_->Acknowledge(journal_->Snapshot().Sequence - 2), IsOk());
  std::vector<std::string> ids;
  for (const auto& [id, release] : journal_->Retained()) ids.push_back(id);
  // "failed" was not delivered and is kept by its held events alone, while "pending" is kept by
  // its queued operation.
  EXPECT_THAT(ids, ElementsAre("failed", "new", "other", "pending"));
  ASSERT_THAT(journal_->Acknowledge(journal_->Snapshot().Sequence), IsOk());
  ids.clear();
  for (const auto& [id, release] : journal_->Retained()) ids.push_back(id);
  // Once the last two events are acknowledged, nothing holds "failed" any longer.
  EXPECT_THAT(ids, ElementsAre("new", "other", "pending"));
  ASSERT_THAT(journal_->ForgetUnretained(), IsOk());
  // "d1" goes with "old" and "d5" with "failed".
  EXPECT_EQ(IdsOfKind(journal_->Snapshot(), kDeploy),
            (std::vector<std::string>{"d2", "d3", "d4"}));
}

}  // namespace
}  // namespace vorn::orchestrator
