/*
 * Drives the scheduler state through its whole cycle and checks the state left behind. Job text is
 * parsed into a definition, Apply activates it at a given instant, Claim hands out a due run, and
 * Finish or Recover settles that run. Time is passed in as RFC 3339 text, so no result depends on
 * the real clock. The order matters: a claimed run holds back further claims until it is finished,
 * and finishing moves the job on to its next due time. Refusal tests compare the full state with a
 * copy taken before the call, so a partial change would show.
 */
#include "scripts/sservices/scheduler/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::scheduler {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// A text that does not parse is reported with EXPECT and gives a default Time, so the calling test
// goes on. ASSERT cannot be used in a function that returns a value.
gosem::Time At(std::string_view rfc3339) {
  const Expected<gosem::Time> t = gosem::ParseRfc3339(rfc3339);
  EXPECT_THAT(t, IsOk()) << rfc3339;
  return t ? *t : gosem::Time{};
}

std::string Text(const gosem::Time& t) { return gosem::FormatRfc3339(t); }

// Checks only that the text parses. Apply does the normalizing later, so durations may still read
// as they were typed.
Definition Declared(std::string_view text) {
  const Expected<Definition> definition = Parse(text);
  EXPECT_THAT(definition, IsOk()) << text;
  return definition ? *definition : Definition{};
}

// A state with `text` applied at `now`.
State Applied(std::string_view text, std::string_view now) {
  State state = NewState();
  // `now` becomes the activation time from which the schedule counts: a job with --every=1h
  // applied at 10:00 is first due at 11:00.
  EXPECT_THAT(state.Apply(Declared(text), At(now)), IsOk());
  return state;
}

// Claim has three outcomes: an error, an empty optional when there is nothing to run, and a run.
// Only the last passes here. The run is returned as a copy, so a test can use its ID after the
// history in the state has changed.
scheduler::Run Claimed(State& state, std::string_view now) {
  const Expected<std::optional<scheduler::Run>> run = state.Claim(At(now));
  EXPECT_THAT(run, IsOk());
  EXPECT_TRUE(run && run->has_value()) << "nothing claimed at " << now;
  return run && run->has_value() ? **run : scheduler::Run{};
}

// ASSERT works here because the function returns void, and it guards the dereference below. It
// leaves only this helper, not the test that called it.
void ExpectNothingClaimed(State& state, std::string_view now) {
  const Expected<std::optional<scheduler::Run>> run = state.Claim(At(now));
  ASSERT_THAT(run, IsOk());
  EXPECT_FALSE(run->has_value()) << (*run)->Job.Name;
}

TEST(SchedulerState, NewStateIsEmptyAndWrittenWithEmptyListsAndTable) {
  const State state = NewState();
  const Expected<json::Value> written = StateJson().TryWrite(state);
  ASSERT_THAT(written, IsOk());
  // Pins the member order, and that empty lists are written as [] and the empty table as {} rather
  // than null.
  EXPECT_EQ(json::WriteCompact(*written),
            R"({"schema":1,"definition":{"schema":1,"jobs":[]},"jobs":{},"runs":[]})");
}

