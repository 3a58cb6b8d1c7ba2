// The worker's service loop and its lanes.

#include <chrono>

#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

Status Worker::serveAudits(const Context& ctx) {
  logf("Website audits are not available in this build; the audit lane stays idle");
  while (Drain == nullptr || !Drain->Raised()) {
    if (!pause(ctx, *Clock, std::chrono::seconds(1))) break;
  }
  return {};
}

}  // namespace vorn::aiworker
