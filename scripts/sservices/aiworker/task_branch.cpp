// Work-in-progress commits on task branches, the saving of an interrupted run's work, and
// the adoption of an earlier attempt's checkout.
#include "scripts/sservices/aiworker/task_branch.h"

#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/types/id.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strings.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/repository_order.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {
namespace {

// One budget for a whole execution::saveWIP: all repositories and the final event share it.
constexpr auto kSaveBudget = std::chrono::seconds(60);
constexpr std::string_view kAdoptedCommitPrefix =
    "WIP: earlier attempt of the board task, adopted by ";

std::string Joined(const std::vector<std::string>& paths) {
  return fmt::format("{}", fmt::join(paths, ", "));
}

// Appends the non-empty entries of a NUL-separated listing.
void AppendListing(std::string_view listing, std::vector<std::string>& out) {
  // The explicit length 1 keeps the NUL in the separator; the literal alone would make an empty
  // view. A listing "a\0b\0" splits into "a", "b" and "", and the last is dropped.
  for (const std::string_view path : gosem::SplitString(listing, std::string_view("\0", 1))) {
    if (!path.empty()) out.emplace_back(path);
  }
}

// Whether `ancestor` is in the history of `descendant`.
bool IsAncestor(const Context& ctx, const Git& git, const std::string& ancestor,
                const std::string& descendant) {
  // Any failure of the command reads as "no", also a commit that is not in the checkout. A commit
  // counts as its own ancestor.
  return git.run(ctx, {"merge-base", "--is-ancestor", ancestor, descendant}).status.has_value();
}

}  // namespace

std::string InterruptedCommitMessage(std::string_view run_id) {
  return fmt::format("{}{})", kInterruptedCommitPrefix, run_id);
}

std::string AdoptedCommitMessage(std::string_view run_id) {
  return fmt::format("{}{}", kAdoptedCommitPrefix, run_id);
}

// Lists outside .vorn both untracked and modified files, inside it only modified tracked ones, so
// new tool state is not reported as left out.
Expected<std::vector<std::string>> Git::largeChanges(const Context& ctx) const {
  const CommandResult outside = run(ctx, {"ls-files", "--others", "--modified",
                                          "--exclude-standard", "-z", "--", ".",
                                          ":(exclude).vorn"});
  VORN_TRY(outside.status, "");
  const CommandResult state = run(ctx, {"ls-files", "--modified", "-z", "--", ".vorn"});
  VORN_TRY(state.status, "");
  std::vector<std::string> listed;
  AppendListing(outside.output, listed);
  AppendListing(state.output, listed);
  std::vector<std::string> large;
  for (std::string& path : listed) {
    // A deleted tracked file is listed as modified too; Lstat fails on it and it is skipped, so
    // the deletion can still be committed.
    const Expected<fs::FileInfo> info = disk->Lstat(fs::DiskName(Dir + "/" + path));
    // The limit itself is allowed: 52,428,800 bytes go into the commit, 52,428,801 do not.
    if (!info || info->type != fs::FileType::kRegular || info->size_bytes <= kLargeFileBytes) {
      continue;
    }
    large.push_back(std::move(path));
  }
  return large;
}

