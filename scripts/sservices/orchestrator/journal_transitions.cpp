// The life of one operation: Enqueue, Claim, Started, Finish, ConfirmExternal, RecordLog,
// CancelOperation and Recover, each one transaction of the journal.

#include <chrono>
#include <utility>

#include "platform/gosem/duration.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/projectscript/validate.h"

namespace vorn::orchestrator {
namespace {

using std::chrono::seconds;

// Both bounds are inclusive and hold for manual scripts: Enqueue takes 30 and 7200 seconds and
// refuses 29 and 7201.
constexpr int64_t kMinScriptTimeout = 30;
constexpr int64_t kMaxScriptTimeout = 7200;
// Used when an operation has no usable job timeout and is not a script, so a deploy claimed at
// second 10 gets its deadline at second 1810.
constexpr seconds kDefaultTimeout{1800};

// Unknown counts as started because its outcome is still open: finishState can settle it later,
// and CancelOperation still shortens its deadline.
bool IsStarted(std::string_view status) {
  return status == kStarting || status == kRunning || status == kUnknown;
}

// The kinds whose success changes the active release of a stage; finishState calls Activate for no
// other kind.
bool IsDelivery(std::string_view kind) { return kind == kDeploy || kind == kRollback; }

// Strict, so an operation may finish at the very instant it was claimed.
bool Before(const gosem::Time& a, const gosem::Time& b) {
  return gosem::CompareInstants(a, b) < 0;
}

// The run-time limit of a claimed operation.
std::chrono::nanoseconds Limit(const Operation& operation) {
  // A job's own timeout wins over the kind of the operation. One that does not parse, or is zero
  // or negative, falls through to the choices below.
  if (operation.Job) {
    const Expected<std::chrono::nanoseconds> timeout =
        gosem::ParseDuration(operation.Job->Job.Timeout);
    if (timeout && timeout->count() > 0) return *timeout;
  }
  if (operation.Kind == kScript) return seconds(operation.TimeoutSeconds);
  return kDefaultTimeout;
}

// A successful deploy or rollback: its release's schedule takes effect and it becomes the
// active release of its stage.
Status Activate(State& state, const std::string& release_id, const gosem::Time& now) {
  const auto release = state.Releases.find(release_id);
  if (release == state.Releases.end()) return Fail(ErrUnknownOperation());
  auto schedule = state.Schedules.find(release_id);
  // The schedule is installed on the first success of a release. A later success finds it held and
  // keeps its activation instants, so a rollback does not apply the definition again.
  if (schedule == state.Schedules.end()) {
    scheduler::State installed = scheduler::NewState();
    VORN_TRY(installed.Apply(release->second.Schedule, now), "");
    schedule = state.Schedules.emplace(release_id, std::move(installed)).first;
  }
  schedule->second.Recover(now);
  // Each stage has one active release. The assignment replaces the previous one but leaves that
  // release's schedule in place for a later rollback.
  state.Active[release->second.Stage] = release_id;
  return Ok();
}

// The outcome of a started operation (Finish, and ConfirmExternal after its own steps).
Status finishState(State& state, std::string_view id, std::string_view outcome, bool confirmed,
                   const gosem::Time& now) {
  if (outcome != kSucceeded && outcome != kFailed && outcome != kUnknown) {
    return Fail(ErrInvalidOutcome());
  }
  Operation* operation = detail::findOperation(state, id);
  if (operation == nullptr) return Fail(ErrUnknownOperation());
  // Repeating the outcome already stored succeeds and records no event, so a caller may retry.
  // This comes before the confirmation check, so the repeat needs no confirmation. A queued
  // operation also ends here and is refused, since its status matches no valid outcome.
  if (!IsStarted(operation->Status)) {
    if (operation->Status == outcome) return Ok();
    return Fail(ErrAlreadyFinished());
  }
  // Success and failure are final and need proof that the run has ended; unknown may be recorded
  // without it, because it leaves the operation open.
  if (outcome != kUnknown && !confirmed) return Fail(ErrTerminationUnconfirmed());
  if (Before(now, operation->StartedAt)) return Fail(ErrFinishBeforeStart());
  if (operation->Job) {
    // A missing scheduler state is an empty one, whose Finish refuses the unknown run.
    scheduler::State schedule;
    if (const auto held = state.Schedules.find(operation->Release);
        held != state.Schedules.end()) {
      schedule = held->second;
    }
    // The run is finished on a copy, which replaces the held schedule only once the scheduler has
    // accepted the outcome.
    VORN_TRY(schedule.Finish(operation->Job->ID, outcome, now), "");
    state.Schedules[operation->Release] = std::move(schedule);
  }
  // Activation precedes the status change, so a release that cannot be activated returns its error
  // before the operation is marked as succeeded.
  if (outcome == kSucceeded && IsDelivery(operation->Kind)) {
    VORN_TRY(Activate(state, operation->Release, now), "");
  }
  operation->Status = std::string(outcome);
  operation->FinishedAt = now;
  detail::event(state, *operation, now);
  return Ok();
}

}  // namespace

Status Journal::Enqueue(std::string_view id, std::string_view kind, const Release& release,
                        const gosem::Time& now, const std::optional<ScriptRequest>& request) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction([&](State& state) -> Status {
    if (!Matches(Pattern::kIdentifier, id) || (kind != kDeploy && kind != kRollback && kind != kScript)) {
      return Fail(ErrInvalidOperation());
    }
    // Without a request the script is absent and the timeout is 0, which suits a delivery and
    // fails the script checks below.
    const std::optional<projectscript::Script> script =
        request ? request->Script : std::optional<projectscript::Script>();
    const int64_t timeout = request ? request->Timeout : 0;
    if (kind == kScript) {
      if (!script || !projectscript::Validate(*script) || timeout < kMinScriptTimeout ||
          timeout > kMaxScriptTimeout) {
        return Fail(ErrInvalidManualScript());
      }
    } else if (script) {
      return Fail(ErrUnexpectedManualScript());
    }
    VORN_TRY(release.Validate(state.Binding), "");
    // A release ID stands for one content. The fingerprint decides, not the text: a manifest of "{
    // }" instead of "{}" still counts as the same release, while another commit is refused.
    const auto recorded = state.Releases.find(release.ID);
    if (recorded != state.Releases.end() &&
        recorded->second.fingerprint() != release.fingerprint()) {
      return Fail(ErrReleaseReused());
    }
    // The same call again succeeds and changes nothing, whatever its instant. Kind, release,
    // script and timeout must all match: a script first queued with 600 seconds and sent again
    // with 601 is refused.
    if (const Operation* existing = detail::findOperation(state, id)) {
      if (existing->Kind == kind && existing->Release == release.ID && existing->Script == script &&
          existing->TimeoutSeconds == timeout) {
        return Ok();
      }
      return Fail(ErrOperationReused());
    }
    state.Releases.insert_or_assign(release.ID, release);
    state.Operations.push_back(Operation{.Script = script,
                                         .TimeoutSeconds = timeout,
                                         .ID = std::string(id),
                                         .Release = release.ID,
                                         .Kind = std::string(kind),
                                         .Status = std::string(kQueued),
                                         .CreatedAt = at});
    detail::event(state, state.Operations.back(), at);
    return Ok();
  });
}

