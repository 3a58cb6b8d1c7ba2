/*
 * Both routines make the directory path absolute, open that directory through the disk as a file
 * system of its own, and then work by entry name inside that view instead of by full path. The
 * last step of each is a sync of ".", which is the opened directory itself.
 */
#include "scripts/sservices/orchestrator/private_files.h"

#include <memory>

#include "platform/fs/resolve.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::orchestrator {

Status writePrivateAtomic(fs::FileSystem& disk, std::string_view dir, std::string_view name,
                          std::string_view data) {
  VORN_ASSIGN_OR_RETURN(const std::string path, fs::Abs(dir), "");
  // The directory must exist already: the write makes no directories of its own.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> view, fs::OpenDirAt(disk, path), "");
  VORN_TRY(view->WriteFile(name, data, 0600,
                           fs::WriteOptions{.temp_prefix = ".private-", .sync = true}),
           "");
  return view->SyncDir(".");
}

Status pruneAssetsWithin(fs::FileSystem& disk, std::string_view dir,
                         const std::set<std::string>& names, AssetKind kind,
                         AssetDirectory directory) {
  if (dir.empty() || names.empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(const std::string path, fs::Abs(dir), "");
  // Lstat does not follow a final link, so a link to a directory reports its own type and is
  // refused below.
  const Expected<fs::FileInfo> info = fs::LstatAt(disk, path);
  if (!info) {
    if (fs::IsMissing(info.error(), fs::Missing::kNoEntry)) return Ok();
    return Fail(info.error());
  }
  // With kPrivate, 0755 & 077 leaves 055 and fails, while 0700 & 077 leaves 0 and passes.
  if (info->type != fs::FileType::kDirectory ||
      (directory == AssetDirectory::kPrivate && (info->permissions & 077) != 0)) {
    return Fail(ErrAssetDirectory());
  }
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> root, fs::OpenDirAt(disk, path), "");
  for (const std::string& name : names) {
    // Each name is checked as the loop reaches it, so names that sort earlier have already been
    // handled when a bad one ends the call.
    if (!Matches(Pattern::kIdentifier, name)) return Fail(ErrInvalidAssetIdentity());
    const Expected<fs::FileInfo> entry = root->Lstat(name);
    if (!entry) {
      if (fs::IsMissing(entry.error(), fs::Missing::kNoEntry)) continue;
      return Fail(entry.error());
    }
    if (kind == AssetKind::kDirectories) {
      if (entry->type != fs::FileType::kDirectory) return Fail(ErrUnexpectedSnapshotFile());
      VORN_TRY(root->RemoveAll(name), "");
    } else {
      if (entry->type != fs::FileType::kRegular) return Fail(ErrNonregularAsset());
      VORN_TRY(root->Remove(name), "");
    }
  }
  return root->SyncDir(".");
}

}  // namespace vorn::orchestrator
