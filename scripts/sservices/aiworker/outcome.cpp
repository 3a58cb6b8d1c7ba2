/*
 * Turns the agent's final text into a checked executionOutcome and runs the turns needed to get an
 * acceptable one. The record tables nest, so the outcome's table decodes checks, questions and
 * options in one pass, and parseExecutionOutcome then applies the limits to the result.
 * runExecutionAgent sends every response that is not overtaken by an open question through that
 * parser and then returns, fails or loops with a new prompt. In the loop `base` grows with each
 * answered question, while `prompt` is rebuilt from it for the next turn. The lease is shared
 * state and is touched only under stateMu.
 */
#include "scripts/sservices/aiworker/outcome.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/types/id.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/questions.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/tool_reports.h"

namespace vorn::aiworker {

// The table is a function-local static, built once on the first call. The tables that refer to
// each other therefore need no particular initialisation order, and the returned reference stays
// valid.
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

// Options are decoded and written through their own table, so a change to the keys of
// executionOption belongs there.
const json::Record<executionQuestion>& executionQuestionJson() {
  static const json::Record<executionQuestion> table =
      json::Fields<executionQuestion>("aiworker.executionQuestion")
          .Text("id", &executionQuestion::ID)
          .Text("question", &executionQuestion::Question)
          .List("options", &executionQuestion::Options, executionOptionJson());
  return table;
}

// The order of the calls is the order of the keys when writing. Strict() refuses unknown keys, and
// `questions` has no omit rule but is written as null when empty.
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

// White space alone counts as blank, so " \n" is refused wherever a text is required.
bool Blank(std::string_view text) { return gosem::TrimSpace(text).empty(); }

Status Invalid(std::string message) {
  return Fail(std::move(message), ErrorCode::kInvalidArgument);
}

}  // namespace

