// Execution retention: DockerGateway::Prune, the "/v1/prune" request through which the
// orchestrator has the executions it holds as finished cleaned up. Containers, run directories
// and versions go first; the journal writes (acknowledgement, then forgetting) come last, so a
// cleanup that fails part-way changes no journal state and a repeat redoes what is left.
//
// Refusals (kFailedPrecondition unless noted), besides the Engine's, the file system's, the
// journal's and pruneAssetsWithin's errors and those of removeStoppedContainer:
//   "invalid cleanup operation" (kInvalidArgument)        an id that is no identifier
//   "cleanup requires a confirmed terminal operation"      a requested id not finished
//   "invalid current version during cleanup"               "current" no "releases/<id>" link
//   "invalid rollback version during cleanup"              an "original-version" likewise
//   "cleanup found an uncertain child action"              an unknown or unreadable record
//   "invalid cleanup action record"
//   "version cleanup found a non-directory"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "scripts/sservices/orchestrator/action_record.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/private_files.h"
#include "scripts/sservices/orchestrator/release_versions.h"

namespace vorn::orchestrator {
namespace {

constexpr std::string_view kReleases = "releases";
constexpr std::string_view kReleaseLinkPrefix = "releases/";
// "current" and "original-version" hold one link text; anything longer is no release link.
constexpr std::size_t kMaxVersionLinkBytes = 4096;

Error CleanupError(std::string message) {
  return Error(std::move(message), ErrorCode::kFailedPrecondition);
}

bool IsTerminal(std::string_view status) { return status == kSucceeded || status == kFailed; }

// The version a link text names: "releases/" and an identifier; nullopt for any other text.
std::optional<std::string> ReleaseLinkVersion(std::string_view target) {
  if (!safeReleaseLink(target)) return std::nullopt;
  return std::string(target.substr(kReleaseLinkPrefix.size()));
}

// The link "current" of the version root: its version, nullopt when there is no link.
Expected<std::optional<std::string>> CurrentVersion(fs::FileSystem& disk,
                                                    const std::string& version_root) {
  const Expected<std::string> target =
      disk.ReadLink(fs::DiskName(gosem::Join({version_root, "current"})));
  if (!target) {
    if (fs::IsMissing(target.error(), fs::Missing::kNoEntry)) return std::nullopt;
    return Fail(target.error());
  }
  std::optional<std::string> version = ReleaseLinkVersion(*target);
  if (!version) return Fail(CleanupError("invalid current version during cleanup"));
  return version;
}

// The version a run recorded as active before its first activation: nullopt when it recorded
// none (no file, or an empty one).
Expected<std::optional<std::string>> OriginalVersion(fs::FileSystem& disk,
                                                     const std::string& run_dir) {
  const Expected<std::string> text = fs::ReadFileNoLinksAt(
      disk, gosem::Join({run_dir, "original-version"}), kMaxVersionLinkBytes);
  if (!text) {
    if (fs::IsMissing(text.error(), fs::Missing::kNoEntry)) return std::nullopt;
    return Fail(text.error());
  }
  if (text->empty()) return std::nullopt;
  // As written: a link text with a line feed or spaces around it is no release link.
  std::optional<std::string> version = ReleaseLinkVersion(*text);
  if (!version) return Fail(CleanupError("invalid rollback version during cleanup"));
  return version;
}

// Removes <version root>/releases/<run> with everything below it; absent is fine.
Status RemoveVersion(fs::FileSystem& disk, const std::string& version_root,
                     const std::string& run) {
  Expected<std::unique_ptr<fs::FileSystem>> releases =
      fs::OpenDirAt(disk, gosem::Join({version_root, kReleases}));
  if (!releases) {
    if (fs::IsMissing(releases.error(), fs::Missing::kNoEntry)) return Ok();
    return Fail(releases.error());
  }
  const Expected<fs::FileInfo> entry = (*releases)->Lstat(run);
  if (!entry) {
    if (fs::IsMissing(entry.error(), fs::Missing::kNoEntry)) return Ok();
    return Fail(entry.error());
  }
  if (entry->type != fs::FileType::kDirectory) {
    return Fail(CleanupError("version cleanup found a non-directory"));
  }
  return (*releases)->RemoveAll(run);
}

}  // namespace

Status DockerGateway::Prune(const Context& ctx, std::span<const std::string> ids) {
  // The documented order: the recipe-action lock, then the state lock. The wait for a
  // running action holds no state lock, so inspections and starts go on meanwhile.
  VORN_TRY(actionMu_.Lock(ctx), "");
  const struct Unlocker {
    ActionLock& lock;
    ~Unlocker() { lock.Unlock(); }
  } action_lock{actionMu_};
  const std::scoped_lock state_lock(mu_);
  const State state = Journal->Snapshot();
  for (const std::string& id : ids) {
    if (!Matches(Pattern::kIdentifier, id)) {
      return Fail(Error("invalid cleanup operation", ErrorCode::kInvalidArgument));
    }
  }
  const std::set<std::string> requested(ids.begin(), ids.end());
  for (const Operation& operation : state.Operations) {
    if (requested.contains(operation.ID) && !IsTerminal(operation.Status)) {
      return Fail(CleanupError("cleanup requires a confirmed terminal operation"));
    }
  }

  // Only an unbroken run of the oldest held events is handed over.
  uint64_t acknowledged = state.Acknowledged;
  for (const Event& event : state.Events) {
    if (!requested.contains(event.Operation)) break;
    acknowledged = event.Sequence;
  }

  // The names of the versions that stay: what is retained once those events are gone.
  State after = state;
  std::erase_if(after.Events,
                [acknowledged](const Event& e) { return e.Sequence <= acknowledged; });
  std::set<std::string> keep;
  for (const auto& [id, release] : retained(after)) keep.insert(id);
  const std::set<std::string> kept_releases = keep;
  for (const Operation& operation : state.Operations) {
    if ((operation.Kind == kDeploy || operation.Kind == kRollback) &&
        kept_releases.contains(operation.Release)) {
      keep.insert(operation.ID);
    }
  }
  if (!Policy.VersionRoot.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string> current,
                          CurrentVersion(disk_, Policy.VersionRoot), "");
    if (current) keep.insert(*current);
  }
  for (const Operation& operation : state.Operations) {
    if (IsTerminal(operation.Status) && requested.contains(operation.ID)) continue;
    keep.insert(operation.ID);
    if (Policy.ExecutionRoot.empty()) continue;
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string> original,
                          OriginalVersion(disk_, gosem::Join({Policy.ExecutionRoot, operation.ID})),
                          "");
    if (original) keep.insert(*original);
  }

  for (const Operation& operation : state.Operations) {
    if (!requested.contains(operation.ID)) continue;
    VORN_TRY(ctx.Check(), "");
    if (!Policy.ExecutionRoot.empty()) {
      VORN_ASSIGN_OR_RETURN(const std::string run_dir, runDirectory(operation.ID), "");
      if (hasUnknownActions(operation.ID)) {
        return Fail(CleanupError("cleanup found an uncertain child action"));
      }
      std::set<std::string> names{operation.ID};
      Expected<std::vector<StoredActionRecord>> records =
          readActionRecords(disk_, gosem::Join({run_dir, kActionsDirectory}));
      if (!records) {
        if (!fs::IsMissing(records.error(), fs::Missing::kNoEntry)) return Fail(records.error());
        records.emplace();
      }
      for (const StoredActionRecord& stored : *records) {
        if (!stored.record) return Fail(CleanupError("invalid cleanup action record"));
        const ActionRecord& record = *stored.record;
        if (record.Kind != "exec" && !record.DockerID.empty()) {
          VORN_TRY(removeStoppedContainer(ctx, record.DockerID), "");
        }
        if (record.Kind == "script") {
          names.insert("child-" + stored.name.substr(0, stored.name.size() - 5));
        }
      }
      if (!operation.Container.empty()) {
        VORN_TRY(removeStoppedContainer(ctx, operation.Container), "");
      }
      VORN_TRY(pruneAssetsWithin(disk_, Policy.ExecutionRoot, names, AssetKind::kDirectories,
                                 AssetDirectory::kAny),
               "");
    }
    if (!Policy.VersionRoot.empty() && !keep.contains(operation.ID)) {
      VORN_TRY(RemoveVersion(disk_, Policy.VersionRoot, operation.ID), "");
    }
  }

  VORN_TRY(Journal->Acknowledge(acknowledged), "");
  return Journal->ForgetUnretained();
}

}  // namespace vorn::orchestrator