TEST(SchedulerState, JsonRoundTripsAndRefusesUnknownMembers) {
  State state = Applied(
      "add:job --name=tick --script=herd/t.vorn --every=1h\n"
      "add:job --name=once --script=herd/o.vorn --at=2020-01-01T00:00:00Z",
      "2026-01-01T10:00:00.123456789Z");
  // The claim falls just after tick's first due time, an hour past the activation, so the written
  // state also holds a running run.
  Claimed(state, "2026-01-01T11:00:01Z");
  const Expected<json::Value> written = StateJson().TryWrite(state);
  ASSERT_THAT(written, IsOk());
  const std::string text = json::WriteIndented(*written);
  // This zero time belongs to once: its 2020 instant had passed at activation and missed times are
  // skipped by default. A time that is not set is written as year 1, not left out, and the running
  // run's finish time below shows the same.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("next": "0001-01-01T00:00:00Z")"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("activated_at": "2026-01-01T10:00:00.123456789Z")"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("finished_at": "0001-01-01T00:00:00Z")"));
  const Expected<State> back = StateJson().Read(*json::Parse(text));
  ASSERT_THAT(back, IsOk());
  // Compares the whole state, so the nanoseconds of the activation time must survive both writing
  // and reading.
  EXPECT_EQ(*back, state);

  // The four texts put the unknown member at different depths: the state itself, a job of the
  // definition, a job's state and a run. Strictness has to reach down to nested records.
  for (const std::string_view refused :
       {R"({"schema":1,"extra":true})", R"({"definition":{"schema":1,"jobs":[{"name":"a","cron":"x"}]}})",
        R"({"jobs":{"a":{"fingerprint":"f","later":1}}})", R"({"runs":[{"id":"x","pid":1}]})"}) {
    SCOPED_TRACE(refused);
    EXPECT_THAT(StateJson().ReadStrict(*json::Parse(refused)),
                ::vorn::testing::ErrorContains("unknown field"));
    // A record that embeds a state reads it as json.Unmarshal does: the extra members go.
    EXPECT_THAT(StateJson().Read(*json::Parse(refused)), IsOk());
  }
  // Go's member matching: exact, then without regard to letter case; null is nothing.
  const Expected<State> folded =
      StateJson().ReadStrict(*json::Parse(R"({"SCHEMA":1,"Definition":{"jobs":null},"runs":null})"));
  ASSERT_THAT(folded, IsOk());
  // The inner definition gives no schema and the lists are null or absent, yet the result equals a
  // new state. What the text leaves out therefore ends up with the new state's values, schema 1
  // included.
  EXPECT_EQ(*folded, NewState());
}

