#pragma once
// The durable record of one recipe action, stored as <run directory>/actions/<id>.json, and
// the one reader of a run's records that the gateway's checks of a run share.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"

namespace vorn::orchestrator {

/// The answer to a recipe request. The action engine fills only Success.
struct RecipeResult {
  bool Success = false;  // "success"
  json::Bytes Output;    // "output": padded base64, left out when empty

  friend bool operator==(const RecipeResult&, const RecipeResult&) = default;
};

/// Statuses of an action record.
inline constexpr std::string_view kActionUnknown = "unknown";
inline constexpr std::string_view kActionSucceeded = "succeeded";
inline constexpr std::string_view kActionFailed = "failed";

/// One action of a run, written before the change it stands for is made.
struct ActionRecord {
  std::string ServiceID;    // "service_id", left out when empty
  std::string Fingerprint;  // "fingerprint": SHA-256 of the request, lower-case hex
  std::string Kind;         // "kind"
  std::string Action;       // "action": the profile action named by the request, or empty
  std::string Status;       // "status": kActionUnknown, kActionSucceeded or kActionFailed
  std::string DockerID;     // "docker_id", left out when empty
  RecipeResult Result;      // "result"
};

/// {"success": bool, "output": base64}, "output" left out when empty.
const json::Record<RecipeResult>& RecipeResultJson();
/// The keys in the order above; read as json.Unmarshal reads them (unknown keys ignored).
const json::Record<ActionRecord>& ActionRecordJson();

/// The directory of a run's records below its run directory.
inline constexpr std::string_view kActionsDirectory = "actions";
/// A record is far smaller; a larger file is not one (its read fails).
inline constexpr std::size_t kMaxActionRecordBytes = 64 * 1024;

/// The file name of the record of request `id`: `id` + ".json".
std::string actionRecordName(std::string_view id);

/// One file of a run's actions directory whose name ends in ".json", with its record or
/// the failure to read or decode it (`unreadable` when the read itself failed).
struct StoredActionRecord {
  std::string name;
  Expected<ActionRecord> record;
  bool unreadable = false;
};

/// The records of `actions_dir` (absolute), by file name in byte order: every entry whose name
/// ends in ".json", read without following a symbolic link (a link, a directory or a file
/// over kMaxActionRecordBytes gives its read error) and decoded; other entries are left out.
/// The directory is opened through `disk`, which stands for "/". Fails only when the
/// directory cannot be opened or listed, with the file system's error ("open DIR: no such
/// file or directory", kNotFound, when it is missing).
[[nodiscard]] Expected<std::vector<StoredActionRecord>> readActionRecords(
    fs::FileSystem& disk, std::string_view actions_dir);

}  // namespace vorn::orchestrator
