// The repositories of a run's change set: the base merge of a fresh execute run and the proof
// that the prepared checkouts contain every integrated predecessor commit.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/working_dir.h"
#include "platform/gosem/strings.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

namespace {

// `error` as the cause of "`context`: its text`suffix`".
Error WrapWith(std::string context, const Error& error, std::string_view suffix = "") {
  return Error::WithCause(context + ": " + error.message() + std::string(suffix), error);
}

}  // namespace

// ---- base merge ------------------------------------------------------------------------------

Expected<std::string> execution::syncBase(const Context& ctx, const Git& project,
                                          std::string head) {
  const Run& run = *lease.Run;
  const std::string& base = run.Project.Base;
  Expected<BaseSync> synced = project.syncBase(ctx, run.Branch, base, run.Repair);
  if (!synced) return Fail(WrapWith("sync " + base, synced.error()));
  const BaseSync& merge = *synced;

  if (merge.State == kBaseSyncMerged) {
    Status published = worker->Client->Publish(ctx, run.ID, lease.Token);
    if (published) published = project.Push(ctx, run.Branch);
    if (!published) {
      const std::string context = "push " + base + " merge";
      if (project.recovery) {
        return Fail(WrapWith(context, published.error(), "; publication recovery retained"));
      }
      const CommandResult reset = project.run(ctx, {"reset", "--quiet", "--hard", head});
      if (!reset.status) {
        return Fail(WrapWith(context, published.error(),
                             "; unpublished merge retained in " + project.Dir));
      }
      return Fail(WrapWith(context, published.error()));
    }
    logf("Merged {} ({}) into {}\n", base, merge.BaseSHA, run.Branch);
    head = merge.Head;
  } else if (merge.State == kBaseSyncConflict) {
    if (run.Repair) mergeConflicts = true;
    logf("Merge of {} conflicts in {}; continuing on the previous branch version\n", base,
         gosem::JoinStrings(merge.Files, ", "));
  } else {
    return head;
  }
  VORN_TRY(event(ctx, "base_sync", BaseSyncJson(), merge), "");
  if (merge.State == kBaseSyncConflict && run.Project.BlockOnBaseConflict && !run.Repair) {
    return Fail(Error("base_conflict: merging " + base + " conflicts in " +
                      gosem::JoinStrings(merge.Files, ", ")));
  }
  return head;
}

// ---- dependency commits ----------------------------------------------------------------------

Status execution::checkDependencyCommits(const Context& ctx, bool resumed) {
  const Run& run = *lease.Run;
  std::optional<std::vector<modulesc::PullSpec>> pulls;
  for (const DependencyCommit& commit : run.DependencyCommits) {
    bool found = false;
    std::set<std::string> checked;
    for (const WorkerRepository& repository : run.Repositories) {
      if (repository.Merged || repository.Origin != commit.Origin ||
          repository.Repository != commit.Repository) {
        continue;
      }
      const std::string& alias = repository.Alias;
      checked.insert(alias);
      found = true;
      const auto runner = repositoryGits.find(alias);
      if (runner == repositoryGits.end() || runner->second == nullptr) {
        return Fail(Error("repository " + alias + " dependencies: checkout unavailable"));
      }
      std::vector<std::string> branches;
      std::string work = repository.WorkBranch;
      if (alias == "project" && work.empty()) work = run.WorkBranch;
      if (!work.empty()) branches.push_back(work);
      if (!repository.Base.empty()) branches.push_back(repository.Base);
      Expected<bool> contained = runner->second->ContainsCommit(ctx, commit.SHA, branches);
      if (!contained) {
        return Fail(WrapWith("repository " + alias + " dependencies", contained.error()));
      }
      if (*contained) continue;
      if (resumed) {
        return Fail(Error("repository " + alias +
                          ": the saved checkout predates integrated predecessor changes (" +
                          commit.SHA + "); start a new execution to include them"));
      }
      return Fail(Error("repository " + alias + ": integrated predecessor changes (" +
                        commit.SHA + ") are missing after refreshing the task branch"));
    }

    if (!pulls) {
      Expected<std::vector<modulesc::PullSpec>> read =
          modulesc::ReadPulls(terminal::WithFileSystem(ctx, worker->World->disk), *worker->World,
                              dir);
      if (!read) return Fail(WrapWith("read dependency modules", read.error()));
      pulls = std::move(*read);
    }
    const std::string wanted = commit.Origin + "/" + commit.Repository;
    for (const modulesc::PullSpec& pull : *pulls) {
      if (pull.Type != "git" || checked.contains(pull.Name)) continue;
      std::string_view from = pull.From;
      if (from.ends_with(".git")) from.remove_suffix(4);
      if (from != wanted) continue;
      found = true;
      VORN_ASSIGN_OR_RETURN(const std::string module_dir,
                            secureDirectory(*worker->Disk, dir, {".vorn", "modules", pull.Name}),
                            "");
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
    if (!found) {
      return Fail(Error("dependency repository " + commit.Origin + "/" + commit.Repository +
                        " has no prepared checkout"));
    }
  }
  return Ok();
}

}  // namespace vorn::aiworker
