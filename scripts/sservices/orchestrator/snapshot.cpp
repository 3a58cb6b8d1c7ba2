#include "scripts/sservices/orchestrator/snapshot.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "scripts/sservices/orchestrator/errors.h"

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

}  // namespace vorn::orchestrator
