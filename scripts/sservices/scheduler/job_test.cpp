/*
 * Exercises the scheduler's job layer end to end: text goes through Parse into a Definition, and
 * its jobs are then checked as compact JSON, fingerprints and next due times. Most tests are
 * tables of cases run by one loop, with a trace naming the row that failed. Jobs reach Next
 * through ParsedJob in normalized form, except in the test of unusable jobs, which builds them by
 * hand. The last test covers the preparation hook a Context can carry. Messages are compared word
 * for word, so rewording an error means changing its row here.
 */
#include "scripts/sservices/scheduler/job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::scheduler {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A bad timestamp is recorded as a non-fatal failure and a default Time is returned, since gtest's
// ASSERT macros cannot be used in a function that returns a value. This lets the case tables call
// it inside their initializers.
gosem::Time At(std::string_view rfc3339) {
  const Expected<gosem::Time> t = gosem::ParseRfc3339(rfc3339);
  EXPECT_THAT(t, IsOk()) << rfc3339;
  return t ? *t : gosem::Time{};
}

// Borrows from the seconds when there are no nanoseconds to take: 15:17:00 becomes
// 15:16:59.999999999. The offset is carried over unchanged.
gosem::Time Minus1ns(const gosem::Time& t) {
  return t.nanos > 0 ? gosem::Time{t.unix_seconds, t.nanos - 1, t.offset_seconds}
                     : gosem::Time{t.unix_seconds - 1, 999999999, t.offset_seconds};
}

// The jobs of a definition, each as its compact JSON.
std::vector<std::string> JobTexts(const Definition& definition) {
  // Comparing text rather than fields also pins the key order and the omission of unset members: a
  // job with an interval shows no "daily_at" and no "timezone".
  std::vector<std::string> out;
  for (const Job& job : definition.Jobs) out.push_back(json::WriteCompact(JobJson().Write(job)));
  return out;
}

