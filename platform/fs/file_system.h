#pragma once
// The file-system layer: FileReader (the read-only part, for code that only reads), FileSystem
// (a FileReader that also writes, removes and locks), FileLock (a held lock) and DirHandle (a
// directory held open, for quick lookups of its entries).
//
// Every name is relative to the directory the file system stands for and is judged as
// confined::Root judges it: cleaned lexically, absolute names and names that climb out refused
// with an error wrapping confined::ErrPathOutside(), symbolic links followed only inside. The
// real implementation is ConfinedFileSystem (a confined::Root), the fake for tests
// FakeFileSystem (testing/, an in-memory tree). Failures carry the texts and codes the confined
// layer gives ("open name: no such file or directory", kNotFound, an ErrnoDetail with the
// errno), so callers branch on error.code(), Error::Is or confined::ErrnoOf alike for both.

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/confined/file_info.h"

namespace vorn::fs {

using confined::DirEntry;
using confined::FileInfo;
using confined::FileType;
using confined::WriteOptions;

class DirHandle;

/// An open regular file read in pieces from its current offset (ByteReader::Read: 0 at its
/// end), or at any offset (ReaderAt::ReadAt, which leaves the current offset alone), for
/// content too large to hold whole. Messages name the file as it was opened ("read name:
/// ..."). Not thread-safe; the file is closed when the value goes.
class ReadableFile : public ByteReader, public ReaderAt {
 public:
  ~ReadableFile() override;
  /// Facts about the open file itself (fstat), whatever happened to its name since.
  [[nodiscard]] virtual Expected<FileInfo> Stat() const = 0;
  /// Moves the offset back to the start ("seek name: ..." when that fails).
  [[nodiscard]] virtual Status Rewind() = 0;
};

/// A file created by FileSystem::CreateFile, open for writing and reading: writes go to the
/// current offset, and after Rewind the content reads back. Close ends it ("close name: ..."
/// when the system reports a failure, as NFS may for a write it could not finish); every call
/// after Close fails with "NAME: file already closed" (kFailedPrecondition). A value dropped
/// unclosed closes its descriptor and ignores the result.
class WritableFile : public ReadableFile, public ByteWriter {
 public:
  ~WritableFile() override;
  /// Flushes the content to stable storage ("sync name: ...").
  [[nodiscard]] virtual Status Sync() = 0;
  [[nodiscard]] virtual Status Close() = 0;
};

/// How a caller reaches files of its own. kFollow: as every name is reached, links followed
/// while they stay inside (a file a user names). kNone: with no symbolic link on the way
/// (ReadFileNoLinks, MakeDirsNoLinks, WriteFileNoLinks), for the tool's own state, which no
/// link may redirect.
enum class Links { kFollow, kNone };

class FileReader {
 public:
  virtual ~FileReader();

  /// The path the file system was opened with, for messages ("stat <path>/<name>: ..."); it
  /// is never looked up again.
  virtual const std::string& path() const = 0;

  /// The whole content of a regular file. Fails with "open name: no such file or directory"
  /// (kNotFound) when it is missing, "read name: is a directory" for a directory and "read
  /// name: not a regular file" (kFailedPrecondition) for FIFOs, devices and sockets, without
  /// blocking. A file of more than `max_bytes` fails with "read name: file too large (over N
  /// bytes)" (kResourceExhausted) before it is read whole (confined::ReadOpenFile).
  [[nodiscard]] virtual Expected<std::string> ReadFile(std::string_view name,
                                                       std::size_t max_bytes) const = 0;
  /// ReadFile without a bound on the size.
  [[nodiscard]] Expected<std::string> ReadFile(std::string_view name) const {
    return ReadFile(name, std::numeric_limits<std::size_t>::max());
  }

  /// Facts about the file, a final symbolic link followed. A missing file fails with "stat
  /// name: no such file or directory" (kNotFound).
  [[nodiscard]] virtual Expected<FileInfo> Stat(std::string_view name) const = 0;

  /// ReadFile of a file reached without following any symbolic link, its own name included:
  /// a link on the way fails with "open name: too many levels of symbolic links" (ELOOP).
  /// Type and size are judged on the opened file.
  [[nodiscard]] virtual Expected<std::string> ReadFileNoLinks(std::string_view name,
                                                              std::size_t max_bytes) const = 0;

  /// Facts about the file itself: a final symbolic link is reported (kSymlink), not followed.
  /// A missing file fails with "lstat name: no such file or directory" (kNotFound).
  [[nodiscard]] virtual Expected<FileInfo> Lstat(std::string_view name) const = 0;

