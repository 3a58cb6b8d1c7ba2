#include "platform/confined/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/confined/is_within.h"
#include "platform/confined/open_beneath.h"
#include "platform/confined/read_file.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"

namespace vorn::confined {

namespace {
// How often RealPath opens a name again when what it opened was replaced meanwhile.
constexpr int kRealPathAttempts = 8;
}  // namespace

Expected<std::string> CleanName(std::string_view op, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) {
    return Fail(ErrnoError(op, rel, EINVAL));
  }
  if (gosem::IsAbs(rel)) return Fail(PathOutside(rel));
  std::string cleaned = gosem::Clean(rel);
  if (cleaned == ".." || cleaned.starts_with("../")) return Fail(PathOutside(rel));
  return cleaned;
}

namespace {

[[nodiscard]] Expected<UniqueFd> OpenDirBeneath(Beneath dir, const std::string& name,
                                                std::string_view op, std::string_view shown) {
  return OpenBeneath(dir, name, O_PATH | O_DIRECTORY, 0, op, shown);
}

// The directory holding a name: `dir` itself for a name directly in it (borrowed, so that a
// run of operations there opens nothing), else a descriptor opened beneath it.
struct ParentDir {
  UniqueFd owned;
  int fd = -1;
};
[[nodiscard]] Expected<ParentDir> OpenParentBeneath(Beneath dir, const std::string& parent,
                                                   std::string_view op, std::string_view shown) {
  ParentDir out;
  if (parent == ".") {
    out.fd = dir.fd;
    return out;
  }
  VORN_ASSIGN_OR_RETURN(out.owned, OpenDirBeneath(dir, parent, op, shown), "");
  out.fd = out.owned.get();
  return out;
}

FileType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

}  // namespace

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.type = TypeOfMode(st.st_mode);
  info.socket = S_ISSOCK(st.st_mode);
  info.permissions = st.st_mode & 07777;
  info.size_bytes = st.st_size;
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  info.changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

Expected<std::string> TemporaryName(std::string_view prefix) {
  unsigned char random[8];
  size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t got = getrandom(random + filled, sizeof random - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("getrandom", "", errno));
    }
    filled += static_cast<size_t>(got);
  }
  return std::string(prefix) +
         gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
}

namespace {

[[nodiscard]] Status WriteAll(int fd, std::string_view data, std::string_view shown) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", shown, errno));
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return Ok();
}

// Writes, sets the exact mode and closes the temporary file; the first error wins.
[[nodiscard]] Status FillTemporary(UniqueFd fd, const ContentSource& content, mode_t mode,
                                   bool sync, std::string_view shown) {
  const int out = fd.get();
  Status status =
      content([out, shown](std::string_view piece) { return WriteAll(out, piece, shown); });
  // fchmod, unlike the creation mode, is not narrowed by the umask.
  if (status && ::fchmod(fd.get(), mode) != 0) {
    status = Fail(ErrnoError("chmod", shown, errno));
  }
  if (status && sync && ::fsync(fd.get()) != 0) {
    status = Fail(ErrnoError("sync", shown, errno));
  }
  const int close_error = fd.Close();
  if (status && close_error != 0) status = Fail(ErrnoError("close", shown, close_error));
  return status;
}

}  // namespace

ContentSource OneSource(std::string_view data) {
  return [data](const ContentSink& sink) { return sink(data); };
}

Beneath Root::beneath() const { return Beneath{fd(), real_path_}; }

std::string Root::Shown(std::string_view name) const {
  if (path_ != "/") return std::string(name);
  return name == "." ? std::string("/") : "/" + std::string(name);
}

Expected<Root> Root::Open(std::string_view path) {
  const std::string name(path);
  if (name.find('\0') != std::string::npos) return Fail(ErrnoError("open", path, EINVAL));
  UniqueFd fd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Fail(ErrnoError("open", path, errno));
  // The process's root directory is "/" to the process itself, whatever it is elsewhere: the
  // whole disk needs no lookup in /proc (whose first use costs a sizeable part of a start).
  std::string real_path = name == "/" ? name : KernelPathOf(fd.get());
  if (real_path.empty()) {
    // Without /proc: the path's real path a moment later. Should it name another directory
    // by then, links are judged against that one but still followed only below this one.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr),
                                                         &std::free);
    if (resolved != nullptr) real_path = resolved.get();
  }
  return Root(std::move(fd), name, std::move(real_path));
}

