// The repositories of a run's change set: the base merge of a fresh execute run and the proof
// that the prepared checkouts contain every integrated predecessor commit.

#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/working_dir.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/outside/outside.h"
#include "platform/process/exit_status.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/tools.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

namespace {

// `error` as the cause of "`context`: its text`suffix`".
Error WrapWith(std::string context, const Error& error, std::string_view suffix = "") {
  // The suffix lands behind the wrapped text, and `error` itself travels along as the cause, so a
  // caller can still inspect the original. With context "sync main" and the text "timeout" the
  // message is "sync main: timeout".
  return Error::WithCause(context + ": " + error.message() + std::string(suffix), error);
}

// `id` when it is a commit id; else the error "invalid commit %q" under `context`.
Status RequireCommitID(std::string_view context, std::string_view id) {
  // Callers run this check before handing an id to `git checkout`, where a value that starts with
  // a dash would be read as an option instead of a commit.
  if (isCommitID(id)) return Ok();
  return Fail(Error(std::string(context) + ": invalid commit " + gosem::Quote(id)));
}

// `dir` removed with everything below it and made again, empty, owner-only.
Status Recreate(fs::FileSystem& disk, const std::string& dir) {
  // Removal comes first so that no old file survives into the new directory. If it fails, nothing
  // is made and its error is returned.
  VORN_TRY(disk.RemoveAll(fs::DiskName(dir)), "");
  return disk.MakeDir(fs::DiskName(dir), 0700);
}

std::string TrimGit(std::string_view from) {
  if (from.ends_with(".git")) from.remove_suffix(4);
  return std::string(from);
}

}  // namespace

// Lstat does not follow links, so a symbolic link whose target is gone still counts as present.
// Only a not-found error means absent; any other failure is returned, so that an unreadable path
// is not mistaken for a missing one and overwritten.
Expected<bool> pathPresent(const fs::FileSystem& disk, const std::string& path) {
  const Expected<fs::FileInfo> info = disk.Lstat(fs::DiskName(path));
  if (info) return true;
  if (info.error().HasCode(ErrorCode::kNotFound)) return false;
  return Fail(info.error());
}

// ---- base merge ------------------------------------------------------------------------------

Expected<std::string> execution::syncBase(const Context& ctx, const Git& project,
                                          std::string head) {
  const Run& run = *lease.Run;
  const std::string& base = run.Project.Base;
  Expected<BaseSync> synced = project.syncBase(ctx, run.Branch, base, run.Repair);
  if (!synced) return Fail(WrapWith("sync " + base, synced.error()));
  const BaseSync& merge = *synced;

  if (merge.State == kBaseSyncMerged) {
    // The worker API must accept the publication under this lease before anything reaches the
    // remote. A refusal leaves `published` failed and skips the push, so both failures share the
    // handling below.
    Status published = worker->Client->Publish(ctx, run.ID, lease.Token);
    if (published) published = project.Push(ctx, run.Branch);
    if (!published) {
      const std::string context = "push " + base + " merge";
      // With a recovery record configured the local merge commit is left in place and the error
      // text says so. Resetting here would drop the commit that the record is about.
      if (project.recovery) {
        return Fail(WrapWith(context, published.error(), "; publication recovery retained"));
      }
      // Without a record the branch goes back to `head`, the commit the caller had before the
      // merge, so no later step builds on a merge that the forge never got. If even the reset
      // fails, the error names the directory that still holds the merge.
      const CommandResult reset = project.run(ctx, {"reset", "--quiet", "--hard", head});
      if (!reset.status) {
        return Fail(WrapWith(context, published.error(),
                             "; unpublished merge retained in " + project.Dir));
      }
      return Fail(WrapWith(context, published.error()));
    }
    logf("Merged {} ({}) into {}\n", base, merge.BaseSHA, run.Branch);
    // From here on the caller works from the pushed merge commit. In the conflict case `head`
    // stays as it was passed in.
    head = merge.Head;
  } else if (merge.State == kBaseSyncConflict) {
    // A repair run exists to work on conflicts, so the flag is set for it alone. It later keeps
    // prepareSources from regenerating sources over the conflicted tree.
    if (run.Repair) mergeConflicts = true;
    logf("Merge of {} conflicts in {}; continuing on the previous branch version\n", base,
         gosem::JoinStrings(merge.Files, ", "));
  } else {
    // Neither merged nor conflicting: nothing changed, so no event is sent and the given head is
    // returned.
    return head;
  }
  // The event goes out before the blocking check below, so the conflicting files are reported even
  // when the run then ends with base_conflict.
  VORN_TRY(event(ctx, "base_sync", BaseSyncJson(), merge), "");
  // A repair passes even in a project that blocks on conflicts; otherwise it could never start on
  // the conflict it has to solve.
  if (merge.State == kBaseSyncConflict && run.Project.BlockOnBaseConflict && !run.Repair) {
    return Fail(Error("base_conflict: merging " + base + " conflicts in " +
                      gosem::JoinStrings(merge.Files, ", ")));
  }
  return head;
}

