#pragma once
// The one runner of every outside program a CI job starts (git, this program's scripts,
// docker): what the program sees of the worker's environment and the job's secret, and what
// comes back of its output.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/command.h"

namespace vorn::outside {
struct Outside;
}

namespace vorn::cicd {

/// What a run gives back: its output, as the CI server may see it, and its failure.
struct Outcome {
  std::string output;
  Status status;
};

/// Runs `program` (a name without a slash is found on the worker's own PATH) with `args` in
/// `dir` through `outside.launcher` and waits for it. Its environment: the worker's own
/// without VORN_ENCRYPT_PASSWORD and every VORN_CI_* variable, then GIT_TERMINAL_PROMPT=0,
/// then `env` ("NAME=value") in order, then VORN_ENCRYPT_PASSWORD=`secret` when `secret` is
/// not empty; a later entry for a name wins. Standard output and error go to one boundedLog
/// and, through commandLog, to the live log `ctx` carries. When `ctx` ends the program's
/// process group is terminated and killed 3 s later; output pipes that processes left behind
/// hold open are waited for at most 3 s after the program ended. The output is the first
/// 131,072 bytes, less as many final bytes as `secret` has when it was cut, redacted of
/// `secret`, with "\n[truncated]" after it when it was cut. The status is the launcher's
/// failure (a non-zero exit, a kill, a program that cannot start), returned together with
/// whatever output came.
[[nodiscard]] Outcome command(const Context& ctx, const outside::Outside& outside,
                              std::string_view dir, std::string_view program,
                              std::span<const std::string> args, std::string_view secret,
                              std::span<const std::string> env);

/// The environment `command` gives a program, as the launcher's entries in order (the
/// launcher lets a later entry for a name win): every variable of the worker's own
/// environment but VORN_ENCRYPT_PASSWORD and VORN_CI_*, GIT_TERMINAL_PROMPT=0, `env`, then
/// VORN_ENCRYPT_PASSWORD=`secret` when `secret` is not empty. Entries without a name are left
/// out.
std::vector<process::EnvVar> commandEnvironment(std::string_view secret,
                                                std::span<const std::string> env);

}  // namespace vorn::cicd
