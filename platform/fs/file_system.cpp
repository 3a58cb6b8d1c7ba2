#include "platform/fs/file_system.h"

namespace vorn::fs {

FileReader::~FileReader() = default;

FileLock::~FileLock() = default;

FileSystem::~FileSystem() = default;

Expected<bool> FileSystem::WriteFileIfChanged(std::string_view name, std::string_view data,
                                              mode_t mode) {
  // Comparing first keeps an unchanged output's inode and modification time, so whatever
  // watches it (a build, an editor, a file watcher) sees no change.
  Expected<std::string> old = ReadFile(name);
  if (old && *old == data) return false;
  if (!old && old.error().code() != ErrorCode::kNotFound) return Fail(old.error());
  VORN_TRY(WriteFile(name, data, mode), "");
  return true;
}

Status FileSystem::RemoveAll(std::string_view name) {
  const Expected<FileInfo> info = Lstat(name);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(info.error());
  }
  if (info->type == FileType::kDirectory) {
    VORN_ASSIGN_OR_RETURN(const std::vector<DirEntry> entries, ReadDir(name), "");
    const std::string dir(name);
    for (const DirEntry& entry : entries) VORN_TRY(RemoveAll(dir + "/" + entry.name), "");
  }
  return Remove(name);
}

}  // namespace vorn::fs
