#pragma once
// Git: the one runner of every `git` command the worker runs against the checkout of a task
// repository, and the operations built on it (remote heads, the working tree's tree id,
// checkouts and their validation, staging, diffs, commits and pushes).
//
// The runner trusts nothing in the checkout: every command carries kGitHardening first, sees
// the seven entries of cleanEnv and nothing of the worker's own environment, and gets
// credentials only through authRun, and only while `.git/config` equals the snapshot taken
// when the checkout was made. Once pinned, every command first proves that Dir still names
// the same directory. The combined output of a command is kept up to kGitOutputLimit bytes;
// the rest is dropped. Cancelling the context ends the command's whole process tree.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/json/record.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommon/gitauth/auth.h"

namespace vorn::aiworker {

/// The bytes of a Git command's combined output that are kept.
inline constexpr std::size_t kGitOutputLimit = 200000;

/// The arguments in front of every Git command: no hooks, no file-system monitor, no
/// credential helper, no HTTP redirects.
inline constexpr std::string_view kGitHardening[] = {
    "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
    "-c", "credential.helper=",       "-c", "http.followRedirects=false",
};

// How the worker's work shows on the forge.
/// A task commit's message: kTaskCommitPrefix + run id + kTaskCommitSuffix.
inline constexpr std::string_view kTaskCommitPrefix = "Complete board task (";
inline constexpr std::string_view kTaskCommitSuffix = ")";
/// A merge commit's message: "Merge " + merged branch + " into " + branch.
inline constexpr std::string_view kMergeCommitFormat = "Merge {} into {}";
/// The commit identity options.
inline constexpr std::string_view kUserNameOption = "user.name=";
inline constexpr std::string_view kUserEmailOption = "user.email=";
inline constexpr std::string_view kNoSigningOption = "commit.gpgsign=false";
/// An interrupted run's commit: kInterruptedCommitPrefix + run id + ")".
inline constexpr std::string_view kInterruptedCommitPrefix = "WIP: interrupted board task (";
/// Squash commits: the subject, the message form and its commit trailer.
inline constexpr std::string_view kSquashSubject = "Squashed board task";
inline constexpr std::string_view kSquashMessageFormat =
    "Complete board task ({}): {}\n\nVorn-Task: {}\n{}";
inline constexpr std::string_view kSquashCommitTrailer = "Vorn-Task-Commit: ";
/// The prefixes of branches the worker may delete after merging them.
inline constexpr std::string_view kDeletableBranchPrefixes[] = {"vorn/", "vorn-task/"};
/// A pull request's title: kPullRequestTitlePrefix + head branch.
inline constexpr std::string_view kPullRequestTitlePrefix = "VornCMS: ";
/// A pull request's body marker: kRunMarkerPrefix + run id + kRunMarkerSuffix.
inline constexpr std::string_view kRunMarkerPrefix = "<!-- vorn-run:";
inline constexpr std::string_view kRunMarkerSuffix = " -->";

/// The message of a task commit for `run_id`.
std::string TaskCommitMessage(std::string_view run_id);

/// "checkout has retained changes": a retained checkout that cannot be reused without losing
/// something; found with Is.
const Error& errRetainedChanges();

/// The publication record of a checkout: where it lies and the run it belongs to.
struct commitRecovery {
  std::string Path;
  std::string RunID;
};

/// The result of one attempt to merge a branch of the forge into the checkout; also the
/// payload of "base_sync" run events.
struct BaseSync {
  /// "current", "merging", "merged", "conflict" or "resolved" (the kBaseSync* values).
  std::string State;
  /// The alias of the module repository; empty outside integrations.
  std::string Repository;
  /// The branch merged in and its head on the forge ("" when the branch does not exist).
  std::string Base;
  std::string BaseSHA;
  /// HEAD before the merge; after a merge commit, that commit.
  std::string Head;
  /// The unmerged paths of a conflict, in Git's order.
  std::vector<std::string> Files;
};
inline constexpr std::string_view kBaseSyncCurrent = "current";
inline constexpr std::string_view kBaseSyncMerging = "merging";
inline constexpr std::string_view kBaseSyncMerged = "merged";
inline constexpr std::string_view kBaseSyncConflict = "conflict";
inline constexpr std::string_view kBaseSyncResolved = "resolved";
const json::Record<BaseSync>& BaseSyncJson();

/// A publication record: written after a worker commit exists and before HEAD moves.
struct commitRecord {
  bool BaseMerge = false;
  std::int64_t Version = 1;
  std::string RunID;
  std::string Origin;
  std::string Repository;
  std::string Branch;
  std::string Before;
  std::string After;
};
const json::Record<commitRecord>& CommitRecordJson();
/// The most of a record file that is read.
inline constexpr std::size_t kCommitRecordLimit = 16384;
/// The record file's name: SHA-256 hex of work key, NUL, alias, then ".json".
std::string commitRecordName(std::string_view work_key, std::string_view alias);
/// Writes `record` at `path` through a ".commit-" temporary file (0600), flushed and renamed,
/// then flushes the directory.
[[nodiscard]] Status writeCommitRecord(fs::FileSystem& disk, const std::string& path,
                                       const commitRecord& record);

/// The seven environment entries of every Git child: the worker's own PATH, HOME and
/// CODEX_HOME below `home`, LANG=C.UTF-8, no prompts and no global or system configuration.
std::vector<std::string> cleanEnv(std::string_view home);

/// Runs `program` with `args` in `dir` with exactly `env` (no inherited variable), in a
/// process group of its own that is killed whole when the context ends, waiting at most 3
/// seconds for the output once it exited or the context ended. Returns standard output and
/// standard error together as they arrived, at most kGitOutputLimit bytes, and the run error
/// (none for exit status 0). `input` goes to standard input.
struct CommandResult {
  std::string output;
  Status status;
};
CommandResult command(const Context& ctx, process::ProcessLauncher& launcher,
                      std::string_view dir, const std::vector<std::string>& env,
                      std::string_view program, std::vector<std::string> args,
                      std::optional<std::string> input = std::nullopt);

/// What a work-in-progress commit did: whether it made a commit, and the large files it left
/// out (relative to the checkout, in Git's order).
struct WIPCommit {
  bool committed = false;
  std::vector<std::string> left_out;
};
/// What a work-in-progress push did: the checkout's head and whether it was pushed.
struct WIPPush {
  std::string head;
  bool pushed = false;
};
/// What saving work in progress did; `status` holds the first failure, after which the other
/// fields keep what was done before it.
struct WIPSave {
  std::string head;
  bool pushed = false;
  std::vector<std::string> left_out;
  Status status;
};

/// One checkout of a run, handled by value. The operations that pin the directory or take
/// the snapshot change the record they are called on; the others work on copies.
struct Git {
  /// The task's HTTPS credentials, used when Origin is an https URL.
  std::optional<gitauth::Auth> auth;
  /// Set by crash recovery when the recorded commit was a base merge.
  bool recoveredBase = false;
  /// The publication record of this checkout.
  std::optional<commitRecovery> recovery;
  /// The checkout directory's identity, taken by pinDirectory.
  std::optional<fs::FileInfo> directoryInfo;
  std::string Dir;
  std::string Home;
  std::string Origin;
  std::string Repository;
  std::string Token;
  std::string Username;
  std::string AuthorName;
  std::string AuthorEmail;
  /// The snapshot of `.git/config`; empty until a checkout or resume took it.
  std::string config;
  /// The outside world: the whole disk ("/") and the launcher of every command.
  fs::FileSystem* disk = nullptr;
  process::ProcessLauncher* launcher = nullptr;

