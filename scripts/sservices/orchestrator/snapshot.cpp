#include "scripts/sservices/orchestrator/snapshot.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::orchestrator {
namespace {

constexpr std::size_t kCopyBufferBytes = 64 * 1024;
constexpr std::string_view kMetadata[] = {kSnapshotManifest, kSnapshotBundle, kSnapshotSchedule};

bool IsMetadata(std::string_view name) {
  return std::find(std::begin(kMetadata), std::end(kMetadata), name) != std::end(kMetadata);
}

bool HoldsAllMetadata(const std::set<std::string, std::less<>>& names) {
  return std::all_of(std::begin(kMetadata), std::end(kMetadata),
                     [&](std::string_view name) { return names.contains(name); });
}

// The read side of a member's copy: a failure to read the archive is damage to it, told apart
// from the file system's failures on the writing side, which are returned unchanged.
class MemberContent final : public ByteReader {
 public:
  explicit MemberContent(ByteReader& tar) : tar_(&tar) {}
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override {
    const Expected<std::size_t> n = tar_->Read(buffer);
    if (!n) return Fail(ErrDamagedSnapshotArchive());
    return *n;
  }

 private:
  ByteReader* tar_;
};

// Appends the file `name` of the checkout as a member of `size` bytes. At most one byte more
// than `size` is read, so a file that grew makes the tar writer refuse the excess, and one
// that shrank makes the next header or the end of the archive fail.
Status AddMember(fs::FileSystem& checkout, archive::TarWriter& tar, const std::string& name,
                 std::int64_t size, std::span<char> buffer) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file, checkout.OpenFile(name), "");
  archive::TarHeader header;
  header.type = archive::kTypeReg;
  header.name = name;
  header.size = size;
  header.mode = 0444;
  VORN_TRY(tar.WriteHeader(header), "");
  LimitedReader bounded(*file, static_cast<std::uint64_t>(size) + 1);
  VORN_TRY(Copy(bounded, tar, buffer), "");
  return Ok();
}

// Writes the current member of `tar` as the new file header.name below `dir`, flushed.
Status WriteMember(fs::FileSystem& dir, const archive::TarHeader& header, ByteReader& tar,
                   std::span<char> buffer) {
  if (const std::string parent = gosem::Dir(header.name); parent != ".") {
    VORN_TRY(dir.MakeDirs(parent, 0755), "");
  }
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::WritableFile> file,
                        dir.CreateFile(header.name, 0444, /*exclusive=*/true), "");
  MemberContent content(tar);
  VORN_TRY(Copy(content, *file, buffer), "");
  VORN_TRY(file->Sync(), "");
  return file->Close();
}

// Unpacks `archive` into the fresh directory `temp` of the store `store` and, once the whole
// stream proved sound, moves it to `digest`.
Status Unpack(fs::FileSystem& store, const std::string& temp, std::string_view digest,
              ByteReader& archive) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> dir, store.OpenDir(temp), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<compress::GzipReader> gzip,
                        compress::GzipReader::Create(archive), "");
  // An empty read takes in the first member's header and nothing more.
  if (!gzip->Read(std::span<char>())) return Fail(ErrInvalidSnapshotArchive());
  archive::TarReader tar(*gzip);
  std::vector<char> buffer(kCopyBufferBytes);
  std::set<std::string, std::less<>> names;
  std::int64_t total = 0;
  for (;;) {
    const Expected<std::optional<archive::TarHeader>> next = tar.Next();
    if (!next) return Fail(ErrDamagedSnapshotArchive());
    if (!next->has_value()) break;
    const archive::TarHeader& header = **next;
    // The tar reader refuses negative sizes itself; the check stays so that the rule does not
    // rest on it.
    if (names.size() >= kMaxSnapshotMembers || header.type != archive::kTypeReg ||
        !snapshotPath(header.name) || names.contains(header.name) || header.size < 0) {
      return Fail(ErrInvalidSnapshotMember());
    }
    names.insert(header.name);
    if (header.size > kMaxSnapshotBytes - total) return Fail(ErrExpandedSnapshotTooLarge());
    total += header.size;
    VORN_TRY(WriteMember(*dir, header, tar, buffer), "");
  }
  if (!HoldsAllMetadata(names)) return Fail(ErrIncompleteSnapshot());
  // The gzip reader judges a member's trailer, and refuses what follows the last member, only
  // when it is read to its end: what is left after the tar's end blocks.
  FunctionWriter discard([](std::string_view) { return Ok(); });
  if (!Copy(*gzip, discard, buffer)) return Fail(ErrDamagedSnapshotChecksum());
  VORN_TRY(store.Chmod(temp, 0755), "");
  VORN_TRY(store.Rename(temp, digest), "");
  return store.SyncDir(".");
}

}  // namespace

