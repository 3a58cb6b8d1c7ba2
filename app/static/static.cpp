#include "app/static/static.h"

#include <sodium.h>

#include <array>
#include <utility>
#include <vector>

#include "app/static/embedded_files.h"

namespace vorn::staticfiles {
namespace {

std::string Sha256(std::string_view bytes) {
  // Idempotent and thread-safe; it only selects the fastest SHA-256 routine for the CPU.
  if (sodium_init() < 0) throw Panic("libsodium cannot be initialised");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The tree behind FS, built on first use and never destroyed.
const EmbeddedTree& EmbeddedFilesTree() {
  static const EmbeddedTree* const tree = new EmbeddedTree(EmbeddedNodes(), EmbeddedChildren());
  return *tree;
}

Status IndexDirectory(const fs::Tree& tree, const std::string& directory, FilesMap& index) {
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, tree.ReadDir(directory), "");
  for (const fs::TreeEntry& entry : entries) {
    std::string path = directory == "." ? entry.name : directory + "/" + entry.name;
    if (entry.is_dir) {
      VORN_TRY(IndexDirectory(tree, path, index), "");
      continue;
    }
    VORN_ASSIGN_OR_RETURN(std::string data, tree.ReadFile(path), "");
    VORN_ASSIGN_OR_RETURN(confined::FileInfo info, tree.Stat(path), "");
    std::string checksum = Sha256(data);
    auto copy = std::make_shared<const FilesMapCopy>(
        FilesMapCopy{.path = std::move(path), .data = std::move(data), .checksum = std::move(checksum)});
    FilesMapType file{.Checksum = copy->checksum, .Data = copy->data, .ModTime = info.modified};
    const std::string_view key = copy->path;
    file.owned = std::move(copy);
    // The walk goes in name order, so the entry mostly belongs at the end.
    index.emplace_hint(index.end(), key, std::move(file));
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

Expected<FilesMap> IndexFiles(const fs::Tree& tree) {
  FilesMap index;
  VORN_TRY(IndexDirectory(tree, ".", index), "");
  return index;
}

Expected<FilesMap> MustLoadFiles() {
  auto tree = FS();
  if (!tree) return Fail(std::string(kUnavailable) + tree.error().message(), tree.error().code());
  FilesMap index;
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    // The files are sorted by path, so each entry belongs at the end.
    index.emplace_hint(index.end(), file.path,
                       FilesMapType{.Checksum = file.sha256, .Data = file.data});
  }
  return index;
}

}  // namespace vorn::staticfiles
