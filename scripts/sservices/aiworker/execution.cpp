// The error values by which a run's execution says how it ended.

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
