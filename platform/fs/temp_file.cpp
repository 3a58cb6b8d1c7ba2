#include "platform/fs/temp_file.h"

#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/confined/root.h"
#include "platform/gosem/path.h"

namespace vorn::fs {

std::string SystemTempDir(const std::optional<std::string>& tmpdir) {
  if (tmpdir && !tmpdir->empty()) return *tmpdir;
  return "/tmp";
}

Expected<TempDir> TempDir::Create(FileSystem& disk, std::string_view dir,
                                  std::string_view prefix) {
  VORN_ASSIGN_OR_RETURN(std::string name, disk.MakeTempDir(dir, prefix), "");
  return TempDir(disk, std::move(name));
}

TempDir::TempDir(TempDir&& other) noexcept
    : disk_(other.disk_), name_(std::exchange(other.name_, "")) {}

TempDir::~TempDir() {
  if (name_.empty()) return;
  IgnoreError(disk_->RemoveAll(name_),
              "nothing is left to tell when removing a temporary directory fails");
}

Status TempDir::Remove() {
  if (name_.empty()) return Ok();
  return disk_->RemoveAll(std::exchange(name_, ""));
}

Expected<TempFile> TempFile::Create(FileSystem& disk, std::string_view dir,
                                    std::string_view prefix, std::string_view suffix,
                                    mode_t mode) {
  const auto failed = [&](const Error& cause) -> Error {
    const int error = confined::ErrnoOf(cause);
    if (error == 0) return cause;
    // The directory as the disk shows names: absolute on the whole disk.
    std::string shown = gosem::Join({std::string(dir), std::string(prefix) + "*" +
                                                           std::string(suffix)});
    if (disk.path() == "/") shown = "/" + (shown == "." ? std::string() : shown);
    return ErrnoError("createtemp", shown, error);
  };
  // A clash with an existing name is tried again with other digits, as Go does.
  for (int attempt = 0;; ++attempt) {
    VORN_ASSIGN_OR_RETURN(const std::string base, confined::TemporaryName(prefix), "");
    const std::string name = gosem::Join({std::string(dir), base + std::string(suffix)});
    Expected<std::unique_ptr<WritableFile>> file = disk.CreateFile(name, mode, true);
    if (file) return TempFile(disk, name, std::move(*file));
    if (file.error().code() != ErrorCode::kAlreadyExists || attempt == 10000) {
      return Fail(failed(file.error()));
    }
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : disk_(other.disk_), name_(std::exchange(other.name_, "")), file_(std::move(other.file_)) {}

TempFile::~TempFile() {
  if (file_) IgnoreError(file_->Close(), "the temporary file is removed anyway");
  if (name_.empty()) return;
  IgnoreError(disk_->Remove(name_), "nothing is left to tell when removing a temporary file fails");
}

Status TempFile::Close() {
  if (!file_) return Ok();
  const std::unique_ptr<WritableFile> file = std::move(file_);
  return file->Close();
}

Status TempFile::Remove() {
  Status closed = Close();
  if (name_.empty()) return closed;
  Status removed = disk_->Remove(std::exchange(name_, ""));
  return closed ? removed : closed;
}

Status TempFile::MoveTo(std::string_view target, bool replace) {
  VORN_TRY(Close(), "");
  const std::string name = std::exchange(name_, "");
  if (replace) {
    Status renamed = disk_->Rename(name, target);
    if (!renamed) IgnoreError(disk_->Remove(name), "the rename's failure is the one to tell");
    return renamed;
  }
  Status linked = disk_->Link(name, target);
  Status removed = disk_->Remove(name);
  return linked ? removed : linked;
}

}  // namespace vorn::fs
