// Publication records: the crash-safe evidence that a moved HEAD is the worker's own commit.
#include <utility>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

std::string Trimmed(std::string_view text) { return std::string(gosem::TrimSpace(text)); }

// A path without a slash gives ".", so the caller still has a directory to sync.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

constexpr std::string_view kNoRecord =
    "retained local HEAD changed; no valid worker publication record";
constexpr std::string_view kNoMatch =
    "retained local HEAD changed; worker publication record does not match this resume";

// The record at `path` when it is a regular file within the limit; nullopt otherwise (also
// when it cannot be examined). A read error of such a file is returned.
Expected<std::optional<std::string>> ReadRecord(fs::FileSystem& disk, const std::string& path) {
  // Lstat describes a link itself, so a link at the record path fails the type test and counts as
  // no record.
  const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
  if (!info || info->type != fs::FileType::kRegular || info->size_bytes > std::int64_t(kCommitRecordLimit)) {
    return std::optional<std::string>();
  }
  // The limit is passed again because the file may change between the examination and the read.
  VORN_ASSIGN_OR_RETURN(std::string data, disk.ReadFileNoLinks(fs::DiskName(path),
                                                               kCommitRecordLimit),
                        "");
  return std::optional<std::string>(std::move(data));
}

// Fails wrapping errRetainedChanges when `git` has a record location whose file exists.
Status CheckNoRecord(const Git& git) {
  // The existence of the file is enough to refuse; its content is not read, so a damaged record
  // also blocks. Without a configured location there is nothing to check.
  if (!git.recovery) return Ok();
  const Expected<fs::FileInfo> info = git.disk->Lstat(fs::DiskName(git.recovery->Path));
  if (info) {
    return Fail(Error::WithCause(
        fmt::format("{}: unpublished worker checkpoint retained; resume its owning task",
                    errRetainedChanges().message()),
        errRetainedChanges()));
  }
  // Only "not found" proves that no record is there. Any other failure is returned, so an
  // unreadable location does not pass as empty.
  if (info.error().HasCode(ErrorCode::kNotFound)) return Ok();
  return Fail(info.error());
}

// Whether `path` exists as a real directory: false when it is missing; `unsafe` when it is
// anything else (a link is not followed); an examination error as it is.
Expected<bool> RealDirectory(const fs::FileSystem& disk, const std::string& path,
                             const std::string& unsafe) {
  const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
  if (!info) {
    if (info.error().HasCode(ErrorCode::kNotFound)) return false;
    return Fail(info.error());
  }
  if (info->type != fs::FileType::kDirectory) return Fail(unsafe);
  return true;
}

// The changes `git status` reports in `git`'s checkout, trimmed; its error as it is.
Expected<std::string> Changes(const Context& ctx, const Git& git) {
  // Callers only test the result for emptiness. Trimming would spoil parsing, since the first line
  // of " M file" loses its leading status column.
  const CommandResult status = git.run(ctx, {"status", "--porcelain"});
  VORN_TRY(status.status, "");
  return Trimmed(status.output);
}

Expected<commitRecord> Decode(std::string_view data) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Unmarshal(data), "");
  return CommitRecordJson().Read(value);
}

}  // namespace

// The same table writes and reads the record, so both directions agree on the names. It is built
// on first use and then shared.
const json::Record<commitRecord>& CommitRecordJson() {
  static const json::Record<commitRecord> table =
      json::Fields<commitRecord>("aiworker.commitRecord")
          .Bool("base_merge", &commitRecord::BaseMerge, json::kOmitEmpty)
          .Int("version", &commitRecord::Version)
          .Text("run_id", &commitRecord::RunID)
          .Text("origin", &commitRecord::Origin)
          .Text("repository", &commitRecord::Repository)
          .Text("branch", &commitRecord::Branch)
          .Text("before", &commitRecord::Before)
          .Text("after", &commitRecord::After);
  return table;
}

