#pragma once
// The agents' usage-limit records and the limit reports of a run: the windows and reading
// attempts kept in each agent's health entry (recordLimit, recordLimitAttempt, recordQuota,
// captureQuota), the Claude usage report parser, the pause of the limit monitor and the
// retry-after hints of structured failures, and what a run does when its agent reaches a
// usage limit (reportLimit, reportResumed). Also the environment of Claude Code processes.

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/quota.h"

namespace vorn::aiworker {

class Codex;
class Worker;
class execution;

/// The failure codes of a reading attempt, kept in `fetch_error`.
inline constexpr std::string_view kLimitsReadFailed = "limits_read_failed";
inline constexpr std::string_view kLimitsUnavailable = "limits_unavailable";
inline constexpr std::string_view kLimitsUnsupported = "limits_unsupported";
/// The sources of recorded windows.
inline constexpr std::string_view kCodexLimitSource = "codex_rpc";
inline constexpr std::string_view kClaudeLimitSource = "claude_usage";
/// The longest window name kept, in bytes.
inline constexpr std::size_t kMaxLimitWindowName = 80;
/// The longest line of a Claude usage report, in bytes (2 MiB).
inline constexpr std::size_t kMaxClaudeUsageLine = 2 << 20;
/// A retry-after hint must be above 0 and below this many seconds (365 days).
inline constexpr double kMaxRetryAfterSeconds = 31'536'000;

/// "limits_unsupported": the Claude command printed no usage report. A shared value,
/// recognised with Is through any wrapping. (errLimitsUnavailable is in quota.h.)
const Error& errLimitsUnsupported();

/// A failed reading: a code (kLimitsReadFailed) and the pause the provider asked for (zero
/// when none). The error carrying it has the code as its message; found with
/// `error.As<limitReadError>()`.
class limitReadError final : public ErrorDetail {
 public:
  limitReadError(std::string code, clock::Clock::Duration retry_after)
      : Code(std::move(code)), RetryAfter(retry_after) {}
  ~limitReadError() override;

