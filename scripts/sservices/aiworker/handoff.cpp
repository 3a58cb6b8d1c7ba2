// The hand-off checkpoint of a stopped run, the sending of the finishing calls with retries,
// and the quota hand-off.
#include "scripts/sservices/aiworker/handoff.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/fields.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/task_branch.h"

namespace vorn::aiworker {
namespace {

// Builds the checkpoint of a run that stops with work left over and reports it to the server.
// recordHandoff judges the failure the work ended with and, for a usage limit, a needed input or
// worker control, stores the result of checkpointQuota in `handoff`. finishHandoff sends a
// checkpoint through sendWithRetries and, once the server has accepted it, acknowledges the
// commits in the local Git runners. Saving and sending use contexts detached from the caller's,
// because the stop is often the end of that very context. A completed hand-off is still returned
// as a failure, errRunReleased, so callers must test for that error and not for success.
constexpr auto kFinishBudget = std::chrono::seconds(60);
constexpr auto kCheckpointBudget = std::chrono::seconds(60);
// In seconds. The pauses run 1, 2, 3, 4, 5, 5 and so on.
constexpr std::int64_t kLongestRetryPause = 5;

// The heads that mark an operation Git left unfinished in the checkout.
constexpr std::string_view kUnfinishedHeads[] = {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"};

// Whether the checkout is in the middle of a merge, cherry-pick or revert, or holds unmerged
// entries (also when Git cannot say).
bool Unfinished(const Context& ctx, const Git& git) {
  for (const std::string_view head : kUnfinishedHeads) {
    // With --verify --quiet a missing ref is just a failed exit, so success means that the head
    // exists and the operation is still open.
    if (git.run(ctx, {"rev-parse", "--verify", "--quiet", std::string(head)}).status) return true;
  }
  // Conflicts can remain without one of the heads above, for example after a stash was applied, so
  // the index is asked as well.
  const CommandResult unmerged = git.run(ctx, {"ls-files", "--unmerged"});
  return !unmerged.status || !gosem::TrimSpace(unmerged.output).empty();
}

}  // namespace

const json::Record<quotaCheckpoint>& quotaCheckpointJson() {
  // Built once, on first use. The order of the calls is the order of the keys in the written JSON.
  static const json::Record<quotaCheckpoint> table =
      json::Fields<quotaCheckpoint>("aiworker.quotaCheckpoint")
          .Text("error", &quotaCheckpoint::Error)
          .Text("resume_at", &quotaCheckpoint::ResumeAt)
          .Bool("portable", &quotaCheckpoint::Portable)
          .Text("progress", &quotaCheckpoint::Progress, json::kOmitEmpty)
          .List("repositories", &quotaCheckpoint::Repositories, WorkerRepositoryJson(),
                json::kOmitEmpty);
  return table;
}

std::string limitCode(std::string_view agent) {
  return agent == "claude" ? "claude_limit" : "codex_limit";
}

std::string checkpointProgress(std::string_view redacted) {
  // The end of the text is kept, as the latest output: of 70,000 bytes the first 4,464 go.
  if (redacted.size() > kProgressBytes) redacted.remove_prefix(redacted.size() - kProgressBytes);
  // Only whole characters: the cut's broken start and any other invalid byte are dropped.
  std::string out;
  out.reserve(redacted.size());
  while (!redacted.empty()) {
    const gosem::DecodedRune next = gosem::DecodeRune(redacted);
    // An invalid byte decodes as kRuneError with size 1. A genuine U+FFFD in the text has the same
    // rune but size 3, so the size must be tested too or it would be lost.
    if (next.rune != gosem::kRuneError || next.size != 1) {
      out.append(redacted.substr(0, next.size));
    }
    redacted.remove_prefix(next.size);
  }
  return out;
}

std::string checkpointTime(clock::Clock::WallTime at) {
  // The cast cuts toward zero: half a second before 1970 gives 0, which is later than `at`, so the
  // next step takes one second off and gets -1.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch());
  // Whole seconds down, also before 1970.
  const auto whole = seconds > at.time_since_epoch() ? seconds - std::chrono::seconds(1) : seconds;
  return gosem::FormatRfc3339(gosem::AddDuration(
      gosem::Time{}, std::chrono::duration_cast<std::chrono::nanoseconds>(whole)));
}

Status sendWithRetries(const Context& ctx, clock::Clock& clock,
                       const std::function<Status(const Context&)>& attempt) {
  // One budget covers the attempts and the pauses together. Without the detachment a cancelled run
  // could not report its own stop.
  auto [call, stop] = ctx.WithoutCancel().WithTimeout(clock, kFinishBudget);
  Status last;
  for (std::int64_t failures = 1;; ++failures) {
    last = attempt(call);
    if (last || FinalAPIError(last.error())) break;
    const auto wait = std::chrono::seconds(std::min(failures, kLongestRetryPause));
    // The budget can end exactly with a pause, so the context is checked again before another
    // attempt. `last` then still holds the failure of the latest attempt.
    if (!pause(call, clock, wait) || call.Done()) break;
  }
  stop.Cancel();
  return last;
}

// Returns nothing only when an integration's state cannot be saved. A repository that cannot be
// published does not fail the checkpoint, it only makes it not portable. Redaction comes before
// the cut to kProgressBytes, since a secret split by the cut would no longer be recognised.
std::optional<quotaCheckpoint> execution::checkpointQuota(const Context& ctx,
                                                          clock::Clock::WallTime resume) {
  Run& run = *lease.Run;
  quotaCheckpoint checkpoint{.Error = limitCode(agent),
                             .ResumeAt = checkpointTime(resume),
                             .Portable = true,
                             .Progress = checkpointProgress(redact(currentPartialText()))};
  if (run.Kind == "integrate") {
    // The integration's progress lies on this worker's disk, beside its checkout: only this
    // worker can continue it.
    auto [save, stop] = ctx.WithoutCancel().WithTimeout(*worker->Clock, kCheckpointBudget);
    const Status saved = saveIntegrationCheckpoint(save);
    stop.Cancel();
    if (!saved) {
      logf("Cannot hand off retained integration: {}", saved.error().message());
      return std::nullopt;
    }
    checkpoint.Portable = false;
    // Copied after the save, so that the list carries the commits recorded by it.
    checkpoint.Repositories = run.Repositories;
    return checkpoint;
  }
  // Other kinds, such as "plan", hand over their progress alone and stay portable.
  if (run.Kind != "execute") return checkpoint;

  // From here on Portable can only fall to false; no later step sets it back.
  checkpoint.Portable = run.TaskBranch && !run.Repositories.empty();
  auto [save, stop] = ctx.WithoutCancel().WithTimeout(*worker->Clock, kCheckpointBudget);
  const std::string message = InterruptedCommitMessage(run.ID);
  // Repositories other than "project" are saved in the first pass and "project" in the second,
  // whatever their order in the run.
  for (const bool project_pass : {false, true}) {
    for (WorkerRepository& repository : run.Repositories) {
      if ((repository.Alias == "project") != project_pass || repository.Merged) continue;
      const auto found = repositoryGits.find(repository.Alias);
      if (found == repositoryGits.end() || found->second == nullptr) {
        checkpoint.Portable = false;
        continue;
      }
      const Git& git = *found->second;
      // Must come before commitWIP: a commit made during a merge would conclude it. The repository
      // keeps its old Commit.
      if (Unfinished(save, git)) {
        checkpoint.Portable = false;
        logf("Keeping unfinished work of {} on this worker", repository.Alias);
        continue;
      }
      if (run.TaskBranch) {
        const Expected<WIPCommit> committed = git.commitWIP(save, message);
        if (!committed) {
          checkpoint.Portable = false;
          logf("Checkpoint of {} stays local: {}", repository.Alias, committed.error().message());
          continue;
        }
        // Files left out of the commit exist only here, but what was committed is still pushed.
        if (!committed->left_out.empty()) checkpoint.Portable = false;
      }
      // Read after the WIP commit, so it names that commit. Without a task branch it is the head
      // as the run left it.
      const CommandResult head = git.run(save, {"rev-parse", "HEAD"});
      if (!head.status) {
        checkpoint.Portable = false;
        continue;
      }
      repository.Commit = std::string(gosem::TrimSpace(head.output));
      if (run.TaskBranch) {
        const Expected<WIPPush> pushed = git.pushWIP(save, repository.Branch);
        if (!pushed) {
          checkpoint.Portable = false;
          logf("Checkpoint push of {} stays local: {}", repository.Alias,
               pushed.error().message());
        } else {
          // Set only by a successful push. After a failed one the older value stays and is
          // compared with Commit below.
          repository.PublishedSHA = pushed->head;
        }
      }
      const Expected<std::string> status = git.taskStatus(save);
      if (!status || !gosem::TrimSpace(*status).empty() ||
          repository.Commit != repository.PublishedSHA) {
        checkpoint.Portable = false;
      }
    }
  }
  stop.Cancel();
  // The loop changes the run's own entries by reference, so the copy has to wait until it is done.
  checkpoint.Repositories = run.Repositories;
  return checkpoint;
}

void execution::recordHandoff(const Context& ctx, const Status& result) {
  if (result) return;
  if (const quotaError* quota = result.error().As<quotaError>()) {
    handoff = checkpointQuota(ctx, quota->Reset);
    return;
  }
  // A cancelled work may return a plain cancellation; the reason for it is then found only in the
  // context.
  const std::optional<Error> cause = ctx.Err();
  if (result.error().Is(errInputRequired()) ||
      (cause && cause->Is(errWorkerControlRequested()))) {
    handoff = checkpointQuota(ctx, worker->Clock->Now());
  }
}

Status execution::finishHandoff(const Context& ctx, const quotaCheckpoint& checkpoint) {
  const Status sent = sendWithRetries(ctx, *worker->Clock, [&](const Context& call) {
    const json::Value body = json::Value::FromMap(std::map<std::string, json::Value>{
        {"lease", json::Value(lease.Token)},
        {"handoff", quotaCheckpointJson().Write(checkpoint)}});
    return worker->Client->Handoff(call, lease.Run->ID, body);
  });
  if (!sent) return Fail(Error::Wrap("quota handoff", sent.error()));
  for (const WorkerRepository& repository : checkpoint.Repositories) {
    const auto found = repositoryGits.find(repository.Alias);
    if (found == repositoryGits.end() || found->second == nullptr) continue;
    // Only after the server has taken the checkpoint. A failure here is logged and no more,
    // because the hand-off already stands.
    if (const Status cleared = found->second->acknowledgeCheckpoint(repository.Commit); !cleared) {
      logf("Could not clear acknowledged handoff journal: {}", cleared.error().message());
    }
  }
  logf("Quota continuation queued (portable: {})", checkpoint.Portable);
  return Fail(errRunReleased());
}

}  // namespace vorn::aiworker