Expected<std::optional<Operation>> Journal::Claim(const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  std::optional<Operation> claimed;
  VORN_TRY(transaction([&](State& state) -> Status {
             // Cleared here so that the result comes from this run of the transaction alone.
             claimed.reset();
             Operation* next = nullptr;
             // The whole list is walked before anything is claimed, because a started operation
             // may stand behind a queued one. The first started operation in journal order
             // decides: starting or running gives an empty success, unknown gives an error.
             for (Operation& operation : state.Operations) {
               if (operation.Status == kUnknown) return Fail(ErrUnknownOutcome());
               if (operation.Status == kStarting || operation.Status == kRunning) return Ok();
               if (next == nullptr && operation.Status == kQueued) next = &operation;
             }
             if (next == nullptr) return Ok();
             next->Status = std::string(kStarting);
             next->StartedAt = at;
             // The limit counts from the claim, not from the container's start. A script of 600
             // seconds claimed at second 20 must end by second 620.
             next->Deadline = gosem::AddDuration(at, Limit(*next));
             detail::event(state, *next, at);
             // Copied last, so the caller receives the new status, start and deadline.
             claimed = *next;
             return Ok();
           }),
           "");
  return claimed;
}

Status Journal::Started(std::string_view id, std::string_view container,
                        const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction([&](State& state) -> Status {
    Operation* operation = detail::findOperation(state, id);
    if (operation == nullptr) return Fail(ErrUnknownOperation());
    // Not repeatable: once the operation is running, a second call fails even with the same
    // container. StartedAt and Deadline stay as Claim set them.
    if (operation->Status != kStarting || !Matches(Pattern::kIdentifier, container)) {
      return Fail(ErrInvalidContainerStart());
    }
    operation->Status = std::string(kRunning);
    operation->Container = std::string(container);
    detail::event(state, *operation, at);
    return Ok();
  });
}

