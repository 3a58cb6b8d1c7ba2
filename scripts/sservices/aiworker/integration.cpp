// Base integration with agent conflict resolution, and the publication of a run's
// repositories (see integration.h).
#include "scripts/sservices/aiworker/integration.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strings.h"
#include "platform/json/value.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/repository_order.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {
namespace {

// Builds the list of paths shown in prompts, logs and errors: {"README", "a.txt"} gives "README,
// a.txt". The views borrow from items and are used only within this call.
std::string Joined(const std::vector<std::string>& items) {
  const std::vector<std::string_view> views(items.begin(), items.end());
  return gosem::JoinStrings(views, ", ");
}

// "<context>: <cause>" keeping the cause in the chain.
std::unexpected<Error> Wrapped(std::string_view context, const Error& cause) {
  return Fail(Error::Wrap(context, cause));
}

// Keeps two errors together, for the case where cleaning up after a failure fails as well and
// neither cause should hide the other.
std::unexpected<Error> Joined(const Error& first, const Error& second) {
  const std::array<Error, 2> both = {first, second};
  return Fail(Error::Join(both));
}

}  // namespace

// One shared instance that callers test for with Is. As a function-local static it is built on
// first use, so it does not depend on the initialisation order of other files.
const Error& errBaseConflict() {
  static const Error error("base_conflict");
  return error;
}

// Builds the agent's prompt in a fixed order: situation, instructions, answer format, the previous
// problem if there is one, then task and plan. It reads no state beyond its arguments, so equal
// arguments give equal text.
std::string conflictPrompt(const Run& run, const WorkerRepository& repository,
                           std::string_view previous, const BaseSync& conflict) {
  // An empty path and "." both mean the project root and get the same wording; a module is named
  // by its own path.
  const std::string location = repository.Path.empty() || repository.Path == "."
                                   ? std::string(kProjectRootLocation)
                                   : repository.Path;
  std::string text = fmt::format(kConflictSituationFormat, conflict.Base, repository.Branch,
                                 repository.Alias, location, Joined(conflict.Files));
  text += "\n\n";
  text += fmt::format(kConflictInstructionsFormat, conflict.Base);
  text += " ";
  text += kAgentAnswerFormat;
  // On the first attempt previous is empty and the heading is left out, so the agent is not told
  // of an attempt that did not happen.
  if (!previous.empty()) {
    text += kPreviousAttemptHeading;
    text += previous;
  }
  text += "\n\nTask:\n" + run.Prompt + "\n\nApproved plan:\n" + run.Plan;
  return text;
}

// No newline is added after the links, because each line from changeSetLinks already ends with
// one. With no links the section ends after the repository line.
std::string publicationSection(std::string_view summary, std::string_view work_id,
                               std::string_view alias, std::string_view links) {
  return fmt::format("{}\n\nChange set: {}\nRepository: {}\n{}", summary, work_id, alias, links);
}

std::string integrationSection(std::string_view work_id, std::string_view alias,
                               std::string_view title, std::string_view links) {
  return fmt::format("Change set: {}\nRepository: {}\nIntegrated task: {}\n{}", work_id, alias,
                     title, links);
}

// Replaces the link block in a pull request body or appends one, and keeps the text around it. For
// example, "Intro", marker, "- lib: A\n", "Notes" with the new links "- lib: B\n" becomes "Intro",
// marker, "- lib: B\n", "Notes". Running it again with the same links changes nothing.
std::string withChangeSetLinks(std::string_view body, std::string_view links) {
  const std::string block = std::string(kChangeSetLinksMarker) + std::string(links);
  const std::size_t at = body.find(kChangeSetLinksMarker);
  // A body without the marker keeps its whole text and gets the block at its end; an empty body
  // becomes just the block.
  if (at == std::string_view::npos) return std::string(body) + block;
  // The block runs from its marker over the link lines that follow it.
  std::size_t end = at + kChangeSetLinksMarker.size();
  // The old block ends at the first line that does not begin with "- ", so changeSetLinks must
  // keep that prefix on each line. If the last link has no newline, end becomes the body's size,
  // the next substr is empty and the loop stops.
  while (body.substr(end).starts_with("- ")) {
    const std::size_t line_end = body.find('\n', end);
    end = line_end == std::string_view::npos ? body.size() : line_end + 1;
  }
  return std::string(body.substr(0, at)) + block + std::string(body.substr(end));
}

// ---- integration ------------------------------------------------------------------------------

