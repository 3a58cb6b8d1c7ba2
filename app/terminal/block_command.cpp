/*
 * Formats the flow commands' help text; the name also opens the usage line, so callers pass
 * `usage` without it.
 */
#include "app/terminal/block_command.h"

#include <fmt/format.h>

namespace vorn::terminal {

std::string FlowCommandDoc(std::string_view name, std::string_view short_desc,
                           std::string_view usage) {
  return fmt::format(
      "Command: {}\nDescription: {}\nUsage: {} {}\nflow:if needs --then, --else or both. SCRIPT "
      "may be supplied as a heredoc. Blocks inherit parent values and isolate changes.\n",
      name, short_desc, name, usage);
}

}  // namespace vorn::terminal