  std::string Code;
  clock::Clock::Duration RetryAfter;
};
/// The error carrying limitReadError{code, retry_after}, its message `code`.
[[nodiscard]] Error newLimitReadError(std::string code, clock::Clock::Duration retry_after);

/// Records one window for `agent` under the worker's healthMu (the record is copied and
/// stored back whole). `window` holds the name, the remaining percentage or none, the reset
/// text, the updated text, the duration, the source, the status and its time. With a
/// percentage: it must be finite and within 0 to 100 (else nothing is recorded), the updated
/// time is now, and a window of the same name is replaced whole. Without one: the updated time
/// is the given text (now when empty), and a window of the same name keeps everything but a
/// given status and its time. A given status is stamped with now. New names are appended, so
/// windows stay in the order first recorded. Times are the worker clock's, RFC 3339 in UTC.
void recordLimit(Worker& worker, const std::string& agent, limitWindow window);

/// Records a reading attempt for `agent` made at `attempt`, under healthMu: `fetch_error` is
/// `code` (empty: success) and `last_attempt_at` the time (RFC 3339 in UTC, up to nine
/// fractional digits), unless the recorded `last_attempt_at` is later than `attempt` (one
/// that cannot be read counts as the earliest): then nothing changes.
void recordLimitAttempt(Worker& worker, const std::string& agent, clock::Clock::WallTime attempt,
                        std::string_view code);

/// Records the valid Codex windows of a snapshot for the agent "codex": `primary`, then
/// `secondary`, each with remaining 100 − used, the `resetsAt` second as RFC 3339 in UTC
/// without fractions when it is 1 or more, its duration and the source "codex_rpc". The limit
/// id is not used. For the turn driver's `account/rateLimits/updated` notifications (limit id
/// empty or "codex"), waitForQuota and captureQuota; recordCodexQuota is the same for a worker.
void recordQuota(execution& run, std::string_view limit_id,
                 const std::optional<quotaWindow>& primary,
                 const std::optional<quotaWindow>& secondary);
void recordCodexQuota(Worker& worker, const std::optional<quotaWindow>& primary,
                      const std::optional<quotaWindow>& secondary);

/// Reads the Codex quota through the run's app-server (readQuota) and records it for the
/// agent "codex": a failed reading as an attempt with "limits_read_failed", a reading without
/// a valid window as one with "limits_unavailable", else the windows and a clean attempt, all
/// at the time the reading started. Never fails. Called when a Codex run has started its
/// app-server and when it ends.
void captureQuota(const Context& ctx, execution& run, Codex& codex);

/// The pause of the limit monitor before its next reading: 60 s without failures; after n
/// consecutive failures 60, 120, 300 s for n = 1, 2, 3 and 900 s from 4 on; a longer
/// retry-after of a limitReadError in `last` wins.
clock::Clock::Duration limitRetry(std::int64_t failures, const Status& last);

/// The retry-after hint of a JSON payload: the largest value of every member, at any depth
/// (every member's value and every array element are walked), whose key, with "-" and "_"
/// removed and lower-cased, is "retryafter" or "retryafterseconds". A number, or a text that
/// parses as one, above 0 and below 31,536,000 is that many seconds (fractions kept); another
/// text that parses as an HTTP date (IMF-fixdate, RFC 850, asctime) gives the time from `now`
/// to it. Zero when there is none, the payload is no JSON, or every date is past.
clock::Clock::Duration structuredRetryAfter(std::string_view payload, clock::Clock::WallTime now);

/// A rejected Codex request (an error carrying codexRPCError) as a limitReadError
/// "limits_read_failed" with the retry-after of its raw payload; any other error unchanged.
[[nodiscard]] Error codexLimitError(const Error& error, clock::Clock::WallTime now);

/// Parses a Claude usage report (stream-JSON lines of at most 2 MiB, each a JSON object) and
/// records its windows for the agent "claude". A line with `is_error` true fails at once with
/// a limitReadError "limits_read_failed" and the line's retry-after. An `assistant` line with
/// a non-null `usage_report` gives the windows of its `rate_limits.limits`: an entry is kept
/// when its percent is finite within 0 to 100, its name (kind, `session` as "five_hour" and
/// `weekly_all` as "seven_day", then ":" and the scope's model and surface display names when
/// given) is not empty and at most 80 bytes, and its `resets_at` is empty or RFC 3339;
/// remaining 100 − percent, the reset as given, 300 minutes for "five_hour", 10,080 for
/// "seven_day", else 0, source "claude_usage". Other lines are ignored. Errors: a line that is
/// no JSON object, a report that does not parse, or a read error (the parse's error);
/// errLimitsUnsupported without a report; errLimitsUnavailable without a window. Nothing is
/// recorded unless it succeeds.
[[nodiscard]] Status parseClaudeUsage(Worker& worker, std::istream& output);

/// "Codex" for any agent but "claude", "Claude" for it.
std::string_view agentDisplayName(std::string_view agent);

/// Reports that the run's agent reached its usage limit, resetting at `reset`: the agent is
/// marked unavailable until then ("codex_limit", or "claude_limit" for Claude) and a presence
/// heartbeat sent (its failure ignored). A run given with agent hand-off, and a chat run when
/// the server uses the suspension protocol, get newQuotaError(reset) back. Others emit the
/// event "rate_limited" (status "waiting", the reason as error, `resume_at` and data
/// {"resume_at":…}, RFC 3339 in UTC without fractions); then a review run gets
/// errReviewReleased, any other logs "Codex limit reached; waiting until TIME" and gets no
/// error. An emit failure is returned.
[[nodiscard]] Status reportLimit(const Context& ctx, execution& run, clock::Clock::WallTime reset);

/// Reports that the run's agent may go on: its unavailability cleared, "Codex limit reset;
/// resuming" (or Claude) logged, the event "resumed" with status "running" emitted; the emit's
/// error.
[[nodiscard]] Status reportResumed(const Context& ctx, execution& run);

/// The environment of an agent process whose temporary directory is `temp_dir`: codexEnv of
/// `environment` ("NAME=value" entries, the process's in production) without its TMPDIR, TMP
/// and TEMP, then those three set to `temp_dir`.
std::vector<std::string> agentEnv(std::span<const std::string> environment,
                                  std::string_view temp_dir);
/// The environment of Claude Code processes: agentEnv without CLAUDECODE,
/// CLAUDE_CODE_ENTRYPOINT, MCP_TOOL_TIMEOUT, CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT and
/// CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS, then MCP_TOOL_TIMEOUT and
/// CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT set to 172800000 and CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS to
/// 0, so an inherited value never survives.
std::vector<std::string> claudeEnv(std::span<const std::string> environment,
                                   std::string_view temp_dir);

/// `t` as RFC 3339 in UTC with up to nine fractional digits (trailing zeros dropped).
std::string limitTime(clock::Clock::WallTime t);

}  // namespace vorn::aiworker
