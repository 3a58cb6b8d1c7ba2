#pragma once
// The files of one directory tree as FileEntry records, compared with a modification-time
// record to find the new or changed files and the recorded files that are gone. Used by the
// asset package builder and the generator's file-change recipe command.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/mod_times.h"

namespace vorn::filesonchange {

/// One scanned file.
struct FileEntry {
  /// Relative to the scanned directory, forward slashes.
  std::string Path;
  /// The directory part of Path; "." at the top.
  std::string Dir;
  std::string Base;
  /// From the last "." of Base to its end ("" without one; ".env" is all extension).
  std::string Ext;
  /// SafeName of Path without Ext, every "/" replaced by "_".
  gencomm::Name Name;
  /// From the listing, in UTC.
  gosem::Time ModTime;
  int64_t Size = 0;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

/// Every file below `directory` (absolute, or relative to the process's working directory),
/// looked at through `disk` (standing for "/"), sorted by Path in byte order. Symbolic links
/// are not followed: a link is an entry of its own, described by the link. ".DS_Store" files
/// are skipped, and so are the directories (with everything below) and files whose relative
/// path or name is in the skip lists (items are trimmed, backslashes become "/", one leading
/// "./" and surrounding slashes go; empty and "." items skip nothing). Errors:
/// "filesonchange: stat %q: %w", "filesonchange: %q is not a directory" (the directory as
/// given), and the file system's errors of the walk unchanged.
[[nodiscard]] Expected<std::vector<FileEntry>> Scan(fs::FileSystem& disk,
                                                    std::string_view directory,
                                                    std::span<const std::string> skip_dirs,
                                                    std::span<const std::string> skip_files);

/// Scan of the directory `name` below `root`, a handle of the project through which no name
/// leads out: the directory is stated and opened through it, so a link swapped in after a
/// check by name cannot lead the listing elsewhere. Messages quote the directory as `shown`.
[[nodiscard]] Expected<std::vector<FileEntry>> ScanBelow(fs::FileSystem& root,
                                                         std::string_view name,
                                                         std::string_view shown,
                                                         std::span<const std::string> skip_dirs,
                                                         std::span<const std::string> skip_files);

struct DiffResult {
  /// In the order of the entries.
  std::vector<FileEntry> changed;
  /// Recorded paths no entry has, in byte order.
  std::vector<std::string> removed;
};

/// The entries that are new or whose time is not the recorded instant (every entry with
/// `force`), and the recorded paths that are gone.
DiffResult Diff(std::span<const FileEntry> entries, const gencommon::FileModMap& record, bool force);

/// The identifier of a file name: leading underscores removed, "file" when nothing is left,
/// "f_" in front when it does not begin with an ASCII letter, then NameFromUnderscore.
gencomm::Name SafeName(std::string_view text);

}  // namespace vorn::filesonchange
