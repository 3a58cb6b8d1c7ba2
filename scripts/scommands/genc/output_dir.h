#pragma once
// The check of the model's output directory before anything is generated into it.

#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/confine.h"
#include "platform/fs/file_system.h"

namespace vorn::genc {

/// Accepts `out_dir` (as the model declares it) when it is a relative subdirectory of the
/// project `root` (resolved already) whose nearest existing ancestor, its links resolved
/// through `disk` (fs::Confine; "not a directory" ends the existing part as a missing element
/// does), stays inside the root. Errors (kInvalidArgument unless a cause is wrapped):
/// "generated output must be a non-root relative subdirectory" (empty, absolute, ".", ".." or
/// beginning with "../" once cleaned); "generated output %q escapes the application through a
/// symlink"; "resolve generated output %q: %w" (a look-up failure, or no ancestor exists at
/// all).
[[nodiscard]] Status ValidateOutputDirectory(const fs::FileReader& disk,
                                             const fs::ConfinedRoot& root,
                                             std::string_view out_dir);

}  // namespace vorn::genc