Status execution::integrate(const Context& ctx, const Git& git, WorkerRepository& repository,
                            bool with_base) {
  // Merges the sources one after another into the checked-out work branch. Each merge is committed
  // before the next starts, and repository.Commit follows the newest head. The caller pushes;
  // nothing is pushed here.
  const std::string& alias = repository.Alias;
  struct Source {
    std::string branch;
    bool base = false;
  };
  // The work branch as it stands on the forge comes first, so commits pushed by other runs are in
  // before the base is merged on top.
  std::vector<Source> sources = {{repository.Branch, false}};
  if (with_base) sources.push_back({repository.Base, true});

  for (const Source& source : sources) {
    BaseSync result;
    if (integrationState && integrationState->Merge && integrationState->Merge->Alias == alias) {
      // A conflicting merge an interrupted attempt left in progress.
      result = integrationState->Merge->Sync;
    } else {
      Expected<BaseSync> started = git.startMerge(ctx, source.branch, source.base);
      if (!started) {
        return Wrapped(fmt::format("merge {} into {}", source.branch, alias), started.error());
      }
      result = std::move(*started);
    }
    // The source holds nothing new, so there is no commit, no event and no change to the
    // repository record.
    if (result.State == kBaseSyncCurrent) continue;
    result.Repository = alias;

    if (result.State == kBaseSyncConflict) {
      logf("Merging {} into {} conflicts in {}; {} resolves them\n", source.branch, alias,
           Joined(result.Files), agent == "claude" ? "Claude" : "Codex");
      // The merge is recorded before the agent runs. If a usage limit ends the run in the middle,
      // the continuation finds this record and takes its result instead of starting the merge
      // again.
      if (integrationState) {
        integrationState->Merge = integrationMerge{.Alias = alias, .Sync = result};
        integrationState->Resolved = true;
      }
      if (Status resolved = resolveConflicts(ctx, git, repository, result); !resolved) {
        // The usage limit has to be tested before the abort below, since aborting would throw away
        // the merge that the continuation needs.
        const Error& failure = resolved.error();
        // A usage limit keeps the merge in progress for the continuation.
        if (failure.As<quotaError>() != nullptr) return resolved;
        // Other failures end the merge, so the checkout is not left half merged. If the abort
        // fails too, both errors are returned.
        if (Status aborted = git.abortMerge(ctx); !aborted) {
          return Joined(failure, aborted.error());
        }
        // A failure such as a moved HEAD or a broken agent run is returned as it is. Just the
        // unresolved conflict goes on to be reported as a sync result.
        if (!failure.Is(errBaseConflict())) return resolved;
        // The state is still conflict here, because it changes to resolved only after
        // resolveConflicts succeeds.
        VORN_TRY(event(ctx, "base_sync", BaseSyncJson(), result), "");
        // A base conflict already names base and repository in its text. A conflict with the work
        // branch gets the branch as context, and its cause stays in the chain for callers that
        // test for errBaseConflict.
        if (source.base) return resolved;
        return Wrapped(fmt::format("merge {} into {}", source.branch, alias), failure);
      }
      result.State = kBaseSyncResolved;
    } else {
      result.State = kBaseSyncMerged;
    }

    VORN_ASSIGN_OR_RETURN(
        const std::string head,
        git.commitMerge(ctx, fmt::format(kMergeCommitFormat, source.branch, repository.Branch),
                        false),
        "");
    // The record must have the new head before the update below is filled, because that update
    // carries the run's whole repository list.
    repository.Commit = head;
    result.Head = head;
    // The merge is committed, so the record goes. If it stayed, the next source for the same alias
    // would take the old result instead of starting its own merge.
    if (integrationState) integrationState->Merge.reset();
    {
      Update update;
      update.Kind = "repository_state";
      update.Repositories = lease.Run->Repositories;
      VORN_TRY(emit(ctx, std::move(update)), "");
    }
    // The commit is acknowledged after the new state was sent: if emit fails, the method returns
    // first and the commit stays unacknowledged. publishRepositories keeps the same order.
    VORN_TRY(git.acknowledgeCommit(), "");
    logf("Merged {} ({}) into {} of {}\n", source.branch, result.BaseSHA, repository.Branch,
         alias);
    // Sent last, with the state merged or resolved and the new head, so a reported sync stands for
    // a commit that exists.
    VORN_TRY(event(ctx, "base_sync", BaseSyncJson(), result), "");
  }
  return Ok();
}

