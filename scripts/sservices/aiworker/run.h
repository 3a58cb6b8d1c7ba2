#pragma once
// Run events, the worker log and redaction: the one road by which a run reports to the worker
// API and writes to the worker's log. `execution::emit` numbers a run's events in order,
// cleans them of the run's secrets (the task Git token, the lease token and the Basic
// credential made of both) and bounds their data; `logf` writes log lines with one time stamp
// and prefix per message. Also the small helpers every wait and log of the worker uses:
// `pause`, `since` and `leaseHint`.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "scripts/scommon/gitauth/auth.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/handoff.h"
#include "scripts/sservices/aiworker/integration_checkpoint.h"
#include "scripts/sservices/aiworker/command_results.h"

namespace vorn::crypto {
class RandomSource;
}  // namespace vorn::crypto
namespace vorn::fs {
class FileSystem;
}  // namespace vorn::fs
namespace vorn::modulesc {
struct PullSpec;
}  // namespace vorn::modulesc
namespace vorn::net {
class HttpClient;
}  // namespace vorn::net
namespace vorn::outside {
struct Outside;
}  // namespace vorn::outside
namespace vorn::process {
class ProcessLauncher;
}  // namespace vorn::process
namespace re2 {
class RE2;
}  // namespace re2

namespace vorn::aiworker {

struct reviewCorrection;

struct Git;
class Codex;
struct checkoutReceipt;
class executionBlocked;

/// The largest event data sent, in bytes of JSON.
inline constexpr std::size_t kMaxEventDataBytes = 250'000;
/// The per-string limits boundData tries in turn.
inline constexpr std::size_t kEventStringLimits[] = {64'000, 32'000, 16'000, 8'000,
                                                      4'000,  2'000,  1'000};
/// An event error longer than this keeps kErrorKeptBytes and the marker " [...]".
inline constexpr std::size_t kMaxEventErrorBytes = 2000;
inline constexpr std::size_t kErrorKeptBytes = 1990;
/// What replaces every secret.
inline constexpr std::string_view kRedacted = "[redacted]";
/// Attempts of one event, and the pauses after the first three failures.
inline constexpr int kEventAttempts = 4;

/// The drain signal of the worker: raised once, by the first interrupt when the command has a
/// drain time-out, and raised from then on. The service loop and the pools only test it; a
/// wait for it takes a bound. Thread-safe.
class DrainSignal {
 public:
  /// Raises the signal; raising it again does nothing.
  void Raise();
  bool Raised() const;
  /// Waits until the signal is raised or `timeout` has passed; returns Raised().
  bool Await(std::chrono::steady_clock::duration timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable raised_cv_;
  bool raised_ = false;  // guarded by mu_
};

/// One agent's program (a name or a path) and lanes.
struct AgentConfig {
  std::string Binary;
  std::int64_t Execute = 0;
  std::int64_t Plan = 0;

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};
/// Keyed by agent name, "claude" or "codex".
using AgentMap = std::map<std::string, AgentConfig>;

/// The state of one agent as the worker tracks it.
struct agentHealth {
  /// The agent's usage windows, none before the first reading.
  std::optional<agentLimits> limits;
  /// Runs of the agent in progress.
  std::int64_t busy = 0;
  /// Why the agent is unavailable.
  std::string reason;
  /// The end of the unavailability; a time not in the future means available.
  clock::Clock::WallTime until{};
};

/// One claim loop: an agent and the kind it claims ("execute" or "plan").
struct lane {
  std::string agent;
  std::string kind;

  friend bool operator==(const lane&, const lane&) = default;
};

/// The lanes of `agents`: agent names sorted, and for each agent first its execute lanes (as
/// many as Execute), then its plan lanes (as many as Plan).
std::vector<lane> lanes(const AgentMap& agents);

/// The shared error values of a run's end, each recognised with Is through any wrapping:
/// "worker control requested; saving checkpoint",
const Error& errWorkerControlRequested();
/// "input required; preparing durable suspension",
const Error& errInputRequired();
/// "review released for another agent",
const Error& errReviewReleased();
/// "run released for quota continuation" (a normal end of a pool attempt, not a failure),
const Error& errRunReleased();
/// "agent_policy_rejected".
const Error& errAgentPolicyRejected();

/// A usage limit the agent reached: the run stops and, with a hand-off, continues after
/// `Reset`. Found through any wrapping with `error.As<quotaError>()`; its error's text is
/// kQuotaErrorText.
class quotaError final : public ErrorDetail {
 public:
  explicit quotaError(clock::Clock::WallTime reset) : Reset(reset) {}
  ~quotaError() override;

  clock::Clock::WallTime Reset;
};
inline constexpr std::string_view kQuotaErrorText = "agent quota exhausted; preparing continuation";
/// The error carrying quotaError{reset}, with the text kQuotaErrorText.
[[nodiscard]] Error newQuotaError(clock::Clock::WallTime reset);

/// One script run in the run's sandbox: the command, the task Git credentials (or none), the checkout,
/// the module aliases the run's change set owns (writable ones and managed ones), the run's
/// module sources (alias to commit, filled by Prepare) and where the output goes.
struct ScriptRun {
  /// The vorn command run in the sandbox (one of the untrusted commands) and its arguments.
  std::string Command;
  std::vector<std::string> Args;
  const gitauth::Auth* auth = nullptr;
  std::string Dir;
  std::vector<std::string> WritableModules;
  std::vector<std::string> ManagedModules;
  std::map<std::string, std::string>* ModuleSources = nullptr;
  /// The checkout is mounted read-only.
  bool ReadOnly = false;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
};

/// The optional operations of a script runner, each offered through an accessor of
/// ScriptRunner that returns null when the runner has no such operation.
class StaleRemover {
 public:
  virtual ~StaleRemover();
  /// Removes the sandboxes an earlier life of this worker left.
  [[nodiscard]] virtual Status RemoveStale(const Context& ctx) = 0;
};
class AuditStaleRemover {
 public:
  virtual ~AuditStaleRemover();
  /// Removes the containers and networks earlier audits of this worker left.
  [[nodiscard]] virtual Status removeAuditStale(const Context& ctx) = 0;
};
class SourceReleaser {
 public:
  virtual ~SourceReleaser();
  /// Forgets the module sources kept for the checkout `dir`; a second call does nothing.
  virtual void ReleaseSources(std::string_view dir) = 0;
};
class DirectoryRemover {
 public:
  virtual ~DirectoryRemover();
  /// Removes a tree whose files may belong to sandbox users.
  [[nodiscard]] virtual Status RemoveDirectory(const Context& ctx, std::string_view dir) = 0;
};
class SourcePreparer {
 public:
  virtual ~SourcePreparer();
  /// Synchronises the project's modules into the checkout of `run`.
  [[nodiscard]] virtual Status Prepare(const Context& ctx, ScriptRun& run) = 0;
};

/// The sandboxed script runner of the worker.
class ScriptRunner {
 public:
  virtual ~ScriptRunner();
  /// Runs one script: its exit code, or an error when it could not run.
  [[nodiscard]] virtual Expected<int> RunScript(const Context& ctx, const ScriptRun& run) = 0;

  virtual StaleRemover* staleRemover() { return nullptr; }
  /// Offered only by the Docker sandbox.
  virtual AuditStaleRemover* auditStaleRemover() { return nullptr; }
  virtual SourceReleaser* sourceReleaser() { return nullptr; }
  virtual DirectoryRemover* directoryRemover() { return nullptr; }
  virtual SourcePreparer* sourcePreparer() { return nullptr; }
};

class execution;
class Sandbox;

/// The largest size of a pool.
inline constexpr std::int64_t kMaxPoolSize = 64;
/// How long a lookup of an agent program on the search path stands: one slot tick.
inline constexpr auto kProgramLookupValidity = std::chrono::seconds(1);

/// The AI worker service. Here: its pools, client, clock and log; the service loop, lanes and
/// agent health come with the service.
class Worker {
 public:
  /// `client` and `clock` must outlive the worker.
  Worker(aiworker::Client& client, clock::Clock& clock) : Client(&client), Clock(&clock) {}

  /// The agents' state and their availability: guards health. poolsMu may be taken while it is
  /// held.
  mutable std::mutex healthMu;
  /// Per-agent state (guarded by healthMu).
  std::map<std::string, agentHealth> health;
  /// The configured agents and their lanes.
  AgentMap Agents;
  /// Raised once to stop claiming; null: never raised.
  const DrainSignal* Drain = nullptr;
  /// Audit lanes, 0 or 1.
  std::int64_t Audits = 0;
  /// The search path agent programs are looked up on (the process's PATH in production).
  std::string SearchPath;
  /// Guards programLookups.
  mutable std::mutex programsMu;
  /// The last lookup of each agent program on SearchPath (guarded by programsMu).
  struct programLookup {
    std::string searchPath;
    bool found = false;
    clock::Clock::MonotonicTime at;
  };
  mutable std::map<std::string, programLookup> programLookups;
  /// True when `program` is found on SearchPath. A lookup of the same program on the same
  /// path made less than kProgramLookupValidity ago (on Clock) gives the answer, so the slots'
  /// claims of one second share one lookup; a program that appears or goes is noticed within
  /// that time.
  bool programFound(const std::string& program) const;
  /// The whole disk (a file system standing for "/"): the state tree and the runs' Git
  /// homes. Must outlive the worker.
  fs::FileSystem* Disk = nullptr;
  /// The worker root.
  std::string Root;
  /// The absolute directory in which each run's private Git home is made (the system's
  /// temporary directory in production).
  std::string TempDir = "/tmp";
  /// The sandboxed script runner; null: none.
  ScriptRunner* Scripts = nullptr;
  /// The outside world of the runs' Git processes, forge calls and module manifests (its
  /// launcher, HTTP client and disk). Must outlive the worker; null: none.
  const outside::Outside* World = nullptr;
  /// The work of a run; null: the built-in work of each run kind.
  std::function<Status(const Context&, execution&)> Work;
  /// Chat capacity announced at registration (0 to 64).
  std::int64_t ChatLanes = 0;
  /// The machine's host name, the registration's name; empty when the system would not say.
  std::string HostName;
  /// The source of lease tokens. Must outlive the worker.
  crypto::RandomSource* Random = nullptr;
  /// Starts the agents' programs (the turns and the limit readers); null: no agent can run.
  /// Must outlive the worker.
  process::ProcessLauncher* Launcher = nullptr;
  /// The environment agent programs start from ("NAME=value", the process's in production).
  std::vector<std::string> Environment;

  /// The service: prepares the state directory under the worker lock (held until return),
  /// registers, learns the server's protocols, reports availability, then runs the presence
  /// task (every 10 s), the limit monitor (monitorLimits, when the worker has a Launcher),
  /// and either the pool slots or the audit lane and one claim loop per
  /// lane until the context ends or every lane has stopped. The first lane error cancels the
  /// others and is the result. No task outlives the call.
  [[nodiscard]] Status Serve(const Context& ctx);
  /// One claim loop: claims a review, then a run of `kind`, for `agent` while it is ready,
  /// and carries each claimed run to its end. Ends without error with the context or the
  /// drain signal; with an error for a final claim answer.
  [[nodiscard]] Status serveLane(const Context& ctx, const std::string& agent,
                                 const std::string& kind);
  /// The pool slots: 64 per agent of Agents ("codex", "claude") and 64 of the chat pool, and
  /// the audit lane when Audits is above 0; the audit lane's error is the result.
  [[nodiscard]] Status servePools(const Context& ctx);
  /// One slot of `pool`: while `slot` is below the pool's size and a place is free, claims
  /// and carries one run (poolAttempt), once a second, until the context ends or the drain
  /// signal is raised.
  void servePool(const Context& ctx, const std::string& pool, bool chat, std::int64_t slot);
  /// One claim of a slot: the kinds (agent pools) or agents (chat) rotated by `attempt`,
  /// transient answers retried every 3 s, then the run carried out. errRunReleased is a
  /// normal end.
  [[nodiscard]] Status poolAttempt(const Context& ctx, const std::string& pool, bool chat,
                                   std::int64_t attempt);
  /// The chat pool's attempt: "codex" and "claude" asked by chat claim in the order
  /// (attempt + i) mod 2 when configured and available, then the run carried by executeChat.
  [[nodiscard]] Status chatPoolAttempt(const Context& ctx, const std::string& token,
                                       std::int64_t attempt);

  /// Asks the server to turn the runs an earlier life of this worker held into continuations
  /// (POST /<worker>/recover with `restart_id`), retrying transient failures every 3 s, and
  /// logs the reply. A final refusal is "restart recovery: %w"; the context's error when it
  /// ends while retrying.
  [[nodiscard]] Status recoverRestart(const Context& ctx, std::string_view restart_id);

  /// The one HTTP client of the forge's REST API (it follows no redirect); null: no forge
  /// request can be made. Must outlive the worker.
  net::HttpClient* Http = nullptr;

  /// Guards checkoutCleanupChecked.
  std::mutex checkoutCleanupMu;
  /// When each receipt file or legacy checkout directory was last examined by a cleanup pass
  /// (guarded by checkoutCleanupMu); at most kCleanupCheckedLimit paths, memory only.
  std::map<std::string, clock::Clock::MonotonicTime> checkoutCleanupChecked;
  /// True when `path` is due for an examination (not marked within the last hour), and
  /// marks it now. A full map first drops the entries an hour old or older; still full, the
  /// path is not due.
  bool markCheckoutCleanupChecked(const std::string& path);
  /// Deletes the retired checkouts of the trash: only its UUID-named real directories, each
  /// through removePlanDirectory. Failures are only logged.
  void cleanupCheckoutTrash(const Context& ctx);

  /// Deletes the tree `dir` (absolute). When that fails for lack of permission and Scripts
  /// offers RemoveDirectory, asks it instead: nil when it succeeds, both errors joined when it
  /// fails too. Other failures, or no such operation, return the first error.
  [[nodiscard]] Status removePlanDirectory(const Context& ctx, std::string_view dir);

  /// One entry per agent of Agents, in name order: capacities (the pool size with the pool
  /// protocol, else the lanes), free places, the recorded limits (windows cut to name,
  /// remaining, reset_at and updated_at without the limits protocol), "agent_unavailable" for
  /// a program not on SearchPath, a future `until` as its reason and resume_at; free is 0
  /// for an unavailable agent, never negative, and 0 once draining.
  std::vector<agentAvailability> availability() const;
  /// True when the agent's availability has no error and a free place.
  bool agentReady(std::string_view agent) const;
  /// Adds `change` to the agent's runs in progress.
  void agentBusy(const std::string& agent, std::int64_t change);
  /// Marks the agent unavailable for `reason` until `until`; a zero or past time makes it
  /// available again.
  void agentUnavailable(const std::string& agent, std::string reason,
                        clock::Clock::WallTime until);

  /// Every 30 s until the context ends, tries the sandbox's queued removals again and logs
  /// each that fails once more.
  void cleanupLoop(const Context& ctx, Sandbox& sandbox);

  /// The audit lane. Website audits are not available in this build: it logs so once and
  /// stays idle until the context ends or the drain signal is raised (tested every second),
  /// then returns no error.
  [[nodiscard]] Status serveAudits(const Context& ctx);

  /// Posts the presence heartbeat with the availability; with the pool protocol it reports
  /// the revision in force and applies the sizes of the reply. Errors of the call are
  /// returned.
  [[nodiscard]] Status reportAvailability(const Context& ctx);
  /// Claims a run of `kind` ("" for any) for `agent` under the fresh `lease`: the reply's run
  /// (or none) and lease token. `lane_kind` (the kind when empty; "review" sent as "execute")
  /// goes only with the agent hand-off protocol.
  [[nodiscard]] Expected<Lease> claimAvailable(const Context& ctx, const std::string& lease,
                                               const std::string& kind,
                                               const std::string& agent,
                                               const std::string& lane_kind = "");

  /// Guards pools, poolRevision and poolBusy. May be taken while healthMu is held, never the
  /// other way round.
  mutable std::mutex poolsMu;
  /// The pool sizes in force.
  WorkerPools pools;
  /// The revision of those sizes, 0 before any.
  std::int64_t poolRevision = 0;
  /// Runs in progress per pool name.
  std::map<std::string, std::int64_t> poolBusy;

  /// Makes `sizes` the pool sizes in force: a revision of 0 or below, or a size outside 0 to
  /// 64, is ignored as a whole; so is a revision older than the one in force. An equal or
  /// newer one replaces all three sizes.
  void applyPools(const WorkerPools& sizes, std::int64_t revision);
  /// The size of "codex" or "claude" for those names, of the chat pool for any other.
  std::int64_t poolCapacity(std::string_view pool) const;
  /// Takes a place in `pool`: false when its runs in progress already reach its size.
  bool reservePool(const std::string& pool);
  /// Gives back a place taken by reservePool.
  void releasePool(const std::string& pool);

  /// Serialises the worker log: one message's lines stay together.
  std::mutex outputMu;
  aiworker::Client* Client;
  /// Every wait of the worker and every log time.
  clock::Clock* Clock;
  /// Where the worker log goes; null discards it.
  std::ostream* Output = nullptr;
  /// The zone of the log's time stamps; UTC when not set.
  std::function<gosem::Time(const gosem::Time&)> LocalTime;

  /// Formats the message and writes it with no prefix and without redaction.
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    write("", fmt::format(format, std::forward<Args>(args)...));
  }

  /// True once the drain signal is raised.
  bool draining() const { return Drain != nullptr && Drain->Raised(); }

  /// The line writer of both logf operations: under outputMu, the local time "HH:MM:SS" taken
  /// once; one trailing newline removed; every line of `text` written as the time, a blank,
  /// `prefix`, the line and a newline (an empty text gives one line). Write errors are
  /// ignored.
  void write(std::string_view prefix, std::string_view text);
};

/// What squashing an accepted task into one repository gave: the integrated commit (empty
/// when none was made) and whether the squash had conflicts.
struct squashResult {
  std::string Commit;
  bool Conflicts = false;
};

/// One claimed run in progress. Here: its event state, the worker, the agent, the lease and
/// the Git profile; the rest of the run's state comes with the execution of a run.
class execution {
 public:
  /// `worker` must outlive the execution. A run claimed through a pool starts `sequence` at the
  /// claimed run's; a lane's starts at 0.
  execution(Worker& worker, std::string agent, Lease lease, std::int64_t first_sequence = 0)
      : worker(&worker), agent(std::move(agent)), lease(std::move(lease)),
        sequence(first_sequence) {}

  /// The task Git credentials of the run, none before they are built.
  std::optional<gitauth::Auth> gitAuth;
  /// The private home of the run's Git processes, empty before it is made.
  std::string gitHome;

  Worker* worker;
  /// The lane's agent ("codex", "claude"), empty for lanes without agent.
  std::string agent;
  /// The run as claimed and the lease token sent with every run request.
  Lease lease;
  /// The task Git profile; empty until the credentials are fetched.
  GitProfile profile;
  /// The chat turn the run answers; empty until the chat driver sets one.
  std::string chatTurnID;
  /// The run's checkout directory, empty before the work sets one.
  std::string dir;
  /// The wait for model capacity of this run's Codex turns; empty: waitForCodexCapacity.
  std::function<Status(const Context&, Codex&)> capacityWait;
  /// The progress of an integrate run; none outside one.
  std::optional<integrationCheckpoint> integrationState;

  /// Guards the writes of `lease` (a rollover swaps its run) and `profile` made while the
  /// heartbeat task runs, and the reads of the heartbeat's log and redaction.
  mutable std::mutex stateMu;
  /// Sets `profile` under stateMu.
  void setProfile(GitProfile value);

  /// Orders the run's events; held by emit from numbering through its last attempt.
  std::mutex mu;
  /// The number of the last event (guarded by mu).
  std::int64_t sequence;

  /// `text` with every occurrence of the run's secrets replaced by "[redacted]": the task Git
  /// token, the lease token, and (only with a task token) the standard base64 of
  /// "username:token", each as it is, query-escaped and path-escaped. Pure; never fails.
  std::string redact(std::string_view text) const;

  /// Numbers, cleans, bounds and sends one event (at most 4 attempts, pausing 1, 2 and 3 s
  /// after failures that are worth retrying). Returns nil once the server accepted it, a
  /// final APIError (below 500, not 429) at once, the context's error when it ended during a
  /// pause, else the fourth failure. The number is taken even when sending fails.
  [[nodiscard]] Status emit(const Context& ctx, Update update);

  /// emit of an Update holding only `kind` and `data` encoded as JSON.
  [[nodiscard]] Status event(const Context& ctx, std::string_view kind, const json::Value& data);
  /// As event, for a record: an encoding failure is returned before a number is taken.
  template <class T>
  [[nodiscard]] Status event(const Context& ctx, std::string_view kind,
                             const json::Record<T>& record, const T& data) {
    VORN_ASSIGN_OR_RETURN(const json::Value value, record.TryWrite(data), "");
    return event(ctx, kind, value);
  }

  /// Formats the message, redacts it and writes it to the worker log after the run prefix
  /// "[kind agent id8] " (the agent left out for script runs and runs without agent; id8 the
  /// first 8 bytes of the run's id).
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    writeLog(fmt::format(format, std::forward<Args>(args)...));
  }
  /// Reports the error that ended the run, on a fresh context of 8 s: kind "error", status
  /// "failed", or "interrupted" once `run_ctx` has ended; the error field the redacted text,
  /// "agent_policy_rejected" when it wraps that, then "worker_stopped" when `worker_ctx` has
  /// ended, else "worker_disconnected" when `run_ctx` has; a field holding a blank, a newline
  /// or a colon becomes "worker_operation_failed" with data {"message_code":"worker_failed",
  /// "diagnostic": the text}. A failure to send is only logged.
  ///
  /// A blocked execution (executionBlocked) is reported as kind "execution_result", status
  /// "blocked", error "execution_blocked" with blockedData as data; once `run_ctx` has ended
  /// as an interrupted "error" that keeps the data.
  void reportFailure(const Context& worker_ctx, const Context& run_ctx, const Error& error);
  /// The data of a blocked report: the outcome with status "blocked", the blocked summary and
  /// every change, follow-up, check name and check details redacted, questions null, then
  /// "message_code" (the code), "diagnostic" (the redacted detail) and "report_language".
  json::Value blockedData(const executionBlocked& blocked) const;

  /// The lease heartbeat, until `ctx` ends: every 10 s the run request "heartbeat", each with
  /// a deadline 35 s after the last acknowledgement. A final APIError, or 35 s without an
  /// acknowledgement, cancels the run through `run` with the cause errWorkerControlRequested
  /// (code "worker_control_requested") or "heartbeat rejected: %w" and ends the task; other
  /// failures are logged and retried.
  void heartbeat(const Context& ctx, const Canceller& run);

  /// Carries the run from claim to outcome: fetches the task Git profile, builds the task
  /// credentials and a private Git home (removed on return), keeps the lease alive with the
  /// heartbeat while the work runs, releases the sandbox sources, removes a plan or review
  /// checkout (and an integrate one after success) on a detached 120 s budget, and reports
  /// the failure (a review released for another agent reports nothing). Returns the error
  /// that ended the run; a plain cancellation becomes the run context's cause.
  [[nodiscard]] Status execute(const Context& worker_ctx);
  /// The work of the run by its kind; none is available in this build yet.
  [[nodiscard]] Status work(const Context& ctx);
  /// The work from its checkout phase on, with `project` the project's runner: what `work`
  /// returns, before the hand-off checkpoint is recorded.
  [[nodiscard]] Status workCheckedOut(const Context& ctx, Git& project, bool portable);

  /// Points `git` at the publication record of this run's work for repository `alias`
  /// ("project" for the project): <Root>/<worker id>/.publication (made through
  /// secureDirectory) and commitRecordName of the work key (the branch for a task-branch run,
  /// else the work id) and alias, owned by this run. Only runs of kind "execute" and
  /// "script" of a worker with a state root keep records; for others `git` is left as it is.
  [[nodiscard]] Status configureRecovery(Git& git, std::string_view alias) const;
  /// Refuses a fresh checkout over work an earlier run left behind ("execute" and "script"
  /// runs only): a publication record of the project or of a module not yet merged, a
  /// `.git` or module directory that is not a real directory, or changes that `git status`
  /// reports. Retained work fails wrapping errRetainedChanges.
  [[nodiscard]] Status checkRetainedSources(const Context& ctx, const Git& project) const;

  /// One Git runner per repository of the run's change set ("project" and the modules),
  /// keyed by alias; filled while the sources are prepared.
  std::map<std::string, std::shared_ptr<Git>> repositoryGits;
  /// The checkpoint saved when the work stopped for a usage limit, for user input or for
  /// worker control; none otherwise.
  std::optional<quotaCheckpoint> handoff;

  // Interrupted work on task branches (task_branch.cpp).
  /// Saves the uncommitted work of every repository of an execute run on a task branch as a
  /// work-in-progress commit pushed to its branch (modules first, then the project; merged
  /// ones and those without a runner skipped), on a detached 60 s budget, and reports it with
  /// a "wip" event. Never fails: every problem is logged.
  void saveWIP(const Context& ctx);
  /// Prepares the task-branch checkout of `git` for a new attempt: afterwards Dir holds the
  /// earlier checkout with its work committed and pushed, or is an empty directory (the
  /// earlier one moved to `aside_prefix` + "-" + a new UUID, never deleted). An error only
  /// when neither could be achieved.
  [[nodiscard]] Status adoptTaskCheckout(const Context& ctx, const Git& git,
                                         std::string_view branch, std::string_view aside_prefix);

  // Hand-offs (handoff.cpp), suspensions (suspend.cpp) and worker control (worker_control.cpp).
  /// The checkpoint of the run's unfinished work, resuming at `resume`. For execute runs the
  /// unfinished work of each repository is committed and pushed on a task branch (60 s,
  /// detached), and every failed step only makes it not portable; other kinds keep the
  /// starting checkpoint (portable, no repositories).
  std::optional<quotaCheckpoint> checkpointQuota(const Context& ctx, clock::Clock::WallTime resume);
  /// Records the hand-off checkpoint on the work's way out: for a usage limit (its reset
  /// time), the input-required error or a run context cancelled for worker control (now).
  /// Other endings leave `handoff` as it is.
  void recordHandoff(const Context& ctx, const Status& result);
  /// Clears the publication record of every repository whose checkpoint commit the service
  /// accepted; a failure is logged after `failure` and a colon.
  void acknowledgeCheckpoints(const std::vector<WorkerRepository>& repositories,
                              std::string_view failure);
  /// Sends a quota hand-off (POST /<worker>/runs/<run>/handoff with the lease and the
  /// checkpoint) with retries on a detached 60 s budget: errRunReleased once accepted, else
  /// "quota handoff: %w" around the last failure.
  [[nodiscard]] Status finishHandoff(const Context& ctx, const quotaCheckpoint& checkpoint);
  /// As finishHandoff through /suspend: errRunReleased, else the last failure unchanged.
  [[nodiscard]] Status finishInputSuspension(const Context& ctx,
                                             const quotaCheckpoint& checkpoint);
  /// Answers a worker control request with the run call "control-checkpoint" {handoff}:
  /// errRunReleased, else the last failure unchanged.
  [[nodiscard]] Status finishWorkerControl(const Context& ctx, const quotaCheckpoint& checkpoint);
  /// Suspends a chat run through the chat call "suspend" with an update carrying the progress
  /// and `reason` ("" for user input, else the limit code) and `resume` (left out when zero):
  /// errRunReleased, else the last failure unchanged.
  [[nodiscard]] Status finishChatSuspension(const Context& ctx, std::string_view reason,
                                            clock::Clock::WallTime resume);

  // Base integration and publication (integration.cpp, see integration.h).
  /// Merges the forge head of the repository's branch and, with `with_base`, of its module's
  /// base branch into the checkout of `git`, resolving conflicts with the agent; each merge is
  /// committed and reported, nothing is pushed. An unresolved conflict wraps errBaseConflict.
  [[nodiscard]] Status integrate(const Context& ctx, const Git& git, WorkerRepository& repository,
                                 bool with_base);
  /// resolveWithAgent with conflictPrompt and the merge check of the conflict's paths.
  [[nodiscard]] Status resolveConflicts(const Context& ctx, const Git& git,
                                        const WorkerRepository& repository,
                                        const BaseSync& conflict);
  /// Up to two agent turns in the run's directory, each with the prompt `prompt_of` builds
  /// from the previous problem; HEAD must stay at `expected_head`, and `check` returns the
  /// problem left ("" when resolved). `failure` after two incomplete attempts.
  [[nodiscard]] Status resolveWithAgent(
      const Context& ctx, const Git& git, std::string_view alias, std::string_view expected_head,
      const std::function<std::string(std::string_view)>& prompt_of,
      const std::function<Expected<std::string>()>& check, const Error& failure);
  /// Commits, merges, pushes and proposes every repository of the run's change set, then
  /// reports the run as completed; `summary` opens each pull request's section.
  [[nodiscard]] Status publishRepositories(const Context& ctx, std::string_view summary);
  /// "- <alias>: <pr_url>\n" for each repository of the change set with a pull request.
  std::string changeSetLinks() const;
  /// Sets the change-set links of every open pull request of the change set (one block per
  /// body, the body read afresh); the first failure unchanged.
  [[nodiscard]] Status refreshChangeSetLinks(const Context& ctx);

  /// Pushes every work branch of the integrate run that holds a new commit (merging a moved
  /// remote work branch in, at most three pushes), proposes each changed repository and
  /// refreshes the change-set links after a push.
  [[nodiscard]] Status publishIntegration(const Context& ctx);

  // Squash integration of accepted tasks (integrate_task.cpp).
  /// The integrate run after the project checkout at `checked_out`: squashes the accepted task
  /// onto each work branch (modules first), publishes, settles the task branch and reports
  /// the run as completed.
  [[nodiscard]] Status integrateTask(const Context& ctx, Git& project,
                                     std::string_view checked_out);
  /// Merges the repository's base into its work branch without the agent (a conflicting
  /// merge is aborted): "sync <base> of <alias>: <error>"; a merge or conflict is logged and
  /// sent as base_sync; a conflict fails with "base_conflict: ..." (wrapping errBaseConflict)
  /// only when the project blocks on base conflicts.
  [[nodiscard]] Status integrateBase(const Context& ctx, const Git& git,
                                     WorkerRepository& repository);
  /// Applies the accepted task commit (`fork` to `commit`) of `alias` as one commit onto the
  /// work branch checked out in `git`, resolving conflicts with Git's recorded resolutions,
  /// then the agent. A work branch that already carries the task's trailer, or a task that
  /// changes nothing, gives no commit. A failure leaves the checkout at its head before the
  /// squash, except for a usage limit of the agent, which keeps the squash in progress and
  /// its Pending record for the continuation.
  [[nodiscard]] Expected<squashResult> squashTask(const Context& ctx, const Git& git,
                                                  const WorkerRepository& repository,
                                                  const TaskIntegration& integration,
                                                  std::string_view alias, std::string_view fork,
                                                  std::string_view commit);
  /// Finishes the squash applied onto `before`: the conflicted `paths` (none: nothing to
  /// resolve) resolved by the agent and recorded for later integrations, the resolution
  /// checked and the integrated commit made when anything is staged. Failures as squashTask.
  [[nodiscard]] Expected<squashResult> finishSquash(const Context& ctx, const Git& git,
                                                    const WorkerRepository& repository,
                                                    const TaskIntegration& integration,
                                                    std::string_view before, bool had_conflicts,
                                                    const TaskIntegrationRepository& task,
                                                    std::span<const std::string> paths);
  /// Applies the squash object again onto `before` with Git's recorded resolutions (the
  /// cache restored first): the paths still conflicted, none when Git resolved them all.
  /// "squash of <alias> failed: <problem>" when the apply failed without conflicts.
  [[nodiscard]] Expected<std::vector<std::string>> retrySquash(
      const Context& ctx, const Git& git, const WorkerRepository& repository,
      std::string_view squash, std::string_view before, std::span<const std::string> committer);
  /// resolveWithAgent with squashPrompt and the resolution check of `paths`; HEAD must stay
  /// at `before`. "integration_conflict: ..." after two incomplete attempts.
  [[nodiscard]] Status resolveSquash(const Context& ctx, const Git& git,
                                     const WorkerRepository& repository,
                                     const TaskIntegration& integration,
                                     std::span<const std::string> paths, std::string_view before);

  // The recorded-resolution cache of integrations (rerere_cache.cpp).
  /// <Root>/<worker id>/.rerere/<32 hex digits of the repository's origin and name>, made
  /// when missing.
  [[nodiscard]] Expected<std::string> rerereCache(const WorkerRepository& repository) const;
  /// Copies the cached resolutions of the repository into the checkout's .git/rr-cache.
  [[nodiscard]] Status restoreRerere(const Context& ctx, const Git& git,
                                     const WorkerRepository& repository);
  /// Keeps the checkout's recorded resolutions in the cache; a failure is only logged.
  void saveRerere(const Context& ctx, const Git& git, const WorkerRepository& repository);

  // Restart recovery (restart.cpp).
  /// recoverCommit of `git` for `branch` and `expected`, owned by `resume_of`, or by the
  /// restart ancestor that the runner's publication record names.
  [[nodiscard]] Expected<std::string> recoverRestartCommit(const Context& ctx, Git& git,
                                                           std::string_view branch,
                                                           std::string_view expected);
  /// For a restart continuation that is no input resume: asks each question that was open
  /// when the worker stopped again, waits for its answer and carries question and answer into
  /// `prompt`; then forgets the questions, so a second call replays nothing.
  [[nodiscard]] Status restoreRestartQuestions(const Context& ctx);

  // Retirement of completed checkouts (checkout_cleanup.cpp, legacy_checkouts.cpp).
  /// After successful work of an execute, script or integrate run: writes the completion
  /// receipt of the checkout, then runs the cleanup pass over the project's receipts, the
  /// legacy scan (not for an integrate run) and the trash. Nothing of it fails the run.
  void cleanupCompletedCheckout(const Context& ctx);
  /// The pass over the receipts in `receipts` (the new one, `written`, first): at most 20 of
  /// this project are taken up, their checkouts retired and their merged branches settled.
  void cleanupCompletedReceipts(const Context& ctx, const std::string& receipts,
                                const std::string& written);
  /// Fills the empty PublishedHead values of a task-branch receipt, in memory, from the
  /// task history's last completed run of this worker on that branch.
  void restorePublicationAcknowledgement(const Context& ctx, checkoutReceipt& receipt);
  /// Moves the checkout the receipt names into the trash once every check passes; a missing
  /// checkout is success. Takes the checkout lock unless `lock_held`.
  [[nodiscard]] Status removeCheckout(const Context& ctx, bool lock_held,
                                      const checkoutReceipt& receipt);
  /// The task's last execute or script run in the boards API's task history when it is
  /// completed; none otherwise.
  [[nodiscard]] Expected<std::optional<Run>> completedTaskRun(const Context& ctx,
                                                              std::string_view task);
  /// Examines up to 8 day-old task-branch checkouts of this user and board beside the run's
  /// own and retires those the task history vouches for.
  void cleanupLegacyCheckouts(const Context& ctx);
  /// Retires the legacy checkout at `path` of the historical run `historical`.
  [[nodiscard]] Status removeLegacyCheckout(const Context& ctx, const std::string& path,
                                            const Run& historical);
  /// Deletes the merged task branches of the receipt that still name its heads: whether a
  /// branch is still pending.
  [[nodiscard]] Expected<bool> cleanupMergedBranches(const Context& ctx,
                                                     const checkoutReceipt& receipt);

  // Integration checkpoints (integration_checkpoint.cpp).
  /// <Root>/<worker id>/.integration-checkpoints/<the run's integration checkout, or its id
  /// when it names none>/state.json, the directories made through secureDirectory (whose
  /// errors it returns).
  [[nodiscard]] Expected<std::string> integrationCheckpointPath() const;
  /// Writes integrationState with the run's task and work ids, after recording the head of
  /// each repository not merged as its `commit` in the run. Errors: "integration checkpoint
  /// unavailable" without a state; "integration checkpoint missing repository <alias>"
  /// without its runner in repositoryGits; the head's read failure; the write's failure (the
  /// file is replaced whole, flushed, through a ".state-" temporary file, or left as it was).
  [[nodiscard]] Status saveIntegrationCheckpoint(const Context& ctx);
  /// Loads the checkpoint of a continuation into integrationState. Errors: "integration
  /// continuation requires its original worker and checkout" unless the run names an
  /// integration checkout, resumes retained work and names this worker to resume on; "read
  /// integration checkpoint: <error>"; the decoder's error; "integration checkpoint does not
  /// match the continuation" for another task or work id, or a null Done, Squashed or
  /// TaskHeads. integrationState is left as it was on every error.
  [[nodiscard]] Status restoreIntegrationCheckpoint();

  /// The run prefix logf writes.
  std::string logPrefix() const;

  /// Every form of the run's secrets that redact replaces, each once, in the order redact
  /// replaces them.
  std::vector<std::string> secretForms() const;

  /// The checkout carries a merge with conflicts that the agent must finish or repair.
  bool mergeConflicts = false;
  /// The sandbox has prepared the run's module sources.
  bool modulesPrepared = false;
  /// The last 32,000 bytes of the run's script output (guarded by scriptMu).
  std::string scriptTail;

  /// Runs one tool command (one of the untrusted commands, else "command %q is not allowed in
  /// the sandbox") in the run's sandbox with the task Git credentials, the checkout, the
  /// change set's modules and the run's module sources, its output sent as script_output
  /// events between script_started and script_completed. Not read-only in a proposal run:
  /// "proposal generation is read-only". A non-zero exit is "%s exited with status %d".
  [[nodiscard]] Status runVorn(const Context& ctx, std::string_view command,
                               std::vector<std::string> args, bool read_only);
  /// Applies the run's code operation: each file change written or deleted on the host
  /// through a view confined to the project checkout (or the writable module's checkout),
  /// after its SHA-256 was found as expected; then each check run as a project script.
  [[nodiscard]] Status applyCodeOperation(const Context& ctx);

  /// Merges the project's base into the run's branch of `project` and publishes the merge at
  /// once (the worker API's publish, then a push); returns the head to continue from: the
  /// merge commit after a published merge, else `head`. A conflict is logged and sent as
  /// base_sync; it fails the run only when the project blocks on base conflicts and the run
  /// is no repair (a repair keeps it and sets mergeConflicts).
  [[nodiscard]] Expected<std::string> syncBase(const Context& ctx, const Git& project,
                                               std::string head);
  /// Proves that every dependency commit of the run is contained in its prepared checkouts:
  /// first the repositories of the change set, then the Git modules among `declared` (the
  /// module declarations prepareSources read). `resumed` (a restored rather than refreshed
  /// checkout) only chooses the wording of a failure.
  [[nodiscard]] Status checkDependencyCommits(const Context& ctx, bool resumed,
                                              std::span<const modulesc::PullSpec> declared);
  /// Prepares the run's change set once the project checkout of `project` (pinned) is in
  /// place: the project entry, the credential and write checks, every module of the change
  /// set placed under .vorn/modules and put at the commit the run kind needs, one runner per
  /// repository in repositoryGits, the sandbox's module synchronisation sent as a script run
  /// of its own, then the regeneration of the generated sources. `retained`: the run
  /// continues on checkouts an earlier run on this worker left. Returns the module
  /// declarations of the project it read ("read module declarations: %w").
  [[nodiscard]] Expected<std::vector<modulesc::PullSpec>> prepareSources(const Context& ctx,
                                                                         Git& project,
                                                                         bool retained);
  /// adoptTaskCheckout of the module checkout of `git` on `branch`, an earlier checkout moved
  /// to .vorn/retained-modules/<alias>-<uuid> of the project checkout; that directory is
  /// left only when it holds one. "module %s: %w".
  [[nodiscard]] Status adoptModuleCheckout(const Context& ctx, const Git& git,
                                           std::string_view branch, const std::string& alias);

  /// The project's Git runner for the run, and `dir` set to the checkout directory of its
  /// kind: the task checkout (computed for every kind first) for execute and script runs,
  /// .plans/<run id> for plan and review runs, .integrate/<integration_checkout or run id>
  /// for integrate runs. Home is the private Git home, else the user's; the project's
  /// publication record is configured.
  [[nodiscard]] Expected<Git> git();
  /// The change set's entry of the project, appended (alias "project", path ".", the
  /// project's origin, repository and base, the run's branch, base_sha, commit, pr and
  /// pr_url) when the run has none.
  WorkerRepository& projectRepository();
  /// Follows a merged or closed pull request to a new run: the run request rollover with
  /// `work_state`, the new run keeping the old one's project and prompt, swapped under
  /// stateMu.
  [[nodiscard]] Status rollover(const Context& ctx, std::string_view work_state);

  /// The tool's source head of `repository` must be its branch's head on the forge:
  /// "missing reviewed source head: %s", "tool_source_changed: %s".
  [[nodiscard]] Status requireToolSource(const Context& ctx, const Git& git,
                                         const WorkerRepository& repository);
  /// A tool run's source heads (the remote heads of the tool's target branches), each
  /// target branch merged into the checkout (conflicts aborted) and sent as base_sync; a
  /// conflict fails with "tool source synchronization conflict: %s".
  [[nodiscard]] Status syncToolSources(const Context& ctx);
  /// Downloads the run's task attachments into .vorn/attachments of the checkout, each
  /// checked against its size and SHA-256 and written atomically through a view confined to
  /// that directory; refused when Git tracks anything there.
  [[nodiscard]] Status prepareAttachments(const Context& ctx, const Git& git);

  /// POSTs `body` with "worker_id", "lease", "turn_id" and "subscription_protocol" (false)
  /// added to the chat operation "/chat/" + `operation`; errors as the client's.
  [[nodiscard]] Status chatRequest(const Context& ctx, std::string_view operation,
                                   std::map<std::string, json::Value> body,
                                   const Decoder& result) const;

  // ---- the agent turn (agent.cpp) --------------------------------------------------------------

  /// Guards suspendCancel, questionOpen and questionOpenData: the agent's tools ask questions
  /// while a turn runs.
  mutable std::mutex questionMu;
  /// Ends the agent turn in progress with a cause; none outside a turn.
  std::optional<Canceller> suspendCancel;
  /// The question now waiting for the user, and its payload.
  std::string questionOpen;
  json::Object questionOpenData;
  /// Guards browserCtx.
  mutable std::mutex browserMu;
  /// The context of the agent turn in progress, which bounds the run's browser session.
  std::optional<Context> browserCtx;
  /// Guards partialText.
  mutable std::mutex partialMu;
  /// The agent's streamed output since its last complete message (agentPartialText bounds it).
  std::string partialText;
  /// A continuation prompt that replaces the run's prompt; empty: none.
  std::string prompt;

  /// Runs the run's agent once in `dir` for a plan, review or execute turn and returns its
  /// final text (agent.h). A question under the suspension protocol ends it with
  /// errInputRequired.
  [[nodiscard]] Expected<std::string> runAgent(const Context& ctx, const std::string& dir);
  /// Appends streamed agent output to partialText, keeping its last 65,536 bytes.
  void addPartialText(std::string_view text);
  /// Empties partialText (a complete message arrived).
  void clearPartialText();
  /// A copy of partialText.
  std::string currentPartialText() const;
  /// The prompt of the agent turn (see agent.h).
  std::string agentPrompt(bool plan_turn) const;

  // ---- chat runs (chat.cpp) -----------------------------------------------------------------

  /// Carries one claimed dashboard chat run to its end (see chat.h).
  [[nodiscard]] Status executeChat(const Context& ctx);

  // ---- review runs (review.cpp) -------------------------------------------------------------

  /// The review of the run's commit in `project`'s checkout (see review.h): no error once
  /// its review_result event was sent; errReviewReleased when another attempt may follow.
  [[nodiscard]] Status review(const Context& ctx, Git& project);
  /// Asked by the agent turn when a turn completes: for a review run whose `state` has not
  /// asked yet, a failing answer marks the state and is returned, so the turn asks the agent
  /// once for a corrected answer.
  [[nodiscard]] Status needsReviewCorrection(std::string_view answer, reviewCorrection& state);

  // ---- questions to the user (questions.cpp) -----------------------------------------------

  /// Question ids of an execute run to their payloads as JSON (guarded by mu).
  std::map<std::string, std::string> pendingExecutionQuestions;

  /// Emits the question and, under the suspension protocol, ends the turn (see questions.h).
  [[nodiscard]] Status askQuestion(const Context& ctx, const std::string& id,
                                   json::Object payload);
  /// askQuestion, then waitAnswer without a limit.
  [[nodiscard]] Expected<std::string> awaitAnswer(const Context& ctx, const std::string& id,
                                                  json::Object payload);
  /// Polls the run's control record every 2 s for the answer to `id` (see questions.h); a
  /// `longest` of zero waits without a limit.
  [[nodiscard]] Expected<std::string> waitAnswer(const Context& ctx, const std::string& id,
                                                 clock::Clock::Duration longest);
  /// Reports the answer as applied, then forgets the question.
  [[nodiscard]] Status answerApplied(const Context& ctx, const std::string& id);
  /// Reports the question as expired, then forgets it.
  [[nodiscard]] Status answerExpired(const Context& ctx, const std::string& id);
  /// One pending execution question (id and payload); an empty id when none.
  std::pair<std::string, std::string> pendingExecutionQuestion();
  /// Forgets the pending execution question `id`; an unknown id is no error.
  void clearExecutionQuestion(const std::string& id);

  // ---- execution outcomes and command results (outcome.cpp, command_results.cpp) ------------

  /// Guards scriptTail and scriptResults.
  mutable std::mutex scriptMu;
  /// The latest 20 commands the agent ran through the worker, oldest first.
  std::vector<commandResult> scriptResults;

  /// The agent turns of an execute run until an acceptable outcome exists (see outcome.h).
  [[nodiscard]] Expected<std::string> runExecutionAgent(const Context& ctx,
                                                        const std::string& dir);
  /// One evidence string per recorded command result, in order.
  std::vector<std::string> commandEvidence() const;
  /// The result table quoted to the agent; empty when no command was recorded.
  std::string commandResults() const;
  /// `summary` with the result table appended, at most 18,000 bytes.
  std::string recordedCommandSummary(std::string_view summary) const;

 private:
  // One Codex or Claude turn of runAgent under the turn's context.
  [[nodiscard]] Expected<std::string> codexTurn(const Context& ctx, const std::string& executable,
                                                const std::string& dir,
                                                const std::string& temp_dir,
                                                const std::string& prompt_text);
  [[nodiscard]] Expected<std::string> claudeTurn(const Context& ctx, const std::string& executable,
                                                 const std::string& dir,
                                                 const std::string& temp_dir,
                                                 const std::string& prompt_text);
  void writeLog(std::string_view message) const;
  [[nodiscard]] Status send(const Context& ctx, const Update& update) const;
};

/// The tables of the worker, each compiled on its first use: the agent model pattern, the
/// version pattern of agent programs, twelve hexadecimal digits, the release version, a
/// SHA-256 in hexadecimal and the usage-limit message (case-insensitive).
const re2::RE2& agentModelPattern();
const re2::RE2& agentVersionPattern();
const re2::RE2& twelveHexPattern();
const re2::RE2& releaseVersionPattern();
const re2::RE2& sha256Pattern();
const re2::RE2& usageLimitPattern();
/// The reasoning efforts an agent accepts ("codex" or "claude"; none for others).
std::span<const std::string_view> reasoningEfforts(std::string_view agent);

/// `value` encoded as JSON, bounded to 250,000 bytes: when it is longer, strings are shortened
/// with the limits 64,000 down to 1,000 bytes in turn (each on the unshortened value) until
/// the encoding fits; `{"truncated":true}` when none does.
std::string boundData(const json::Value& value);

/// A new value in which every string longer than `limit` bytes keeps its first and last
/// limit/2 bytes (broken UTF-8 at the cuts removed) around "\n[... N bytes omitted ...]\n",
/// N the length minus the limit. `value` is not changed.
json::Value shorten(const json::Value& value, std::size_t limit);

/// The environment of agent processes: `environment` ("NAME=value" entries, the process's in
/// production) without the entries whose names begin with "VORN_" or "GIT_", in its order.
std::vector<std::string> codexEnv(std::span<const std::string> environment);

/// Waits `d` on `clock` unless `ctx` ends first: true when the whole duration passed, false
/// when the context ended.
bool pause(const Context& ctx, clock::Clock& clock, clock::Clock::Duration d);

/// The time since `moment` on `clock`'s monotonic time, rounded half away from zero to whole
/// seconds, as Go prints a Duration ("2s", "1m5s").
std::string since(const clock::Clock& clock, clock::Clock::MonotonicTime moment);

/// A sentence for logs when `error` holds an APIError with the code "lease_lost",
/// "run_owner_required" or "task_or_project_changed"; empty otherwise.
std::string leaseHint(const Error& error);

/// Whether `path` on `disk` names anything, a link not followed; other examination errors as
/// they are.
[[nodiscard]] Expected<bool> pathPresent(const fs::FileSystem& disk, const std::string& path);

/// Whether `run` resumes work it left behind: after an answer, a usage limit or a restart.
inline bool resumesLeftWork(const Run& run) {
  return run.InputResume || run.ResumeReason == "quota" || run.ResumeReason == "restart";
}

/// Whether `run` is an execute run that goes on from every repository's hand-off checkpoint:
/// resumed after an answer or a usage limit, with a portable hand-off.
inline bool portableContinuation(const Run& run) {
  return run.Kind == "execute" && (run.ResumeReason == "quota" || run.InputResume) &&
         run.HandoffPortable;
}

}  // namespace vorn::aiworker
