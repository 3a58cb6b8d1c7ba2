/*
 * Drives operations through the journal's transitions on an in-memory disk and checks the returned
 * status, the stored operations and the recorded events. Tests with many cases are tables whose
 * rows each run on a fresh journal, while the others tell one story on a single journal, where
 * every step builds on the ones before. Most counts and sequence numbers therefore include the
 * setup: an enqueue and a claim already account for two events. An operation has to be enqueued
 * and claimed before an outcome can be recorded for it, and the instants are small second offsets,
 * so deadlines can be added up by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
using ::testing::Optional;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// A script that passes projectscript::Validate; tests that need an invalid one change a single
// field of it.
projectscript::Script MigrateScript() {
  return projectscript::Script{
      .id = "migrate", .label = "Migrate", .path = "scripts/migrate.vorn", .execution = "once"};
}

// Passing std::nullopt as the script gives a request that carries only a timeout, which is not the
// same as passing no request at all.
ScriptRequest Request(int64_t timeout, std::optional<projectscript::Script> script =
                                           MigrateScript()) {
  return ScriptRequest{.Script = std::move(script), .Timeout = timeout};
}

// A call that is expected to succeed (want "") or to fail with `want`, and what the state then
// holds.
struct Expect {
  const char* want;
  // Totals for the whole journal after the call, including what the setup of the row recorded.
  size_t operations;
  size_t events;
};

// Adds table support to JournalTest. The setup functions of the rows receive the fixture or its
// journal, so they act on the journal that ForEach has just opened.
class TransitionTest : public JournalTest {
 public:
  // Counts are compared after failures too. A refused call must leave them as the setup did, which
  // shows that nothing of it was recorded.
  void Check(const Status& status, const Expect& expect) {
    if (*expect.want == '\0') {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(expect.want));
    }
    const State state = journal_->Snapshot();
    EXPECT_EQ(state.Operations.size(), expect.operations);
    EXPECT_EQ(state.Events.size(), expect.events);
  }

  // Runs each row on a journal of its own.
  template <class Row>
  void ForEach(const std::vector<Row>& rows, const std::function<void(const Row&)>& body) {
    for (const Row& row : rows) {
      // Puts the row's name into each failure message, since all rows share the same assertion
      // lines.
      SCOPED_TRACE(row.name);
      // The counter is raised before use, so rows get "/j1", "/j2" and so on, and the "/j" opened
      // by SetUp stays free of their operations.
      disk_.AddDir("j" + std::to_string(++journals_), 0700);
      Expected<std::unique_ptr<Journal>> opened =
          Journal::Open(disk_, "/j" + std::to_string(journals_), journal_testing::ProjectBinding());
      ASSERT_TRUE(opened.has_value());
      // The body, Check and StatusOf all read journal_, so the new journal has to be in place
      // before the body runs.
      journal_ = std::move(*opened);
      body(row);
    }
  }

  // Not reset between rows or between calls of ForEach within one test, which keeps the
  // directories distinct.
  int journals_ = 0;
};

TEST_F(TransitionTest, EnqueueRecordsEachDeliveryOnce) {
  // The same JSON value as the default "{}" with other spacing, so the text differs and the
  // fingerprint does not.
  Release relaid = MakeRelease("r1");
  relaid.Manifest.text = "{ }";
  // Same ID, different commit: a real change of content that the fingerprint must reveal.
  Release changed = MakeRelease("r1");
  changed.Commit = std::string(40, 'f');
  // Valid but for its path, which leads out of the project's directory, so the refusal can only
  // come from that field.
  projectscript::Script bad_script = MigrateScript();
  bad_script.path = "../x.vorn";
  struct Row {
    const char* name;
    std::function<void(Journal&)> before;
    std::string id;
    std::string_view kind;
    Release release;
    std::optional<ScriptRequest> request;
    Expect expect;
  };
  // Enqueued at second 0, while the call under test comes at second 3. The row that repeats the
  // deploy thus also shows that the instant plays no part in the comparison.
  const auto deployed = [](Journal& j) {
    ASSERT_THAT(j.Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  };
  const auto scripted = [](Journal& j) {
    ASSERT_THAT(j.Enqueue("op1", kScript, MakeRelease("r1"), At(0), Request(600)), IsOk());
  };
  const auto nothing = [](Journal&) {};
  // A successful first call gives one operation and one event. A recognised repeat leaves both at
  // 1, a second operation on the same release makes both 2, and a refusal leaves what the setup
  // made: 0 with no setup, 1 after one. The script rows sit on both sides of each bound: 29 and
  // 30, 7200 and 7201.
  const std::vector<Row> rows = {
      {"a deploy", nothing, "op1", kDeploy, MakeRelease("r1"), std::nullopt, {"", 1, 1}},
      {"the same deploy again", deployed, "op1", kDeploy, MakeRelease("r1"), std::nullopt,
       {"", 1, 1}},
      {"the id with another kind", deployed, "op1", kRollback, MakeRelease("r1"), std::nullopt,
       {"operation ID reused", 1, 1}},
      {"the id with another release", deployed, "op1", kDeploy, MakeRelease("r2"),
       std::nullopt, {"operation ID reused", 1, 1}},
      {"the release with another commit", deployed, "op2", kDeploy, changed, std::nullopt,
       {"release ID reused with different snapshot", 1, 1}},
      {"the release with its manifest re-laid", deployed, "op2", kDeploy, relaid, std::nullopt,
       {"", 2, 2}},
      {"an id that is no identifier", nothing, "-op", kDeploy, MakeRelease("r1"), std::nullopt,
       {"invalid operation", 0, 0}},
      {"kind schedule", nothing, "op1", kSchedule, MakeRelease("r1"), std::nullopt,
       {"invalid operation", 0, 0}},
      {"a script of 30 seconds", nothing, "op1", kScript, MakeRelease("r1"), Request(30),
       {"", 1, 1}},
      {"a script of 7200 seconds", nothing, "op1", kScript, MakeRelease("r1"), Request(7200),
       {"", 1, 1}},
      {"a script of 29 seconds", nothing, "op1", kScript, MakeRelease("r1"), Request(29),
       {"invalid manual script", 0, 0}},
      {"a script of 7201 seconds", nothing, "op1", kScript, MakeRelease("r1"), Request(7201),
       {"invalid manual script", 0, 0}},
      {"a script operation without a script", nothing, "op1", kScript, MakeRelease("r1"),
       Request(600, std::nullopt), {"invalid manual script", 0, 0}},
      {"a script operation without a request", nothing, "op1", kScript, MakeRelease("r1"),
       std::nullopt, {"invalid manual script", 0, 0}},
      {"a script the project could not declare", nothing, "op1", kScript, MakeRelease("r1"),
       Request(600, bad_script), {"invalid manual script", 0, 0}},
      {"a deploy carrying a script", nothing, "op1", kDeploy, MakeRelease("r1"), Request(600),
       {"unexpected manual script", 0, 0}},
      {"a deploy carrying only a timeout", nothing, "op1", kDeploy, MakeRelease("r1"),
       Request(5, std::nullopt), {"", 1, 1}},
      {"the same script again", scripted, "op1", kScript, MakeRelease("r1"), Request(600),
       {"", 1, 1}},
      {"the script with another timeout", scripted, "op1", kScript, MakeRelease("r1"),
       Request(601), {"operation ID reused", 1, 1}},
      {"a release of another stage", nothing, "op1", kDeploy, MakeRelease("r1", 0, "dev"),
       std::nullopt, {"invalid release snapshot", 0, 0}},
  };
  // The setup runs first, on the row's own journal, and the checked call follows three seconds
  // later.
  ForEach<Row>(rows, [this](const Row& row) {
    row.before(*journal_);
    Check(journal_->Enqueue(row.id, row.kind, row.release, At(3), row.request), row.expect);
  });

  // What a recorded operation holds.
  ASSERT_THAT(journal_->Close(), IsOk());
  // Back to the journal in "/j", where no row has enqueued anything, so the first event there has
  // sequence 1.
  journal_ = OpenJournal();
  ASSERT_THAT(journal_->Enqueue("s1", kScript, MakeRelease("r1"), At(4), Request(600)), IsOk());
  const State state = journal_->Snapshot();
  // Compares the whole record, so the fields not named here, such as the start, the container and
  // the log, must still hold their defaults.
  EXPECT_EQ(state.Operations.back(), (Operation{.Script = MigrateScript(),
                                                .TimeoutSeconds = 600,
                                                .ID = "s1",
                                                .Release = "r1",
                                                .Kind = "script",
                                                .Status = "queued",
                                                .CreatedAt = At(4)}));
  EXPECT_EQ(state.Events.back(),
            (Event{.Sequence = 1, .Operation = "s1", .Status = "queued", .At = At(4)}));
  EXPECT_EQ(state.Releases.at("r1"), MakeRelease("r1"));
}

// Follows three operations through one journal: "a" blocks "b" until it finishes, and "b" with an
// unknown outcome blocks "c" until it is settled.
TEST_F(TransitionTest, ClaimTakesTheFirstQueuedOperationWhileNothingRuns) {
  // An empty journal is no error: the call succeeds with an empty optional.
  ASSERT_THAT(journal_->Claim(At(0)), HasValue(std::optional<Operation>()));
  ASSERT_THAT(journal_->Enqueue("a", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  ASSERT_THAT(journal_->Enqueue("b", kScript, MakeRelease("r1"), At(0), Request(600)), IsOk());
  const Expected<std::optional<Operation>> first = journal_->Claim(At(10));
  ASSERT_THAT(first, HasValue(Optional(::testing::Field(&Operation::ID, "a"))));
  EXPECT_EQ((*first)->Status, "starting");
  EXPECT_EQ((*first)->StartedAt, At(10));
  // A deploy has no timeout of its own, so the default of 1800 seconds is added to the claim at
  // second 10, giving 1810.
  EXPECT_EQ((*first)->Deadline, At(10 + 1800));
  // Sequence 3, because the two enqueues took 1 and 2.
  EXPECT_EQ(journal_->Snapshot().Events.back(),
            (Event{.Sequence = 3, .Operation = "a", .Status = "starting", .At = At(10)}));
  // Nothing more while it starts or runs.
  EXPECT_THAT(journal_->Claim(At(11)), HasValue(std::optional<Operation>()));
  // The block has to hold in both states, so the claim is tried once while "a" is starting and
  // once more while it is running.
  ASSERT_THAT(journal_->Started("a", "c1", At(12)), IsOk());
  EXPECT_THAT(journal_->Claim(At(13)), HasValue(std::optional<Operation>()));
  ASSERT_THAT(journal_->Finish("a", kSucceeded, true, At(14)), IsOk());
  const Expected<std::optional<Operation>> second = journal_->Claim(At(20));
  ASSERT_THAT(second, HasValue(Optional(::testing::Field(&Operation::ID, "b"))));
  // A script uses the timeout of its request: claimed at second 20 with 600 seconds, it must end
  // by second 620.
  EXPECT_EQ((*second)->Deadline, At(20 + 600));

  // An unknown outcome blocks every later claim until it is settled.
  ASSERT_THAT(journal_->Finish("b", kUnknown, false, At(21)), IsOk());
  // Enqueue still works while an outcome is unknown; it is the claim that is held back.
  ASSERT_THAT(journal_->Enqueue("c", kDeploy, MakeRelease("r1"), At(22)), IsOk());
  EXPECT_THAT(journal_->Claim(At(23)), ErrorIs("unknown operation requires reconciliation"));
  // The refused claim must not have touched the operation it would otherwise have taken.
  EXPECT_EQ(StatusOf("c"), "queued");
  // Unknown is not final: a confirmed failure replaces it, and the next claim goes through.
  ASSERT_THAT(journal_->Finish("b", kFailed, true, At(24)), IsOk());
  EXPECT_THAT(journal_->Claim(At(25)), HasValue(Optional(::testing::Field(&Operation::ID, "c"))));
}

// Claim does not start one operation while another is started, so a running operation next to an
// unknown one cannot be reached by these calls. The test writes such a state to the disk and opens
// a journal on it.
TEST_F(TransitionTest, AClaimAfterAnUnknownComesFromTheFirstUnfinishedStart) {
  // "running" before "unknown" in journal order: nothing is claimed and nothing fails.
  ClaimDeploy("a");
  ASSERT_THAT(journal_->Started("a", "c1", At(1)), IsOk());
  ASSERT_THAT(journal_->Close(), IsOk());
  // Starts from the real state of "a", so that only the added operation differs from what the
  // journal wrote itself.
  State state = journal_->Snapshot();
  // Refers to release "a", which ClaimDeploy recorded under the same ID as the operation.
  state.Operations.push_back(Operation{.ID = "u", .Release = "a", .Kind = "deploy",
                                       .Status = "unknown"});
  const Expected<json::Value> written = StateJson().TryWrite(state);
  ASSERT_TRUE(written.has_value());
  disk_.AddFile("j/journal.json", json::WriteCompact(*written) + "\n", 0600);
  // The new journal is opened before the assignment destroys the old one, which is why the old one
  // was closed above.
  journal_ = OpenJournal();
  // OpenJournal returns null when the state is refused, and the claim below would then go through
  // a null pointer.
  ASSERT_NE(journal_, nullptr);
  // The walk meets "a" first and stops there with an empty success. With "u" in front, the same
  // call would fail.
  EXPECT_THAT(journal_->Claim(At(2)), HasValue(std::optional<Operation>()));
}

// The refused calls come before and after the one that succeeds, so the event count at the end
// also proves that none of them left a trace.
TEST_F(TransitionTest, StartedRecordsTheContainerOfAStartingOperationOnly) {
  ClaimDeploy("a");
  EXPECT_THAT(journal_->Started("nobody", "c1", At(1)), ErrorIs("unknown operation"));
  // A name that is no identifier and an empty one are refused alike, and "a" stays in starting, as
  // the success below shows.
  EXPECT_THAT(journal_->Started("a", ".c1", At(1)), ErrorIs("invalid container start"));
  EXPECT_THAT(journal_->Started("a", "", At(1)), ErrorIs("invalid container start"));
  ASSERT_THAT(journal_->Started("a", "c1", At(2)), IsOk());
  const Operation running = journal_->Snapshot().Operations[0];
  EXPECT_EQ(running.Status, "running");
  EXPECT_EQ(running.Container, "c1");
  // Still the instant of the claim; the container's start at second 2 does not move it.
  EXPECT_EQ(running.StartedAt, At(0));
  // Even the same container is refused the second time, because the operation is no longer
  // starting.
  EXPECT_THAT(journal_->Started("a", "c1", At(3)), ErrorIs("invalid container start"));
  // Queued, starting and running.
  EXPECT_EQ(journal_->Snapshot().Events.size(), 3u);
}

// Each row takes "a" to a known state, calls Finish once and compares the result, the counts and
// the status left behind.
TEST_F(TransitionTest, FinishFollowsTheTransitionTable) {
  struct Row {
    const char* name;
    std::function<void(TransitionTest&)> before;  // leaves operation "a"
    std::string outcome;
    bool confirmed;
    // Seconds, to be read against the claim at second 10: 9 is too early, 10 is just allowed.
    int at;
    Expect expect;
    std::string status;  // of "a" afterwards
  };
  // Leaves two events, queued and starting, so an accepted outcome brings the count to 3 and a
  // refused one leaves it at 2.
  const auto claimed = [](TransitionTest& t) { t.ClaimDeploy("a", At(10)); };
  // Leaves three events. Repeating the outcome must not add a fourth, and a different outcome must
  // not replace it.
  const auto succeeded = [](TransitionTest& t) {
    t.ClaimDeploy("a", At(10));
    ASSERT_THAT(t.journal_->Finish("a", kSucceeded, true, At(20)), IsOk());
  };
  // Not claimed, so there is just one event and no outcome is acceptable yet.
  const auto queued = [](TransitionTest& t) {
    ASSERT_THAT(t.journal_->Enqueue("a", kDeploy, MakeRelease("a"), At(0)), IsOk());
  };
  // Confirmation matters only while the operation is open: an unconfirmed success is refused for a
  // starting operation, yet accepted as a repeat once success is stored. An unconfirmed unknown is
  // accepted at once.
  const std::vector<Row> rows = {
      {"succeeded, confirmed", claimed, "succeeded", true, 11, {"", 1, 3}, "succeeded"},
      {"failed, confirmed", claimed, "failed", true, 11, {"", 1, 3}, "failed"},
      {"succeeded, unconfirmed", claimed, "succeeded", false, 11,
       {"confirmed container termination required", 1, 2}, "starting"},
      {"unknown, unconfirmed", claimed, "unknown", false, 11, {"", 1, 3}, "unknown"},
      {"before the claim", claimed, "failed", true, 9, {"finish precedes start", 1, 2},
       "starting"},
      {"at the claim", claimed, "failed", true, 10, {"", 1, 3}, "failed"},
      {"another outcome", claimed, "done", true, 11, {"invalid outcome", 1, 2}, "starting"},
      {"failed after succeeded", succeeded, "failed", true, 30,
       {"operation already finished", 1, 3}, "succeeded"},
      {"succeeded twice", succeeded, "succeeded", true, 30, {"", 1, 3}, "succeeded"},
      {"succeeded twice, unconfirmed", succeeded, "succeeded", false, 30, {"", 1, 3},
       "succeeded"},
      {"a queued operation", queued, "failed", true, 30, {"operation already finished", 1, 1},
       "queued"},
  };
  ForEach<Row>(rows, [this](const Row& row) {
    row.before(*this);
    Check(journal_->Finish("a", row.outcome, row.confirmed, At(row.at)), row.expect);
    EXPECT_EQ(StatusOf("a"), row.status);
  });
  // Runs on the journal of the last row, which holds no operation but "a".
  EXPECT_THAT(journal_->Finish("nobody", kFailed, true, At(40)), ErrorIs("unknown operation"));
}

// One journal sees a failed deploy, two successful ones, two rollbacks and a script, and the
// active release and the schedules are checked along the way.
TEST_F(TransitionTest, ASuccessfulDeliveryActivatesItsReleaseAndSchedule) {
  Release scheduled = MakeRelease("r1");
  scheduled.Schedule.Jobs = {EveryJob("backup", "1h")};
  ASSERT_THAT(journal_->Enqueue("d1", kDeploy, scheduled, At(0)), IsOk());
  ASSERT_TRUE(journal_->Claim(At(0)).has_value());
  // A failure activates nothing.
  ASSERT_THAT(journal_->Finish("d1", kFailed, true, At(5)), IsOk());
  EXPECT_TRUE(journal_->Snapshot().Active.empty());
  EXPECT_TRUE(journal_->Snapshot().Schedules.empty());

  // A new operation ID with the same release: allowed, because the release has the same content as
  // before.
  ASSERT_THAT(journal_->Enqueue("d2", kDeploy, scheduled, At(10)), IsOk());
  ASSERT_TRUE(journal_->Claim(At(10)).has_value());
  ASSERT_THAT(journal_->Finish("d2", kSucceeded, true, At(20)), IsOk());
  // Release "r2" has no jobs. It takes over the stage while the schedule of "r1" remains in the
  // state.
  ASSERT_THAT(journal_->Enqueue("d3", kDeploy, MakeRelease("r2"), At(30)), IsOk());
  ASSERT_TRUE(journal_->Claim(At(30)).has_value());
  ASSERT_THAT(journal_->Finish("d3", kSucceeded, true, At(40)), IsOk());
  State state = journal_->Snapshot();
  EXPECT_EQ(state.Active, (std::map<std::string, std::string>{{"prod", "r2"}}));
  ASSERT_TRUE(state.Schedules.contains("r1"));  // kept until it is forgotten
  const scheduler::State installed = state.Schedules.at("r1");
  // The instant of the finish, not that of the enqueue or the claim at second 10.
  EXPECT_EQ(installed.Jobs.at("backup").ActivatedAt, At(20));
  // The job runs every hour, counted from its activation at second 20, so it is next due at second
  // 3620.
  EXPECT_EQ(installed.Jobs.at("backup").Next, At(20 + 3600));

  // A rollback to the earlier release makes it active again and keeps its installed schedule.
  ASSERT_THAT(journal_->Enqueue("b1", kRollback, scheduled, At(50)), IsOk());
  ASSERT_TRUE(journal_->Claim(At(50)).has_value());
  ASSERT_THAT(journal_->Finish("b1", kSucceeded, true, At(60)), IsOk());
  state = journal_->Snapshot();
  EXPECT_EQ(state.Active.at("prod"), "r1");
  // The rollback ended at second 60, yet the activation instant is still 20: Activate found the
  // schedule and did not apply the definition again.
  EXPECT_EQ(state.Schedules.at("r1").Jobs.at("backup").ActivatedAt, At(20));
  // A release without jobs gets a schedule entry as well, and losing the active place does not
  // remove it.
  EXPECT_TRUE(state.Schedules.contains("r2"));

  // A rollback to a release that never ran installs its schedule then.
  Release other = MakeRelease("r3");
  other.Schedule.Jobs = {EveryJob("report", "2h")};
  ASSERT_THAT(journal_->Enqueue("b2", kRollback, other, At(70)), IsOk());
  ASSERT_TRUE(journal_->Claim(At(70)).has_value());
  ASSERT_THAT(journal_->Finish("b2", kSucceeded, true, At(80)), IsOk());
  state = journal_->Snapshot();
  EXPECT_EQ(state.Active.at("prod"), "r3");
  // Installed at the end of the rollback: 80 plus two hours is second 7280.
  EXPECT_EQ(state.Schedules.at("r3").Jobs.at("report").Next, At(80 + 7200));

  // A script's success activates nothing.
  ASSERT_THAT(journal_->Enqueue("s1", kScript, scheduled, At(90), Request(60)), IsOk());
  ASSERT_TRUE(journal_->Claim(At(90)).has_value());
  ASSERT_THAT(journal_->Finish("s1", kSucceeded, true, At(95)), IsOk());
  // The script belongs to "r1" while "r3" is active, so a script that activated its release would
  // show up here as "r1".
  EXPECT_EQ(journal_->Snapshot().Active.at("prod"), "r3");
}

// Each row settles "a" from a running, a starting or a finished state and checks the container and
// the Reconciled flag along with the status, since both are written before the outcome is judged.
TEST_F(TransitionTest, ConfirmExternalSettlesWithTheRecordedContainer) {
  struct Row {
    const char* name;
    std::function<void(TransitionTest&)> before;
    std::string outcome;
    std::string container;
    Expect expect;
    std::string status;
    std::string recorded;  // container afterwards
    bool reconciled;
  };
  // Leaves three events and the container "c1", which the confirmation must match or leave out.
  const auto running = [](TransitionTest& t) {
    t.ClaimDeploy("a", At(10));
    ASSERT_THAT(t.journal_->Started("a", "c1", At(11)), IsOk());
  };
  // No container is recorded yet, so any given one is taken over.
  const auto starting = [](TransitionTest& t) { t.ClaimDeploy("a", At(10)); };
  // Finished without ever having a container. With the same outcome the confirmation may still add
  // one; with another outcome it must add nothing.
  const auto settled = [](TransitionTest& t) {
    t.ClaimDeploy("a", At(10));
    ASSERT_THAT(t.journal_->Finish("a", kFailed, true, At(12)), IsOk());
  };
  // The refused rows carry the point of the table: the container and the flag must read as they
  // did before the call, which shows that a failed transaction drops changes made before the
  // error.
  const std::vector<Row> rows = {
      {"the recorded container", running, "failed", "c1", {"", 1, 4}, "failed", "c1", true},
      {"no container given", running, "succeeded", "", {"", 1, 4}, "succeeded", "c1", true},
      {"another container", running, "failed", "c2",
       {"reconciled container identity changed", 1, 3}, "running", "c1", false},
      {"an unknown outcome", running, "unknown", "c1", {"", 1, 4}, "unknown", "c1", true},
      {"a start without a container", starting, "failed", "c9", {"", 1, 3}, "failed", "c9",
       true},
      {"a settled operation, same outcome", settled, "failed", "c5", {"", 1, 3}, "failed", "c5",
       true},
      {"a settled operation, other outcome", settled, "succeeded", "c5",
       {"operation already finished", 1, 3}, "failed", "", false},
      {"an invalid outcome", running, "maybe", "", {"invalid outcome", 1, 3}, "running", "c1",
       false},
  };
  ForEach<Row>(rows, [this](const Row& row) {
    row.before(*this);
    Check(journal_->ConfirmExternal("a", row.outcome, row.container, At(20)), row.expect);
    // Each journal holds one operation, so index 0 is "a".
    const Operation operation = journal_->Snapshot().Operations[0];
    EXPECT_EQ(operation.Status, row.status);
    EXPECT_EQ(operation.Container, row.recorded);
    EXPECT_EQ(operation.Reconciled, row.reconciled);
  });
  EXPECT_THAT(journal_->ConfirmExternal("nobody", kFailed, "", At(30)),
              ErrorIs("unknown operation"));
}

// The log is written once while the operation is queued and once after its cancellation has made
// it failed; both calls must succeed.
TEST_F(TransitionTest, RecordLogReplacesTheLogWhateverTheStatus) {
  ASSERT_THAT(journal_->Enqueue("a", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  ASSERT_THAT(journal_->RecordLog("a", "first"), IsOk());
  ASSERT_THAT(journal_->CancelOperation("a"), IsOk());
  ASSERT_THAT(journal_->RecordLog("a", "second"), IsOk());
  EXPECT_EQ(journal_->Snapshot().Operations[0].Log, "second");
  // Queued and failed from the enqueue and the cancellation; the two log calls add none.
  EXPECT_EQ(journal_->Snapshot().Events.size(), 2u);
  EXPECT_THAT(journal_->RecordLog("nobody", "x"), ErrorIs("unknown operation"));
}

// Takes one operation through cancellation while queued and another while started, then cancels
// the second again after it has finished.
TEST_F(TransitionTest, CancellationFailsQueuedOperationsAndShortensStartedOnes) {
  ASSERT_THAT(journal_->Enqueue("q", kDeploy, MakeRelease("r1"), At(5)), IsOk());
  ASSERT_THAT(journal_->CancelOperation("q"), IsOk());
  Operation cancelled = journal_->Snapshot().Operations[0];
  EXPECT_EQ(cancelled.Status, "failed");
  EXPECT_TRUE(cancelled.CancelRequested);
  // CancelOperation is given no instant, so the finish time stays at zero although the status is
  // final.
  EXPECT_EQ(cancelled.FinishedAt, scheduler::kZeroInstant);
  // The event carries the creation time of "q", second 5.
  EXPECT_EQ(journal_->Snapshot().Events.back(),
            (Event{.Sequence = 2, .Operation = "q", .Status = "failed", .At = At(5)}));

  ASSERT_THAT(journal_->Enqueue("r", kScript, MakeRelease("r1"), At(6), Request(600)), IsOk());
  // Takes "r", because "q" is already failed and no longer in the queue.
  ASSERT_TRUE(journal_->Claim(At(10)).has_value());
  ASSERT_THAT(journal_->CancelScript("r"), IsOk());
  cancelled = journal_->Snapshot().Operations[1];
  EXPECT_EQ(cancelled.Status, "starting");
  EXPECT_TRUE(cancelled.CancelRequested);
  // The claim had set second 610; the cancellation pulls the deadline back to the start at second
  // 10.
  EXPECT_EQ(cancelled.Deadline, At(10));
  // Two events for "q", then queued and starting for "r". Cancelling a started operation records
  // none.
  EXPECT_EQ(journal_->Snapshot().Events.size(), 4u);

  // A settled operation keeps its status; an id nobody has is no error.
  ASSERT_THAT(journal_->Finish("r", kSucceeded, true, At(20)), IsOk());
  ASSERT_THAT(journal_->CancelOperation("r"), IsOk());
  EXPECT_EQ(StatusOf("r"), "succeeded");
  EXPECT_THAT(journal_->CancelOperation("nobody"), IsOk());
  // The fifth is the success of "r"; the two cancellations after it add nothing.
  EXPECT_EQ(journal_->Snapshot().Events.size(), 5u);
}

// Holds one started and one queued operation through a recovery, then shows that the queue moves
// again once the unknown outcome is settled.
TEST_F(TransitionTest, RecoverMakesEveryStartedOperationUnknown) {
  ClaimDeploy("a");
  ASSERT_THAT(journal_->Enqueue("q", kDeploy, MakeRelease("r1"), At(1)), IsOk());
  ASSERT_THAT(journal_->Recover(At(30)), IsOk());
  EXPECT_EQ(StatusOf("a"), "unknown");
  // A queued operation has not begun, so its outcome is not in doubt and it keeps its place.
  EXPECT_EQ(StatusOf("q"), "queued");
  // Sequence 4 follows queued and starting for "a" and queued for "q".
  EXPECT_EQ(journal_->Snapshot().Events.back(),
            (Event{.Sequence = 4, .Operation = "a", .Status = "unknown", .At = At(30)}));
  // Recovering again changes nothing; a confirmed outcome settles the operation.
  ASSERT_THAT(journal_->Recover(At(31)), IsOk());
  EXPECT_EQ(journal_->Snapshot().Events.size(), 4u);
  // "q" is waiting, but the unknown "a" has to be settled first.
  EXPECT_THAT(journal_->Claim(At(32)), ErrorIs("unknown operation requires reconciliation"));
  ASSERT_THAT(journal_->Finish("a", kFailed, true, At(33)), IsOk());
  EXPECT_THAT(journal_->Claim(At(34)), HasValue(Optional(::testing::Field(&Operation::ID, "q"))));
}

}  // namespace
}  // namespace vorn::orchestrator
