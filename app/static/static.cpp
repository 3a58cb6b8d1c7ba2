#include "app/static/static.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <span>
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

// The checksum of a file of the embedded tree: the one the build computed for it, so a start
// hashes nothing. Bytes that are not an embedded file's are hashed here.
std::string EmbeddedChecksum(std::string_view path, std::string_view data) {
  const std::span<const EmbeddedFile> files = EmbeddedFiles();
  const auto found = std::lower_bound(
      files.begin(), files.end(), path,
      [](const EmbeddedFile& file, std::string_view name) { return file.path < name; });
  if (found != files.end() && found->path == path && found->data == data &&
      found->sha256.size() == crypto_hash_sha256_BYTES) {
    return std::string(found->sha256);
  }
  return Sha256(data);
}

using ChecksumFunc = std::string (*)(std::string_view path, std::string_view data);

std::string ComputedChecksum(std::string_view /*path*/, std::string_view data) {
  return Sha256(data);
}

Status IndexDirectory(const fs::Tree& tree, const std::string& directory, ChecksumFunc checksum,
                      FilesMap& index) {
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, tree.ReadDir(directory), "");
  for (const fs::TreeEntry& entry : entries) {
    const std::string path = directory == "." ? entry.name : directory + "/" + entry.name;
    if (entry.is_dir) {
      VORN_TRY(IndexDirectory(tree, path, checksum, index), "");
      continue;
    }
    VORN_ASSIGN_OR_RETURN(std::string data, tree.ReadFile(path), "");
    VORN_ASSIGN_OR_RETURN(confined::FileInfo info, tree.Stat(path), "");
    FilesMapType file{
        .Checksum = checksum(path, data), .Data = std::move(data), .ModTime = info.modified};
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
  VORN_TRY(IndexDirectory(tree, ".", ComputedChecksum, index), "");
  return index;
}

Expected<FilesMap> MustLoadFiles() {
  auto tree = FS();
  if (!tree) return Fail(std::string(kUnavailable) + tree.error().message(), tree.error().code());
  FilesMap index;
  const Status walked = IndexDirectory(**tree, ".", EmbeddedChecksum, index);
  if (!walked)
    return Fail(std::string(kIndexFailed) + walked.error().message(), walked.error().code());
  return index;
}

}  // namespace vorn::staticfiles