// The zero byte keeps the two parts apart: "ab" with "c" and "a" with "bc" give different keys.
// Hashing turns any branch name, slashes included, into one path component of 64 hex digits plus
// ".json".
std::string commitRecordName(std::string_view work_key, std::string_view alias) {
  std::string key(work_key);
  key.push_back('\0');
  key.append(alias);
  const crypto::Sha256Digest digest = crypto::Sha256(key);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                           digest.size())) +
         ".json";
}

Status writeCommitRecord(fs::FileSystem& disk, const std::string& path,
                         const commitRecord& record) {
  const std::string data = json::WriteCompact(CommitRecordJson().Write(record));
  // The content is synced before the directory is. Without the second sync, a crash could lose the
  // new name although the data had reached the disk.
  VORN_TRY(disk.WriteFileNoLinks(fs::DiskName(path), data, 0600,
                                 fs::WriteOptions{.temp_prefix = ".commit-", .sync = true}),
           "");
  return disk.SyncDir(fs::DiskName(Parent(path)));
}

// Publishes the index as a commit in an order that survives a crash: create the commit object,
// write the record, move HEAD, reset the index. The values 5 and 6 of `stop_after` return between
// the last steps, leaving the state that an interruption there would leave.
Expected<std::string> Git::commitRecordedIndex(const Context& ctx, std::string_view message,
                                               bool base_merge, int stop_after) const {
  if (!recovery) return Fail("publication record location is not configured");
  VORN_ASSIGN_OR_RETURN(const std::string before_id, head(ctx), "");
  // The tree is built from the index alone, so changes that were not staged stay out of the
  // commit.
  const CommandResult tree = run(ctx, {"write-tree"});
  VORN_TRY(tree.status, "");
  std::vector<std::string> args = {"-c", std::string(kUserNameOption) + AuthorName,
                                   "-c", std::string(kUserEmailOption) + AuthorEmail,
                                   "-c", std::string(kNoSigningOption),
                                   "commit-tree", Trimmed(tree.output), "-p", before_id};
  // During a merge this file names the other parents. Its absence is the normal case and gives a
  // commit with one parent; any other read error stops before a commit lacking parents is made.
  const Expected<std::string> merge_head =
      disk->ReadFileNoLinks(fs::DiskName(Dir + "/.git/MERGE_HEAD"), 1 << 20);
  if (!merge_head && !merge_head.error().HasCode(ErrorCode::kNotFound)) {
    return Fail(merge_head.error());
  }
  if (merge_head) {
    // Merge parents are added after `before_id`, which must stay the first parent because
    // recoverCommit compares that position.
    for (const std::string_view id : gosem::Fields(*merge_head)) {
      args.emplace_back("-p");
      args.emplace_back(id);
    }
  }
  args.emplace_back("-m");
  args.emplace_back(message);
  const CommandResult created = run(ctx, std::move(args));
  // commit-tree only creates an object, so a failure here leaves HEAD and the index untouched.
  if (!created.status) {
    return Fail(Error::WithCause(
        fmt::format("create worker commit: {}", created.status.error().message()),
        created.status.error()));
  }
  const std::string after = Trimmed(created.output);
  // This fails on a detached HEAD, so a commit without a branch is neither recorded nor published.
  const CommandResult branch = run(ctx, {"symbolic-ref", "--short", "HEAD"});
  VORN_TRY(branch.status, "");
  // Version is not set here and takes the default of its member; recoverCommit accepts only 1.
  const commitRecord record{.BaseMerge = base_merge, .RunID = recovery->RunID,
                            .Origin = Origin, .Repository = Repository,
                            .Branch = Trimmed(branch.output), .Before = before_id,
                            .After = after};
  // The record must be on disk before HEAD moves. In the other order, a crash in between would
  // leave a moved HEAD without evidence, which recoverCommit refuses.
  if (Status written = writeCommitRecord(*disk, recovery->Path, record); !written) {
    return Fail(Error::WithCause(
        fmt::format("persist publication recovery: {}", written.error().message()),
        written.error()));
  }
  if (stop_after == 5) return after;
  // Passing `before_id` as the old value makes git refuse the update if HEAD has moved since it
  // was read, so another commit is not overwritten.
  VORN_TRY(run(ctx, {"update-ref", "-m", std::string(message), "HEAD", after, before_id}).status,
           "");
  if (stop_after == 6) return after;
  // A mixed reset keeps the files and matches the index to the new HEAD. It also clears the merge
  // state, so the next commit does not take the same merge parents again.
  VORN_TRY(run(ctx, {"reset", "--mixed", "--quiet", "HEAD"}).status, "");
  return after;
}

