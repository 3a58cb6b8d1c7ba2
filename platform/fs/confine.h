#pragma once
// The one walk that decides whether a path stays inside a root, through a file system that
// stands for the whole disk (as resolve.h). A root is resolved once (ConfinedRoot); Confine
// judges each path against it and, when the path leads out, fails with an error that wraps
// confined::ErrPathOutside() and carries a ConfineDetail naming the cause, so that each caller
// words the refusal in its own terms. The rules keep apart what callers legitimately judge
// differently: whether a lexical climb is refused before any lookup, whether the root may be a
// link, and whether the whole resolved path or each link on the way is judged.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"

namespace vorn::fs {

/// A root to confine paths to: absolute, cleaned, and with its links resolved when it was
/// made, so that every path of a run is judged against the same directory.
class ConfinedRoot {
 public:
  /// `path` made absolute (Abs) with every link evaluated (EvalSymlinks); their errors are
  /// returned unchanged (a missing root is kNotFound).
  [[nodiscard]] static Expected<ConfinedRoot> Resolve(const FileReader& disk,
                                                      std::string_view path);
  /// As Resolve, for a root that may not exist yet: the links of its longest existing
  /// ancestor evaluated and the rest kept as written (ResolveExistingPrefix); when even that
  /// fails, the root is judged by its given path. Fails only as Abs fails.
  [[nodiscard]] static Expected<ConfinedRoot> ResolveExisting(const FileReader& disk,
                                                              std::string_view path);
  /// `path` made absolute and nothing looked up: its real form is the given one. For a root
  /// the caller has resolved already, and for kEachLink with links_against_given, which never
  /// consults the real form. Fails only as Abs fails.
  [[nodiscard]] static Expected<ConfinedRoot> AsGiven(std::string_view path);

  /// The absolute, cleaned path as the caller named it; relative paths are joined to it.
  const std::string& given() const { return given_; }
  /// The same directory with its links resolved.
  const std::string& real() const { return real_; }

 private:
  ConfinedRoot(std::string given, std::string real)
      : given_(std::move(given)), real_(std::move(real)) {}

  std::string given_;
  std::string real_;
};

/// Why Confine refused a path.
enum class ConfineCause {
  /// The cleaned path lies outside the root's given path, and, when looked up, outside the
  /// real root too.
  kClimbsOut,
  /// The path stays inside lexically but a symbolic link on it leads out.
  kLeavesThroughLink,
  /// The root's given path is itself a symbolic link (ConfineRules::root_not_link).
  kRootIsLink,
  /// A lookup met more links than the kernel follows (ELOOP): the lookup's own error,
  /// "lstat path: too many levels of symbolic links", carries the detail.
  kTooManyLinks,
};

/// The detail of every refusal by Confine; find it with error.As<ConfineDetail>().
struct ConfineDetail final : ErrorDetail {
  explicit ConfineDetail(ConfineCause c) : cause(c) {}
  ConfineCause cause;
};

struct ConfineRules {
  enum class Links {
    /// The path is resolved (the links of its longest existing ancestor evaluated, the
    /// missing rest appended) and the result judged against the real root; Confine returns
    /// the resolved path.
    kResolve,
    /// Every existing link on the way is judged by where it leads (EvalSymlinks); the walk
    /// ends at the first missing element. Confine returns the cleaned path unresolved.
    kEachLink,
    /// Only a target that exists is judged, by where it leads; a missing one is returned
    /// unjudged, for its user to report. Confine returns the cleaned path unresolved.
    kExistingTarget,
  };
  Links links = Links::kResolve;
  /// Refuse a path whose cleaned form lies outside the root's given path before anything is
  /// looked up (kClimbsOut). Without it only where the path leads counts: "../real/x" from a
  /// root reached through a link to "real" stays inside. kEachLink and kExistingTarget
  /// always refuse lexical climbs.
  bool lexical = false;
  /// Refuse a root whose given path is itself a link (kRootIsLink), judged at each call.
  bool root_not_link = false;
  /// kEachLink: link targets are judged against the root's given path instead of its real
  /// one (a project below a link then refuses links that stay inside it).
  bool links_against_given = false;
  /// Which lookup failures end the existing part of the path (kResolve, kEachLink).
  Missing missing = Missing::kNoEntry;
  /// kResolve: the whole path must exist; its links are evaluated as EvalSymlinks evaluates
  /// them, and a missing element is the lookup's error.
  bool must_exist = false;
  /// kResolve: a final element that is not a link is named by its directory's real path and
  /// its own name rather than by resolving it, because another writer may be renaming a new
  /// file over it at this moment (the kernel then names the opened file "... (deleted)"); a
  /// failure to look at it counts as "not a link".
  bool final_by_directory = false;
};

/// `path` (absolute, or relative to root.given()) checked against the root by `rules`. Errors:
/// a refusal "<quoted cleaned path>: path is outside the allowed directory" (for kRootIsLink
/// the quoted root), wrapping confined::ErrPathOutside() and carrying a ConfineDetail; the
/// lookup errors otherwise, unchanged but for a ConfineDetail (kTooManyLinks) on ELOOP.
[[nodiscard]] Expected<std::string> Confine(const FileReader& disk, const ConfinedRoot& root,
                                            std::string_view path,
                                            const ConfineRules& rules = {});

/// The regular file `path` (absolute, or relative to root.given()) read once Confine with
/// `rules` (kResolve) placed it inside the root. What is opened is the path Confine resolved,
/// with no symbolic link followed on the way (ReadFileNoLinksAt): a link put in place after
/// the check fails the read ("open path: too many levels of symbolic links") rather than
/// leading out. Errors: Confine's unchanged, then the read's, naming the resolved path (a
/// missing file: "open path: no such file or directory", kNotFound).
[[nodiscard]] Expected<std::string> ReadConfined(const FileReader& disk, const ConfinedRoot& root,
                                                 std::string_view path, std::size_t max_bytes,
                                                 const ConfineRules& rules = {});

/// True when the relative `path`, cleaned, climbs above where it starts ("..", "../x",
/// "a/../../x"); the lexical test for names that must stay below a directory.
[[nodiscard]] bool ClimbsOut(std::string_view path);

}  // namespace vorn::fs
