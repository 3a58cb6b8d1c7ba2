#pragma once
// What every translation command checks of its paths, and the language list it works on.

#include <span>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::translatec {

/// That every non-empty path resolves inside the working directory (terminal::ResolvePath,
/// whose first error is returned unchanged: "path %q must be within the current working
/// directory"). The resolved paths are not kept: callers go on with the paths as given.
[[nodiscard]] Status Confined(const Context& ctx, std::span<const std::string> paths);

/// Every code trimmed of white space, empty ones dropped and later repeats of a code dropped,
/// the order otherwise kept; letter case unchanged.
std::vector<std::string> SupportedLanguages(std::span<const std::string> languages);

}  // namespace vorn::translatec
