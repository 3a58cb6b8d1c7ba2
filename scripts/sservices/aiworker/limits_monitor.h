#pragma once
// The limit monitor of the worker service: one task per monitored agent reading its usage
// limits once a minute (backing off after failures) and sending them with a presence
// heartbeat. Codex is read through a short-lived app-server, Claude through a non-interactive
// Claude Code command that prints a usage report.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::process {
class ProcessLauncher;
}

namespace vorn::aiworker {

class Worker;
struct AgentConfig;

/// The directory of the readers' working directories, inside the worker directory.
inline constexpr std::string_view kLimitsDirName = ".limits";
/// The time limit of one reading.
inline constexpr std::chrono::seconds kLimitReadTimeout{30};
/// What is kept of the Claude command's output.
inline constexpr std::size_t kClaudeUsageStdoutBytes = 2 << 20;
inline constexpr std::size_t kClaudeUsageStderrBytes = 8000;
/// How long the Claude command's output is waited for after it exited or was killed.
inline constexpr std::chrono::seconds kClaudeUsageOutputWait{3};

/// The 16 arguments of the Claude usage command.
std::vector<std::string> claudeUsageArgs();

/// Runs one monitor task per agent of the worker's Agents whose execute and plan lanes add up
/// to more than 0, and returns once all have ended, which they do when `ctx` ends. Each task:
/// a reading (pollLimits) within 30 s; its attempt recorded with the code ("" on success,
/// else the limitReadError's code, "limits_unsupported", "limits_unavailable" or
/// "limits_read_failed"); a presence heartbeat when the worker has a client (a failure
/// logged as "Limit monitor presence: %v" unless `ctx` ended); then a pause of limitRetry.
/// No failure of a reading reaches the caller.
void monitorLimits(const Context& ctx, Worker& worker, const std::string& worker_dir);

/// One reading for `agent`: `<worker_dir>/.limits/<agent>` and its `tmp` through
/// secureDirectory; the program is the configuration's Binary, or the agent name. Codex: an
/// app-server started there (closed on every way out), readQuota (a failure as
/// codexLimitError), errLimitsUnavailable without a valid window, else the windows recorded.
/// Any other agent: readClaudeUsage.
[[nodiscard]] Status pollLimits(const Context& ctx, Worker& worker, const std::string& worker_dir,
                                const std::string& agent, const AgentConfig& config);

/// What the Claude usage command printed on standard output (at most 2 MiB kept), and how it
/// ran: a start failure or a non-zero exit fails.
struct claudeUsageRun {
  std::string output;
  Status status;
};
/// Runs `executable` with claudeUsageArgs in `dir` with exactly claudeEnv(environment,
/// temp_dir), in its own process group killed whole when `ctx` ends, waiting at most 3 s more
/// for its output; 2 MiB of standard output and 8,000 bytes of standard error are held, the
/// rest dropped.
claudeUsageRun runClaudeUsage(const Context& ctx, process::ProcessLauncher& launcher,
                              std::string_view executable, std::string_view dir,
                              std::string_view temp_dir,
                              std::span<const std::string> environment);

/// Runs the Claude usage command for the worker and parses its output (parseClaudeUsage).
/// Returns `ctx`'s error once it ended; a failed run gives a limitReadError
/// "limits_read_failed" with the largest retry-after of the output's lines.
[[nodiscard]] Status readClaudeUsage(const Context& ctx, Worker& worker,
                                     std::string_view executable, std::string_view dir,
                                     std::string_view temp_dir);

}  // namespace vorn::aiworker
