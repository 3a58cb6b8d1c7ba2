#pragma once
// The check of a script's arguments against the options it declares (CheckScriptArgs), which
// args:allow runs.

#include <span>
#include <string>

#include "platform/base/error.h"

namespace vorn::terminal {

/// Checks a script's arguments against its declared options, walking them from the first:
/// every argument must be --NAME or --NAME=VALUE with NAME given once; a name in `flags`
/// (which wins over `values`) takes no value; a name in `values` needs a non-empty value
/// after "=", or the next argument when that exists and does not begin with "-" (an empty
/// next argument counts as the value). Fails (kInvalidArgument) with the first violation:
/// "unexpected script argument %q", "script argument --%s is repeated", "script argument
/// --%s does not take a value", "script argument --%s requires a value" or "unknown script
/// argument --%s".
[[nodiscard]] Status CheckScriptArgs(std::span<const std::string> args,
                                     std::span<const std::string> flags,
                                     std::span<const std::string> values);

}  // namespace vorn::terminal