// Supplies the parts specific to a merge, namely the prompt, the check of the conflicting files
// and the final error, and leaves the attempts to resolveWithAgent.
Status execution::resolveConflicts(const Context& ctx, const Git& git,
                                   const WorkerRepository& repository, const BaseSync& conflict) {
  // The error is prepared before the first attempt and returned if the attempts run out.
  // errBaseConflict is its cause, so integrate and publishRepositories can tell it from other
  // failures.
  const Error failure = Error::WithCause(
      fmt::format("{}: merging {} into {} conflicts in {}; {} resolution attempts failed",
                  errBaseConflict().message(), conflict.Base, repository.Alias,
                  Joined(conflict.Files), kConflictAttempts),
      errBaseConflict());
  // Prompts are built from a copy, so a change to lease.Run while the agent works does not reach
  // the text of a later attempt.
  const Run run = *lease.Run;
  // Both lambdas capture by reference. That holds because resolveWithAgent calls them before it
  // returns and does not store them.
  return resolveWithAgent(
      ctx, git, repository.Alias, conflict.Head,
      [&](std::string_view previous) {
        return conflictPrompt(run, repository, previous, conflict);
      },
      [&]() { return git.mergeProblem(ctx, conflict.Files); }, failure);
}

// Runs the agent until check returns an empty problem or the attempts are used up. prompt_of gets
// the last problem, empty at first, and expected_head is the commit HEAD must still be on after
// each attempt. An error from the agent or from check ends the loop at once; only an unresolved
// conflict leads to another attempt.
Status execution::resolveWithAgent(const Context& ctx, const Git& git, std::string_view alias,
                                   std::string_view expected_head,
                                   const std::function<std::string(std::string_view)>& prompt_of,
                                   const std::function<Expected<std::string>()>& check,
                                   const Error& failure) {
  VORN_TRY(event(ctx, "report_operation",
                 json::Value(json::Object{{"kind", "conflict"}, {"repository", alias}})),
           "");
  std::string problem;
  for (int attempt = 1; attempt <= kConflictAttempts; ++attempt) {
    // The prompt travels in a member, as runAgent gets just the context and the directory. It must
    // be set before the call and is cleared after it.
    prompt = prompt_of(problem);
    const Expected<std::string> answer = runAgent(ctx, dir);
    if (!answer && answer.error().As<quotaError>() != nullptr) {
      // The message carries the interrupted prompt as its diagnostic, so it has to be sent before
      // the prompt is cleared. An error in sending it is ignored, so that the quota error is still
      // what the caller sees.
      IgnoreError(event(ctx, "message",
                        json::Value(json::Object{{"message_code", "quota_interrupted_operation"},
                                                 {"reason", "quota_interrupted_operation"},
                                                 {"diagnostic", prompt}})),
                  "the run ends with the quota error");
    }
    prompt.clear();
    // The error is passed on without added text, so callers can still find quotaError in it. The
    // answer itself is not read: whether the conflict is resolved is decided by check from the
    // checkout.
    if (!answer) return Fail(answer.error());

    // The agent leaves committing to the worker.
    const Expected<std::string> head = git.head(ctx);
    // A HEAD that cannot be read is treated like one that moved. There is no further attempt,
    // because the merge or squash in progress no longer stands on the commit it was started from.
    if (!head || *head != expected_head) {
      return Fail(fmt::format("conflict resolution moved HEAD of {}", alias));
    }
    // The problem is kept beyond this round: it goes into the next prompt, so the agent learns
    // what was still wrong.
    VORN_ASSIGN_OR_RETURN(problem, check(), "");
    if (problem.empty()) {
      logf("Conflicts in {} resolved in attempt {}\n", alias, attempt);
      return Ok();
    }
    logf("Conflict resolution attempt {} in {} is incomplete: {}\n", attempt, alias, problem);
  }
  // The last problem is found just in the log; the caller gets the error it prepared.
  return Fail(failure);
}

// ---- publication ------------------------------------------------------------------------------

std::string execution::changeSetLinks() const {
  // Gives one line per repository with a pull request, such as "- lib: " followed by its address
  // and a newline. Merged repositories stay in the list, those without an address are left out,
  // and without a run the result is empty.
  std::string links;
  if (!lease.Run) return links;
  for (const WorkerRepository& repository : lease.Run->Repositories) {
    if (!repository.PRURL.empty()) links += fmt::format("- {}: {}\n", repository.Alias, repository.PRURL);
  }
  return links;
}

