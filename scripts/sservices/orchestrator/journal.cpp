/*
 * Keeps one State in memory equal to the last one written to disk. Open checks the directory,
 * takes the process lock, clears leftover temporary files and loads the state, in that order. From
 * then on a change runs through transaction, which edits a copy, prunes it, persists it and only
 * then replaces the state in memory. The functions in `detail` work on a plain State without
 * locking, so they can be used on that copy.
 */
#include "scripts/sservices/orchestrator/journal.h"

#include <set>
#include <utility>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"

namespace vorn::orchestrator {
namespace {

constexpr std::string_view kStateFile = "journal.json";
constexpr std::string_view kLockFile = "target.lock";
// WriteFile names its temporary files with this prefix and RemoveInterruptedWrites deletes by it,
// so it must not match the state file or the lock file.
constexpr std::string_view kTempPrefix = ".journal-";

// The message names the broken rule, while the sentinel as cause gives every such failure one
// common identity.
Status Broken(std::string_view rule) {
  return Fail(Error::WithCause("invalid journal state: " + std::string(rule),
                               ErrInvalidJournalState()));
}

bool IsKnownKind(std::string_view kind) {
  return kind == kDeploy || kind == kRollback || kind == kScript || kind == kSchedule;
}

bool IsKnownStatus(std::string_view status) {
  return IsUnfinished(status) || status == kSucceeded || status == kFailed;
}

// An "unknown" outcome is not finished, so pruneOperations keeps such an operation.
bool IsFinished(std::string_view status) { return status == kSucceeded || status == kFailed; }

// Nothing is written at this point; the state file first appears with a transaction that changes
// something.
State NewJournalState(const Binding& binding) {
  return State{.Schema = kJournalSchema, .Binding = binding};
}

// The stored state of the journal directory `dir`, or a new one when there is none yet.
Expected<State> Load(const fs::FileSystem& dir, const Binding& binding) {
  Expected<std::string> text = dir.ReadFile(kStateFile, kMaxJournalBytes);
  if (!text) {
    // Only a missing file means a new journal. Any other read error must stop Open, or the next
    // write would replace a history that merely could not be read.
    if (text.error().code() == ErrorCode::kNotFound) return NewJournalState(binding);
    return Fail(text.error());
  }
  Expected<State> state = ReadState(*text);
  if (!state) return Fail(Error::WithCause("invalid journal state: " + state.error().message(),
                                           ErrInvalidJournalState()));
  VORN_TRY(detail::validate(*state), "");
  // Compared after validation, so an intact journal of another binding gets its own error instead
  // of counting as invalid.
  if (!(state->Binding == binding)) return Fail(ErrJournalBinding());
  return state;
}

// Removes the temporary files of writes a killed process left in the journal directory `dir`.
// Called with the lock held, so no write of a live journal is under way; only a temporary
// file's name begins with the prefix, so nothing else is touched.
Status RemoveInterruptedWrites(fs::FileSystem& dir) {
  VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, dir.ReadDir("."), "");
  for (const fs::DirEntry& entry : entries) {
    if (entry.name.starts_with(kTempPrefix)) VORN_TRY(dir.Remove(entry.name), "");
  }
  return Ok();
}

}  // namespace

namespace detail {

// Stops at the first broken rule. Load runs these checks but transaction does not, so each change
// must keep the rules itself; a state that breaks one is refused at the next Open.
Status validate(const State& state) {
  if (state.Schema != kJournalSchema) return Broken("unsupported schema");
  if (Status binding = state.Binding.Validate(); !binding) return Broken(binding.error().message());
  if (state.Acknowledged > state.Sequence) return Broken("acknowledged beyond sequence");
  // Held events must rise strictly within the range above Acknowledged and up to Sequence. With 5
  // acknowledged and a sequence of 8, the numbers 6, 7, 8 pass and so do 6, 8, since gaps are
  // allowed; 5, 9 or a repeated 7 fail.
  uint64_t last = state.Acknowledged;
  for (const Event& held : state.Events) {
    if (held.Sequence <= last || held.Sequence > state.Sequence) {
      return Broken("event numbers out of order");
    }
    last = held.Sequence;
  }
  for (const auto& [id, release] : state.Releases) {
    if (release.ID != id) return Broken("release recorded under another id");
  }
  for (const auto& [stage, id] : state.Active) {
    const auto release = state.Releases.find(id);
    if (release == state.Releases.end() || release->second.Stage != stage) {
      return Broken("active release missing");
    }
  }
  // The views point into state.Operations, which stays unchanged while the set lives.
  std::set<std::string_view> ids;
  int started = 0;
  for (const Operation& operation : state.Operations) {
    if (!ids.insert(operation.ID).second) return Broken("duplicate operation id");
    if (!state.Releases.contains(operation.Release)) return Broken("operation release missing");
    if (!IsKnownKind(operation.Kind) || !IsKnownStatus(operation.Status)) {
      return Broken("unknown operation kind or status");
    }
    // Queued and "unknown" operations do not count towards the limit of one.
    if (operation.Status == kStarting || operation.Status == kRunning) ++started;
  }
  if (started > 1) return Broken("more than one started operation");
  return Ok();
}

void pruneOperations(State& state) {
  std::set<std::string_view> held;
  // These views point into state.Events, so moving the operations further down leaves them valid.
  for (const Event& e : state.Events) held.insert(e.Operation);
  const auto prunable = [&held](const Operation& operation) {
    return (operation.Kind == kScript || operation.Kind == kSchedule) &&
           IsFinished(operation.Status) && !held.contains(operation.ID);
  };
  size_t count = 0;
  for (const Operation& operation : state.Operations) count += prunable(operation) ? 1 : 0;
  if (count <= kMaxFinishedOperations) return;
  // With 1003 prunable operations the excess is 3, and the first three prunable ones in list order
  // go. The excess is never larger than the list, so the reserve below cannot underflow.
  size_t excess = count - kMaxFinishedOperations;
  std::vector<Operation> kept;
  kept.reserve(state.Operations.size() - excess);
  for (Operation& operation : state.Operations) {
    if (excess > 0 && prunable(operation)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(operation));
  }
  state.Operations = std::move(kept);
}

// Copies the operation's current status, so set the new status before calling this. The sequence
// rises first: from 7, the new event is number 8, which keeps it within validate's range.
void event(State& state, const Operation& operation, const gosem::Time& at) {
  ++state.Sequence;
  state.Events.push_back(Event{.Sequence = state.Sequence,
                               .Operation = operation.ID,
                               .Status = operation.Status,
                               .At = gosem::InUTC(at)});
}

// The pointer leads into the Operations vector and must not be used after the vector grows or is
// replaced, as pruneOperations may do.
Operation* findOperation(State& state, std::string_view id) {
  for (Operation& operation : state.Operations) {
    if (operation.ID == id) return &operation;
  }
  return nullptr;
}

}  // namespace detail

