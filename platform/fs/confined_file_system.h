#pragma once
// ConfinedFileSystem: the real FileSystem, every name opened through a confined::Root so that
// nothing outside its directory is ever read, written, removed or locked.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/confined/root.h"
#include "platform/fs/file_system.h"

namespace vorn::fs {

/// Passes every operation to its Root, whose errors it returns unchanged. Safe to use from
/// several threads at once.
class ConfinedFileSystem final : public FileSystem {
 public:
  explicit ConfinedFileSystem(confined::Root root) : root_(std::move(root)) {}

  /// Opens the directory at `path` (absolute, or relative to the process's working directory)
  /// as confined::Root::Open does, with its errors.
  [[nodiscard]] static Expected<std::unique_ptr<ConfinedFileSystem>> Open(std::string_view path);

  const std::string& path() const override { return root_.path(); }
  using FileReader::ReadFile;
  [[nodiscard]] Expected<std::string> ReadFile(std::string_view name,
                                               std::size_t max_bytes) const override;
  [[nodiscard]] Expected<FileInfo> Stat(std::string_view name) const override;
  [[nodiscard]] Expected<std::string> ReadFileNoLinks(std::string_view name,
                                                      std::size_t max_bytes) const override;
  [[nodiscard]] Expected<std::string> RealPath(std::string_view name) const override;
  [[nodiscard]] Expected<FileInfo> Lstat(std::string_view name) const override;
  [[nodiscard]] Expected<std::string> ReadLink(std::string_view name) const override;
  [[nodiscard]] Expected<std::vector<DirEntry>> ReadDir(std::string_view name) const override;
  /// An O_PATH descriptor of the directory; entries are looked up with fstatat and openat
  /// (O_NOFOLLOW) below it.
  [[nodiscard]] Expected<std::unique_ptr<DirHandle>> OpenDirHandle(
      std::string_view name) const override;
  [[nodiscard]] Expected<std::unique_ptr<FileReader>> OpenDirReader(
      std::string_view name) const override;
  using FileSystem::WriteFile;
  [[nodiscard]] Status WriteFile(std::string_view name, std::string_view data, mode_t mode,
                                 const WriteOptions& options) override;
  [[nodiscard]] Status WriteFileFrom(std::string_view name, const confined::ContentSource& content,
                                     mode_t mode, const WriteOptions& options) override;
  using FileSystem::WriteFileNoLinks;
  [[nodiscard]] Status WriteFileNoLinks(std::string_view name, std::string_view data, mode_t mode,
                                        const WriteOptions& options) override;
  [[nodiscard]] Status MakeDirs(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status MakeDirsNoLinks(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status Remove(std::string_view name) override;
  [[nodiscard]] Expected<std::string> MakeTempDir(std::string_view dir,
                                                  std::string_view prefix) override;
  /// flock(2) on a descriptor of its own: locks belong to the open file description, so a
  /// second TryLockFile of the same file finds it busy, and the lock ends with the descriptor.
  [[nodiscard]] Expected<std::unique_ptr<FileLock>> TryLockFile(std::string_view name,
                                                                mode_t mode) override;
  [[nodiscard]] Expected<std::unique_ptr<FileLock>> TryLockFileNoLinks(std::string_view name,
                                                                       mode_t mode) override;
  [[nodiscard]] Expected<std::unique_ptr<FileSystem>> OpenDir(std::string_view name) override;
  [[nodiscard]] Expected<std::unique_ptr<ReadableFile>> OpenFile(
      std::string_view name) const override;
  [[nodiscard]] Expected<std::unique_ptr<ReadableFile>> OpenFileNoLinks(
      std::string_view name) const override;
  [[nodiscard]] Expected<std::unique_ptr<WritableFile>> CreateFile(std::string_view name,
                                                                   mode_t mode,
                                                                   bool exclusive) override;
  [[nodiscard]] Expected<std::unique_ptr<WritableFile>> CreateUnnamedFile(std::string_view dir,
                                                                          mode_t mode) override;
  [[nodiscard]] Status Rename(std::string_view from, std::string_view to) override;
  [[nodiscard]] Status Link(std::string_view from, std::string_view to) override;
  [[nodiscard]] Status MakeDir(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status Symlink(std::string_view target, std::string_view name) override;
  [[nodiscard]] Status SyncDir(std::string_view name) override;
  [[nodiscard]] Status Chmod(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status Chown(std::string_view name, uid_t owner, gid_t group) override;

 private:
  confined::Root root_;
};

}  // namespace vorn::fs
