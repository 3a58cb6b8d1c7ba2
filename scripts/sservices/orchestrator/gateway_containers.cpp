// The gateway's two checks of a recorded container before it trusts or removes it, shared by
// confirmed reconciliation and cleanup: verifyExecutorStopped and removeStoppedContainer. Both
// match the container against the profile before they read its state, so a container of
// another owner is never vouched for nor deleted.
//
// Refusals (kFailedPrecondition), besides the profile's match refusal and the Engine's errors:
//   "execution lacks a recorded full container ID"     verifyExecutorStopped, not 64 hex digits
//   "executor has not stopped"                         verifyExecutorStopped
//   "cleanup requires a stopped recorded container"    removeStoppedContainer

#include <string>
#include <utility>

#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/gateway.h"

namespace vorn::orchestrator {
namespace {

Error ContainerError(std::string message) {
  return Error(std::move(message), ErrorCode::kFailedPrecondition);
}

// The part of an Engine container inspection that tells whether it has stopped.
struct RunState {
  std::string Status;
  bool Running = false;
};
struct RunInspection {
  RunState State;
};

const json::Record<RunInspection>& RunInspectionJson() {
  static const json::Record<RunState> state = json::Fields<RunState>("engine.ContainerState")
                                                  .Text("Status", &RunState::Status)
                                                  .Bool("Running", &RunState::Running);
  static const json::Record<RunInspection> table =
      json::Fields<RunInspection>("engine.ContainerJSON")
          .Object("State", &RunInspection::State, state);
  return table;
}

// Whether the inspection shows a container that does not run and never will again on its
// own: "exited", "dead", or "created" and never started.
Expected<bool> Stopped(const json::Value& inspection) {
  VORN_ASSIGN_OR_RETURN(const RunInspection seen, RunInspectionJson().Read(inspection), "");
  const RunState& s = seen.State;
  return !s.Running && (s.Status == "exited" || s.Status == "dead" || s.Status == "created");
}

}  // namespace

bool recordedExecutorMissing(std::string_view id, const Error& error) {
  return EngineStatusOf(error) == 404 && Matches(Pattern::kContainerDigest, id);
}

Status DockerGateway::verifyExecutorStopped(const Context& ctx, std::string_view id) {
  if (!Matches(Pattern::kContainerDigest, id)) {
    return Fail(ContainerError("execution lacks a recorded full container ID"));
  }
  json::Value inspection;
  const std::string container(id);
  if (Status inspected = engine(ctx, "GET", "/containers/" + container + "/json", nullptr,
                                &inspection);
      !inspected) {
    if (recordedExecutorMissing(id, inspected.error())) return Ok();
    return Fail(inspected.error());
  }
  VORN_TRY(matchExecution(id, json::WriteCompact(inspection)), "");
  VORN_ASSIGN_OR_RETURN(const bool stopped, Stopped(inspection), "");
  if (!stopped) return Fail(ContainerError("executor has not stopped"));
  return Ok();
}

Status DockerGateway::removeStoppedContainer(const Context& ctx, std::string_view id) {
  json::Value inspection;
  const std::string container(id);
  if (Status inspected = engine(ctx, "GET", "/containers/" + container + "/json", nullptr,
                                &inspection);
      !inspected) {
    if (EngineStatusOf(inspected.error()) == 404) return Ok();
    return Fail(inspected.error());
  }
  VORN_TRY(matchExecution(id, json::WriteCompact(inspection)), "");
  const Expected<bool> stopped = Stopped(inspection);
  if (!stopped || !*stopped) {
    return Fail(ContainerError("cleanup requires a stopped recorded container"));
  }
  // Without force: the Engine itself refuses a container that was started meanwhile.
  if (Status removed = engine(ctx, "DELETE", "/containers/" + container, nullptr, nullptr);
      !removed && EngineStatusOf(removed.error()) != 404) {
    return Fail(removed.error());
  }
  return Ok();
}

}  // namespace vorn::orchestrator