Expected<WIPCommit> Git::commitWIP(const Context& ctx, std::string_view message) const {
  VORN_TRY(abortUnfinishedMerge(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string status, taskStatus(ctx), "");
  if (gosem::TrimSpace(status).empty()) return WIPCommit{};
  // Has to run before staging: once added, a file is neither untracked nor modified against the
  // index, and the listing would miss it.
  VORN_ASSIGN_OR_RETURN(std::vector<std::string> large, largeChanges(ctx), "");
  VORN_TRY(stageTaskChanges(ctx), "");
  if (!large.empty()) {
    // Literal pathspecs: a large file named like a pattern must not unstage other files.
    std::vector<std::string> args = {"--literal-pathspecs", "reset", "--quiet", "--"};
    args.insert(args.end(), large.begin(), large.end());
    VORN_TRY(run(ctx, std::move(args)).status, "");
  }
  // Success here means the index equals HEAD, as when big.bin was the only change and has just
  // been unstaged.
  if (run(ctx, {"diff", "--cached", "--quiet"}).status) {
    return WIPCommit{.committed = false, .left_out = std::move(large)};
  }
  Status committed;
  if (recovery) {
    const Expected<std::string> recorded = commitRecordedIndex(ctx, message, false);
    if (!recorded) committed = Fail(recorded.error());
  } else {
    // The -c options set identity and signing for this command alone, and --no-verify keeps
    // pre-commit and commit-msg hooks from refusing the commit.
    committed = run(ctx, {"-c", std::string(kUserNameOption) + AuthorName, "-c",
                          std::string(kUserEmailOption) + AuthorEmail, "-c",
                          std::string(kNoSigningOption), "commit", "--quiet", "--no-verify", "-m",
                          std::string(message)})
                    .status;
  }
  if (!committed) return Fail(Error::Wrap("WIP commit failed", committed.error()));
  return WIPCommit{.committed = true, .left_out = std::move(large)};
}

// Compares heads instead of asking whether a commit was just made, so earlier unpushed commits go
// out too. For a branch missing on the forge, published is empty, never equals the head, and the
// push happens.
Expected<WIPPush> Git::pushWIP(const Context& ctx, std::string_view branch) const {
  VORN_ASSIGN_OR_RETURN(std::string current, head(ctx), "");
  VORN_ASSIGN_OR_RETURN(const std::string published, remote(ctx, branch), "");
  if (published == current) return WIPPush{.head = std::move(current), .pushed = false};
  VORN_TRY(Push(ctx, branch), "");
  return WIPPush{.head = std::move(current), .pushed = true};
}

WIPSave Git::saveWIP(const Context& ctx, std::string_view branch, std::string_view message) const {
  WIPSave saved;
  const Expected<fs::FileInfo> git_dir = disk->Lstat(fs::DiskName(Dir + "/.git"));
  if (!git_dir) {
    // A missing .git means there is nothing to save and leaves the empty result; other errors are
    // reported.
    if (!git_dir.error().HasCode(ErrorCode::kNotFound)) saved.status = Fail(git_dir.error());
    return saved;
  }
  Expected<WIPCommit> committed = commitWIP(ctx, message);
  if (!committed) {
    saved.status = Fail(committed.error());
    return saved;
  }
  // Taken over before the push, so the caller can name these files even when the push fails.
  saved.left_out = std::move(committed->left_out);
  Expected<WIPPush> pushed = pushWIP(ctx, branch);
  if (!pushed) {
    saved.status = Fail(pushed.error());
    return saved;
  }
  saved.head = std::move(pushed->head);
  saved.pushed = pushed->pushed;
  return saved;
}

void execution::saveWIP(const Context& ctx) {
  Run& run = *lease.Run;
  if (run.Kind != "execute" || !run.TaskBranch || repositoryGits.empty()) return;
  // The save runs on after the run's own context is cancelled; the timeout bounds it instead.
  auto [save, stop] = ctx.WithoutCancel().WithTimeout(*worker->Clock, kSaveBudget);
  const std::string message = InterruptedCommitMessage(run.ID);
  bool pushed_any = false;
  // Bound by reference: the commits set below land in run.Repositories, which the event then
  // sends. A failure in one repository is logged and the loop goes on.
  for (WorkerRepository& repository : ModulesThenProject(run.Repositories)) {
    const auto found = repositoryGits.find(repository.Alias);
    if (found == repositoryGits.end() || found->second == nullptr) continue;
    const WIPSave saved = found->second->saveWIP(save, repository.Branch, message);
    if (!saved.left_out.empty()) {
      logf("Files above {} MB stay out of the saved work of {}: {}\n", kLargeFileMB,
           repository.Alias, Joined(saved.left_out));
    }
    if (!saved.status) {
      logf("Could not save the work of {} on {}: {}\n", repository.Alias, repository.Branch,
           saved.status.error().message());
      continue;
    }
    if (!saved.pushed) continue;
    repository.Commit = saved.head;
    repository.PublishedSHA = saved.head;
    pushed_any = true;
    logf("Saved the interrupted work of {} on {} ({})\n", repository.Alias, repository.Branch,
         saved.head);
  }
  if (pushed_any) {
    // The records are acknowledged only after the event was sent. If sending fails they stay,
    // although the branches are already pushed.
    if (const Status sent = emit(save, Update{.Repositories = run.Repositories, .Kind = "wip"});
        !sent) {
      logf("Could not report the saved work: {}\n", sent.error().message());
      stop.Cancel();
      return;
    }
    acknowledgeCheckpoints(run.Repositories, "Could not clear acknowledged WIP journal");
  }
  stop.Cancel();
}

// Success has two forms: the checkout is kept in place, or its directory holds no checkout and
// awaits a fresh one. Failures to read the forge or to push are returned without moving anything.
Status execution::adoptTaskCheckout(const Context& ctx, const Git& git, std::string_view branch,
                                    std::string_view aside_prefix) {
  const Expected<fs::FileInfo> git_dir = git.disk->Lstat(fs::DiskName(git.Dir + "/.git"));
  if (!git_dir) {
    if (git_dir.error().HasCode(ErrorCode::kNotFound)) return Ok();
    return Fail(git_dir.error());
  }
  // Moves the checkout out of the way, never deleting it, and makes its directory again for
  // a fresh checkout.
  const auto move_aside = [&](const Error& cause) -> Status {
    if (worker->Random == nullptr) {
      const Error both[] = {cause, Error("no random source for the moved-aside checkout")};
      return Fail(Error::Join(both));
    }
    // The random ID gives each moved checkout its own name, so a later attempt does not collide
    // with an earlier one.
    const std::string aside =
        fmt::format("{}-{}", aside_prefix, types::ID::NewRandom(*worker->Random).String());
    if (const Status moved = git.disk->Rename(fs::DiskName(git.Dir), fs::DiskName(aside));
        !moved) {
      const Error both[] = {cause, moved.error()};
      return Fail(Error::Join(both));
    }
    logf("Moved the earlier checkout aside to {}: {}\n", aside, cause.message());
    return git.disk->MakeDirs(fs::DiskName(git.Dir), 0700);
  };

  if (const Status valid = git.validateCheckout(ctx, branch); !valid) {
    return move_aside(valid.error());
  }
  VORN_ASSIGN_OR_RETURN(const std::string published, git.remote(ctx, branch), "");
  const std::string ref = "refs/heads/" + std::string(branch);
  // Brings the published commit into the checkout; without it the ancestry checks below would fail
  // and a checkout that is merely behind would look diverged.
  if (!published.empty() && !git.authRun(ctx, {"fetch", "--no-tags", "origin", ref}).status) {
    return Fail("cannot fetch repository");
  }
  VORN_ASSIGN_OR_RETURN(std::string head, git.head(ctx), "");
  // Equal, ahead and behind all pass. Diverged means neither contains the other: both published B
  // and local C were built on A, say.
  if (!published.empty() && !IsAncestor(ctx, git, head, published) &&
      !IsAncestor(ctx, git, published, head)) {
    return move_aside(Error(fmt::format("the checkout diverged from {}", branch)));
  }
  const Expected<WIPCommit> committed = git.commitWIP(ctx, AdoptedCommitMessage(lease.Run->ID));
  if (!committed) return move_aside(committed.error());
  // From here on, files left out make every way out that does not fail a move aside.
  const auto finish = [&](Status result) -> Status {
    if (!result || committed->left_out.empty()) return result;
    return move_aside(Error(fmt::format("files above {} MB were left out: {}", kLargeFileMB,
                                        Joined(committed->left_out))));
  };
  if (committed->committed) {
    Expected<std::string> moved = git.head(ctx);
    if (!moved) return Fail(moved.error());
    head = std::move(*moved);
    // A head that was merely behind passed the first check, but a new commit on it diverges: with
    // B published on A and the head at A, the WIP commit C on A lacks B.
    if (!published.empty() && !IsAncestor(ctx, git, published, head)) {
      return move_aside(Error(fmt::format("the earlier work is behind {}", branch)));
    }
    logf("Adopted uncommitted work of an earlier attempt on {}\n", branch);
  }
  // Pushes when the branch is missing or the head is strictly ahead. A clean checkout that is
  // behind is kept without a push.
  if (head != published && (published.empty() || IsAncestor(ctx, git, published, head))) {
    if (const Status pushed = git.Push(ctx, branch); !pushed) return pushed;
  }
  // The argument is evaluated first, so the commit is pushed and acknowledged before left-out
  // files can move the checkout aside.
  return finish(git.acknowledgeCommit());
}

}  // namespace vorn::aiworker