Expected<std::string> Root::Resolve(std::string_view rel) const { return CleanName("resolve", rel); }

Expected<UniqueFd> Root::OpenFile(std::string_view rel, int flags, mode_t mode) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  return OpenBeneath(beneath(), name, flags, mode, "open", Shown(name));
}

Expected<UniqueFd> Root::OpenFileNoLinks(std::string_view rel, int flags, mode_t mode) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  return OpenBeneathNoLinks(fd(), name, flags, mode, "open", Shown(name));
}

Expected<std::string> Root::ReadFile(std::string_view rel, std::size_t max_bytes) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such files are refused
  // below, and for regular files and directories the flag has no effect.
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(UniqueFd file,
                        OpenBeneath(beneath(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, "open",
                                    shown),
                        "");
  return ReadOpenFile(file.get(), shown, max_bytes);
}

Expected<std::string> Root::ReadFileNoLinks(std::string_view rel, std::size_t max_bytes) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(
      UniqueFd file,
      OpenBeneathNoLinks(fd(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, "open", shown), "");
  return ReadOpenFile(file.get(), shown, max_bytes);
}

namespace {

// The digits TemporaryName puts after its prefix.
constexpr std::size_t kTemporaryDigits = 16;
// How often a writer makes a new temporary file when a cleaner took the one it had just made.
constexpr int kTemporaryAttempts = 8;

// Whether `name` is one TemporaryName gives for `prefix`.
bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (prefix.empty() || !name.starts_with(prefix)) return false;
  const std::string_view digits = name.substr(prefix.size());
  return digits.size() == kTemporaryDigits &&
         std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes from the directory held at `dir_fd` the temporary files of `prefix` that writers
// killed before their rename left behind. A writer holds an exclusive lock on its temporary
// file from just after creating it until it is renamed or removed, and the kernel drops the
// lock when the writer dies, so a temporary file whose lock can be taken belongs to no live
// writer. Nothing here fails a write.
void RemoveAbandonedTemporaries(int dir_fd, std::string_view prefix) {
  const int listed = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTemporaryName(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& candidate : candidates) {
    const UniqueFd file(::openat(dir_fd, candidate.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // Still the file that was locked under that name: removed while the lock is held.
    struct stat named {};
    if (::fstatat(dir_fd, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlinkat(dir_fd, candidate.c_str(), 0);
    }
  }
}

// A fresh temporary file of `prefix` in the directory at `dir_fd`, created exclusively and
// locked (see RemoveAbandonedTemporaries), with its name.
[[nodiscard]] Expected<std::pair<UniqueFd, std::string>> CreateTemporary(
    const Root& root, int dir_fd, const std::string& dir, std::string_view prefix,
    mode_t permissions) {
  for (int attempt = 1;; ++attempt) {
    VORN_ASSIGN_OR_RETURN(std::string temporary, TemporaryName(prefix), "");
    // O_EXCL: a clash of names fails instead of taking over someone else's file; that file
    // is not ours, so it is not removed either.
    VORN_ASSIGN_OR_RETURN(UniqueFd file,
                          OpenBeneath(Beneath{dir_fd, ""}, temporary,
                                      O_WRONLY | O_CREAT | O_EXCL, permissions, "open",
                                      root.Shown(gosem::Join({dir, temporary}))),
                          "");
    struct stat st {};
    if (::flock(file.get(), LOCK_EX) != 0 || ::fstat(file.get(), &st) != 0) {
      const int error = errno;
      ::unlinkat(dir_fd, temporary.c_str(), 0);
      return Fail(ErrnoError("lock", root.Shown(gosem::Join({dir, temporary})), error));
    }
    // A cleaner that locked the file in the moment between its creation and our lock has
    // removed it: the next name is tried.
    if (st.st_nlink > 0 || attempt == kTemporaryAttempts) {
      return std::pair{std::move(file), std::move(temporary)};
    }
  }
}

// The replacement of `name` (cleaned, not the root) in its directory, held open at `dir_fd`:
// a fresh temporary file filled and renamed over the last element of the name. Messages name files as `root` shows them.
[[nodiscard]] Status ReplaceIn(const Root& root, int dir_fd, const std::string& name,
                               const ContentSource& content, mode_t mode,
                               const WriteOptions& options) {
  const std::string dir = gosem::Dir(name);
  const std::string base = gosem::Base(name);
  const mode_t permissions = mode & 0777;
  VORN_ASSIGN_OR_RETURN(auto created,
                        CreateTemporary(root, dir_fd, dir, options.temp_prefix, permissions), "");
  UniqueFd file = std::move(created.first);
  const std::string temporary = std::move(created.second);
  const std::string shown_temporary = root.Shown(gosem::Join({dir, temporary}));
  // The lock lives as long as one descriptor of the open file does: this one holds it past
  // the close that FillTemporary reports, until the rename is done.
  const UniqueFd locked(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!locked.valid()) {
    const int error = errno;
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return Fail(ErrnoError("open", shown_temporary, error));
  }
  if (Status filled = FillTemporary(std::move(file), content, permissions, options.sync,
                                      shown_temporary); !filled) {
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return filled;
  }
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, base.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return Fail(ErrnoError("rename", shown_temporary + " " + root.Shown(name), error));
  }
  return Ok();
}

// Opens every element of `name` (cleaned, not climbing out) below the one before it, from
// `top`, without following any link, making the missing ones with `mode`; gives the last.
// Messages name directories as `root` shows them.
[[nodiscard]] Expected<UniqueFd> MakeDirsBelow(const Root& root, int top, const std::string& name,
                                               mode_t mode) {
  VORN_ASSIGN_OR_RETURN(
      UniqueFd current,
      OpenBeneathNoLinks(top, ".", O_PATH | O_DIRECTORY, 0, "mkdir", root.Shown(".")), "");
  if (name == ".") return current;
  size_t end = 0;
  while (end != std::string::npos) {
    end = name.find('/', end + 1);
    const std::string prefix = name.substr(0, end);
    const std::string shown = root.Shown(prefix);
    const std::string element = gosem::Base(prefix);
    Expected<UniqueFd> next =
        OpenBeneathNoLinks(current.get(), element, O_PATH | O_DIRECTORY, 0, "mkdir", shown);
    if (!next && ErrnoOf(next.error()) == ENOENT) {
      if (::mkdirat(current.get(), element.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(ErrnoError("mkdir", shown, errno));
      }
      // Whatever took the name meanwhile is judged as it is now: a link is still refused.
      next = OpenBeneathNoLinks(current.get(), element, O_PATH | O_DIRECTORY, 0, "mkdir", shown);
    }
    if (!next) return Fail(next.error());
    current = std::move(*next);
  }
  return current;
}

}  // namespace

void Root::RemoveAbandonedTemporariesOnce(int dir_fd, std::string_view prefix) const {
  struct stat dir {};
  if (prefix.empty() || cleaned_ == nullptr || ::fstat(dir_fd, &dir) != 0) return;
  {
    const std::lock_guard lock(cleaned_->mutex);
    if (!cleaned_->seen.emplace(dir.st_dev, dir.st_ino, std::string(prefix)).second) return;
  }
  RemoveAbandonedTemporaries(dir_fd, prefix);
}

Status Root::WriteFile(std::string_view rel, std::string_view data, mode_t mode,
                       const WriteOptions& options) const {
  return WriteFileFrom(rel, OneSource(data), mode, options);
}

Status Root::WriteFileFrom(std::string_view rel, const ContentSource& content, mode_t mode,
                           const WriteOptions& options) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  if (name == ".") return Fail(ErrnoError("open", Shown(name), EISDIR));
  const std::string dir = gosem::Dir(name);
  VORN_TRY(MakeDirs(dir, 0755), "");
  VORN_ASSIGN_OR_RETURN(const UniqueFd dir_fd, OpenDirBeneath(beneath(), dir, "open", Shown(dir)),
                        "");
  RemoveAbandonedTemporariesOnce(dir_fd.get(), options.temp_prefix);
  return ReplaceIn(*this, dir_fd.get(), name, content, mode, options);
}

Status Root::WriteFileNoLinks(std::string_view rel, std::string_view data, mode_t mode,
                              const WriteOptions& options) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  if (name == ".") return Fail(ErrnoError("open", Shown(name), EISDIR));
  VORN_ASSIGN_OR_RETURN(const UniqueFd dir_fd,
                        MakeDirsBelow(*this, fd(), gosem::Dir(name), 0755), "");
  RemoveAbandonedTemporariesOnce(dir_fd.get(), options.temp_prefix);
  return ReplaceIn(*this, dir_fd.get(), name, OneSource(data), mode, options);
}

Status Root::MakeDirsNoLinks(std::string_view rel, mode_t mode) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("mkdir", rel), "");
  VORN_ASSIGN_OR_RETURN(const UniqueFd made, MakeDirsBelow(*this, fd(), name, mode), "");
  return Ok();
}

