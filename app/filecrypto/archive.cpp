#include "app/filecrypto/archive.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/filecrypto/stream.h"
#include "platform/archive/tar.h"
#include "platform/clock/clock.h"
#include "platform/compress/gzip.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::filecrypto {
namespace {

constexpr std::size_t kMinPasswordBytes = 12;
constexpr std::size_t kCopyBytes = 64 * 1024;
// The prefix of the files written beside an output and beside extracted files.
constexpr std::string_view kCryptPrefix = ".vorn-crypt-";
// How long a ".vorn-crypt-" file goes unwritten before it counts as a killed run's: a live
// run writes its file in one go (and an encrypt holds its file's lock besides).
constexpr std::chrono::minutes kCryptStaleAfter{10};

Error EmptyPath() { return InvalidArgument("--files contains an empty path"); }
Error StatFailed(std::string_view path, const Error& cause) {
  return Error::WithCause("stat " + std::string(path) + ": " + cause.message(), cause);
}
Error NotRegular(std::string_view path) {
  return InvalidArgument(std::string(path) + " is not a regular file");
}

// The entry appended to the root with one separator and cleaned; with no root, the entry as
// it is written.
std::string JoinRoot(std::string_view root, std::string_view entry) {
  if (root.empty()) return std::string(entry);
  return gosem::Clean(std::string(root) + "/" + std::string(entry));
}

// The name of `path` (absolute, or relative to the working directory) on the whole disk.
Expected<std::string> OnDisk(std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(path), "");
  return fs::DiskName(absolute);
}

bool Excluded(std::string_view path, std::span<const std::string> excludes) {
  const std::string cleaned = gosem::Clean(path);
  const std::string base = gosem::Base(cleaned);
  for (const std::string& glob : excludes) {
    // A malformed glob matches nothing here; the encrypt command refuses it before.
    if (gosem::Match(glob, cleaned).value_or(false)) return true;
    if (gosem::Match(glob, base).value_or(false)) return true;
  }
  return false;
}

// The member name of a selected path: cleaned, an absolute one cut to its last element, any
// leading "../" removed.
Expected<std::string> MemberName(std::string_view path, std::set<std::string>& used) {
  std::string name = gosem::Clean(path);
  if (gosem::IsAbs(name)) name = gosem::Base(name);
  while (name.starts_with("../")) name.erase(0, 3);
  if (name == "." || name == ".." || !used.insert(name).second) {
    return Fail(InvalidArgument("unsafe or duplicate archive path " + gosem::Quote(name)));
  }
  return name;
}

// The temporary directory of the run as a name on the disk.
Expected<std::string> TempDirOnDisk(const outside::Outside& world) {
  return OnDisk(fs::SystemTempDir(world.env.Lookup("TMPDIR")));
}

// Walks the directory `top` (a name on the disk, shown as `base`) as expandInputs selects
// from it: depth first, each directory's entries in lexical order, the directory first.
Status WalkSelection(const outside::Outside& world, const std::string& top,
                     const std::string& base, std::span<const std::string> excludes,
                     std::vector<std::string>& selected) {
  struct Pending {
    std::string suffix;  // below the top; "" for the top itself
    fs::FileType type;
  };
  std::vector<Pending> pending = {{"", fs::FileType::kDirectory}};
  while (!pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    const std::string recorded = next.suffix.empty() ? base : gosem::Join({base, next.suffix});
    if (next.type == fs::FileType::kSymlink) {
      return Fail(InvalidArgument(recorded + " is a symbolic link"));
    }
    if (Excluded(recorded, excludes)) continue;
    if (next.type == fs::FileType::kRegular) {
      selected.push_back(recorded);
      continue;
    }
    if (next.type != fs::FileType::kDirectory) return Fail(NotRegular(recorded));
    const std::string name = next.suffix.empty() ? top : fs::EntryPath(top, next.suffix);
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, world.disk.ReadDir(name), "");
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      pending.push_back(
          {next.suffix.empty() ? it->name : next.suffix + "/" + it->name, it->type});
    }
  }
  return Ok();
}

// rootWriteReader with the copy going through `buffer`.
Status WriteMember(fs::FileSystem& dir, std::string_view name, ByteReader& content,
                   std::int64_t size, mode_t mode, bool force, std::span<char> buffer) {
  VORN_ASSIGN_OR_RETURN(fs::TempFile temp, fs::TempFile::Create(dir, gosem::Dir(std::string(name)),
                                                                kCryptPrefix, "", mode),
                        "");
  const auto want = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  LimitedReader limited(content, want);
  VORN_ASSIGN_OR_RETURN(const std::uint64_t copied, Copy(limited, temp.file(), buffer), "");
  if (copied < want) return Fail(ErrUnexpectedEof());
  VORN_TRY(temp.file().Sync(), "");
  return temp.MoveTo(name, force);
}

}  // namespace

