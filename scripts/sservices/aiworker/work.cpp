// The work of a run by its kind: the checkout directory, a followed pull request, the checkout
// lock, the checkout at the right commit, the sources, and the kind's own job.

#include <re2/re2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/errors.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/tool_reports.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {

// ---- tables ----------------------------------------------------------------------------------

const re2::RE2& agentModelPattern() {
  // One leading letter or digit plus up to 99 more characters allows names of 1 to 100 characters.
  // A name that starts with a dash or dot fails on its first character.
  static const re2::RE2 pattern(R"(^[A-Za-z0-9][A-Za-z0-9._:/@\[\]-]{0,99}$)");
  return pattern;
}

// The pattern is anchored at the start only, so text after the third number is ignored: "
// 1.2.3-beta" yields the captures 1, 2 and 3, while "1.2" does not match.
const re2::RE2& agentVersionPattern() {
  static const re2::RE2 pattern(R"(^\s*(\d+)\.(\d+)\.(\d+))");
  return pattern;
}

const re2::RE2& twelveHexPattern() {
  static const re2::RE2 pattern("^[0-9a-f]{12}$");
  return pattern;
}

// A suffix must begin with a hyphen: "1.2.3-rc.1" matches, "v1.2.3" and "1.2.3+5" do not. The
// suffix group captures nothing.
const re2::RE2& releaseVersionPattern() {
  static const re2::RE2 pattern(R"(^[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.-]+)?$)");
  return pattern;
}

const re2::RE2& sha256Pattern() {
  static const re2::RE2 pattern("^[0-9a-f]{64}$");
  return pattern;
}

// The case flag covers both alternatives. The dot does not cross a newline, so "hit your" and
// "limit" must stand on one line.
const re2::RE2& usageLimitPattern() {
  static const re2::RE2 pattern("(?i)hit your .*limit|usage limit reached");
  return pattern;
}

// The spans point at static arrays, so callers may keep them. An unknown agent gets an empty span;
// "max" is listed for claude alone, "none" and "minimal" for codex alone.
std::span<const std::string_view> reasoningEfforts(std::string_view agent) {
  static constexpr std::string_view kCodex[] = {"none", "minimal", "low", "medium", "high",
                                                "xhigh"};
  static constexpr std::string_view kClaude[] = {"low", "medium", "high", "xhigh", "max"};
  if (agent == "codex") return kCodex;
  if (agent == "claude") return kClaude;
  return {};
}

// ---- the project runner ----------------------------------------------------------------------

