#pragma once
// Root: a handle on one directory through which files are read, written, listed, created,
// removed and renamed without any name ever reaching outside that directory.
//
// Every name is first checked lexically (absolute names and names whose cleaning climbs out
// with ".." are refused before any system call) and then opened with openat2(2) under
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS relative to the root's descriptor, so the kernel
// refuses, at the moment of opening, every step that would leave the root: "..", relative
// links that climb out, /proc-style magic links and absolute symbolic links. Where it refuses,
// the name is walked once more one element at a time, each element opened below a descriptor
// already held without following anything, links read and followed by the walk itself: an
// absolute link whose target lies at or below the root's real path (the path the kernel gives
// the root's descriptor when it is opened) continues from the root with the rest of its
// target, everything else keeps the refusal. Relative symbolic links that stay inside the
// root are followed, at most 40 links per name. Names are cleaned lexically before they are
// opened, so "a/../b" opens "b" whatever "a" is. The remaining system calls work on a single
// name relative to a directory descriptor obtained that way (mkdirat, unlinkat, renameat,
// fstatat without following links), so swapping a directory for a link half-way through
// cannot redirect them outside either.
//
// Refused names give an error wrapping ErrPathOutside(); every other failure is the system's
// error as vorn::ErrnoError words it ("op name: description", an ErrnoDetail with errno, the
// code from errno: a missing file is kNotFound). Names in messages are the ones relative to
// the root. A Root may be used from several threads at once; besides its descriptor and its
// paths it holds only the directories its writes have cleaned of abandoned temporary files.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/confined/file_info.h"
#include "platform/confined/unique_fd.h"

namespace vorn::confined {

struct Beneath;

/// The name as every Root operation checks and cleans it before any system call: cleaned
/// lexically ("." for the root itself); an error wrapping ErrPathOutside() when it is absolute
/// or its cleaning climbs out ("..", "a/../../b"); "<op> <rel>: invalid argument"
/// (kInvalidArgument) when it holds a NUL byte. Also for stand-ins that must judge names as a
/// Root does.
[[nodiscard]] Expected<std::string> CleanName(std::string_view op, std::string_view rel);

/// `prefix` followed by 16 random lower-case hexadecimal digits (8 bytes of getrandom(2)): the
/// name of a temporary file that no other writer picks. Fails with "getrandom: REASON" when the
/// kernel gives no random bytes.
[[nodiscard]] Expected<std::string> TemporaryName(std::string_view prefix);

/// The content source of `data` as one piece; `data` must outlive the source.
ContentSource OneSource(std::string_view data);

/// The facts of a stat(2) result as Stat and Lstat report them, for code that holds its own
/// descriptor below a root.
FileInfo InfoOf(const struct stat& st);

class Root {
 public:
  /// Opens the directory at `path` (absolute, or relative to the process's working
  /// directory; symbolic links in it are followed) as a root. Fails with the system's error
  /// ("open path: ..."), e.g. kNotFound, or "not a directory" (kFailedPrecondition).
  [[nodiscard]] static Expected<Root> Open(std::string_view path);

  Root(Root&&) noexcept = default;
  Root& operator=(Root&&) noexcept = default;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root() = default;

  /// The path the root was opened with (the root is not found again by it). Messages name
  /// files relative to the root, except for the root "/" itself, whose messages name them by
  /// their absolute paths ("lstat /etc/x: ...").
  const std::string& path() const { return path_; }
  /// The O_PATH directory descriptor; owned by the Root.
  int fd() const { return fd_.get(); }
  /// The directory's canonical absolute path when it was opened, against which the targets of
  /// absolute links are judged; "" (every absolute link refused) when it could not be read.
  const std::string& real_path() const { return real_path_; }

  /// The cleaned name `name` as messages show it: as it is, except below the root "/", whose
  /// names stand for absolute paths and are shown as such ("etc/x" as "/etc/x", "." as "/").
  std::string Shown(std::string_view name) const;

  /// The name cleaned lexically ("." for the root itself), or an error wrapping
  /// ErrPathOutside() when the name is absolute or its cleaning climbs out of the root
  /// ("..", "a/../../b"). A name holding a NUL byte is kInvalidArgument. No system call is
  /// made: links are judged when a name is opened.
  [[nodiscard]] Expected<std::string> Resolve(std::string_view rel) const;

  /// Opens the name with open(2) `flags` (O_CLOEXEC is always added) and, with O_CREAT,
  /// `mode` (narrowed by the umask as usual). For callers that need the descriptor itself,
  /// such as a lock file.
  [[nodiscard]] Expected<UniqueFd> OpenFile(std::string_view rel, int flags, mode_t mode = 0) const;
  /// OpenFile of a name reached without any symbolic link, its own final element included: a
  /// link anywhere on the way fails with "open name: too many levels of symbolic links"
  /// (ELOOP); with O_CREAT a link at the name is refused, not followed to create its target.
  [[nodiscard]] Expected<UniqueFd> OpenFileNoLinks(std::string_view rel, int flags,
                                                   mode_t mode = 0) const;

