// Restart recovery: the runs an earlier life of the worker held become continuations, a
// resumed run's retained checkout is matched against the publication record of the run it
// descends from, and the questions that were open are asked again before the agent runs.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/json/fields.h"
#include "platform/json/value.h"
#include "platform/json/reader.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/outcome.h"
#include "scripts/sservices/aiworker/questions.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {
namespace {

constexpr auto kRecoveryRetry = std::chrono::seconds(3);

// The server's answer to a recovery request.
struct recoveryReply {
  std::vector<std::string> Resumed;
  std::map<std::string, std::string> Blocked;
};

// The table is built on the first call and shared afterwards. Members absent from the reply leave
// the fields empty, so "{}" counts as 0 resumed and 0 blocked.
const json::Record<recoveryReply>& RecoveryReplyJson() {
  static const json::Record<recoveryReply> table =
      json::Fields<recoveryReply>("aiworker.recoveryReply")
          .List("resumed", &recoveryReply::Resumed)
          .Map("blocked", &recoveryReply::Blocked);
  return table;
}

// The run id of the publication record at `path`: only a regular file of at most
// kCommitRecordLimit bytes that reads as a record has one; "" otherwise.
std::string RecordOwner(const fs::FileSystem& disk, const std::string& path) {
  // Type and size are checked before the file is opened, so a link, a FIFO or an oversized file is
  // turned down without reading it.
  const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
  if (!info || info->type != fs::FileType::kRegular ||
      info->size_bytes > static_cast<std::int64_t>(kCommitRecordLimit)) {
    return "";
  }
  const Expected<std::string> data = disk.ReadFileNoLinks(fs::DiskName(path), kCommitRecordLimit);
  if (!data) return "";
  // Text that does not parse yields "", which the caller treats like a missing record.
  const Expected<commitRecord> record = CommitRecordJson().ReadText(*data);
  return record ? record->RunID : "";
}

}  // namespace

// Blocks until the server accepts the request, refuses it for good or the context ends. The body
// is built once before the loop, so each retry repeats the same restart_id.
Status Worker::recoverRestart(const Context& ctx, std::string_view restart_id) {
  const json::Value body = json::Value::FromMap(
      std::map<std::string, json::Value>{{"restart_id", json::Value(restart_id)}});
  recoveryReply reply;
  while (true) {
    const Status sent = Client->Recover(ctx, body, Into(RecoveryReplyJson(), reply));
    if (sent) break;
    if (FinalAPIError(sent.error())) return Fail(Error::Wrap("restart recovery", sent.error()));
    logf("Restart recovery failed ({}); retrying before claiming work", sent.error().message());
    // pause returns false when the context has ended, which is why its error can be taken here.
    if (!pause(ctx, *Clock, kRecoveryRetry)) return Fail(*ctx.Err());
  }
  logf("Restart recovery: {} continuations queued, {} require attention", reply.Resumed.size(),
       reply.Blocked.size());
  // Blocked runs are only logged; they do not make the recovery fail.
  for (const auto& [run, reason] : reply.Blocked) {
    logf("Restart recovery stopped for {}: {}", run, reason);
  }
  return Ok();
}

// Chooses the run whose publication record the checkout must match, then leaves the check to
// recoverCommit. With ResumeOf "parent" and ancestors "elder" and "ancestor", a record by
// "ancestor" makes that run the owner, while one by "stranger" leaves "parent", and recoverCommit
// refuses the mismatch.
Expected<std::string> execution::recoverRestartCommit(const Context& ctx, Git& git,
                                                      std::string_view branch,
                                                      std::string_view expected) {
  const Run& run = *lease.Run;
  std::string owner = run.ResumeOf;
  if (run.ResumeReason == "restart" && git.recovery && git.disk != nullptr) {
    const std::string recorded = RecordOwner(*git.disk, git.recovery->Path);
    if (!recorded.empty() && std::find(run.RestartAncestors.begin(), run.RestartAncestors.end(),
                                       recorded) != run.RestartAncestors.end()) {
      owner = recorded;
    }
  }
  return git.recoverCommit(ctx, branch, owner, expected);
}

Status execution::restoreRestartQuestions(const Context& ctx) {
  std::string kind;
  std::vector<json::RawMessage> questions;
  {
    // The questions are copied under the lock, which is released before the waits below, as an
    // answer may take long.
    const std::scoped_lock lock(stateMu);
    const Run& run = *lease.Run;
    if (run.InputResume || run.ResumeReason != "restart" || run.RestartQuestions.empty()) {
      return Ok();
    }
    kind = run.Kind;
    questions = run.RestartQuestions;
  }
  std::string text = agentPrompt(kind == "plan");
  for (const json::RawMessage& payload : questions) {
    const Expected<json::Value> parsed = json::Parse(payload.text);
    const json::Value* id_member = parsed ? parsed->Find("request_id") : nullptr;
    const std::string id =
        id_member != nullptr ? std::string(id_member->IfString().value_or("")) : "";
    if (id.empty()) return Fail(Error("invalid recovered question"));
    // Sent before the wait, so the run is reported as waiting while its question is open.
    VORN_TRY(emit(ctx, Update{.Kind = "state", .Status = "waiting"}), "");
    Expected<std::string> answer = waitAnswer(ctx, id, clock::Clock::Duration::zero());
    if (!answer) {
      // Only a timeout becomes an expired question; other errors, such as an ended context, pass
      // unchanged.
      if (!answer.error().Is(errAnswerTimeout())) return Fail(answer.error());
      if (kind == "execute") {
        return Fail(newExecutionBlocked("", executionOutcome{}, std::string(kQuestionExpired)));
      }
      return Fail(Error(std::string(kQuestionExpired)));
    }
    VORN_TRY(answerApplied(ctx, id), "");
    // The question and the answer go in as received, so a string answer keeps its JSON quotes.
    text += "\n\nQuestion preserved across worker restart:\n" + payload.text + "\nUser answer:\n" +
            *answer;
  }
  // Reached only when each question has its answer: an earlier return leaves both the prompt and
  // the list of questions as they were.
  prompt = std::move(text);
  const std::scoped_lock lock(stateMu);
  // With the list empty, a second call returns at the top and asks nothing again.
  lease.Run->RestartQuestions.clear();
  return Ok();
}

}  // namespace vorn::aiworker
