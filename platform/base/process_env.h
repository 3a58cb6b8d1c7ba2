#pragma once
// The process's environment and working directory: the one place each is read. Code outside
// platform/ calls these instead of getenv(3) and getcwd(3) (tools/check_process_state.py
// reports any other call).

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn {

/// The variable's value in the process environment, or nullopt when it is not set. Not safe
/// while another thread changes the environment (setenv).
std::optional<std::string> LookupProcessEnv(std::string_view name);

/// The process's current working directory as the system reports it (absolute, links
/// resolved), or "getwd: <reason>" with the errno's code, e.g. kNotFound when the directory
/// has been removed.
[[nodiscard]] Expected<std::string> ProcessWorkingDirectory();

}  // namespace vorn
