#pragma once
// FakeFileSystem: a FileSystem for tests. An in-memory tree of directories, files and symbolic
// links that records which files were read, written, created and removed and which
// directories were made, whose modification times move only when the test calls Tick(), and
// whose reads and write steps can be made to fail (FailAt).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::fs {

namespace detail {
struct FakeTree;
}  // namespace detail

/// Names are judged and errors worded as ConfinedFileSystem does for the same tree (the
/// shared behaviour table in file_system_test.cpp holds both to it); a fake whose path() is
/// "/" stands for the whole disk and, like the real one, names files in messages by their
/// absolute paths. Symbolic links are
/// followed as the confined layer follows them: relative targets from the link's directory,
/// absolute ones judged against the view's path(), only while they stay inside the view
/// (else the error wraps confined::ErrPathOutside()), at most 40 on one lookup ("too many
/// levels of symbolic links"), a dangling one "no such file or directory". Modes and owners
/// are kept as data. Differences: no permissions are enforced, the umask does not apply, a
/// failure in a directory on the way to a name that is followed names the whole name,
/// TryLockFile does not create the target
/// of a dangling link, and replacing a directory by WriteFile names the temporary file
/// ".vorn-write-fake" (its prefix plus "fake"). Every name in a record or an accessor is the
/// cleaned name relative to the top directory, also for views made by OpenDir, which share
/// the tree and the records (a view reached through a link records by the link's target).
/// Thread-safe.
class FakeFileSystem final : public FileSystem {
 public:
  /// The steps FailAt can make fail. A WriteFile writes its temporary file (kWrite), flushes
  /// it when asked (kSync) and renames it over the target (kRename); MakeDirs, MakeDir and
  /// WriteFile make each missing directory (kMkdir); ReadFile, ReadFileNoLinks and OpenFile
  /// read (kRead); a written file's Write and Sync and Rename are kWrite, kSync and kRename
  /// too; CreateFile creates or truncates (kCreate); SyncDir, Chmod and Symlink are kSyncDir,
  /// kChmod and kSymlink; Remove of an existing entry is kRemove.
  enum class Operation {
    kWrite, kSync, kRename, kMkdir, kRead, kCreate, kSyncDir, kChmod, kSymlink, kRemove
  };

  /// An empty directory; `path` is what path() reports.
  explicit FakeFileSystem(std::string path = "/fake");
  ~FakeFileSystem() override;

  /// Set-up, not recorded: a regular file (missing parents are made), a directory, and a file
  /// that is neither (a FIFO or a device as ReadFile sees it).
  void AddFile(std::string_view name, std::string_view data, mode_t mode = 0644);
  /// A directory (missing parents are made) with `mode`.
  void AddDir(std::string_view name, mode_t mode = 0755);
  void AddSpecialFile(std::string_view name);
  /// A symbolic link holding `target` as it is (relative, absolute or dangling).
  void AddSymlink(std::string_view name, std::string_view target);
  /// Makes the n-th call of `operation` from now on (1: the next one) fail with `error`, in
  /// any view of the tree. A failed write, flush or rename leaves the target and the tree as
  /// they were; a failed mkdir leaves the directories made before it.
  void FailAt(Operation operation, int n, Error error);
  /// Moves the modification time given to later writes one second on.
  void Tick();
  /// Moves it on by `step`, to the nanosecond (file systems with finer times than a second).
  void Tick(std::chrono::nanoseconds step);

  /// The content of the regular file at `name`, or nullopt when there is none.
  std::optional<std::string> contents(std::string_view name) const;
  /// In call order, including calls that failed once the name was judged valid.
  std::vector<std::string> files_read() const;
  /// Files WriteFile replaced or created.
  std::vector<std::string> files_written() const;
  /// Files that did not exist before a WriteFile or TryLockFile made them.
  std::vector<std::string> files_created() const;
  std::vector<std::string> files_removed() const;
  std::vector<std::string> directories_made() const;
  /// Directories SyncDir flushed, in call order.
  std::vector<std::string> directories_synced() const;
  /// Whether a FileLock on the file is alive.
  bool IsLocked(std::string_view name) const;