Status Root::MakeDirs(std::string_view rel, mode_t mode) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("mkdir", rel), "");
  if (name == ".") return Ok();
  // Each prefix is resolved from the root again, so links inside the root are followed
  // wherever they lead inside it; the directory is made in the descriptor of the prefix
  // before it.
  UniqueFd parent;
  size_t end = 0;
  while (end != std::string::npos) {
    end = name.find('/', end + 1);
    const std::string prefix = name.substr(0, end);
    const std::string shown = Shown(prefix);
    Expected<UniqueFd> existing = OpenDirBeneath(beneath(), prefix, "mkdir", shown);
    if (!existing && ErrnoOf(existing.error()) == ENOENT) {
      const int parent_fd = parent.valid() ? parent.get() : fd();
      const std::string element = gosem::Base(prefix);
      if (::mkdirat(parent_fd, element.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(ErrnoError("mkdir", shown, errno));
      }
      existing = OpenDirBeneath(beneath(), prefix, "mkdir", shown);
      if (!existing && ErrnoOf(existing.error()) == ENOENT) {
        // Something that is not a directory and does not resolve, such as a dangling link.
        return Fail(ErrnoError("mkdir", shown, EEXIST));
      }
    }
    if (!existing) return Fail(existing.error());
    parent = std::move(*existing);
  }
  return Ok();
}

