#pragma once
// Opening one name below a directory descriptor so that nothing outside that directory is
// ever reached: the kernel's beneath-resolution first and, where it refuses a name, a walk
// of the name one element at a time that follows symbolic links itself, so that an absolute
// link whose target lies inside the directory can be followed too. Used by Root; not part of
// the package's interface.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/confined/unique_fd.h"

namespace vorn::confined {

/// Where names are opened: a directory descriptor and the canonical absolute path of that
/// directory, against which absolute link targets are judged. An empty path refuses every
/// absolute link. The path only decides which targets count as inside; every step is still
/// taken relative to a descriptor held below `fd`. Both belong to the caller (a Root) and
/// must outlive the call they are passed to.
struct Beneath {
  int fd = -1;
  std::string_view real_path;
};

/// Opens `name` (relative, cleaned, not climbing out) below `dir` with open(2) `flags`
/// (O_CLOEXEC added) and, with O_CREAT, `mode`. Relative links are followed while they stay
/// below the directory; an absolute link is followed when its target lies at or below
/// `dir.real_path`, continuing from `dir.fd` with the rest of the target; magic links (such
/// as /proc/self/root) are never followed. At most 40 links are followed. A refused name
/// fails with an error wrapping ErrPathOutside() that quotes `shown`; everything else is the
/// system's error as "op shown: description" (a loop of links is ELOOP).
[[nodiscard]] Expected<UniqueFd> OpenBeneath(Beneath dir, const std::string& name, int flags,
                                             mode_t mode, std::string_view op,
                                             std::string_view shown);

/// Opens `name` (relative, cleaned, not climbing out) below `dir` with open(2) `flags`
/// (O_CLOEXEC added), with O_CREAT `mode`, and the kernel's RESOLVE_BENEATH |
/// RESOLVE_NO_SYMLINKS: no symbolic link is followed anywhere, the final name included, and
/// nothing above `dir` is reached. A link on the way fails with the system's "op shown: too
/// many levels of symbolic links" (ELOOP); a step out of the directory with an error wrapping
/// ErrPathOutside() that quotes `shown`.
[[nodiscard]] Expected<UniqueFd> OpenBeneathNoLinks(int dir, const std::string& name, int flags,
                                                    mode_t mode, std::string_view op,
                                                    std::string_view shown);

/// The absolute path under which the kernel names the directory open at `fd` now
/// (/proc/self/fd), or "" when it cannot be read or the directory has been removed.
std::string KernelPathOf(int fd);

}  // namespace vorn::confined
