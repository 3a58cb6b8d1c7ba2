/*
 * Retires finished checkouts through receipts on disk. A completed run writes a receipt naming its
 * repositories, heads and configuration snapshots; the same call then reads the project's receipts
 * back, proves for each checkout that its work is published, and renames it into a trash directory
 * that is emptied last. A receipt is deleted once its checkout is gone and no merged branch is
 * pending, so a failed or deferred step is tried again by a later pass. Executions of one worker
 * share the memory of recently examined receipts, and the checkout lock is held from before
 * verification until after the rename.
 */
#include "scripts/sservices/aiworker/checkout_cleanup.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/types/id.h"
#include "platform/base/process_env.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/task_branch_delete.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

std::string Trimmed(std::string_view text) { return std::string(gosem::TrimSpace(text)); }

bool IsUUID(std::string_view text) { return types::ID::Parse(text).has_value(); }

// A fresh random UUID in its canonical form.
std::string NewUUID() {
  crypto::SystemRandom random;
  return types::ID::NewRandom(random).String();
}

// Whether the examination error means that the name does not exist.
bool Missing(const Error& error) { return error.HasCode(ErrorCode::kNotFound); }

// The path of `dir` relative to `checkout` ("." for the checkout itself), both absolute;
// none when `dir` lies outside it.
std::optional<std::string> RelativeInside(std::string_view checkout, std::string_view dir) {
  // Both sides are cleaned first, so the comparison works on canonical text. The slash added to
  // the base keeps siblings apart: for "/w/a", the directory "/w/ab" is outside, while "/w/a/b"
  // gives "b". A base of "/" already ends in the slash.
  const std::string base = gosem::Clean(checkout);
  const std::string target = gosem::Clean(dir);
  if (target == base) return std::string(".");
  const std::string prefix = base == "/" ? base : base + "/";
  if (!target.starts_with(prefix)) return std::nullopt;
  return target.substr(prefix.size());
}

Error Wrapped(std::string message, const Error& cause) {
  return Error::WithCause(std::move(message), cause);
}

}  // namespace

// The table is built on the first call and shared afterwards. Its key names are the stored format
// of receipts already on disk, so renaming one affects files written earlier, not just new ones.
const json::Record<cleanupRepository>& CleanupRepositoryJson() {
  static const json::Record<cleanupRepository> table =
      json::Fields<cleanupRepository>("aiworker.cleanupRepository")
          .Int("PR", &cleanupRepository::PR)
          .Text("Path", &cleanupRepository::Path)
          .Text("Origin", &cleanupRepository::Origin)
          .Text("Repository", &cleanupRepository::Repository)
          .Text("Branch", &cleanupRepository::Branch)
          .Text("Base", &cleanupRepository::Base)
          .Text("Head", &cleanupRepository::Head)
          .Bytes("Config", &cleanupRepository::Config)
          .Text("PublishedHead", &cleanupRepository::PublishedHead);
  return table;
}

// Nests the repository table above, so one read or write of this record covers the whole receipt.
const json::Record<checkoutReceipt>& CheckoutReceiptJson() {
  static const json::Record<checkoutReceipt> table =
      json::Fields<checkoutReceipt>("aiworker.checkoutReceipt")
          .Bool("RemoteOnly", &checkoutReceipt::RemoteOnly)
          .Bool("TaskBranch", &checkoutReceipt::TaskBranch)
          .Int("Version", &checkoutReceipt::Version)
          .Text("Repository", &checkoutReceipt::Repository)
          .Text("Origin", &checkoutReceipt::Origin)
          .Text("Branch", &checkoutReceipt::Branch)
          .Text("LockKey", &checkoutReceipt::LockKey)
          .Text("CompletedAt", &checkoutReceipt::CompletedAt)
          .List("Repositories", &checkoutReceipt::Repositories, CleanupRepositoryJson());
  return table;
}

// The NUL keeps the two parts distinct: without it "ab" with "c" and "a" with "bc" would hash the
// same text. The digest's 32 bytes become 64 hexadecimal digits, so a name is 69 characters long
// whatever the branch contains, and a later run of the same repository and branch gets the same
// name.
std::string checkoutReceiptName(std::string_view repository, std::string_view branch) {
  std::string key(repository);
  key.push_back('\0');
  key.append(branch);
  const crypto::Sha256Digest digest = crypto::Sha256(key);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                           digest.size())) +
         ".json";
}

