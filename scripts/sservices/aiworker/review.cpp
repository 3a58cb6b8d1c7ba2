/*
 * Runs a review of one pinned commit and accepts the agent's verdict only as a consistent JSON
 * answer. parseReviewResult decodes the text through the two record tables, checks the findings
 * with reviewFindingProblem and then compares the decision with their priorities.
 * needsReviewCorrection applies the same parser to an answer and fails once per state, so that a
 * corrected answer can be asked for, while execution::review applies it to the final answer.
 * execution::review also compares HEAD and the worktree before and after the agent, and reports
 * through emit.
 */
#include "scripts/sservices/aiworker/review.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/gosem/strings.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/sservices/aiworker/agent.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

const json::Record<reviewFinding>& reviewFindingJson() {
  static const json::Record<reviewFinding> table =
      json::Fields<reviewFinding>("aiworker.reviewFinding")
          .Text("repository", &reviewFinding::Repository, json::kOmitEmpty)
          .Text("title", &reviewFinding::Title)
          .Text("body", &reviewFinding::Body)
          .Text("file", &reviewFinding::File)
          .Int("line", &reviewFinding::Line)
          .Int("priority", &reviewFinding::Priority)
          .Strict();
  return table;
}

const json::Record<reviewAnswer>& reviewAnswerJson() {
  // Built on the first call. Calling reviewFindingJson() inside the initializer makes the nested
  // table exist first, whatever the order in which callers arrive.
  static const json::Record<reviewAnswer> table =
      json::Fields<reviewAnswer>("aiworker.reviewAnswer")
          .Text("decision", &reviewAnswer::Decision)
          .Text("summary", &reviewAnswer::Summary)
          .List("findings", &reviewAnswer::Findings, reviewFindingJson())
          .Strict();
  return table;
}

