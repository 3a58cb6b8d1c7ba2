#include "scripts/sservices/aiworker/outcome.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"

namespace vorn::aiworker {

const json::Record<executionCheck>& executionCheckJson() {
  static const json::Record<executionCheck> table =
      json::Fields<executionCheck>("aiworker.executionCheck")
          .Text("name", &executionCheck::Name)
          .Text("result", &executionCheck::Result)
          .Text("details", &executionCheck::Details, json::kOmitEmpty);
  return table;
}

const json::Record<executionOption>& executionOptionJson() {
  static const json::Record<executionOption> table =
      json::Fields<executionOption>("aiworker.executionOption")
          .Text("label", &executionOption::Label)
          .Text("description", &executionOption::Description);
  return table;
}

const json::Record<executionQuestion>& executionQuestionJson() {
  static const json::Record<executionQuestion> table =
      json::Fields<executionQuestion>("aiworker.executionQuestion")
          .Text("id", &executionQuestion::ID)
          .Text("question", &executionQuestion::Question)
          .List("options", &executionQuestion::Options, executionOptionJson());
  return table;
}

const json::Record<executionOutcome>& executionOutcomeJson() {
  static const json::Record<executionOutcome> table =
      json::Fields<executionOutcome>("aiworker.executionOutcome")
          .Raw("tool_result", &executionOutcome::ToolResult, json::kOmitEmpty)
          .List("changes", &executionOutcome::Changes, json::kOmitEmpty)
          .List("checks", &executionOutcome::Checks, executionCheckJson(), json::kOmitEmpty)
          .List("follow_ups", &executionOutcome::FollowUps, json::kOmitEmpty)
          .Text("status", &executionOutcome::Status)
          .Text("summary", &executionOutcome::Summary)
          .List("questions", &executionOutcome::Questions, executionQuestionJson(),
                json::Empty::kNull)
          .Strict();
  return table;
}

namespace {

bool Blank(std::string_view text) { return gosem::TrimSpace(text).empty(); }

Status Invalid(std::string message) {
  return Fail(std::move(message), ErrorCode::kInvalidArgument);
}

}  // namespace

Status parseExecutionOutcome(std::string_view text, executionOutcome& outcome) {
  const auto invalid = [](const Error& cause) {
    return Fail(Error::WithCause("invalid execution result: " + cause.message(), cause,
                                 ErrorCode::kInvalidArgument));
  };
  Expected<json::ParsedPrefix> first = json::ParseFirst(text);
  if (!first) return invalid(first.error());
  if (Status read = executionOutcomeJson().ReadIntoStrict(first->value, outcome); !read) {
    return invalid(read.error());
  }
  if (Expected<json::Value> whole = json::Parse(text); !whole) return invalid(whole.error());

  if (Blank(outcome.Summary) || outcome.Summary.size() > kMaxOutcomeSummaryBytes) {
    return Invalid("execution result requires a summary of at most 16000 bytes");
  }
  if (outcome.Changes.size() > kMaxOutcomeListEntries ||
      outcome.Checks.size() > kMaxOutcomeListEntries ||
      outcome.FollowUps.size() > kMaxOutcomeListEntries) {
    return Invalid("report lists may contain at most 50 entries");
  }
  for (const auto* list : {&outcome.Changes, &outcome.FollowUps}) {
    for (const std::string& entry : *list) {
      if (Blank(entry) || entry.size() > kMaxOutcomeEntryBytes) {
        return Invalid("invalid report list entry");
      }
    }
  }
  for (const executionCheck& check : outcome.Checks) {
    const bool result_ok =
        check.Result == "passed" || check.Result == "failed" || check.Result == "not_run";
    if (Blank(check.Name) || check.Name.size() > kMaxCheckNameBytes ||
        check.Details.size() > kMaxCheckDetailsBytes || !result_ok) {
      return Invalid("invalid report check");
    }
  }
  if (outcome.Status != "completed" && outcome.Status != "blocked" &&
      outcome.Status != "waiting") {
    return Invalid("execution status must be completed, blocked or waiting");
  }
  if (outcome.Status == "waiting") {
    if (outcome.Questions.empty() || outcome.Questions.size() > kMaxOutcomeQuestions) {
      return Invalid("waiting requires 1-3 questions");
    }
    std::set<std::string> seen;
    for (const executionQuestion& question : outcome.Questions) {
      if (Blank(question.ID) || question.ID.size() > kMaxQuestionIDBytes ||
          !seen.insert(question.ID).second || Blank(question.Question) ||
          question.Question.size() > kMaxQuestionBytes ||
          question.Options.size() > kMaxQuestionOptions) {
        return Invalid("invalid execution question");
      }
      for (const executionOption& option : question.Options) {
        if (Blank(option.Label) || option.Label.size() > kMaxOptionLabelBytes ||
            option.Description.size() > kMaxOptionDescriptionBytes) {
          return Invalid("invalid execution question option");
        }
      }
    }
  } else if (!outcome.Questions.empty()) {
    return Invalid("only waiting results may contain questions");
  }
  return Ok();
}

const std::string_view outcomeFormatInstruction =
    "Finish with ONLY a JSON object: "
    "{\"status\":\"completed\"|\"blocked\"|\"waiting\",\"summary\":\"...\",\"questions\":[]}. "
    "Optional fields: changes (string array), checks (array of objects with name, result: "
    "passed|failed|not_run, details), follow_ups (string array). At most 50 entries per list, "
    "2000 bytes per change/follow-up, 200 bytes per check name, 4000 bytes per details. Mark "
    "passed only for recorded worker exit 0; use not_run for checks not run. Use completed "
    "only when the approved implementation and relevant checks are finished. Use blocked for "
    "an unmet dependency, unavailable access, or required work you cannot complete; explain "
    "the concrete blocker and what will resolve it. Use waiting when a user answer is "
    "required, with 1-3 questions shaped as "
    "{\"id\":\"stable_id\",\"question\":\"...\",\"options\":[{\"label\":\"...\","
    "\"description\":\"...\"}]}; options may be empty. Otherwise questions must be empty. "
    "Never classify a request for sources, credentials, or a decision as completed. A "
    "successful generator or finished agent turn alone is not task completion. Do not wrap "
    "JSON in Markdown.";

executionBlocked::~executionBlocked() = default;

Error newExecutionBlocked(std::string summary, executionOutcome outcome, std::string code,
                          std::string detail) {
  std::string message = code.empty() ? summary : code;
  return Error::WithDetail(std::move(message), ErrorCode::kFailedPrecondition,
                           std::make_shared<executionBlocked>(std::move(summary), std::move(outcome),
                                                              std::move(code), std::move(detail)));
}

}  // namespace vorn::aiworker
