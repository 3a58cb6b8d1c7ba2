/*
 * Holds the JSON tables for action records and reads a directory of such records. A file that
 * cannot be read or decoded becomes an entry with its error, so one bad file does not hide the
 * others.
 */
#include "scripts/sservices/orchestrator/action_record.h"

#include "platform/fs/resolve.h"
#include "platform/json/fields.h"

namespace vorn::orchestrator {

const json::Record<RecipeResult>& RecipeResultJson() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference.
  static const json::Record<RecipeResult> table =
      json::Fields<RecipeResult>("orchestrator.RecipeResult")
          .Bool("success", &RecipeResult::Success)
          .Bytes("output", &RecipeResult::Output, json::kOmitEmpty);
  return table;
}

const json::Record<ActionRecord>& ActionRecordJson() {
  static const json::Record<ActionRecord> table =
      json::Fields<ActionRecord>("orchestrator.actionRecord")
          .Text("service_id", &ActionRecord::ServiceID, json::kOmitEmpty)
          .Text("fingerprint", &ActionRecord::Fingerprint)
          .Text("kind", &ActionRecord::Kind)
          .Text("action", &ActionRecord::Action)
          .Text("status", &ActionRecord::Status)
          .Text("docker_id", &ActionRecord::DockerID, json::kOmitEmpty)
          .Object("result", &ActionRecord::Result, RecipeResultJson());
  return table;
}

std::string actionRecordName(std::string_view id) {
  std::string name(id);
  name.append(".json");
  return name;
}

Expected<std::vector<StoredActionRecord>> readActionRecords(fs::FileSystem& disk,
                                                            std::string_view actions_dir) {
  VORN_ASSIGN_OR_RETURN(const std::string path, fs::Abs(actions_dir), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, fs::OpenDirAt(disk, path), "");
  // The records keep the order in which ReadDir lists the entries; nothing here sorts them.
  VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, dir->ReadDir("."), "");
  std::vector<StoredActionRecord> records;
  for (const fs::DirEntry& entry : entries) {
    // The private writer's temporary files and anything else without the suffix are no
    // records.
    if (!entry.name.ends_with(".json")) continue;
    Expected<std::string> text = dir->ReadFileNoLinks(entry.name, kMaxActionRecordBytes);
    if (!text) {
      // The flag separates the two failures: a directory named "x.json" is unreadable, while a
      // file holding broken JSON leaves the flag false and carries the decoding error in record.
      records.push_back({entry.name, std::unexpected(text.error()), /*unreadable=*/true});
      continue;
    }
    records.push_back({entry.name, ActionRecordJson().ReadText(*text)});
  }
  return records;
}

}  // namespace vorn::orchestrator
