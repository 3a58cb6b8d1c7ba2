/*
 * Carries one claimed chat run through its private directory, the agent's answer and the clean-up,
 * then sorts a failure into a suspension of the chat or a reported error.
 */
#include "scripts/sservices/aiworker/chat.h"

#include <string>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/handoff.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

Status execution::executeChat(const Context& ctx) {
  std::string id;
  {
    // The id is copied so that the lock is not held while the agent runs.
    const std::scoped_lock lock(stateMu);
    if (lease.Run) id = lease.Run->ID;
  }
  // Set before the first emit, because the chat calls carry it as their turn_id.
  chatTurnID = id;
  Expected<std::string> dir =
      secureDirectory(*worker->Disk, worker->Root, {worker->Client->WorkerID, ".chats", id});
  Status result = dir ? Ok() : Status(Fail(dir.error()));
  if (result) {
    // The lambda catches the early returns of the macros in `result`, so the directory is removed
    // on failure too.
    result = [&]() -> Status {
      Update state;
      state.Kind = "state";
      state.Status = "running";
      VORN_TRY(emit(ctx, std::move(state)), "");
      VORN_ASSIGN_OR_RETURN(const std::string answer, runAgent(ctx, *dir), "");
      Update message;
      message.Kind = "message";
      message.Status = "completed";
      message.Data = json::RawMessage{
          json::WriteCompact(json::Value(json::Object{{"text", answer}}))};
      return emit(ctx, std::move(message));
    }();
    // A failed removal is only logged; it does not change the outcome of the run.
    if (const Status removed = worker->Disk->RemoveAll(fs::DiskName(*dir)); !removed) {
      logf("Chat directory left behind: {}\n", removed.error().message());
    }
  }
  if (result) return result;
  const Error& error = result.error();
  if (const quotaError* quota = error.As<quotaError>(); quota != nullptr) {
    return finishChatSuspension(ctx, limitCode(agent), quota->Reset);
  }
  // A question has no limit code and no time to resume at, hence the empty arguments.
  if (error.Is(errInputRequired())) return finishChatSuspension(ctx, "", {});
  reportFailure(ctx, ctx, error);
  return result;
}

}  // namespace vorn::aiworker