// Decides whether a HEAD other than `expected` may be adopted. `owner_run` is the run that must
// have written the record; on success the record passes to the current run and the adopted commit
// is returned.
Expected<std::string> Git::recoverCommit(const Context& ctx, std::string_view branch,
                                         std::string_view owner_run, std::string_view expected) {
  if (!recovery) return std::string(expected);
  VORN_TRY(pinDirectory(), "");
  VORN_TRY(validateCheckout(ctx, branch), "");
  VORN_ASSIGN_OR_RETURN(const std::string current, head(ctx), "");
  // HEAD has not moved, so nothing needs adopting. A record left by a stop before update-ref is
  // not examined and stays in place.
  if (current == expected) return std::string(expected);
  VORN_ASSIGN_OR_RETURN(const std::optional<std::string> data,
                        ReadRecord(*disk, recovery->Path), "");
  if (!data) return Fail(std::string(kNoRecord));
  const Expected<commitRecord> record = Decode(*data);
  // Every field must agree. For a move from A to B, the record must say Before A and After B, for
  // this origin, repository and branch. A record that cannot be decoded is treated as a mismatch.
  if (!record || record->Version != 1 || record->RunID != owner_run ||
      record->Origin != Origin || record->Repository != Repository ||
      record->Branch != branch || record->Before != expected || record->After != current) {
    return Fail(std::string(kNoMatch));
  }
  // The output is the commit followed by its parents, "B A" or "B A M" for a merge, so ids[1] is
  // the first parent. A failed command leaves the list empty and ends in the same error.
  const CommandResult parents = run(ctx, {"rev-list", "--parents", "-n", "1", current});
  const std::vector<std::string_view> ids =
      parents.status ? gosem::Fields(parents.output) : std::vector<std::string_view>();
  if (ids.size() < 2 || ids[1] != expected) return Fail("worker publication ancestry changed");
  // Only the run ID changes. If this run is interrupted too, the next resume can name it as the
  // owner and match the record again.
  commitRecord adopted = *record;
  adopted.RunID = recovery->RunID;
  VORN_TRY(writeCommitRecord(*disk, recovery->Path, adopted), "");
  // Completes the index reset that the interrupted publication may not have reached.
  VORN_TRY(run(ctx, {"reset", "--mixed", "--quiet", "HEAD"}).status, "");
  recoveredBase = record->BaseMerge;
  return current;
}

// Can be repeated, as a record already gone counts as success. The directory sync makes the
// removal last; a record that came back after a crash would make checkRetainedSources refuse the
// checkout.
Status Git::acknowledgeCommit() const {
  if (!recovery) return Ok();
  const Status removed = disk->Remove(fs::DiskName(recovery->Path));
  if (!removed) {
    if (removed.error().HasCode(ErrorCode::kNotFound)) return Ok();
    return removed;
  }
  return disk->SyncDir(fs::DiskName(Parent(recovery->Path)));
}

Status Git::acknowledgeCheckpoint(std::string_view commit) const {
  if (!recovery || commit.empty()) return Ok();
  const Expected<std::string> data =
      disk->ReadFileNoLinks(fs::DiskName(recovery->Path), kCommitRecordLimit);
  if (!data) {
    if (data.error().HasCode(ErrorCode::kNotFound)) return Ok();
    return Fail(data.error());
  }
  const Expected<commitRecord> record = Decode(*data);
  // The record is removed only when it describes this very commit. One for another commit, or one
  // that cannot be decoded, is kept and the call still succeeds.
  if (record && record->After == commit) return acknowledgeCommit();
  return Ok();
}