  /// Origin + "/" + Repository + ".git".
  std::string remoteURL() const;

  /// `git` with kGitHardening and `args` in Dir with cleanEnv(Home); checkDirectory first.
  CommandResult run(const Context& ctx, std::vector<std::string> args) const;
  /// run with the credential environment of env, after the snapshot check: a `.git/config`
  /// that cannot be read or differs from a taken snapshot fails with "repository Git
  /// configuration changed; publication stopped" and starts nothing.
  CommandResult authRun(const Context& ctx, std::vector<std::string> args) const;
  /// The environment of an authenticated command: Auth::Env for an https Origin with
  /// credentials; else, for an https Origin with a Token, cleanEnv plus the Basic header for
  /// Origin as configuration variables; else cleanEnv.
  std::vector<std::string> env() const;

  /// The head of `branch` on the forge; "" when it does not exist. Errors: "cannot read
  /// repository branch" (output withheld), "invalid branch response" (anything but one line
  /// of a 40 or 64 digit hexadecimal id and refs/heads/BRANCH).
  [[nodiscard]] Expected<std::string> remote(const Context& ctx, std::string_view branch) const;
  /// HEAD's commit id, trimmed; a failed `rev-parse HEAD` is its own run error.
  [[nodiscard]] Expected<std::string> head(const Context& ctx) const;
  /// The tree id of the whole working tree with every file not ignored added, computed on a
  /// private copy of the index in a "vorn-worktree-" temporary directory.
  [[nodiscard]] Expected<std::string> worktreeTree(const Context& ctx) const;
  /// Takes Dir's identity without following a link: "unsafe repository directory" for
  /// anything but a directory.
  [[nodiscard]] Status pinDirectory();
  /// "repository checkout path changed; operation stopped" when Dir no longer names the
  /// pinned directory; nothing to check before a pin.
  [[nodiscard]] Status checkDirectory() const;

