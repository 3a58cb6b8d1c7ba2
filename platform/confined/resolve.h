#pragma once
// Resolution of a path against a root directory on the real file system: symbolic links are
// evaluated, names that do not exist yet are kept as written, and a result outside the root
// is refused with an error wrapping ErrPathOutside(). These are the checks made before a
// Root handle confines the actual opening a second time.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::confined {

/// The path made absolute against the process's working directory and cleaned. Fails only
/// when the working directory cannot be read ("getwd: ...").
[[nodiscard]] Expected<std::string> Abs(std::string_view path);

/// The absolute path with every symbolic link of the path evaluated (realpath(3)). Fails
/// with the system's error ("lstat path: ..."); a missing element is kNotFound.
[[nodiscard]] Expected<std::string> EvalSymlinks(std::string_view path);

/// EvalSymlinks of the longest existing ancestor of the path, with the elements below it
/// that do not exist yet appended as written. Failures other than a missing element are
/// returned unchanged; when not even the top exists, that not-found error is returned.
[[nodiscard]] Expected<std::string> ResolveExistingPrefix(std::string_view path);

/// The absolute, link-resolved form of `path` (relative paths are taken relative to `root`)
/// when it lies at or below the link-resolved root. Errors: the working directory's error
/// when `root` is relative and it cannot be read; "resolve root: <cause>" when the root's
/// links cannot be evaluated; ResolveExistingPrefix's errors unchanged; and, for a result
/// outside the root, "<quoted cleaned path>: path is outside the allowed directory", which
/// wraps ErrPathOutside().
[[nodiscard]] Expected<std::string> ResolveWithinRoot(std::string_view root, std::string_view path);

}  // namespace vorn::confined
