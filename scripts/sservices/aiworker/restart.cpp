// Restart recovery: the runs an earlier life of the worker held become continuations, and a
// resumed run's retained checkout is matched against the publication record of the run it
// descends from.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/json/fields.h"
#include "platform/json/value.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {
namespace {

constexpr auto kRecoveryRetry = std::chrono::seconds(3);

// The server's answer to a recovery request.
struct recoveryReply {
  std::vector<std::string> Resumed;
  std::map<std::string, std::string> Blocked;
};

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
  const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
  if (!info || info->type != fs::FileType::kRegular ||
      info->size_bytes > static_cast<std::int64_t>(kCommitRecordLimit)) {
    return "";
  }
  const Expected<std::string> data = disk.ReadFileNoLinks(fs::DiskName(path), kCommitRecordLimit);
  if (!data) return "";
  const Expected<commitRecord> record = CommitRecordJson().ReadText(*data);
  return record ? record->RunID : "";
}

}  // namespace

Status Worker::recoverRestart(const Context& ctx, std::string_view restart_id) {
  const json::Value body = json::Value::FromMap(
      std::map<std::string, json::Value>{{"restart_id", json::Value(restart_id)}});
  recoveryReply reply;
  while (true) {
    const Status sent = Client->Recover(ctx, body, Into(RecoveryReplyJson(), reply));
    if (sent) break;
    if (FinalAPIError(sent.error())) return Fail(Error::Wrap("restart recovery", sent.error()));
    logf("Restart recovery failed ({}); retrying before claiming work", sent.error().message());
    if (!pause(ctx, *Clock, kRecoveryRetry)) return Fail(*ctx.Err());
  }
  logf("Restart recovery: {} continuations queued, {} require attention", reply.Resumed.size(),
       reply.Blocked.size());
  for (const auto& [run, reason] : reply.Blocked) {
    logf("Restart recovery stopped for {}: {}", run, reason);
  }
  return Ok();
}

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

}  // namespace vorn::aiworker
