#pragma once
// The CI API as the worker speaks it: the request body of the result-like actions (update),
// the answer that is not 200 (ciAPIError), the rules that say which failures may be repeated
// (transientCIError, retryCIHeartbeat) and the bodies of the bundle and prepared hand-offs.
// The call itself is Worker::api (worker.h).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "scripts/cicd/live_log.h"

namespace vorn::cicd {

/// The most of a reply that is read: 2 MiB.
inline constexpr std::size_t kMaxReplyBytes = 2 << 20;
/// The whole of one direct request (without a requester).
inline constexpr std::chrono::seconds kDirectRequestLimit{15};
/// The pause between two attempts of retryAPI.
inline constexpr std::chrono::seconds kRetryPause{1};
/// How long failed heartbeats are tolerated after the last successful one.
inline constexpr std::chrono::seconds kHeartbeatTolerance{60};

/// The detail of a call that reached the server and was answered with a status other than
/// 200. The error's message is "CI API %s: HTTP %d" (the action, the status).
class ciAPIError final : public ErrorDetail {
 public:
  ciAPIError(std::string action, int status) : Action(std::move(action)), Status(status) {}
  std::string Action;
  int Status;
};
/// The error of `action` answered with `status` (kUnavailable for 5xx, else kFailedPrecondition).
Error CIAPIError(std::string_view action, int status);

/// The request body of the claim, heartbeat, secret and result actions, in its key order:
/// "cleanup_complete" only when true, "progress" only when set, "remote_started" when set,
/// "phase" when not empty, then "run_id", "lease", "success" and "log" always.
struct update {
  bool cleanup_complete = false;
  std::optional<logProgress> progress;
  std::optional<bool> remote_started;
  std::string phase;
  std::string run_id;
  std::string lease;
  bool success = false;
  std::string log;
};
const json::Record<update>& UpdateJson();

/// Whether a failed call may be repeated: a ciAPIError in the chain decides alone (5xx);
/// otherwise a failure of the HTTP exchange itself (of the direct client, kUnavailable or
/// kDeadlineExceeded, or one the account client marks as its transport's), or a reply that
/// ended, or ended early, while it was decoded. Refusals of the account client (no login, an
/// expired session, a refused path) are not.
bool transientCIError(const Error& error);

/// Whether a failed heartbeat is still tolerated: it is transient and less than 60 s passed
/// between the last successful heartbeat and `now`.
bool retryCIHeartbeat(const Error& error, std::chrono::steady_clock::time_point last_success,
                      std::chrono::steady_clock::time_point now);

/// "EOF" (kDataLoss): a reply that held no value at all. Recognise it with Error::Is.
const Error& ErrReplyEnded();

/// The body of the bundle action: "run_id", "lease", "bundle" (standard base64, padded).
json::Value BundleBody(std::string_view run_id, std::string_view lease, std::string_view bundle);

/// The body of the prepared action: "run_id", "lease", "cleanup_complete" when given (an
/// application stage always gives it), then "prepared" {"archive": standard base64, padded;
/// "schedule": the JSON text embedded as JSON, null when empty; "images" when `images` is set
/// and has members}. Fails when `schedule` is not one JSON value.
[[nodiscard]] Expected<json::Value> PreparedBody(std::string_view run_id, std::string_view lease,
                                                 std::optional<bool> cleanup_complete,
                                                 std::string_view archive,
                                                 std::string_view schedule,
                                                 const json::Value* images);

}  // namespace vorn::cicd