// The checks run from the document's form to its smallest parts and stop at the first failure, so
// their order decides which message the agent sees. The limits count bytes, not characters.
Status parseExecutionOutcome(std::string_view text, executionOutcome& outcome) {
  const auto invalid = [](const Error& cause) {
    return Fail(Error::WithCause("invalid execution result: " + cause.message(), cause,
                                 ErrorCode::kInvalidArgument));
  };
  // The first JSON value is decoded before the text is checked as a whole. With `{...} Done.` the
  // outcome is therefore filled in, although the parse at the end still refuses the trailing
  // words.
  Expected<json::ParsedPrefix> first = json::ParseFirst(text);
  if (!first) return invalid(first.error());
  if (Status read = executionOutcomeJson().ReadIntoStrict(first->value, outcome); !read) {
    return invalid(read.error());
  }
  if (Expected<json::Value> whole = json::Parse(text); !whole) return invalid(whole.error());

  // The limit itself is allowed: 16000 bytes pass and 16001 fail.
  if (Blank(outcome.Summary) || outcome.Summary.size() > kMaxOutcomeSummaryBytes) {
    return Invalid("execution result requires a summary of at most 16000 bytes");
  }
  if (outcome.Changes.size() > kMaxOutcomeListEntries ||
      outcome.Checks.size() > kMaxOutcomeListEntries ||
      outcome.FollowUps.size() > kMaxOutcomeListEntries) {
    return Invalid("report lists may contain at most 50 entries");
  }
  // Changes and follow-ups share one rule, so a list of pointers covers both without copying them.
  for (const auto* list : {&outcome.Changes, &outcome.FollowUps}) {
    for (const std::string& entry : *list) {
      if (Blank(entry) || entry.size() > kMaxOutcomeEntryBytes) {
        return Invalid("invalid report list entry");
      }
    }
  }
  for (const executionCheck& check : outcome.Checks) {
    // The match is exact, so "skipped" or a missing result makes the check invalid. Details may be
    // empty; only their size is limited.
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
    // insert().second is false for an ID that is already there, so a second "q1" fails here. The
    // ID is inserted only after it has passed the blank and size tests. An empty option list is
    // fine.
    for (const executionQuestion& question : outcome.Questions) {
      if (Blank(question.ID) || question.ID.size() > kMaxQuestionIDBytes ||
          !seen.insert(question.ID).second || Blank(question.Question) ||
          question.Question.size() > kMaxQuestionBytes ||
          question.Options.size() > kMaxQuestionOptions) {
        return Invalid("invalid execution question");
      }
      // The options are checked before the next question is looked at, so a bad option in the
      // first question is reported ahead of a repeated ID in the second.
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

// The header's extern declaration gives this constant external linkage, which a const at namespace
// scope would otherwise lack. The limits in the text are typed in by hand, so a change to the
// constants in outcome.h needs the same change here.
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

// Defined out of line, so that on the common ABIs the vtable is emitted with this source file
// only.
executionBlocked::~executionBlocked() = default;

Error newExecutionBlocked(std::string summary, executionOutcome outcome, std::string code,
                          std::string detail) {
  // The message must be copied out before the arguments are moved below. An empty code with the
  // summary "needs a key" gives "needs a key"; a code that is set wins over the summary.
  std::string message = code.empty() ? summary : code;
  return Error::WithDetail(std::move(message), ErrorCode::kFailedPrecondition,
                           std::make_shared<executionBlocked>(std::move(summary), std::move(outcome),
                                                              std::move(code), std::move(detail)));
}

// ---- the execution loop --------------------------------------------------------------------

namespace {

// Starts with line breaks and ends with a space because it is joined directly between the quoted
// response and outcomeFormatInstruction.
constexpr std::string_view kClassifyPrompt =
    "\n\nClassify the existing work without changing files or running commands. ";
constexpr std::string_view kEvidencePrompt =
    "\nReconcile your report with these results. A connection timeout does not mean the command "
    "never finished. Diagnose failed checks and finish required verification, or describe the "
    "concrete remaining blocker. Do not stage or commit files; the worker owns Git publication. ";

}  // namespace

// Each pass runs one agent turn and then returns the summary, fails, or sets `prompt` and
// continues. The first turn uses `prompt` as the caller left it; later ones use a text built from
// `base`.
Expected<std::string> execution::runExecutionAgent(const Context& ctx, const std::string& dir) {
  // The prompt at entry comes back on every way out.
  struct Restore {
    // A destructor does the restoring because the VORN_ macros can also return from the middle of
    // the loop. The constructor list takes a copy of `prompt` before anything changes it.
    execution* run;
    std::string value;
    ~Restore() { run->prompt = std::move(value); }
  } restore{this, prompt};

  std::string base = agentPrompt(false);
  // Set once a classification prompt has been sent; a response that fails to parse while it is set
  // ends the run. An answered question clears it.
  bool correcting = false;
  // The evidence already shown to the agent, so the same results do not cause another evidence
  // turn.
  std::set<std::string> seen;
  while (true) {
    VORN_ASSIGN_OR_RETURN(const std::string response, runAgent(ctx, dir), "");

    // A question the agent asked during the turn is answered before anything else.
    if (const auto [id, payload] = pendingExecutionQuestion(); !id.empty()) {
      Expected<std::string> answer = waitAnswer(ctx, id, clock::Clock::Duration::zero());
      if (!answer) {
        // Only an expired wait becomes a blocked outcome; every other error is passed on as it is.
        if (!answer.error().Is(errAnswerTimeout())) return Fail(answer.error());
        VORN_TRY(answerExpired(ctx, id), "");
        // The response was never parsed, so there is no summary or outcome to give and the code
        // becomes the message.
        return Fail(newExecutionBlocked("", {}, std::string(kQuestionExpired)));
      }
      VORN_TRY(answerApplied(ctx, id), "");
      // Added to `base` rather than to `prompt`, so that every later correction or evidence prompt
      // still contains the question and its answer.
      base += "\n\nPrevious final response (not accepted while a question was open):\n" +
              response + "\nQuestions:\n" + payload + "\nUser answer:\n" + *answer;
      prompt = base;
      correcting = false;
      continue;
    }

    // A new object for each pass, because the parser leaves decoded fields behind even when it
    // fails.
    executionOutcome outcome;
    if (const Status parsed = parseExecutionOutcome(response, outcome); !parsed) {
      if (correcting) {
        return Fail(newExecutionBlocked("", {}, std::string(kExecutionResultRejected),
                                        parsed.error().message()));
      }
      // Built from `base` and the latest response alone, so refused attempts do not pile up in the
      // prompt.
      prompt = base + "\n\nPrevious final response:\n" + response + std::string(kClassifyPrompt) +
               std::string(outcomeFormatInstruction);
      correcting = true;
      continue;
    }

    if (outcome.Status != "waiting") {
      bool fresh = false;
      for (std::string& evidence : commandEvidence()) {
        // The insert stands left of `||` so that it runs for every entry. With two new results A
        // and B the reverse order would skip B, and B would cause a needless evidence turn later.
        fresh = seen.insert(std::move(evidence)).second || fresh;
      }
      const std::string table = commandResults();
      // This ends by itself: a turn that adds no new evidence gets past here, so only further
      // commands can bring another evidence turn.
      if (!table.empty() && fresh) {
        prompt = base + "\n\nPrevious final response:\n" + response +
                 "\n\nAuthoritative worker command results (latest 20, this execution):\n" + table +
                 std::string(kEvidencePrompt) + std::string(outcomeFormatInstruction);
        continue;
      }
      // Done before the status is looked at, so a blocked summary carries the recorded results
      // just as a completed one does.
      outcome.Summary = recordedCommandSummary(outcome.Summary);
    }

    if (outcome.Status == "blocked") {
      // Copied first because `outcome` is moved in the same call, and the order in which arguments
      // are evaluated is not fixed.
      std::string summary = outcome.Summary;
      return Fail(newExecutionBlocked(std::move(summary), std::move(outcome), ""));
    }

    if (outcome.Status == "waiting") {
      json::Array questions;
      for (const executionQuestion& question : outcome.Questions) {
        questions.push_back(executionQuestionJson().Write(question));
      }
      const json::Object payload{{"questions", json::Value(std::move(questions))}};
      // The user gets the payload and the agent later reads this text of the same object, so both
      // see the same questions.
      const std::string payload_text = json::WriteCompact(json::Value(payload));
      crypto::SystemRandom system;
      // A source set on the worker takes precedence over the system one. `system` lives in the
      // same scope, so the reference stays valid while the ID is made.
      crypto::RandomSource& random = worker->Random != nullptr ? *worker->Random : system;
      const std::string id = "outcome-" + types::ID::NewRandom(random).String();
      Expected<std::string> answer = awaitAnswer(ctx, id, payload);
      if (!answer) {
        if (!answer.error().Is(errAnswerTimeout())) return Fail(answer.error());
        std::string summary = outcome.Summary;
        return Fail(
            newExecutionBlocked(std::move(summary), std::move(outcome), std::string(kQuestionExpired)));
      }
      VORN_TRY(answerApplied(ctx, id), "");
      base += "\n\nPrevious execution status: waiting\n" + outcome.Summary + "\nQuestions:\n" +
              payload_text + "\nUser answer:\n" + *answer;
      prompt = base;
      // The new prompt no longer contains the result table. Forgetting the evidence makes the
      // recorded results count as new, so the next final answer is again held against them.
      seen.clear();
      correcting = false;
      continue;
    }

    // Completed. A tool run's report must hold up strictly; it becomes the tool's result.
    bool tool = false;
    {
      // The lock covers just this look at the lease and is released before the report is
      // validated; the write below takes it again.
      const std::scoped_lock lock(stateMu);
      tool = lease.Run && lease.Run->Tool.has_value();
    }
    if (tool) {
      // Validation comes before the store, so a refused report ends the run with its error and
      // leaves the tool's result untouched.
      VORN_TRY(validateToolReport(outcome.ToolResult.text, true), "");
      const std::scoped_lock lock(stateMu);
      lease.Run->Tool->Result = outcome.ToolResult;
    }
    return outcome.Summary;
  }
}

}  // namespace vorn::aiworker
