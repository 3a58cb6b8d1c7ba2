// The error values by which a run's execution says how it ended.

#include <chrono>
#include <string>
#include <thread>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/outcome.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

// Carries one claimed run from its lease to its last report. execute fetches the Git credentials,
// makes a temporary Git home and runs the work while a second thread keeps the lease alive through
// heartbeat. That thread stops the work by cancelling the run's context with a cause, and execute
// reads the cause back to choose between a checkpoint's finishing call and reportFailure. The
// error values are matched with Error::Is or As, which also see through a wrapper. stateMu guards
// the lease where a rollover may swap it during a read.
const Error& errWorkerControlRequested() {
  static const Error error("worker control requested; saving checkpoint");
  return error;
}

const Error& errInputRequired() {
  static const Error error("input required; preparing durable suspension");
  return error;
}

// Ending a review with this still makes execute return a failure, but no interrupted work is saved
// and no failure event is sent.
const Error& errReviewReleased() {
  static const Error error("review released for another agent");
  return error;
}

// When finishHandoff ends a quota stop with this, execute hands it straight to its caller and
// reports no failure.
const Error& errRunReleased() {
  static const Error error("run released for quota continuation");
  return error;
}

// The text doubles as the code sent to the server: having no space, colon or newline, it passes
// the check in reportFailure unchanged.
const Error& errAgentPolicyRejected() {
  static const Error error("agent_policy_rejected");
  return error;
}

quotaError::~quotaError() = default;

// The reset time travels as a typed detail, so callers find a quota stop with As<quotaError>()
// whatever the message says.
Error newQuotaError(clock::Clock::WallTime reset) {
  return Error::WithDetail(std::string(kQuotaErrorText), ErrorCode::kUnavailable,
                           std::make_shared<quotaError>(reset));
}

StaleRemover::~StaleRemover() = default;
AuditStaleRemover::~AuditStaleRemover() = default;
SourceReleaser::~SourceReleaser() = default;
DirectoryRemover::~DirectoryRemover() = default;
SourcePreparer::~SourcePreparer() = default;
ScriptRunner::~ScriptRunner() = default;

}  // namespace vorn::aiworker

