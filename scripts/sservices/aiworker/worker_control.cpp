// The answer to a worker control request: the run's checkpoint handed back to the server.
#include "platform/json/value.h"
#include "scripts/sservices/aiworker/handoff.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

Status execution::finishWorkerControl(const Context& ctx, const quotaCheckpoint& checkpoint) {
  const Status sent = sendWithRetries(ctx, *worker->Clock, [&](const Context& call) {
    return worker->Client->ControlCheckpoint(call, lease.Run->ID, lease.Token,
                                             quotaCheckpointJson().Write(checkpoint));
  });
  if (!sent) return sent;
  return Fail(errRunReleased());
}

}  // namespace vorn::aiworker
