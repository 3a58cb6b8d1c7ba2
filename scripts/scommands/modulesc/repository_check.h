#pragma once
// CheckRepository: whether a module checkout may be worked in by Git. A module's repository
// is not trusted, so its .git must be a plain directory of this checkout, and neither its
// own configuration nor an attributes file may make Git run programs or send it elsewhere.

#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/process_launcher.h"
#include "platform/fs/file_system.h"

namespace vorn::modulesc {

/// The checks in order, read through `disk` (a file system standing for "/"), the first
/// failure being the error: `dir` is a real directory (RequireRealDir "module directory");
/// its .git is a directory ("%s is not a Git repository" when missing, "%s: .git must be a
/// directory, not a symlink or gitdir file"); neither .git/commondir nor .git/config.worktree
/// exists ("%s: .git/%s is not allowed in a module"); .git/config is a regular file ("%s:
/// read .git/config: %w", "%s: .git/config must be a regular file"); none of its entries is
/// ForbiddenConfig ("%s: .git/config sets %q, which can run programs or redirect Git; remove
/// it before updating the module", its listing's failure as "%s: %w"); and a
/// .git/info/attributes file is there only while the configuration Git sees from the
/// neutral directory has no filter.* key ("%s: .git/info/attributes is not allowed while Git
/// filters (%q) are configured"). Other file-status errors are returned unchanged.
[[nodiscard]] Status CheckRepository(const Context& ctx, process::ProcessLauncher& launcher,
                                     const fs::FileReader& disk,
                                     std::string_view dir);

/// `path` (absolute) is a directory itself: its link-status error unchanged, "%s %s must not
/// be a symlink" or "%s %s is not a directory" (label, path).
[[nodiscard]] Status RequireRealDir(const fs::FileReader& disk, std::string_view label,
                                    std::string_view path);

}  // namespace vorn::modulesc
