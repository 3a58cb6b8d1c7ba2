// What the journal decides over the whole state: when a due job of an active release becomes
// an operation (Tick on the orchestrator, AcceptScheduled on the gateway), which events the
// other side has taken over (Acknowledge) and which releases are still needed (Retained,
// ForgetUnretained).

#include <algorithm>
#include <set>
#include <utility>

#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal.h"

namespace vorn::orchestrator {
namespace {

// Joins release and run with a slash before hashing, so release "r1" with run "x" hashes "r1/x".
// Tick names its operation this way and AcceptScheduled computes the same value again, so changing
// the format on one side makes the other refuse the operation.
std::string ScheduledOperationID(std::string_view release_id, std::string_view run_id) {
  std::string text(release_id);
  text.append("/").append(run_id);
  return Sha256Hex(text);
}

bool IsDelivery(std::string_view kind) { return kind == kDeploy || kind == kRollback; }

// Whether the normalised job with `fingerprint` is one of `release`'s own jobs.
Expected<bool> IsApprovedJob(const Release& release, std::string_view fingerprint) {
  for (const scheduler::Job& declared : release.Schedule.Jobs) {
    scheduler::Job job = declared;
    // Normalises a copy, because the fingerprint being looked for was taken from a normalised job.
    // A declared job that cannot be normalised ends the search with its error, not with false.
    VORN_TRY(job.Normalize(), "");
    if (job.Fingerprint() == fingerprint) return true;
  }
  return false;
}

}  // namespace

Status Journal::Tick(const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction([&](State& state) -> Status {
    // An unfinished operation of whatever kind ends the tick before a run is claimed, so the due
    // job stays due for a later tick.
    const bool busy = std::any_of(state.Operations.begin(), state.Operations.end(),
                                  [](const Operation& o) { return IsUnfinished(o.Status); });
    if (busy) return Ok();
    // "active" is ordered by stage name.
    for (const auto& [stage, release_id] : state.Active) {
      // A release without a recorded scheduler state has nothing due.
      scheduler::State schedule;
      if (const auto held = state.Schedules.find(release_id); held != state.Schedules.end()) {
        schedule = held->second;
      }
      // Claims on the local copy, which goes back into the state just below when a run came out.
      // An error here ends the whole tick, so stages later in the order are not tried.
      VORN_ASSIGN_OR_RETURN(std::optional<scheduler::Run> run, schedule.Claim(at), "");
      if (!run) continue;
      state.Schedules[release_id] = std::move(schedule);
      // The ID initialiser reads run->ID before the Job initialiser moves the run away; braced
      // initialisers are evaluated in the order they are written.
      state.Operations.push_back(Operation{.ID = ScheduledOperationID(release_id, run->ID),
                                           .Release = release_id,
                                           .Kind = std::string(kSchedule),
                                           .Job = std::move(run),
                                           .Status = std::string(kQueued),
                                           .CreatedAt = at});
      detail::event(state, state.Operations.back(), at);
      // One operation per tick: the new one is unfinished, so the next stage waits until it has
      // been settled.
      return Ok();
    }
    return Ok();
  });
}

Status Journal::AcceptScheduled(const Operation& operation, const Release& release,
                                const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction([&](State& state) -> Status {
    const auto recorded = state.Releases.find(release.ID);
    const auto active = state.Active.find(release.Stage);
    // The two end() tests come first because the later conditions read through the iterators. The
    // fingerprint comparison catches a release that reuses a recorded ID with different content.
    if (recorded == state.Releases.end() || active == state.Active.end() ||
        active->second != release.ID || recorded->second.fingerprint() != release.fingerprint() ||
        operation.Kind != kSchedule || !operation.Job || operation.Release != release.ID) {
      return Fail(ErrScheduleNotActive());
    }
    const scheduler::Run& run = *operation.Job;
    scheduler::Job job = run.Job;
    VORN_TRY(job.Normalize(), "");
    const std::string fingerprint = job.Fingerprint();
    VORN_ASSIGN_OR_RETURN(const bool approved, IsApprovedJob(recorded->second, fingerprint), "");
    // The fingerprint is computed here from the job itself. It has to belong to an approved job
    // and also equal the one the run states, since the run ID checked next is built from the
    // stated one.
    if (!approved || run.Fingerprint != fingerprint) return Fail(ErrJobNotApproved());
    // Rebuilds the run ID from its parts, so a run whose scheduled time was moved no longer fits
    // its ID.
    if (scheduler::RunID(job.Name, run.Fingerprint, run.ActivatedAt, run.ScheduledAt) != run.ID) {
      return Fail(ErrInvalidRunID());
    }
    if (operation.ID != ScheduledOperationID(release.ID, run.ID)) {
      return Fail(ErrInvalidScheduledOperationID());
    }
    // A repeated delivery succeeds without touching the state: the first record keeps its creation
    // time and progress, and no second event is added.
    if (const Operation* existing = detail::findOperation(state, operation.ID)) {
      if (existing->Release == release.ID && existing->Kind == operation.Kind) return Ok();
      return Fail(ErrScheduledOperationReused());
    }
    // Takes the identity and the job from the sender but none of its progress. The operation
    // starts as queued here, while its run is already running for the scheduler.
    Operation accepted = operation;
    accepted.Status = std::string(kQueued);
    accepted.Container.clear();
    accepted.StartedAt = scheduler::kZeroInstant;
    accepted.FinishedAt = scheduler::kZeroInstant;
    accepted.Deadline = scheduler::kZeroInstant;
    accepted.CreatedAt = at;
    accepted.Job->Status = std::string(scheduler::kRunning);
    accepted.Job->FinishedAt = scheduler::kZeroInstant;
    // Indexing creates an empty scheduler state when the release has none yet. The run is copied
    // before the next line moves the operation away.
    state.Schedules[release.ID].Runs.push_back(*accepted.Job);
    state.Operations.push_back(std::move(accepted));
    detail::event(state, state.Operations.back(), at);
    return Ok();
  });
}

Status Journal::Acknowledge(uint64_t sequence) {
  return transaction([&](State& state) -> Status {
    // Repeating the current number is allowed. With 1 acknowledged and 3 as the last sequence, 1
    // to 3 are accepted while 0 and 4 are refused.
    if (sequence < state.Acknowledged || sequence > state.Sequence) {
      return Fail(ErrInvalidAcknowledgement());
    }
    state.Acknowledged = sequence;
    std::erase_if(state.Events, [sequence](const Event& e) { return e.Sequence <= sequence; });
    return Ok();
  });
}

// Collects the releases that are active, belong to an unfinished operation, are among the newest
// delivered versions of their stage, or are named by a held event. The operations are walked from
// the newest back, so the limit cuts off the oldest versions.
std::map<std::string, Release> retained(const State& state) {
  std::map<std::string, Release> kept;
  const auto keep = [&](const std::string& id) {
    if (const auto release = state.Releases.find(id); release != state.Releases.end()) {
      kept.emplace(id, release->second);
    }
  };
  for (const auto& [stage, id] : state.Active) keep(id);
  std::set<std::string> identities;
  std::map<std::string, size_t> versions;  // by stage
  for (auto operation = state.Operations.rbegin(); operation != state.Operations.rend();
       ++operation) {
    if (IsUnfinished(operation->Status)) {
      keep(operation->Release);
      continue;
    }
    if (operation->Status != kSucceeded || !IsDelivery(operation->Kind)) continue;
    const auto release = state.Releases.find(operation->Release);
    if (release == state.Releases.end()) continue;
    // One version delivered under several release IDs counts once, and the newest of those IDs
    // stands for it. An older ID then stays only if another rule keeps it.
    if (!identities.insert(release->second.retentionIdentity()).second) continue;
    size_t& counted = versions[release->second.Stage];
    if (counted < kRetainedVersions) keep(operation->Release);
    ++counted;
  }
  for (const Event& held : state.Events) {
    const auto named = std::find_if(state.Operations.begin(), state.Operations.end(),
                                    [&held](const Operation& o) { return o.ID == held.Operation; });
    if (named != state.Operations.end()) keep(named->Release);
  }
  return kept;
}

std::map<std::string, Release> Journal::Retained() const { return retained(Snapshot()); }

Status Journal::ForgetUnretained() {
  return transaction([](State& state) -> Status {
    // Computed from the transaction's own state, so the choice and the removal see the same data.
    const std::map<std::string, Release> kept = retained(state);
    for (auto release = state.Releases.begin(); release != state.Releases.end();) {
      if (kept.contains(release->first)) {
        ++release;
        continue;
      }
      // Has to come before the release is erased, because the key is read through the iterator
      // that the next line invalidates.
      state.Schedules.erase(release->first);
      release = state.Releases.erase(release);
    }
    // Operations go together with their release, since Open refuses a state in which an operation
    // names a missing one. Held events lose nothing here, as the releases of their operations were
    // kept.
    std::erase_if(state.Operations,
                  [&state](const Operation& o) { return !state.Releases.contains(o.Release); });
    return Ok();
  });
}

}  // namespace vorn::orchestrator
