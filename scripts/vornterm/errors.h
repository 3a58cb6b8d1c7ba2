#pragma once
// The errors of the terminal's own commands and services in this build.

#include <string_view>

#include "platform/base/error.h"

namespace vorn::vornterm {

/// `<what> is not available in this build` (kUnimplemented): a command or a service whose
/// package this build does not include (a command's name).
Error NotInThisBuild(std::string_view what);

}  // namespace vorn::vornterm
