// The integration checkpoint of an integrate run: its file form, where it lies, and its save
// and restore.

#include "scripts/sservices/aiworker/integration_checkpoint.h"

#include <mutex>
#include <string>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

// The table is built on the first call and shared by reference after that, since the
// initialization of a local static runs once, even between threads. The calls fix both the member
// names and their order in the file. Task is written by its own table, so its members keep the
// lower-case names of that form, while an empty Files becomes null.
const json::Record<integrationSquash>& integrationSquashJson() {
  static const json::Record<integrationSquash> table =
      json::Fields<integrationSquash>("aiworker.integrationSquash")
          .Text("Alias", &integrationSquash::Alias)
          .Object("Task", &integrationSquash::Task, TaskIntegrationRepositoryJson())
          .Text("Before", &integrationSquash::Before)
          .List("Files", &integrationSquash::Files, json::Empty::kNull);
  return table;
}

const json::Record<integrationMerge>& integrationMergeJson() {
  static const json::Record<integrationMerge> table =
      json::Fields<integrationMerge>("aiworker.integrationMerge")
          .Text("Alias", &integrationMerge::Alias)
          .Object("Sync", &integrationMerge::Sync, BaseSyncJson());
  return table;
}

// An absent Pending or Merge is written as null, as is an absent map. An empty map is written as
// {} and so stays distinct from an absent one, which restoreIntegrationCheckpoint relies on.
const json::Record<integrationCheckpoint>& integrationCheckpointJson() {
  // The maps are optional (Go's nil map: null, read back as absent), which Map does not take;
  // Any takes a member of any type with its own codec.
  static const json::Record<integrationCheckpoint> table =
      json::Fields<integrationCheckpoint>("aiworker.integrationCheckpoint")
          .Text("TaskID", &integrationCheckpoint::TaskID)
          .Text("WorkID", &integrationCheckpoint::WorkID)
          .Any("Done", &integrationCheckpoint::Done)
          .Any("Squashed", &integrationCheckpoint::Squashed)
          .Any("TaskHeads", &integrationCheckpoint::TaskHeads)
          .Bool("Resolved", &integrationCheckpoint::Resolved)
          .Object("Pending", &integrationCheckpoint::Pending, integrationSquashJson())
          .Object("Merge", &integrationCheckpoint::Merge, integrationMergeJson());
  return table;
}

// A given error wins even when its message is empty: the result is then empty and `text` is not
// used.
std::string firstLine(std::string_view text, const std::optional<Error>& error) {
  // The views below point into this string, so the result is copied out before it goes away.
  const std::string message = error ? error->message() : std::string(text);
  // Trimming before the cut drops leading blank lines, which would otherwise give an empty first
  // line. With no line break left, find returns npos and substr keeps everything.
  std::string_view line = gosem::TrimSpace(message);
  line = line.substr(0, line.find('\n'));
  // The second trim removes what stood before the line break: "Title  \r\nbody" is cut to "Title
  // \r" and ends as "Title".
  return std::string(gosem::TrimSpace(line));
}

// A run without a checkout falls back to its own id, so it can be saved, though
// restoreIntegrationCheckpoint refuses it. An unsafe name such as "../x" comes back as the error
// of secureDirectory.
Expected<std::string> execution::integrationCheckpointPath() const {
  const Run& run = *lease.Run;
  const std::string& name = run.IntegrationCheckout.empty() ? run.ID : run.IntegrationCheckout;
  VORN_ASSIGN_OR_RETURN(
      const std::string dir,
      secureDirectory(*worker->Disk, worker->Root,
                      {std::string_view(worker->Client->WorkerID), kIntegrationCheckpointsDirName,
                       std::string_view(name)}),
      "");
  return dir + "/" + std::string(kIntegrationCheckpointName);
}

// Needs integrationState to be set. The run's commits are updated before anything is written, so a
// later failure returns an error with those commits already changed in memory.
Status execution::saveIntegrationCheckpoint(const Context& ctx) {
  if (!integrationState) return Fail("integration checkpoint unavailable");
  Run& run = *lease.Run;
  // Both ids are stamped at every save, because the restore compares them with the continuation's
  // run.
  integrationState->TaskID = run.TaskID;
  integrationState->WorkID = run.WorkID;
  for (WorkerRepository& repository : run.Repositories) {
    // A merged repository keeps the commit it has and needs no Git runner.
    if (repository.Merged) continue;
    const auto git = repositoryGits.find(repository.Alias);
    if (git == repositoryGits.end() || git->second == nullptr) {
      return Fail("integration checkpoint missing repository " + repository.Alias);
    }
    // The head is read before stateMu is taken, so the lock covers only the assignment and not the
    // Git command.
    Expected<std::string> head = git->second->head(ctx);
    if (!head) return Fail(head.error());
    // The hand-off reports the heads the run left.
    const std::scoped_lock lock(stateMu);
    repository.Commit = std::move(*head);
  }
  VORN_ASSIGN_OR_RETURN(const json::Value encoded,
                        integrationCheckpointJson().TryWrite(*integrationState), "");
  VORN_ASSIGN_OR_RETURN(const std::string path, integrationCheckpointPath(), "");
  // The text goes to a synced temporary file that then takes the checkpoint's name, so a failed
  // sync or rename leaves the earlier checkpoint whole. Mode 0600 keeps it to the owner.
  VORN_TRY(worker->Disk->WriteFile(
               fs::DiskName(path), json::WriteCompact(encoded), 0600,
               fs::WriteOptions{.temp_prefix = kIntegrationCheckpointTempPrefix, .sync = true}),
           "");
  // Syncing the directory makes the new name itself durable. An error here is returned although
  // the new file is already in place.
  return worker->Disk->SyncDir(fs::DiskName(gosem::Dir(path)));
}

// integrationState is assigned only after every check has passed, so a refused restore leaves it
// as it was.
Status execution::restoreIntegrationCheckpoint() {
  const Run& run = *lease.Run;
  if (run.IntegrationCheckout.empty() || !run.ResumeRetained ||
      run.ResumeWorkerID != worker->Client->WorkerID) {
    return Fail("integration continuation requires its original worker and checkout");
  }
  VORN_ASSIGN_OR_RETURN(const std::string path, integrationCheckpointPath(), "");
  // The checkpoint lies in the worker's private state; a link there or an oversized file is
  // refused rather than followed or read whole.
  Expected<std::string> text =
      worker->Disk->ReadFileNoLinks(fs::DiskName(path), kMaxIntegrationCheckpointBytes);
  if (!text) return Fail(Error::Wrap("read integration checkpoint", text.error()));
  VORN_ASSIGN_OR_RETURN(integrationCheckpoint restored,
                        integrationCheckpointJson().ReadText(*text), "");
  // A map that is null or missing in the file reads back as absent and is refused, while an empty
  // one passes. Code after a restore can therefore use the three maps without testing for them.
  if (restored.TaskID != run.TaskID || restored.WorkID != run.WorkID || !restored.Done ||
      !restored.Squashed || !restored.TaskHeads) {
    return Fail("integration checkpoint does not match the continuation");
  }
  integrationState = std::move(restored);
  return Ok();
}

}  // namespace vorn::aiworker
