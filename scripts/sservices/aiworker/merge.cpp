// Merges of forge branches into a checkout: startMerge, its commit or abort, and the checks
// of a conflict's resolution.
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/process/exit_status.h"
#include "scripts/sservices/aiworker/git.h"

namespace vorn::aiworker {
namespace {

std::string Trimmed(std::string_view text) { return std::string(gosem::TrimSpace(text)); }

std::string JoinAll(const std::vector<std::string>& items, std::string_view sep) {
  const std::vector<std::string_view> views(items.begin(), items.end());
  return gosem::JoinStrings(views, sep);
}

// The failure `error` carrying the record filled so far.
std::unexpected<Error> WithRecord(const Error& error, const BaseSync& record) {
  // Message and code stay those of `error`; the record is copied into the detail, so a caller can
  // see how far the merge got, for example the Head already read.
  return std::unexpected<Error>(Error::WithDetail(
      error.message(), error.code(), std::make_shared<const SyncError>(record), &error));
}

// -c is an option of git itself, so these arguments have to stand before the subcommand; callers
// append merge or commit after them.
std::vector<std::string> Identity(const Git& git) {
  return {"-c", std::string(kUserNameOption) + git.AuthorName, "-c",
          std::string(kUserEmailOption) + git.AuthorEmail};
}

}  // namespace

const json::Record<BaseSync>& BaseSyncJson() {
  static const json::Record<BaseSync> table =
      json::Fields<BaseSync>("aiworker.BaseSync")
          .Text("state", &BaseSync::State)
          .OptionalText("repository", &BaseSync::Repository)
          .Text("base", &BaseSync::Base)
          .Text("base_sha", &BaseSync::BaseSHA)
          .Text("head", &BaseSync::Head)
          .List("files", &BaseSync::Files, json::kOmitEmpty);
  return table;
}

// A conflict is aborted here yet still reported: the record says conflict and lists the files.
Expected<BaseSync> Git::SyncBase(const Context& ctx, std::string_view branch,
                                 std::string_view base) const {
  return syncBase(ctx, branch, base, false);
}

Expected<BaseSync> Git::syncBase(const Context& ctx, std::string_view branch,
                                 std::string_view base, bool keep_conflict) const {
  Expected<BaseSync> started = startMerge(ctx, base, true);
  if (!started) return started;
  BaseSync record = std::move(*started);
  if (record.State == kBaseSyncCurrent) return record;
  if (record.State == kBaseSyncConflict) {
    // startMerge has already listed the files, which matters because the abort clears the unmerged
    // entries they are read from. With keep_conflict the merge stays open to be resolved.
    if (!keep_conflict) {
      if (Status aborted = abortMerge(ctx); !aborted) return WithRecord(aborted.error(), record);
    }
    return record;
  }
  // The merge stands in the index but is uncommitted. If the commit fails, the record still says
  // merging, with the old Head.
  const Expected<std::string> head =
      commitMerge(ctx, fmt::format(kMergeCommitFormat, base, branch), true);
  if (!head) return WithRecord(head.error(), record);
  record.State = kBaseSyncMerged;
  record.Head = *head;
  return record;
}

Expected<BaseSync> Git::startMerge(const Context& ctx, std::string_view base,
                                   bool required) const {
  BaseSync record;
  record.State = kBaseSyncCurrent;
  record.Base = std::string(base);
  const Expected<std::string> current = head(ctx);
  if (!current) return WithRecord(current.error(), record);
  record.Head = *current;
  const Expected<std::string> remote_head = remote(ctx, base);
  if (!remote_head) return WithRecord(remote_head.error(), record);
  // An empty hash means the remote has no such branch: an error when it is required, otherwise
  // nothing to merge, with BaseSHA left empty.
  if (remote_head->empty()) {
    if (required) return WithRecord(Error("target branch does not exist"), record);
    return record;
  }
  record.BaseSHA = *remote_head;
  if (record.BaseSHA == record.Head) return record;
  if (!authRun(ctx, {"fetch", "--no-tags", "origin", "refs/heads/" + std::string(base)}).status) {
    return WithRecord(Error("cannot fetch repository"), record);
  }
  const CommandResult fetched = run(ctx, {"rev-parse", "FETCH_HEAD"});
  if (!fetched.status) return WithRecord(fetched.status.error(), record);
  // The branch can move between asking the remote for its hash and fetching; going on would merge
  // a commit other than the one in BaseSHA.
  if (Trimmed(fetched.output) != record.BaseSHA) {
    return WithRecord(Error("branch changed during checkout; plan again"), record);
  }
  if (run(ctx, {"merge-base", "--is-ancestor", record.BaseSHA, "HEAD"}).status) return record;
  std::vector<std::string> args = Identity(*this);
  // --no-ff is needed beside --no-commit: a fast-forward would move HEAD at once and leave no
  // merge to commit.
  args.insert(args.end(), {"merge", "--no-ff", "--no-commit", "--no-edit", record.BaseSHA});
  if (run(ctx, std::move(args)).status) {
    record.State = kBaseSyncMerging;
    return record;
  }
  // A failed merge command is a conflict just when MERGE_HEAD exists. Without it git did not begin
  // the merge, for example because local changes would be overwritten.
  if (!run(ctx, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).status) {
    return WithRecord(Error(fmt::format("merge of {} failed", base)), record);
  }
  record.State = kBaseSyncConflict;
  record.Files = unmerged(ctx);
  return record;
}

Expected<std::string> Git::commitMerge(const Context& ctx, std::string_view message,
                                       bool base_merge) const {
  // base_merge matters on this path alone; the plain commit below gets its second parent from
  // MERGE_HEAD.
  if (recovery) return commitRecordedIndex(ctx, message, base_merge);
  std::vector<std::string> args = Identity(*this);
  args.insert(args.end(), {"-c", std::string(kNoSigningOption), "commit", "--quiet",
                           "--no-edit", "-m", std::string(message)});
  if (!run(ctx, std::move(args)).status) return Fail("merge commit failed");
  return head(ctx);
}

std::vector<std::string> Git::unmerged(const Context& ctx) const {
  const CommandResult listed = run(ctx, {"diff", "--name-only", "--diff-filter=U"});
  std::vector<std::string> paths;
  if (!listed.status) return paths;
  for (const std::string_view line : gosem::SplitString(gosem::TrimSpace(listed.output), "\n")) {
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

// Two signs are checked because once all conflicts are staged no unmerged entries remain, while
// MERGE_HEAD stays until the commit.
Expected<bool> Git::unfinishedMerge(const Context& ctx) const {
  const CommandResult entries = run(ctx, {"ls-files", "--unmerged"});
  if (!entries.status) return Fail(entries.status.error());
  if (!entries.output.empty()) return true;
  const CommandResult merging = run(ctx, {"rev-parse", "-q", "--verify", "MERGE_HEAD"});
  if (merging.status) return true;
  const auto* exit = merging.status.error().As<process::ExitStatus>();
  // Exit code 1 is git's answer that the ref does not exist. Another code, a signal or a cancelled
  // context is no answer and is passed on as an error.
  if (exit != nullptr && exit->code == 1 && exit->signal == 0 && !ctx.Err()) return false;
  return Fail(merging.status.error());
}

Status Git::abortUnfinishedMerge(const Context& ctx) const {
  // git merge --abort fails when there is nothing to abort, so that case ends here as success.
  if (!run(ctx, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).status) return Ok();
  return abortMerge(ctx);
}

Status Git::abortMerge(const Context& ctx) const {
  if (!run(ctx, {"merge", "--abort"}).status) {
    return Fail(fmt::format("cannot abort conflicting merge; inspect {}", Dir));
  }
  return Ok();
}

// An error means the check could not be made, a non-empty text describes what is left to resolve,
// and an empty text means resolved.
Expected<std::string> Git::mergeProblem(const Context& ctx,
                                        std::span<const std::string> paths) const {
  if (!run(ctx, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).status) {
    return Fail("the merge is no longer in progress");
  }
  return resolutionProblem(ctx, paths);
}

Expected<std::string> Git::resolutionProblem(const Context& ctx,
                                             std::span<const std::string> paths) const {
  // Without paths, git add --all would stage the whole working tree. For given paths it also
  // stages deletions, and staging is what clears their unmerged entries, so it precedes the check
  // below.
  if (!paths.empty()) {
    std::vector<std::string> args = {"add", "--all", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    const CommandResult added = run(ctx, std::move(args));
    if (!added.status) return Fail(added.status.error());
  }
  VORN_TRY(stageTaskChanges(ctx), "");
  if (const std::vector<std::string> left = unmerged(ctx); !left.empty()) {
    return "Unmerged files remain: " + JoinAll(left, ", ");
  }
  // The exit status is not used, because --check also fails on whitespace errors. A line such as
  // "a.txt:3: leftover conflict marker" counts, one about trailing whitespace does not.
  const CommandResult check = run(ctx, {"diff", "--cached", "--check"});
  std::vector<std::string> markers;
  for (const std::string_view line : gosem::SplitString(check.output, "\n")) {
    if (line.find("conflict marker") != std::string_view::npos) markers.push_back(Trimmed(line));
  }
  if (!markers.empty()) return "Conflict markers remain:\n" + JoinAll(markers, "\n");
  return std::string();
}

Expected<std::string> Git::RefreshWorkBranch(const Context& ctx, std::string_view branch,
                                             std::string_view work,
                                             std::string_view base) const {
  // base goes in before work. If work then conflicts, its merge is aborted, but a merge commit
  // made for base stays in the checkout.
  VORN_ASSIGN_OR_RETURN(const BaseSync based, SyncBase(ctx, branch, base), "");
  if (based.State == kBaseSyncConflict) {
    return Fail("dependency base conflicts; resolve task branch before execution");
  }
  std::string head = based.Head;
  if (!work.empty() && work != base) {
    // SyncBase treats a missing branch as an error, so the remote is asked first and an absent
    // work branch is skipped.
    VORN_ASSIGN_OR_RETURN(const std::string work_head, remote(ctx, work), "");
    if (!work_head.empty()) {
      VORN_ASSIGN_OR_RETURN(const BaseSync worked, SyncBase(ctx, branch, work), "");
      if (worked.State == kBaseSyncConflict) {
        return Fail("dependency work branch conflicts; resolve task branch before execution");
      }
      head = worked.Head;
    }
  }
  return head;
}

}  // namespace vorn::aiworker
