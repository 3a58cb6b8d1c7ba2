/*
 * Builds the error Parse returns when a command that takes no positional arguments has words left
 * over.
 */
#include "app/terminal/command_base.h"

#include <fmt/format.h>

namespace vorn::terminal {

Error PositionalArgsRefused(std::string_view name) {
  return Error(fmt::format("{} does not accept positional arguments", name),
               ErrorCode::kInvalidArgument);
}

}  // namespace vorn::terminal