// ---- dependency commits ----------------------------------------------------------------------

Status execution::checkDependencyCommits(const Context& ctx, bool resumed,
                                         std::span<const modulesc::PullSpec> declared) {
  const Run& run = *lease.Run;
  // Each commit must be found in every unmerged change set checkout of its repository and in every
  // matching declared module that was not already covered. One missing place fails the whole
  // check; an empty list passes.
  for (const DependencyCommit& commit : run.DependencyCommits) {
    bool found = false;
    std::set<std::string> checked;
    for (const WorkerRepository& repository : run.Repositories) {
      // A merged entry is no working checkout, so it neither satisfies nor fails the commit. If it
      // is the sole match, the commit ends in the "no prepared checkout" error below.
      if (repository.Merged || repository.Origin != commit.Origin ||
          repository.Repository != commit.Repository) {
        continue;
      }
      const std::string& alias = repository.Alias;
      // Remembering the alias keeps the module loop below from asking the same checkout a second
      // time under its declared name.
      checked.insert(alias);
      found = true;
      const auto runner = repositoryGits.find(alias);
      // The runners come from prepareSources, so that has to run first. A repository without a
      // runner is an error rather than a skip, since its content cannot be proven.
      if (runner == repositoryGits.end() || runner->second == nullptr) {
        return Fail(Error("repository " + alias + " dependencies: checkout unavailable"));
      }
      std::vector<std::string> branches;
      std::string work = repository.WorkBranch;
      // The project entry may leave its work branch empty and then takes the run's. Module entries
      // get no such fallback, because the run's branch name says nothing about their repository.
      if (alias == "project" && work.empty()) work = run.WorkBranch;
      if (!work.empty()) branches.push_back(work);
      if (!repository.Base.empty()) branches.push_back(repository.Base);
      Expected<bool> contained = runner->second->ContainsCommit(ctx, commit.SHA, branches);
      if (!contained) {
        return Fail(WrapWith("repository " + alias + " dependencies", contained.error()));
      }
      // Being contained settles this checkout alone; the loop goes on, because another alias may
      // be a checkout of the same repository.
      if (*contained) continue;
      // The two messages differ because the remedy does: a resumed checkout was saved before the
      // predecessor landed and needs a new execution, while a fresh one should have received the
      // commit in its refresh.
      if (resumed) {
        return Fail(Error("repository " + alias +
                          ": the saved checkout predates integrated predecessor changes (" +
                          commit.SHA + "); start a new execution to include them"));
      }
      return Fail(Error("repository " + alias + ": integrated predecessor changes (" +
                        commit.SHA + ") are missing after refreshing the task branch"));
    }

    const std::string wanted = commit.Origin + "/" + commit.Repository;
    for (const modulesc::PullSpec& pull : declared) {
      if (pull.Type != "git" || checked.contains(pull.Name)) continue;
      if (TrimGit(pull.From) != wanted) continue;
      found = true;
      VORN_ASSIGN_OR_RETURN(const std::string module_dir,
                            secureDirectory(*worker->Disk, dir, {".vorn", "modules", pull.Name}),
                            "");
      // This runner gets only a directory, home, disk and launcher, with no credentials or remote,
      // and it is asked with an empty branch list. The question is thus put to the snapshot as it
      // was prepared.
      Git module;
      module.Dir = module_dir;
      module.Home = gitHome;
      module.disk = worker->Disk;
      module.launcher = &worker->World->launcher;
      Expected<bool> contained = module.ContainsCommit(ctx, commit.SHA, {});
      if (!contained) {
        return Fail(WrapWith("module " + pull.Name + " dependencies", contained.error()));
      }
      if (!*contained) {
        return Fail(Error("module " + pull.Name +
                          ": prepared snapshot lacks integrated predecessor changes (" +
                          commit.SHA + "); start a new execution with updated module sources"));
      }
    }
    // A dependency that matches nothing is an error and not a pass, since its commit could not be
    // looked for anywhere.
    if (!found) {
      return Fail(Error("dependency repository " + commit.Origin + "/" + commit.Repository +
                        " has no prepared checkout"));
    }
  }
  return Ok();
}