Expected<FileInfo> Root::Stat(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("stat", rel), "");
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(const UniqueFd file,
                        OpenBeneath(beneath(), name, O_PATH, 0, "stat", shown), "");
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Fail(ErrnoError("stat", shown, errno));
  return InfoOf(st);
}

Expected<std::string> Root::RealPath(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("lstat", rel), "");
  // The kernel's name of what was opened, rather than a second walk that a concurrent
  // rename could send elsewhere. A file replaced by a rename after it was opened (a writer
  // swapping in new content) has no name left: open the name again, a bounded number of times.
  const std::string shown = Shown(name);
  std::string kernel_path;
  for (int attempt = 0; attempt < kRealPathAttempts && kernel_path.empty(); ++attempt) {
    VORN_ASSIGN_OR_RETURN(const UniqueFd file,
                          OpenBeneath(beneath(), name, O_PATH, 0, "lstat", shown), "");
    kernel_path = KernelPathOf(file.get());
  }
  if (kernel_path.empty() || real_path_.empty()) {
    return Fail("lstat " + shown + ": the kernel does not name the file",
                ErrorCode::kUnavailable);
  }
  // The root itself was moved since it was opened: its old real path no longer leads here.
  if (!IsWithin(real_path_, kernel_path)) return Fail(PathOutside(rel));
  return gosem::Rel(real_path_, kernel_path);
}