  /// The text the symbolic link `name` holds, as it is (relative, absolute or dangling),
  /// without following it. Fails with "readlink name: no such file or directory" (kNotFound)
  /// when it is missing and "readlink name: invalid argument" (kInvalidArgument) when it is no
  /// link. A file system that cannot read links fails with "readlink name: operation not
  /// supported" (kUnimplemented), the default.
  [[nodiscard]] virtual Expected<std::string> ReadLink(std::string_view name) const;

  /// The names in the directory, "." and ".." left out, sorted by name in byte order; a
  /// name's type is that of the entry itself (a link is kSymlink). Fails with "open name: no
  /// such file or directory" (kNotFound) or "open name: not a directory".
  [[nodiscard]] virtual Expected<std::vector<DirEntry>> ReadDir(std::string_view name) const = 0;

  /// The name of the file itself once the symbolic links on the way are followed, relative
  /// to this directory and cleaned ("." for the directory itself): what a path resolves to,
  /// for messages and for comparing two names. A missing file fails with "lstat name: no such
  /// file or directory" (kNotFound).
  [[nodiscard]] virtual Expected<std::string> RealPath(std::string_view name) const = 0;

  /// The directory `name` held open (DirHandle), reached as ReadDir reaches it and failing as
  /// it does ("open name: no such file or directory", kNotFound; "open name: not a
  /// directory"). A file system that does not hand out handles fails with "open name:
  /// operation not supported" (kUnimplemented): the default, kept by views that must see
  /// every question asked through them (the observing disk of gen's run memo).
  [[nodiscard]] virtual Expected<std::unique_ptr<DirHandle>> OpenDirHandle(
      std::string_view name) const;

  /// The directory `name` as a read-only file system of its own, whose names are confined to
  /// it: FileSystem::OpenDir for code that only reads. Its path() is this path() joined with
  /// the cleaned name. Fails with "open name: no such file or directory" (kNotFound) or "open
  /// name: not a directory"; a file system that does not hand out sub-trees fails with "open
  /// name: operation not supported" (kUnimplemented), the default.
  [[nodiscard]] virtual Expected<std::unique_ptr<FileReader>> OpenDirReader(
      std::string_view name) const;

  /// A regular file opened for reading in pieces, reached as ReadFile reaches it and failing
  /// as it does before anything is read ("open name: no such file or directory", kNotFound;
  /// "read name: is a directory"; "read name: not a regular file", kFailedPrecondition,
  /// without blocking on a FIFO). A file system that does not hand out open files fails with
  /// "open name: operation not supported" (kUnimplemented), the default.
  [[nodiscard]] virtual Expected<std::unique_ptr<ReadableFile>> OpenFile(
      std::string_view name) const;
  /// OpenFile of a file reached without following any symbolic link, its own name included,
  /// as ReadFileNoLinks reaches it: a link on the way fails with "open name: too many levels
  /// of symbolic links" (ELOOP), and type and size are judged on the opened file. For content
  /// of the tool's own state too large to hold whole. The default fails with "open name:
  /// operation not supported" (kUnimplemented).
  [[nodiscard]] virtual Expected<std::unique_ptr<ReadableFile>> OpenFileNoLinks(
      std::string_view name) const;
};

/// A directory held open: it stays the directory that was opened whatever is renamed, removed
/// or replaced on the way to it afterwards, and an entry directly below it is looked up with
/// one system call however deep it lies, never following a symbolic link. For checks that
/// ask about many files of a few directories (the run memo of gen). Each `entry` is one name
/// of the directory: "", ".", "..", and names holding a slash or a NUL byte fail with "<op>
/// <entry>: invalid argument" (kInvalidArgument) before any lookup. Messages name entries by
/// their path from the file system the first handle came from ("lstat dir/a.txt: no such
/// file or directory"). An entry of a directory that was removed meanwhile is not found
/// (kNotFound). Safe to use from several threads at once.
class DirHandle {
 public:
  virtual ~DirHandle();

  /// The directory's facts, taken when it was opened.
  virtual const FileInfo& info() const = 0;
  /// Facts about the entry itself (a link is kSymlink), as FileReader::Lstat gives them. A
  /// missing entry fails with "lstat name: no such file or directory" (kNotFound).
  [[nodiscard]] virtual Expected<FileInfo> Lstat(std::string_view entry) const = 0;
  /// The entry held open in turn. Fails with "open name: no such file or directory"
  /// (kNotFound) or, for a file and for a symbolic link whatever it points at, "open name:
  /// not a directory".
  [[nodiscard]] virtual Expected<std::unique_ptr<DirHandle>> OpenDir(
      std::string_view entry) const = 0;
};

/// For implementations of DirHandle: how messages name `entry` of the handle's directory
/// `dir` (its cleaned name from the file system, "." for the top): "dir/entry", or the entry
/// alone below the top.
std::string EntryPath(std::string_view dir, std::string_view entry);
/// For implementations of DirHandle: Ok for one name of a directory, else "<op>
/// <EntryPath>: invalid argument" (kInvalidArgument).
[[nodiscard]] Status CheckEntry(std::string_view op, std::string_view dir,
                                std::string_view entry);

/// An exclusive lock on one file, held until the object is destroyed.
class FileLock {
 public:
  virtual ~FileLock();
};

class FileSystem : public FileReader {
 public:
  ~FileSystem() override;

