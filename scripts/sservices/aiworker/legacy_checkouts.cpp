// Legacy checkouts and merged task branches: the two tasks of a cleanup pass that reach beyond
// the worker's receipts. Day-old task-branch checkouts of the run's user and board are retired
// once the boards API's task history shows that this worker completed the task's last run on
// that branch; merged task branches are deleted on the forge only while they still name the
// head a receipt recorded.

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/types/id.h"
#include "platform/base/process_env.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "scripts/sservices/aiworker/checkout_cleanup.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

// Gates the ids that `completedTaskRun` puts into its request path without escaping them; a
// directory name that fails here never reaches the API.
bool IsUUID(std::string_view text) { return types::ID::Parse(text).has_value(); }

// The boards API's reply: the task's runs.
struct TaskHistory {
  std::vector<Run> Runs;
};
const json::Record<TaskHistory>& TaskHistoryJson() {
  // Built on the first call and shared afterwards, so the table does not depend on the
  // initialization order of other static objects.
  static const json::Record<TaskHistory> table =
      json::Fields<TaskHistory>("aiworker.TaskHistory").List("runs", &TaskHistory::Runs, RunJson());
  return table;
}

// The configuration keys of a checkout the worker made, as `git config --list` prints them.
constexpr std::array<std::string_view, 11> kStandardConfigKeys = {
    "core.bare",           "user.name",           "user.email",
    "core.filemode",       "core.symlinks",       "core.ignorecase",
    "remote.origin.url",   "remote.origin.fetch", "core.logallrefupdates",
    "core.precomposeunicode", "core.repositoryformatversion"};

// The match is exact and case-sensitive, which works because Git prints section and variable names
// in lower case. `branch.x.merge` passes through the suffix rule, while `branch.x.rebase` or
// `remote.origin.pushurl` is refused.
bool StandardConfigKey(std::string_view key) {
  if (std::find(kStandardConfigKeys.begin(), kStandardConfigKeys.end(), key) !=
      kStandardConfigKeys.end()) {
    return true;
  }
  return key.starts_with("branch.") && (key.ends_with(".remote") || key.ends_with(".merge"));
}

}  // namespace

// Three outcomes: an error when the history could not be obtained or read, an empty optional when
// it does not show a completed last run for this task, and otherwise that run. Callers must keep
// the first two apart, since only the error carries a message.
Expected<std::optional<Run>> execution::completedTaskRun(const Context& ctx,
                                                         std::string_view task) {
  const Run& run = *lease.Run;
  const account::AccountRequester* requester = worker->Client->Auth;
  if (requester == nullptr) return Fail("task history unavailable");
  auto [limited, cancel] = ctx.WithTimeout(*worker->Clock, kTaskHistoryTimeout);
  const std::string path =
      "/api/boards/v1/boards/" + run.BoardID + "/tasks/" + std::string(task) + "/runs";
  account::ReplyOptions reply_options;
  // Asking for one byte more than the limit lets a body of exactly the limit arrive whole, while a
  // longer one shows up as too large or truncated and is refused before parsing.
  reply_options.max_body_bytes = kMaxTaskHistoryBytes + 1;
  const Expected<net::HttpResponse> reply =
      requester->AccountRequest(limited, "GET", path, std::nullopt, reply_options);
  cancel.Cancel();
  if (!reply) return Fail(Error::WithCause("task history unavailable", reply.error()));
  if (reply->status != 200) return Fail(fmt::format("task history HTTP {}", reply->status));
  if (reply->body_truncated || reply->body.size() > kMaxTaskHistoryBytes) {
    return Fail("task history limit");
  }
  Expected<TaskHistory> history = TaskHistoryJson().ReadText(reply->body);
  if (!history) return Fail(Error::WithCause("invalid task history", history.error()));
  // Searches from the back and skips runs of other kinds. For a list of completed `execute`,
  // failed `script`, then some other kind, it stops at the failed `script`, so the earlier success
  // does not count.
  const auto last = std::find_if(history->Runs.rbegin(), history->Runs.rend(), [](const Run& r) {
    return r.Kind == "execute" || r.Kind == "script";
  });
  if (last == history->Runs.rend() || last->Status != "completed" || last->TaskID != task) {
    return std::optional<Run>();
  }
  return std::optional<Run>(std::move(*last));
}

