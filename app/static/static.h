#pragma once
// The static tree the program carries (mail templates, the newsletter stylesheet, the
// identity migrations, prebuilt front-end packages) as a file tree, and its in-memory index
// with SHA-256 checksums built once at start-up.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/common/metadatafs/metadatafs.h"
#include "platform/base/error.h"
#include "platform/fs/tree.h"

namespace vorn::staticfiles {

/// The start-up messages, each followed by the cause's message.
inline constexpr std::string_view kUnavailable = "static: embedded raw filesystem is unavailable: ";
inline constexpr std::string_view kIndexFailed = "static: failed to index embedded files: ";

/// What an index entry refers to when the tree's reads are copies: its path, content and
/// checksum. Entries of the embedded tree refer to the program's own static storage instead.
struct FilesMapCopy {
  std::string path;
  std::string data;
  std::string checksum;
};

/// One indexed file.
struct FilesMapType {
  std::string_view Checksum;  // the 32 bytes of the content's SHA-256
  std::string_view Data;      // the content
  std::string ContentType;    // left empty by the index
  std::chrono::system_clock::time_point ModTime;
  // Holds the bytes Checksum and Data (and the entry's key) refer to, for a copying index.
  std::shared_ptr<const FilesMapCopy> owned;
};

/// Path inside the tree to its file. Keys refer to the same storage as their entry's views.
using FilesMap = std::map<std::string_view, FilesMapType, std::less<>>;

/// The tree (paths such as "data/sql/migrations/0001_schema.sql"): a metadatafs FS over the
/// embedded files with an empty map, so every ModTime is the zero time point. The result lives
/// for the program's lifetime and is safe to read from any thread.
[[nodiscard]] Expected<const metadatafs::FS*> FS();

/// Walks `tree` from "." and indexes every file that is not a directory; the first error
/// stops the walk and is returned unchanged.
[[nodiscard]] Expected<FilesMap> IndexFiles(const fs::Tree& tree);

/// The index of the embedded tree, built at program start (mustLoadFiles). Fails with
/// kUnavailable or kIndexFailed followed by the cause's message. The build laid the tree out
/// and hashed its files, so this walks the build's sorted list of files (the same entries a
/// walk of FS() gives, each with the zero ModTime FS() reports) and neither copies nor hashes.
[[nodiscard]] Expected<FilesMap> MustLoadFiles();

}  // namespace vorn::staticfiles
