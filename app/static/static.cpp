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

Status IndexDirectory(const fs::Tree& tree, const std::string& directory, FilesMap& index) {
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, tree.ReadDir(directory), "");
  for (const fs::TreeEntry& entry : entries) {
    const std::string path = directory == "." ? entry.name : directory + "/" + entry.name;
    if (entry.is_dir) {
      VORN_TRY(IndexDirectory(tree, path, index), "");
      continue;
    }
    VORN_ASSIGN_OR_RETURN(std::string data, tree.ReadFile(path), "");
    VORN_ASSIGN_OR_RETURN(confined::FileInfo info, tree.Stat(path), "");
    FilesMapType file{.Checksum = Sha256(data), .Data = std::move(data), .ModTime = info.modified};
    index.emplace(path, std::move(file));
  }
  return Ok();
}

}  // namespace

Expected<const metadatafs::FS*> FS() {
  // Built on first use and never destroyed, so the tree outlives every reader (the files
  // themselves are in static storage).
  static const EmbeddedTree* const tree = new EmbeddedTree(EmbeddedFiles());
  static const metadatafs::FS* const files = new metadatafs::FS(metadatafs::New(*tree, {}));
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
  auto index = IndexFiles(**tree);
  if (!index)
    return Fail(std::string(kIndexFailed) + index.error().message(), index.error().code());
  return index;
}

}  // namespace vorn::staticfiles
