/*
 * Holds the behaviour that implementations of the file-system interfaces share. An optional
 * operation gets a default that touches nothing and fails with kUnimplemented and a text naming
 * the operation, so an implementation overrides just what it can do. WriteFileFrom,
 * WriteFileIfChanged and RemoveAll are built from the virtual calls (ReadFile, WriteFile, Lstat,
 * ReadDir, Remove), so they keep the confinement and the error texts of the implementation below
 * them. EntryPath and CheckEntry serve directory handles: one spells an entry's path for messages,
 * the other rejects an entry that is not a single name.
 */
#include "platform/fs/file_system.h"

#include <cerrno>
#include <string>

#include "platform/base/errno_error.h"

namespace vorn::fs {

FileReader::~FileReader() = default;

Expected<std::string> FileReader::ReadLink(std::string_view name) const {
  return Fail("readlink " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Expected<std::unique_ptr<DirHandle>> FileReader::OpenDirHandle(std::string_view name) const {
  return Fail("open " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Expected<std::unique_ptr<FileReader>> FileReader::OpenDirReader(std::string_view name) const {
  return Fail("open " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Expected<std::unique_ptr<ReadableFile>> FileReader::OpenFile(std::string_view name) const {
  return Fail("open " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Expected<std::unique_ptr<ReadableFile>> FileReader::OpenFileNoLinks(
    std::string_view name) const {
  return Fail("open " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

ReadableFile::~ReadableFile() = default;
WritableFile::~WritableFile() = default;

DirHandle::~DirHandle() = default;

std::string EntryPath(std::string_view dir, std::string_view entry) {
  if (dir == ".") return std::string(entry);
  // A top of "/" already ends in the separator; the general join below would turn "etc" into
  // "//etc".
  if (dir == "/") return "/" + std::string(entry);
  std::string path;
  path.reserve(dir.size() + 1 + entry.size());
  return path.append(dir).append("/").append(entry);
}

Status CheckEntry(std::string_view op, std::string_view dir, std::string_view entry) {
  // The set of forbidden characters is given its length of 2, because a view made from the bare
  // literal would end at the NUL and let "a\0b" through.
  if (entry.empty() || entry == "." || entry == ".." ||
      entry.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Fail(ErrnoError(op, EntryPath(dir, entry), EINVAL));
  }
  return Ok();
}

FileLock::~FileLock() = default;

FileSystem::~FileSystem() = default;

Expected<std::unique_ptr<WritableFile>> FileSystem::CreateFile(std::string_view name, mode_t,
                                                               bool) {
  return Fail("open " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Expected<std::unique_ptr<WritableFile>> FileSystem::CreateUnnamedFile(std::string_view dir,
                                                                      mode_t) {
  return Fail("open " + std::string(dir) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::Rename(std::string_view from, std::string_view to) {
  return Fail("rename " + std::string(from) + " " + std::string(to) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::Link(std::string_view from, std::string_view to) {
  return Fail("link " + std::string(from) + " " + std::string(to) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::MakeDir(std::string_view name, mode_t) {
  return Fail("mkdir " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::Symlink(std::string_view target, std::string_view name) {
  return Fail("symlink " + std::string(target) + " " + std::string(name) +
                  ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::SyncDir(std::string_view name) {
  return Fail("sync " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::Chmod(std::string_view name, mode_t) {
  return Fail("chmod " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::Chown(std::string_view name, uid_t, gid_t) {
  return Fail("chown " + std::string(name) + ": operation not supported",
              ErrorCode::kUnimplemented);
}

Status FileSystem::WriteFileFrom(std::string_view name, const confined::ContentSource& content,
                                 mode_t mode, const WriteOptions& options) {
  std::string data;
  // Nothing is written until the source has ended with Ok, so a source that fails halfway returns
  // here and the old file stays as it was. The whole content sits in memory meanwhile.
  VORN_TRY(content([&data](std::string_view piece) {
             data.append(piece);
             return Ok();
           }),
           "");
  return WriteFile(name, data, mode, options);
}

Expected<bool> FileSystem::WriteFileIfChanged(std::string_view name, std::string_view data,
                                              mode_t mode) {
  // Comparing first keeps an unchanged output's inode and modification time, so whatever
  // watches it (a build, an editor, a file watcher) sees no change.
  Expected<std::string> old = ReadFile(name);
  if (old && *old == data) return false;
  // Of the failed reads, only a missing file goes on to the write. For a directory or a name that
  // leads out, the read's own error is returned.
  if (!old && old.error().code() != ErrorCode::kNotFound) return Fail(old.error());
  VORN_TRY(WriteFile(name, data, mode), "");
  return true;
}

Status FileSystem::RemoveAll(std::string_view name) {
  // Lstat, not Stat: a link to a directory then shows as a link, skips the recursion and is
  // removed alone, while its target keeps its content.
  const Expected<FileInfo> info = Lstat(name);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(info.error());
  }
  if (info->type == FileType::kDirectory) {
    VORN_ASSIGN_OR_RETURN(const std::vector<DirEntry> entries, ReadDir(name), "");
    // Children go first because Remove refuses a directory with entries: "tree/x/y", then
    // "tree/x", then "tree". After a failure, what was already removed stays removed.
    for (const DirEntry& entry : entries) VORN_TRY(RemoveAll(EntryPath(name, entry.name)), "");
  }
  return Remove(name);
}

}  // namespace vorn::fs
