/*
 * Packs a template directory into a gzip-compressed tar and reads, writes and creates the manifest
 * beside it. Build reads the manifest, then lets Packer walk the `files` tree recursively into a
 * chain of writers: tar, gzip, the size bound, and a tee that feeds the temporary file and the
 * SHA-256 together. Both ends of that chain must be closed, tar before gzip, before size and
 * digest mean anything. The finished file is then read back through the same walk a downloaded
 * archive gets. Reads go through a Source, so the overloads that take a directory path only wrap
 * it in one and forward.
 */
#include "scripts/sservices/templates/templates.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/terminal/working_dir.h"
#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "platform/confined/errors.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"

namespace vorn::templates {
namespace {

using templateformat::Limits;
using templateformat::Manifest;

// Writes every chunk to both sinks.
class TeeWriter final : public ByteWriter {
 public:
  TeeWriter(ByteWriter& first, ByteWriter& second) : first_(&first), second_(&second) {}
  [[nodiscard]] Status Write(std::string_view chunk) override {
    // A chunk the first sink refuses never reaches the second, so in Build the digest does not
    // take in bytes the file failed to accept.
    VORN_TRY(first_->Write(chunk), "");
    return second_->Write(chunk);
  }

 private:
  ByteWriter* first_;
  ByteWriter* second_;
};

std::string ManifestName(std::string_view dir) {
  return gosem::Join({fs::DiskName(dir), std::string(kManifestFile)});
}

// A failure of the reader of a source: one that refuses `name` as lying outside the reader's
// root is worded as the refusal of a path outside the working directory; the rest unchanged.
Error Outside(const Error& error, std::string_view name) {
  if (error.Is(confined::ErrPathOutside())) return terminal::MustBeWithin(name, error);
  return error;
}

// The packing of one tree: the members written so far and the chain they go through.
class Packer {
 public:
  // `dir` is the tree as the reader names it, `root` its absolute path.
  Packer(const fs::FileReader& reader, std::string dir, std::string root, const Limits& limits,
         const BuildHooks& hooks, archive::TarWriter& tar)
      : reader_(reader),
        dir_(std::move(dir)),
        root_(std::move(root)),
        limits_(limits),
        hooks_(hooks),
        tar_(tar) {}

  // Packs the directory `relative` below the root ("" for the root), entries in byte order.
  Status Pack(const std::string& relative) {
    const std::string name = Name(relative);
    // The listing supplies only names; type, size and identity come from the Lstat of each entry
    // below.
    Expected<std::vector<fs::DirEntry>> listed = reader_.ReadDir(name);
    if (!listed) return Fail(Outside(listed.error(), name));
    std::vector<fs::DirEntry> entries = std::move(*listed);
    // The order of a listing is not relied on: sorting here makes the member order, and with it
    // the archive's hash, depend on the tree alone.
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    for (const fs::DirEntry& entry : entries) {
      const std::string member = relative.empty() ? entry.name : relative + "/" + entry.name;
      const std::string member_name = Name(member);
      // Lstat does not follow a link, so a link shows up as itself and is refused below instead of
      // being packed as its target.
      const Expected<fs::FileInfo> looked = reader_.Lstat(member_name);
      if (!looked) return Fail(Outside(looked.error(), member_name));
      const fs::FileInfo& info = *looked;
      // A directory gets no tar member, no path check and no place in the count. An empty one
      // therefore vanishes from the archive, and a directory with a refused name is noticed only
      // at the first file inside it.
      if (info.type == fs::FileType::kDirectory) {
        VORN_TRY(Pack(member), "");
        continue;
      }
      const std::string full = root_ + "/" + member;
      if (info.type != fs::FileType::kRegular) {
        return Fail("unsupported template file: " + full, ErrorCode::kInvalidArgument);
      }
      if (!templateformat::SafePath(member)) {
        return Fail("unsafe template path: " + member, ErrorCode::kInvalidArgument);
      }
      // The totals are raised before the comparison, so a limit is the highest value allowed: with
      // Files = 1 the first file gives 1 > 1 and passes, the second gives 2 > 1 and fails.
      ++count_;
      total_ += info.size_bytes;
      if (count_ > limits_.Files || total_ > limits_.ExpandedBytes) {
        return Fail("template exceeds file/expanded size limit", ErrorCode::kInvalidArgument);
      }
      archive::TarHeader header;
      header.type = archive::kTypeReg;
      header.name = member;
      // One execute bit for anybody is enough: 0750 & 0111 is 0110, which gives 0755, while 0600
      // gives 0644. The other permission bits of the source are dropped, so they cannot alter the
      // archive.
      header.mode = (info.permissions & 0111) != 0 ? 0755 : 0644;
      // The size is promised to the tar before the file is opened. A file that has grown by the
      // time it is copied makes the tar writer fail.
      header.size = info.size_bytes;
      VORN_TRY(tar_.WriteHeader(header), "");
      if (hooks_.before_open) hooks_.before_open(full);
      Expected<std::unique_ptr<fs::ReadableFile>> file = reader_.OpenFile(member_name);
      if (!file) return Fail(Outside(file.error(), member_name));
      VORN_ASSIGN_OR_RETURN(const fs::FileInfo opened, (*file)->Stat(), "");
      // The name is looked up twice, by Lstat and by OpenFile, and may lead to another file the
      // second time. Device and inode are compared on the opened handle, which can no longer be
      // swapped; a file rewritten in place keeps both and passes here.
      if (opened.device != info.device || opened.inode != info.inode) {
        return Fail("template changed while packaging", ErrorCode::kAborted);
      }
      std::array<char, 64 * 1024> buffer;
      VORN_TRY(Copy(**file, tar_, buffer), "");
    }
    return Ok();
  }

