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
  auto [ctx, cancel] = worker_ctx.WithoutCancel().WithTimeout(std::chrono::seconds(8));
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