namespace {

bool Blank(std::string_view text) { return gosem::TrimSpace(text).empty(); }

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

std::string reviewFindingProblem(std::string_view title, std::string_view body,
                                 std::string_view file, std::int64_t line,
                                 std::int64_t priority) {
  if (Blank(title)) return "empty title";
  if (Blank(body)) return "empty body";
  // A plain substring test: it refuses "a/../b" and also a name such as "a..b", so no path has to
  // be resolved here.
  if (file.starts_with('/') || file.find("..") != std::string_view::npos) {
    return "file must be a relative path inside the checkout";
  }
  if (!file.empty() && line < 1) return "line must be at least 1";
  if (file.empty() && line < 0) return "negative line";
  if (priority < 0 || priority > 3) return "priority must be 0-3";
  return "";
}

Expected<std::string> parseReviewResult(std::string_view answer) {
  const Error invalid("invalid review result", ErrorCode::kInvalidArgument);
  // The whole text is one JSON object: the reader refuses anything after it.
  const Expected<json::Value> value = json::Parse(answer);
  if (!value || !value->is_object()) return Fail(invalid);
  // The list is looked up before decoding, so that an absent or null "findings" is refused here,
  // whatever the record table would make of it.
  const json::Value* findings = value->Find("findings");
  if (findings == nullptr || findings->IfArray() == nullptr) return Fail(invalid);
  const Expected<reviewAnswer> decoded = reviewAnswerJson().Read(*value);
  if (!decoded || Blank(decoded->Summary)) return Fail(invalid);

  bool blocking = false;
  for (std::size_t i = 0; i < decoded->Findings.size(); ++i) {
    const reviewFinding& finding = decoded->Findings[i];
    // Priority is optional because 0 is a valid, blocking priority; a plain integer could not tell
    // it from a missing one.
    if (!finding.Priority) {
      return Fail("missing review priority", ErrorCode::kInvalidArgument);
    }
    const std::string problem = reviewFindingProblem(finding.Title, finding.Body, finding.File,
                                                     finding.Line, *finding.Priority);
    if (!problem.empty()) {
      // Findings are numbered from 1 in the message, so index 1 is reported as finding 2.
      return Fail(fmt::format("invalid review finding {}: {}", i + 1, problem),
                  ErrorCode::kInvalidArgument);
    }
    if (*finding.Priority <= 2) blocking = true;
  }
  // With priorities 3 and 3 nothing blocks and only "approved" passes; with 2 and 3 only
  // "changes_requested" does. Any other decision word fails both halves.
  const bool consistent = (decoded->Decision == "approved" && !blocking) ||
                          (decoded->Decision == "changes_requested" && blocking);
  if (!consistent) return Fail("invalid review decision", ErrorCode::kInvalidArgument);
  return std::string(answer);
}

bool reviewRetryable(const Error& error) {
  // The typed errors are tested before the message, because their texts need not contain any of
  // the permanent phrases.
  if (error.Is(errAgentPolicyRejected()) || error.Is(errCodexOverloaded()) ||
      error.Is(errTurnStartFailed())) {
    return false;
  }
  if (error.As<APIError>() != nullptr || error.As<codexRPCError>() != nullptr) return false;
  const std::string message = Lower(error.message());
  // The phrases are lower-case substrings, hence the lowered message: "Context Window exceeded"
  // matches "context window". A message that matches none of them counts as retryable.
  return std::ranges::none_of(permanentReviewFailures, [&](std::string_view phrase) {
    return message.find(phrase) != std::string::npos;
  });
}

std::string reviewCorrectionPrompt(const Error& problem) {
  return fmt::format(
      "Your review answer was rejected: {}. Answer again with only the corrected JSON object "
      "(decision, summary and findings), and nothing else.",
      problem.message());
}

// Returns Ok for a valid answer, for a run that is not a review and once a correction was asked
// for. A second invalid answer therefore passes here and is refused by the parse at the end of
// execution::review.
Status execution::needsReviewCorrection(std::string_view answer, reviewCorrection& state) {
  std::string kind;
  {
    // Only the kind is copied under stateMu; the lock is released before parsing and logging,
    // since writing a log line takes stateMu again.
    const std::scoped_lock lock(stateMu);
    if (lease.Run) kind = lease.Run->Kind;
  }
  if (kind != "review" || state.Asked) return Ok();
  const Expected<std::string> parsed = parseReviewResult(answer);
  if (parsed) return Ok();
  state.Asked = true;
  logf("Review answer rejected ({}); asking the agent once for corrected JSON\n",
       parsed.error().message());
  return Fail(parsed.error());
}

namespace {

// Keeps `error` as the cause, so that Is still finds it behind the longer message.
Error WrapWith(std::string_view context, const Error& error) {
  return Error::WithCause(std::string(context) + ": " + error.message(), error);
}

}  // namespace

std::string reviewChangedPaths(std::string_view listing) {
  std::vector<std::string> names;
  std::size_t total = 0;
  for (std::string_view word : gosem::Fields(listing)) {
    // `total` goes on counting after five names are kept; eight words give five names and a total
    // of 8, which adds the "..." below.
    if (total++ < 5) names.emplace_back(word);
  }
  if (total > 5) names.emplace_back("...");
  return fmt::format("{}", fmt::join(names, ", "));
}

Status execution::review(const Context& ctx, Git& project) {
  Run run;
  {
    const std::scoped_lock lock(stateMu);
    // Works on a copy, so that stateMu is not held during the Git commands and the agent's turns.
    if (lease.Run) run = *lease.Run;
  }
  // 1. An object id, and never an option of checkout.
  if (!isCommitID(run.Commit)) return Fail("invalid review snapshot", ErrorCode::kInvalidArgument);
  // 2.
  if (const CommandResult detached = project.run(ctx, {"checkout", "--detach", run.Commit});
      !detached.status) {
    return Fail(WrapWith("review snapshot unavailable", detached.status.error()));
  }
  // 3.
  VORN_TRY(prepareSources(ctx, project, false), "");
  // Sources and attachments have to be in place before the tree is recorded below, or what they
  // add would be taken for a change by the agent.
  VORN_TRY(prepareAttachments(ctx, project), "");
  // 4.
  Expected<std::string> before = project.worktreeTree(ctx);
  if (!before) return Fail(WrapWith("record review checkout", before.error()));
  // 5.
  Expected<std::string> answer = runAgent(ctx, project.Dir);
  if (!answer) {
    const Error& failed = answer.error();
    // These outcomes go to the caller unchanged, before any retry decision: cancellation, a needed
    // input, a quota error and an already released review are not reported as an unavailable
    // agent.
    if (ctx.Done() || failed.Is(errInputRequired()) || failed.As<quotaError>() != nullptr ||
        failed.Is(errReviewReleased())) {
      return Fail(failed);
    }
    if (reviewRetryable(failed)) {
      logf("Review attempt failed; the server decides on another attempt: {}\n",
           failed.message());
      IgnoreError(worker->reportAvailability(ctx),
                  "the next heartbeat reports the worker's presence");
      Update update;
      update.Kind = "agent_unavailable";
      update.Status = "interrupted";
      update.Error = "agent_unavailable";
      update.Data = json::RawMessage{
          json::WriteCompact(json::Value(json::Object{{"reason", failed.message()}}))};
      VORN_TRY(emit(ctx, std::move(update)), "");
      // The update has to be delivered before the release is returned. If emit fails, its error is
      // returned in place of errReviewReleased.
      return Fail(errReviewReleased());
    }
    logf("Review failed permanently; another attempt would repeat it: {}\n", failed.message());
    return Fail(failed);
  }
  // 6.
  const Expected<std::string> head = project.head(ctx);
  // HEAD needs a check of its own: a move to another commit with the same files leaves the tree
  // comparison below equal.
  if (!head || *head != run.Commit) {
    return Fail("review changed its snapshot", ErrorCode::kFailedPrecondition);
  }
  // 7.
  Expected<std::string> after = project.worktreeTree(ctx);
  if (!after) return Fail(WrapWith("record review checkout", after.error()));
  // 8.
  if (*after != *before) {
    // The listing only fills in the message; when it fails, the review is still refused, with no
    // paths. With --no-renames a moved file shows under both its old and its new name.
    const CommandResult listed =
        project.run(ctx, {"diff-tree", "-r", "--name-only", "--no-renames", *before, *after});
    const std::string paths = listed.status ? reviewChangedPaths(listed.output) : std::string();
    return Fail(fmt::format("review modified its checkout: {}", paths),
                ErrorCode::kFailedPrecondition);
  }
  // 9.
  const Expected<std::string> accepted = parseReviewResult(*answer);
  if (!accepted) {
    return Fail("malformed review answer: " + accepted.error().message(),
                ErrorCode::kInvalidArgument);
  }
  // 10.
  Update update;
  update.Kind = "review_result";
  update.Status = "completed";
  // Both members start with the accepted text; emit redacts and bounds Data and then copies it
  // over ReviewResult, so they stay equal when sent.
  update.ReviewResult = json::RawMessage{*accepted};
  update.Data = json::RawMessage{*accepted};
  return emit(ctx, std::move(update));
}

}  // namespace vorn::aiworker