// Pins what normalizing does to equivalent spellings. Durations take Go's form (90s becomes
// 1m30s), an "at" moves to UTC and drops its fraction (10:00:00.75+02:00 becomes 08:00:00Z), daily
// times and month days are sorted, and weekdays are lower-cased and ordered from Monday. Defaults
// are written out: "skip" for missed and overlap, 30m0s for the timeout, and UTC only for daily-at
// jobs.
TEST(SchedulerParse, DeclarationsBecomeNormalizedJobsSortedByName) {
  struct Case {
    std::string_view text;
    // One JSON text for each job, in name order and not in the order of declaration.
    std::vector<std::string> want;
  };
  // Adjacent raw strings join into one JSON text, so only a comma between them starts another job.
  // The last row relies on this: it declares zz before aa and expects two elements with aa first.
  const Case cases[] = {
      {"", {}},
      {"# nothing\n\n   # still nothing\n", {}},
      {"add:job --name=backup --script=herd/backup.vorn --daily-at=03:17",
       {R"({"name":"backup","script":"herd/backup.vorn","daily_at":["03:17"],"timezone":"UTC",)"
        R"("missed":"skip","overlap":"skip","timeout":"30m0s"})"}},
      {"add:job --name=tick --script=herd/t.vorn --every=90s",
       {R"({"name":"tick","script":"herd/t.vorn","every":"1m30s","missed":"skip",)"
        R"("overlap":"skip","timeout":"30m0s"})"}},
      {"add:job --name tick --script herd/t.vorn --every 90s --timeout 500ms",
       {R"({"name":"tick","script":"herd/t.vorn","every":"1m30s","missed":"skip",)"
        R"("overlap":"skip","timeout":"500ms"})"}},
      {"add:job --name=later --script=a.vorn --after=24h --stage=prod --missed=run-once",
       {R"({"name":"later","script":"a.vorn","stage":"prod","after":"24h0m0s",)"
        R"("missed":"run-once","overlap":"skip","timeout":"30m0s"})"}},
      {"add:job --name=once --script=herd/o.vorn --at=2026-11-01T10:00:00.75+02:00",
       {R"({"name":"once","script":"herd/o.vorn","at":"2026-11-01T08:00:00Z","missed":"skip",)"
        R"("overlap":"skip","timeout":"30m0s"})"}},
      {"add:job --name=d --script=d.vorn --daily-at=15:17,03:17 --weekdays=SUN,Mon "
       "--month-days=15,+1 --timezone=Europe/Warsaw --timeout=24h",
       {R"({"name":"d","script":"d.vorn","daily_at":["03:17","15:17"],"weekdays":["mon","sun"],)"
        R"("month_days":[1,15],"timezone":"Europe/Warsaw","missed":"skip","overlap":"skip",)"
        R"("timeout":"24h0m0s"})"}},
      {"add:job --name=zz --script=z.vorn --every=1h\nadd:job --name=aa --script=a.vorn --every=2m",
       {R"({"name":"aa","script":"a.vorn","every":"2m0s","missed":"skip","overlap":"skip",)"
        R"("timeout":"30m0s"})",
        R"({"name":"zz","script":"z.vorn","every":"1h0m0s","missed":"skip","overlap":"skip",)"
        R"("timeout":"30m0s"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<Definition> definition = Parse(c.text);
    // Stops the test before the dereferences below, so rows after the first refused text are not
    // run.
    ASSERT_THAT(definition, IsOk());
    // Holds for empty and comment-only text too. State::Apply refuses any other schema, so an
    // empty definition can still be installed.
    EXPECT_EQ(definition->Schema, 1);
    EXPECT_EQ(JobTexts(*definition), c.want);
  }
}

// Covers two stages of refusal. Errors in the shape of a command say "scheduler line N", while
// errors in a job's values start with the job's name.
TEST(SchedulerParse, BadDeclarationsAreRefusedWithTheirMessages) {
  // Valid except that it has no schedule, so a row adds one fault to it. Used alone, it is itself
  // the row for a job with no schedule. The trailing space separates the options that follow.
  const std::string ok = "add:job --name=x --script=herd/x.vorn ";
  struct Case {
    // An owning string, because many rows are built by concatenation and a view would point into a
    // temporary that is gone before the loop runs.
    std::string text;
    // Empty means that only the start of the message is checked.
    std::string want;
  };
  const Case cases[] = {
      {"add:job --name=\"x", ""},  // the script's own syntax error, below
      {ok + "--every=1m\ncron:job --name=y", "scheduler line 2: only add:job is allowed"},
      {ok + "--every=5m extra", "scheduler line 1: expected a named job option"},
      {ok + "--cron=x", "scheduler line 1: unsupported job option --cron"},
      {ok + "--name=y --every=5m", "scheduler line 1: duplicate job option --name"},
      {ok + "--every --at=2026-01-01T00:00:00Z", "scheduler line 1: --every requires a value"},
      {ok + "--every", "scheduler line 1: --every requires a value"},
      {ok + "--every=", "scheduler line 1: --every cannot be empty"},
      {ok + "--every ''", "scheduler line 1: --every cannot be empty"},
      {"# one\n\n" + ok + "--every=1m\n\nadd:job name", "scheduler line 2: expected a named job option"},
      {ok + "--daily-at=03:00 --month-days=x", "job x: invalid month day"},
      {ok + "--daily-at=03:00 --month-days=1,2x", "job x: invalid month day"},
      {"add:job --name=Bad --script=a.vorn --every=1m", "job Bad: invalid name"},
      {"add:job --name=" + std::string(64, 'a') + " --script=a.vorn --every=1m",
       "job " + std::string(64, 'a') + ": invalid name"},
      {ok + "--every=1m --stage=Prod", "job x: invalid stage"},
      {"add:job --name=x --script=/herd/x.vorn --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {"add:job --name=x --script=../x.vorn --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {"add:job --name=x --script=.vorn/x.vorn --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {"add:job --name=x --script=herd//x.vorn --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {"add:job --name=x --script=herd/./x.vorn --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {"add:job --name=x --script=herd/x.sh --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {"add:job --name=x --script=herd/x\\ y.vorn --every=1m",
       "job x: script must be a normalized path to a project-owned .vorn file"},
      {ok, "job x: choose exactly one of every, at, after or daily-at"},
      {ok + "--every=1m --after=1m", "job x: choose exactly one of every, at, after or daily-at"},
      {ok + "--every=500ms",
       "job x: every/after must be a fixed duration of at least 1s (for example 5m or 24h)"},
      {ok + "--every=-5m",
       "job x: every/after must be a fixed duration of at least 1s (for example 5m or 24h)"},
      {ok + "--after=5",
       "job x: every/after must be a fixed duration of at least 1s (for example 5m or 24h)"},
      {ok + "--at=2026-11-01T10:00:00",
       "job x: at must be an RFC3339 timestamp with an offset or Z"},
      {ok + "--at=2026-11-01T10:00Z", "job x: at must be an RFC3339 timestamp with an offset or Z"},
      {ok + "--every=1m --timezone=UTC", "job x: timezone and day filters require daily-at"},
      {ok + "--every=1m --weekdays=mon", "job x: timezone and day filters require daily-at"},
      {ok + "--every=1m --month-days=1", "job x: timezone and day filters require daily-at"},
      {ok + "--daily-at=03:00 --timezone=Local",
       "job x: timezone must be UTC or an explicit IANA zone"},
      {ok + "--daily-at=03:00 --timezone=Mars/Base", "job x: invalid timezone"},
      {ok + "--daily-at=03:00 --timezone=../../etc/passwd", "job x: invalid timezone"},
      {ok + "--daily-at=3:00", "job x: daily-at must contain unique HH:MM times"},
      {ok + "--daily-at=24:00", "job x: daily-at must contain unique HH:MM times"},
      {ok + "--daily-at=23:60", "job x: daily-at must contain unique HH:MM times"},
      {ok + "--daily-at=03:00,03:00", "job x: daily-at must contain unique HH:MM times"},
      {ok + "--daily-at=03:00,", "job x: daily-at must contain unique HH:MM times"},
      {ok + "--daily-at=03:00 --weekdays=monday",
       "job x: weekdays must contain unique mon,tue,wed,thu,fri,sat,sun values"},
      {ok + "--daily-at=03:00 --weekdays=mon,MON",
       "job x: weekdays must contain unique mon,tue,wed,thu,fri,sat,sun values"},
      {ok + "--daily-at=03:00 --month-days=0",
       "job x: month-days must contain unique numbers from 1 to 31"},
      {ok + "--daily-at=03:00 --month-days=32",
       "job x: month-days must contain unique numbers from 1 to 31"},
      {ok + "--daily-at=03:00 --month-days=1,1",
       "job x: month-days must contain unique numbers from 1 to 31"},
      {ok + "--every=1m --missed=always", "job x: missed must be skip or run-once"},
      {ok + "--every=1m --overlap=queue", "job x: overlap currently supports only skip"},
      {ok + "--every=1m --timeout=25h", "job x: timeout must be positive and no greater than 24h"},
      {ok + "--every=1m --timeout=0s", "job x: timeout must be positive and no greater than 24h"},
      {ok + "--every=1m --timeout=-1m", "job x: timeout must be positive and no greater than 24h"},
      {ok + "--every=1m\n" + ok + "--every=2m", "duplicate scheduler job x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<Definition> definition = Parse(c.text);
    // Must be fatal, since error() is read next and exists only when parsing failed.
    ASSERT_FALSE(definition.has_value());
    EXPECT_EQ(definition.error().code(), ErrorCode::kInvalidArgument);
    if (c.want.empty()) {
      // The rest of this message comes from the script's own syntax check, so its wording is left
      // open here.
      EXPECT_THAT(definition.error().message(), ::testing::StartsWith("scheduler definitions: "));
    } else {
      EXPECT_EQ(definition.error().message(), c.want);
    }
  }
  // Builds 97 distinct times, one more than the limit of 96.
  std::string times = ok + "--daily-at=";
  for (int i = 0; i < 97; ++i) {
    // Four times an hour at minutes 10, 25, 40 and 55, so only the hour needs a padding zero: i =
    // 5 gives 01:25. The last, i = 96, gives 24:10, which is not a valid time either, yet the
    // message about the count is expected, so the count has to be checked first.
    times += (i == 0 ? "" : ",") + std::string(i / 4 < 10 ? "0" : "") + std::to_string(i / 4) +
             ":" + std::to_string(i % 4 * 15 + 10);
  }
  EXPECT_THAT(Parse(times), ErrorIs("job x: at most 96 daily times are allowed"));
}

// The bound counts commands before any is looked at: 501 lines that are not add:job fail on
// the count, 500 on their first line.
TEST(SchedulerParse, AtMostFiveHundredCommands) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "cron:job\n";
  EXPECT_THAT(Parse(text), ErrorIs("scheduler line 1: only add:job is allowed"));
  // Blank lines and comments do not count as commands, so the trailing cron:job is number 501.
  EXPECT_THAT(Parse(text + "\n# comment\n\ncron:job\n"),
              ErrorIs("scheduler supports at most 500 jobs"));
  std::string jobs;
  for (int i = 0; i < 500; ++i) {
    // The index keeps the names distinct, as a repeated name would be refused as a duplicate
    // before the limit could be shown to hold.
    jobs += "add:job --name=j" + std::to_string(i) + " --script=herd/j.vorn --every=1h\n";
  }
  const Expected<Definition> definition = Parse(jobs);
  ASSERT_THAT(definition, IsOk());
  // The limit is inclusive: exactly 500 jobs are accepted.
  EXPECT_EQ(definition->Jobs.size(), 500u);
}

// State::Apply normalizes jobs again and compares fingerprints to decide whether an entry is kept.
// If a second pass changed anything, reinstalling the same definition would restart the job's
// schedule.
TEST(SchedulerJob, NormalizingTwiceChangesNothingAndTheFingerprintIsTheCompactJsonDigest) {
  const Expected<Definition> definition = Parse(
      "add:job --name=tick --script=herd/t.vorn --every=90s\n"
      "add:job --name=d --script=d.vorn --daily-at=15:17,03:17 --weekdays=sun,mon "
      "--month-days=15,1 --timezone=Europe/Warsaw --missed=run-once\n"
      "add:job --name=once --script=o.vorn --at=2026-11-01T10:00:00.75+02:00 --timeout=1.5h");
  ASSERT_THAT(definition, IsOk());
  for (const Job& job : definition->Jobs) {
    SCOPED_TRACE(job.Name);
    // Parse has already normalized the job, so this copy goes through the second pass.
    Job again = job;
    ASSERT_THAT(again.Normalize(), IsOk());
    EXPECT_EQ(again, job);
    EXPECT_EQ(again.Fingerprint(), job.Fingerprint());
    // A SHA-256 digest has 32 bytes, written as two hexadecimal digits each.
    EXPECT_EQ(job.Fingerprint().size(), 64u);
  }
  // sha256sum of {"name":"tick","script":"herd/t.vorn","every":"1m30s","missed":"skip",
  // "overlap":"skip","timeout":"30m0s"}
  EXPECT_EQ(definition->Jobs[2].Fingerprint(),
            "56e62b913bd6335ed2b861dec3aba00945d4931d256abced2aaaf0bdc2919c5c");
  // The jobs are sorted as d, once, tick, so index 2 is tick although it was declared first. A
  // change of timeout alone must already give another fingerprint, because Apply then treats the
  // job as a new version.
  Job changed = definition->Jobs[2];
  changed.Timeout = "31m0s";
  EXPECT_NE(changed.Fingerprint(), definition->Jobs[2].Fingerprint());
}

// Goes through Parse so that Next sees the normalized form production code would give it. If the
// options are refused, the failure is recorded and an empty job is returned, for which Next has no
// time.
Job ParsedJob(std::string_view options) {
  const Expected<Definition> definition =
      Parse("add:job --name=j --script=herd/j.vorn " + std::string(options));
  EXPECT_THAT(definition, IsOk()) << options;
  return definition && !definition->Jobs.empty() ? definition->Jobs[0] : Job{};
}

// Next gives the first due time strictly after the reference, so a reference exactly on a due time
// yields the one after it.
TEST(SchedulerJob, NextDueTimes) {
  struct Case {
    std::string_view name;
    std::string_view options;
    // The origin of the grid for "every" and the start of the wait for "after". The "at" and
    // "daily" rows just put it well before the reference.
    std::string_view activation;
    gosem::Time reference;
    std::string_view want;  // empty: none
  };
  // Shared by two rows that differ by one nanosecond: at this instant the next run is 03:17 the
  // following day (01:17Z), just before it the run is this instant itself (13:17Z).
  const gosem::Time warsaw_1517 = At("2026-06-10T15:17:00+02:00");
  // An interval first falls due one interval after the activation, even for an earlier reference,
  // and keeps its fraction: 10:00:00.5 plus three times 90s is 10:04:30.5. In Warsaw 02:30 does
  // not exist on 2026-03-29, so the run moves to 30 March at 00:30Z. On 2026-10-25 it occurs at
  // 00:30Z and 01:30Z, and only the first counts. Weekdays and month days must both match: day 31
  // on a Monday is first 2026-08-31, then 2027-05-31.
  const Case cases[] = {
      {"every: inside the first interval", "--every=1h", "2026-01-01T10:00:00Z",
       At("2026-01-01T10:59:59Z"), "2026-01-01T11:00:00Z"},
      {"every: on the grid", "--every=1h", "2026-01-01T10:00:00Z", At("2026-01-01T11:00:00Z"),
       "2026-01-01T12:00:00Z"},
      {"every: between grid points", "--every=1h", "2026-01-01T10:00:00Z",
       At("2026-01-01T13:30:00Z"), "2026-01-01T14:00:00Z"},
      {"every: before the activation", "--every=1h", "2026-01-01T10:00:00Z",
       At("2025-06-01T00:00:00Z"), "2026-01-01T11:00:00Z"},
      {"every: grid of a fractional activation", "--every=90s", "2026-01-01T10:00:00.5Z",
       At("2026-01-01T10:03:00.5Z"), "2026-01-01T10:04:30.5Z"},
      {"after: pending", "--after=30m", "2026-01-01T10:00:00Z", At("2026-01-01T10:29:59Z"),
       "2026-01-01T10:30:00Z"},
      {"after: passed", "--after=30m", "2026-01-01T10:00:00Z", At("2026-01-01T10:30:00Z"), ""},
      {"at: pending", "--at=2026-11-01T08:00:00Z", "2020-01-01T00:00:00Z",
       At("2026-11-01T07:59:59.999999999Z"), "2026-11-01T08:00:00Z"},
      {"at: passed", "--at=2026-11-01T08:00:00Z", "2020-01-01T00:00:00Z",
       At("2026-11-01T08:00:00Z"), ""},
      {"daily: the same day", "--daily-at=10:00", "2000-01-01T00:00:00Z",
       At("2026-01-01T09:59:59.999999999Z"), "2026-01-01T10:00:00Z"},
      {"daily: a reference in another offset", "--daily-at=10:00", "2000-01-01T00:00:00Z",
       At("2026-01-02T01:00:00+02:00"), "2026-01-02T10:00:00Z"},
      {"daily: exactly at the second time", "--daily-at=03:17,15:17 --timezone=Europe/Warsaw",
       "2000-01-01T00:00:00Z", warsaw_1517, "2026-06-11T01:17:00Z"},
      {"daily: one nanosecond before it", "--daily-at=03:17,15:17 --timezone=Europe/Warsaw",
       "2000-01-01T00:00:00Z", Minus1ns(warsaw_1517), "2026-06-10T13:17:00Z"},
      {"daily: a skipped wall time runs the next day", "--daily-at=02:30 --timezone=Europe/Warsaw",
       "2000-01-01T00:00:00Z", At("2026-03-29T00:00:00+01:00"), "2026-03-30T00:30:00Z"},
      {"daily: a repeated wall time at its first occurrence",
       "--daily-at=02:30 --timezone=Europe/Warsaw", "2000-01-01T00:00:00Z",
       At("2026-10-25T00:00:00+02:00"), "2026-10-25T00:30:00Z"},
      {"daily: and only once", "--daily-at=02:30 --timezone=Europe/Warsaw",
       "2000-01-01T00:00:00Z", At("2026-10-25T00:30:00Z"), "2026-10-26T01:30:00Z"},
      {"daily: weekdays", "--daily-at=09:00 --weekdays=sat", "2000-01-01T00:00:00Z",
       At("2026-01-01T00:00:00Z"), "2026-01-03T09:00:00Z"},
      {"daily: month days", "--daily-at=09:00 --month-days=31", "2000-01-01T00:00:00Z",
       At("2026-02-01T00:00:00Z"), "2026-03-31T09:00:00Z"},
      {"daily: month day 31 on a Monday", "--daily-at=09:00 --month-days=31 --weekdays=mon",
       "2000-01-01T00:00:00Z", At("2026-01-01T00:00:00Z"), "2026-08-31T09:00:00Z"},
      {"daily: and the one after", "--daily-at=09:00 --month-days=31 --weekdays=mon",
       "2000-01-01T00:00:00Z", At("2026-08-31T09:00:00Z"), "2027-05-31T09:00:00Z"},
      {"daily: February 29", "--daily-at=00:00 --month-days=29 --weekdays=sun",
       "2000-01-01T00:00:00Z", At("2026-01-01T00:00:00Z"), "2026-03-29T00:00:00Z"},
      {"daily: Kolkata", "--daily-at=00:00 --timezone=Asia/Kolkata", "2000-01-01T00:00:00Z",
       At("2026-01-01T00:00:00Z"), "2026-01-01T18:30:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Job job = ParsedJob(c.options);
    const std::optional<gosem::Time> next = job.Next(At(c.activation), c.reference);
    if (c.want.empty()) {
      // The streamed part is evaluated only when the expectation fails, which is when next has a
      // value to format.
      EXPECT_FALSE(next.has_value()) << gosem::FormatRfc3339(*next);
      continue;
    }
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(gosem::FormatRfc3339(*next), c.want);
    // Due times come back in UTC even when the job names another zone.
    EXPECT_EQ(next->offset_seconds, 0);
  }
}

// These jobs are built by hand and never normalized, so Next itself has to cope with them. It
// answers with no time instead of an error or an endless search.
TEST(SchedulerJob, UnusableJobsHaveNoNextTime) {
  const gosem::Time now = At("2026-01-01T00:00:00Z");
  // In turn: a zero interval, unreadable durations, an unreadable instant, an unknown zone and a
  // job with no schedule at all.
  for (Job job : {Job{.Every = "0s"}, Job{.Every = "x"}, Job{.After = "x"}, Job{.At = "soon"},
                  Job{.DailyAt = {"03:00"}, .Timezone = "Mars/Base"}, Job{}}) {
    EXPECT_FALSE(job.Next(now, now).has_value());
  }
}

// Without a hook, Prepare reports that nothing was handled and succeeds, leaving the work to the
// caller.
TEST(SchedulerPreparation, TheHookOfTheContextGetsTheDefinitionOnce) {
  const Definition definition = *Parse("add:job --name=a --script=a.vorn --every=1m");
  const Prepared none = Prepare(Context::Background(), definition);
  EXPECT_FALSE(none.handled);
  EXPECT_THAT(none.status, IsOk());

  // Declared before the context because the hook holds a reference to it.
  std::vector<Definition> seen;
  const Context ctx = WithPreparation(Context::Background(), [&seen](const Definition& d) -> Status {
    seen.push_back(d);
    // A hook that fails has still handled the definition: its error comes back in status while
    // handled stays true.
    return FailInvalid("staged elsewhere");
  });
  const Prepared handled = Prepare(ctx, definition);
  EXPECT_TRUE(handled.handled);
  EXPECT_THAT(handled.status, ErrorIs("staged elsewhere"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], definition);
}

}  // namespace
}  // namespace vorn::scheduler