// Publishes the run's repositories: it finds changes, commits them, merges in newer work, pushes
// and proposes. Progress is written into the run's records and sent as it happens, so an error
// halfway leaves what was already pushed on record.
Status execution::publishRepositories(const Context& ctx, std::string_view summary) {
  // A reference, not a copy: integrate and changeSetLinks read the same records through lease.Run
  // and have to see the updates made here.
  Run& run = *lease.Run;
  // 1. A portable continuation may hold a committed checkpoint never published by this run.
  const bool portable = portableContinuation(run);

  // 2. Change detection.
  std::map<std::string, std::string> diffs;
  bool changed = false;
  for (const WorkerRepository& repository : run.Repositories) {
    if (repository.Merged) continue;
    const auto runner = repositoryGits.find(repository.Alias);
    // A missing checkout ends the run in this first pass, before any branch is pushed. The later
    // pass can therefore look up its runner without checking.
    if (runner == repositoryGits.end() || runner->second == nullptr) {
      return Fail(fmt::format("missing checkout {}", repository.Alias));
    }
    VORN_ASSIGN_OR_RETURN(std::string diff, runner->second->Diff(ctx), "");
    // This catches work committed earlier that leaves an empty diff: base "a" and commit "b" count
    // as changed, while an empty commit or one equal to the base does not.
    const bool committed = !repository.Commit.empty() && repository.Commit != repository.BaseSHA;
    // In a portable continuation the commit may equal the base and still be unpublished. With
    // commit and base "a" and an empty PublishedSHA, committed is false but unpublished is true.
    const bool unpublished =
        portable && !repository.Commit.empty() && repository.Commit != repository.PublishedSHA;
    if (!diff.empty() || committed || unpublished) changed = true;
    // The event is sent for an empty diff too, and before the diff is moved into the map for the
    // second pass.
    VORN_TRY(event(ctx, "diff", json::Value(json::Object{{"repository", repository.Alias},
                                                         {"text", diff}})),
             "");
    diffs[repository.Alias] = std::move(diff);
  }

  // 3.
  if (changed) VORN_TRY(worker->Client->Publish(ctx, run.ID, lease.Token), "");

  // 4. Modules first, then the project.
  const auto announce = [&](std::string_view kind) {
    Update update;
    update.Kind = std::string(kind);
    update.Repositories = run.Repositories;
    return emit(ctx, std::move(update));
  };
  // Base conflicts are collected instead of ending the loop, so the remaining repositories are
  // still published before the run fails.
  std::vector<Error> conflicts;
  // The loop works on references, so commit, published head and pull request are written into the
  // run's own records.
  for (WorkerRepository& repository : ModulesThenProject(run.Repositories)) {
    const std::string alias = repository.Alias;
    const Git& runner = *repositoryGits.at(alias);
    const Forge forge{.Origin = repository.Origin,
                      .Repository = repository.Repository,
                      .Token = profile.Token,
                      .Client = &worker->World->http};

    if (repository.PR > 0) {
      const Expected<PullRequest> pull = forge.Get(ctx, repository.PR);
      if (!pull) return Wrapped(fmt::format("read {} PR", alias), pull.error());
      if (pull->Merged || pull->State == "closed") {
        logf("Pull request #{} of {} is no longer open; publication opens a new one\n",
             repository.PR, alias);
        // Number and address are cleared together. The skip test below then sees no pull request,
        // and changeSetLinks stops listing the closed one.
        repository.PR = 0;
        repository.PRURL.clear();
      }
    }

    const std::string& diff = diffs[alias];
    // A new commit is recorded, then announced, then acknowledged. With an empty diff the recorded
    // commit is kept.
    if (!diff.empty()) {
      VORN_ASSIGN_OR_RETURN(repository.Commit, runner.Commit(ctx, run.ID), "");
      VORN_TRY(announce("repository_state"), "");
      VORN_TRY(runner.acknowledgeCommit(), "");
    }
    // A repository without a commit stands at its base. This has to be set before the next test,
    // which compares Commit with BaseSHA.
    if (repository.Commit.empty()) repository.Commit = repository.BaseSHA;
    // A repository is skipped when it has no diff, no open pull request and sits at its base. In a
    // portable continuation its commit must also be the published one: commit and base "a" with an
    // empty PublishedSHA still goes on to the push.
    if (diff.empty() && repository.PR == 0 && repository.Commit == repository.BaseSHA &&
        (!portable || repository.Commit == repository.PublishedSHA)) {
      continue;
    }

    // A task branch takes in newer commits of its own branch but not the base, hence the negated
    // flag.
    if (Status merged = integrate(ctx, runner, repository, !run.TaskBranch); !merged) {
      if (!merged.error().Is(errBaseConflict())) return merged;
      // The conflicting merge was aborted, so Commit still names the work from before it. That
      // work is pushed below, and the conflict is returned at the end.
      conflicts.push_back(merged.error());
    }
    VORN_TRY(worker->Client->Publish(ctx, run.ID, lease.Token), "");
    if (Status pushed = runner.Push(ctx, repository.Branch); !pushed) {
      return Wrapped(fmt::format("push {}", alias), pushed.error());
    }
    // Set after the push succeeded. Commit may now be a merge made by integrate, so the value is
    // read here and not earlier.
    repository.PublishedSHA = repository.Commit;
    VORN_TRY(announce("pushed"), "");

    // Task branches are pushed without a pull request of their own.
    if (!run.TaskBranch) {
      const std::string section =
          publicationSection(summary, run.WorkID, alias, changeSetLinks());
      const Expected<PullRequest> pull =
          forge.Publish(ctx, repository.Branch, repository.Base, run.ID, run.TaskID, section);
      if (!pull) return Wrapped(fmt::format("publish {} PR", alias), pull.error());
      repository.PR = pull->Number;
      repository.PRURL = pull->URL;
      VORN_TRY(announce("pushed"), "");
    }
  }

  // 5. Every pull request of the change set links all the others; one block per body.
  if (changed && !run.TaskBranch) {
    // Needs the numbers and addresses set in the loop above, so it cannot run earlier.
    VORN_TRY(refreshChangeSetLinks(ctx), "");
  }

  // 6.
  if (!conflicts.empty()) return Fail(Error::Join(conflicts));

  // 7.
  Update completed;
  completed.Kind = "completed";
  completed.Status = "completed";
  // The base is the fallback for a run without a repository called "project". Otherwise the loop
  // below replaces it with that repository's commit.
  completed.Commit = run.BaseSHA;
  for (const WorkerRepository& repository : run.Repositories) {
    if (repository.Alias != "project") continue;
    // A merged project is skipped by the change detection and may have no commit set, so its base
    // stands in for an empty one.
    completed.Commit = repository.Commit.empty() ? repository.BaseSHA : repository.Commit;
    completed.PR = repository.PR;
    completed.PRURL = repository.PRURL;
    break;
  }
  completed.Repositories = run.Repositories;
  return emit(ctx, std::move(completed));
}

