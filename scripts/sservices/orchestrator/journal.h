#pragma once
// Journal: the crash-safe store of one binding's orchestrator State, and the transitions that
// change it. It owns a private directory holding "journal.json" (the state, rewritten whole
// by every change) and "target.lock" (held for the journal's life, so a second process cannot
// open the same directory). Every change is one transaction: applied to a copy of the state,
// then either persisted completely (a ".journal-" temporary file flushed and renamed over
// "journal.json", then the directory flushed) or thrown away; a reader never sees half a
// change, on disk or in memory. A failed write makes the journal refuse every later change
// until the process opens it again.
//
// Thread-safe: one mutex serialises every method, file writes included.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::orchestrator {

/// The schema number every journal writes.
inline constexpr int64_t kJournalSchema = 1;
/// The most finished script and schedule operations a journal keeps.
inline constexpr size_t kMaxFinishedOperations = 1000;
/// The most successful versions of a stage whose releases retention keeps.
inline constexpr size_t kRetainedVersions = 10;
/// The largest "journal.json" Open reads.
inline constexpr size_t kMaxJournalBytes = size_t{256} << 20;

class Journal {
 public:
  /// Opens the journal in `dir` (absolute, or relative to the working directory) through
  /// `disk`, a file system standing for "/" that must outlive the journal. In order: the
  /// binding's Validate error, unchanged; the directory made with its missing parents (0700);
  /// ErrJournalNotDirectory when the path itself is not a directory (a symbolic link
  /// included); ErrJournalNotPrivate when the directory it resolves to has any permission bit
  /// for group or others; ErrJournalLocked when another journal holds "target.lock"; then the
  /// ".journal-" files of writes a killed process left are removed; then the stored state:
  /// a new one (schema 1, `binding`, nothing else) when "journal.json" is
  /// missing, else the file as read, refused with ErrInvalidJournalState when it breaks an
  /// invariant and with ErrJournalBinding when its binding is not `binding`. Directory and
  /// reading errors are returned as they are.
  [[nodiscard]] static Expected<std::unique_ptr<Journal>> Open(fs::FileSystem& disk,
                                                               std::string_view dir,
                                                               const Binding& binding);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  /// Releases the lock; later transactions fail with ErrJournalClosed. A second call does
  /// nothing.
  [[nodiscard]] Status Close();
  /// A copy of the last persisted state, also after Close or a fault.
  State Snapshot() const;
  /// The journal's directory: absolute, its links resolved.
  const std::string& directory() const { return dir_->path(); }

  // Operations (each one transaction; a refused call changes nothing). Times are the
  // caller's clock; every stored time is converted to UTC.

  /// Records a new "queued" operation of kind "deploy", "rollback" or "script" for `release`,
  /// with its event; repeating the same call changes nothing. `request` gives a script
  /// operation its invocation and timeout (30 to 7200 seconds). Refusals: ErrInvalidOperation,
  /// ErrInvalidManualScript, ErrUnexpectedManualScript, the release's Validate error against
  /// the journal's binding, ErrReleaseReused, ErrOperationReused.
  [[nodiscard]] Status Enqueue(std::string_view id, std::string_view kind, const Release& release,
                               const gosem::Time& now,
                               const std::optional<ScriptRequest>& request = std::nullopt);
  /// Claims the first queued operation ("starting", started now, its deadline after the
  /// job's timeout, the script's timeout or 30 minutes) and returns a copy of it; nothing
  /// while an operation is starting or running. Fails with ErrUnknownOutcome when the first
  /// unfinished started operation is "unknown".
  [[nodiscard]] Expected<std::optional<Operation>> Claim(const gosem::Time& now);
  /// Records the container of a "starting" operation, which becomes "running". Fails with
  /// ErrUnknownOperation or ErrInvalidContainerStart.
  [[nodiscard]] Status Started(std::string_view id, std::string_view container,
                               const gosem::Time& now);
  /// Records the outcome ("succeeded", "failed" or "unknown") of a started operation; a
  /// known outcome needs `confirmed` (the container was seen terminated). A successful deploy
  /// or rollback makes its release the active one of its stage and installs its schedule.
  /// Repeating a recorded outcome changes nothing. Fails with ErrInvalidOutcome,
  /// ErrUnknownOperation, ErrAlreadyFinished, ErrTerminationUnconfirmed,
  /// ErrFinishBeforeStart, or the scheduler's error unchanged.
  [[nodiscard]] Status Finish(std::string_view id, std::string_view outcome, bool confirmed,
                              const gosem::Time& now);
  /// Finish with a confirmed outcome that came from outside: marks the operation reconciled
  /// and records `container` when it has none (empty keeps the recorded one). Fails as Finish
  /// does and with ErrContainerChanged.
  [[nodiscard]] Status ConfirmExternal(std::string_view id, std::string_view outcome,
                                       std::string_view container, const gosem::Time& now);
  /// Replaces the log of the operation. Fails with ErrUnknownOperation.
  [[nodiscard]] Status RecordLog(std::string_view id, std::string_view log);
  /// Asks for the operation to be cancelled: a queued one fails at once (its event dated its
  /// creation), a started one gets its deadline moved to its start. An unknown id is no
  /// error.
  [[nodiscard]] Status CancelOperation(std::string_view id);
  /// The same as CancelOperation.
  [[nodiscard]] Status CancelScript(std::string_view id);
  /// After a restart: every "starting" or "running" operation, and every running scheduled
  /// run, becomes "unknown".
  [[nodiscard]] Status Recover(const gosem::Time& now);