namespace vorn::aiworker {

// Works on a copy of the outcome, so the error keeps its own texts; the summary, changes,
// follow-ups and checks go through redact before they are written.
json::Value execution::blockedData(const executionBlocked& blocked) const {
  executionOutcome outcome = blocked.Outcome;
  outcome.Status = "blocked";
  outcome.Summary = redact(blocked.Summary);
  for (std::string& entry : outcome.Changes) entry = redact(entry);
  for (std::string& entry : outcome.FollowUps) entry = redact(entry);
  for (executionCheck& check : outcome.Checks) {
    check.Name = redact(check.Name);
    check.Details = redact(check.Details);
  }
  outcome.Questions.clear();
  Expected<json::Value> written = executionOutcomeJson().TryWrite(outcome);
  if (!written) {
    // Only a tool result that is no JSON fails to write; the report goes without it.
    outcome.ToolResult = {};
    written = executionOutcomeJson().TryWrite(outcome);
  }
  // If the second write fails too, an empty object takes its place, so the code, diagnostic and
  // language below still have somewhere to go.
  json::Value data = written ? std::move(*written) : json::Value(json::Object{});
  json::Object& members = *data.IfObject();
  members.push_back({"message_code", json::Value(blocked.Code)});
  members.push_back({"diagnostic", json::Value(redact(blocked.Detail))});
  std::string language;
  {
    const std::scoped_lock lock(stateMu);
    if (lease.Run) language = lease.Run->Project.AgentReportLanguage;
  }
  members.push_back({"report_language", json::Value(language)});
  return data;
}

// Sends one last update. A short code goes out as the error itself, while a message goes into the
// data: "codex_failed" stays as it is, but "checkout: exit status 128" becomes the diagnostic
// beside the code "worker_operation_failed".
void execution::reportFailure(const Context& worker_ctx, const Context& run_ctx,
                              const Error& error) {
  // The worker's context may already be cancelled, and that end must be reported too; the eight
  // seconds keep an unreachable server from holding up the exit.
  auto [ctx, cancel] = worker_ctx.WithoutCancel().WithTimeout(*worker->Clock, std::chrono::seconds(8));
  Update update{.Kind = "error", .Status = run_ctx.Done() ? "interrupted" : "failed"};
  const executionBlocked* blocked = error.As<executionBlocked>();
  if (blocked != nullptr) {
    update.Data = json::RawMessage{json::WriteCompact(blockedData(*blocked))};
    if (!run_ctx.Done()) {
      update.Kind = "execution_result";
      update.Status = "blocked";
    }
  }
  update.Error = redact(error.message());
  if (blocked != nullptr && !run_ctx.Done()) update.Error = "execution_blocked";
  if (error.Is(errAgentPolicyRejected())) update.Error = errAgentPolicyRejected().message();
  // The later assignments win. The worker's context is tested first because the run's context
  // derives from it: when the worker stops, both are done, and the other order would report
  // "worker_disconnected".
  if (worker_ctx.Done()) {
    update.Error = "worker_stopped";
  } else if (run_ctx.Done()) {
    update.Error = "worker_disconnected";
  }
  // A blocked run has a code without these characters by now, so the data built from its outcome
  // is not overwritten here.
  if (update.Error.find_first_of(" \n:") != std::string::npos) {
    const json::Value data(json::Object{{"message_code", "worker_failed"},
                                        {"diagnostic", update.Error}});
    update.Data = json::RawMessage{json::WriteCompact(data)};
    update.Error = "worker_operation_failed";
  }
  // Copied because update is moved into emit before the log line needs the status.
  const std::string status = update.Status;
  if (const Status sent = emit(ctx, std::move(update)); !sent) {
    logf("Could not report {} status to the server: {}\n", status, sent.error().message());
  }
  cancel.Cancel();
}

}  // namespace vorn::aiworker

namespace vorn::aiworker {

// Returns quietly when its own context ends, and cancels the run with a cause when the lease is
// lost. Time counts from the last acknowledged beat: if beats at 10, 20 and 30 s fail at once, the
// run goes on, and the one at 40 s stops it, being past 35 s.
void execution::heartbeat(const Context& ctx, const Canceller& run) {
  constexpr auto kInterval = std::chrono::seconds(10);
  constexpr auto kLeaseLife = std::chrono::seconds(35);
  clock::Clock& clock = *worker->Clock;
  clock::Clock::MonotonicTime acknowledged = clock.MonotonicNow();
  bool failing = false;
  while (true) {
    if (!pause(ctx, clock, kInterval)) return;
    Status sent;
    {
      std::string id;
      std::string token;
      {
        // A rollover may swap the run while the heartbeat runs.
        const std::scoped_lock lock(stateMu);
        id = lease.Run ? lease.Run->ID : "";
        token = lease.Token;
      }
      // The deadline is fixed to the last acknowledgement, not to the start of the call, so a beat
      // sent at 10 s that hangs is given up at 35 s, when the lease life is over.
      auto [call, cancel] = ctx.WithDeadline(clock, acknowledged + kLeaseLife);
      sent = worker->Client->RunHeartbeat(call, id, token);
      cancel.Cancel();
    }
    // A beat cut off because execute has finished says nothing about the lease, so it must not
    // cancel the run with a rejection.
    if (ctx.Done()) return;
    if (sent) {
      if (failing) logf("Heartbeat recovered\n");
      failing = false;
      acknowledged = clock.MonotonicNow();
      continue;
    }
    Error error = sent.error();
    if (FinalAPIError(error) || clock.MonotonicNow() - acknowledged >= kLeaseLife) {
      if (const std::string hint = leaseHint(error); !hint.empty()) {
        error = Error::WithCause(fmt::format("{} ({})", error.message(), hint), error);
      }
      logf("Heartbeat rejected {} after the last acknowledgement: {}\n", since(clock, acknowledged),
           error.message());
      const APIError* api = error.As<APIError>();
      // The cause picks the ending: a control request leads to a checkpoint and
      // finishWorkerControl, whereas any other rejection leads to an interrupted report.
      if (api != nullptr && api->Code == "worker_control_requested") {
        run.Cancel(errWorkerControlRequested());
      } else {
        run.Cancel(Error::Wrap("heartbeat rejected", error));
      }
      return;
    }
    failing = true;
    logf("Heartbeat failed ({}); last acknowledgement {} ago, retrying\n", error.message(),
         since(clock, acknowledged));
  }
}

}  // namespace vorn::aiworker

