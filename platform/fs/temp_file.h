#pragma once
// Private temporary files and directories: "PREFIX<random>SUFFIX" files (0600) and
// "PREFIX<random>" directories (0700) made in a directory of a file system, removed when the
// value goes unless they were moved into place first; files with no name at all, for content
// that must not outlive the process however it ends; the removal of temporary files that
// killed writers left; and the system's temporary directory.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::fs {

/// The system's temporary directory: `tmpdir` (the value of $TMPDIR in the run's environment)
/// when it is set and not empty, else "/tmp".
std::string SystemTempDir(const std::optional<std::string>& tmpdir);

/// A fresh directory only its owner can enter, removed with everything below it when the
/// value goes (a failure to remove is not reported). Move-only.
class TempDir {
 public:
  /// Makes `prefix` and 16 random lower-case hex digits (mode 0700 before the umask) in the
  /// existing directory `dir` of `disk` (a name on it: fs::DiskName of an absolute path for
  /// the whole disk). Fails as FileSystem::MakeTempDir does ("mkdirtemp DIR/PREFIX*:
  /// REASON"). `disk` must outlive the value.
  [[nodiscard]] static Expected<TempDir> Create(FileSystem& disk, std::string_view dir,
                                                std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  /// The directory's name on the disk.
  const std::string& name() const { return name_; }
  /// Removes it now with everything below it; the first failure is returned and nothing is
  /// tried again when the value goes.
  [[nodiscard]] Status Remove();

 private:
  TempDir(FileSystem& disk, std::string name) : disk_(&disk), name_(std::move(name)) {}

  FileSystem* disk_;
  std::string name_;  // empty once moved from or removed
};

/// A fresh file only its owner can read, created exclusively (an existing name is never
/// taken over) and open for writing and reading back; closed and removed when the value goes
/// unless MoveTo put it in place (failures then are not reported). Move-only.
class TempFile {
 public:
  /// Creates `prefix`, 16 random lower-case hex digits and `suffix` in the existing directory
  /// `dir` of `disk` with `mode` (0600 unless a caller needs another; before the umask),
  /// trying other digits when the name is taken. Fails with "createtemp DIR/PREFIX*SUFFIX:
  /// REASON" (Go's os.CreateTemp words it so; DIR as the disk shows it), the errno kept.
  /// `disk` must outlive the value.
  [[nodiscard]] static Expected<TempFile> Create(FileSystem& disk, std::string_view dir,
                                                 std::string_view prefix,
                                                 std::string_view suffix = "",
                                                 mode_t mode = 0600);
  /// Create, the file then held under an exclusive lock (FileSystem::TryLockFileNoLinks)
  /// until the value goes, so that RemoveAbandonedTempFiles never takes it from this writer;
  /// a name such a cleaner took in the moment between creation and lock is given up for
  /// another. Fails as Create does, or as the lock does.
  [[nodiscard]] static Expected<TempFile> CreateLocked(FileSystem& disk, std::string_view dir,
                                                       std::string_view prefix,
                                                       mode_t mode = 0600);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  /// The open file; valid until Close, Remove or MoveTo.
  WritableFile& file() { return *file_; }
  /// The file's name on the disk.
  const std::string& name() const { return name_; }

  /// Closes the file (the name stays until Remove, MoveTo or the value's end). Closing again
  /// does nothing.
  [[nodiscard]] Status Close();
  /// Closes and removes the file now; the first failure is returned.
  [[nodiscard]] Status Remove();
  /// Closes the file and puts it at `target` (a name on the same disk): with `replace` a
  /// rename over whatever is there, without it a hard link that fails when `target` exists
  /// ("link TMP TARGET: file exists", kAlreadyExists). The temporary name is removed in every
  /// case, success or failure.
  [[nodiscard]] Status MoveTo(std::string_view target, bool replace);

 private:
  friend Expected<std::unique_ptr<WritableFile>> CreateUnnamedFile(FileSystem&, std::string_view,
                                                                   std::string_view, mode_t);

  TempFile(FileSystem& disk, std::string name, std::unique_ptr<WritableFile> file)
      : disk_(&disk), name_(std::move(name)), file_(std::move(file)) {}

  FileSystem* disk_;
  std::string name_;  // empty once moved from, removed or moved into place
  std::unique_ptr<WritableFile> file_;
  std::unique_ptr<FileLock> lock_;  // CreateLocked's, released after the name is gone
};

/// A file with no name in the existing directory `dir` of `disk`, open for writing and
/// reading with `mode` (before the umask): FileSystem::CreateUnnamedFile where the file
/// system makes one, else a file made as TempFile::Create makes it (`prefix`, random digits)
/// whose name is removed before anything is written. Either way nothing of its content is
/// left on the disk once the value goes or the process ends, a kill included. Fails as
/// TempFile::Create does ("createtemp DIR/PREFIX*: REASON"), or as the removal of the name.
[[nodiscard]] Expected<std::unique_ptr<WritableFile>> CreateUnnamedFile(FileSystem& disk,
                                                                        std::string_view dir,
                                                                        std::string_view prefix,
                                                                        mode_t mode = 0600);

/// Removes from the directory `dir` of `disk` the regular files named `prefix` and 16
/// lower-case hex digits that a killed writer left: last modified at least `stale_after`
/// before `now` (a live writer writes to its file more often than that) and not locked (a
/// writer of TempFile::CreateLocked holds its file's lock while it lives, however long it
/// pauses; the kernel drops a dead process's locks). Anything else is left alone: a fresher
/// or locked file, another name, a link or a directory. Nothing here fails the caller: a
/// directory that cannot be read, or an entry that cannot be locked or removed, is passed
/// over.
void RemoveAbandonedTempFiles(FileSystem& disk, std::string_view dir, std::string_view prefix,
                              std::chrono::system_clock::time_point now,
                              std::chrono::system_clock::duration stale_after);

/// Removes from the directory `dir` of `disk` the directories named `prefix` and 16
/// lower-case hex digits (TempDir's and FileSystem::MakeTempDir's names), with everything
/// below them, whose own modification time is at least `stale_after` before `now`: those a
/// killed run left, given that a live one adds entries to its directory more often than
/// that. Links and files of that name are left alone. Nothing here fails the caller.
void RemoveStaleTempDirs(FileSystem& disk, std::string_view dir, std::string_view prefix,
                         std::chrono::system_clock::time_point now,
                         std::chrono::system_clock::duration stale_after);

}  // namespace vorn::fs
