#pragma once
// Confinement of local paths to the repository the tool runs in: the process's working
// directory with its own symbolic links resolved. A path that names something outside it,
// lexically ("..") or through a symbolic link, is refused. Nothing here creates, opens or
// changes anything; every call reads the working directory and the disk afresh.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::deployc {

/// The refusals of ValidateLocalPath, plain texts without a cause (kInvalidArgument).
inline constexpr std::string_view kPathNotRelative = "path must be relative to the repository";
inline constexpr std::string_view kPathLeavesRepository = "path must stay inside the repository";
inline constexpr std::string_view kPathEscapesThroughSymlink =
    "path escapes the repository through a symlink";

/// Accepts a repository-relative `path` (it need not exist) whose link-resolved form lies in
/// the link-resolved working directory; links are resolved through `disk`, which stands for
/// the whole disk. Fails, stopping at the first failure, with kPathNotRelative for an empty or
/// absolute path, kPathLeavesRepository when the cleaned path is ".." or starts with "../",
/// the working directory's error or its link resolution's error unchanged,
/// ResolveExistingPrefix's error unchanged, and kPathEscapesThroughSymlink when the resolved
/// path lies outside the resolved working directory.
[[nodiscard]] Status ValidateLocalPath(const fs::FileReader& disk, std::string_view path);

/// The absolute `path` with every symbolic link of its longest existing leading part resolved
/// through `disk` and the missing rest appended as written. A failure other than a missing
/// element (an element below a regular file: "not a directory") is returned unchanged; when
/// not even the top exists, that not-found error.
[[nodiscard]] Expected<std::string> ResolveExistingPrefix(const fs::FileReader& disk,
                                                          std::string_view path);

/// True when `target` is `base` itself or lies below it, judged lexically on the cleaned
/// paths; false otherwise, also when the two cannot be related (one absolute, one relative).
bool PathWithin(std::string_view base, std::string_view target);

}  // namespace vorn::deployc