Status plainDirectoryPath(const fs::FileSystem& disk, std::string_view root,
                          std::string_view path) {
  // Containment is checked before the climb, because that is what guarantees that the climb meets
  // `top` and ends. For root "/w" and path "/w/a/b" the loop examines "/w/a/b", "/w/a" and "/w"; a
  // path equal to the root is accepted and examined once.
  const std::string top = gosem::Clean(root);
  std::string at = gosem::Clean(path);
  if (!RelativeInside(top, at)) return Fail(fmt::format("{} is not below {}", at, top));
  while (true) {
    // Lstat reports a symbolic link as a link, even one that leads to a directory, so a link at
    // any level is refused here.
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, disk.Lstat(fs::DiskName(at)), "");
    if (info.type != fs::FileType::kDirectory) {
      return Fail(fmt::format("{} is not a plain directory", at));
    }
    if (at == top) return Ok();
    at = gosem::Dir(at);
  }
}

// Builds a second index of the working files in a scratch repository, writes it out as a tree and
// compares the tree's ID with that of `head`. Equal IDs mean equal names, modes and contents. A
// failing command is an error, never a match, so doubt keeps the checkout.
Status cleanCheckoutTree(const Context& ctx, const Git& git, std::string_view head) {
  VORN_TRY(git.checkDirectory(), "");
  // The scratch repository lives in the system's temporary directory, outside the checkout, so its
  // own files can't show up as untracked ones.
  const std::string root = fs::DiskName(fs::SystemTempDir(LookupProcessEnv("TMPDIR")));
  VORN_ASSIGN_OR_RETURN(const fs::TempDir scratch,
                        fs::TempDir::Create(*git.disk, root, "vorn-clean-checkout-"), "");
  const std::string temp = "/" + scratch.name();
  std::vector<std::string> env = cleanEnv(git.Home);
  env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  env.emplace_back("GIT_ATTR_NOSYSTEM=1");
  // Puts the shared hardening options in front of the subcommand, where Git expects its global
  // options.
  auto hardened = [](std::vector<std::string> args) {
    std::vector<std::string> line(std::begin(kGitHardening), std::end(kGitHardening));
    line.insert(line.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    return line;
  };
  // Runs before GIT_DIR and GIT_WORK_TREE enter the environment, so that the initialisation acts
  // on the scratch path alone.
  VORN_TRY(command(ctx, *git.launcher, temp, env, "git",
                   hardened({"init", "--bare", "--quiet", temp}))
               .status,
           "");
  // From here on Git takes its index, configuration and new objects from the scratch repository,
  // and the files from the checkout. The alternate directory lets it read the commits and trees of
  // `head` without copying them. Exclusions kept in the checkout's own `.git/info/exclude` don't
  // apply, so a file hidden just by them counts as untracked.
  env.push_back("GIT_DIR=" + temp);
  env.push_back("GIT_WORK_TREE=" + git.Dir);
  env.push_back("GIT_ALTERNATE_OBJECT_DIRECTORIES=" + git.Dir + "/.git/objects");
  // The order matters: read-tree fills the empty index with the files of `head`, then add records
  // every change, deletion and new file. Without the first step, a tracked file that matches an
  // ignore rule would be skipped by add and look deleted.
  for (std::vector<std::string> args : {std::vector<std::string>{"read-tree", std::string(head)},
                                        std::vector<std::string>{"add", "--all", "--", "."}}) {
    // Checked again before each command, since the directory may have changed while the previous
    // one ran.
    VORN_TRY(git.checkDirectory(), "");
    const CommandResult step = command(ctx, *git.launcher, git.Dir, env, "git",
                                       hardened(std::move(args)));
    if (!step.status) return Fail(Wrapped("cannot verify working files", step.status.error()));
  }
  VORN_TRY(git.checkDirectory(), "");
  const CommandResult written = command(ctx, *git.launcher, git.Dir, env, "git",
                                        hardened({"write-tree"}));
  VORN_TRY(written.status, "");
  // The expected tree is asked of the checkout's own repository; "^{tree}" turns the commit into
  // the ID of its tree, the same kind of value that write-tree prints.
  const CommandResult tree = git.run(ctx, {"rev-parse", std::string(head) + "^{tree}"});
  VORN_TRY(tree.status, "");
  if (Trimmed(written.output) != Trimmed(tree.output)) {
    return Fail("uncommitted or untracked files");
  }
  return Ok();
}

std::set<std::string> permittedOrigins(const Run& run) {
  std::set<std::string> permitted = {run.Project.Origin};
  for (const WorkerRepository& repository : run.Repositories) permitted.insert(repository.Origin);
  return permitted;
}

// An alias must name a single directory, so separators, NUL and every dot are refused; this
// excludes ".." and also a harmless name such as "a.b". An alias "auth" gives
// ".vorn/modules/auth".
std::optional<std::string> repositoryPath(std::string_view alias) {
  if (alias == "project") return std::string(".");
  if (alias.empty() || alias.find_first_of(std::string_view("./\\\0", 4)) != std::string::npos) {
    return std::nullopt;
  }
  return ".vorn/modules/" + std::string(alias);
}

// The run must itself be a task-branch run and match in branch, worker, user and board; a
// difference in one of them makes its published heads no evidence for this checkout.
bool vouchesForCheckout(const Run& historical, std::string_view branch, std::string_view worker,
                        const Run& current) {
  return historical.Branch == branch && historical.WorkerID == worker &&
         historical.UserID == current.UserID && historical.BoardID == current.BoardID &&
         historical.TaskBranch;
}

// A `.git` that is a file, as in a linked worktree, is refused like a link, because the
// configuration would then lie elsewhere. Reading is limited to 16 MiB (16,777,216 bytes).
Expected<std::string> readCheckoutConfig(const Git& git) {
  const std::string git_dir = git.Dir + "/.git";
  const Expected<fs::FileInfo> info = git.disk->Lstat(fs::DiskName(git_dir));
  if (!info || info->type != fs::FileType::kDirectory) return Fail("unsafe Git directory");
  return git.disk->ReadFileNoLinks(fs::DiskName(git_dir + "/config"), 16 << 20);
}

// Runs from local checks to remote ones, and each uncertain answer counts as a failure. The caller
// is expected to hold the checkout lock, as removeCheckout arranges, and to have set up the
// credentials that the remote queries and the fetch use.
Status verifyPublishedCheckout(const Context& ctx, const Git& git,
                               const cleanupRepository& repository) {
  fs::FileSystem& disk = *git.disk;
  const std::string git_dir = git.Dir + "/.git";
  // The configuration comes before the Git commands below because it can change what they do. The
  // comparison is byte for byte, so even a reordered or reformatted file keeps the checkout.
  VORN_ASSIGN_OR_RETURN(const std::string config, readCheckoutConfig(git), "");
  // An empty snapshot proves nothing.
  if (repository.Config.data.empty() || config != repository.Config.data) {
    return Fail("Git configuration changed");
  }
  const Expected<std::string> head = git.head(ctx);
  if (!head || *head != repository.Head) return Fail("HEAD changed");
  // These entries exist while a merge, rebase or cherry-pick is in progress. Just a definite "not
  // found" passes; an entry that can't be examined is returned as an error.
  for (const char* name : {"MERGE_HEAD", "rebase-merge", "rebase-apply", "CHERRY_PICK_HEAD"}) {
    const Expected<fs::FileInfo> state = disk.Lstat(fs::DiskName(git_dir + "/" + name));
    if (state) return Fail("unfinished Git operation");
    if (!Missing(state.error())) return Fail(state.error());
  }
  VORN_TRY(cleanCheckoutTree(ctx, git, repository.Head), "");
  // A stash needs its own test, since the rev-list below walks HEAD, branches and tags and would
  // not see refs/stash.
  const CommandResult stash = git.run(ctx, {"for-each-ref", "--format=%(refname)", "refs/stash"});
  if (!stash.status || !Trimmed(stash.output).empty()) return Fail("unpublished stash");

  // An empty result means that the forge no longer has the branch, as after a merge that deleted
  // it. The base branch then takes its place as the proof of publication; without a recorded base
  // there is nothing to compare with.
  VORN_ASSIGN_OR_RETURN(const std::string branch_head, git.remote(ctx, repository.Branch), "");
  std::string compare = repository.Branch;
  if (branch_head.empty()) {
    if (repository.Base.empty()) return Fail("remote branch is missing");
    const Expected<std::string> base_head = git.remote(ctx, repository.Base);
    if (!base_head || base_head->empty()) return Fail("remote base unavailable");
    compare = repository.Base;
  }
  // The random name keeps this reference from colliding with one left by another verification.
  const std::string reference = "refs/vorn-cleanup/" + NewUUID();
  // The temporary reference goes again however the verification ends, even once the
  // caller's context is cancelled; so does the directory of such references when the fetch
  // made it, so that a checkout that stays is left as it was.
  const std::string references = fs::DiskName(git_dir + "/refs/vorn-cleanup");
  // Has to be read before the fetch, which may create the directory.
  const bool had_references = disk.Lstat(references).has_value();
  // Declared before the fetch so that the destructor also covers a fetch that fails halfway. It
  // holds references, so the objects it names must be declared earlier and outlive it.
  struct DropReference {
    const Context& ctx;
    const Git& git;
    const std::string& reference;
    const std::string& references;
    bool had_references;
    ~DropReference() {
      (void)git.run(ctx.WithoutCancel(), {"update-ref", "-d", reference});
      if (!had_references) (void)git.disk->Remove(references);
    }
  } drop{ctx, git, reference, references, had_references};
  // Fetches the current tip from the forge instead of relying on remote-tracking references, which
  // may be stale. No tags are brought in and FETCH_HEAD is not written, so the checkout's own
  // state stays the thing being judged.
  const CommandResult fetched =
      git.authRun(ctx, {"fetch", "--no-tags", "--no-write-fetch-head", "--", git.remoteURL(),
                        "+refs/heads/" + compare + ":" + reference});
  if (!fetched.status) return Fail("cannot verify remote publication");
  // Asks for one commit that is reachable from HEAD, a local branch or a tag but not from the
  // fetched tip. One is enough to refuse; empty output means that all of them are published.
  std::vector<std::string> args = {"rev-list", "--max-count=1", "HEAD", "--branches",
                                   "--tags",   "--not",         reference};
  // Covers a squash merge whose branch was deleted: the base then lacks the original commits, yet
  // the service acknowledged this very head. Excluding it accepts HEAD's history, while extra
  // commits on other local branches are still listed.
  if (!repository.PublishedHead.empty() && repository.PublishedHead == repository.Head) {
    args.push_back(repository.PublishedHead);
  }
  const CommandResult listed = git.run(ctx, std::move(args));
  if (!listed.status || !Trimmed(listed.output).empty()) {
    return Fail("unpublished local commits, branches or stash");
  }
  // The tree is compared a second time because files may have been edited during the remote
  // queries and the fetch.
  return cleanCheckoutTree(ctx, git, repository.Head);
}

Expected<bool> deleteMergedBranch(const Context& ctx, const Git& git,
                                  const cleanupRepository& repository, const PullRequest& pull) {
  // Three conditions meet here: a deletable prefix, a merged pull request, and agreement of
  // number, branch, repository, head and base with the record. If the receipt holds PR 12 and the
  // reply describes 13, the result is false and the branch is left alone. These tests need no
  // network, so they come before the remote query.
  const bool worker_branch =
      std::any_of(std::begin(kDeletableBranchPrefixes), std::end(kDeletableBranchPrefixes),
                  [&](std::string_view prefix) { return repository.Branch.starts_with(prefix); });
  if (!worker_branch || repository.Branch == repository.Base || !pull.Merged ||
      pull.Number != repository.PR || pull.Head.Ref != repository.Branch ||
      pull.Head.Repo.FullName != repository.Repository || pull.Head.SHA != repository.Head ||
      pull.Base.Ref != repository.Base) {
    return false;
  }
  VORN_ASSIGN_OR_RETURN(const std::string head, git.remote(ctx, repository.Branch), "");
  // The branch is already gone, which is the state wanted, so a repeated pass reports it as
  // settled.
  if (head.empty()) return true;
  // Pushed again since the merge: the new work stays.
  if (head != repository.Head) return false;
  // The recorded head goes along as the guard, because the branch may still move between the query
  // above and the deletion.
  VORN_TRY(deleteTaskBranch(ctx, git, repository.Branch, repository.Head), "");
  return true;
}

// Answers whether a receipt path is due and records the examination in the same locked step, so
// two executions can't both claim it. A path claimed at minute 0 is refused at minute 30 and due
// again at minute 60. The monotonic clock keeps changes of the wall clock out of this.
bool Worker::markCheckoutCleanupChecked(const std::string& path) {
  const std::scoped_lock lock(checkoutCleanupMu);
  const clock::Clock::MonotonicTime now = Clock->MonotonicNow();
  if (const auto found = checkoutCleanupChecked.find(path);
      found != checkoutCleanupChecked.end() && now - found->second < kCleanupRecheck) {
    return false;
  }
  // At 1024 entries the expired ones are dropped, which may include `path` itself. If none has
  // expired, the path is refused without being recorded, so the map stays bounded and the receipt
  // waits for a later pass.
  if (checkoutCleanupChecked.size() >= kCleanupCheckedLimit) {
    std::erase_if(checkoutCleanupChecked,
                  [&](const auto& entry) { return now - entry.second >= kCleanupRecheck; });
    if (checkoutCleanupChecked.size() >= kCleanupCheckedLimit) return false;
  }
  checkoutCleanupChecked.insert_or_assign(path, now);
  return true;
}

// Deletes what removeCheckout moved here. A directory that can't be removed is logged and stays
// for the next pass, and the others are still tried.
void Worker::cleanupCheckoutTrash(const Context& ctx) {
  if (Root.empty()) return;
  const Expected<std::string> trash = secureDirectory(
      *Disk, Root, {std::string_view(Client->WorkerID), kCheckoutTrashDirName});
  if (!trash) {
    logf("Checkout trash: {}\n", trash.error().message());
    return;
  }
  const Expected<std::vector<fs::DirEntry>> entries = Disk->ReadDir(fs::DiskName(*trash));
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    if (ctx.Done()) return;
    // Retired checkouts are given a UUID as their name, so an entry with another kind of name was
    // not put here by retirement and is left in place.
    if (!IsUUID(entry.name)) continue;
    const std::string path = *trash + "/" + entry.name;
    const Expected<fs::FileInfo> info = Disk->Lstat(fs::DiskName(path));
    if (!info || info->type != fs::FileType::kDirectory) continue;
    if (const Status removed = removePlanDirectory(ctx, path); !removed) {
      logf("Checkout trash retained: {}\n", removed.error().message());
    }
  }
}