  /// The whole content of a regular file. A directory fails with "read name: is a directory";
  /// other kinds of file (FIFOs, devices, sockets) fail with "read name: not a regular file"
  /// (kFailedPrecondition) without blocking. A file of more than `max_bytes` fails with "read
  /// name: file too large (over N bytes)" (kResourceExhausted): judged by the size of the
  /// opened file before anything is read, and again while reading, so a file that grows is
  /// never held beyond the bound either.
  [[nodiscard]] Expected<std::string> ReadFile(
      std::string_view rel, std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) const;

  /// ReadFile of a name reached without any symbolic link, its own final element included
  /// (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a link anywhere on the way fails with
  /// "open name: too many levels of symbolic links" (ELOOP). The type and the size are judged
  /// on the opened descriptor, so a file swapped after an earlier check is judged again.
  [[nodiscard]] Expected<std::string> ReadFileNoLinks(
      std::string_view rel, std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) const;

  /// Replaces the file atomically: creates the missing parent directories (mode 0755 before
  /// the umask), creates ".vorn-write-" plus 16 random lower-case hex digits in the target's
  /// directory exclusively, writes all of `data`, sets the mode to exactly `mode & 0777`
  /// whatever the umask, closes it and renames it over the target. Nothing is flushed to
  /// stable storage. On any failure after the temporary file was created it is removed and
  /// the target keeps its old content; a write or mode error wins over a close error. A
  /// symbolic link at the target is replaced, not followed. The root itself (".") fails
  /// with "open .: is a directory". The temporary file is locked while it is written, so the
  /// first write of a root in a directory removes the temporary files of the same prefix that
  /// writers killed before their rename left there (none that a live writer holds).
  [[nodiscard]] Status WriteFile(std::string_view rel, std::string_view data, mode_t mode) const {
    return WriteFile(rel, data, mode, WriteOptions{});
  }
  /// WriteFile with the temporary file's prefix and the flush to stable storage `options`
  /// chooses; a flush error ("sync name: ...") counts as a write error.
  [[nodiscard]] Status WriteFile(std::string_view rel, std::string_view data, mode_t mode,
                                 const WriteOptions& options) const;

  /// WriteFile of the content `content` gives piece by piece: each piece goes to the temporary
  /// file as it comes, so the content is never held whole. A failure of `content` ends the
  /// write with that error, removes the temporary file and leaves the target as it was.
  [[nodiscard]] Status WriteFileFrom(std::string_view rel, const ContentSource& content,
                                     mode_t mode, const WriteOptions& options) const;
  /// WriteFile below the root with no symbolic link on the way: the directories are made and
  /// opened as MakeDirsNoLinks does (a link among them fails with "mkdir dir: too many levels
  /// of symbolic links"), and a link at the target itself is replaced by the rename, never
  /// written through. For the tool's own state, which nothing may redirect.
  [[nodiscard]] Status WriteFileNoLinks(std::string_view rel, std::string_view data, mode_t mode,
                                        const WriteOptions& options) const;

  /// Creates the directory and its missing parents with `mode` (narrowed by the umask);
  /// directories that exist, or links to directories inside the root, are fine. A
  /// non-directory in the way fails with "mkdir name: not a directory" or "file exists".
  [[nodiscard]] Status MakeDirs(std::string_view rel, mode_t mode = 0755) const;
  /// MakeDirs with no symbolic link on the way: each element is opened below the one before
  /// it without following anything, so a link among them, dangling or not and wherever it
  /// leads, fails with "mkdir prefix: too many levels of symbolic links" (ELOOP), naming the
  /// name up to that element; a non-directory fails with "mkdir prefix: not a directory".
  [[nodiscard]] Status MakeDirsNoLinks(std::string_view rel, mode_t mode = 0755) const;

