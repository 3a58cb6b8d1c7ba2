#include "platform/fs/temp_file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/confined/root.h"
#include "platform/gosem/path.h"

namespace vorn::fs {
namespace {

// How often CreateLocked makes a new file when a cleaner took the one it had just made.
constexpr int kLockedAttempts = 8;

// Whether `name` is `prefix` and the 16 lower-case hex digits confined::TemporaryName gives.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (prefix.empty() || !name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  return digits.size() == 16 && std::ranges::all_of(digits, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The entries of `dir` named by `prefix` and of `type`; none when it cannot be read.
std::vector<std::string> TemporariesIn(const FileSystem& disk, std::string_view dir,
                                       std::string_view prefix, FileType type) {
  std::vector<std::string> names;
  const Expected<std::vector<DirEntry>> entries = disk.ReadDir(dir);
  if (!entries) return names;
  for (const DirEntry& entry : *entries) {
    if (entry.type == type && IsTemporaryName(entry.name, prefix)) {
      names.push_back(gosem::Join({std::string(dir), entry.name}));
    }
  }
  return names;
}

}  // namespace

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

Expected<TempFile> TempFile::CreateLocked(FileSystem& disk, std::string_view dir,
                                          std::string_view prefix, mode_t mode) {
  for (int attempt = 1;; ++attempt) {
    VORN_ASSIGN_OR_RETURN(TempFile temp, Create(disk, dir, prefix, "", mode), "");
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<FileLock> lock,
                          disk.TryLockFileNoLinks(temp.name(), mode), "");
    // Held, and still the file made under that name: no cleaner takes it from now on. A
    // cleaner that locked it first removes it (the lock is then busy, or held on a new empty
    // file the lock made at the free name, which goes with `temp`).
    const Expected<FileInfo> named = disk.Lstat(temp.name());
    const Expected<FileInfo> opened = temp.file().Stat();
    if (lock && named && opened && named->inode == opened->inode &&
        named->device == opened->device) {
      temp.lock_ = std::move(lock);
      return temp;
    }
    if (attempt == kLockedAttempts) {
      return Fail("lock " + temp.name() + ": taken by another process", ErrorCode::kUnavailable);
    }
  }
}

TempFile::TempFile(TempFile&& other) noexcept
    : disk_(other.disk_),
      name_(std::exchange(other.name_, "")),
      file_(std::move(other.file_)),
      lock_(std::move(other.lock_)) {}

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

Expected<std::unique_ptr<WritableFile>> CreateUnnamedFile(FileSystem& disk, std::string_view dir,
                                                          std::string_view prefix, mode_t mode) {
  // Any refusal of the unnamed form (a file system without O_TMPFILE, or a fault the named
  // form then reports in its own words) leads to the named one.
  Expected<std::unique_ptr<WritableFile>> unnamed = disk.CreateUnnamedFile(dir, mode);
  if (unnamed) return unnamed;
  VORN_ASSIGN_OR_RETURN(TempFile named, TempFile::Create(disk, dir, prefix, "", mode), "");
  VORN_TRY(disk.Remove(std::exchange(named.name_, "")), "");
  return std::move(named.file_);
}

void RemoveAbandonedTempFiles(FileSystem& disk, std::string_view dir, std::string_view prefix,
                              std::chrono::system_clock::time_point now,
                              std::chrono::system_clock::duration stale_after) {
  for (const std::string& name : TemporariesIn(disk, dir, prefix, FileType::kRegular)) {
    const Expected<FileInfo> info = disk.Lstat(name);
    if (!info || info->type != FileType::kRegular || now - info->modified < stale_after) {
      continue;
    }
    // A live writer holds the lock; a dead one's went with it. A name that vanished meanwhile
    // is made again by the lock, empty, and removed with it.
    const Expected<std::unique_ptr<FileLock>> lock = disk.TryLockFileNoLinks(name, 0600);
    if (!lock || !*lock) continue;
    IgnoreError(disk.Remove(name), "a leftover that stays is tried again by the next run");
  }
}

void RemoveStaleTempDirs(FileSystem& disk, std::string_view dir, std::string_view prefix,
                         std::chrono::system_clock::time_point now,
                         std::chrono::system_clock::duration stale_after) {
  for (const std::string& name : TemporariesIn(disk, dir, prefix, FileType::kDirectory)) {
    const Expected<FileInfo> info = disk.Lstat(name);
    if (!info || info->type != FileType::kDirectory || now - info->modified < stale_after) {
      continue;
    }
    IgnoreError(disk.RemoveAll(name), "a leftover that stays is tried again by the next run");
  }
}

}  // namespace vorn::fs