TEST(SchedulerState, ApplyRefusesBadDefinitionsAndLeavesTheStateAsItWas) {
  const State before = Applied("add:job --name=a --script=a.vorn --every=1h", "2026-01-01T10:00:00Z");
  Definition schema2 = Declared("add:job --name=b --script=b.vorn --every=1h");
  // The schema is changed after parsing, so the refusal comes from Apply and not from the parser.
  schema2.Schema = 2;
  Definition too_many;
  for (int i = 0; i < 501; ++i) {
    // The names j0 to j500 are distinct and the jobs are otherwise alike, so the number of jobs is
    // what gets refused and not a duplicate name.
    too_many.Jobs.push_back(Job{.Name = "j" + std::to_string(i), .Script = "j.vorn", .Every = "1h"});
  }
  Definition twice = Declared("add:job --name=b --script=b.vorn --every=1h");
  twice.Jobs.push_back(twice.Jobs[0]);
  Definition bad_job;
  // A good job stands before the bad one. If Apply stored jobs while still checking them, "ok"
  // would be left in the state.
  bad_job.Jobs.push_back(Job{.Name = "ok", .Script = "a.vorn", .Every = "1h"});
  bad_job.Jobs.push_back(Job{.Name = "Bad", .Script = "a.vorn", .Every = "1h"});
  struct Case {
    std::string_view name;
    Definition definition;
    std::string_view want;
  };
  const Case cases[] = {
      {"schema 2", schema2, "invalid scheduler definition"},
      {"501 jobs", too_many, "invalid scheduler definition"},
      {"one name twice", twice, "duplicate job"},
      {"a job that does not normalize", bad_job, "invalid name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so one case cannot hide a change made by another.
    State state = before;
    EXPECT_THAT(state.Apply(c.definition, At("2026-01-01T12:00:00Z")), ErrorIs(std::string(c.want)));
    EXPECT_EQ(state, before);
  }
}

TEST(SchedulerState, ApplyKeepsUnchangedJobsAndActivatesChangedOnes) {
  const std::string tick = "add:job --name=tick --script=herd/t.vorn --every=1h";
  const std::string daily = "add:job --name=daily --script=herd/d.vorn --daily-at=10:00";
  State state = Applied(tick + "\n" + daily, "2026-01-01T10:00:00Z");
  EXPECT_EQ(Text(state.Jobs["tick"].Next), "2026-01-01T11:00:00Z");
  // A due time exactly at the activation counts.
  EXPECT_EQ(Text(state.Jobs["daily"].Next), "2026-01-01T10:00:00Z");
  EXPECT_EQ(Text(state.Jobs["daily"].ActivatedAt), "2026-01-01T10:00:00Z");
  const State first = state;

  // The same jobs in the other order and an hour later change nothing. The stored list does not
  // follow the order of the text, and an unchanged job keeps its activation and its due time, even
  // though tick is due at this very instant.
  ASSERT_THAT(state.Apply(Declared(daily + "\n" + tick), At("2026-01-01T11:00:00Z")), IsOk());
  EXPECT_EQ(state, first);

  // The timeout is part of the job's fingerprint, so a new timeout alone makes a new version of
  // tick. It is activated at 11:30 and due an hour later, at 12:30, while daily stays as it was.
  ASSERT_THAT(state.Apply(Declared(tick + " --timeout=10m\n" + daily), At("2026-01-01T11:30:00Z")),
              IsOk());
  EXPECT_EQ(state.Jobs["daily"], first.Jobs.at("daily"));
  EXPECT_EQ(Text(state.Jobs["tick"].ActivatedAt), "2026-01-01T11:30:00Z");
  EXPECT_EQ(Text(state.Jobs["tick"].Next), "2026-01-01T12:30:00Z");
  // Jobs are held in name order, so index 1 is tick after daily. The duration is stored in its
  // normalized form, 10m becoming 10m0s.
  EXPECT_EQ(state.Definition.Jobs[1].Timeout, "10m0s");

  // daily has been due since 10:00, so it is the job claimed here, ahead of tick at 12:30.
  Claimed(state, "2026-01-01T12:30:00Z");
  // An empty definition drops the jobs and their states, but the claimed run stays in the history
  // and can still be finished.
  ASSERT_THAT(state.Apply(Definition{}, At("2026-01-01T13:00:00Z")), IsOk());
  EXPECT_TRUE(state.Definition.Jobs.empty());
  EXPECT_TRUE(state.Jobs.empty());
  EXPECT_EQ(state.Runs.size(), 1u);
}

TEST(SchedulerState, ApplyNormalizesCopiesOfTheCallersJobs) {
  Definition declared;
  declared.Jobs.push_back(Job{.Name = "b", .Script = "b.vorn", .Every = "90s"});
  declared.Jobs.push_back(Job{.Name = "a", .Script = "a.vorn", .After = "1h"});
  const Definition copy = declared;
  State state = NewState();
  ASSERT_THAT(state.Apply(declared, At("2026-01-01T10:00:00Z")), IsOk());
  // Sorting, default values and rewritten durations must appear only in the state. The caller's
  // definition keeps its order and its "90s".
  EXPECT_EQ(declared, copy);
  ASSERT_EQ(state.Definition.Jobs.size(), 2u);
  EXPECT_EQ(state.Definition.Jobs[0].Name, "a");
  EXPECT_EQ(state.Definition.Jobs[1].Every, "1m30s");
  // The job named no timeout, so this is the default filled in by normalizing.
  EXPECT_EQ(state.Definition.Jobs[1].Timeout, "30m0s");
}

TEST(SchedulerState, OneOffJobsWhoseTimePassed) {
  const std::string job = "add:job --name=once --script=o.vorn --at=2026-01-01T08:00:00Z";
  State skip = Applied(job, "2026-01-01T10:00:00Z");
  // A zero Next means the job has no due time left, which is why even a claim in 2030 finds
  // nothing.
  EXPECT_TRUE(IsZeroInstant(skip.Jobs["once"].Next));
  ExpectNothingClaimed(skip, "2030-01-01T00:00:00Z");

  State once = Applied(job + " --missed=run-once", "2026-01-01T10:00:00Z");
  // With run-once the passed time is kept as Next, so the job is due at once and runs late.
  EXPECT_EQ(Text(once.Jobs["once"].Next), "2026-01-01T08:00:00Z");
  const scheduler::Run run = Claimed(once, "2026-01-01T10:00:01Z");
  // The run records the time it was due, 08:00, and not the moment of the claim two hours later.
  EXPECT_EQ(Text(run.ScheduledAt), "2026-01-01T08:00:00Z");
  ASSERT_THAT(once.Finish(run.ID, "succeeded", At("2026-01-01T10:05:00Z")), IsOk());
  // A one-off job has no time after its first, so finishing the run leaves it without a due time.
  EXPECT_TRUE(IsZeroInstant(once.Jobs["once"].Next));
  ExpectNothingClaimed(once, "2030-01-01T00:00:00Z");
}

TEST(SchedulerState, ClaimTakesTheEarliestDueJobOneAtATime) {
  State state = Applied(
      "add:job --name=zeta --script=z.vorn --every=1h\n"
      "add:job --name=alpha --script=a.vorn --every=1h\n"
      "add:job --name=late --script=l.vorn --every=2h",
      "2026-01-01T10:00:00Z");
  // One second before the first due time nothing is handed out, while a claim exactly at 11:00
  // succeeds: the bound is inclusive.
  ExpectNothingClaimed(state, "2026-01-01T10:59:59Z");
  // alpha and zeta are both due at 11:00. alpha wins by name although zeta is declared first. The
  // type is written scheduler::Run because the bare name would find the member function Run of
  // gtest's Test class inside a test body.
  const scheduler::Run first = Claimed(state, "2026-01-01T11:00:00Z");
  EXPECT_EQ(first.Job.Name, "alpha");
  EXPECT_EQ(first.Status, "running");
  EXPECT_TRUE(IsZeroInstant(first.FinishedAt));
  EXPECT_EQ(Text(first.StartedAt), "2026-01-01T11:00:00Z");
  // The run carries the complete normalized job, not just its name, so it still describes what was
  // started if the definition changes later.
  EXPECT_EQ(first.Job, state.Definition.Jobs[0]);
  // zeta is due as well, but the running run of alpha holds it back.
  ExpectNothingClaimed(state, "2026-01-01T11:00:01Z");
  ASSERT_THAT(state.Finish(first.ID, "failed", At("2026-01-01T11:10:00Z")), IsOk());
  // A failed run moves the schedule on like a successful one: an hour after 11:00, with no retry
  // in between.
  EXPECT_EQ(Text(state.Jobs["alpha"].Next), "2026-01-01T12:00:00Z");
  // zeta kept its due time of 11:00 while it waited, so it comes before alpha, now due at 12:00.
  const scheduler::Run second = Claimed(state, "2026-01-01T11:10:00Z");
  EXPECT_EQ(second.Job.Name, "zeta");
  ASSERT_THAT(state.Finish(second.ID, "succeeded", At("2026-01-01T12:20:00Z")), IsOk());
  // late (12:00) and alpha (12:00) are due: the same instant goes to the smaller name.
  EXPECT_EQ(Claimed(state, "2026-01-01T12:20:00Z").Job.Name, "alpha");
}

TEST(SchedulerState, UnfinishedRunsDecideBeforeAnyJob) {
  // By the next day this job is long overdue, so an empty claim or an error below can only come
  // from the runs in the history.
  State state = Applied("add:job --name=a --script=a.vorn --every=1m", "2026-01-01T10:00:00Z");
  scheduler::Run running{.ID = "r", .Status = "running"};
  scheduler::Run unknown{.ID = "u", .Status = "unknown"};
  // The first unfinished run in list order decides. The succeeded run is passed over, then the
  // running one gives an empty claim although an unknown one follows it.
  state.Runs = {scheduler::Run{.ID = "done", .Status = "succeeded"}, running, unknown};
  ExpectNothingClaimed(state, "2026-01-02T00:00:00Z");
  // With the order turned round the unknown run is met first, and the same claim becomes an error.
  state.Runs = {unknown, running};
  const State before = state;
  EXPECT_THAT(state.Claim(At("2026-01-02T00:00:00Z")),
              ErrorIs("scheduler has an execution with unknown outcome; reconcile it before "
                      "further execution"));
  EXPECT_EQ(state, before);
}

TEST(SchedulerState, RecoverMarksRunningRunsUnknownAndSkipsMissedTimes) {
  State state = Applied(
      "add:job --name=skip --script=s.vorn --every=1h\n"
      "add:job --name=once --script=o.vorn --every=1h --missed=run-once\n"
      "add:job --name=later --script=l.vorn --after=1h",
      "2026-01-01T10:00:00Z");
  // The three jobs are all due at 11:00, so the smallest name, later, is the one claimed.
  const scheduler::Run run = Claimed(state, "2026-01-01T11:00:00Z");
  // Recover stands for a restart at 15:30, when the outcome of a run still marked running cannot
  // be known. skip moves on to the next hourly time, 16:00. once keeps 11:00, so its missed times
  // become a single late run. later was a one-off and gets no new time.
  state.Recover(At("2026-01-01T15:30:00Z"));
  EXPECT_EQ(state.Runs[0].Status, "unknown");
  EXPECT_EQ(Text(state.Runs[0].FinishedAt), "2026-01-01T15:30:00Z");
  EXPECT_EQ(Text(state.Jobs["skip"].Next), "2026-01-01T16:00:00Z");
  EXPECT_EQ(Text(state.Jobs["once"].Next), "2026-01-01T11:00:00Z");
  EXPECT_TRUE(IsZeroInstant(state.Jobs["later"].Next));
  EXPECT_THAT(state.Claim(At("2026-01-01T16:00:00Z")), HasError(ErrorCode::kFailedPrecondition));
  // An unknown outcome may be recorded again, then a known one.
  ASSERT_THAT(state.Finish(run.ID, "unknown", At("2026-01-01T15:40:00Z")), IsOk());
  EXPECT_THAT(state.Claim(At("2026-01-01T16:00:00Z")), HasError(ErrorCode::kFailedPrecondition));
  ASSERT_THAT(state.Finish(run.ID, "succeeded", At("2026-01-01T15:45:00Z")), IsOk());
  EXPECT_EQ(run.Job.Name, "later");
  // At 16:00 both remaining jobs are due, and once goes first because its due time of 11:00 is
  // earlier than skip's 16:00.
  EXPECT_EQ(Claimed(state, "2026-01-01T16:00:00Z").Job.Name, "once");
}

TEST(SchedulerState, FinishRefusalsLeaveTheStateAsItWas) {
  State state = Applied("add:job --name=a --script=a.vorn --every=1h", "2026-01-01T10:00:00Z");
  const scheduler::Run run = Claimed(state, "2026-01-01T11:00:00Z");
  struct Case {
    std::string id;
    std::string_view result;
    std::string_view now;
    std::string_view want;
  };
  // Each case breaks one rule and keeps the others. The last finish time lies one nanosecond
  // before the start at 11:00.
  const Case cases[] = {
      {run.ID, "stopped", "2026-01-01T11:05:00Z", "invalid execution result"},
      {"nope", "succeeded", "2026-01-01T11:05:00Z", "unknown execution"},
      {run.ID, "succeeded", "2026-01-01T10:59:59.999999999Z", "execution finish precedes start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const State before = state;
    EXPECT_THAT(state.Finish(c.id, c.result, At(c.now)), ErrorIs(std::string(c.want)));
    EXPECT_EQ(state, before);
  }
  // A finish at the very instant of the start is accepted. It also shows that the refusals above
  // left the run open.
  ASSERT_THAT(state.Finish(run.ID, "succeeded", At("2026-01-01T11:00:00Z")), IsOk());
  const State finished = state;
  // Once a known result is recorded it cannot be replaced, unlike "unknown", which may be followed
  // by another result.
  EXPECT_THAT(state.Finish(run.ID, "failed", At("2026-01-01T11:05:00Z")),
              ErrorIs("execution is already finished"));
  EXPECT_EQ(state, finished);
}

TEST(SchedulerState, FinishOfAReplacedVersionLeavesTheNewVersionAlone) {
  State state = Applied("add:job --name=a --script=a.vorn --every=1h", "2026-01-01T10:00:00Z");
  const scheduler::Run run = Claimed(state, "2026-01-01T11:00:00Z");
  // The job is replaced while a run of its old version is still going. The new version counts from
  // its own activation: 11:10 plus two hours is 13:10.
  ASSERT_THAT(state.Apply(Declared("add:job --name=a --script=a.vorn --every=2h"),
                          At("2026-01-01T11:10:00Z")),
              IsOk());
  const JobState renewed = state.Jobs["a"];
  EXPECT_EQ(Text(renewed.Next), "2026-01-01T13:10:00Z");
  // The result goes into the run, but the job's state now belongs to another version. Moving its
  // due time on here would disturb the new two-hour schedule.
  ASSERT_THAT(state.Finish(run.ID, "succeeded", At("2026-01-01T11:20:00Z")), IsOk());
  EXPECT_EQ(state.Runs[0].Status, "succeeded");
  EXPECT_EQ(state.Jobs["a"], renewed);
}

TEST(SchedulerState, HistoryKeepsAtMostAThousandFinishedRuns) {
  State state = Applied("add:job --name=a --script=a.vorn --every=1s", "2026-01-01T00:00:00Z");
  // A full history of finished runs, the oldest a failure.
  for (int i = 0; i < 1000; ++i) {
    state.Runs.push_back(scheduler::Run{.ID = "old" + std::to_string(i), .Status = i == 0 ? "failed" : "succeeded"});
  }
  const scheduler::Run run = Claimed(state, "2026-01-01T00:00:01Z");
  // Claiming may take the history over the limit, to 1001 here. The trimming shows only after
  // Finish.
  ASSERT_EQ(state.Runs.size(), 1001u);
  ASSERT_THAT(state.Finish(run.ID, "succeeded", At("2026-01-01T00:00:02Z")), IsOk());
  ASSERT_EQ(state.Runs.size(), 1000u);
  // The oldest finished run, old0, was dropped although it failed, so failures get no longer stay
  // than successes. The run just finished is kept at the end.
  EXPECT_EQ(state.Runs.front().ID, "old1");
  EXPECT_EQ(state.Runs.back().ID, run.ID);

  // Runs of other statuses stay, however many there are; finished ones go as far as they
  // reach.
  State stuck = NewState();
  for (int i = 0; i < 1002; ++i) stuck.Runs.push_back(scheduler::Run{.ID = std::to_string(i), .Status = "unknown"});
  stuck.Runs.push_back(scheduler::Run{.ID = "s", .Status = "succeeded"});
  // Of 1003 runs, finishing "0" leaves 1001 unknown and two finished, "0" and "s". Both finished
  // ones are dropped, and the list stays at 1001 because no other may go. Even a run finished by
  // this very call can be dropped.
  ASSERT_THAT(stuck.Finish("0", "failed", At("2026-01-01T00:00:00Z")), IsOk());
  EXPECT_EQ(stuck.Runs.size(), 1001u);
  EXPECT_EQ(stuck.Runs.front().ID, "1");
  EXPECT_EQ(stuck.Runs.back().ID, "1001");
}

TEST(SchedulerState, RunIdsNameTheJobVersionAndDueTime) {
  State state = Applied("add:job --name=tick --script=herd/t.vorn --every=1h", "2026-01-01T10:00:00Z");
  // sha256sum of "tick/" + the job's fingerprint + "/2026-01-01T10:00:00Z/2026-01-01T11:00:00Z",
  // the fingerprint being sha256sum of {"name":"tick","script":"herd/t.vorn","every":"1h0m0s",
  // "missed":"skip","overlap":"skip","timeout":"30m0s"}.
  EXPECT_EQ(state.Jobs["tick"].Fingerprint,
            "42f06fdcf9bbd1e5c562a5dafd36d8b8864397e501470d4d2b02b27f368c0705");
  // The two times in the hashed text are the activation and the due time, so a job activated anew
  // gets new IDs even for a due time it had before.
  const std::string want = "8b1b6b6969cb7d151daa23b5fab65ee613e91a4b45df3b67bc1596bd2b41892a";
  // Copied before any claim, so both states claim the same due time at different moments. The
  // equal IDs show that the time of the claim plays no part.
  State later = state;
  EXPECT_EQ(Claimed(state, "2026-01-01T11:00:00Z").ID, want);
  EXPECT_EQ(Claimed(later, "2026-01-01T11:59:00Z").ID, want);
  // The same job version and due time claimed again: the history holds it already.
  later.Runs.back().Status = "succeeded";
  // The status was set by hand and not through Finish, so the due time has not moved on from 11:00
  // and the next claim arrives at the same ID.
  const State before = later;
  EXPECT_THAT(later.Claim(At("2026-01-01T11:59:30Z")), ErrorIs("duplicate scheduler execution"));
  EXPECT_EQ(later, before);
}

}  // namespace
}  // namespace vorn::scheduler