  // Schedules, acknowledgement and retention.

  /// While nothing is queued, started or unknown: makes at most one "schedule" operation of
  /// the first stage (by name) whose active release has a job due at `now`. The scheduler's
  /// errors are returned unchanged.
  [[nodiscard]] Status Tick(const gosem::Time& now);
  /// The gateway's check and record of a scheduled run the orchestrator asks it to start:
  /// the release must be the active one of its stage and unchanged, the job one of its
  /// schedule, the run and operation ids those the orchestrator's Tick makes. Repeating it
  /// changes nothing. Fails with ErrScheduleNotActive, ErrJobNotApproved, ErrInvalidRunID,
  /// ErrInvalidScheduledOperationID, ErrScheduledOperationReused, or Normalize's error.
  [[nodiscard]] Status AcceptScheduled(const Operation& operation, const Release& release,
                                       const gosem::Time& now);
  /// Drops the held events up to `sequence`. Fails with ErrInvalidAcknowledgement below the
  /// acknowledged number or above the last event's.
  [[nodiscard]] Status Acknowledge(uint64_t sequence);
  /// The releases still needed (active, the newest 10 successful versions per stage,
  /// unfinished operations', held events'), by id.
  std::map<std::string, Release> Retained() const;
  /// Removes the releases Retained leaves out, with their scheduler states and operations.
  [[nodiscard]] Status ForgetUnretained();

 private:
  Journal(std::unique_ptr<fs::FileSystem> dir, std::unique_ptr<fs::FileLock> lock, State state);

  // Applies `change` to a copy of the state and persists the result when it differs.
  [[nodiscard]] Status transaction(const std::function<Status(State&)>& change);
  [[nodiscard]] Status persist(const State& state);

  mutable std::mutex mu_;
  std::unique_ptr<fs::FileSystem> dir_;   // the journal directory
  std::unique_ptr<fs::FileLock> lock_;    // guarded by mu_; null once closed
  State state_;                           // guarded by mu_
  std::optional<Error> fault_;            // guarded by mu_
};

/// The releases `state` still needs (see Journal::Retained).
std::map<std::string, Release> retained(const State& state);

namespace detail {

/// Drops the earliest finished script and schedule operations no held event names until at
/// most kMaxFinishedOperations of them are left; other operations stay, in order.
void pruneOperations(State& state);
/// Appends the event of `operation`'s current status at `at` (in UTC), numbered one above
/// the state's sequence.
void event(State& state, const Operation& operation, const gosem::Time& at);
/// The invariants a stored state must keep; ErrInvalidJournalState with the broken rule.
[[nodiscard]] Status validate(const State& state);
/// The first operation with `id`, or null.
Operation* findOperation(State& state, std::string_view id);

}  // namespace detail

}  // namespace vorn::orchestrator
