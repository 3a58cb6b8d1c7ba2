#pragma once
// Private temporary files and directories: "PREFIX<random>SUFFIX" files (0600) and
// "PREFIX<random>" directories (0700) made in a directory of a file system, removed when the
// value goes unless they were moved into place first; and the system's temporary directory.

#include <sys/types.h>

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
  TempFile(FileSystem& disk, std::string name, std::unique_ptr<WritableFile> file)
      : disk_(&disk), name_(std::move(name)), file_(std::move(file)) {}

  FileSystem* disk_;
  std::string name_;  // empty once moved from, removed or moved into place
  std::unique_ptr<WritableFile> file_;
};

}  // namespace vorn::fs