namespace {

// `error` as the cause of "`context`: its text".
Error WrapAs(std::string_view context, const Error& error) {
  return Error::WithCause(std::string(context) + ": " + error.message(), error);
}

// A key the server sent that names one file of the worker's state.
bool PlainName(std::string_view name) {
  // The explicit length 3 keeps the NUL byte in the searched set; without it the view would end
  // before the NUL. Two dots inside a longer name, as in "a..b", pass.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

// Builds the Git runner from the run as it is now and, as a side effect, sets `dir`, which the
// later steps use for their paths. It must be called again whenever the lease's run is replaced.
Expected<Git> execution::git() {
  const Run& run = *lease.Run;
  fs::FileSystem& disk = *worker->Disk;
  const std::string& id = worker->Client->WorkerID;
  VORN_ASSIGN_OR_RETURN(std::string checkout,
                        CheckoutDirectory(disk, worker->Root, id, run.Project.Repository,
                                          run.Branch),
                        "");
  // Plans and reviews get a directory named by the run, and integrations one under ".integrate".
  // Execute and script runs keep the directory derived from repository and branch, which is how a
  // later attempt on the same branch finds the earlier checkout.
  if (run.Kind == "plan" || run.Kind == "review") {
    VORN_ASSIGN_OR_RETURN(checkout, secureDirectory(disk, worker->Root, {id, ".plans", run.ID}),
                          "");
  } else if (run.Kind == "integrate") {
    // A resumed integration returns to its old directory through this name: "integ-1" gives
    // ".integrate/integ-1" whatever the new run's ID is.
    const std::string& name = run.IntegrationCheckout.empty() ? run.ID : run.IntegrationCheckout;
    VORN_ASSIGN_OR_RETURN(checkout, secureDirectory(disk, worker->Root, {id, ".integrate", name}),
                          "");
  }
  Git project;
  project.auth = gitAuth;
  project.Dir = checkout;
  project.Home = gitHome;
  if (project.Home.empty()) {
    std::optional<std::string> home = worker->World->env.Lookup("HOME");
    if (!home || home->empty()) return Fail(Error("user home directory is unknown"));
    project.Home = std::move(*home);
  }
  project.Origin = run.Project.Origin;
  project.Repository = run.Project.Repository;
  {
    // The four profile fields are copied under one lock so that they belong together; the lock is
    // dropped before recovery is configured.
    const std::scoped_lock lock(stateMu);
    project.Username = profile.Username;
    project.Token = profile.Token;
    project.AuthorName = profile.AuthorName;
    project.AuthorEmail = profile.AuthorEmail;
  }
  project.disk = worker->Disk;
  project.launcher = &worker->World->launcher;
  VORN_TRY(configureRecovery(project, "project"), "");
  // Set only after everything above succeeded, so a failed call leaves the previous `dir` in
  // place.
  dir = checkout;
  return project;
}

// Finds the project's entry or creates it from the run's present values. Later changes to the run
// do not reach the entry, so callers update both. The reference points into a vector and may
// dangle once another repository is appended.
WorkerRepository& execution::projectRepository() {
  Run& run = *lease.Run;
  for (WorkerRepository& repository : run.Repositories) {
    if (repository.Alias == "project") return repository;
  }
  WorkerRepository entry;
  entry.Alias = "project";
  entry.Origin = run.Project.Origin;
  entry.Repository = run.Project.Repository;
  entry.Base = run.Project.Base;
  entry.Path = ".";
  entry.Branch = run.Branch;
  entry.BaseSHA = run.BaseSHA;
  entry.Commit = run.Commit;
  entry.PR = run.PR;
  entry.PRURL = run.PRURL;
  run.Repositories.push_back(std::move(entry));
  return run.Repositories.back();
}

Status execution::rollover(const Context& ctx, std::string_view work_state) {
  const Run& old = *lease.Run;
  // The server is called before stateMu is taken, so the heartbeat does not wait for the network.
  VORN_ASSIGN_OR_RETURN(Run next, worker->Client->Rollover(ctx, old.ID, lease.Token, work_state),
                        "");
  // `old` refers to the run that is overwritten below, so these fields must be copied before the
  // assignment.
  next.Project = old.Project;
  next.Prompt = old.Prompt;
  // The heartbeat reads the run's id under stateMu while the work goes on.
  const std::scoped_lock lock(stateMu);
  lease.Run = std::move(next);
  return Ok();
}

// ---- the work --------------------------------------------------------------------------------

namespace {

constexpr std::string_view kCodeOperationText =
    "Applied requested source changes and completed required isolated Vorn checks.";

}  // namespace

// Does what must precede the checkout, takes the lock, and leaves the rest to workCheckedOut. Each
// early return before that call skips the handoff.
Status execution::work(const Context& ctx) {
  // Without its outside world (Git, the forge, the manifests) a worker cannot carry a run.
  if (worker->World == nullptr) {
    return Fail(Error(fmt::format("run kind {} is not available in this build", lease.Run->Kind)));
  }
  // 1. The questions that were open when the worker restarted are asked again.
  VORN_TRY(restoreRestartQuestions(ctx), "");
  // 2. The portable-resume flag and the runner.
  const bool portable = portableContinuation(*lease.Run);
  VORN_ASSIGN_OR_RETURN(Git project, git(), "");

  // 3. A merged or closed pull request.
  if (lease.Run->PR > 0) {
    const Forge forge{.Origin = project.Origin,
                      .Repository = project.Repository,
                      .Token = project.Token,
                      .Client = &worker->World->http};
    VORN_ASSIGN_OR_RETURN(const PullRequest pull, forge.Get(ctx, lease.Run->PR), "");
    // Merged is tested first because a merged pull request can also report the state "closed". The
    // chosen word goes into the log and, on a rollover, to the server.
    if (pull.Merged || pull.State == "closed") {
      const std::string word = pull.Merged ? "merged" : "closed";
      // Only a plan without modules moves to a new run; other kinds, and plans with modules, stay
      // on their branch.
      if (lease.Run->Kind != "plan" || !lease.Run->Project.Modules.empty()) {
        logf("Pull request #{} {}; continuing on the work branch\n", lease.Run->PR, word);
      } else {
        logf("Pull request #{} {}; starting a new work branch\n", lease.Run->PR, word);
        VORN_TRY(rollover(ctx, word), "");
        // The rollover replaced the run, so the runner and `dir` are rebuilt before the checkout.
        VORN_ASSIGN_OR_RETURN(project, git(), "");
      }
    }
  }
  Run& run = *lease.Run;
  const std::string& kind = run.Kind;

  // 4. and 5. The checkout and its lock.
  logf("Checkout {} (branch {}, base {})\n", dir, run.Branch, run.Project.Base);
  std::unique_ptr<fs::FileLock> lock;
  if (kind == "execute" || kind == "script" || kind == "integrate") {
    // Attempts at one task share a lock even though their work IDs differ: two runs of "task-1"
    // both use "task-1.lock". The key becomes a file name, hence the check before it is joined to
    // a path.
    const std::string& key = run.TaskBranch ? run.TaskID : run.WorkID;
    if (!PlainName(key)) return Fail(Error("invalid checkout lock key " + gosem::Quote(key)));
    VORN_ASSIGN_OR_RETURN(const std::string locks,
                          secureDirectory(*worker->Disk, worker->Root,
                                          {std::string_view(worker->Client->WorkerID),
                                           ".checkout-locks"}),
                          "");
    Expected<std::unique_ptr<fs::FileLock>> held =
        lockWorker(*worker->Disk, locks + "/" + key + ".lock");
    if (!held) {
      return Fail(WrapAs(
          "checkout is still in use; wait for the previous lane to stop before resuming",
          held.error()));
    }
    lock = std::move(*held);
  }
  // 6. A stop that keeps the run (a usage limit, a question to the user, worker control)
  // leaves its checkpoint on the way out, while the checkout is still locked.
  const Status result = workCheckedOut(ctx, project, portable);
  // Called for every result of the checked-out work, including success; it decides itself which
  // endings leave a checkpoint. An ordinary failure to start the agent leaves none.
  recordHandoff(ctx, result);
  return result;
}

// Carries the run from checkout to its last update. For execute, script and integrate the caller
// holds the checkout lock throughout. `head` follows the checked-out commit as later steps move
// it.
Status execution::workCheckedOut(const Context& ctx, Git& project, bool portable) {
  Run& run = *lease.Run;
  const std::string& kind = run.Kind;
  // 7. An integration that stopped for a usage limit continues from its checkpoint.
  if (kind == "integrate" && run.ResumeReason == "quota") {
    // Must come before the checkout, so that a checkpoint of another task stops the run with
    // nothing touched. Other resume reasons skip it and build the integration state afresh.
    VORN_TRY(restoreIntegrationCheckpoint(), "");
  }

  // 8. The checkout phase.
  if (!run.ResumeWorkerID.empty() && run.ResumeWorkerID != worker->Client->WorkerID) {
    return Fail(Error("retained checkout belongs to another worker"));
  }
  bool retained = run.ResumeRetained;
  // Without the flag, a resume that names its worker still counts as retained if a .git entry is
  // there. If it is missing, the run takes one of the fresh checkout paths below.
  if (!retained && !run.ResumeOf.empty() && !run.ResumeWorkerID.empty()) {
    Expected<bool> present = pathPresent(*worker->Disk, dir + "/.git");
    if (!present) return Fail(WrapAs("inspect resume checkout", present.error()));
    retained = *present;
  }
  const bool special_resume = resumesLeftWork(run);
  bool sources_refused = false;
  Expected<std::string> placed = std::string();
  if (retained) {
    if (run.ResumeWorkerID.empty()) return Fail(Error("retained checkout worker is unavailable"));
    logf("Resuming {} with its retained changes\n", run.ResumeOf);
    WorkerRepository& entry = projectRepository();
    // The first non-empty value wins: with no commit but an entry base of a1, the head is expected
    // at a1.
    std::string expected = !entry.Commit.empty()    ? entry.Commit
                           : !entry.BaseSHA.empty() ? entry.BaseSHA
                                                    : run.BaseSHA;
    // Restart recovery: the record of the run resumed, or of a restart ancestor, vouches for
    // a moved head.
    VORN_ASSIGN_OR_RETURN(const std::string recovered,
                          recoverRestartCommit(ctx, project, run.Branch, expected), "");
    // A vouched move is written to the entry as well, either as its new base, which clears the
    // commit, or as its new commit. The snapshot below is then checked against the moved head.
    if (recovered != expected) {
      if (project.recoveredBase) {
        entry.BaseSHA = recovered;
        entry.Commit.clear();
      } else {
        entry.Commit = recovered;
      }
      expected = recovered;
    }
    placed = project.ResumeSnapshot(ctx, run.Branch, expected);
    // An ordinary resume drops a half-done merge. A repair or a resume of left work keeps it,
    // since those conflicts are the work to finish.
    if (placed && !run.Repair && !special_resume) {
      if (const Status aborted = project.abortUnfinishedMerge(ctx); !aborted) {
        placed = Fail(aborted.error());
      }
    }
    if (placed && special_resume) {
      const Expected<bool> unfinished = project.unfinishedMerge(ctx);
      if (!unfinished) {
        placed = Fail(unfinished.error());
      } else if (*unfinished) {
        // Remembered until after the agent's work, where it causes the model to be regenerated.
        mergeConflicts = true;
      }
    }
  } else if (portable) {
    placed = project.CheckoutCheckpoint(ctx, run.Branch, projectRepository().Commit);
  } else if (run.TaskBranch) {
    // An earlier attempt's checkout is adopted first, or moved aside beside this one.
    const Status adopted =
        kind == "execute" ? adoptTaskCheckout(ctx, project, run.Branch, dir + ".retained") : Ok();
    // Adoption runs before the checkout because it may commit and push leftover work to the
    // branch, or move the old directory away. Script runs skip it.
    if (!adopted) {
      placed = Fail(adopted.error());
    } else {
      std::vector<std::string> sources;
      if (!run.WorkBranch.empty()) sources.push_back(run.WorkBranch);
      if (!run.Project.Base.empty()) sources.push_back(run.Project.Base);
      placed = project.CheckoutFrom(ctx, run.Branch, sources, projectRepository().PublishedSHA);
    }
  } else if (const Status clean = checkRetainedSources(ctx, project); !clean) {
    sources_refused = true;
    placed = Fail(clean.error());
  } else {
    placed = project.Checkout(ctx, run.Branch, run.Project.Base,
                              projectRepository().PublishedSHA);
  }
  if (!placed) {
    // Both a refusal by the source check and retained changes found by the checkout are reported
    // under one reason. Should the event itself fail, its error is returned instead of the
    // checkout's.
    if ((kind == "execute" || kind == "script") && !retained &&
        (sources_refused || placed.error().Is(errRetainedChanges()))) {
      VORN_TRY(event(ctx, "checkout_rejected", json::Value(json::Object{
                                                   {"reason", "sources_unchanged"}})),
               "");
    }
    return Fail(WrapAs("checkout", placed.error()));
  }
  std::string head = std::move(*placed);

  // 9. The planning snapshot of a resumed plan.
  if (kind == "plan" &&
      (run.InputResume || run.ResumeReason == "quota" ||
       (run.ResumeReason == "restart" && !run.BaseSHA.empty()))) {
    // A plan resumed after input or quota must carry a valid base; a restart without one skips
    // this block.
    if (!isCommitID(run.BaseSHA)) {
      return Fail(Error("planning handoff snapshot: invalid commit " + gosem::Quote(run.BaseSHA)));
    }
    // Detaching leaves the branch where it is. If planning began at a1 and the branch now stands
    // at b2, the plan continues on a1.
    const CommandResult detached = project.run(ctx, {"checkout", "--detach", run.BaseSHA});
    if (!detached.status) return Fail(WrapAs("planning handoff snapshot", detached.status.error()));
    head = run.BaseSHA;
  }
  // 10.
  logf("Checked out {}\n", head);
  // 11.
  if (kind == "integrate") return integrateTask(ctx, project, head);

  // 12. A fresh execute run starts from its base.
  if (kind == "execute" && !retained && !portable) {
    // The base and the published head are recorded and sent before the refresh or sync moves
    // `head`, so the server has them even if that step fails.
    run.BaseSHA = head;
    WorkerRepository& entry = projectRepository();
    entry.BaseSHA = head;
    entry.Commit.clear();
    VORN_ASSIGN_OR_RETURN(entry.PublishedSHA, project.remote(ctx, run.Branch), "");
    Update update;
    update.Kind = "checkout";
    update.BaseSHA = head;
    update.Repositories = run.Repositories;
    VORN_TRY(emit(ctx, std::move(update)), "");
    if (run.TaskBranch) {
      if (run.RefreshWorkBranch) {
        VORN_ASSIGN_OR_RETURN(head, project.RefreshWorkBranch(ctx, run.Branch, run.WorkBranch,
                                                              run.Project.Base),
                              "");
      }
    } else {
      VORN_ASSIGN_OR_RETURN(head, syncBase(ctx, project, head), "");
    }
  }
  // 13.
  if (kind == "review") return review(ctx, project);

  // 14. Plan, execute and script runs.
  if (!portable) run.BaseSHA = head;
  {
    // For a portable run the two bases can differ: with a recorded base a1 and a checkpoint c3,
    // the data carries c3 and BaseSHA stays a1.
    Update update;
    update.Kind = "checkout";
    update.Data = json::RawMessage{json::WriteCompact(
        json::Value(json::Object{{"branch", run.Branch}, {"base_sha", head}}))};
    update.BaseSHA = run.BaseSHA;
    update.Repositories = run.Repositories;
    VORN_TRY(emit(ctx, std::move(update)), "");
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<modulesc::PullSpec> declared,
                        prepareSources(ctx, project, retained), "");
  if (kind == "execute" && run.RefreshWorkBranch) {
    VORN_TRY(checkDependencyCommits(ctx, portable || retained, declared), "");
  }
  if (run.Tool && (kind == "plan" || kind == "execute")) {
    VORN_TRY(syncToolSources(ctx), "");
    // Syncing the tool sources can move HEAD, so the base is read again; Git ends its output with
    // a newline, which is trimmed.
    const CommandResult rev = project.run(ctx, {"rev-parse", "HEAD"});
    VORN_TRY(rev.status, "");
    run.BaseSHA = std::string(gosem::TrimSpace(rev.output));
  }
  VORN_TRY(prepareAttachments(ctx, project), "");
  {
    // Sent again because the repositories and module sources are complete only after the
    // preparation above.
    Update update;
    update.Kind = "checkout";
    update.Repositories = run.Repositories;
    update.ModuleSources = run.ModuleSources;
    VORN_TRY(emit(ctx, std::move(update)), "");
  }
  // Comes after the update, so a failed send returns before the commit is acknowledged.
  VORN_TRY(project.acknowledgeCommit(), "");

  if (kind == "script") {
    VORN_TRY(runVorn(ctx, "run:script", {"--path=" + run.Project.ScriptPath}, false), "");
    return emit(ctx, Update{.Kind = "completed", .Status = "completed"});
  }

  // The agent's text.
  std::string text;
  // A code operation starts no agent; a fixed sentence stands in for the agent's report when
  // publishing.
  if (run.CodeOperation) {
    VORN_TRY(applyCodeOperation(ctx), "");
    text = std::string(kCodeOperationText);
  } else if (kind == "execute") {
    VORN_ASSIGN_OR_RETURN(text, runExecutionAgent(ctx, dir), "");
  } else {
    VORN_ASSIGN_OR_RETURN(text, runAgent(ctx, dir), "");
  }

  if (kind == "plan") {
    if (gosem::TrimSpace(text).empty()) {
      return Fail(Error(fmt::format("{} returned an empty plan",
                                    agent == "claude" ? "Claude" : "Codex")));
    }
    if (run.Tool) {
      // Parsed before the plan is sent, so a malformed report fails the run without marking it
      // planned.
      VORN_ASSIGN_OR_RETURN(run.Tool->Result, parseToolSearchReport(text), "");
    }
    logf("Plan ready ({} characters)\n", text.size());
    Update update;
    update.Kind = "plan";
    update.Status = "planned";
    update.BaseSHA = head;
    update.Plan = text;
    update.Data =
        json::RawMessage{json::WriteCompact(json::Value(json::Object{{"text", text}}))};
    return emit(ctx, std::move(update));
  }

  // Execute: regenerate over a repair or kept conflicts, run the project script, publish.
  VORN_ASSIGN_OR_RETURN(const bool model,
                        pathPresent(*worker->Disk, dir + "/herd/_model.vorn"), "");
  // Regeneration runs before the project script, which therefore sees the regenerated files, and
  // is skipped when the checkout has no model file.
  if ((run.Repair || mergeConflicts) && model) VORN_TRY(runVorn(ctx, "re", {}, false), "");
  if (!run.Project.ScriptPath.empty()) {
    VORN_TRY(runVorn(ctx, "run:script", {"--path=" + run.Project.ScriptPath}, false), "");
  }
  // Reached only when the agent, regeneration and script all succeeded.
  return publishRepositories(ctx, text);
}

}  // namespace vorn::aiworker
