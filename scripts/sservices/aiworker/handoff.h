#pragma once
// The hand-off checkpoint: what a run that stops without failing (a usage limit, a question
// to the user, worker control) tells the server about its unfinished work, and the helpers
// that form its fields.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/json/record.h"
#include "scripts/sservices/aiworker/client.h"

namespace vorn::aiworker {

/// The checkpoint of a run's unfinished work, sent under the key "handoff".
struct quotaCheckpoint {
  /// The agent's limit code (limitCode).
  std::string Error;
  /// RFC 3339 in UTC without fractions: the quota's reset, or the time of the checkpoint.
  std::string ResumeAt;
  /// Another worker can continue from what was published.
  bool Portable = false;
  /// The agent's partial output at the stop (checkpointProgress); left out when empty.
  std::string Progress;
  /// The run's repositories; left out when empty.
  std::vector<WorkerRepository> Repositories;
};
const json::Record<quotaCheckpoint>& quotaCheckpointJson();

/// The most of the partial text a checkpoint carries, in bytes.
inline constexpr std::size_t kProgressBytes = 65536;

/// "claude_limit" for the agent "claude", "codex_limit" for any other (also none).
std::string limitCode(std::string_view agent);
/// `redacted` cut to its last kProgressBytes bytes, without the bytes at the cut's start that
/// do not form whole UTF-8 characters.
std::string checkpointProgress(std::string_view redacted);
/// `at` in RFC 3339 UTC, its fraction of a second dropped.
std::string checkpointTime(clock::Clock::WallTime at);

}  // namespace vorn::aiworker

namespace vorn::aiworker {

/// The sending of every finishing call of a stopped run: `attempt` (which builds its body
/// afresh) on a context detached from `ctx` that ends after 60 s on `clock`, until it
/// succeeds or fails with a final APIError; after the n-th transient failure a pause of n
/// seconds, at most 5. The last result is returned, the last failure when the budget ends.
[[nodiscard]] Status sendWithRetries(const Context& ctx, clock::Clock& clock,
                                     const std::function<Status(const Context&)>& attempt);

/// The body of a hand-off and of an input suspension: {"lease", "handoff": the checkpoint}.
json::Value checkpointBody(std::string_view lease, const quotaCheckpoint& checkpoint);

}  // namespace vorn::aiworker
