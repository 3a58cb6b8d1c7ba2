#pragma once
// The Codex rate-limit snapshot (quotaWindow, quotaSnapshot, readQuota), when an exhausted
// quota resets (resetAt), the usage-limit test of a Codex failure payload (quotaFailure) and
// the wait of a run whose turn failed on a usage limit (waitForQuota).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/json/value.h"

namespace vorn::aiworker {

class Codex;
class execution;

/// "limits_unavailable": a reading held no usable window, or the snapshot of the limit id
/// "codex" is not in the reply. A shared value, recognised with Is through any wrapping.
const Error& errLimitsUnavailable();

/// The request that reads the snapshot, and its time limit.
inline constexpr std::string_view kRateLimitsRead = "account/rateLimits/read";
inline constexpr std::chrono::seconds kQuotaReadTimeout{10};
/// The reset assumed when no exhausted window says when it resets.
inline constexpr std::chrono::seconds kDefaultQuotaWait{60};
/// The texts of the two ways a wait ends with the app-server.
inline constexpr std::string_view kQuotaWaitDisconnected =
    "Codex app-server disconnected while waiting for quota";

/// One rate-limit window of the snapshot. `missing` is true when `usedPercent` was absent or
/// null (the percentage is then 0); it is never written.
struct quotaWindow {
  double UsedPercent = 0;
  /// Unix time in seconds.
  std::int64_t ResetsAt = 0;
  std::int64_t WindowDurationMins = 0;
  bool missing = false;
};
/// Reads a window from a JSON object with the members `usedPercent` (number), `resetsAt` and
/// `windowDurationMins` (integers), as Go's decoder would: other members ignored, null as
/// absent. Fails for another kind of value or member.
[[nodiscard]] Expected<quotaWindow> UnmarshalQuotaWindow(const json::Value& value);

/// Present, percentage not missing, finite and within 0 to 100.
bool valid(const std::optional<quotaWindow>& window);
/// Present with a used percentage of 100 or more.
bool exhausted(const std::optional<quotaWindow>& window);

/// One snapshot: its limit id and windows (each may be null).
struct quotaSnapshot {
  std::string LimitID;
  std::optional<quotaWindow> Primary;
  std::optional<quotaWindow> Secondary;

  /// The latest reset after `now` among the exhausted windows (primary, then secondary);
  /// the zero time (epoch) when there is none.
  clock::Clock::WallTime resetAt(clock::Clock::WallTime now) const;
};

/// The reply of account/rateLimits/read: `rateLimits` and `rateLimitsByLimitId`; other
/// members ignored. Fails as UnmarshalQuotaWindow for a member of the wrong kind.
struct rateLimitsReply {
  quotaSnapshot RateLimits;
  std::map<std::string, quotaSnapshot> RateLimitsByLimitID;
};
[[nodiscard]] Expected<rateLimitsReply> UnmarshalRateLimitsReply(const json::Value& value);

/// What readQuota read: the snapshot chosen and the failure, if any. A failed request gives
/// an empty snapshot with its error.
struct quotaReading {
  quotaSnapshot snapshot;
  Status status;
};
/// Sends account/rateLimits/read with null parameters, within 10 s, and takes the snapshot of
/// `rateLimitsByLimitId["codex"]`; else, when that map is absent or empty and the limit id of
/// `rateLimits` is empty or "codex", `rateLimits`; else fails with errLimitsUnavailable.
/// Keeps no state; thread-safe as Codex::Call is.
quotaReading readQuota(const Context& ctx, Codex& codex);

/// True when the payload (raw JSON) names a usage or rate limit: a member's key or text value,
/// in nested objects but never inside an array, that in lower case is one of
/// "ratelimitexceeded", "usagelimitexceeded", "rate_limit_exceeded", "usage_limit_reached",
/// "usage_limit_exceeded". False for a payload that is no JSON.
bool quotaFailure(std::string_view payload);

/// The search of quotaFailure and codexCapacityFailure: true when a key or a text value of an
/// object (the top-level value itself when it is a text), at any depth of objects but never
/// inside an array, equals one of `texts` in lower case.
bool payloadNames(std::string_view payload, std::span<const std::string_view> texts);

/// The wait of a run after a turn failed on a usage limit: reads the quota and records it,
/// reports the limit (reportLimit) with the reset of the exhausted windows (now + 60 s when
/// none has one), waits until then on the worker's clock, and reads again, as long as the
/// reading succeeds and shows a future reset; then reports that the agent resumes
/// (reportResumed) and returns its error. The report's error ends the wait at once (a quota
/// hand-off, a released review, a failed event); the end of the app-server ends it with
/// "Codex app-server disconnected while waiting for quota", the end of `ctx` with its error.
[[nodiscard]] Status waitForQuota(const Context& ctx, execution& run, Codex& codex);

/// Waits `d` on `clock` unless the app-server ends first (`disconnected` as the error) or `ctx`
/// ends (its error). Shared by the quota and capacity waits.
[[nodiscard]] Status waitWithCodex(const Context& ctx, clock::Clock& clock, Codex& codex,
                                   clock::Clock::Duration d, std::string_view disconnected);

}  // namespace vorn::aiworker
