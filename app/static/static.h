#pragma once
// The static tree the program carries (mail templates, the newsletter stylesheet, the
// identity migrations, prebuilt front-end packages) as a file tree, and its in-memory index
// with SHA-256 checksums built once at start-up.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// Path inside the tree to its file: the entries sorted by path, found by binary search. Keys
/// refer to the same storage as their entry's views. Built once and then only read.
class FilesMap {
 public:
  using value_type = std::pair<std::string_view, FilesMapType>;
  using const_iterator = std::vector<value_type>::const_iterator;

  FilesMap() = default;
  /// The entries, in any order; their paths must be distinct.
  explicit FilesMap(std::vector<value_type> entries);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// The entry of `path`, or end().
  const_iterator find(std::string_view path) const;
  /// The file of `path`; throws std::out_of_range when there is none.
  const FilesMapType& at(std::string_view path) const;

 private:
  std::vector<value_type> entries_;
};

/// The tree (paths such as "data/sql/migrations/0001_schema.sql"): a metadatafs FS over the
/// embedded files with an empty map, so every ModTime is the zero time point. The result lives
/// for the program's lifetime and is safe to read from any thread.
[[nodiscard]] Expected<const metadatafs::FS*> FS();

/// Walks `tree` from "." and indexes every file that is not a directory; the first error
/// stops the walk and is returned unchanged.
[[nodiscard]] Expected<FilesMap> IndexFiles(const fs::Tree& tree);

/// The embedded skeleton `name` of a generated source file (a path below app/static/sources,
/// such as "go/value.go.tmpl"), in static storage; "static: no source skeleton NAME"
/// (kNotFound) for any other name. A binary search of the build's sorted list: nothing is
/// indexed at start for it.
[[nodiscard]] Expected<std::string_view> SourceSkeleton(std::string_view name);

/// The index of the embedded tree (mustLoadFiles), built by whoever asks for it: no command of
/// the tool reads it, so a start builds none, and it cannot fail there. Fails with
/// kUnavailable followed by the cause's message; kIndexFailed is the message of a failed walk,
/// which the embedded tree, listed at build time, cannot have. The build laid the tree out
/// and hashed its files, so this walks the build's sorted list of files (the same entries a
/// walk of FS() gives, each with the zero ModTime FS() reports) and neither copies nor hashes.
[[nodiscard]] Expected<FilesMap> MustLoadFiles();

}  // namespace vorn::staticfiles