// Writes the receipt for this run and then starts the cleanup pass. The receipt is all or nothing:
// if one repository lacks a runner, a readable head, a branch or a path inside the checkout, the
// method returns without writing and without cleaning. Errors don't reach the caller, so cleanup
// can't fail the run.
void execution::cleanupCompletedCheckout(const Context& ctx) {
  const Run& run = *lease.Run;
  if (worker->Root.empty() || dir.empty() || repositoryGits.empty() ||
      (run.Kind != "execute" && run.Kind != "script" && run.Kind != "integrate")) {
    return;
  }
  const Expected<std::string> receipts =
      secureDirectory(*worker->Disk, worker->Root,
                      {std::string_view(worker->Client->WorkerID), kReceiptDirName});
  if (!receipts) {
    logf("Checkout cleanup retained sources: {}\n", receipts.error().message());
    return;
  }
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      worker->Clock->Now().time_since_epoch());
  // The lock key is the task's ID on a task branch and the work's ID otherwise. removeCheckout
  // later locks the file of that name and refuses a key that is not a UUID.
  checkoutReceipt receipt{.RemoteOnly = run.Kind == "integrate",
                          .TaskBranch = run.TaskBranch,
                          .Version = 1,
                          .Repository = run.Project.Repository,
                          .Origin = run.Project.Origin,
                          .Branch = run.Branch,
                          .LockKey = run.TaskBranch ? run.TaskID : run.WorkID,
                          .CompletedAt = gosem::FormatRfc3339(gosem::AddDuration(
                              gosem::Time{}, since_epoch))};
  for (const auto& [alias, runner] : repositoryGits) {
    if (runner == nullptr) return;
    const Git& git = *runner;
    // The path is stored relative to the checkout: with `dir` "/w/c", a runner in
    // "/w/c/.vorn/modules/a" gives ".vorn/modules/a", while one in "/w/d" gives "../d" and ends
    // the attempt.
    const Expected<std::string> path = gosem::Rel(dir, git.Dir);
    if (!path || *path == ".." || path->starts_with("../")) return;
    const Expected<std::string> head_run = git.head(ctx);
    if (!head_run) return;
    const std::string& head = *head_run;
    cleanupRepository entry{.Path = *path,
                            .Origin = git.Origin,
                            .Repository = git.Repository,
                            .Head = head,
                            .Config = json::Bytes{.data = git.config,
                                                  .nil = git.config.empty()}};
    // The run's own record of the repository wins. The project falls back to the run's branch and
    // base, and then has neither a pull request nor an acknowledged head.
    const auto match = std::find_if(run.Repositories.begin(), run.Repositories.end(),
                                    [&](const WorkerRepository& r) { return r.Alias == alias; });
    if (match != run.Repositories.end()) {
      entry.Branch = match->Branch;
      entry.Base = match->Base;
      entry.PR = match->PR;
      // Left empty when the acknowledged commit differs from the present HEAD, since it would then
      // prove nothing about the commits made after it.
      if (match->PublishedSHA == head) entry.PublishedHead = head;
    } else if (alias == "project") {
      entry.Branch = run.Branch;
      entry.Base = run.Project.Base;
    }
    if (entry.Branch.empty()) return;
    receipt.Repositories.push_back(std::move(entry));
  }
  const Expected<json::Value> encoded = CheckoutReceiptJson().TryWrite(receipt);
  if (!encoded) return;
  const std::string data = json::WriteCompact(*encoded);
  // The same limit of 1,048,576 bytes applies when receipts are read, so a larger one would be
  // written but never taken up.
  if (data.size() > kMaxReceiptBytes) return;
  const std::string name = checkoutReceiptName(receipt.Repository, receipt.Branch);
  if (!worker->Disk->WriteFileNoLinks(
          fs::DiskName(*receipts + "/" + name), data, 0600,
          fs::WriteOptions{.temp_prefix = kReceiptTempPrefix, .sync = true})) {
    return;
  }
  // The trash comes last so that checkouts retired by the two steps before it are deleted in this
  // same pass. An integrate run removes no checkouts and skips the legacy scan.
  cleanupCompletedReceipts(ctx, *receipts, name);
  if (!receipt.RemoteOnly) cleanupLegacyCheckouts(ctx);
  worker->cleanupCheckoutTrash(ctx);
}