 private:
  std::string Name(const std::string& relative) const {
    return relative.empty() ? dir_ : gosem::Join({dir_, relative});
  }

  const fs::FileReader& reader_;
  std::string dir_;   // the tree `files` as the reader names it
  std::string root_;  // the absolute path of `files`
  const Limits& limits_;
  const BuildHooks& hooks_;
  archive::TarWriter& tar_;
  // Shared by all levels of the recursion, so the limits apply to the whole tree and not to each
  // directory. They are never reset: one Packer serves one build.
  std::int64_t count_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace

Status BoundedWriter::Write(std::string_view chunk) {
  // The signed comparison keeps a negative allowance negative: with -1 left even an empty chunk
  // fails, since 0 > -1. With 10 left a chunk of 10 passes and leaves 0.
  if (static_cast<std::int64_t>(chunk.size()) > remaining_) {
    return Fail("compressed archive exceeds limit", ErrorCode::kResourceExhausted);
  }
  VORN_TRY(w_->Write(chunk), "");
  remaining_ -= static_cast<std::int64_t>(chunk.size());
  return Ok();
}

Status Create(fs::FileSystem& disk, std::string_view dir, std::string_view name) {
  if (!templateformat::ValidName(name)) {
    return Fail("template name must be namespace/name (lowercase letters, digits, hyphens)",
                ErrorCode::kInvalidArgument);
  }
  // Only a definite not-found lets creation go on; any other failure could hide a manifest that
  // the write below would replace.
  if (const Expected<fs::FileInfo> existing = disk.Stat(ManifestName(dir)); existing) {
    return Fail("manifest already exists", ErrorCode::kAlreadyExists);
  } else if (existing.error().code() != ErrorCode::kNotFound) {
    return Fail(existing.error());
  }
  // The manifest is written last, so a failure to make the directories leaves none behind and
  // Create can simply be called again.
  VORN_TRY(disk.MakeDirs(gosem::Join({fs::DiskName(dir), "files"}), 0755), "");
  return WriteManifest(disk, dir,
                       Manifest{.Format = 1,
                                .Name = std::string(name),
                                .Version = "0.1.0",
                                .MinCLI = "0.0.1",
                                .Visibility = "private"});
}

Source SourceAt(const fs::FileReader& disk, std::string_view dir) {
  return Source{.reader = &disk, .dir = fs::DiskName(dir), .path = std::string(dir)};
}

Expected<Manifest> ReadManifest(const fs::FileSystem& disk, std::string_view dir) {
  return ReadManifest(SourceAt(disk, dir));
}

Expected<Manifest> ReadManifest(const Source& source) {
  const std::string name = gosem::Join({source.dir, kManifestFile});
  Expected<std::unique_ptr<fs::ReadableFile>> file = source.reader->OpenFile(name);
  if (!file) return Fail(Outside(file.error(), name));
  Manifest manifest;
  VORN_TRY(templateformat::DecodeManifest(**file, manifest), "");
  return manifest;
}

Status WriteManifest(fs::FileSystem& disk, std::string_view dir, const Manifest& manifest) {
  // Validation comes before the disk is touched, so a bad manifest cannot replace a good one.
  VORN_TRY(manifest.Validate(), "");
  return disk.WriteFile(ManifestName(dir), templateformat::EncodeManifest(manifest), 0600,
                        fs::WriteOptions{.temp_prefix = ".manifest-", .sync = true});
}

Status Package::Close() { return File.Remove(); }

Expected<Package> Build(fs::FileSystem& disk, std::string_view dir, const Limits& limits,
                        std::string_view temp_dir, const BuildHooks& hooks) {
  return Build(SourceAt(disk, dir), disk, limits, temp_dir, hooks);
}

Expected<Package> Build(const Source& source, fs::FileSystem& disk, const Limits& limits,
                        std::string_view temp_dir, const BuildHooks& hooks) {
  // Read before the temporary file is made, so a missing or invalid manifest fails without using
  // `temp_dir`.
  VORN_ASSIGN_OR_RETURN(Manifest manifest, ReadManifest(source), "");
  VORN_ASSIGN_OR_RETURN(
      fs::TempFile archive,
      fs::TempFile::Create(disk, fs::DiskName(temp_dir), "vorn-template-", ".tar.gz"), "");
  // From here on a failure drops `archive`, which closes and deletes the file.
  crypto::Sha256Hasher digest;
  TeeWriter tee(archive.file(), digest);
  // The bound sits below gzip and thus counts compressed bytes; the expanded size is limited
  // separately in Packer.
  BoundedWriter bounded(tee, limits.ArchiveBytes);
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<compress::GzipWriter> gzip,
                        compress::GzipWriter::Create(bounded), "");
  archive::TarWriter tar(*gzip);
  // The same tree under two names: the absolute one goes into messages and hooks, the other is
  // what the reader is asked for.
  const std::string files = gosem::Clean(source.path + "/files");
  const std::string files_name = gosem::Join({source.dir, "files"});
  // Lstat again, so that `files` being a link to a directory is refused. A failed lookup gets the
  // same message as a wrong type.
  const Expected<fs::FileInfo> root = source.reader->Lstat(files_name);
  if (!root || root->type != fs::FileType::kDirectory) {
    return Fail("files must be a real directory", ErrorCode::kFailedPrecondition);
  }
  Packer packer(*source.reader, files_name, files, limits, hooks, tar);
  VORN_TRY(packer.Pack(""), "");
  // Closing tar sends its end blocks through gzip, and closing gzip then writes its own ending to
  // the file and the digest. Swapping the two, or taking size or digest earlier, would miss those
  // bytes.
  VORN_TRY(tar.Close(), "");
  VORN_TRY(gzip->Close(), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, archive.file().Stat(), "");
  const crypto::Sha256Digest sum = digest.Final();
  // Writing left the position at the end, and the walk moves it again, hence one rewind before the
  // walk and one after it for the caller.
  VORN_TRY(archive.file().Rewind(), "");
  // A tree without files is caught here, as Packer itself accepts having nothing to pack.
  VORN_TRY(templateformat::WalkArchive(archive.file(), limits), "");
  VORN_TRY(archive.file().Rewind(), "");
  return Package{.Manifest = std::move(manifest),
                 .File = std::move(archive),
                 .SHA256 = gosem::HexEncode(std::string_view(
                     reinterpret_cast<const char*>(sum.data()), sum.size())),
                 .Size = info.size_bytes};
}

}  // namespace vorn::templates