// ---- the sources of a run -------------------------------------------------------------------

namespace {

// The checkout event: the change set as it stands, and with `sources` the module sources.
Update CheckoutUpdate(const Run& run, bool sources) {
  Update update;
  update.Kind = "checkout";
  update.Repositories = run.Repositories;
  // Module sources are left out until the synchronisation has filled them in, so earlier events do
  // not announce stale ones.
  if (sources) update.ModuleSources = run.ModuleSources;
  return update;
}

}  // namespace

Status execution::adoptModuleCheckout(const Context& ctx, const Git& git,
                                      std::string_view branch, const std::string& alias) {
  fs::FileSystem& disk = *worker->Disk;
  VORN_ASSIGN_OR_RETURN(const bool earlier, pathPresent(disk, git.Dir + "/.git"), "");
  // Without a .git entry there is no earlier attempt to adopt. Returning here also avoids creating
  // the retained-modules directory for nothing.
  if (!earlier) return Ok();
  // The directory of moved-aside module checkouts stays only while it holds one: checkout
  // retirement refuses a checkout that has it.
  VORN_ASSIGN_OR_RETURN(const bool kept, pathPresent(disk, dir + "/.vorn/retained-modules"),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::string aside,
                        secureDirectory(disk, dir, {".vorn", "retained-modules"}), "");
  // The result is held back instead of returned at once, because the tidying below has to happen
  // after a failed adoption too.
  const Status adopted = adoptTaskCheckout(ctx, git, branch, aside + "/" + alias);
  Status tidied = Ok();
  // Only a directory that was absent before this call is a candidate for removal, and only if the
  // adoption moved nothing into it. An existing one is left alone even when it is empty.
  if (!kept) {
    const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir(fs::DiskName(aside));
    if (!entries) {
      tidied = Fail(entries.error());
    } else if (entries->empty()) {
      tidied = disk.Remove(fs::DiskName(aside));
    }
  }
  // The adoption error wins over a tidying error, as it is the one that explains the state of the
  // module.
  if (!adopted) return Fail(WrapWith("module " + alias, adopted.error()));
  return tidied;
}

