/*
 * Builds the error by putting the given name before a fixed text, with code kUnimplemented.
 */
#include "scripts/vornterm/errors.h"

#include <fmt/core.h>

namespace vorn::vornterm {

Error NotInThisBuild(std::string_view what) {
  return Error(fmt::format("{} is not available in this build", what), ErrorCode::kUnimplemented);
}

}  // namespace vorn::vornterm