Journal::Journal(std::unique_ptr<fs::FileSystem> dir, std::unique_ptr<fs::FileLock> lock,
                 State state)
    : dir_(std::move(dir)), lock_(std::move(lock)), state_(std::move(state)) {}

Journal::~Journal() = default;

Expected<std::unique_ptr<Journal>> Journal::Open(fs::FileSystem& disk, std::string_view dir,
                                                 const Binding& binding) {
  VORN_TRY(binding.Validate(), "");
  VORN_ASSIGN_OR_RETURN(const std::string path, fs::Abs(dir), "");
  VORN_TRY(disk.MakeDirs(fs::DiskName(path), 0700), "");
  // Lstat does not follow a link in the last part of the path, so a linked journal directory is
  // refused here. Links among its parents are accepted and resolved next.
  const Expected<fs::FileInfo> itself = fs::LstatAt(disk, path);
  if (!itself || itself->type != fs::FileType::kDirectory) return Fail(ErrJournalNotDirectory());
  VORN_ASSIGN_OR_RETURN(const std::string resolved, fs::EvalSymlinks(disk, path), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::StatAt(disk, resolved), "");
  // The mask is octal: 0700 leaves 0 and passes, while 0750 leaves 050 and is refused.
  if ((info.permissions & 077) != 0) return Fail(ErrJournalNotPrivate());
#if defined(__unix__) || defined(__APPLE__)
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> view, fs::OpenDirAt(disk, resolved), "");
  // Failure to try the lock is an error, whereas a null lock means another holder has it.
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> lock, view->TryLockFile(kLockFile, 0600),
                        "");
  if (lock == nullptr) return Fail(ErrJournalLocked());
  VORN_TRY(RemoveInterruptedWrites(*view), "");
  VORN_ASSIGN_OR_RETURN(State state, Load(*view, binding), "");
  return std::unique_ptr<Journal>(new Journal(std::move(view), std::move(lock), std::move(state)));
#else
  return Fail(ErrNoProcessLocks());
#endif
}

Status Journal::Close() {
  const std::scoped_lock lock(mu_);
  // A null lock_ is also the mark of a closed journal that transaction tests. The state stays in
  // place for Snapshot.
  lock_.reset();
  return Ok();
}

State Journal::Snapshot() const {
  const std::scoped_lock lock(mu_);
  return state_;
}

Status Journal::transaction(const std::function<Status(State&)>& change) {
  const std::scoped_lock lock(mu_);
  if (lock_ == nullptr) return Fail(ErrJournalClosed());
  // A fault is permanent for this object: after a failed write the file may hold either the old or
  // the new state, so memory can no longer be assumed to match it.
  if (fault_) return Fail(*fault_);
  State copy = state_;
  VORN_TRY(change(copy), "");
  // Pruning comes before the comparison, so a change that leaves too many finished operations is
  // trimmed in the same write.
  detail::pruneOperations(copy);
  // An unchanged copy costs no write, which is how a repeated call can succeed without touching
  // the disk.
  if (copy == state_) return Ok();
  if (Status written = persist(copy); !written) {
    fault_ = PersistenceFault(written.error());
    return Fail(*fault_);
  }
  state_ = std::move(copy);
  return Ok();
}

Status Journal::persist(const State& state) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, StateJson().TryWrite(state), "encoding journal");
  std::string text = json::WriteCompact(value);
  text.push_back('\n');
  // WriteFile creates the temporary file exclusively with the file's mode, flushes it, renames
  // it over the state file and removes it on every other way out.
  VORN_TRY(dir_->WriteFile(kStateFile, text, 0600,
                           fs::WriteOptions{.temp_prefix = kTempPrefix, .sync = true}),
           "");
  // Flushing the directory makes the rename itself durable. If this fails, the new file may
  // already be in place, yet transaction keeps the old state and records the fault.
  return dir_->SyncDir(".");
}

}  // namespace vorn::orchestrator