// Best effort: nothing is returned, and a checkout that cannot be retired is left in place while
// the scan moves on to the next entry.
void execution::cleanupLegacyCheckouts(const Context& ctx) {
  const Run& run = *lease.Run;
  // `dir` must be set because the scan covers its parent directory, where this run's checkout has
  // the others as siblings.
  if (!IsUUID(run.BoardID) || !IsUUID(run.UserID) || dir.empty()) return;
  fs::FileSystem& disk = *worker->Disk;
  const std::string parent = gosem::Dir(dir);
  Expected<std::vector<fs::DirEntry>> listed = disk.ReadDir(fs::DiskName(parent));
  if (!listed) return;
  std::vector<fs::DirEntry> entries = std::move(*listed);
  // Sorting by name makes the choice of entries that fit under the scan limit independent of the
  // order in which the disk lists them.
  std::sort(entries.begin(), entries.end(),
            [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  int examined = 0;
  for (const fs::DirEntry& entry : entries) {
    // The limit counts only entries that reach the history request; those turned away by the local
    // tests below cost nothing against it.
    if (ctx.Done() || examined >= kMaxLegacyPerScan) return;
    const std::string path = parent + "/" + entry.name;
    // `Lstat` does not follow symbolic links, so a link that points to a directory is skipped
    // here.
    const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
    if (!info || info->type != fs::FileType::kDirectory) continue;
    // A directory name is the escaped form of its branch, so `a%2Fb` stands for `a/b`. The decoded
    // name must split into exactly four parts: prefix, user, board and task.
    const Expected<std::string> branch = gosem::PathUnescape(entry.name);
    if (!branch || *branch == run.Branch) continue;
    const std::vector<std::string_view> parts = gosem::SplitString(*branch, "/");
    if (parts.size() != 4 || parts[0] != kTaskBranchPrefix || parts[1] != run.UserID ||
        parts[2] != run.BoardID || !IsUUID(parts[3])) {
      continue;
    }
    if (worker->Clock->Now() - info->modified < kLegacyCheckoutAge) continue;
    // Placed after the local tests and before the request, so entries of other users, boards or
    // ages are never marked.
    if (!worker->markCheckoutCleanupChecked(path)) continue;
    ++examined;
    const Expected<std::optional<Run>> found = completedTaskRun(ctx, parts[3]);
    if (!found) {
      logf("Legacy checkout retained ({}): {}\n", *branch, found.error().message());
      continue;
    }
    // Both cases keep the checkout without a log line; only errors are logged.
    if (!found->has_value() ||
        !vouchesForCheckout(**found, *branch, worker->Client->WorkerID, run)) {
      continue;
    }
    if (const Status removed = removeLegacyCheckout(ctx, path, **found); !removed) {
      logf("Legacy checkout retained ({}): {}\n", *branch, removed.error().message());
    }
  }
}

// Returns the config text from `readCheckoutConfig`, but only after Git's own listing shows
// nothing beyond the standard keys. Includes are not expanded, and an `include.path` entry is
// itself a nonstandard key, so it fails the check.
Expected<std::string> legacyCheckoutConfig(const Context& ctx, const Git& git) {
  VORN_ASSIGN_OR_RETURN(std::string config, readCheckoutConfig(git), "");
  const CommandResult listed =
      git.run(ctx, {"config", "--no-includes", "--local", "--null", "--list"});
  VORN_TRY(listed.status, "");
  // With `--null` each entry reads `core.bare\nfalse\0`. The explicit length 1 is needed because a
  // view built from the bare literal would stop at the NUL and be empty.
  for (const std::string_view item : gosem::SplitString(listed.output, std::string_view("\0", 1))) {
    // The NUL after the last entry leaves an empty piece at the end of the split.
    if (item.empty()) continue;
    const std::size_t newline = item.find('\n');
    // Git prints a key that has no value without the newline, so such an entry is refused.
    if (newline == std::string_view::npos) return Fail("invalid Git config");
    if (!StandardConfigKey(item.substr(0, newline))) return Fail("nonstandard Git config");
  }
  return config;
}

// Rebuilds a receipt from the historical run, since a legacy checkout has none to read, and passes
// it to the same removal and branch steps. Nothing is removed until every repository of that run
// has passed its checks.
Status execution::removeLegacyCheckout(const Context& ctx, const std::string& path,
                                       const Run& historical) {
  fs::FileSystem& disk = *worker->Disk;
  VORN_ASSIGN_OR_RETURN(
      const std::string locks,
      secureDirectory(disk, worker->Root,
                      {std::string_view(worker->Client->WorkerID), kCheckoutLockDirName}),
      "");
  // The lock is named after the historical task, not the current one, and is held until this
  // function returns, so it covers the branch cleanup as well.
  Expected<std::unique_ptr<fs::FileLock>> lock =
      lockWorker(disk, locks + "/" + historical.TaskID + ".lock");
  if (!lock) return Fail(Error::WithCause("checkout is active", lock.error()));

  const Run& run = *lease.Run;
  // The project's identity comes from the current run, while the branch and lock key come from the
  // historical one.
  checkoutReceipt receipt{.RemoteOnly = false,
                          .TaskBranch = true,
                          .Version = 1,
                          .Repository = run.Project.Repository,
                          .Origin = run.Project.Origin,
                          .Branch = historical.Branch,
                          .LockKey = historical.TaskID};
  const std::set<std::string> permitted = permittedOrigins(run);
  // Used only for its launcher; with no repository Git at hand, validation fails below.
  const Git* template_git = repositoryGits.empty() ? nullptr : repositoryGits.begin()->second.get();

  bool valid = template_git != nullptr && !historical.Repositories.empty();
  bool project = false;
  // What made a repository fail its check, when the check said.
  std::optional<Error> cause;
  for (const WorkerRepository& repository : historical.Repositories) {
    if (!valid) break;
    // Assume failure until the end of the iteration, so every `break` leaves `valid` false. If the
    // second of three repositories is refused, the third is not examined and nothing is removed.
    valid = false;
    if (!permitted.contains(repository.Origin)) break;
    const std::optional<std::string> repository_path = repositoryPath(repository.Alias);
    if (!repository_path) break;
    const std::string& relative = *repository_path;
    // The checkout's root must be the current project itself; other repositories sit in
    // subdirectories.
    if (relative == "." && (repository.Origin != run.Project.Origin ||
                            repository.Repository != run.Project.Repository)) {
      break;
    }
    // A run without a commit left the repository at its base. With an empty `Commit` and `BaseSHA`
    // `a1`, the head is `a1`, and `PublishedHead` is filled only if `PublishedSHA` is also `a1`.
    const std::string head = repository.Commit.empty() ? repository.BaseSHA : repository.Commit;
    const std::string repository_dir = relative == "." ? path : path + "/" + relative;
    // Must come before Git is run in that directory.
    if (const Status plain = plainDirectoryPath(disk, path, repository_dir); !plain) {
      cause = plain.error();
      break;
    }
    const Git git{.Dir = repository_dir, .Home = gitHome, .disk = &disk,
                  .launcher = template_git->launcher};
    const Expected<std::string> config = legacyCheckoutConfig(ctx, git);
    if (!config) {
      cause = config.error();
      break;
    }
    receipt.Repositories.push_back(cleanupRepository{
        .PR = repository.PR,
        .Path = relative,
        .Origin = repository.Origin,
        .Repository = repository.Repository,
        .Branch = repository.Branch,
        .Base = repository.Base,
        .Head = head,
        .Config = json::Bytes{.data = *config, .nil = config->empty()},
        .PublishedHead = head == repository.PublishedSHA ? head : std::string()});
    if (relative == ".") project = true;
    valid = true;
  }
  // A history that never names the root repository is refused too, even if each listed repository
  // passed.
  if (!valid || !project) {
    constexpr std::string_view kInvalid = "cannot validate historical repositories";
    if (cause) return Fail(Error::Wrap(kInvalid, *cause));
    return Fail(std::string(kInvalid));
  }
  // A failure here returns early, so remote branches are not touched while the checkout's removal
  // is unsettled.
  VORN_TRY(removeCheckout(ctx, true, receipt), "");
  // Whether a branch is still pending does not matter here; an error does.
  if (const Expected<bool> merged = cleanupMergedBranches(ctx, receipt); !merged) {
    return Fail(merged.error());
  }
  return Ok();
}

// Returns true when at least one merged branch is not settled yet. The first error ends the loop,
// leaving later repositories unprocessed.
Expected<bool> execution::cleanupMergedBranches(const Context& ctx,
                                                const checkoutReceipt& receipt) {
  fs::FileSystem& disk = *worker->Disk;
  const Git* template_git = repositoryGits.empty() ? nullptr : repositoryGits.begin()->second.get();
  bool pending = false;
  for (const cleanupRepository& repository : receipt.Repositories) {
    // Zero means no pull request was recorded, so there is no merge to verify.
    if (repository.PR == 0) continue;
    const Forge forge{.Origin = repository.Origin, .Repository = repository.Repository,
                      .Token = profile.Token, .Client = worker->Http};
    const Expected<PullRequest> pull = forge.Get(ctx, repository.PR);
    if (!pull) {
      return Fail(Error::WithCause(fmt::format("cannot verify PR #{}", repository.PR),
                                   pull.error()));
    }
    if (template_git == nullptr) return Fail("no Git runner for the checkout");
    // The lambda gives the early-return macros their own scope, so their errors land in `settled`,
    // and it ends the scratch directory's lifetime before the next repository.
    Expected<bool> settled = [&]() -> Expected<bool> {
      const std::string root = fs::DiskName(fs::SystemTempDir(LookupProcessEnv("TMPDIR")));
      VORN_ASSIGN_OR_RETURN(const fs::TempDir scratch,
                            fs::TempDir::Create(disk, root, "vorn-merged-branch-"), "");
      const std::string temp = "/" + scratch.name();
      Git git{.Dir = temp,
              .Home = gitHome,
              .Origin = repository.Origin,
              .Repository = repository.Repository,
              .Token = profile.Token,
              .Username = profile.Username,
              .disk = &disk,
              .launcher = template_git->launcher};
      git.auth = gitAuth;
      // An empty bare repository gives Git a place to run that does not depend on the checkout,
      // which `removeLegacyCheckout` has already handed to `removeCheckout`.
      VORN_TRY(git.run(ctx, {"init", "--bare", "--quiet", temp}).status, "");
      return deleteMergedBranch(ctx, git, repository, *pull);
    }();
    if (!settled) return Fail(settled.error());
    if (*settled) {
      logf("Merged PR #{}: remote branch {} is absent\n", repository.PR, repository.Branch);
    } else {
      pending = true;
    }
  }
  return pending;
}

}  // namespace vorn::aiworker
