#pragma once
// Review runs and review answers (execution::review and execution::needsReviewCorrection,
// declared with the execution in run.h).
//
// A review answer is one JSON object and nothing else: "decision" (approved or
// changes_requested), "summary" (not blank) and "findings" (a list, possibly empty, never
// null). A finding holds "repository" (optional), "title" and "body" (not blank), "file"
// (empty, or relative inside the checkout), "line" and "priority" (required, 0 to 3). Unknown
// keys are refused at both levels. Priorities 0 to 2 block: approved requires none,
// changes_requested at least one. The accepted text is the answer byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/fields.h"

namespace vorn::aiworker {

/// One finding of a review answer.
struct reviewFinding {
  std::string Repository;
  std::string Title;
  std::string Body;
  std::string File;
  std::int64_t Line = 0;
  /// Required: absent or null is refused.
  std::optional<std::int64_t> Priority;
};
const json::Record<reviewFinding>& reviewFindingJson();

/// A review answer.
struct reviewAnswer {
  std::string Decision;
  std::string Summary;
  std::vector<reviewFinding> Findings;
};
const json::Record<reviewAnswer>& reviewAnswerJson();

/// Lower-case phrases that mark an agent failure another review attempt would repeat.
inline constexpr std::array<std::string_view, 22> permanentReviewFailures = {
    "permission",      "not permitted",          "access denied",     "eacces",
    "eperm",           "sandbox",                "unauthorized",      "forbidden",
    "authentication",  "not signed in",          "not logged in",     "too old",
    "update codex",    "context window",         "contextwindowexceeded",
    "context_length",  "context length",         "maximum context",   "too many tokens",
    "prompt is too long", "input is too long",   "invalid_request"};

/// Validates a review answer and returns its text unchanged. Errors, the first that applies:
/// "invalid review result", "missing review priority", "invalid review finding %d: %s",
/// "invalid review decision".
[[nodiscard]] Expected<std::string> parseReviewResult(std::string_view answer);

/// The first problem of one finding, or empty: "empty title", "empty body", "file must be a
/// relative path inside the checkout", "line must be at least 1", "negative line",
/// "priority must be 0-3".
std::string reviewFindingProblem(std::string_view title, std::string_view body,
                                 std::string_view file, std::int64_t line,
                                 std::int64_t priority);

/// Whether another attempt of a review that failed with `error` could succeed: not for
/// errAgentPolicyRejected, errCodexOverloaded, errTurnStartFailed, a worker API error, a
/// rejected Codex request, or a message holding one of permanentReviewFailures (any case).
bool reviewRetryable(const Error& error);

/// The changed paths of a diff listing split at white space: the first five, then "..." when
/// there are more, joined with ", ".
std::string reviewChangedPaths(std::string_view listing);

/// The correction state of one agent turn and the follow-up turns it sends in the same
/// conversation: whether the corrected answer was already asked for.
struct reviewCorrection {
  bool Asked = false;
};

/// The prompt that asks the agent once for a corrected answer after `problem`.
std::string reviewCorrectionPrompt(const Error& problem);

}  // namespace vorn::aiworker