// Publishes squashes that are already committed: first the branches are pushed, then pull requests
// proposed, then links refreshed. Unlike publishRepositories it makes no commit from a diff and
// sends no "completed" update.
Status execution::publishIntegration(const Context& ctx) {
  Run& run = *lease.Run;
  const bool tool = run.Tool.has_value();
  const std::string title = run.Integration ? run.Integration->Title : std::string();
  const auto announce = [&]() {
    Update update;
    update.Kind = "pushed";
    update.Repositories = run.Repositories;
    return emit(ctx, std::move(update));
  };
  // Modules first, then the project; merged repositories are left out.
  const auto each = [&](const std::function<Status(WorkerRepository&)>& visit) -> Status {
    // The first failing visit ends the walk, so the repositories after it are left as they were.
    // Splitting push and proposal into two walks means no pull request is touched until each
    // needed push succeeded.
    for (WorkerRepository& repository : ModulesThenProject(run.Repositories)) {
      VORN_TRY(visit(repository), "");
    }
    return Ok();
  };

  // 1. Every work branch holding a squash not yet on the forge is pushed; another run may
  // have pushed to it meanwhile, which is merged in before the next attempt.
  bool pushed_any = false;
  VORN_TRY(each([&](WorkerRepository& repository) -> Status {
             // Nothing to push: the repository got no squash, or its commit is already on the
             // forge, as when an interrupted publication is run again.
             if (repository.Commit.empty() || repository.Commit == repository.PublishedSHA) {
               return Ok();
             }
             const std::string alias = repository.Alias;
             const auto runner = repositoryGits.find(alias);
             if (runner == repositoryGits.end() || runner->second == nullptr) {
               return Fail(fmt::format("missing checkout {}", alias));
             }
             const Git& git = *runner->second;
             // The loop has no limit in its header. It ends with a successful push, with an error,
             // or at the attempt limit tested below.
             for (int attempt = 1;; ++attempt) {
               VORN_TRY(worker->Client->Publish(ctx, run.ID, lease.Token), "");
               // Repeated before each push, so a tool run checks its source right before
               // publishing.
               if (tool) VORN_TRY(requireToolSource(ctx, git, repository), "");
               const Status pushed = git.Push(ctx, repository.Branch);
               if (pushed) break;
               // Tested before merging, so the last rejected push returns its own error and no
               // merge is made that would not be pushed.
               if (attempt == kIntegrationPushAttempts) {
                 return Wrapped(fmt::format("push {}", alias), pushed.error());
               }
               // A tool run publishes exactly the sources it was given.
               if (tool) return Fail(fmt::format("tool_source_changed: {}", alias));
               logf("Push of {} was rejected; merging the changed work branch\n", alias);
               // Passing false leaves the base out: only the newer work branch is merged.
               // integrate puts the merge into repository.Commit, and that is what the next
               // attempt pushes.
               VORN_TRY(integrate(ctx, git, repository, false), "");
             }
             // Commit is read after the loop, as a rejected push may have replaced the squash with
             // a merge on top of it.
             repository.PublishedSHA = repository.Commit;
             pushed_any = true;
             return announce();
           }),
           "");

  // 2. Every changed repository is proposed, task branch or not.
  VORN_TRY(each([&](WorkerRepository& repository) -> Status {
             // A repository without a published commit, or published at its base without a pull
             // request, has nothing to propose. If a pull request exists it is still updated.
             if (repository.PublishedSHA.empty() ||
                 (repository.PublishedSHA == repository.BaseSHA && repository.PR == 0)) {
               return Ok();
             }
             // A branch cannot be proposed into itself, so a tool run that works directly on the
             // base branch ends with the push.
             if (tool && repository.Branch == repository.Base) return Ok();
             const std::string alias = repository.Alias;
             const Forge forge{.Origin = repository.Origin,
                               .Repository = repository.Repository,
                               .Token = profile.Token,
                               .Client = &worker->World->http};
             if (repository.PR > 0) {
               const Expected<PullRequest> pull = forge.Get(ctx, repository.PR);
               if (!pull) return Wrapped(fmt::format("read {} PR", alias), pull.error());
               if (pull->Merged || pull->State == "closed") {
                 // A merged or closed pull request is forgotten before the section is built, so
                 // its address does not appear among the links.
                 repository.PR = 0;
                 repository.PRURL.clear();
               }
             }
             const std::string section =
                 integrationSection(run.WorkID, alias, title, changeSetLinks());
             const Expected<PullRequest> pull = forge.Publish(
                 ctx, repository.Branch, repository.Base, run.ID, run.TaskID, section);
             if (!pull) return Wrapped(fmt::format("publish {} PR", alias), pull.error());
             // The number and address are stored before the update is sent, and the sections of
             // later repositories can then link to this one.
             repository.PR = pull->Number;
             repository.PRURL = pull->URL;
             return announce();
           }),
           "");

  // 3. After a push every pull request of the change set links all the others; one block
  // per body.
  if (!pushed_any) return Ok();
  // Comes after the second walk, when the pull requests have their numbers. An error here fails
  // the publication although the branches are already pushed.
  return refreshChangeSetLinks(ctx);
}

// Writes the same link block into each open pull request of the change set. It stops at the first
// error; repeating it is harmless to the bodies already done, because withChangeSetLinks replaces
// the block instead of adding another.
Status execution::refreshChangeSetLinks(const Context& ctx) {
  const std::string links = changeSetLinks();
  for (const WorkerRepository& repository : lease.Run->Repositories) {
    // Merged repositories keep their line in the block, but their own pull request is not edited.
    if (repository.PR == 0 || repository.Merged) continue;
    const Forge forge{.Origin = repository.Origin,
                      .Repository = repository.Repository,
                      .Token = profile.Token,
                      .Client = &worker->World->http};
    // Read afresh: the body may have been edited since the pull request was published.
    VORN_ASSIGN_OR_RETURN(const PullRequest pull, forge.Get(ctx, repository.PR), "");
    const json::Object body{{"body", json::Value(withChangeSetLinks(pull.Body, links))}};
    VORN_TRY(forge.request(ctx, "PATCH", fmt::format("/pulls/{}", repository.PR),
                           json::Value(body), nullptr),
             "");
  }
  return Ok();
}

}  // namespace vorn::aiworker
