/*
 * Carries out file operations inside one directory by passing names to a confined::Root, and wraps
 * the descriptors that come back in small owning objects. Plain operations forward to root_ and
 * return its result. Where an open object is handed out, the path is the same: Root opens the
 * name, fstat checks the descriptor or takes its facts where needed, and the UniqueFd moves into a
 * lock, file or directory handle. From then on the object works on its descriptor, so later
 * renames in the tree do not redirect it. Failures travel back as Expected or Status values, and a
 * descriptor not yet handed over closes on the way out.
 */
#include "platform/fs/confined_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/unique_fd.h"

namespace vorn::fs {
namespace {

// The descriptor whose flock(2) lock is held; closing it releases the lock as well.
class DescriptorLock final : public FileLock {
 public:
  explicit DescriptorLock(confined::UniqueFd fd) : fd_(std::move(fd)) {}
  ~DescriptorLock() override {
    // Unlocking a descriptor we locked cannot fail in a way we could act on, and closing it
    // (the member's destructor) releases the lock anyway.
    ::flock(fd_.get(), LOCK_UN);
  }

 private:
  // Destroyed after the destructor body has run, so the explicit unlock still sees an open
  // descriptor.
  confined::UniqueFd fd_;
};

// An open regular file: reads, writes and seeks on its descriptor, messages naming it as
// `name`.
class DescriptorFile final : public WritableFile {
 public:
  DescriptorFile(confined::UniqueFd fd, std::string name)
      : fd_(std::move(fd)), name_(std::move(name)) {}

