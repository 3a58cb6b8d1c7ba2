#pragma once
// The project's environment files: their kinds and names, loading them into the process
// environment, and reading them without touching it.

#include <initializer_list>
#include <string>

#include "platform/base/error.h"

namespace vorn::envfiles {

enum class Kind { Dev = 0, Private = 1, Deploy = 2, DeployLocal = 3 };

/// Loads the files of `kinds`, in order, into the process environment; a variable already set
/// is never replaced and a missing file is skipped.
[[nodiscard]] Status Load(const std::string& directory, std::initializer_list<Kind> kinds);

}  // namespace vorn::envfiles
