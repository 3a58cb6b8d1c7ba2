// The error values by which a run's execution says how it ended.

#include <chrono>
#include <string>

#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

const Error& errWorkerControlRequested() {
  static const Error error("worker control requested; saving checkpoint");
  return error;
}

const Error& errInputRequired() {
  static const Error error("input required; preparing durable suspension");
  return error;
}

const Error& errReviewReleased() {
  static const Error error("review released for another agent");
  return error;
}

const Error& errRunReleased() {
  static const Error error("run released for quota continuation");
  return error;
}

const Error& errAgentPolicyRejected() {
  static const Error error("agent_policy_rejected");
  return error;
}

}  // namespace vorn::aiworker

namespace vorn::aiworker {

void execution::reportFailure(const Context& worker_ctx, const Context& run_ctx,
                              const Error& error) {
  auto [ctx, cancel] = worker_ctx.WithoutCancel().WithTimeout(*worker->Clock, std::chrono::seconds(8));
  Update update{.Kind = "error", .Status = run_ctx.Done() ? "interrupted" : "failed"};
  update.Error = redact(error.message());
  if (error.Is(errAgentPolicyRejected())) update.Error = errAgentPolicyRejected().message();
  if (worker_ctx.Done()) {
    update.Error = "worker_stopped";
  } else if (run_ctx.Done()) {
    update.Error = "worker_disconnected";
  }
  if (update.Error.find_first_of(" \n:") != std::string::npos) {
    const json::Value data(json::Object{{"message_code", "worker_failed"},
                                        {"diagnostic", update.Error}});
    update.Data = json::RawMessage{json::WriteCompact(data)};
    update.Error = "worker_operation_failed";
  }
  const std::string status = update.Status;
  if (const Status sent = emit(ctx, std::move(update)); !sent) {
    logf("Could not report {} status to the server: {}\n", status, sent.error().message());
  }
  cancel.Cancel();
}

}  // namespace vorn::aiworker

namespace vorn::aiworker {

void execution::heartbeat(const Context& ctx, const Canceller& run) {
  constexpr auto kInterval = std::chrono::seconds(10);
  constexpr auto kLeaseLife = std::chrono::seconds(35);
  clock::Clock& clock = *worker->Clock;
  clock::Clock::MonotonicTime acknowledged = clock.MonotonicNow();
  bool failing = false;
  const std::string id = lease.Run ? lease.Run->ID : "";
  while (true) {
    if (!pause(ctx, clock, kInterval)) return;
    Status sent;
    {
      auto [call, cancel] = ctx.WithDeadline(clock, acknowledged + kLeaseLife);
      sent = worker->Client->RunHeartbeat(call, id, lease.Token);
      cancel.Cancel();
    }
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