Expected<FileInfo> Root::Lstat(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("lstat", rel), "");
  const std::string shown = Shown(name);
  struct stat st {};
  if (name == ".") {
    if (::fstat(fd(), &st) != 0) return Fail(ErrnoError("lstat", shown, errno));
    return InfoOf(st);
  }
  // A directory on the way that cannot be entered fails the name itself, as lstat(2) does.
  VORN_ASSIGN_OR_RETURN(const ParentDir dir,
                        OpenParentBeneath(beneath(), gosem::Dir(name), "lstat", shown), "");
  if (::fstatat(dir.fd, gosem::Base(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(ErrnoError("lstat", shown, errno));
  }
  return InfoOf(st);
}

Expected<std::string> Root::ReadLink(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("readlink", rel), "");
  const std::string shown = Shown(name);
  // The root itself is a directory held open, never a link.
  if (name == ".") return Fail(ErrnoError("readlink", shown, EINVAL));
  VORN_ASSIGN_OR_RETURN(const UniqueFd dir_fd,
                        OpenDirBeneath(beneath(), gosem::Dir(name), "readlink", shown), "");
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length =
      ::readlinkat(dir_fd.get(), gosem::Base(name).c_str(), buffer.data(), buffer.size());
  if (length < 0) return Fail(ErrnoError("readlink", shown, errno));
  if (static_cast<std::size_t>(length) == buffer.size()) {
    return Fail(ErrnoError("readlink", shown, ENAMETOOLONG));
  }
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

Expected<std::vector<DirEntry>> Root::ReadDir(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(UniqueFd dir_fd,
                        OpenBeneath(beneath(), name, O_RDONLY | O_DIRECTORY, 0, "open", shown), "");
  DIR* dir = ::fdopendir(dir_fd.get());
  if (dir == nullptr) return Fail(ErrnoError("readdir", shown, errno));
  dir_fd.Release();  // closedir closes it now
  std::vector<DirEntry> entries;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    FileType type = FileType::kOther;
    switch (entry->d_type) {
      case DT_REG: type = FileType::kRegular; break;
      case DT_DIR: type = FileType::kDirectory; break;
      case DT_LNK: type = FileType::kSymlink; break;
      case DT_UNKNOWN: {
        // Some file systems leave the type out of the listing.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = TypeOfMode(st.st_mode);
        }
        break;
      }
      default: break;
    }
    entries.push_back(DirEntry{std::string(entry_name), type});
  }
  ::closedir(dir);
  if (error != 0) return Fail(ErrnoError("readdir", shown, error));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Expected<Root> Root::OpenDir(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  VORN_ASSIGN_OR_RETURN(UniqueFd dir_fd, OpenDirBeneath(beneath(), name, "open", Shown(name)), "");
  std::string real_path = KernelPathOf(dir_fd.get());
  return Root(std::move(dir_fd), gosem::Join({path_, name}), std::move(real_path));
}

Status Root::Remove(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("remove", rel), "");
  if (name == ".") return Fail(ErrnoError("remove", Shown(name), EINVAL));
  VORN_ASSIGN_OR_RETURN(const ParentDir dir,
                        OpenParentBeneath(beneath(), gosem::Dir(name), "remove",
                                          Shown(gosem::Dir(name))),
                        "");
  const std::string base = gosem::Base(name);
  if (::unlinkat(dir.fd, base.c_str(), 0) == 0) return Ok();
  const int unlink_error = errno;
  if (::unlinkat(dir.fd, base.c_str(), AT_REMOVEDIR) == 0) return Ok();
  // Both were tried; rmdir's error tells more unless the name is not a directory at all.
  const int rmdir_error = errno;
  return Fail(ErrnoError("remove", Shown(name),
                         rmdir_error == ENOTDIR ? unlink_error : rmdir_error));
}

Expected<std::string> Root::MakeTempDir(std::string_view dir, std::string_view prefix) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("mkdirtemp", dir), "");
  const std::string shown = Shown(gosem::Join({name, std::string(prefix) + "*"}));
  Expected<UniqueFd> dir_fd = OpenDirBeneath(beneath(), name, "mkdirtemp", shown);
  if (!dir_fd) return Fail(ErrnoError("mkdirtemp", shown, ErrnoOf(dir_fd.error())));
  // A clash with an existing name is tried again with other random digits, as Go does.
  for (int attempt = 0;; ++attempt) {
    VORN_ASSIGN_OR_RETURN(const std::string base, TemporaryName(prefix), "");
    if (::mkdirat(dir_fd->get(), base.c_str(), 0700) == 0) return gosem::Join({name, base});
    if (errno != EEXIST || attempt == 10000) return Fail(ErrnoError("mkdirtemp", shown, errno));
  }
}

namespace {

// The directories holding `from` and `to` (each cleaned, not the root) and their last
// elements, for the system calls that take two names.
struct TwoNames {
  ParentDir from_dir;
  std::string from_base;
  ParentDir to_dir;
  std::string to_base;
  std::string shown;
};
[[nodiscard]] Expected<TwoNames> OpenTwoNames(const Root& root, const Beneath& beneath,
                                              std::string_view op, std::string_view from,
                                              std::string_view to) {
  VORN_ASSIGN_OR_RETURN(const std::string from_name, CleanName(op, from), "");
  VORN_ASSIGN_OR_RETURN(const std::string to_name, CleanName(op, to), "");
  TwoNames names;
  names.shown = root.Shown(from_name) + " " + root.Shown(to_name);
  if (from_name == "." || to_name == ".") return Fail(ErrnoError(op, names.shown, EINVAL));
  VORN_ASSIGN_OR_RETURN(names.from_dir,
                        OpenParentBeneath(beneath, gosem::Dir(from_name), op,
                                          root.Shown(gosem::Dir(from_name))),
                        "");
  VORN_ASSIGN_OR_RETURN(names.to_dir,
                        OpenParentBeneath(beneath, gosem::Dir(to_name), op,
                                          root.Shown(gosem::Dir(to_name))),
                        "");
  names.from_base = gosem::Base(from_name);
  names.to_base = gosem::Base(to_name);
  return names;
}

}  // namespace

