#include "platform/confined/open_beneath.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/confined/errors.h"
#include "platform/gosem/path.h"

namespace vorn::confined {

namespace {

constexpr uint64_t kResolveFlags = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
// One element at a time: the kernel follows neither a link nor ".." on the walk's behalf.
constexpr uint64_t kStepFlags = kResolveFlags | RESOLVE_NO_SYMLINKS;
// openat2 answers EAGAIN when a concurrent rename might have let ".." resolution escape;
// the kernel asks the caller to try again.
constexpr int kMaxOpenAttempts = 64;
// Linux's own bound on the links followed in one lookup.
constexpr int kMaxLinkHops = 40;

long RawOpenat2(int dirfd, const char* name, int flags, mode_t mode, uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel rejects a mode without O_CREAT or O_TMPFILE.
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = resolve;
  long fd = -1;
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return fd;
}

// ELOOP under RESOLVE_NO_MAGICLINKS means either a magic link (a way out) or a real loop of
// links (or, with O_NOFOLLOW, a final link). Resolving once more with RESOLVE_BENEATH alone
// tells them apart: it refuses magic links with EXDEV but still reports a loop as ELOOP. The
// probe opens O_PATH only.
bool LoopIsMagicLink(int dirfd, const char* name, int flags) {
  const int nofollow = flags & O_NOFOLLOW;
  const long probe = RawOpenat2(dirfd, name, O_PATH | nofollow, 0, RESOLVE_BENEATH);
  if (probe >= 0) {
    ::close(static_cast<int>(probe));
    // With O_NOFOLLOW the probe opens a final link itself, which explains the ELOOP. Without
    // it, only RESOLVE_NO_MAGICLINKS can have refused: a kernel whose RESOLVE_BENEATH lets
    // magic links pass.
    return nofollow == 0;
  }
  return errno == EXDEV;
}

// Calls `visit` with each element of `path`, in order, empty and "." elements left out.
template <typename Visit>
void ForEachElement(std::string_view path, Visit visit) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (!element.empty() && element != ".") visit(element);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

// The part of the absolute `target` below `root` ("" for the root itself), compared element
// by element without cleaning: "/r/a/../b" is "a/../b" below "/r", and the walk judges the
// "..". nullopt when the target does not begin with the root's elements.
std::optional<std::string> BelowRoot(std::string_view root, std::string_view target) {
  if (root.empty()) return std::nullopt;
  std::vector<std::string_view> root_elements;
  ForEachElement(root, [&](std::string_view element) { root_elements.push_back(element); });
  size_t matched = 0;
  bool diverged = false;
  std::string rest;
  ForEachElement(target, [&](std::string_view element) {
    if (diverged) return;
    if (matched < root_elements.size()) {
      if (element == root_elements[matched]) {
        ++matched;
      } else {
        diverged = true;
      }
      return;
    }
    if (!rest.empty()) rest.push_back('/');
    rest.append(element);
  });
  if (diverged || matched < root_elements.size()) return std::nullopt;
  return rest;
}

// The target of the link that an O_PATH | O_NOFOLLOW descriptor holds, or the errno.
std::expected<std::string, int> ReadLinkOf(int link_fd) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlinkat(link_fd, "", buffer, sizeof buffer);
  if (length < 0) return std::unexpected(errno);
  if (static_cast<size_t>(length) == sizeof buffer) return std::unexpected(ENAMETOOLONG);
  return std::string(buffer, static_cast<size_t>(length));
}

// A walk of one name below the root, element by element. It remembers the directories it
// entered by name and holds a descriptor on the innermost one only; ".." opens the one before
// afresh from the root by those names, none of which may be a link by then. Every open is
// relative to the root or to a descriptor reached from it this way, so a walk holds at most
// two descriptors however deep it goes.
class Walk {
 public:
  Walk(Beneath root, int flags, mode_t mode, std::string_view op, std::string_view shown)
      : root_(root), flags_(flags), mode_(mode), op_(op), shown_(shown) {}

  [[nodiscard]] Expected<UniqueFd> Open(std::string_view name) {
    Queue(name);
    for (;;) {
      // A walk that ends on a directory (a name ending in "..", a link to a directory) opens
      // that directory itself.
      const std::string element = pending_.empty() ? std::string(".") : TakeNext();
      if (element == "..") {
        VORN_TRY(Leave(), "");
        continue;
      }
      const bool last = pending_.empty();
      if (element == "." && !last) continue;
      if (last) {
        const long fd = RawOpenat2(current(), element.c_str(), flags_, mode_, kStepFlags);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // ELOOP here means the final element is a link (or a magic link), followed below
        // unless the caller asked not to follow one.
        if (errno != ELOOP || (flags_ & O_NOFOLLOW) != 0) return Fail(StepError(errno));
      }
      const long fd = RawOpenat2(current(), element.c_str(), O_PATH | O_NOFOLLOW, 0, kStepFlags);
      if (fd < 0) return Fail(StepError(errno));
      UniqueFd step(static_cast<int>(fd));
      struct stat st {};
      if (::fstat(step.get(), &st) != 0) return Fail(ErrnoError(op_, shown_, errno));
      if (S_ISLNK(st.st_mode)) {
        VORN_TRY(Follow(step.get(), element), "");
        continue;
      }
      // A final element that stopped being a link since the open above: the name is in flux.
      // It is looked at once more, counted as a link hop, so that a swap between the two opens
      // gives what either state gives rather than a loop error; a name that keeps changing
      // runs out of hops.
      if (last) {
        if (++hops_ > kMaxLinkHops) return Fail(ErrnoError(op_, shown_, ELOOP));
        pending_.push_back(element);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) return Fail(ErrnoError(op_, shown_, ENOTDIR));
      entered_.push_back(element);
      current_ = std::move(step);
    }
  }

