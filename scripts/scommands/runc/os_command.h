#pragma once
// The one way the local run commands run an outside program to its end: on the tool's own
// standard streams, bound to the context, with the command line named in its errors and the
// values of "--env NAME=value" arguments masked wherever a command line is printed.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/process_launcher.h"

namespace vorn::runc {

/// Runs `program` with `args` through `launcher` in `dir` (empty: the tool's), with the
/// tool's standard input, output and error and the tool's environment with `extra_env`
/// ("NAME=value" entries, each replacing a variable of that name) over it; a program name
/// without a slash is looked up on the search path. The child is killed when `ctx` ends.
/// Fails with "command %s aborted: %w" (the printed command line, the context's error) once
/// the context has ended, otherwise with "command %s failed: %w" around the launcher's error,
/// whose ExitStatus stays reachable so that the child's exit status becomes the tool's.
[[nodiscard]] Status RunOSCommandEnv(const Context& ctx, process::ProcessLauncher& launcher,
                                     const std::string& dir,
                                     const std::vector<std::string>& extra_env,
                                     const std::string& program,
                                     const std::vector<std::string>& args);

/// "docker a b": the program, then the arguments joined with spaces, unquoted; an argument
/// holding "=" right after an "--env" argument is shown as its name and "=***".
std::string FormatCommand(std::string_view program, const std::vector<std::string>& args);

}  // namespace vorn::runc
