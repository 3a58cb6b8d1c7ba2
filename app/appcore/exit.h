#pragma once
// ExitOnError: the top-level handler that prints a failure and ends the process with its
// exit code.

#include <optional>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::appcore {

/// The exit status a failure asks for: the code of the first CodedError in its chain (a failed
/// child process passes its own through), otherwise 1.
int ExitCodeFor(const Error& err);

/// Does nothing for an absent error; otherwise prints the message and a newline on standard
/// error and ends the process at once with ExitCodeFor(err).
void ExitOnError(const std::optional<Error>& err);
void ExitOnError(const Status& status);
/// A text becomes an error with that text.
[[noreturn]] void ExitOnError(std::string_view text);

}  // namespace vorn::appcore
