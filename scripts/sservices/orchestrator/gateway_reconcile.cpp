// Confirmed reconciliation: DockerGateway::ConfirmStopped, the "/v1/reconcile" request an
// administrator sends once the target has been checked by hand. The Engine must still show
// that nothing of the execution runs; only then are its open action records closed and the
// outcome recorded as reconciled.
//
// Refusals (kFailedPrecondition unless noted), besides the Engine's, the file system's and the
// journal's errors:
//   "invalid reconciled outcome" (kInvalidArgument)      neither "failed" nor "succeeded"
//   "gateway execution not recorded"                     find
//   "execution is not reconcilable"                      finished otherwise, or queued
//   "an executor that never received start cannot be confirmed successful"
//   "cannot confirm previous executor termination: %w"   verifyExecutorStopped of its container
//   "invalid child journal"                              an action record that does not decode
//   "service program termination is unconfirmed"         an exec child running, or of another
//                                                        container
//   "cannot confirm child executor termination: %w"      verifyExecutorStopped of a child

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/action_record.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/private_files.h"

namespace vorn::orchestrator {
namespace {

constexpr std::string_view kExecKind = "exec";

Error ReconcileError(std::string message) {
  return Error(std::move(message), ErrorCode::kFailedPrecondition);
}

// What the Engine tells of an exec.
struct ExecInspection {
  bool Running = false;
  std::string ContainerID;
};

const json::Record<ExecInspection>& ExecInspectionJson() {
  static const json::Record<ExecInspection> table =
      json::Fields<ExecInspection>("engine.ExecInspect")
          .Bool("Running", &ExecInspection::Running)
          .Text("ContainerID", &ExecInspection::ContainerID);
  return table;
}

}  // namespace

Status DockerGateway::ConfirmStopped(const Context& ctx, std::string_view id,
                                     std::string_view outcome) {
  // The documented order: the recipe-action lock, then the state lock. The wait for a
  // running action holds no state lock, so inspections and starts go on meanwhile.
  VORN_TRY(actionMu_.Lock(ctx), "");
  const struct Unlocker {
    ActionLock& lock;
    ~Unlocker() { lock.Unlock(); }
  } action_lock{actionMu_};
  const std::scoped_lock state_lock(mu_);
  if (outcome != kFailed && outcome != kSucceeded) {
    return Fail(Error("invalid reconciled outcome", ErrorCode::kInvalidArgument));
  }
  VORN_ASSIGN_OR_RETURN(const Operation record, find(id), "");
  const bool open =
      record.Status == kUnknown || record.Status == kRunning || record.Status == kStarting;
  if (!open && !(record.Reconciled && record.Status == outcome)) {
    return Fail(ReconcileError("execution is not reconcilable"));
  }
  if (record.Container.empty() && outcome == kSucceeded) {
    return Fail(
        ReconcileError("an executor that never received start cannot be confirmed successful"));
  }
  if (!record.Container.empty()) {
    if (Status stopped = verifyExecutorStopped(ctx, record.Container); !stopped) {
      return Fail(Error::WithCause(
          "cannot confirm previous executor termination: " + stopped.error().message(),
          stopped.error()));
    }
  }
  if (!Policy.ExecutionRoot.empty()) {
    const std::string run_dir = gosem::Join({Policy.ExecutionRoot, record.ID});
    const std::string actions = gosem::Join({run_dir, kActionsDirectory});
    Expected<std::unique_ptr<fs::FileSystem>> dir = fs::OpenDirAt(disk_, actions);
    if (!dir && !fs::IsMissing(dir.error(), fs::Missing::kNoEntry)) return Fail(dir.error());
    std::vector<fs::DirEntry> entries;
    if (dir) {
      VORN_ASSIGN_OR_RETURN(entries, (*dir)->ReadDir("."), "");
    }
    for (const fs::DirEntry& entry : entries) {
      if (!entry.name.ends_with(".json")) continue;
      VORN_ASSIGN_OR_RETURN(const std::string text,
                            (*dir)->ReadFileNoLinks(entry.name, kMaxActionRecordBytes), "");
      Expected<ActionRecord> child = ActionRecordJson().ReadText(text);
      if (!child) return Fail(ReconcileError("invalid child journal"));
      ActionRecord& action = *child;
      if (action.Status != kActionUnknown) continue;
      if (!action.DockerID.empty() && action.Kind == kExecKind) {
        json::Value reply;
        const std::string path =
            gosem::Url{.path = "/exec/" + action.DockerID + "/json"}.String();
        VORN_TRY(engine(ctx, "GET", path, nullptr, &reply), "");
        const Expected<ExecInspection> exec = ExecInspectionJson().Read(reply);
        if (!exec || exec->Running || exec->ContainerID != action.ServiceID) {
          return Fail(ReconcileError("service program termination is unconfirmed"));
        }
      } else if (!action.DockerID.empty()) {
        if (Status stopped = verifyExecutorStopped(ctx, action.DockerID); !stopped) {
          return Fail(Error::WithCause(
              "cannot confirm child executor termination: " + stopped.error().message(),
              stopped.error()));
        }
      }
      action.Status = std::string(kActionFailed);
      action.Result = RecipeResult{.Success = false};
      VORN_ASSIGN_OR_RETURN(const json::Value written, ActionRecordJson().TryWrite(action), "");
      VORN_TRY(writePrivateAtomic(disk_, actions, entry.name, json::WriteCompact(written)), "");
    }
  }
  VORN_TRY(Journal->ConfirmExternal(record.ID, outcome, record.Container, now()), "");
  if (!Policy.ExecutionRoot.empty()) {
    const std::string marker = gosem::Join({Policy.ExecutionRoot, record.ID, "uncertain"});
    if (Status removed = disk_.Remove(fs::DiskName(marker));
        !removed && !fs::IsMissing(removed.error(), fs::Missing::kNoEntry)) {
      return Fail(removed.error());
    }
  }
  return Ok();
}

}  // namespace vorn::orchestrator