Status Root::Rename(std::string_view from, std::string_view to) const {
  VORN_ASSIGN_OR_RETURN(const TwoNames names, OpenTwoNames(*this, beneath(), "rename", from, to),
                        "");
  if (::renameat(names.from_dir.fd, names.from_base.c_str(), names.to_dir.fd,
                 names.to_base.c_str()) != 0) {
    return Fail(ErrnoError("rename", names.shown, errno));
  }
  return Ok();
}

Status Root::Link(std::string_view from, std::string_view to) const {
  VORN_ASSIGN_OR_RETURN(const TwoNames names, OpenTwoNames(*this, beneath(), "link", from, to),
                        "");
  if (::linkat(names.from_dir.fd, names.from_base.c_str(), names.to_dir.fd,
               names.to_base.c_str(), 0) != 0) {
    return Fail(ErrnoError("link", names.shown, errno));
  }
  return Ok();
}

Status Root::MakeDir(std::string_view rel, mode_t mode) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("mkdir", rel), "");
  const std::string shown = Shown(name);
  if (name == ".") return Fail(ErrnoError("mkdir", shown, EEXIST));
  VORN_ASSIGN_OR_RETURN(
      const UniqueFd dir_fd,
      OpenDirBeneath(beneath(), gosem::Dir(name), "mkdir", Shown(gosem::Dir(name))), "");
  if (::mkdirat(dir_fd.get(), gosem::Base(name).c_str(), mode) != 0) {
    return Fail(ErrnoError("mkdir", shown, errno));
  }
  return Ok();
}

Status Root::Symlink(std::string_view target, std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("symlink", rel), "");
  const std::string shown = std::string(target) + " " + Shown(name);
  if (target.find('\0') != std::string_view::npos) {
    return Fail(ErrnoError("symlink", shown, EINVAL));
  }
  if (name == ".") return Fail(ErrnoError("symlink", shown, EEXIST));
  VORN_ASSIGN_OR_RETURN(
      const UniqueFd dir_fd,
      OpenDirBeneath(beneath(), gosem::Dir(name), "symlink", Shown(gosem::Dir(name))), "");
  if (::symlinkat(std::string(target).c_str(), dir_fd.get(), gosem::Base(name).c_str()) != 0) {
    return Fail(ErrnoError("symlink", shown, errno));
  }
  return Ok();
}

Status Root::SyncDir(std::string_view rel) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("open", rel), "");
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(const UniqueFd dir_fd,
                        OpenBeneath(beneath(), name, O_RDONLY | O_DIRECTORY, 0, "open", shown), "");
  if (::fsync(dir_fd.get()) != 0) return Fail(ErrnoError("sync", shown, errno));
  return Ok();
}

Status Root::Chmod(std::string_view rel, mode_t mode) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("chmod", rel), "");
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(const UniqueFd fd,
                        OpenBeneath(beneath(), name, O_PATH, 0, "chmod", shown), "");
  // An O_PATH descriptor takes no fchmod; its /proc name reaches the very file it holds.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(proc.c_str(), mode & 07777) != 0) return Fail(ErrnoError("chmod", shown, errno));
  return Ok();
}

Status Root::Chown(std::string_view rel, uid_t owner, gid_t group) const {
  VORN_ASSIGN_OR_RETURN(const std::string name, CleanName("chown", rel), "");
  const std::string shown = Shown(name);
  VORN_ASSIGN_OR_RETURN(const UniqueFd fd,
                        OpenBeneath(beneath(), name, O_PATH, 0, "chown", shown), "");
  if (::fchownat(fd.get(), "", owner, group, AT_EMPTY_PATH) != 0) {
    return Fail(ErrnoError("chown", shown, errno));
  }
  return Ok();
}

}  // namespace vorn::confined
