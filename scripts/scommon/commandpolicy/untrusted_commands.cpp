/*
 * Keeps the allowed command names in one constant sorted array, handed out whole as a span or
 * searched for a single name.
 */
#include "scripts/scommon/commandpolicy/untrusted_commands.h"

#include <algorithm>
#include <array>

namespace vorn::commandpolicy {
namespace {

// Insert new names in byte order and raise the count with them; too large a count would leave
// empty names at the end and break the order.
constexpr std::array<std::string_view, 24> kUntrustedCommands = {
    "args:allow",      "block-content:from-markdown",
    "build:info",      "clean",
    "data:load",       "docker:build",
    "docker:compose:generate", "env:load",
    "file:render",     "flow:for",
    "flow:if",         "flow:retry",
    "fs:build",        "gen",
    "modules:sync",    "re",
    "run:docker",      "run:parallel",
    "run:scope",       "run:script",
    "translate:json",  "version",
    "view:validate",   "watch:changes",
};

}  // namespace

std::span<const std::string_view> UntrustedCommands() { return kUntrustedCommands; }

bool IsUntrustedCommand(std::string_view name) {
  // Binary search is correct only on a sorted array; it compares whole names, so "Gen" does not
  // match "gen".
  return std::binary_search(kUntrustedCommands.begin(), kUntrustedCommands.end(), name);
}

}  // namespace vorn::commandpolicy
