#pragma once
// The outcome document an execute run's agent must finish with, its validation, and the
// blocked outcome that ends a run as blocked.
//
// execution::runExecutionAgent (declared with the execution in run.h) runs the agent turn
// until an acceptable outcome exists: a malformed answer gets one classification prompt (a
// second one in a row ends the run as blocked with "execution_result_rejected"); a completed
// or blocked answer given while recorded command results are new to the agent gets the
// evidence prompt with the result table; a waiting answer becomes a question to the user
// ("outcome-" + a random UUID) whose answer continues the run; an expired question ends it as
// blocked with "question_expired". A completed answer returns its summary with the recorded
// results appended; the execution's prompt is put back on every way out.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"

namespace vorn::aiworker {

/// The limits of an outcome document.
inline constexpr std::size_t kMaxOutcomeSummaryBytes = 16000;
inline constexpr std::size_t kMaxOutcomeListEntries = 50;
inline constexpr std::size_t kMaxOutcomeEntryBytes = 2000;
inline constexpr std::size_t kMaxCheckNameBytes = 200;
inline constexpr std::size_t kMaxCheckDetailsBytes = 4000;
inline constexpr std::size_t kMaxOutcomeQuestions = 3;
inline constexpr std::size_t kMaxQuestionIDBytes = 100;
inline constexpr std::size_t kMaxQuestionBytes = 4000;
inline constexpr std::size_t kMaxQuestionOptions = 5;
inline constexpr std::size_t kMaxOptionLabelBytes = 200;
inline constexpr std::size_t kMaxOptionDescriptionBytes = 1000;

/// One check the agent reports: name, result ("passed", "failed" or "not_run"), details (left
/// out when empty).
struct executionCheck {
  std::string Name;
  std::string Result;
  std::string Details;

  friend bool operator==(const executionCheck&, const executionCheck&) = default;
};
const json::Record<executionCheck>& executionCheckJson();

/// One answer the agent offers with a question.
struct executionOption {
  std::string Label;
  std::string Description;

  friend bool operator==(const executionOption&, const executionOption&) = default;
};
const json::Record<executionOption>& executionOptionJson();

/// One question of a waiting outcome.
struct executionQuestion {
  std::string ID;
  std::string Question;
  std::vector<executionOption> Options;

  friend bool operator==(const executionQuestion&, const executionQuestion&) = default;
};
const json::Record<executionQuestion>& executionQuestionJson();

/// The outcome document: keys in this order, the optional ones left out when empty,
/// `questions` always written (null when there is none).
struct executionOutcome {
  json::RawMessage ToolResult;
  std::vector<std::string> Changes;
  std::vector<executionCheck> Checks;
  std::vector<std::string> FollowUps;
  std::string Status;
  std::string Summary;
  std::vector<executionQuestion> Questions;

  friend bool operator==(const executionOutcome&, const executionOutcome&) = default;
};
const json::Record<executionOutcome>& executionOutcomeJson();

/// Decodes and validates one answer of the agent; the first failing rule gives the error:
/// "invalid execution result: %w" (not one JSON object of the record's keys with only white
/// space after it), "execution result requires a summary of at most 16000 bytes", "report
/// lists may contain at most 50 entries", "invalid report list entry", "invalid report
/// check", "execution status must be completed, blocked or waiting", "waiting requires 1-3
/// questions", "invalid execution question", "invalid execution question option", "only
/// waiting results may contain questions". `outcome` holds what was decoded also on failure.
[[nodiscard]] Status parseExecutionOutcome(std::string_view text, executionOutcome& outcome);

/// The instruction every correction prompt ends with.
extern const std::string_view outcomeFormatInstruction;

/// The codes of a blocked outcome.
inline constexpr std::string_view kExecutionResultRejected = "execution_result_rejected";
inline constexpr std::string_view kQuestionExpired = "question_expired";

/// The end of an execute run as blocked: the summary, the outcome, a code (empty when the
/// agent reported blocked) and a detail. Found with `error.As<executionBlocked>()`; the
/// error's text is the code, else the summary.
class executionBlocked final : public ErrorDetail {
 public:
  executionBlocked(std::string summary, executionOutcome outcome, std::string code,
                   std::string detail)
      : Summary(std::move(summary)), Outcome(std::move(outcome)), Code(std::move(code)),
        Detail(std::move(detail)) {}
  ~executionBlocked() override;

  std::string Summary;
  executionOutcome Outcome;
  std::string Code;
  std::string Detail;
};
/// The error carrying executionBlocked.
[[nodiscard]] Error newExecutionBlocked(std::string summary, executionOutcome outcome,
                                        std::string code, std::string detail = "");

}  // namespace vorn::aiworker
