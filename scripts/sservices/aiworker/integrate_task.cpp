// Squash integration of accepted tasks (see integrate_task.h).
#include "scripts/sservices/aiworker/integrate_task.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strings.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/integration.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/task_branch_delete.h"

namespace vorn::aiworker {
namespace {

// The views point into `items` and live only for the call. {"a.cpp", "b.cpp"} gives "a.cpp,
// b.cpp", the form used for path lists in log lines, errors and the prompt.
std::string Joined(std::span<const std::string> items) {
  const std::vector<std::string_view> views(items.begin(), items.end());
  return gosem::JoinStrings(views, ", ");
}

// Git ends a printed hash with a newline; it has to go before the hash is compared with another or
// passed on as an argument.
std::string Trimmed(std::string_view text) { return std::string(gosem::TrimSpace(text)); }

// Keeps both errors, the cause first, so that a follow-up failure doesn't hide what started it.
std::unexpected<Error> Joined(const Error& first, const Error& second) {
  const std::array<Error, 2> both = {first, second};
  return Fail(Error::Join(both));
}

// The options in front of every command that makes or applies a commit.
std::vector<std::string> CommitterOptions(const Git& git) {
  // `-c` settings hold for a single git command, so the identity and the signing choice leave the
  // repository's config file untouched.
  return {"-c", std::string(kUserNameOption) + git.AuthorName,
          "-c", std::string(kUserEmailOption) + git.AuthorEmail,
          "-c", std::string(kNoSigningOption)};
}

// Git's recorded resolutions, replayed and staged.
constexpr std::string_view kRerereOptions[] = {"-c", "rerere.enabled=true", "-c",
                                               "rerere.autoUpdate=true"};

// The order matters: git accepts `-c` settings only in front of the subcommand, and the subcommand
// is the first of `args`.
std::vector<std::string> With(std::span<const std::string_view> front,
                              std::span<const std::string> options,
                              std::initializer_list<std::string> args) {
  std::vector<std::string> all(front.begin(), front.end());
  all.insert(all.end(), options.begin(), options.end());
  all.insert(all.end(), args);
  return all;
}

// Ends a squash: the checkout back at `before` and the pick forgotten; the cause, joined with
// the reset's failure when there is one.
std::unexpected<Error> AbortSquash(const Context& ctx, const Git& git, std::string_view before,
                                   const Error& cause) {
  // The hard reset clears conflicted index entries and half-applied files. `cherry-pick --quit`
  // only forgets the pick's state and moves no files, which is why its failure can be ignored
  // while the reset's is reported.
  const CommandResult reset = git.run(ctx, {"reset", "--quiet", "--hard", std::string(before)});
  IgnoreError(git.run(ctx, {"cherry-pick", "--quit"}).status,
              "a pick that is not in progress needs no quitting");
  if (!reset.status) return Joined(cause, reset.status.error());
  return Fail(cause);
}

// As AbortSquash, except that a usage limit keeps the checkout as it is: the continuation
// finds the squash and its partial resolution there.
std::unexpected<Error> AbortFinish(const Context& ctx, const Git& git, std::string_view before,
                                   const Error& cause) {
  // When the agent hits the limit in finishSquash, `Pending` has not been reset yet. Checkout and
  // checkpoint therefore still belong together, and the next squashTask for this alias goes
  // straight back to finishSquash.
  if (cause.As<quotaError>() != nullptr) return Fail(cause);
  return AbortSquash(ctx, git, before, cause);
}

}  // namespace

// Built anew for each attempt: `previous` is empty when there is nothing to report, otherwise it
// goes between the instructions and the task with its plan.
std::string squashPrompt(const Run& run, const WorkerRepository& repository,
                         const TaskIntegration& integration, std::span<const std::string> paths,
                         std::string_view previous) {
  // An empty path and "." both mean the repository sits at the project root, which the prompt
  // names in words instead of showing a bare dot.
  const std::string location = repository.Path.empty() || repository.Path == "."
                                   ? std::string(kProjectRootLocation)
                                   : repository.Path;
  std::string text = fmt::format(kSquashPromptFormat, integration.Branch, repository.Branch,
                                 repository.Alias, location, Joined(paths), kSquashAnswer);
  if (!previous.empty()) {
    text += kPreviousAttemptHeading;
    text += previous;
  }
  text += "\n\nTask:\n" + run.Prompt + "\n\nApproved plan:\n" + run.Plan;
  return text;
}

// ---- the integrate run -----------------------------------------------------------------------

Status execution::integrateTask(const Context& ctx, Git& project, std::string_view checked_out) {
  // A reference, not a copy: the commits written to `run.Repositories` below are what the later
  // steps and the final update read.
  Run& run = *lease.Run;
  // 1.
  if (!run.Integration || run.Integration->Repositories.empty()) {
    return Fail(Error("integration without accepted task changes"));
  }
  // A local copy; the pointers in `accepted` refer to its entries, so it has to outlive the loop
  // over the repositories.
  const TaskIntegration integration = *run.Integration;
  // 2.
  run.BaseSHA = std::string(checked_out);
  // Only a run without a checkpoint gets a fresh one. A continued run keeps its finished aliases,
  // its squash commits and a pending squash.
  if (!integrationState) {
    integrationState = integrationCheckpoint{.Done = std::map<std::string, bool>{},
                                             .Squashed = std::map<std::string, std::string>{},
                                             .TaskHeads = std::map<std::string, std::string>{}};
  }
  integrationCheckpoint& state = *integrationState;
  // The maps are optional in the checkpoint itself, so an existing one may lack them; the code
  // below dereferences them without asking again.
  if (!state.Done) state.Done.emplace();
  if (!state.Squashed) state.Squashed.emplace();
  if (!state.TaskHeads) state.TaskHeads.emplace();
  // 3. Preparation does not regenerate for integrate runs.
  VORN_TRY(prepareSources(ctx, project, run.ResumeRetained), "");

  // 4.
  std::map<std::string, const TaskIntegrationRepository*> accepted;
  // `emplace` keeps the first entry if an alias occurs twice.
  for (const TaskIntegrationRepository& entry : integration.Repositories) {
    accepted.emplace(entry.Alias, &entry);
  }

  // 5. Modules first, then the project.
  for (const bool project_pass : {false, true}) {
    for (WorkerRepository& repository : run.Repositories) {
      const std::string alias = repository.Alias;
      // With the repositories project, a, b the first pass takes a and b and the second takes
      // project. A repository that is already merged is left out of both.
      if ((alias == "project") != project_pass || repository.Merged) continue;
      const auto entry = accepted.find(alias);
      // A repository the task did not change gets neither a base merge nor a squash here.
      if (entry == accepted.end()) continue;
      // Keeps a continued run from squashing the same repository twice. The stored value counts
      // too: an entry holding false is still to be done.
      if (const auto done = state.Done->find(alias); done != state.Done->end() && done->second) {
        continue;
      }
      // 5.1
      const auto runner = repositoryGits.find(alias);
      if (runner == repositoryGits.end() || runner->second == nullptr) {
        return Fail(Error(fmt::format("missing checkout {}", alias)));
      }
      const Git& git = *runner->second;
      // 5.2 A resumed squash needs no new base merge.
      if (!state.Pending || state.Pending->Alias != alias) {
        // The surrounding check matters because a pending squash has left conflicts or a partial
        // resolution in the checkout, and a base merge on top would mix with them. A tool run has
        // its source checked in place of merging the base.
        if (run.Tool) {
          VORN_TRY(requireToolSource(ctx, git, repository), "");
        } else {
          VORN_TRY(integrateBase(ctx, git, repository), "");
        }
      }
      // 5.3
      const TaskIntegrationRepository& task = *entry->second;
      VORN_ASSIGN_OR_RETURN(
          const squashResult squashed,
          squashTask(ctx, git, repository, integration, task.Alias, task.ForkSHA, task.Commit),
          "");
      // 5.4
      state.Resolved = state.Resolved || squashed.Conflicts;
      (*state.Done)[alias] = true;
      // The commit is empty when the work branch already held the task, the trees were equal or
      // nothing was left to commit. The alias still counts as done, and `repository.Commit` keeps
      // what integrateBase may have put there.
      if (!squashed.Commit.empty()) {
        repository.Commit = squashed.Commit;
        (*state.Squashed)[alias] = squashed.Commit;
      }
    }
  }
  // Copied at this point, so the final update reports the conflicts met while squashing, whatever
  // the later merge and publishing steps do to the checkpoint.
  const bool conflicts_resolved = state.Resolved;

  // 6. Resolved conflicts: the generated sources and the project's checks again.
  if (state.Resolved && !run.Project.ScriptPath.empty()) {
    // Regeneration needs both the model file and prepared modules; the project's script runs
    // either way. Both come before publishing, so a resolution that breaks them ends the run with
    // nothing published by step 8.
    VORN_ASSIGN_OR_RETURN(const bool model,
                          pathPresent(*worker->Disk, dir + "/herd/_model.vorn"), "");
    if (model && modulesPrepared) {
      if (const Status regenerated = runVorn(ctx, "re", {}, false); !regenerated) {
        return Fail(Error::Wrap("regenerate after resolving conflicts", regenerated.error()));
      }
    }
    VORN_TRY(runVorn(ctx, "run:script", {"--path=" + run.Project.ScriptPath}, false), "");
  }

  // 7. A merge whose resolution a usage limit interrupted.
  if (integrationState->Merge) {
    // A copy, so the alias does not depend on the checkpoint's `Merge` entry while integrate
    // works.
    const std::string merge_alias = integrationState->Merge->Alias;
    for (WorkerRepository& repository : run.Repositories) {
      if (repository.Alias != merge_alias) continue;
      const auto runner = repositoryGits.find(merge_alias);
      if (runner == repositoryGits.end() || runner->second == nullptr) {
        return Fail(Error(fmt::format("missing checkout {}", merge_alias)));
      }
      VORN_TRY(integrate(ctx, *runner->second, repository, false), "");
      break;
    }
  }

  // 8.
  VORN_TRY(publishIntegration(ctx), "");

  // 9. The task branch of each repository: deleted, or moved onto the integrated result.
  std::vector<TaskRepositoryState> states;
  // Runs after publishing, so trouble with a task branch is logged and does not fail the run. Each
  // accepted entry yields one state, even when no checkout is found for it.
  for (const TaskIntegrationRepository& entry : integration.Repositories) {
    const std::string& alias = entry.Alias;
    std::string head = entry.Commit;
    // squashTask records the head it really used, which can be later than the accepted commit. If
    // it returned early because the trailer was found, it recorded nothing, and the accepted
    // commit stands unless an earlier entry exists.
    if (const auto seen = integrationState->TaskHeads->find(alias);
        seen != integrationState->TaskHeads->end() && !seen->second.empty()) {
      head = seen->second;
    }
    std::string integrated;
    if (const auto made = integrationState->Squashed->find(alias);
        made != integrationState->Squashed->end()) {
      integrated = made->second;
    }
    // The fallback if the branch is neither deleted nor moved. Fork and commit are the same hash,
    // so the branch counts as having no changes beyond those already integrated.
    TaskRepositoryState task_state{
        .Alias = alias, .ForkSHA = head, .Commit = head, .IntegratedCommit = integrated};
    for (const WorkerRepository& repository : run.Repositories) {
      if (repository.Alias != alias) continue;
      const auto runner = repositoryGits.find(alias);
      if (runner == repositoryGits.end() || runner->second == nullptr) continue;
      const Git& git = *runner->second;
      if (run.DeleteTaskBranch) {
        if (const Status deleted = deleteTaskBranch(ctx, git, integration.Branch, head);
            !deleted) {
          logf("Task branch {} of {} stays: {}\n", integration.Branch, alias,
               deleted.error().message());
          // Continues the inner loop only; the fallback state is still added to `states` below.
          continue;
        }
        // Replaces the whole state: fork and commit stay empty, as there is no longer a branch for
        // them to describe.
        task_state = TaskRepositoryState{
            .Alias = alias, .IntegratedCommit = integrated, .Deleted = true};
        logf("Removed the integrated task branch {} of {}\n", integration.Branch, alias);
      } else if (!repository.Commit.empty()) {
        // Needs a commit on the work branch to move to; without one the task branch keeps its head
        // and the fallback state applies.
        const Expected<std::string> moved =
            refreshTaskBranch(ctx, git, integration.Branch, head, repository.Commit);
        if (!moved) {
          logf("Task branch {} of {} keeps its head: {}\n", integration.Branch, alias,
               moved.error().message());
          continue;
        }
        // Both take the new head, so further work on the task branch is measured from the
        // integrated result.
        task_state.ForkSHA = *moved;
        task_state.Commit = *moved;
      }
    }
    states.push_back(std::move(task_state));
  }

  // 10.
  logf("Integrated task {} into {}\n", integration.TaskID, run.Branch);
  // 11.
  Update completed;
  completed.Kind = "completed";
  completed.Status = "completed";
  // The single-valued fields describe the project repository; the modules' results travel in
  // `Repositories`.
  for (const WorkerRepository& repository : run.Repositories) {
    if (repository.Alias != "project") continue;
    completed.Commit = repository.Commit;
    completed.PR = repository.PR;
    completed.PRURL = repository.PRURL;
    break;
  }
  completed.Repositories = run.Repositories;
  completed.TaskRepositories = std::move(states);
  completed.ConflictsResolved = conflicts_resolved;
  return emit(ctx, std::move(completed));
}

// Brings the base into the work branch before the squash. A merge is recorded, a conflict is
// reported and may stop the run, and any other state returns early without a `base_sync` event.
Status execution::integrateBase(const Context& ctx, const Git& git,
                                WorkerRepository& repository) {
  const std::string& alias = repository.Alias;
  // 1.
  Expected<BaseSync> synced = git.syncBase(ctx, repository.Branch, repository.Base, false);
  if (!synced) {
    return Fail(Error::Wrap(fmt::format("sync {} of {}", repository.Base, alias),
                            synced.error()));
  }
  // A reference, so the alias set next is part of the event sent below.
  BaseSync& sync = *synced;
  // 2.
  sync.Repository = alias;
  // 3.
  if (sync.State == kBaseSyncMerged) {
    // Recorded right away, because the squash that follows may add no commit of its own and the
    // merge would then be the branch's newest one.
    repository.Commit = sync.Head;
    logf("Merged {} ({}) into {} of {}\n", repository.Base, sync.BaseSHA, repository.Branch,
         alias);
  } else if (sync.State == kBaseSyncConflict) {
    logf("Merge of {} into {} conflicts in {}; the change set's merge resolves it\n",
         repository.Base, alias, Joined(sync.Files));
  } else {
    return Ok();
  }
  // 4.
  VORN_TRY(event(ctx, "base_sync", BaseSyncJson(), sync), "");
  // 5. Otherwise the base is merged again, with the agent, when the work is published.
  if (sync.State == kBaseSyncConflict && lease.Run->Project.BlockOnBaseConflict) {
    // Comes after the event, so the conflict is reported even when it blocks the run. The sentinel
    // error is attached as the cause, so callers can recognise it without reading the text.
    return Fail(Error::WithCause(
        fmt::format("{}: merging {} into {} conflicts in {}", errBaseConflict().message(),
                    repository.Base, alias, Joined(sync.Files)),
        errBaseConflict()));
  }
  return Ok();
}

// ---- the squash ------------------------------------------------------------------------------

Expected<squashResult> execution::squashTask(const Context& ctx, const Git& git,
                                             const WorkerRepository& repository,
                                             const TaskIntegration& integration,
                                             std::string_view alias, std::string_view fork,
                                             std::string_view commit) {
  const Run& run = *lease.Run;
  if (!integrationState) {
    integrationState = integrationCheckpoint{.Done = std::map<std::string, bool>{},
                                             .Squashed = std::map<std::string, std::string>{},
                                             .TaskHeads = std::map<std::string, std::string>{}};
  }
  if (!integrationState->TaskHeads) integrationState->TaskHeads.emplace();
  // 1. A squash whose conflicts were being resolved when the run was handed off.
  if (integrationState->Pending && integrationState->Pending->Alias == alias) {
    // A copy is needed: finishSquash resets `Pending` while it still uses the values passed here
    // by reference. `Before` is the head from before the first pick, so a failure now still rolls
    // back to the right commit.
    const integrationSquash pending = *integrationState->Pending;
    return finishSquash(ctx, git, repository, integration, pending.Before, true, pending.Task,
                        pending.Files);
  }
  // 2. The trailer marks a work branch that already holds this task commit.
  const std::string trailer = std::string(kSquashCommitTrailer) + std::string(commit);
  // `-F` matches the trailer as plain text, and one hit is enough. If the log command fails, the
  // code goes on as if the task were not there.
  const CommandResult holds =
      git.run(ctx, {"log", "-F", "--grep=" + trailer, "--format=%H", "-n", "1", "HEAD"});
  if (holds.status && !gosem::TrimSpace(holds.output).empty()) {
    logf("{} already holds task {}; skipping\n", alias, integration.TaskID);
    return squashResult{};
  }
  // 3.
  if (!git.authRun(ctx, {"fetch", "--no-tags", "origin", "refs/heads/" + integration.Branch})
           .status) {
    return Fail(Error(fmt::format("cannot fetch task branch of {}", alias)));
  }
  // 4. The task commit first, then the fork commit.
  for (const std::string_view needed : {commit, fork}) {
    // The `^{commit}` suffix makes git check that the object exists and is a commit. Later steps
    // need the trees of both, and the fork also serves as a parent.
    if (!git.run(ctx, {"cat-file", "-e", std::string(needed) + "^{commit}"}).status) {
      return Fail(Error(fmt::format("accepted task commit {} of {} is unavailable", commit, alias)));
    }
  }
  // 5. A task branch that moved on after the acceptance is integrated as it stands now; one
  // that was rewritten is ignored.
  std::string in_use(commit);
  // Has to follow the fetch directly, since another fetch would overwrite FETCH_HEAD. If it can't
  // be read, the accepted commit stays in use.
  const CommandResult fetched = git.run(ctx, {"rev-parse", "FETCH_HEAD"});
  if (fetched.status) {
    const std::string fetched_head = Trimmed(fetched.output);
    if (fetched_head != in_use) {
      // A tool run must integrate exactly what was accepted, so even a branch that merely gained
      // commits ends it.
      if (run.Tool) return Fail(Error("tool_source_changed: task branch " + integration.Branch));
      // Succeeds only if the accepted commit is an ancestor of the fetched one. With A accepted, a
      // branch A-B gives B; a branch rewritten to C, which does not contain A, leaves A in use.
      if (git.run(ctx, {"merge-base", "--is-ancestor", in_use, fetched_head}).status) {
        logf("Task branch {} of {} moved past the accepted commit; integrating {}\n",
             integration.Branch, alias, fetched_head);
        in_use = fetched_head;
      }
    }
  }
  // 6.
  (*integrationState->TaskHeads)[std::string(alias)] = in_use;
  // 7. Equal trees: the task changes nothing here.
  const CommandResult task_tree = git.run(ctx, {"rev-parse", in_use + "^{tree}"});
  VORN_TRY(task_tree.status, "");
  const CommandResult fork_tree = git.run(ctx, {"rev-parse", std::string(fork) + "^{tree}"});
  VORN_TRY(fork_tree.status, "");
  // Compares contents, not commits: a task that added a line and then removed it has new commits
  // but the fork's tree, and there is nothing to pick.
  if (Trimmed(task_tree.output) == Trimmed(fork_tree.output)) return squashResult{};
  // 8. The squash object: the task's tree on the fork commit, never on a branch.
  const std::vector<std::string> committer = CommitterOptions(git);
  // Turns the task into one change. For fork F and task commits T1, T2 the object has T2's tree
  // and F as parent, so picking it applies F to T2 in one step. Its message is not the final one;
  // finishSquash writes that.
  const CommandResult object =
      git.run(ctx, With({}, committer,
                        {"commit-tree", Trimmed(task_tree.output), "-p", std::string(fork), "-m",
                         std::string(kSquashSubject)}));
  if (!object.status) {
    return Fail(Error(fmt::format("cannot prepare the squash of {}", alias)));
  }
  const std::string squash = Trimmed(object.output);
  // 9.
  const CommandResult head = git.run(ctx, {"rev-parse", "HEAD"});
  VORN_TRY(head.status, "");
  // Read after integrateBase has run, so rolling back undoes the squash but keeps a merged base.
  const std::string before = Trimmed(head.output);
  // 10.
  const CommandResult applied =
      git.run(ctx, With({}, committer, {"cherry-pick", "--no-commit", squash}));
  // 11.
  const TaskIntegrationRepository task{.Alias = std::string(alias),
                                       .ForkSHA = std::string(fork),
                                       .Commit = in_use};
  if (!applied.status) {
    // A failed pick without unmerged paths is no conflict but some other failure, and there is
    // nothing an agent could resolve.
    if (git.unmerged(ctx).empty()) {
      return AbortSquash(
          ctx, git, before,
          Error(fmt::format("squash of {} into {} failed", integration.Branch, alias)));
    }
    // Tool runs get neither the second attempt nor the agent; a conflict ends them with the
    // checkout reset.
    if (run.Tool) {
      return AbortSquash(ctx, git, before,
                         Error(fmt::format("tool_source_changed: squash conflict in {}", alias)));
    }
    // An error means the second attempt can't be continued, an empty list means Git resolved
    // everything, and paths in it are left for the agent.
    Expected<std::vector<std::string>> left =
        retrySquash(ctx, git, repository, squash, before, committer);
    if (!left) return AbortSquash(ctx, git, before, left.error());
    if (!left->empty()) {
      // Stored before finishSquash starts the agent, so that a usage limit during the resolution
      // leaves enough to continue from.
      integrationState->Pending = integrationSquash{
          .Alias = std::string(alias), .Task = task, .Before = before, .Files = *left};
    } else {
      logf("Git resolved the conflicts of the task in {} on the second attempt\n", alias);
    }
  }
  // 12.
  std::vector<std::string> paths;
  // Stays empty after a clean pick or when Git resolved the conflicts itself, which makes
  // finishSquash skip the agent.
  if (integrationState->Pending && integrationState->Pending->Alias == alias) {
    paths = integrationState->Pending->Files;
  }
  // `applied` is the first pick, so conflicts are reported even if the second attempt settled
  // them. The result is then checked again like any other resolution.
  return finishSquash(ctx, git, repository, integration, before, !applied.status, task, paths);
}

// Picks the squash a second time with the histogram diff and recorded resolutions. The checkout
// goes back to `before` first, because the first pick left conflicts in it. Returns the paths
// still in conflict.
Expected<std::vector<std::string>> execution::retrySquash(const Context& ctx, const Git& git,
                                                          const WorkerRepository& repository,
                                                          std::string_view squash,
                                                          std::string_view before,
                                                          std::span<const std::string> committer) {
  // 1.
  VORN_TRY(git.run(ctx, {"reset", "--quiet", "--hard", std::string(before)}).status, "");
  IgnoreError(git.run(ctx, {"cherry-pick", "--quit"}).status,
              "a pick that is not in progress needs no quitting");
  // 2.
  if (const Status restored = restoreRerere(ctx, git, repository); !restored) {
    // Recorded resolutions are only a help; without them the pick goes ahead and may leave more
    // conflicts.
    logf("Recorded resolutions of {} are unavailable: {}\n", repository.Alias,
         restored.error().message());
  }
  // 3.
  const CommandResult applied =
      git.run(ctx, With(kRerereOptions, committer,
                        {"cherry-pick", "--no-commit", "-X", "diff-algorithm=histogram",
                         std::string(squash)}));
  if (applied.status) return std::vector<std::string>{};
  // 4. Without conflicted paths left, Git's recorded resolutions may have resolved them all.
  std::vector<std::string> paths = git.unmerged(ctx);
  if (!paths.empty()) return paths;
  // Git reports failure for a pick that hit conflicts even when recorded resolutions were staged
  // for all of them. The exit status alone can't tell that from a real failure, so the checkout is
  // examined.
  const Expected<std::string> problem = git.resolutionProblem(ctx, {});
  if (!problem) {
    return Joined(applied.status.error(),
                  Error(fmt::format("squash of {} failed: {}", repository.Alias,
                                    problem.error().message())));
  }
  // The outer result says whether the check could run, the text inside says what it found; an
  // empty text means no problem.
  if (!problem->empty()) {
    return Joined(applied.status.error(),
                  Error(fmt::format("squash of {} failed: {}", repository.Alias, *problem)));
  }
  return paths;
}

// Shared end of a fresh and a continued squash: has remaining conflicts resolved, checks the
// result and commits it. Failures in the resolution, the check or the commit go through
// AbortFinish, which resets to `before` unless the cause is a usage limit.
Expected<squashResult> execution::finishSquash(const Context& ctx, const Git& git,
                                               const WorkerRepository& repository,
                                               const TaskIntegration& integration,
                                               std::string_view before, bool had_conflicts,
                                               const TaskIntegrationRepository& task,
                                               std::span<const std::string> paths) {
  const std::string& alias = repository.Alias;
  // 1. The agent's resolution, recorded for later integrations.
  if (!paths.empty()) {
    if (const Status resolved = resolveSquash(ctx, git, repository, integration, paths, before);
        !resolved) {
      return AbortFinish(ctx, git, before, resolved.error());
    }
    // Saved only if git could record the resolution. A failure here costs later runs the reuse but
    // does not stop this squash.
    if (git.run(ctx, With(kRerereOptions, {}, {"rerere"})).status) {
      saveRerere(ctx, git, repository);
    }
  }
  // 2.
  if (integrationState) integrationState->Pending.reset();
  // 3.
  const Expected<std::string> problem = git.resolutionProblem(ctx, {});
  // Checked for each squash, clean picks included, and without the path list that resolveSquash
  // passes to the same check.
  if (!problem) return AbortFinish(ctx, git, before, problem.error());
  if (!problem->empty()) return AbortFinish(ctx, git, before, Error(*problem));
  // 4. and 5.
  if (git.run(ctx, {"diff", "--cached", "--quiet"}).status) {
    // `diff --cached --quiet` succeeds when the index equals HEAD, for example when the work
    // branch already has the same change. A commit would fail with nothing to record, so the
    // result has no commit but still tells of conflicts.
    IgnoreError(git.run(ctx, {"cherry-pick", "--quit"}).status,
                "a pick that is not in progress needs no quitting");
    return squashResult{.Conflicts = had_conflicts};
  }
  // Ends with the same trailer prefix squashTask searches for, followed by the task head that was
  // used. Only the first line of the title goes in.
  const std::string message =
      fmt::format(kSquashMessageFormat, integration.TaskID, firstLine(integration.Title),
                  integration.TaskID, std::string(kSquashCommitTrailer) + task.Commit);
  // `--no-verify` skips the repository's pre-commit and commit-msg hooks, which could otherwise
  // reject the squash or rewrite its message.
  const CommandResult committed = git.run(
      ctx, With({}, CommitterOptions(git), {"commit", "--quiet", "--no-verify", "-m", message}));
  if (!committed.status) {
    return AbortFinish(ctx, git, before, Error(fmt::format("squash commit of {} failed", alias)));
  }
  IgnoreError(git.run(ctx, {"cherry-pick", "--quit"}).status,
              "a pick that is not in progress needs no quitting");
  const CommandResult head = git.run(ctx, {"rev-parse", "HEAD"});
  VORN_TRY(head.status, "");
  return squashResult{.Commit = Trimmed(head.output), .Conflicts = had_conflicts};
}

// Supplies resolveWithAgent with a prompt builder, a check limited to the conflicted paths, and
// the error for when the attempts are used up.
Status execution::resolveSquash(const Context& ctx, const Git& git,
                                const WorkerRepository& repository,
                                const TaskIntegration& integration,
                                std::span<const std::string> paths, std::string_view before) {
  const Error failure(fmt::format(
      "integration_conflict: applying task {} to {} conflicts in {}; {} resolution attempts "
      "failed",
      integration.TaskID, repository.Alias, Joined(paths), kConflictAttempts));
  // A copy, so each prompt is built from the same task text and plan even if the leased run
  // changes meanwhile.
  const Run run = *lease.Run;
  return resolveWithAgent(
      ctx, git, repository.Alias, before,
      [&](std::string_view previous) {
        return squashPrompt(run, repository, integration, paths, previous);
      },
      [&]() { return git.resolutionProblem(ctx, paths); }, failure);
}

}  // namespace vorn::aiworker
