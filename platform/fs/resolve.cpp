/*
 * Reads files and resolves links for paths that are absolute or relative to the working directory,
 * on a disk whose own names carry no leading slash. The functions ending in At take one route:
 * Abs, then DiskName, then the matching call on the disk, and Renamed if that call fails.
 * EvalSymlinks starts the same way but builds its error anew from the errno. ResolveExistingPrefix
 * calls it on ever shorter paths while IsMissing accepts the failure, and ResolveWithinRoot
 * resolves a root before handing the path to Confine. Nothing is remembered between calls.
 */
#include "platform/fs/resolve.h"

#include <cerrno>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/base/process_env.h"
#include "platform/confined/errors.h"
#include "platform/fs/confine.h"
#include "platform/gosem/path.h"

namespace vorn::fs {

Expected<std::string> Abs(std::string_view path) {
  if (gosem::IsAbs(path)) return gosem::Clean(path);
  VORN_ASSIGN_OR_RETURN(const std::string cwd, ProcessWorkingDirectory(), "");
  // Join skips empty elements and cleans its result, so an empty path gives the working directory
  // itself, and "x/./y" gives that directory plus "/x/y".
  return gosem::Join({cwd, path});
}

std::string DiskName(std::string_view absolute) {
  const std::string cleaned = gosem::Clean(absolute);
  // Cutting the slash from "/" would leave an empty name, so the top is handled first.
  if (cleaned == "/") return ".";
  return cleaned.starts_with('/') ? cleaned.substr(1) : cleaned;
}

namespace {

// The file system's error about the absolute `name` (a file system standing for "/" names
// its files by their absolute paths), worded with `shown` in its place ("open name: ..."
// becomes "open shown: ..."), its code and cause kept.
Error Renamed(const Error& error, std::string_view name, std::string_view shown) {
  if (name == shown) return error;
  const std::string& message = error.message();
  // The space in front and the colon behind keep the match to a whole name. With name "/work/x"
  // and shown "x", "open /work/x: denied" matches at 4; the text up to and including that space is
  // kept, and the rest resumes at 4 + 9 - 1 = 12, the colon, giving "open x: denied".
  const std::string from = " " + std::string(name) + ":";
  const std::size_t at = message.find(from);
  if (at == std::string::npos) return error;
  return Error::WithCause(
      message.substr(0, at + 1) + std::string(shown) + message.substr(at + from.size() - 1), error);
}

}  // namespace

Expected<std::string> ReadFileAt(const FileReader& disk, std::string_view path,
                                 std::size_t max_bytes) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<std::string> content = disk.ReadFile(name, max_bytes);
  if (!content) return Fail(Renamed(content.error(), absolute, path));
  return content;
}

Expected<std::string> ReadFileNoLinksAt(const FileReader& disk, std::string_view path,
                                        std::size_t max_bytes) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<std::string> content = disk.ReadFileNoLinks(name, max_bytes);
  // The search here is for the slashless disk name, not the absolute path as in the sibling
  // functions. An error about "work/f" is thus reworded even when the caller passed "/work/f".
  if (!content) return Fail(Renamed(content.error(), name, path));
  return content;
}

Expected<std::unique_ptr<ReadableFile>> OpenFileAt(const FileReader& disk,
                                                   std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<std::unique_ptr<ReadableFile>> file = disk.OpenFile(name);
  if (!file) return Fail(Renamed(file.error(), absolute, path));
  return file;
}

Expected<FileInfo> StatAt(const FileReader& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<FileInfo> info = disk.Stat(name);
  if (!info) return Fail(Renamed(info.error(), absolute, path));
  return info;
}

Expected<FileInfo> LstatAt(const FileReader& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<FileInfo> info = disk.Lstat(name);
  if (!info) return Fail(Renamed(info.error(), absolute, path));
  return info;
}

Expected<std::vector<DirEntry>> ReadDirAt(const FileReader& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<std::vector<DirEntry>> entries = disk.ReadDir(name);
  if (!entries) return Fail(Renamed(entries.error(), absolute, path));
  return entries;
}

Expected<std::unique_ptr<FileSystem>> OpenDirAt(FileSystem& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  const std::string name = DiskName(absolute);
  Expected<std::unique_ptr<FileSystem>> dir = disk.OpenDir(name);
  if (!dir) return Fail(Renamed(dir.error(), absolute, path));
  return dir;
}

Expected<std::string> EvalSymlinks(const FileReader& disk, std::string_view path) {
  // A C string ends at its first NUL, so a system call would see a shorter name than the caller
  // gave; such a path fails before any lookup.
  if (path.find('\0') != std::string_view::npos) return Fail(ErrnoError("lstat", path, EINVAL));
  VORN_ASSIGN_OR_RETURN(const std::string absolute, Abs(path), "");
  Expected<std::string> real = disk.RealPath(DiskName(absolute));
  if (!real) {
    // The message names the file as it was given.
    if (const int error = confined::ErrnoOf(real.error()); error != 0) {
      return Fail(ErrnoError("lstat", path, error));
    }
    // Without an errno there is nothing to build the "lstat" message from, so the error passes as
    // it came.
    return Fail(real.error());
  }
  // RealPath answers in disk names, so this undoes DiskName: "." becomes "/", and "work/dir"
  // becomes "/work/dir".
  return *real == "." ? std::string("/") : "/" + *real;
}

bool IsMissing(const Error& error, Missing missing) {
  if (missing == Missing::kNotFound) return error.code() == ErrorCode::kNotFound;
  // Comparing the errno itself keeps ENOTDIR apart from ENOENT, which the error code alone does
  // not.
  return confined::ErrnoOf(error) == ENOENT;
}

Expected<std::string> ResolveExistingPrefix(const FileReader& disk, std::string_view path,
                                            Missing missing) {
  std::vector<std::string> absent;  // innermost first
  std::string current(path);
  for (;;) {
    Expected<std::string> resolved = EvalSymlinks(disk, current);
    if (resolved) {
      std::string out = std::move(*resolved);
      // The names were collected from the end of the path upwards, so they are joined in reverse.
      // For "/r/link/a/b" with only "/r/link" present and pointing to "/r/dir", absent holds b, a
      // and the result is "/r/dir/a/b".
      for (auto it = absent.rbegin(); it != absent.rend(); ++it) out = gosem::Join({out, *it});
      return out;
    }
    if (!IsMissing(resolved.error(), missing)) return resolved;
    std::string parent = gosem::Dir(current);
    // Dir returns "/" for "/" and "." for ".", so an unchanged parent means nothing is left to
    // strip; without this test the loop would never end.
    if (parent == current) return resolved;
    absent.push_back(gosem::Base(current));
    current = std::move(parent);
  }
}

Expected<std::string> ResolveWithinRoot(const FileReader& disk, std::string_view root,
                                        std::string_view path) {
  // The root is made absolute on its own, so a failure to read the working directory is returned
  // without the "resolve root" prefix added below.
  VORN_ASSIGN_OR_RETURN(const std::string absolute_root, Abs(root), "");
  Expected<ConfinedRoot> confined_root = ConfinedRoot::Resolve(disk, absolute_root);
  if (!confined_root) return Fail(Error::Wrap("resolve root", confined_root.error()));
  return Confine(disk, *confined_root, path);
}

}  // namespace vorn::fs