bool snapshotPath(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  if (gosem::Clean(name) != name) return false;
  if (name == "." || name == ".." || name.starts_with("../")) return false;
  if (name.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos) {
    return false;
  }
  for (std::string_view rest = name;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == ".git" || component == ".vorn" || component == "env") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return !name.starts_with(".vorn-infra/") || IsMetadata(name);
}

Expected<std::string> ArchiveSnapshot(fs::FileSystem& disk, std::string_view checkout,
                                      std::span<std::string> paths) {
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::Abs(checkout), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> view, fs::OpenDirAt(disk, root), "");
  std::sort(paths.begin(), paths.end());
  std::string out;
  StringWriter sink(out);
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<compress::GzipWriter> gzip,
                        compress::GzipWriter::Create(sink), "");
  archive::TarWriter tar(*gzip);
  std::vector<char> buffer(kCopyBufferBytes);
  std::set<std::string, std::less<>> taken;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // Sorted, a repeated path follows the first.
    if ((i > 0 && paths[i - 1] == path) || !snapshotPath(path)) continue;
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, view->Lstat(path), "");
    if (info.type != fs::FileType::kRegular) return Fail(ErrSnapshotSourceNotRegular());
    if (info.size_bytes > kMaxSnapshotBytes - total) return Fail(ErrSnapshotTooLarge());
    total += info.size_bytes;
    VORN_TRY(AddMember(*view, tar, path, info.size_bytes, buffer), "");
    taken.insert(path);
  }
  if (!HoldsAllMetadata(taken)) return Fail(ErrSnapshotMetadataMissing());
  VORN_TRY(tar.Close(), "");
  VORN_TRY(gzip->Close(), "");
  return out;
}

Status MaterializeSnapshot(fs::FileSystem& disk, std::string_view store, std::string_view digest,
                           ByteReader& archive) {
  if (!Matches(Pattern::kContainerDigest, digest)) return Fail(ErrInvalidSnapshotDigest());
  VORN_ASSIGN_OR_RETURN(const std::string path, fs::Abs(store), "");
  VORN_TRY(disk.MakeDirs(fs::DiskName(path), 0700), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::LstatAt(disk, path), "");
  if (info.type != fs::FileType::kDirectory || (info.permissions & 077) != 0) {
    return Fail(ErrSnapshotStoreNotPrivate());
  }
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> root, fs::OpenDirAt(disk, path), "");
  if (const Expected<fs::FileInfo> existing = root->Lstat(digest); existing) {
    if (existing->type == fs::FileType::kDirectory) return Ok();
    return Fail(ErrSnapshotDestination());
  } else if (!fs::IsMissing(existing.error(), fs::Missing::kNoEntry)) {
    return Fail(existing.error());
  }
  VORN_ASSIGN_OR_RETURN(const std::string temp, root->MakeTempDir(".", ".snapshot-"), "");
  const Status unpacked = Unpack(*root, temp, digest, archive);
  IgnoreError(root->RemoveAll(temp),
              "after a rename nothing is left to remove; after a failure its own error is the "
              "one to report");
  return unpacked;
}

}  // namespace vorn::orchestrator
