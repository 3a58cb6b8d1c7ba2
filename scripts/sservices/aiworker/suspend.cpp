// Suspensions of a run that waits for the user: the input suspension of a task run and the
// suspension of a chat run.
#include <map>
#include <string>

#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/handoff.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

// Returns a failure on every path: the send error when the suspension was not delivered,
// errRunReleased when it was. Callers have to tell the two apart by the error, not by success.
Status execution::finishInputSuspension(const Context& ctx, const quotaCheckpoint& checkpoint) {
  const Status sent = sendWithRetries(ctx, *worker->Clock, [&](const Context& call) {
    return worker->Client->Suspend(call, lease.Run->ID, checkpointBody(lease.Token, checkpoint));
  });
  if (!sent) return sent;
  // Comes after the send check, so a suspension that failed to send leaves the checkpoints
  // unacknowledged.
  acknowledgeCheckpoints(checkpoint.Repositories, "Checkpoint acknowledgement");
  logf("Input suspension saved; task slot released (portable: {})", checkpoint.Portable);
  return Fail(errRunReleased());
}

Status execution::finishChatSuspension(const Context& ctx, std::string_view reason,
                                       clock::Clock::WallTime resume) {
  const Status sent = sendWithRetries(ctx, *worker->Clock, [&](const Context& call) -> Status {
    Update update;
    // Built inside the callback, so each call of it reads the partial text as it stands then. The
    // text is redacted before checkpointProgress shapes it.
    update.Data = json::RawMessage{json::WriteCompact(json::Value::FromMap(
        std::map<std::string, json::Value>{{"progress", json::Value(checkpointProgress(redact(currentPartialText())))},
                                           {"reason", json::Value(reason)}}))};
    // A default WallTime means no resume time was given, and ResumeAt stays unset.
    if (resume != clock::Clock::WallTime{}) update.ResumeAt = checkpointTime(resume);
    VORN_ASSIGN_OR_RETURN(json::Value written, UpdateJson().TryWrite(update), "");
    std::map<std::string, json::Value> body;
    body.emplace("update", std::move(written));
    return chatRequest(call, "suspend", std::move(body), nullptr);
  });
  if (!sent) return sent;
  logf("Chat suspended; chat slot released");
  return Fail(errRunReleased());
}

}  // namespace vorn::aiworker