  /// Replaces the file atomically: the missing parent directories are made (0755 before the
  /// umask), the data goes to a temporary ".vorn-write-…" file in the target's directory,
  /// which gets exactly `mode & 0777` and is renamed over the target. On failure the target
  /// keeps its old content. The root itself (".") fails with "open .: is a directory"; a
  /// file where a parent directory belongs with "mkdir name: not a directory".
  [[nodiscard]] Status WriteFile(std::string_view name, std::string_view data, mode_t mode) {
    return WriteFile(name, data, mode, WriteOptions{});
  }
  /// WriteFile with the temporary file's prefix `options` names and, with `options.sync`, the
  /// data flushed to stable storage before the rename ("sync name: ..." when that fails).
  [[nodiscard]] virtual Status WriteFile(std::string_view name, std::string_view data,
                                         mode_t mode, const WriteOptions& options) = 0;
  /// WriteFile of the content `content` gives piece by piece (confined::ContentSource), for
  /// content too large to hold whole: a file system that can write the pieces as they come
  /// does so; this default gathers them and calls WriteFile. A failure of `content` ends the
  /// write with its error and leaves the file as it was.
  [[nodiscard]] virtual Status WriteFileFrom(std::string_view name,
                                             const confined::ContentSource& content, mode_t mode,
                                             const WriteOptions& options);

  /// WriteFile below this directory with no symbolic link on the way, for the tool's own
  /// state: the missing directories are made and every one is reached as MakeDirsNoLinks
  /// reaches it (a link among them fails with "mkdir dir: too many levels of symbolic
  /// links"), and a link at the name itself is replaced by the rename, never written through.
  [[nodiscard]] Status WriteFileNoLinks(std::string_view name, std::string_view data,
                                        mode_t mode) {
    return WriteFileNoLinks(name, data, mode, WriteOptions{});
  }
  [[nodiscard]] virtual Status WriteFileNoLinks(std::string_view name, std::string_view data,
                                                mode_t mode, const WriteOptions& options) = 0;

  /// Creates the directory and its missing parents with `mode` (before the umask); existing
  /// directories are fine. A file in the way fails with "mkdir name: not a directory" or
  /// "mkdir name: file exists".
  [[nodiscard]] virtual Status MakeDirs(std::string_view name, mode_t mode) = 0;
  /// MakeDirs with no symbolic link on the way: a link among the elements, dangling or not,
  /// wherever it leads, fails with "mkdir prefix: too many levels of symbolic links" (ELOOP,
  /// kInvalidArgument), naming the name up to that element.
  [[nodiscard]] virtual Status MakeDirsNoLinks(std::string_view name, mode_t mode) = 0;

  /// WriteFile unless the file already holds exactly `data`: returns true when it wrote and
  /// false when the file was left untouched (same inode, same modification time, same mode).
  /// A missing file is written; any other failure to read the old content (a directory, a
  /// FIFO, no permission) is returned and nothing is written.
  [[nodiscard]] Expected<bool> WriteFileIfChanged(std::string_view name, std::string_view data,
                                                  mode_t mode);

  /// Removes a file, a link (not its target) or an empty directory. Fails with "remove name:
  /// no such file or directory" (kNotFound) when there is none, "remove name: directory not
  /// empty" for a directory with entries and "remove .: invalid argument" for the root.
  [[nodiscard]] virtual Status Remove(std::string_view name) = 0;

  /// Makes a new directory, mode 0700 before the umask, in the existing directory `dir`: its
  /// name is `prefix` followed by random characters, and what is returned is its name below
  /// this directory (cleaned). Fails as Go's os.MkdirTemp words it, "mkdirtemp DIR/PREFIX*:
  /// REASON" with the errno (kNotFound for a missing `dir`).
  [[nodiscard]] virtual Expected<std::string> MakeTempDir(std::string_view dir,
                                                          std::string_view prefix) = 0;

  /// Removes `name` and, for a directory, everything below it; a link is removed, never
  /// followed (a link to a directory elsewhere leaves that directory as it was). A missing
  /// name is success. Stops at the first failure, which is Remove's,
  /// ReadDir's or Lstat's.
  [[nodiscard]] Status RemoveAll(std::string_view name);