 private:
  int current() const { return current_.valid() ? current_.get() : root_.fd; }

  std::string TakeNext() {
    std::string next = std::move(pending_.back());
    pending_.pop_back();
    return next;
  }

  // "..": back to the directory entered before the current one; above the root is outside.
  [[nodiscard]] Status Leave() {
    if (entered_.empty()) {
      // Above the top of the file system is the top itself, as the kernel has it.
      if (root_.real_path == "/") return Ok();
      return Fail(PathOutside(shown_));
    }
    entered_.pop_back();
    if (entered_.empty()) {
      current_ = UniqueFd();
      return Ok();
    }
    const std::string parent = gosem::Join(std::span<const std::string>(entered_));
    const long fd = RawOpenat2(root_.fd, parent.c_str(), O_PATH | O_DIRECTORY, 0, kStepFlags);
    if (fd < 0) return Fail(StepError(errno));
    current_ = UniqueFd(static_cast<int>(fd));
    return Ok();
  }

  // Back at the root, where the rest of an absolute link's target continues.
  void Restart() {
    entered_.clear();
    current_ = UniqueFd();
  }

  // Puts the elements of `path` before those still pending. A trailing slash keeps a "."
  // after the last element, so that element must be a directory.
  void Queue(std::string_view path) {
    std::vector<std::string> elements;
    ForEachElement(path, [&](std::string_view element) { elements.emplace_back(element); });
    if (path.size() > 1 && path.back() == '/') elements.emplace_back(".");
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      pending_.push_back(std::move(*it));
    }
  }

  Error StepError(int error) const {
    if (error == EXDEV) return PathOutside(shown_);
    return ErrnoError(op_, shown_, error);
  }

  // A magic link lives in procfs and is refused by RESOLVE_NO_MAGICLINKS when it is
  // traversed; ordinary links there ("self", "mounts") are not.
  bool IsMagicLink(int link_fd, const std::string& element) const {
    struct statfs fs {};
    if (::fstatfs(link_fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
    const long probe = RawOpenat2(current(), element.c_str(), O_PATH, 0, kResolveFlags);
    if (probe >= 0) {
      ::close(static_cast<int>(probe));
      return false;
    }
    return errno == ELOOP && LoopIsMagicLink(current(), element.c_str(), 0);
  }

  // Continues the walk with the target of the link at `element` in the current directory.
  [[nodiscard]] Status Follow(int link_fd, const std::string& element) {
    if (++hops_ > kMaxLinkHops) return Fail(ErrnoError(op_, shown_, ELOOP));
    if (IsMagicLink(link_fd, element)) return Fail(PathOutside(shown_));
    const std::expected<std::string, int> read = ReadLinkOf(link_fd);
    if (!read) return Fail(ErrnoError(op_, shown_, read.error()));
    const std::string& target = *read;
    if (target.empty()) return Fail(ErrnoError(op_, shown_, ENOENT));
    if (!gosem::IsAbs(target)) {
      Queue(target);
      return Ok();
    }
    const std::optional<std::string> below = BelowRoot(root_.real_path, target);
    if (!below) return Fail(PathOutside(shown_));
    Restart();
    Queue(target.back() == '/' && !below->empty() ? *below + "/" : *below);
    return Ok();
  }

  const Beneath root_;
  const int flags_;
  const mode_t mode_;
  const std::string_view op_;
  const std::string_view shown_;
  std::vector<std::string> entered_;  // the directories entered below the root, by name
  UniqueFd current_;                   // the innermost of them; none at the root itself
  std::vector<std::string> pending_;   // elements still to walk, the next one last
  int hops_ = 0;
};

}  // namespace

Expected<UniqueFd> OpenBeneath(Beneath dir, const std::string& name, int flags, mode_t mode,
                               std::string_view op, std::string_view shown) {
  const long fd = RawOpenat2(dir.fd, name.c_str(), flags, mode, kResolveFlags);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  const int error = errno;
  // EXDEV: the kernel refused a step that may leave the directory, or an absolute link. The
  // walk tells an absolute link back inside from a way out.
  if (error == EXDEV) return Walk(dir, flags, mode, op, shown).Open(name);
  if (error == ELOOP && LoopIsMagicLink(dir.fd, name.c_str(), flags)) {
    return Fail(PathOutside(shown));
  }
  return Fail(ErrnoError(op, shown, error));
}

Expected<UniqueFd> OpenBeneathNoLinks(int dir, const std::string& name, int flags, mode_t mode,
                                      std::string_view op, std::string_view shown) {
  const long fd = RawOpenat2(dir, name.c_str(), flags, mode, kStepFlags);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  const int error = errno;
  if (error == EXDEV) return Fail(PathOutside(shown));
  return Fail(ErrnoError(op, shown, error));
}

std::string KernelPathOf(int fd) {
  char buffer[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(proc.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) == sizeof buffer || buffer[0] != '/') return "";
  // The kernel names a removed directory with a " (deleted)" suffix; no link leads into it.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace vorn::confined