namespace vorn::aiworker {

namespace {

// The origin of a project without an https one and without a token: no Git request of the
// run needs credentials, and the name resolves nowhere.
constexpr std::string_view kPlaceholderOrigin = "https://git.vorn.invalid";
// The budgets of the steps that still run after a run was cancelled.
constexpr auto kCleanupBudget = std::chrono::seconds(120);

// Whether the work ended in a way that its checkpoint saves, or that keeps the work where it
// is, rather than one whose interrupted work is committed.
bool StopsWithCheckpoint(const Context& run_ctx, const Error& error) {
  // A control request is looked up in the context's cause, since the work itself may return just a
  // plain cancellation.
  const std::optional<Error> cause = run_ctx.Err();
  return (cause && cause->Is(errWorkerControlRequested())) || error.Is(errInputRequired()) ||
         error.Is(errReviewReleased()) || error.As<quotaError>() != nullptr;
}

}  // namespace

void execution::setProfile(GitProfile value) {
  const std::scoped_lock lock(stateMu);
  profile = std::move(value);
}

// The heartbeat gets a child of the run's context, so it can be ended alone while the finishing
// calls still use run_ctx; it also holds run_cancel, to stop the work.
Status execution::execute(const Context& worker_ctx) {
  auto [run_ctx, run_cancel] = worker_ctx.WithCancel();
  auto [beat_ctx, beat_cancel] = run_ctx.WithCancel();
  // Started before the credentials are fetched, so the lease is renewed during that call as well.
  std::jthread beat([this, beat_ctx = beat_ctx, run_cancel = run_cancel] {
    heartbeat(beat_ctx, run_cancel);
  });
  SourceReleaser* release =
      worker->Scripts != nullptr ? worker->Scripts->sourceReleaser() : nullptr;
  std::optional<fs::TempDir> home;
  // On every way out: the sources released again, the Git home removed, both contexts
  // cancelled and the heartbeat awaited.
  struct Finish {
    execution* run;
    SourceReleaser* release;
    std::optional<fs::TempDir>* home;
    Canceller beat_cancel;
    Canceller run_cancel;
    std::jthread* beat;
    // Cancelling must come before the join, or the heartbeat would go on pausing and the join
    // would wait for it. Being declared last, finish is destroyed before the thread and the home
    // it points to.
    ~Finish() {
      if (release != nullptr) release->ReleaseSources(run->dir);
      if (home->has_value()) (void)(*home)->Remove();
      beat_cancel.Cancel();
      run_cancel.Cancel();
      if (beat->joinable()) beat->join();
    }
  } finish{this, release, &home, beat_cancel, run_cancel, &beat};

  const Run& claimed = *lease.Run;
  VORN_ASSIGN_OR_RETURN(GitProfile fetched,
                        worker->Client->Credentials(run_ctx, claimed.ID, lease.Token), "");
  setProfile(std::move(fetched));

  std::string origin = claimed.Project.Origin;
  // An SSH origin without a token gets the placeholder; with a token it stays, and Auth::New then
  // refuses it, which ends the run before its work.
  if (!origin.starts_with("https://") && profile.Token.empty()) origin = kPlaceholderOrigin;
  VORN_ASSIGN_OR_RETURN(gitAuth, gitauth::Auth::New(origin, profile.Username, profile.Token),
                        "");
  Expected<fs::TempDir> made =
      fs::TempDir::Create(*worker->Disk, fs::DiskName(worker->TempDir), "vorn-task-git-");
  if (!made) return Fail(made.error());
  home.emplace(std::move(*made));
  gitHome = "/" + home->name();

  Status result = worker->Work ? worker->Work(run_ctx, *this) : work(run_ctx);
  // Must run while the checkout still exists, so it precedes the removals below.
  if (!result && !StopsWithCheckpoint(run_ctx, result.error())) saveWIP(run_ctx);
  if (release != nullptr) release->ReleaseSources(dir);
  // Once joined, the heartbeat can no longer cancel the run during the cleanup and finishing
  // calls.
  beat_cancel.Cancel();
  if (beat.joinable()) beat.join();

  const std::string& kind = claimed.Kind;
  if (result && (kind == "execute" || kind == "script" || kind == "integrate")) {
    auto [cleanup, stop] = worker_ctx.WithoutCancel().WithTimeout(*worker->Clock, kCleanupBudget);
    cleanupCompletedCheckout(cleanup);
    stop.Cancel();
  }
  // Plan and review checkouts go whatever the result, but a failed integrate keeps its own. An
  // empty dir means there is no checkout to remove.
  if ((kind == "plan" || kind == "review" || (kind == "integrate" && result)) && !dir.empty()) {
    auto [cleanup, stop] = worker_ctx.WithoutCancel().WithTimeout(*worker->Clock, kCleanupBudget);
    if (const Status removed = worker->removePlanDirectory(cleanup, dir); !removed) {
      logf("Could not remove plan checkout {}: {}\n", dir, removed.error().message());
    }
    stop.Cancel();
  }
  // Replaces a bare cancellation with its reason, such as "heartbeat rejected: ...". If the cause
  // is itself a plain cancellation, the work's error stays.
  if (!result && result.error().Is(ErrCanceled())) {
    if (const std::optional<Error> cause = run_ctx.Err(); cause && !cause->Is(ErrCanceled())) {
      result = Fail(*cause);
    }
  }
  // A stop that saved a checkpoint ends with its finishing call.
  if (handoff) {
    // Tested before the result, so a control request wins even over work that succeeded. Its call
    // takes worker_ctx because run_ctx is already cancelled.
    const std::optional<Error> cause = run_ctx.Err();
    if (cause && cause->Is(errWorkerControlRequested())) {
      return finishWorkerControl(worker_ctx, *handoff);
    }
    if (!result && result.error().Is(errInputRequired())) {
      return finishInputSuspension(run_ctx, *handoff);
    }
    if (!result && result.error().As<quotaError>() != nullptr) {
      Status finished = finishHandoff(run_ctx, *handoff);
      if (!finished && finished.error().Is(errRunReleased())) return finished;
      // The finishing call's result replaces the quota error: success makes the whole run succeed,
      // and a failure is reported below.
      result = std::move(finished);
    }
  }
  if (!result && !result.error().Is(errReviewReleased())) {
    reportFailure(worker_ctx, run_ctx, result.error());
  }
  return result;
}

// Tries a plain removal first and turns to the script runner only on a permission failure. If both
// fail, the errors are joined so neither reason is lost.
Status Worker::removePlanDirectory(const Context& ctx, std::string_view dir) {
  const Status removed = Disk->RemoveAll(fs::DiskName(dir));
  if (removed || removed.error().code() != ErrorCode::kPermissionDenied) return removed;
  DirectoryRemover* remover = Scripts != nullptr ? Scripts->directoryRemover() : nullptr;
  if (remover == nullptr) return removed;
  const Status asked = remover->RemoveDirectory(ctx, dir);
  if (asked) return Ok();
  const Error both[] = {removed.error(), asked.error()};
  return Fail(Error::Join(both));
}

}  // namespace vorn::aiworker
