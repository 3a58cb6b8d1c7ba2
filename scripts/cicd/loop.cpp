// The worker's claim loop (Worker::Run), its start check and the lock on its work root.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/json/raw.h"
#include "platform/outside/outside.h"
#include "platform/process/look_path.h"
#include "scripts/cicd/ci_api.h"
#include "scripts/cicd/job.h"
#include "scripts/cicd/worker.h"
#include "scripts/sservices/account/requesters.h"

namespace vorn::cicd {
namespace {

constexpr std::chrono::seconds kIdleWait{5};
// A claim cannot be interrupted, so it is bounded: a hung server must not keep the worker
// past every termination signal. The limit is that of a result report.
constexpr std::chrono::seconds kClaimLimit{60};
constexpr std::string_view kLockName = ".vorn-ci.lock";

// The job of a claim reply ({"job": JOB}); none when "job" is absent or null.
Expected<std::optional<Job>> ClaimedJob(std::string_view reply) {
  VORN_ASSIGN_OR_RETURN(const std::vector<json::RawMember> members, json::SplitObject(reply), "");
  std::optional<std::string_view> raw;
  for (const json::RawMember& member : members) {
    if (member.key == "job") raw = member.value;
  }
  if (!raw || *raw == "null") return std::optional<Job>();
  VORN_ASSIGN_OR_RETURN(Job job, Job::UnmarshalJSON(*raw), "");
  return std::optional<Job>(std::move(job));
}

}  // namespace

Status Worker::Check(const Context& ctx) const {
#if !defined(__linux__) && !defined(__APPLE__)
  static_cast<void>(ctx);
  return Fail("the CI worker requires Linux or macOS");
#else
  VORN_TRY(process::LookPath("git", LookupProcessEnv("PATH").value_or("")), "");
  // The account client that signs the requests also checks its stored login.
  if (const auto* login = dynamic_cast<const account::AccountLoginChecker*>(Auth)) {
    VORN_TRY(login->CheckAccountLogin(ctx), "");
  }
  return Ok();
#endif
}

Expected<std::unique_ptr<fs::FileLock>> Worker::lockRoot() const {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> lock,
                        outside_->disk.TryLockFileNoLinks(
                            fs::DiskName(Root + "/" + std::string(kLockName)), 0600),
                        "");
  if (lock == nullptr) {
    return Fail(fmt::format("CI work directory {} is in use by another worker", Root),
                ErrorCode::kFailedPrecondition);
  }
  return lock;
}

Status Worker::Run(const Context& ctx) const {
  VORN_TRY(Check(ctx), "");
  if (Root.empty()) return Fail("private CI work directory is required");
  fs::FileSystem& disk = outside_->disk;
  VORN_TRY(disk.MakeDirs(fs::DiskName(Root), 0700), "");
  VORN_TRY(disk.Chmod(fs::DiskName(Root), 0700), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileLock> lock, lockRoot(), "");
  sweep();

  // Neither a claim nor a job is cut short by `ctx`: the job in progress finishes and
  // reports, and the loop ends between two steps.
  const Context uncancelled = ctx.WithoutCancel();
  while (true) {
    if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
    std::string reply;
    {
      const auto [claim_ctx, cancel] = uncancelled.WithTimeout(outside_->clock, kClaimLimit);
      const Status claimed = api(claim_ctx, "claim", UpdateJson().Write(update{}), &reply);
      cancel.Cancel();
      VORN_TRY(claimed, "");
    }
    VORN_ASSIGN_OR_RETURN(const std::optional<Job> job, ClaimedJob(reply), "");
    if (job) {
      const Status executed = execute(uncancelled, *job);
      sweep();
      VORN_TRY(executed, "");
      continue;
    }
    VORN_TRY(outside_->clock.SleepFor(ctx, kIdleWait), "");
  }
}

}  // namespace vorn::cicd
