#pragma once
// CodedError: the error detail that carries a process exit status, and the lookup of the
// exit code an error asks for.

#include <optional>

#include "platform/base/error.h"

namespace vorn::cerr {

/// An error detail with an exit code. The error a failed child process reports carries one
/// (its own exit status); no error of the tool's own does.
using CodedError = ::vorn::ExitCodeDetail;

/// The exit code of the first CodedError in the chain, or nullopt.
inline std::optional<int> FindExitCode(const Error& err) {
  if (const CodedError* coded = err.As<CodedError>()) return coded->ExitCode();
  return std::nullopt;
}

}  // namespace vorn::cerr