Expected<std::vector<std::string>> expandInputs(const outside::Outside& world,
                                                std::string_view root,
                                                std::span<const std::string> entries,
                                                std::span<const std::string> excludes) {
  std::vector<std::string> selected;
  for (const std::string& raw : entries) {
    const std::string entry(gosem::TrimSpace(raw));
    if (entry.empty()) return Fail(EmptyPath());
    const std::string joined = JoinRoot(root, entry);
    VORN_ASSIGN_OR_RETURN(const std::string name, OnDisk(joined), "");
    const Expected<fs::FileInfo> info = world.disk.Lstat(name);
    if (!info) return Fail(StatFailed(entry, info.error()));
    if (info->type != fs::FileType::kDirectory) {
      if (!Excluded(entry, excludes)) selected.push_back(entry);
      continue;
    }
    const std::string base = !root.empty() && !gosem::IsAbs(entry) ? gosem::Clean(entry) : joined;
    const std::size_t before = selected.size();
    VORN_TRY(WalkSelection(world, name, base, excludes, selected), "");
    if (selected.size() == before) {
      return Fail(InvalidArgument(entry + " contains no files to encrypt"));
    }
  }
  if (selected.empty()) return Fail(InvalidArgument("every input was excluded"));
  return selected;
}

Status makeArchive(const Context& ctx, const outside::Outside& world, std::string_view root,
                   std::span<const std::string> selected, std::string_view output,
                   ByteWriter& sink) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<compress::GzipWriter> gzip,
                        compress::GzipWriter::Create(sink), "");
  archive::TarWriter tar(*gzip);
  std::set<std::string> used;
  std::vector<char> buffer(kCopyBytes);
  const auto add = [&](const std::string& raw) -> Status {
    const std::string path(gosem::TrimSpace(raw));
    if (path.empty()) return Fail(EmptyPath());
    const std::string joined = JoinRoot(root, path);
    VORN_ASSIGN_OR_RETURN(const std::string name, OnDisk(joined), "");
    const Expected<fs::FileInfo> info = world.disk.Lstat(name);
    if (!info) return Fail(StatFailed(path, info.error()));
    if (info->type != fs::FileType::kRegular) return Fail(NotRegular(path));
    VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(joined), "");
    if (absolute == output) return Fail(InvalidArgument("output file cannot also be an input"));
    archive::TarHeader header;
    VORN_ASSIGN_OR_RETURN(header.name, MemberName(path, used), "");
    header.mode = info->permissions & 0777;
    header.size = info->size_bytes;
    header.modified_seconds = std::chrono::floor<std::chrono::seconds>(info->modified)
                                  .time_since_epoch()
                                  .count();
    VORN_TRY(tar.WriteHeader(header), "");
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> file, world.disk.OpenFile(name),
                          "");
    contextReader reader(ctx, *file);
    VORN_TRY(Copy(reader, tar, buffer), "");
    return Ok();
  };
  for (const std::string& path : selected) {
    if (Status added = add(path); !added) {
      IgnoreError(tar.Close(), "the member's failure is the one to tell");
      IgnoreError(gzip->Close(), "the member's failure is the one to tell");
      return added;
    }
  }
  if (Status closed = tar.Close(); !closed) {
    IgnoreError(gzip->Close(), "the tar writer's failure is the one to tell");
    return closed;
  }
  return gzip->Close();
}

Status EncryptInContext(const Context& ctx, const outside::Outside& world, std::string_view root,
                        std::span<const std::string> entries, std::string_view output,
                        std::span<const std::string> excludes, std::string_view password) {
  if (password.size() < kMinPasswordBytes) {
    return Fail(InvalidArgument("password must contain at least 12 bytes"));
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> selected,
                        expandInputs(world, root, entries, excludes), "");
  VORN_ASSIGN_OR_RETURN(const std::string output_path, fs::Abs(JoinRoot(root, output)), "");
  VORN_ASSIGN_OR_RETURN(const std::string temp_dir, TempDirOnDisk(world), "");
  // The plain archive has no name, so that no kill leaves the inputs behind unencrypted.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::WritableFile> plain,
                        fs::CreateUnnamedFile(world.disk, temp_dir, "vorn-archive-"), "");
  VORN_TRY(makeArchive(ctx, world, root, selected, output_path, *plain), "");
  VORN_TRY(plain->Rewind(), "");
  const std::string output_dir = fs::DiskName(gosem::Dir(output_path));
  VORN_TRY(world.disk.MakeDirs(output_dir, 0700), "");
  fs::RemoveAbandonedTempFiles(world.disk, output_dir, kCryptPrefix, world.clock.Now(),
                               kCryptStaleAfter);
  VORN_ASSIGN_OR_RETURN(fs::TempFile sealed,
                        fs::TempFile::CreateLocked(world.disk, output_dir, kCryptPrefix), "");
  contextReader reader(ctx, *plain);
  VORN_TRY(encryptStream(ctx, reader, sealed.file(), password, world.random), "");
  VORN_TRY(sealed.file().Sync(), "");
  VORN_TRY(sealed.MoveTo(fs::DiskName(output_path), true), "");
  return plain->Close();
}

