#pragma once
// The two file routines the orchestrator's runtime and the privileged gateway share: the
// durable writer of every private file outside the journal (writePrivateAtomic) and the
// confined deletion of cached assets and finished execution directories (pruneAssetsWithin).
// Paths are absolute, or relative to the working directory, and reached through a file system
// standing for "/".

#include <set>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::orchestrator {

/// What pruneAssetsWithin removes.
enum class AssetKind { kFiles, kDirectories };
/// Whether pruneAssetsWithin requires a directory without group or other permission bits.
enum class AssetDirectory { kAny, kPrivate };

/// Replaces `dir`/`name` durably with `data`: a ".private-" temporary file created exclusively
/// with mode 0600 in `dir`, flushed and renamed over the name, then `dir` flushed. The file
/// ends with mode 0600 whatever the file it replaced had. On failure the previous file stays
/// as it was and no temporary file is left; the errors are the file system's, and a missing
/// `dir` fails with "open DIR: no such file or directory" (kNotFound).
[[nodiscard]] Status writePrivateAtomic(fs::FileSystem& disk, std::string_view dir,
                                        std::string_view name, std::string_view data);

/// Removes the entries `names` of `dir`, each resolved inside it so that neither ".." nor a
/// symbolic link leads out: regular files (kFiles) or directories with everything below them
/// (kDirectories), a missing entry skipped; then flushes `dir`. An empty `dir` or no names,
/// and a missing `dir`, remove nothing. Fails with ErrAssetDirectory (`dir` is no directory,
/// or kPrivate and it has group or other permission bits), ErrInvalidAssetIdentity (a name
/// that is no identifier), ErrUnexpectedSnapshotFile (a kDirectories entry that is no
/// directory), ErrNonregularAsset (a kFiles entry that is no regular file), or the file
/// system's error. Entries removed before a failure stay removed. Names are visited in order.
[[nodiscard]] Status pruneAssetsWithin(fs::FileSystem& disk, std::string_view dir,
                                       const std::set<std::string>& names, AssetKind kind,
                                       AssetDirectory directory);

}  // namespace vorn::orchestrator
