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

// How the walk reads a file into its entry: the content as the index keeps it and its checksum.
using ReadFunc = Status (*)(const fs::Tree& tree, const std::string& path, FilesMapType& file);

// Any tree: the content is copied out of it and hashed.
Status ReadCopy(const fs::Tree& tree, const std::string& path, FilesMapType& file) {
  VORN_ASSIGN_OR_RETURN(std::string data, tree.ReadFile(path), "");
  file.owned = std::make_shared<const std::string>(std::move(data));
  file.Data = *file.owned;
  file.Checksum = Sha256(file.Data);
  return Ok();
}

// The embedded tree (the FS over it): the content stays where the program holds it, and its
// checksum is the one the build computed, so a start hashes nothing.
Status ReadEmbedded(const fs::Tree& /*tree*/, const std::string& path, FilesMapType& file) {
  VORN_ASSIGN_OR_RETURN(const EmbeddedNode* const embedded, EmbeddedFilesTree().OpenFile(path),
                        "");
  file.Data = embedded->data;
  file.Checksum = embedded->sha256.size() == crypto_hash_sha256_BYTES ? std::string(embedded->sha256)
                                                                    : Sha256(embedded->data);
  return Ok();
}

Status IndexDirectory(const fs::Tree& tree, const std::string& directory, ReadFunc read,
                      FilesMap& index) {
  VORN_ASSIGN_OR_RETURN(std::vector<fs::TreeEntry> entries, tree.ReadDir(directory), "");
  for (const fs::TreeEntry& entry : entries) {
    const std::string path = directory == "." ? entry.name : directory + "/" + entry.name;
    if (entry.is_dir) {
      VORN_TRY(IndexDirectory(tree, path, read, index), "");
      continue;
    }
    FilesMapType file;
    VORN_TRY(read(tree, path, file), "");
    VORN_ASSIGN_OR_RETURN(confined::FileInfo info, tree.Stat(path), "");
    file.ModTime = info.modified;
    // The walk goes in name order, so the entry mostly belongs at the end.
    index.emplace_hint(index.end(), path, std::move(file));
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
  VORN_TRY(IndexDirectory(tree, ".", ReadCopy, index), "");
  return index;
}

Expected<FilesMap> MustLoadFiles() {
  auto tree = FS();
  if (!tree) return Fail(std::string(kUnavailable) + tree.error().message(), tree.error().code());
  FilesMap index;
  const Status walked = IndexDirectory(**tree, ".", ReadEmbedded, index);
  if (!walked)
    return Fail(std::string(kIndexFailed) + walked.error().message(), walked.error().code());
  return index;
}

}  // namespace vorn::staticfiles
