#pragma once
// What a confined root reports about files: their type, the facts Stat gives and the entries
// of a directory listing. Apart from root.h so that interfaces passing these on (the
// file-system layer) need not include the Root itself.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::confined {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

/// What Stat and Lstat report about one file.
struct FileInfo {
  FileType type = FileType::kOther;
  /// A Unix domain socket (of type kOther).
  bool socket = false;
  /// Permission bits, including set-user-ID, set-group-ID and sticky (st_mode & 07777).
  mode_t permissions = 0;
  int64_t size_bytes = 0;
  std::chrono::system_clock::time_point modified;
  /// The last change of the file's content or attributes (st_ctim); no call can set it back.
  std::chrono::system_clock::time_point changed;
  dev_t device = 0;
  ino_t inode = 0;
  /// The owning user and group (st_uid, st_gid).
  uid_t owner = 0;
  gid_t group = 0;
};

/// One name in a directory listing.
struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

/// How WriteFile replaces a file: the temporary file's name is `temp_prefix` plus 16 random
/// lower-case hex digits, and with `sync` its content is flushed to stable storage (fsync)
/// before it is renamed into place, so a crash never leaves the target half-written.
struct WriteOptions {
  std::string_view temp_prefix = ".vorn-write-";
  bool sync = false;
};

/// Takes one piece of a file's content as it is written; its failure ends the write.
using ContentSink = std::function<Status(std::string_view piece)>;
/// Gives a file's content piece by piece, in order, to the sink it is handed (so that content
/// too large to hold whole is written as it is made); its failure ends the write.
using ContentSource = std::function<Status(const ContentSink& sink)>;

}  // namespace vorn::confined