Status Journal::Finish(std::string_view id, std::string_view outcome, bool confirmed,
                       const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction(
      [&](State& state) { return finishState(state, id, outcome, confirmed, at); });
}

Status Journal::ConfirmExternal(std::string_view id, std::string_view outcome,
                                std::string_view container, const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction([&](State& state) -> Status {
    Operation* operation = detail::findOperation(state, id);
    if (operation == nullptr) return Fail(ErrUnknownOperation());
    if (!container.empty()) {
      // A container once recorded cannot be exchanged for another. An empty argument skips this
      // check and keeps the recorded one.
      if (!operation->Container.empty() && operation->Container != container) {
        return Fail(ErrContainerChanged());
      }
      operation->Container = std::string(container);
    }
    // Set before the outcome is judged; if finishState then refuses, the failed transaction keeps
    // neither this flag nor the container. For an operation already settled with the same outcome
    // both are still stored, without a new event.
    operation->Reconciled = true;
    return finishState(state, id, outcome, true, at);
  });
}

Status Journal::RecordLog(std::string_view id, std::string_view log) {
  return transaction([&](State& state) -> Status {
    Operation* operation = detail::findOperation(state, id);
    if (operation == nullptr) return Fail(ErrUnknownOperation());
    // Replaces the earlier log at any status and records no event.
    operation->Log = std::string(log);
    return Ok();
  });
}

Status Journal::CancelOperation(std::string_view id) {
  return transaction([&](State& state) -> Status {
    // An ID that matches nothing leaves the state as it was and still succeeds.
    for (Operation& operation : state.Operations) {
      if (operation.ID != id) continue;
      operation.CancelRequested = true;
      if (operation.Status == kQueued) {
        operation.Status = std::string(kFailed);
        // No instant is passed in, so the event carries the creation time and FinishedAt is left
        // alone.
        detail::event(state, operation, operation.CreatedAt);
      } else if (IsStarted(operation.Status)) {
        // A started operation keeps its status and gets a deadline that has already been reached;
        // its outcome still has to come through Finish or ConfirmExternal.
        operation.Deadline = operation.StartedAt;
      }
    }
    return Ok();
  });
}

// The kind is not checked, so this cancels a delivery just as well.
Status Journal::CancelScript(std::string_view id) { return CancelOperation(id); }

Status Journal::Recover(const gosem::Time& now) {
  const gosem::Time at = gosem::InUTC(now);
  return transaction([&](State& state) -> Status {
    for (Operation& operation : state.Operations) {
      // Operations already unknown are passed over, so a second recovery adds no events. Until
      // each unknown one is settled, Claim refuses to hand out work.
      if (operation.Status != kStarting && operation.Status != kRunning) continue;
      operation.Status = std::string(kUnknown);
      detail::event(state, operation, at);
    }
    for (auto& [release, schedule] : state.Schedules) schedule.Recover(at);
    return Ok();
  });
}

}  // namespace vorn::orchestrator