  // Checkouts.
  [[nodiscard]] Expected<std::string> Checkout(const Context& ctx, std::string_view branch,
                                               std::string_view source,
                                               std::string_view published);
  [[nodiscard]] Expected<std::string> CheckoutFrom(const Context& ctx, std::string_view branch,
                                                   std::span<const std::string> sources,
                                                   std::string_view published);
  /// "invalid handoff checkpoint" for anything but 40 or 64 hexadecimal digits.
  [[nodiscard]] Expected<std::string> CheckoutCheckpoint(const Context& ctx,
                                                         std::string_view branch,
                                                         std::string_view checkpoint);
  [[nodiscard]] Expected<std::string> checkoutFrom(const Context& ctx, std::string_view branch,
                                                   std::span<const std::string> sources,
                                                   std::string_view published,
                                                   std::string_view checkpoint);
  /// True when `published` is not empty and HEAD is contained in it.
  bool publishedHead(const Context& ctx, std::string_view published) const;
  /// The retained checkout is a real repository of this remote on `branch`.
  [[nodiscard]] Status validateCheckout(const Context& ctx, std::string_view branch) const;
  /// Reopens a retained checkout without touching the forge: pinned, validated, snapshotted
  /// and HEAD equal to `expected` ("retained local HEAD changed; resume stopped").
  [[nodiscard]] Expected<std::string> ResumeSnapshot(const Context& ctx, std::string_view branch,
                                                     std::string_view expected);
  /// Whether `commit` is in HEAD's history, fetching `branches` in order until it is local.
  [[nodiscard]] Expected<bool> ContainsCommit(const Context& ctx, std::string_view commit,
                                              std::span<const std::string> branches) const;

  // The task's changes.
  /// The porcelain status of the task's changes; "" when there is nothing to save.
  [[nodiscard]] Expected<std::string> taskStatus(const Context& ctx) const;
  /// Stages exactly the task's changes.
  [[nodiscard]] Status stageTaskChanges(const Context& ctx) const;
  /// Adds the new task files, fully or as intent-to-add entries, taken literally from a NUL
  /// separated list on standard input.
  [[nodiscard]] Status addNewTaskFiles(const Context& ctx, bool intent_to_add) const;
  /// The task's changes against HEAD, new files included; standard output only.
  [[nodiscard]] Expected<std::string> Diff(const Context& ctx) const;
  /// Stages and commits the task's changes (a commit even without any) and returns HEAD.
  [[nodiscard]] Expected<std::string> Commit(const Context& ctx, std::string_view run_id) const;
  /// Pushes HEAD to `branch` on the forge without force.
  [[nodiscard]] Status Push(const Context& ctx, std::string_view branch) const;

  // Commits vouched for by a publication record (publication.cpp).
  /// Commits the index (with MERGE_HEAD's further parents) as a worker commit: the commit
  /// object, then the record at recovery->Path, then HEAD moved from before to after and the
  /// index reset. Requires a record location. `stop_after` (tests only) ends the call after
  /// that step (5: the record written; 6: HEAD moved).
  [[nodiscard]] Expected<std::string> commitRecordedIndex(const Context& ctx,
                                                          std::string_view message,
                                                          bool base_merge,
                                                          int stop_after = 0) const;
  /// The head a resumed run uses: `expected`, or a moved HEAD that the record of
  /// `owner_run` vouches for (the record then belongs to this location's run).
  [[nodiscard]] Expected<std::string> recoverCommit(const Context& ctx, std::string_view branch,
                                                    std::string_view owner_run,
                                                    std::string_view expected);
  /// Removes the record; a missing one is success.
  [[nodiscard]] Status acknowledgeCommit() const;
  /// Removes the record only when its `after` is `commit`.
  [[nodiscard]] Status acknowledgeCheckpoint(std::string_view commit) const;