Status Encrypt(const outside::Outside& world, std::span<const std::string> entries,
               std::string_view output, std::string_view password) {
  return EncryptInContext(Context::Background(), world, "", entries, output, {}, password);
}

Status DecryptContext(const Context& ctx, const outside::Outside& world,
                      std::string_view archive, std::string_view destination,
                      std::string_view password, bool force) {
  VORN_ASSIGN_OR_RETURN(const std::string archive_name, OnDisk(archive), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> encrypted,
                        world.disk.OpenFile(archive_name), "");
  VORN_ASSIGN_OR_RETURN(const std::string temp_dir, TempDirOnDisk(world), "");
  // Nameless, as the plain archive of encrypt is.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::WritableFile> plain,
                        fs::CreateUnnamedFile(world.disk, temp_dir, "vorn-plain-"), "");
  VORN_TRY(decryptStream(ctx, *encrypted, *plain, password), "");
  VORN_TRY(plain->Rewind(), "");
  contextReader reader(ctx, *plain);
  VORN_TRY(extractReader(world, reader, destination, force), "");
  return plain->Close();
}

Status extractReader(const outside::Outside& world, ByteReader& plain,
                     std::string_view destination, bool force) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<compress::GzipReader> gzip,
                        compress::GzipReader::Create(plain), "");
  if (Expected<std::size_t> header = gzip->Read({}); !header) {
    return Fail(Error::Wrap("open compressed archive", header.error()));
  }
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(destination), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> dir,
                        world.disk.OpenDir(fs::DiskName(absolute)), "");
  const std::string inside = absolute == "/" ? "/" : absolute + "/";
  // The directories whose leftovers of killed runs were looked for, each once.
  std::set<std::string> cleaned;
  // The directory of the last member, opened once for the members after it in the same
  // directory (an archive lists a directory's files together): each of those is looked at,
  // created and linked by its last element alone.
  std::string member_dir_name;
  std::unique_ptr<fs::FileSystem> member_dir;
  std::vector<char> buffer(kCopyBytes);
  // Without force a member whose name exists fails before anything is written.
  const auto refuse_existing = [&](const fs::FileSystem& in, const std::string& name,
                                   const archive::TarHeader& entry) -> Status {
    if (force) return Ok();
    const Expected<fs::FileInfo> existing = in.Lstat(name);
    if (existing) {
      return Fail("refusing to overwrite " + entry.name + " (use --force)",
                  ErrorCode::kAlreadyExists);
    }
    if (existing.error().code() != ErrorCode::kNotFound) return Fail(existing.error());
    return Ok();
  };
  archive::TarReader tar(*gzip);
  while (true) {
    Expected<std::optional<archive::TarHeader>> next = tar.Next();
    if (!next) return Fail(Error::Wrap("read archive", next.error()));
    if (!*next) break;
    const archive::TarHeader& entry = **next;
    if (entry.type != archive::kTypeReg) {
      return Fail(InvalidArgument("archive contains unsupported entry " + gosem::Quote(entry.name)));
    }
    const std::string joined = gosem::Clean(absolute + "/" + entry.name);
    if (joined == absolute || !joined.starts_with(inside)) {
      return Fail("archive contains unsafe path " + gosem::Quote(entry.name),
                  ErrorCode::kPermissionDenied);
    }
    const std::string name = joined.substr(inside.size());
    const std::string parent = gosem::Dir(name);
    const std::string leaf = gosem::Base(name);
    if (member_dir != nullptr && parent == member_dir_name) {
      VORN_TRY(refuse_existing(*member_dir, leaf, entry), "");
    } else {
      member_dir.reset();
      VORN_TRY(refuse_existing(*dir, name, entry), "");
      VORN_TRY(dir->MakeDirs(parent, 0700), "");
      if (cleaned.insert(parent).second) {
        fs::RemoveAbandonedTempFiles(*dir, parent, kCryptPrefix, world.clock.Now(),
                                     kCryptStaleAfter);
      }
      VORN_ASSIGN_OR_RETURN(member_dir, dir->OpenDir(parent), "");
      member_dir_name = parent;
    }
    mode_t mode = static_cast<mode_t>(entry.mode & 0777);
    if (mode == 0) mode = 0600;
    VORN_TRY(WriteMember(*member_dir, leaf, tar, entry.size, mode, force, buffer), "");
  }
  // The rest of the compressed stream, so that its trailer is judged.
  while (true) {
    VORN_ASSIGN_OR_RETURN(const std::size_t got, gzip->Read(buffer), "");
    if (got == 0) return Ok();
  }
}

Status rootWriteReader(fs::FileSystem& dir, std::string_view name, ByteReader& content,
                       std::int64_t size, mode_t mode, bool force) {
  std::vector<char> buffer(kCopyBytes);
  return WriteMember(dir, name, content, size, mode, force, buffer);
}

}  // namespace vorn::filecrypto