Expected<std::vector<modulesc::PullSpec>> execution::prepareSources(const Context& ctx,
                                                                    Git& project,
                                                                    bool retained) {
  // The run is held by reference, and the loop writes commits, merge order and publication state
  // straight into its entries. The events emitted along the way therefore show how far the
  // preparation has come.
  Run& run = *lease.Run;
  fs::FileSystem& disk = *worker->Disk;
  const bool review = run.Kind == "review";
  const bool special_resume = resumesLeftWork(run);
  // 1. A portable continuation goes on from every repository's hand-off checkpoint.
  const bool portable = portableContinuation(run);

  // 2. The project entry.
  if (run.Repositories.empty()) projectRepository();

  // 3. The module declarations.
  Expected<std::vector<modulesc::PullSpec>> pulls =
      modulesc::ReadPulls(terminal::WithFileSystem(ctx, worker->World->disk), *worker->World, dir);
  if (!pulls) return Fail(WrapWith("read module declarations", pulls.error()));

  // 4. The runners.
  repositoryGits.clear();
  // The map holds a copy, so later changes to `project` do not reach this runner. The map was
  // cleared first so that no runner of an earlier preparation can answer for an alias of this one.
  repositoryGits["project"] = std::make_shared<Git>(project);

  // 5. Every repository in turn.
  for (WorkerRepository& repository : run.Repositories) {
    const std::string& alias = repository.Alias;
    // A task profile's token belongs to one origin. The check stands before any remote call for
    // the repository, so the token is never sent to a different host.
    if (gitAuth && !profile.Token.empty() && !gitAuth->Matches(repository.Origin)) {
      return Fail(Error("repository " + alias +
                        ": task Git profile is restricted to the project HTTPS origin"));
    }
    // Write access is proven before this repository is touched, so a missing permission surfaces
    // now and not at the push after the work is done. Reviews and merged entries push nothing, and
    // origins without https are not asked.
    if (!review && !repository.Merged && repository.Origin.starts_with("https://")) {
      const Forge forge{.Origin = repository.Origin,
                        .Repository = repository.Repository,
                        .Token = profile.Token,
                        .Client = &worker->World->http};
      VORN_TRY(forge.CheckWrite(ctx), "");
    }

    if (alias == "project") {
      // A retained project keeps the published commit it came with, and a review asks nothing of
      // the remote for it.
      if (!retained && !review) {
        VORN_ASSIGN_OR_RETURN(repository.PublishedSHA, project.remote(ctx, repository.Branch),
                              "");
      }
      // Only a fresh start takes the run's base and forgets the old commit. A retained or portable
      // run still needs both values as its point of continuation.
      if (!review && !retained && !portable) {
        repository.BaseSHA = run.BaseSHA;
        repository.Commit.clear();
      }
      // The project checkout already exists when this method is called, so the placement steps
      // below are for modules alone.
      continue;
    }

    // 5.4.1 The declaration: the first of the name sets the merge order, the last decides.
    bool matched = false;
    for (std::size_t position = 0; position < pulls->size(); ++position) {
      const modulesc::PullSpec& pull = (*pulls)[position];
      if (pull.Name != alias) continue;
      // An order that is already zero or more is kept. Otherwise the index in the manifest is
      // used: for declarations lib, shared the orders are 0 and 1.
      if (!repository.MergeOrder || *repository.MergeOrder < 0) {
        repository.MergeOrder = static_cast<std::int64_t>(position);
      }
      // The assignment replaces the result of an earlier declaration of the same name. A tag or
      // commit pin fails the match even when source and branch agree, since an editable module has
      // to follow a branch.
      matched = pull.Type == "git" &&
                TrimGit(pull.From) == repository.Origin + "/" + repository.Repository &&
                pull.Branch == repository.Base && pull.Tag.empty() && pull.Commit.empty();
    }
    if (!matched) {
      return Fail(Error("editable module " + alias +
                        " must match a Git branch declaration in herd/_modules.vorn"));
    }

    // 5.4.2 The directory, and 5.4.3 a checkout of another origin moved aside.
    VORN_ASSIGN_OR_RETURN(const std::string module_dir,
                          secureDirectory(disk, dir, {".vorn", "modules", alias}), "");
    // Task branch runs are left out because they handle an earlier checkout through
    // adoptModuleCheckout, which keeps its work. Retained checkouts must stay where they are, and
    // merged ones are emptied further down.
    if (!retained && !repository.Merged && !run.TaskBranch) {
      VORN_ASSIGN_OR_RETURN(const bool has_git, pathPresent(disk, module_dir + "/.git"), "");
      if (has_git) {
        Git plain;
        plain.Dir = module_dir;
        plain.Home = project.Home;
        plain.disk = project.disk;
        plain.launcher = project.launcher;
        const CommandResult url = plain.run(ctx, {"remote", "get-url", "origin"});
        VORN_TRY(url.status, "");
        const std::string expected =
            repository.Origin + "/" + repository.Repository + ".git";
        // The comparison is exact and includes ".git"; output from git ends in a newline, which is
        // why it is trimmed first.
        if (gosem::TrimSpace(url.output) != expected) {
          VORN_ASSIGN_OR_RETURN(const std::string aside,
                                secureDirectory(disk, dir, {".vorn", "retained-modules"}), "");
          // The fresh id keeps the name unique, so the same module can be moved aside repeatedly
          // without hitting an older directory.
          const std::string moved = aside + "/" + alias + "-" + newScriptID(*worker);
          VORN_TRY(disk.Rename(fs::DiskName(module_dir), fs::DiskName(moved)), "");
          // The rename took the directory itself away, and the checkout below needs it to be there
          // again, empty.
          VORN_TRY(disk.MakeDir(fs::DiskName(module_dir), 0700), "");
        }
      }
    }

    // 5.4.4 The runner, and 5.4.5 its publication record.
    auto git = std::make_shared<Git>();
    git->auth = gitAuth;
    git->Dir = module_dir;
    git->Origin = repository.Origin;
    git->Repository = repository.Repository;
    git->Home = project.Home;
    git->Username = project.Username;
    git->Token = project.Token;
    git->AuthorName = project.AuthorName;
    git->AuthorEmail = project.AuthorEmail;
    git->disk = project.disk;
    git->launcher = project.launcher;
    VORN_TRY(configureRecovery(*git, alias), "");

    // 5.4.6 A merged module starts from nothing.
    if (repository.Merged) VORN_TRY(Recreate(disk, module_dir), "");

    // 5.4.7 The placement.
    const std::string checkout_context = "module " + alias + " checkout";
    std::string head;
    // A merged module takes this path in every kind of run. An unmerged one takes it only when it
    // is neither retained nor portable; a portable one goes to the checkpoint branch, and a
    // retained one to the last branch, even if it is portable as well.
    if ((!retained || repository.Merged) && !(portable && !repository.Merged)) {
      if (run.TaskBranch && run.Kind == "execute" && !repository.Merged) {
        VORN_TRY(adoptModuleCheckout(ctx, *git, repository.Branch, alias), "");
      }
      VORN_ASSIGN_OR_RETURN(const bool has_git, pathPresent(disk, module_dir + "/.git"), "");
      // Without a .git entry whatever lies in the directory is no checkout, so it is cleared
      // before the new one is placed.
      if (!has_git) VORN_TRY(Recreate(disk, module_dir), "");
      std::vector<std::string> sources;
      // The work branch is listed before the base, and empty names are dropped so that they are
      // not tried as branches.
      if (!repository.WorkBranch.empty()) sources.push_back(repository.WorkBranch);
      if (!repository.Base.empty()) sources.push_back(repository.Base);
      Expected<std::string> placed =
          git->CheckoutFrom(ctx, repository.Branch, sources, repository.PublishedSHA);
      if (!placed) return Fail(WrapWith(checkout_context, placed.error()));
      head = std::move(*placed);
    } else if (!retained) {
      Expected<std::string> placed =
          git->CheckoutCheckpoint(ctx, repository.Branch, repository.Commit);
      if (!placed) return Fail(WrapWith(checkout_context, placed.error()));
      head = std::move(*placed);
    } else {
      // The recorded commit is the newest known position; the base stands in when nothing was
      // committed yet.
      std::string target = repository.Commit.empty() ? repository.BaseSHA : repository.Commit;
      VORN_ASSIGN_OR_RETURN(const std::string recovered,
                            recoverRestartCommit(ctx, *git, repository.Branch, target), "");
      if (recovered != target) {
        // The recovered commit is written back to the field it belongs to. A recovered base also
        // clears Commit, since a leftover one would be preferred over the new base on the next
        // resume.
        if (git->recoveredBase) {
          repository.BaseSHA = recovered;
          repository.Commit.clear();
        } else {
          repository.Commit = recovered;
        }
        target = recovered;
      }
      Expected<std::string> placed = git->ResumeSnapshot(ctx, repository.Branch, target);
      if (!placed) return Fail(WrapWith(checkout_context, placed.error()));
      head = std::move(*placed);
      // An ordinary resume drops a half-finished merge. A repair or a run that resumes left work
      // keeps it, because that merge is part of the work to be continued.
      if (!run.Repair && !special_resume) VORN_TRY(git->abortUnfinishedMerge(ctx), "");
      if (special_resume) {
        VORN_ASSIGN_OR_RETURN(const bool unfinished, git->unfinishedMerge(ctx), "");
        if (unfinished) mergeConflicts = true;
      }
    }

    // 5.4.8 The position the run kind needs.
    const bool plan_handoff =
        run.Kind == "plan" &&
        (run.InputResume || run.ResumeReason == "quota" ||
         (run.ResumeReason == "restart" && !repository.BaseSHA.empty()));
    if (review || repository.Merged) {
      const bool merge_commit = repository.Merged && !repository.MergeCommit.empty();
      if (merge_commit) {
        // The merge commit lives on the base branch, which the placement may not have brought in.
        // Without this fetch the detached checkout below could name an object that is not there.
        VORN_TRY(git->authRun(ctx, {"fetch", "--no-tags", "--", git->remoteURL(),
                                    "refs/heads/" + repository.Base})
                     .status,
                 "");
      }
      // A merged module with a merge commit is pinned to it; a review or any other merged module
      // uses the recorded commit. When that is empty, the module stays where the placement left
      // it.
      const std::string snapshot = merge_commit ? repository.MergeCommit : repository.Commit;
      if (!snapshot.empty()) {
        const std::string context = "module " + alias + " snapshot unavailable";
        VORN_TRY(RequireCommitID(context, snapshot), "");
        const CommandResult detached = git->run(ctx, {"checkout", "--detach", snapshot});
        if (!detached.status) return Fail(WrapWith(context, detached.status.error()));
      }
    } else if (plan_handoff) {
      if (repository.BaseSHA.empty()) {
        return Fail(Error("missing planning handoff snapshot of " + alias));
      }
      const std::string context = "module " + alias + " handoff snapshot";
      VORN_TRY(RequireCommitID(context, repository.BaseSHA), "");
      const CommandResult detached = git->run(ctx, {"checkout", "--detach", repository.BaseSHA});
      if (!detached.status) return Fail(WrapWith(context, detached.status.error()));
      head = repository.BaseSHA;
    } else if (run.Kind == "execute" && !retained && !portable && run.TaskBranch) {
      // On a task branch the base and predecessor work come in through this refresh and not
      // through the base merge of the next branch. When no refresh is asked for, the placed head
      // is the base as it is.
      if (run.RefreshWorkBranch) {
        Expected<std::string> refreshed = git->RefreshWorkBranch(
            ctx, repository.Branch, repository.WorkBranch, repository.Base);
        if (!refreshed) {
          return Fail(WrapWith("module " + alias + " dependencies", refreshed.error()));
        }
        head = std::move(*refreshed);
      }
      repository.BaseSHA = head;
      repository.Commit.clear();
    } else if (run.Kind == "execute" && !retained && !portable) {
      repository.BaseSHA = head;
      repository.Commit.clear();
      VORN_ASSIGN_OR_RETURN(repository.PublishedSHA, git->remote(ctx, repository.Branch), "");
      // The position before the merge is sent first, so the server has a starting point on record
      // even if the merge or its push fails.
      VORN_TRY(emit(ctx, CheckoutUpdate(run, false)), "");
      VORN_ASSIGN_OR_RETURN(const BaseSync merge,
                            git->syncBase(ctx, repository.Branch, repository.Base, run.Repair),
                            "");
      if (merge.State == kBaseSyncConflict) {
        if (run.Project.BlockOnBaseConflict && !run.Repair) {
          return Fail(Error("module " + alias + " base conflicts"));
        }
        // A conflict that does not block leaves `head` at the commit from before the merge. Only a
        // repair marks it for the later steps.
        if (run.Repair) mergeConflicts = true;
      } else if (merge.State == kBaseSyncMerged) {
        VORN_TRY(worker->Client->Publish(ctx, run.ID, lease.Token), "");
        if (const Status pushed = git->Push(ctx, repository.Branch); !pushed) {
          if (!git->recovery) {
            // Without a record the unpublished merge must not stay; the push error is the
            // answer whether or not the reset succeeds.
            IgnoreError(git->run(ctx, {"reset", "--hard", head}).status,
                        "the push error is the answer");
          }
          return Fail(pushed.error());
        }
        head = merge.Head;
      }
    }

    // 5.4.9 The record.
    if (!retained && !portable && !review) {
      repository.BaseSHA = head;
      repository.Commit.clear();
    }
    VORN_ASSIGN_OR_RETURN(repository.PublishedSHA, git->remote(ctx, repository.Branch), "");
    repositoryGits[alias] = git;
    if (run.Kind == "execute") {
      // The server learns the new position first, and the commit is acknowledged only once that
      // event went through. In the other order a failed event would leave an acknowledged commit
      // that nobody was told about.
      VORN_TRY(emit(ctx, CheckoutUpdate(run, false)), "");
      VORN_TRY(git->acknowledgeCommit(), "");
    }
  }

  // 7. The announcement.
  const changeSetModules modules = modulesOf(run);
  if (!review) VORN_TRY(emit(ctx, CheckoutUpdate(run, false)), "");

  // 8. The sandbox's module synchronisation, a script run of its own.
  SourcePreparer* preparer =
      worker->Scripts != nullptr ? worker->Scripts->sourcePreparer() : nullptr;
  // Without a preparer the method ends here as a success, but modulesPrepared stays false and
  // neither script events nor regeneration follow.
  if (preparer == nullptr) return std::move(*pulls);
  const std::string id = newScriptID(*worker);
  json::Object started{{"script_id", id},
                       {"command", "modules:sync"},
                       {"path", ""},
                       {"preparation", true}};
  // The object is copied into this event and moved into the completion event later, so both carry
  // the same script id, by which they can be paired.
  VORN_TRY(event(ctx, "script_started", json::Value(started)), "");
  scriptOutput output(*this, ctx, id, "stderr", kScriptOutputChunkBytes);
  ScriptRun sync{.Command = "modules:sync",
                 .auth = gitAuth ? &*gitAuth : nullptr,
                 .Dir = dir,
                 .WritableModules = modules.writable,
                 .ManagedModules = modules.managed,
                 .ModuleSources = &run.ModuleSources,
                 .Stdout = &output.writer(),
                 .Stderr = &output.writer()};
  const Status prepared = preparer->Prepare(ctx, sync);
  // Flushing before the completion event puts the remaining output ahead of it. The result is only
  // stored, so that a failed flush does not suppress the event.
  const Status flushed = output.flush();
  int exit_code = 0;
  if (!prepared) {
    const process::ExitStatus* status = prepared.error().As<process::ExitStatus>();
    // An error that carries no exit status, such as a process that never started, is reported as
    // -1. A script that ended with status 4 is reported as 4.
    exit_code = status != nullptr ? status->code : -1;
  }
  json::Object completed = std::move(started);
  completed.push_back({"exit_code", exit_code});
  completed.push_back({"cancelled", ctx.Done()});
  // The completion is sent before any failure is returned, so a started script does not stay open
  // after a failed preparation. Of several errors the preparation's comes first, then the flush,
  // then this one.
  const Status reported = event(ctx, "script_completed", json::Value(std::move(completed)));
  if (!prepared) return Fail(WrapWith("prepare modules", prepared.error()));
  if (!flushed) return Fail(WrapWith("record module preparation", flushed.error()));
  VORN_TRY(reported, "");
  modulesPrepared = true;
  if (!review) VORN_TRY(emit(ctx, CheckoutUpdate(run, true)), "");

  // 9. The regeneration of the generated sources.
  VORN_ASSIGN_OR_RETURN(const bool model, pathPresent(disk, dir + "/herd/_model.vorn"), "");
  // Regeneration needs a model and a tree without open conflicts. Integrations and runs of a
  // proposal batch skip it too; in all these cases the modules are already prepared and the result
  // is a success.
  if (!model || mergeConflicts || run.Kind == "integrate" || !run.ProposalBatchID.empty()) {
    return std::move(*pulls);
  }
  if (const Status regenerated = runVorn(ctx, "re", {}, false); !regenerated) {
    return Fail(WrapWith("prepare generated sources", regenerated.error()));
  }
  return std::move(*pulls);
}

}  // namespace vorn::aiworker