  // Work in progress on task branches (task_branch.cpp).
  /// The task's changed files that are regular files above kLargeFileBytes, relative to Dir,
  /// in Git's order; paths that cannot be examined are skipped. A final link is not followed.
  [[nodiscard]] Expected<std::vector<std::string>> largeChanges(const Context& ctx) const;
  /// Commits every task change except large files, after aborting a merge left in progress;
  /// nothing is committed when nothing is left to stage. Through the publication record when
  /// `recovery` is set. A failed commit is "WIP commit failed: %w"; other failures as they are.
  [[nodiscard]] Expected<WIPCommit> commitWIP(const Context& ctx, std::string_view message) const;
  /// Pushes HEAD to `branch` unless the forge's branch already points at it.
  [[nodiscard]] Expected<WIPPush> pushWIP(const Context& ctx, std::string_view branch) const;
  /// commitWIP, then pushWIP; a checkout without `.git` gives empty results and no error.
  WIPSave saveWIP(const Context& ctx, std::string_view branch, std::string_view message) const;

  // Merges of forge branches into the checkout (merge.cpp). A merge is never a fast-forward
  // and never starts over local changes the merge would touch.
  /// syncBase with conflicts aborted.
  [[nodiscard]] Expected<BaseSync> SyncBase(const Context& ctx, std::string_view branch,
                                            std::string_view base) const;
  /// Merges the forge head of `base` and commits it as "Merge <base> into <branch>". A
  /// conflict is aborted unless `keep_conflict`, leaving the checkout as it was. An error
  /// carries the record filled so far (see SyncError).
  [[nodiscard]] Expected<BaseSync> syncBase(const Context& ctx, std::string_view branch,
                                            std::string_view base, bool keep_conflict) const;
  /// The first half of a merge, without committing.
  [[nodiscard]] Expected<BaseSync> startMerge(const Context& ctx, std::string_view base,
                                              bool required) const;
  /// Commits the merge in progress and returns the new HEAD.
  [[nodiscard]] Expected<std::string> commitMerge(const Context& ctx, std::string_view message,
                                                  bool base_merge) const;
  /// The unmerged paths; empty on any failure.
  std::vector<std::string> unmerged(const Context& ctx) const;
  /// Whether a merge is in progress or unmerged entries remain.
  [[nodiscard]] Expected<bool> unfinishedMerge(const Context& ctx) const;
  /// Aborts a merge in progress, if any.
  [[nodiscard]] Status abortUnfinishedMerge(const Context& ctx) const;
  /// "cannot abort conflicting merge; inspect <Dir>" when `merge --abort` fails.
  [[nodiscard]] Status abortMerge(const Context& ctx) const;
  /// What still prevents committing the conflicted merge; "" when nothing does.
  [[nodiscard]] Expected<std::string> mergeProblem(const Context& ctx,
                                                   std::span<const std::string> paths) const;
  /// mergeProblem without requiring a merge in progress.
  [[nodiscard]] Expected<std::string> resolutionProblem(const Context& ctx,
                                                        std::span<const std::string> paths) const;
  /// Merges `base`, then `work` (when set, different and on the forge), into the task
  /// branch before execution; returns the new head.
  [[nodiscard]] Expected<std::string> RefreshWorkBranch(const Context& ctx,
                                                        std::string_view branch,
                                                        std::string_view work,
                                                        std::string_view base) const;

 private:
  CommandResult runWith(const Context& ctx, const std::vector<std::string>& env,
                        std::vector<std::string> args,
                        std::optional<std::string> input = std::nullopt) const;
  [[nodiscard]] Expected<std::string> readConfig() const;
  [[nodiscard]] Status authGuard() const;
};

/// The error of a failed merge attempt together with the record filled so far; found on the
/// error with As<SyncError>().
struct SyncError final : ErrorDetail {
  explicit SyncError(BaseSync r) : record(std::move(r)) {}
  BaseSync record;
};

/// True for 40 or 64 hexadecimal digits.
bool isCommitID(std::string_view id);

}  // namespace vorn::aiworker