  Expected<std::size_t> Read(std::span<char> buffer) override {
    VORN_TRY(Open(), "");
    // The reader is a temporary built for each call, so the position carried from one Read to the
    // next is the descriptor's own file offset, which Write and Rewind also move.
    return DescriptorReader(fd_.get(), name_).Read(buffer);
  }
  // Fills the buffer from a fixed offset with pread, which leaves the file offset alone, so it
  // does not disturb a sequence of Read calls. A result shorter than the buffer means the end of
  // the file was reached. For a 10-byte file, offset 4 and a buffer of 8, the first pread can give
  // 6 bytes, the next asks for 2 at offset 10 and gets 0, and 6 is returned. An empty buffer
  // returns 0 without a system call.
  Expected<std::size_t> ReadAt(std::span<char> buffer, std::uint64_t offset) const override {
    VORN_TRY(Open(), "");
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::pread(fd_.get(), buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // An error after a partial read drops the count: the caller gets only the error, though the
      // front of the buffer may already be overwritten.
      if (got < 0) return Fail(ErrnoError("read", name_, errno));
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
  Status Write(std::string_view chunk) override {
    VORN_TRY(Open(), "");
    return DescriptorWriter(fd_.get(), name_).Write(chunk);
  }
  Expected<FileInfo> Stat() const override {
    VORN_TRY(Open(), "");
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Fail(ErrnoError("stat", name_, errno));
    return confined::InfoOf(st);
  }
  Status Rewind() override {
    VORN_TRY(Open(), "");
    // lseek returns the resulting offset, so success here is exactly 0 and -1 is the failure.
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return Fail(ErrnoError("seek", name_, errno));
    return Ok();
  }
  Status Sync() override {
    VORN_TRY(Open(), "");
    if (::fsync(fd_.get()) != 0) return Fail(ErrnoError("sync", name_, errno));
    return Ok();
  }
  Status Close() override {
    VORN_TRY(Open(), "");
    // The error number comes back from UniqueFd::Close itself, so it is used instead of errno.
    // Closing explicitly is the way to learn of a close error, which a destructor has no means to
    // report.
    if (const int error = fd_.Close(); error != 0) return Fail(ErrnoError("close", name_, error));
    return Ok();
  }

 private:
  // A guard, not an opener: each public operation calls it first, so use after Close gives
  // kFailedPrecondition instead of a system call on an invalid descriptor.
  Status Open() const {
    if (fd_.valid()) return Ok();
    return Fail(name_ + ": file already closed", ErrorCode::kFailedPrecondition);
  }

  confined::UniqueFd fd_;
  std::string name_;
};

// A directory descriptor (O_PATH) whose entries are single names, so that fstatat and openat
// without following links cannot leave it.
class DescriptorDirHandle final : public DirHandle {
 public:
  // Takes the facts from the descriptor; `name` is the directory's path for messages.
  static Expected<std::unique_ptr<DirHandle>> Hold(confined::UniqueFd fd, std::string name) {
    struct stat st {};
    // fstat accepts an O_PATH descriptor, and reading the facts from it ties them to the directory
    // actually held, whatever its name now refers to.
    if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("lstat", name, errno));
    return std::make_unique<DescriptorDirHandle>(std::move(fd), confined::InfoOf(st),
                                                 std::move(name));
  }

  DescriptorDirHandle(confined::UniqueFd fd, FileInfo info, std::string name)
      : fd_(std::move(fd)), info_(info), name_(std::move(name)) {}

  // The facts as they were when the handle was made; they are not refreshed when the directory
  // changes.
  const FileInfo& info() const override { return info_; }

  Expected<FileInfo> Lstat(std::string_view entry) const override {
    // Must come before the system call: AT_SYMLINK_NOFOLLOW covers only the last component, so
    // with a name like a/b the kernel would still follow a link at a. OpenDir needs the check for
    // the same reason with O_NOFOLLOW.
    VORN_TRY(CheckEntry("lstat", name_, entry), "");
    // A string_view need not end in a NUL, which the system call requires.
    const std::string base(entry);
    struct stat st {};
    if (::fstatat(fd_.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Saved first because building the path for the message may allocate and change errno.
      const int error = errno;
      return Fail(ErrnoError("lstat", EntryPath(name_, entry), error));
    }
    return confined::InfoOf(st);
  }

  Expected<std::unique_ptr<DirHandle>> OpenDir(std::string_view entry) const override {
    VORN_TRY(CheckEntry("open", name_, entry), "");
    const std::string base(entry);
    // With O_DIRECTORY and O_NOFOLLOW together, a link is refused as not being a directory, even
    // when it points to one.
    confined::UniqueFd fd(
        ::openat(fd_.get(), base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      const int error = errno;
      return Fail(ErrnoError("open", EntryPath(name_, entry), error));
    }
    // The child owns its own descriptor, so it stays usable after this handle is destroyed.
    return Hold(std::move(fd), EntryPath(name_, entry));
  }

 private:
  confined::UniqueFd fd_;
  FileInfo info_;
  std::string name_;
};

}  // namespace

Expected<std::unique_ptr<ConfinedFileSystem>> ConfinedFileSystem::Open(std::string_view path) {
  VORN_ASSIGN_OR_RETURN(confined::Root root, confined::Root::Open(path), "");
  return std::make_unique<ConfinedFileSystem>(std::move(root));
}

Expected<std::string> ConfinedFileSystem::ReadFile(std::string_view name,
                                                  std::size_t max_bytes) const {
  return root_.ReadFile(name, max_bytes);
}

Expected<FileInfo> ConfinedFileSystem::Stat(std::string_view name) const {
  return root_.Stat(name);
}

Expected<std::string> ConfinedFileSystem::ReadFileNoLinks(std::string_view name,
                                                         std::size_t max_bytes) const {
  return root_.ReadFileNoLinks(name, max_bytes);
}

Expected<std::string> ConfinedFileSystem::RealPath(std::string_view name) const {
  return root_.RealPath(name);
}

Expected<FileInfo> ConfinedFileSystem::Lstat(std::string_view name) const {
  return root_.Lstat(name);
}

Expected<std::string> ConfinedFileSystem::ReadLink(std::string_view name) const {
  return root_.ReadLink(name);
}

// Links inside the root are followed on the way to this directory, unlike in DirHandle::OpenDir,
// which refuses them.
Expected<std::unique_ptr<DirHandle>> ConfinedFileSystem::OpenDirHandle(
    std::string_view name) const {
  VORN_ASSIGN_OR_RETURN(const std::string cleaned, confined::CleanName("open", name), "");
  // O_PATH needs no read permission on the directory itself; the descriptor serves only for fstat
  // and as the base of fstatat and openat.
  VORN_ASSIGN_OR_RETURN(confined::UniqueFd fd, root_.OpenFile(cleaned, O_PATH | O_DIRECTORY), "");
  return DescriptorDirHandle::Hold(std::move(fd), root_.Shown(cleaned));
}

Expected<std::vector<DirEntry>> ConfinedFileSystem::ReadDir(std::string_view name) const {
  return root_.ReadDir(name);
}

Status ConfinedFileSystem::WriteFile(std::string_view name, std::string_view data, mode_t mode,
                                     const WriteOptions& options) {
  return root_.WriteFile(name, data, mode, options);
}

Status ConfinedFileSystem::WriteFileFrom(std::string_view name,
                                         const confined::ContentSource& content, mode_t mode,
                                         const WriteOptions& options) {
  return root_.WriteFileFrom(name, content, mode, options);
}

Status ConfinedFileSystem::WriteFileNoLinks(std::string_view name, std::string_view data,
                                            mode_t mode, const WriteOptions& options) {
  return root_.WriteFileNoLinks(name, data, mode, options);
}

Status ConfinedFileSystem::MakeDirs(std::string_view name, mode_t mode) {
  return root_.MakeDirs(name, mode);
}

Status ConfinedFileSystem::MakeDirsNoLinks(std::string_view name, mode_t mode) {
  return root_.MakeDirsNoLinks(name, mode);
}

Expected<std::string> ConfinedFileSystem::MakeTempDir(std::string_view dir,
                                                      std::string_view prefix) {
  return root_.MakeTempDir(dir, prefix);
}

Status ConfinedFileSystem::Remove(std::string_view name) { return root_.Remove(name); }

namespace {

// The exclusive lock of the open file, taken without waiting; nullptr when it is held.
Expected<std::unique_ptr<FileLock>> LockOpened(confined::UniqueFd fd) {
  for (;;) {
    // The descriptor is moved into the lock object only after flock succeeds; on the other returns
    // the parameter still owns it and closes it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      return std::make_unique<DescriptorLock>(std::move(fd));
    }
    if (errno == EINTR) continue;
    // A busy lock is a successful result holding a null pointer, so callers must test the pointer
    // as well as the Expected.
    if (errno == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return Fail(ErrnoError("flock", "", errno));
  }
}

}  // namespace

Expected<std::unique_ptr<FileLock>> ConfinedFileSystem::TryLockFile(std::string_view name,
                                                                    mode_t mode) {
  // O_CREAT makes the lock file when it is missing, and releasing the lock does not remove it.
  VORN_ASSIGN_OR_RETURN(confined::UniqueFd fd, root_.OpenFile(name, O_RDWR | O_CREAT, mode), "");
  return LockOpened(std::move(fd));
}

Expected<std::unique_ptr<FileLock>> ConfinedFileSystem::TryLockFileNoLinks(std::string_view name,
                                                                           mode_t mode) {
  VORN_ASSIGN_OR_RETURN(confined::UniqueFd fd,
                        root_.OpenFileNoLinks(name, O_RDWR | O_CREAT, mode), "");
  // Judged on the file as opened: a FIFO or device put at the name is no lock file.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("fstat", name, errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail("open " + root_.Shown(std::string(name)) + ": not a regular file",
                ErrorCode::kFailedPrecondition);
  }
  return LockOpened(std::move(fd));
}

Expected<std::unique_ptr<FileSystem>> ConfinedFileSystem::OpenDir(std::string_view name) {
  VORN_ASSIGN_OR_RETURN(confined::Root root, root_.OpenDir(name), "");
  // The result has a Root of its own, so names given to it are relative to the opened
  // subdirectory.
  return std::make_unique<ConfinedFileSystem>(std::move(root));
}

Expected<std::unique_ptr<FileReader>> ConfinedFileSystem::OpenDirReader(
    std::string_view name) const {
  // Opens the directory as OpenDir does, but returns it as a FileReader, which is why this method
  // can be const.
  VORN_ASSIGN_OR_RETURN(confined::Root root, root_.OpenDir(name), "");
  return std::make_unique<ConfinedFileSystem>(std::move(root));
}

}  // namespace vorn::fs

namespace vorn::fs {

// OpenFile and OpenFileNoLinks: the name opened for reading, following links inside or none.
static Expected<std::unique_ptr<ReadableFile>> OpenForReading(const confined::Root& root,
                                                              std::string_view name,
                                                              Links links) {
  VORN_ASSIGN_OR_RETURN(const std::string cleaned, confined::CleanName("open", name), "");
  const std::string shown = root.Shown(cleaned);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such files are refused
  // below, and the flag is taken off again for the regular file that remains.
  const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
  VORN_ASSIGN_OR_RETURN(confined::UniqueFd fd,
                        links == Links::kNone ? root.OpenFileNoLinks(cleaned, flags)
                                              : root.OpenFile(cleaned, flags),
                        "");
  struct stat st {};
  // The type is checked on the open descriptor, not by name, so the file judged is the file later
  // read even if the name is replaced in between.
  if (::fstat(fd.get(), &st) != 0) return Fail(ErrnoError("stat", shown, errno));
  // Opening a directory with O_RDONLY succeeds, so the EISDIR that a read would give is reported
  // here, at open time.
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("read", shown, EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return Fail("read " + shown + ": not a regular file", ErrorCode::kFailedPrecondition);
  }
  // F_SETFL ignores the access mode, so 0 clears O_NONBLOCK while the descriptor stays read-only.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return Fail(ErrnoError("fcntl", shown, errno));
  // DescriptorFile also implements Write, but the caller receives it as a ReadableFile and the
  // descriptor is open for reading only.
  return std::make_unique<DescriptorFile>(std::move(fd), shown);
}

Expected<std::unique_ptr<ReadableFile>> ConfinedFileSystem::OpenFile(std::string_view name) const {
  return OpenForReading(root_, name, Links::kFollow);
}

Expected<std::unique_ptr<ReadableFile>> ConfinedFileSystem::OpenFileNoLinks(
    std::string_view name) const {
  return OpenForReading(root_, name, Links::kNone);
}

Expected<std::unique_ptr<WritableFile>> ConfinedFileSystem::CreateFile(std::string_view name,
                                                                       mode_t mode,
                                                                       bool exclusive) {
  VORN_ASSIGN_OR_RETURN(const std::string cleaned, confined::CleanName("open", name), "");
  // With exclusive, an existing name fails with EEXIST and its content is untouched; without it,
  // an existing file is emptied as soon as it is opened. O_RDWR lets the caller rewind and read
  // back what was written.
  const int flags = O_RDWR | O_CREAT | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops file type bits, so a
  // mode copied from a stat result works: 0100644 becomes 0644.
  VORN_ASSIGN_OR_RETURN(confined::UniqueFd fd, root_.OpenFile(cleaned, flags, mode & 07777), "");
  return std::make_unique<DescriptorFile>(std::move(fd), root_.Shown(cleaned));
}

Expected<std::unique_ptr<WritableFile>> ConfinedFileSystem::CreateUnnamedFile(
    std::string_view dir, mode_t mode) {
  // The name is that of the directory whose file system will hold the data, not of a file.
  VORN_ASSIGN_OR_RETURN(const std::string cleaned, confined::CleanName("open", dir), "");
  // O_EXCL: the file can never be linked into the tree, so it ends with its descriptor.
  const int flags = O_TMPFILE | O_RDWR | O_EXCL | O_NOCTTY;
  VORN_ASSIGN_OR_RETURN(confined::UniqueFd fd, root_.OpenFile(cleaned, flags, mode & 07777), "");
  // The file has no name of its own, so its messages show the directory.
  return std::make_unique<DescriptorFile>(std::move(fd), root_.Shown(cleaned));
}

Status ConfinedFileSystem::Rename(std::string_view from, std::string_view to) {
  return root_.Rename(from, to);
}

Status ConfinedFileSystem::Link(std::string_view from, std::string_view to) {
  return root_.Link(from, to);
}

Status ConfinedFileSystem::MakeDir(std::string_view name, mode_t mode) {
  return root_.MakeDir(name, mode);
}

Status ConfinedFileSystem::Symlink(std::string_view target, std::string_view name) {
  return root_.Symlink(target, name);
}

Status ConfinedFileSystem::SyncDir(std::string_view name) { return root_.SyncDir(name); }

Status ConfinedFileSystem::Chmod(std::string_view name, mode_t mode) {
  return root_.Chmod(name, mode);
}

Status ConfinedFileSystem::Chown(std::string_view name, uid_t owner, gid_t group) {
  return root_.Chown(name, owner, group);
}

}  // namespace vorn::fs
