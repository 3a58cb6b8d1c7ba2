#pragma once
// The integration checkpoint: the progress of an integrate run (which repositories are done,
// what each squash gave, the task heads it saw, a squash or base merge in progress), kept by
// the execution while the run works and written to the worker's state when the run is handed
// off after a usage limit, so that its continuation on the same worker and checkout skips
// what is done. Also `firstLine`, the one line of a task title a commit message carries.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/record.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::aiworker {

/// The directory below <Root>/<worker id> that holds one directory of checkpoints per
/// integration checkout (or run id), and the checkpoint's name in it.
inline constexpr std::string_view kIntegrationCheckpointsDirName = ".integration-checkpoints";
inline constexpr std::string_view kIntegrationCheckpointName = "state.json";
/// The prefix of the checkpoint's temporary files while it is replaced.
inline constexpr std::string_view kIntegrationCheckpointTempPrefix = ".state-";
/// The largest integration checkpoint read back (it holds heads and file lists).
inline constexpr std::size_t kMaxIntegrationCheckpointBytes = 16 << 20;

/// A squash in progress in one repository.
struct integrationSquash {
  std::string Alias;
  /// The accepted task commit of that repository.
  TaskIntegrationRepository Task;
  /// The repository's head before the squash.
  std::string Before;
  /// The conflicting files; empty is written as null.
  std::vector<std::string> Files;
};
const json::Record<integrationSquash>& integrationSquashJson();

/// A base merge in progress in one repository.
struct integrationMerge {
  std::string Alias;
  BaseSync Sync;
};
const json::Record<integrationMerge>& integrationMergeJson();

/// The progress of an integrate run. The maps are keyed by repository alias and written in
/// key order; an absent map is null, which a restored checkpoint may not hold.
struct integrationCheckpoint {
  std::string TaskID;
  std::string WorkID;
  /// The repositories whose squash is finished.
  std::optional<std::map<std::string, bool>> Done;
  /// The squash result commit of each finished repository.
  std::optional<std::map<std::string, std::string>> Squashed;
  /// The task head commit of each repository as the integration saw it.
  std::optional<std::map<std::string, std::string>> TaskHeads;
  /// The agent resolved conflicts during this integration.
  bool Resolved = false;
  std::optional<integrationSquash> Pending;
  std::optional<integrationMerge> Merge;
};
/// The file form: the members by their field names, in the order above.
const json::Record<integrationCheckpoint>& integrationCheckpointJson();

/// The first line of the error's text when `error` is given, else of `text`, with the white
/// space around it trimmed.
std::string firstLine(std::string_view text, const std::optional<Error>& error = std::nullopt);

}  // namespace vorn::aiworker