  /// Takes an exclusive lock on the file without waiting, creating it (empty, `mode` before
  /// the umask) when it is missing. Returns nullptr when someone else holds the lock: another
  /// FileLock on the same file, from this process or another. Fails as opening the file fails
  /// ("open name: ...") or, for a lock the system refuses, with "flock: <reason>".
  [[nodiscard]] virtual Expected<std::unique_ptr<FileLock>> TryLockFile(std::string_view name,
                                                                        mode_t mode) = 0;
  /// TryLockFile of a file reached with no symbolic link on the way, its own name included:
  /// a link fails with "open name: too many levels of symbolic links" (ELOOP), and a dangling
  /// one creates nothing. The directory holding the file must exist.
  [[nodiscard]] virtual Expected<std::unique_ptr<FileLock>> TryLockFileNoLinks(
      std::string_view name, mode_t mode) = 0;

  /// The directory `name` as a file system of its own, whose names are confined to it. Its
  /// path() is this path() joined with the cleaned name. Fails with "open name: no such file
  /// or directory" (kNotFound) or "open name: not a directory".
  [[nodiscard]] virtual Expected<std::unique_ptr<FileSystem>> OpenDir(std::string_view name) = 0;

  /// Creates the file `name` (its directory must exist) with `mode` (before the umask) and
  /// opens it for writing and reading. With `exclusive` the name must not exist at all: a
  /// file, directory or link there (dangling or not) fails with "open name: file exists"
  /// (kAlreadyExists) and is left as it was; without it an existing file is truncated (a
  /// link inside is followed). The defaults of this class fail with "open name: operation
  /// not supported" (kUnimplemented).
  [[nodiscard]] virtual Expected<std::unique_ptr<WritableFile>> CreateFile(std::string_view name,
                                                                           mode_t mode,
                                                                           bool exclusive);
  /// Creates a regular file with no name in the directory `dir` (which must exist), with `mode`
  /// (before the umask), open for writing and reading: nothing of it is left on the disk once
  /// the value goes, however the process ends, and it can never be given a name (O_TMPFILE
  /// with O_EXCL). Fails with "open dir: REASON", the errno kept; a file system that cannot
  /// make such files fails with EOPNOTSUPP (or EISDIR from a kernel without O_TMPFILE), and
  /// the default of this class with "open dir: operation not supported" (kUnimplemented).
  /// fs::CreateUnnamedFile falls back on a named file removed at once.
  [[nodiscard]] virtual Expected<std::unique_ptr<WritableFile>> CreateUnnamedFile(
      std::string_view dir, mode_t mode);
  /// Renames `from` to `to` as rename(2) does: an existing file at `to` is replaced, a link at
  /// either is the link itself. Fails with "rename from to: REASON"; neither name may be the
  /// root ("rename from to: invalid argument").
  [[nodiscard]] virtual Status Rename(std::string_view from, std::string_view to);
  /// Makes `to` a hard link to the file `from` (a final link at `from` is linked itself, not
  /// followed). An existing `to` fails with "link from to: file exists" (kAlreadyExists), so
  /// it never replaces anything; both names stay inside this directory (else the error wraps
  /// confined::ErrPathOutside()).
  [[nodiscard]] virtual Status Link(std::string_view from, std::string_view to);

  /// Makes the one directory `name` with `mode` (before the umask); its parent must exist
  /// ("mkdir dir: no such file or directory"). Anything at the name, a dangling link
  /// included, fails with "mkdir name: file exists" (kAlreadyExists).
  [[nodiscard]] virtual Status MakeDir(std::string_view name, mode_t mode);
  /// Makes `name` a symbolic link whose text is `target`, which is kept as given (followed
  /// later, as every link is, only while it stays inside). Nothing is replaced: an existing
  /// `name` fails with "symlink target name: file exists" (kAlreadyExists).
  [[nodiscard]] virtual Status Symlink(std::string_view target, std::string_view name);
  /// Flushes the directory `name` ("." for this one) to stable storage, so that the
  /// creations, renames and removals made in it survive a crash: the last step of a durable
  /// replacement (WriteFile with WriteOptions::sync, then SyncDir of its directory). Fails
  /// with "open name: ..." (a missing directory kNotFound, a file "not a directory") or "sync
  /// name: REASON".
  [[nodiscard]] virtual Status SyncDir(std::string_view name);
  /// Sets the permission bits of `name` to `mode & 07777`, the umask not applied, a final
  /// link followed (inside). Fails with "chmod name: REASON".
  [[nodiscard]] virtual Status Chmod(std::string_view name, mode_t mode);
  /// Sets the owner and group of `name` (static_cast<uid_t>(-1) or static_cast<gid_t>(-1)
  /// keeps either), a final link followed (inside). Fails with "chown name: REASON"
  /// (kPermissionDenied for a caller that may not give the file away).
  [[nodiscard]] virtual Status Chown(std::string_view name, uid_t owner, gid_t group);
  // The defaults of the five above fail with "<op> name: operation not supported"
  // (kUnimplemented).
};

}  // namespace vorn::fs
