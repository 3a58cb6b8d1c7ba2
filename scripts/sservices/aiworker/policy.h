#pragma once
// Policy rejections of Codex failure payloads (codexPolicyFailure) and how a run ends on one
// (rejectCodexPolicy).

#include <cstddef>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::aiworker {

class execution;

/// The most of a rejected payload written to the run log; a longer one is cut and marked.
inline constexpr std::size_t kPolicyLogBytes = 8000;
inline constexpr std::string_view kPolicyLogTruncated = " [truncated]";

/// True when the payload (raw JSON) is an object marking a policy rejection: its member
/// `codexErrorInfo` or `code` is a marker text or an object with a marker key, or its member
/// `error` or `data` is an object for which this holds. A marker is a text that, with every
/// "_" removed, is "cyberPolicy" in any letter case. Member names match exactly; a marker
/// anywhere else (a message, a top-level key, an array) does not count. False for no JSON.
bool codexPolicyFailure(std::string_view payload);

/// Writes "Codex policy rejection: %q" to the run log: the payload redacted, then cut to its
/// first 8,000 bytes with " [truncated]" added when longer, quoted as Go's strconv.Quote
/// quotes. Returns errAgentPolicyRejected, which ends the run.
[[nodiscard]] Error rejectCodexPolicy(execution& run, std::string_view payload);

}  // namespace vorn::aiworker