// For other kinds of run, or without a root, `recovery` stays unset. The checks and
// acknowledgements then do nothing, while commitRecordedIndex refuses to commit.
Status execution::configureRecovery(Git& git, std::string_view alias) const {
  const Run& run = *lease.Run;
  if ((run.Kind != "execute" && run.Kind != "script") || worker->Root.empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(
      const std::string dir,
      secureDirectory(*worker->Disk, worker->Root,
                      {std::string_view(worker->Client->WorkerID), ".publication"}),
      "");
  // Runs that share a task branch are keyed by the branch, so they find the same record even if
  // their WorkID differs; the alias separates the repositories of one run.
  const std::string& work_key = run.TaskBranch ? run.Branch : run.WorkID;
  git.recovery = commitRecovery{dir + "/" + commitRecordName(work_key, alias), run.ID};
  return Ok();
}

// Refuses a checkout that still holds unpublished work, first in the project and then in each
// unmerged module. It changes nothing in the checkouts. The caller must have configured the
// project's recovery, or its record check passes unseen.
Status execution::checkRetainedSources(const Context& ctx, const Git& project) const {
  const Run& run = *lease.Run;
  if (run.Kind != "execute" && run.Kind != "script") return Ok();
  VORN_TRY(CheckNoRecord(project), "");
  const std::string& checkout = project.Dir;
  VORN_ASSIGN_OR_RETURN(const bool has_git,
                        RealDirectory(*project.disk, checkout + "/.git",
                                      "unsafe retained project Git directory"),
                        "");
  if (has_git) {
    VORN_ASSIGN_OR_RETURN(const std::string changes, Changes(ctx, project), "");
    if (!changes.empty()) {
      return Fail(Error::WithCause(
          fmt::format("{}; resume the owning task", errRetainedChanges().message()),
          errRetainedChanges()));
    }
  }
  for (const WorkerRepository& repository : run.Repositories) {
    if (repository.Alias == "project" || repository.Merged) continue;
    const std::string& alias = repository.Alias;
    const std::string unsafe = fmt::format("unsafe retained module directory {}", alias);
    std::string dir = checkout;
    bool present = true;
    // Each component is examined separately, because Lstat on the full path would follow a link at
    // ".vorn" or "modules" and only judge the last part.
    for (const std::string_view component :
         {std::string_view(".vorn"), std::string_view("modules"), std::string_view(alias)}) {
      dir += "/";
      dir += component;
      VORN_ASSIGN_OR_RETURN(present, RealDirectory(*project.disk, dir, unsafe), "");
      if (!present) break;
    }
    // A module that was never checked out holds no work, so it is passed over rather than
    // reported.
    if (!present) continue;
    VORN_ASSIGN_OR_RETURN(
        const bool module_git,
        RealDirectory(*project.disk, dir + "/.git",
                      fmt::format("unsafe retained module Git directory {}", alias)),
        "");
    if (!module_git) continue;
    Git module{.Dir = dir, .Home = project.Home, .disk = project.disk,
               .launcher = project.launcher};
    // The record location must be set first; otherwise CheckNoRecord would pass without looking. A
    // retained record blocks even when git status is empty.
    VORN_TRY(configureRecovery(module, alias), "");
    VORN_TRY(CheckNoRecord(module), "");
    VORN_ASSIGN_OR_RETURN(const std::string changes, Changes(ctx, module), "");
    if (!changes.empty()) {
      return Fail(Error::WithCause(
          fmt::format("{} in module {}; resume the owning task", errRetainedChanges().message(),
                      alias),
          errRetainedChanges()));
    }
  }
  return Ok();
}

}  // namespace vorn::aiworker
