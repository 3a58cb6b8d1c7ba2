/*
 * Two routes build the same path-sorted index. MustLoadFiles takes the build's list and points its
 * entries at static storage, while IndexFiles walks a given fs::Tree, reads and hashes each file,
 * and lets each entry share ownership of its bytes. Both gather a vector and hand it to FilesMap,
 * whose constructor puts it in the order that find and at rely on. SourceSkeleton uses no index
 * and searches a separate sorted list directly.
 */
#include "app/static/static.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/static/embedded_files.h"
#include "platform/crypto/crypto.h"

namespace vorn::staticfiles {
namespace {

bool ByPath(const FilesMap::value_type& a, const FilesMap::value_type& b) {
  return a.first < b.first;
}

// The result is the raw digest, not hex, and may hold zero bytes, so its length is passed
// explicitly.
std::string Sha256(std::string_view bytes) {
  const crypto::Sha256Digest digest = crypto::Sha256(bytes);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The tree behind FS, built on first use and never destroyed.
const EmbeddedTree& EmbeddedFilesTree() {
  static const EmbeddedTree* const tree = new EmbeddedTree(EmbeddedNodes(), EmbeddedChildren());
  return *tree;
}

using Entries = std::vector<FilesMap::value_type>;

Status IndexDirectory(const fs::Tree& tree, const std::string& directory, Entries& index) {
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, tree.ReadDir(directory), "");
  for (const fs::TreeEntry& entry : entries) {
    // The root's "." is left out of the keys: "." with "a" gives "a", and then "a" with "x" gives
    // "a/x".
    std::string path = directory == "." ? entry.name : directory + "/" + entry.name;
    if (entry.is_dir) {
      VORN_TRY(IndexDirectory(tree, path, index), "");
      continue;
    }
    VORN_ASSIGN_OR_RETURN(std::string data, tree.ReadFile(path), "");
    VORN_ASSIGN_OR_RETURN(confined::FileInfo info, tree.Stat(path), "");
    // Must run before data is moved into the copy below.
    std::string checksum = Sha256(data);
    auto copy = std::make_shared<const FilesMapCopy>(FilesMapCopy{
        .path = std::move(path), .data = std::move(data), .checksum = std::move(checksum)});
    // The views are taken from the heap copy, not from the local strings, because moving a short
    // string can relocate its characters. Moving the shared pointer into the entry leaves the copy
    // where it is, so they stay valid.
    FilesMapType file{.Checksum = copy->checksum, .Data = copy->data, .ModTime = info.modified};
    const std::string_view key = copy->path;
    file.owned = std::move(copy);
    index.emplace_back(key, std::move(file));
  }
  return Ok();
}

}  // namespace

Expected<const metadatafs::FS*> FS() {
  // Built on first use and never destroyed, so the tree outlives every reader (the files
  // themselves are in static storage).
  static const metadatafs::FS* const files =
      new metadatafs::FS(metadatafs::New(EmbeddedFilesTree(), {}));
  return files;
}

FilesMap::FilesMap(std::vector<value_type> entries) : entries_(std::move(entries)) {
  if (!std::is_sorted(entries_.begin(), entries_.end(), ByPath)) {
    std::sort(entries_.begin(), entries_.end(), ByPath);
  }
}

FilesMap::const_iterator FilesMap::find(std::string_view path) const {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const value_type& entry, std::string_view wanted) {
                                     return entry.first < wanted;
                                   });
  // The search stops at the first path not less than the wanted one, which need not match: with
  // "a-b" and "a/x" stored, "a" lands on "a-b".
  return at != entries_.end() && at->first == path ? at : entries_.end();
}

const FilesMapType& FilesMap::at(std::string_view path) const {
  const auto found = find(path);
  if (found == entries_.end()) {
    throw std::out_of_range("static: no indexed file " + std::string(path));
  }
  return found->second;
}

Expected<FilesMap> IndexFiles(const fs::Tree& tree) {
  Entries index;
  VORN_TRY(IndexDirectory(tree, ".", index), "");
  return FilesMap(std::move(index));
}

Expected<std::string_view> SourceSkeleton(std::string_view name) {
  const std::span<const EmbeddedFile> files = sources::EmbeddedFiles();
  const auto at = std::lower_bound(
      files.begin(), files.end(), name,
      [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  if (at == files.end() || at->path != name) {
    return Fail("static: no source skeleton " + std::string(name), ErrorCode::kNotFound);
  }
  return at->data;
}

Expected<FilesMap> MustLoadFiles() {
  auto tree = FS();
  if (!tree) return Fail(std::string(kUnavailable) + tree.error().message(), tree.error().code());
  Entries index;
  index.reserve(EmbeddedFiles().size());
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    // owned stays null, since the views refer to static storage, and ModTime keeps its zero value.
    index.emplace_back(file.path, FilesMapType{.Checksum = file.sha256, .Data = file.data});
  }
  return FilesMap(std::move(index));
}

}  // namespace vorn::staticfiles