  const std::string& path() const override { return path_; }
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
  /// Holds the directory by its name and inode: one removed or replaced meanwhile has no
  /// entries.
  [[nodiscard]] Expected<std::unique_ptr<DirHandle>> OpenDirHandle(
      std::string_view name) const override;
  [[nodiscard]] Expected<std::unique_ptr<FileReader>> OpenDirReader(
      std::string_view name) const override;
  using FileSystem::WriteFile;
  /// The temporary file of a failed replacement is named `options.temp_prefix` + "fake";
  /// `options.sync` changes nothing.
  [[nodiscard]] Status WriteFile(std::string_view name, std::string_view data, mode_t mode,
                                 const WriteOptions& options) override;
  using FileSystem::WriteFileNoLinks;
  [[nodiscard]] Status WriteFileNoLinks(std::string_view name, std::string_view data, mode_t mode,
                                        const WriteOptions& options) override;
  [[nodiscard]] Status MakeDirs(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status MakeDirsNoLinks(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status Remove(std::string_view name) override;
  /// Names the directory `prefix` + "fake" + a counter from 1, recorded as made.
  [[nodiscard]] Expected<std::string> MakeTempDir(std::string_view dir,
                                                  std::string_view prefix) override;
  [[nodiscard]] Expected<std::unique_ptr<FileLock>> TryLockFile(std::string_view name,
                                                                mode_t mode) override;
  [[nodiscard]] Expected<std::unique_ptr<FileLock>> TryLockFileNoLinks(std::string_view name,
                                                                       mode_t mode) override;
  [[nodiscard]] Expected<std::unique_ptr<FileSystem>> OpenDir(std::string_view name) override;
  /// Counts as a read (kRead) when opened. An open file follows its node through renames; a
  /// file removed while open reads as empty and drops what is written to it.
  [[nodiscard]] Expected<std::unique_ptr<ReadableFile>> OpenFile(
      std::string_view name) const override;
  /// OpenFile with ReadFileNoLinks's walk: any link on the way is refused.
  [[nodiscard]] Expected<std::unique_ptr<ReadableFile>> OpenFileNoLinks(
      std::string_view name) const override;
  /// Each Write is a write step (kWrite) and each Sync a flush (kSync); a created file is
  /// recorded in files_created(), a truncated one in files_written().
  [[nodiscard]] Expected<std::unique_ptr<WritableFile>> CreateFile(std::string_view name,
                                                                   mode_t mode,
                                                                   bool exclusive) override;
  /// A creation step (kCreate): a file in no directory, which keeps what is written to it
  /// (no record names it).
  [[nodiscard]] Expected<std::unique_ptr<WritableFile>> CreateUnnamedFile(std::string_view dir,
                                                                          mode_t mode) override;
  /// A rename step (kRename); a directory moves with everything below it.
  [[nodiscard]] Status Rename(std::string_view from, std::string_view to) override;
  /// The new name shares the inode but holds a copy of the content: a later write through one
  /// name does not show through the other.
  [[nodiscard]] Status Link(std::string_view from, std::string_view to) override;
  /// Records the directory as made (kMkdir).
  [[nodiscard]] Status MakeDir(std::string_view name, mode_t mode) override;
  [[nodiscard]] Status Symlink(std::string_view target, std::string_view name) override;
  /// Records the directory (directories_synced()).
  [[nodiscard]] Status SyncDir(std::string_view name) override;
  [[nodiscard]] Status Chmod(std::string_view name, mode_t mode) override;
  /// Owners are data: any process may give a file to anyone. New entries belong to the
  /// process's effective user and group.
  [[nodiscard]] Status Chown(std::string_view name, uid_t owner, gid_t group) override;

  /// A view of `tree` at the directory `prefix` (from the top); what OpenDir returns.
  FakeFileSystem(std::shared_ptr<detail::FakeTree> tree, std::string prefix, std::string path);

 private:
  // The view OpenDir and OpenDirReader hand out.
  [[nodiscard]] Expected<std::unique_ptr<FakeFileSystem>> OpenView(std::string_view name) const;

  std::shared_ptr<detail::FakeTree> state_;
  // The view's directory relative to the top ("." for the top itself).
  std::string prefix_;
  std::string path_;
};

}  // namespace vorn::fs