// Takes up to 20 receipts of the current project. One that can't be read or doesn't match is
// skipped without using up the allowance, and a failure with one receipt doesn't stop the others.
void execution::cleanupCompletedReceipts(const Context& ctx, const std::string& receipts,
                                         const std::string& written) {
  fs::FileSystem& disk = *worker->Disk;
  Expected<std::vector<fs::DirEntry>> listed = disk.ReadDir(fs::DiskName(receipts));
  if (!listed) return;
  std::vector<fs::DirEntry> entries = std::move(*listed);
  std::sort(entries.begin(), entries.end(),
            [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  // Moves the receipt just written to the front and keeps the rest sorted: with a, b, c and b
  // written, the order is b, a, c. The current run's checkout is thus handled before the limit is
  // reached.
  std::stable_partition(entries.begin(), entries.end(),
                        [&](const fs::DirEntry& e) { return e.name == written; });
  const Run& run = *lease.Run;
  const std::set<std::string> permitted = permittedOrigins(run);

  int taken = 0;
  for (const fs::DirEntry& entry : entries) {
    if (ctx.Done() || taken >= kMaxReceiptsPerPass) return;
    if (!entry.name.ends_with(".json")) continue;
    const std::string path = receipts + "/" + entry.name;
    const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
    if (!info || info->type != fs::FileType::kRegular ||
        info->size_bytes > std::int64_t(kMaxReceiptBytes)) {
      continue;
    }
    const Expected<std::string> data = disk.ReadFileNoLinks(fs::DiskName(path), kMaxReceiptBytes);
    if (!data) continue;
    Expected<checkoutReceipt> decoded = CheckoutReceiptJson().ReadText(*data);
    if (!decoded || decoded->Version != 1 || decoded->Origin != run.Project.Origin ||
        decoded->Repository != run.Project.Repository) {
      continue;
    }
    checkoutReceipt& receipt = *decoded;
    // removeCheckout uses this run's token for every recorded origin, so a receipt naming an
    // origin that the run doesn't know is passed over.
    if (!std::all_of(receipt.Repositories.begin(), receipt.Repositories.end(),
                     [&](const cleanupRepository& r) { return permitted.contains(r.Origin); })) {
      continue;
    }
    // The fresh receipt skips the hourly limit, because its checkout has just changed. The test
    // comes after the filters, so receipts of other projects take no room in the memory.
    if (entry.name != written && !worker->markCheckoutCleanupChecked(path)) continue;
    ++taken;
    if (!receipt.RemoteOnly) {
      restorePublicationAcknowledgement(ctx, receipt);
      // A checkout that is already gone counts as removed, so a receipt kept for a pending branch
      // passes this step on later passes and goes straight to the branches.
      if (const Status removed = removeCheckout(ctx, false, receipt); !removed) {
        logf("Checkout retained ({}): {}\n", receipt.Branch, removed.error().message());
        continue;
      }
    }
    const Expected<bool> pending = cleanupMergedBranches(ctx, receipt);
    if (!pending) {
      logf("Merged branch cleanup deferred: {}\n", pending.error().message());
      continue;
    }
    // Some branch is not settled yet; the receipt is the one record of it here, so it stays for
    // another pass.
    if (*pending) continue;
    if (const Status removed = disk.Remove(fs::DiskName(path));
        !removed && !Missing(removed.error())) {
      logf("Checkout receipt cleanup: {}\n", removed.error().message());
    }
  }
}

// Fills in acknowledged heads that were not known when the receipt was written, using the
// completed run from the task history. It changes the decoded copy in memory, not the file, and
// returns quietly when the history can't help; verification then decides without it.
void execution::restorePublicationAcknowledgement(const Context& ctx, checkoutReceipt& receipt) {
  const Run& run = *lease.Run;
  if (worker->Client->Auth == nullptr || !receipt.TaskBranch) return;
  const std::vector<std::string_view> parts = gosem::SplitString(receipt.Branch, "/");
  // A branch "vorn-task/u1/b1/t9" has four parts and leads to a query for t9, provided that u1 and
  // b1 are the current run's user and board.
  if (parts.size() != 4 || parts[0] != kTaskBranchPrefix || parts[1] != run.UserID ||
      parts[2] != run.BoardID) {
    return;
  }
  // If each repository already has its acknowledged head, the history request is spared.
  if (std::none_of(receipt.Repositories.begin(), receipt.Repositories.end(),
                   [](const cleanupRepository& r) { return r.PublishedHead.empty(); })) {
    return;
  }
  const Expected<std::optional<Run>> found = completedTaskRun(ctx, parts[3]);
  if (!found || !found->has_value()) return;
  const Run& historical = **found;
  if (!vouchesForCheckout(historical, receipt.Branch, worker->Client->WorkerID, run)) return;
  for (cleanupRepository& repository : receipt.Repositories) {
    for (const WorkerRepository& published : historical.Repositories) {
      const std::optional<std::string> path = repositoryPath(published.Alias);
      if (!path) continue;
      // Path, origin, repository and branch must agree, and the published commit must be the
      // recorded HEAD. An acknowledgement of an older commit is not taken over.
      if (repository.Path == *path && repository.Origin == published.Origin &&
          repository.Repository == published.Repository &&
          repository.Branch == published.Branch && published.PublishedSHA == repository.Head) {
        repository.PublishedHead = published.PublishedSHA;
      }
    }
  }
}

// Checks everything first and moves the checkout at the very end, so each failure leaves it where
// it was. Pass true for `lock_held` when the caller already holds this checkout's lock; otherwise
// it is taken here. An absent checkout is a success, which makes repeated calls harmless.
Status execution::removeCheckout(const Context& ctx, bool lock_held,
                                 const checkoutReceipt& receipt) {
  fs::FileSystem& disk = *worker->Disk;
  // The key becomes part of a file name below, so it has to be a plain UUID.
  if (!IsUUID(receipt.LockKey)) return Fail("invalid checkout lock");
  auto plain = [](std::string_view part) {
    return !part.empty() && part != "." && part != "..";
  };
  const std::string identity = receipt.Repository + receipt.Branch;
  if (!plain(receipt.Repository) || !plain(receipt.Branch) ||
      identity.find_first_of(std::string_view("\0\\", 2)) != std::string::npos) {
    return Fail("invalid checkout identity");
  }
  VORN_ASSIGN_OR_RETURN(
      const std::string own,
      secureDirectory(disk, worker->Root, {std::string_view(worker->Client->WorkerID)}), "");
  // Escaping turns each name into one path component: the branch "a/b" becomes "a%2Fb". The names
  // "." and ".." would pass through unchanged, which is why they are refused above.
  const std::string checkout = own + "/" + gosem::PathEscape(receipt.Repository) + "/" +
                               gosem::PathEscape(receipt.Branch);
  const Expected<fs::FileInfo> found = disk.Lstat(fs::DiskName(checkout));
  if (!found) {
    if (Missing(found.error())) return Ok();
    return Fail(found.error());
  }
  if (const Status plain_path = plainDirectoryPath(disk, own, checkout); !plain_path) {
    return Fail(Wrapped("unsafe checkout directory", plain_path.error()));
  }
  VORN_ASSIGN_OR_RETURN(
      const std::string locks,
      secureDirectory(disk, worker->Root,
                      {std::string_view(worker->Client->WorkerID), kCheckoutLockDirName}),
      "");
  // Declared outside the block so that the lock lasts until the method returns, past the
  // verification and the rename.
  std::unique_ptr<fs::FileLock> lock;
  if (!lock_held) {
    Expected<std::unique_ptr<fs::FileLock>> taken =
        lockWorker(disk, locks + "/" + receipt.LockKey + ".lock");
    if (!taken) return Fail(Wrapped("checkout is active", taken.error()));
    lock = std::move(*taken);
  }
  if (const Expected<fs::FileInfo> git_dir = disk.Lstat(fs::DiskName(checkout + "/.git"));
      !git_dir) {
    if (Missing(git_dir.error())) return Fail("checkout is missing; sources left untouched");
    return Fail(git_dir.error());
  }

  std::vector<cleanupRepository> repositories = receipt.Repositories;
  std::sort(repositories.begin(), repositories.end(),
            [](const cleanupRepository& a, const cleanupRepository& b) { return a.Path < b.Path; });
  // Any runner of the current execution will do, as just its launcher is borrowed; origin,
  // repository and snapshot come from the receipt.
  const Git* template_git = repositoryGits.empty() ? nullptr : repositoryGits.begin()->second.get();
  if (template_git == nullptr) return Fail("no Git runner for the checkout");
  std::set<std::string> known;
  bool project = false;
  for (const cleanupRepository& repository : repositories) {
    const std::string& path = repository.Path;
    // The path comes from a file, so it must be relative, already in cleaned form and inside the
    // checkout. For example "a/../b" is refused because it cleans to "b".
    if (path.empty() || path.starts_with("/") || gosem::Clean(path) != path || path == ".." ||
        path.starts_with("../")) {
      return Fail("unsafe repository path");
    }
    if (path == ".") project = true;
    const std::string repository_dir = path == "." ? checkout : checkout + "/" + path;
    VORN_TRY(plainDirectoryPath(disk, checkout, repository_dir), "");
    // Remembered for the walk below, which accepts a `.git` directory in these places and nowhere
    // else.
    known.insert(repository_dir);
    Git git{.Dir = repository_dir,
            .Home = gitHome,
            .Origin = repository.Origin,
            .Repository = repository.Repository,
            .Token = profile.Token,
            .Username = profile.Username,
            .config = repository.Config.data,
            .disk = &disk,
            .launcher = template_git->launcher};
    git.auth = gitAuth;
    VORN_TRY(git.pinDirectory(), "");
    // The publication record the run of this checkout would keep.
    Run owner = *lease.Run;
    owner.Branch = receipt.Branch;
    owner.WorkID = receipt.LockKey;
    owner.TaskID = receipt.LockKey;
    owner.TaskBranch = receipt.TaskBranch;
    const execution probe(*worker, agent, Lease{.Run = std::move(owner)});
    const std::string alias = path == "." ? "project" : std::string(gosem::Base(path));
    VORN_TRY(probe.configureRecovery(git, alias), "");
    if (git.recovery) {
      // An existing record means that a publication was not confirmed yet, and the checkout may
      // still be needed to finish it.
      const Expected<fs::FileInfo> record = disk.Lstat(fs::DiskName(git.recovery->Path));
      if (record) return Fail("publication acknowledgement pending");
      if (!Missing(record.error())) return Fail(record.error());
    }
    if (const Status verified = verifyPublishedCheckout(ctx, git, repository); !verified) {
      return Fail(Error::Wrap(fmt::format("repository {}", path), verified.error()));
    }
  }
  if (!project) return Fail("missing project repository");

  // No repository the receipt does not name, and no retained module sources, anywhere in
  // the checkout; generated caches are not entered. The walk recurses, so a tree deeper than
  // kMaxCheckoutWalkDepth is retained rather than walked on the worker's stack.
  std::function<Status(const std::string&, int)> walk = [&](const std::string& at,
                                                            int depth) -> Status {
    if (depth > kMaxCheckoutWalkDepth) {
      return Fail(fmt::format("checkout tree deeper than {} levels", kMaxCheckoutWalkDepth));
    }
    VORN_ASSIGN_OR_RETURN(std::vector<fs::DirEntry> children, disk.ReadDir(fs::DiskName(at)), "");
    std::sort(children.begin(), children.end(),
              [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
    for (const fs::DirEntry& child : children) {
      VORN_TRY(ctx.Check(), "");
      const bool directory = child.type == fs::FileType::kDirectory;
      if (child.name == "retained-modules") return Fail("retained module sources");
      // A `.git` file, as submodules and linked worktrees have, is refused even in a known
      // repository. The accepted directories are not entered, since their contents were verified
      // above.
      if (child.name == ".git") {
        if (directory && known.contains(at)) continue;
        return Fail("unknown nested repository");
      }
      // These caches leave with the checkout unexamined, so a repository inside node_modules
      // doesn't hold it back.
      if (directory && (child.name == ".cache" || child.name == ".tmp" ||
                        child.name == "node_modules")) {
        continue;
      }
      if (directory) VORN_TRY(walk(at + "/" + child.name, depth + 1), "");
    }
    return Ok();
  };
  VORN_TRY(walk(checkout, 0), "");

  VORN_ASSIGN_OR_RETURN(
      const std::string trash,
      secureDirectory(disk, worker->Root,
                      {std::string_view(worker->Client->WorkerID), kCheckoutTrashDirName}),
      "");
  // The rename takes the checkout out of use in one step, where deleting in place could leave half
  // of it behind. The new UUID avoids clashes in the trash and is the form of name that
  // cleanupCheckoutTrash looks for.
  VORN_TRY(disk.Rename(fs::DiskName(checkout), fs::DiskName(trash + "/" + NewUUID())), "");
  logf("Retired published checkout {}, including its generated caches\n", receipt.Branch);
  return Ok();
}

}  // namespace vorn::aiworker