  /// Facts about the file, following a final symbolic link (inside the root only).
  [[nodiscard]] Expected<FileInfo> Stat(std::string_view rel) const;
  /// The name of the file itself once every symbolic link on the way is followed (inside the
  /// root only, as opening follows them), relative to the root and cleaned ("." for the root).
  /// Fails as Stat does but with "lstat" as the operation ("lstat name: no such file or
  /// directory"), and with "lstat name: the kernel does not name the file" (kUnavailable)
  /// when /proc cannot say where the opened file is. A file that a concurrent rename replaces
  /// between opening and naming is opened again (a few times), so a writer swapping in new
  /// content under the name does not make the name unresolvable.
  [[nodiscard]] Expected<std::string> RealPath(std::string_view rel) const;
  /// Facts about the file itself: a final symbolic link is reported, not followed.
  [[nodiscard]] Expected<FileInfo> Lstat(std::string_view rel) const;
  /// The text a symbolic link holds, as it is (relative, absolute or dangling); the link is
  /// never followed. Fails as Lstat does, with "readlink" as the operation, and with
  /// "readlink name: invalid argument" (EINVAL) when the name is no link.
  [[nodiscard]] Expected<std::string> ReadLink(std::string_view rel) const;

  /// The names in the directory, "." and ".." left out, sorted by name. A name's type is
  /// that of the entry itself (a link is kSymlink).
  [[nodiscard]] Expected<std::vector<DirEntry>> ReadDir(std::string_view rel) const;
  /// The subdirectory as a root of its own: names through it are confined to it.
  [[nodiscard]] Expected<Root> OpenDir(std::string_view rel) const;

  /// Removes a file, link or empty directory (a link is removed, not its target). The root
  /// itself fails with "remove .: invalid argument".
  [[nodiscard]] Status Remove(std::string_view rel) const;
  /// A new directory (mode 0700 before the umask) in the existing directory `dir`, named
  /// `prefix` and 16 random lower-case hex digits; returns its cleaned name. Fails with
  /// "mkdirtemp DIR/PREFIX*: REASON" (Go's os.MkdirTemp words it so).
  [[nodiscard]] Expected<std::string> MakeTempDir(std::string_view dir,
                                                  std::string_view prefix) const;
  /// Renames `from` to `to` (rename(2) rules: an existing file at `to` is replaced). Neither
  /// may be the root itself. Moving across file systems fails with the system's EXDEV error,
  /// which here is not a confinement refusal.
  [[nodiscard]] Status Rename(std::string_view from, std::string_view to) const;
  /// Makes `to` a hard link to `from` (linkat(2) without following a final link at `from`):
  /// an existing `to` fails with "link from to: file exists" (kAlreadyExists). Neither may be
  /// the root itself.
  [[nodiscard]] Status Link(std::string_view from, std::string_view to) const;

  /// Makes the one directory `rel` with `mode` (before the umask); its parent must exist. A
  /// name that exists, whatever is there, fails with "mkdir name: file exists"
  /// (kAlreadyExists).
  [[nodiscard]] Status MakeDir(std::string_view rel, mode_t mode) const;
  /// Makes `rel` a symbolic link whose text is `target` (any text: the link is followed, as
  /// every link is, only while it stays inside). Nothing is replaced: an existing `rel`,
  /// dangling link included, fails with "symlink target rel: file exists" (kAlreadyExists).
  [[nodiscard]] Status Symlink(std::string_view target, std::string_view rel) const;
  /// Flushes the directory `rel` (the root itself is ".") to stable storage, so that the
  /// renames and creations in it survive a crash: fsync(2) of the directory. Fails with "open
  /// rel: ..." when it cannot be opened and "sync rel: REASON".
  [[nodiscard]] Status SyncDir(std::string_view rel) const;
  /// Sets the permission bits of `rel` to `mode & 07777`, a final link followed while it
  /// stays inside (as chmod(2) follows it). Fails with "chmod rel: REASON".
  [[nodiscard]] Status Chmod(std::string_view rel, mode_t mode) const;
  /// Sets the owner and group of `rel` (-1 keeps either as it is), a final link followed
  /// while it stays inside. Fails with "chown rel: REASON" (EPERM for an unprivileged caller
  /// giving a file away).
  [[nodiscard]] Status Chown(std::string_view rel, uid_t owner, gid_t group) const;

 private:
  Root(UniqueFd fd, std::string path, std::string real_path)
      : fd_(std::move(fd)), path_(std::move(path)), real_path_(std::move(real_path)) {}

  Beneath beneath() const;
  // Removes the temporary files of `prefix` that killed writers left in the directory at
  // `dir_fd`, the first time this root writes there with that prefix (root.cpp).
  void RemoveAbandonedTemporariesOnce(int dir_fd, std::string_view prefix) const;

  // The directories RemoveAbandonedTemporariesOnce has looked at: device, inode and prefix.
  struct CleanedDirectories {
    std::mutex mutex;
    std::set<std::tuple<dev_t, ino_t, std::string>> seen;
  };

  UniqueFd fd_;
  std::string path_;
  std::string real_path_;
  std::unique_ptr<CleanedDirectories> cleaned_ = std::make_unique<CleanedDirectories>();
};

}  // namespace vorn::confined
