/*
 * Turns an installed definition into runs. Apply builds one entry per job with its next due time,
 * Claim turns the earliest due entry into a "running" run, and Finish closes that run and moves
 * the entry on to its next time. Recover repairs the state after an interruption. Definition and
 * Jobs are joined by job name, while a run is tied to its entry by fingerprint and activation, so
 * a run of a replaced version cannot move the new version's schedule.
 */
#include "scripts/sservices/scheduler/state.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/json/fields.h"
#include "scripts/sservices/scheduler/instant.h"

namespace vorn::scheduler {
namespace {

// "unknown" counts as unfinished: such a run blocks further claims, yet Finish can still settle
// it.
bool IsUnfinished(const Run& run) { return run.Status == kRunning || run.Status == kUnknown; }
bool IsKnownOutcome(std::string_view status) {
  return status == kSucceeded || status == kFailed;
}

// Stores "no further run" as the zero instant, which Claim and Recover test for before they
// compare times.
gosem::Time NextOrZero(const Job& job, const gosem::Time& activation,
                       const gosem::Time& reference) {
  return job.Next(activation, reference).value_or(kZeroInstant);
}

// Removes the oldest "succeeded" and "failed" runs beyond kMaxRuns.
void PruneHistory(std::vector<Run>& runs) {
  if (runs.size() <= kMaxRuns) return;
  // With 1002 runs and an "unknown" one at the front, the excess is 2: the unknown run stays and
  // the two oldest with a known outcome go. If there are too few of those, the history stays above
  // the limit.
  size_t excess = runs.size() - kMaxRuns;
  std::vector<Run> kept;
  kept.reserve(runs.size());
  for (Run& run : runs) {
    if (excess > 0 && IsKnownOutcome(run.Status)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(run));
  }
  runs = std::move(kept);
}

}  // namespace

const json::Record<JobState>& JobStateJson() {
  // Built once on first use, so the reference handed out stays valid for the rest of the program.
  static const json::Record<JobState> table = json::Fields<JobState>("scheduler.JobState")
                                                  .Text("fingerprint", &JobState::Fingerprint)
                                                  .Time("activated_at", &JobState::ActivatedAt)
                                                  .Go("ActivatedAt")
                                                  .Time("next", &JobState::Next);
  return table;
}

const json::Record<Run>& RunJson() {
  static const json::Record<Run> table = json::Fields<Run>("scheduler.Run")
                                             .Time("activated_at", &Run::ActivatedAt)
                                             .Go("ActivatedAt")
                                             .Text("id", &Run::ID)
                                             .Go("ID")
                                             .Object("job", &Run::Job, JobJson())
                                             .Text("fingerprint", &Run::Fingerprint)
                                             .Time("scheduled_at", &Run::ScheduledAt)
                                             .Go("ScheduledAt")
                                             .Time("started_at", &Run::StartedAt)
                                             .Go("StartedAt")
                                             .Time("finished_at", &Run::FinishedAt)
                                             .Go("FinishedAt")
                                             .Text("status", &Run::Status);
  return table;
}

const json::Record<State>& StateJson() {
  static const json::Record<State> table =
      json::Fields<State>("scheduler.State")
          .Int("schema", &State::Schema)
          .Object("definition", &State::Definition, DefinitionJson())
          .Map("jobs", &State::Jobs, JobStateJson())
          .List("runs", &State::Runs, RunJson());
  return table;
}

State NewState() { return State{}; }

// The same version and due time always give the same id, which is how Claim notices a repeat. The
// activation is part of it, so a job removed and installed again later gets new ids even for equal
// due times.
std::string RunID(std::string_view name, std::string_view fingerprint,
                  const gosem::Time& activated_at, const gosem::Time& scheduled_at) {
  std::string text(name);
  text.append("/").append(fingerprint).append("/");
  text.append(gosem::FormatRfc3339(activated_at)).append("/");
  text.append(gosem::FormatRfc3339(scheduled_at));
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Status State::Apply(const scheduler::Definition& definition, const gosem::Time& now) {
  if (definition.Schema != 1 || definition.Jobs.size() > kMaxJobs) {
    return FailInvalid("invalid scheduler definition");
  }
  std::vector<scheduler::Job> jobs;
  jobs.reserve(definition.Jobs.size());
  std::set<std::string, std::less<>> names;
  for (const scheduler::Job& declared : definition.Jobs) {
    // A copy, because Normalize works in place and the caller's definition is const.
    scheduler::Job job = declared;
    VORN_TRY(job.Normalize(), "");
    // Checked after normalizing, so it is the final names that are compared.
    if (!names.insert(job.Name).second) return FailInvalid("duplicate job");
    jobs.push_back(std::move(job));
  }
  // Claim relies on this order to settle ties by name.
  std::sort(jobs.begin(), jobs.end(),
            [](const scheduler::Job& a, const scheduler::Job& b) { return a.Name < b.Name; });
  // A due time exactly at now counts: the reference is one nanosecond before.
  const gosem::Time reference = InstantOf(NanosOf(now) - 1);
  std::map<std::string, JobState> table;
  for (const scheduler::Job& job : jobs) {
    std::string fingerprint = job.Fingerprint();
    const auto kept = Jobs.find(job.Name);
    if (kept != Jobs.end() && kept->second.Fingerprint == fingerprint) {
      // Keeps the activation and the next time, so installing an unchanged "every" job again does
      // not shift its grid.
      table.emplace(job.Name, kept->second);
      continue;
    }
    JobState entry{.Fingerprint = std::move(fingerprint),
                   .ActivatedAt = now,
                   .Next = NextOrZero(job, now, reference)};
    // With "at" 08:00 and now 09:00, Next finds nothing and the entry would hold the zero instant.
    // This puts 08:00 back, so Claim can start the job at once.
    if (!job.At.empty() && job.Missed == "run-once") {
      // Due at once even when its instant has passed.
      if (const Expected<gosem::Time> at = gosem::ParseRfc3339(job.At)) entry.Next = *at;
    }
    table.emplace(job.Name, std::move(entry));
  }
  // The members change only from here on, after everything that can be refused has passed, so a
  // failed Apply leaves the state untouched.
  Schema = 1;
  Definition = scheduler::Definition{.Schema = 1, .Jobs = std::move(jobs)};
  Jobs = std::move(table);
  return Ok();
}

void State::Recover(const gosem::Time& now) {
  for (Run& run : Runs) {
    if (run.Status != kRunning) continue;
    run.Status = std::string(kUnknown);
    run.FinishedAt = now;
  }
  for (const scheduler::Job& job : Definition.Jobs) {
    const auto entry = Jobs.find(job.Name);
    if (entry == Jobs.end()) continue;
    JobState& state = entry->second;
    // A next time equal to now has not passed and stays due. Jobs with "run-once" keep their past
    // time, so the next successful Claim can still pick it up.
    if (IsZeroInstant(state.Next) || !Before(state.Next, now) || job.Missed != "skip") continue;
    // An hourly job activated at 10:00 and due at 11:00 moves to 14:00 when now is 13:30, dropping
    // the runs of 11:00, 12:00 and 13:00.
    state.Next = NextOrZero(job, state.ActivatedAt, now);
  }
}

Expected<std::optional<Run>> State::Claim(const gosem::Time& now) {
  const auto unfinished = std::find_if(Runs.begin(), Runs.end(), IsUnfinished);
  if (unfinished != Runs.end()) {
    if (unfinished->Status == kUnknown) {
      return Fail(
          "scheduler has an execution with unknown outcome; reconcile it before further "
          "execution",
          ErrorCode::kFailedPrecondition);
    }
    // Nothing to start is a normal answer, not an error.
    return std::optional<Run>();
  }
  // The definition is sorted by name: on equal instants the first one found stays.
  const scheduler::Job* due = nullptr;
  const JobState* due_state = nullptr;
  for (const scheduler::Job& job : Definition.Jobs) {
    const auto entry = Jobs.find(job.Name);
    if (entry == Jobs.end()) continue;
    const JobState& state = entry->second;
    if (IsZeroInstant(state.Next) || Before(now, state.Next)) continue;
    // Strictly earlier, so a later job with an equal time does not replace the one already found.
    if (due_state == nullptr || Before(state.Next, due_state->Next)) {
      due = &job;
      due_state = &state;
    }
  }
  if (due == nullptr) return std::optional<Run>();
  // The job is copied into the run, so a later Apply does not alter what was started. The entry's
  // next time is left alone here, as Finish moves it.
  Run run{.ActivatedAt = due_state->ActivatedAt,
          .ID = RunID(due->Name, due_state->Fingerprint, due_state->ActivatedAt, due_state->Next),
          .Job = *due,
          .Fingerprint = due_state->Fingerprint,
          .ScheduledAt = due_state->Next,
          .StartedAt = now,
          .FinishedAt = kZeroInstant,
          .Status = std::string(kRunning)};
  if (std::any_of(Runs.begin(), Runs.end(), [&run](const Run& r) { return r.ID == run.ID; })) {
    return Fail("duplicate scheduler execution", ErrorCode::kAlreadyExists);
  }
  Runs.push_back(run);
  return std::optional<Run>(std::move(run));
}

Status State::Finish(std::string_view id, std::string_view result, const gosem::Time& now) {
  if (result != kSucceeded && result != kFailed && result != kUnknown) {
    return FailInvalid("invalid execution result");
  }
  const auto run = std::find_if(Runs.begin(), Runs.end(), [id](const Run& r) { return r.ID == id; });
  if (run == Runs.end()) return Fail("unknown execution", ErrorCode::kNotFound);
  // An "unknown" run passes this check, which lets a later call record its real outcome and
  // unblock Claim.
  if (!IsUnfinished(*run)) {
    return Fail("execution is already finished", ErrorCode::kFailedPrecondition);
  }
  if (Before(now, run->StartedAt)) return FailInvalid("execution finish precedes start");
  run->Status = std::string(result);
  run->FinishedAt = now;
  // An unknown outcome leaves the due time where it is until the run is settled.
  if (result != kUnknown) {
    const auto entry = Jobs.find(run->Job.Name);
    // If Apply replaced the job during the run, the new entry has a schedule of its own and is
    // left alone.
    if (entry != Jobs.end() && entry->second.Fingerprint == run->Fingerprint &&
        gosem::SameInstant(entry->second.ActivatedAt, run->ActivatedAt)) {
      // Counts from the finish, not from the scheduled time: an hourly job activated at 10:00,
      // claimed for 11:00 and finished at 13:20 is next due at 14:00, whatever its missed setting.
      entry->second.Next = NextOrZero(run->Job, entry->second.ActivatedAt, now);
    }
  }
  // Comes last because pruning may replace the vector's contents, after which the iterator to the
  // run is no longer valid.
  PruneHistory(Runs);
  return Ok();
}

}  // namespace vorn::scheduler
