#pragma once
// The durable scheduler state: the installed definition, each job's activation and next due
// time, and the run history, with the four operations that drive it (Apply, Recover, Claim,
// Finish). A plain value without storage, clock or lock: callers pass the current instant,
// serialise access and persist the result (StateJson is the one reader and writer of its JSON
// form). Every operation that fails leaves the state as it was.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/record.h"
#include "scripts/sservices/scheduler/job.h"

namespace vorn::scheduler {

/// The most runs Finish keeps in the history (runs neither "succeeded" nor "failed" are never
/// removed, so the history may hold more of those).
inline constexpr size_t kMaxRuns = 1000;

/// Run statuses.
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kUnknown = "unknown";

/// The scheduling state of one job version.
struct JobState {
  std::string Fingerprint;  // the job's Fingerprint when this version was activated
  gosem::Time ActivatedAt = kZeroInstant;
  gosem::Time Next = kZeroInstant;  // the zero instant: no further run

  friend bool operator==(const JobState&, const JobState&) = default;
};

/// One execution of a job.
struct Run {
  gosem::Time ActivatedAt = kZeroInstant;  // of the job version that produced the run
  std::string ID;                          // 64 lower-case hexadecimal digits
  scheduler::Job Job;                      // the job as it was when claimed
  std::string Fingerprint;
  gosem::Time ScheduledAt = kZeroInstant;  // the due instant the run was claimed for
  gosem::Time StartedAt = kZeroInstant;    // the claim
  gosem::Time FinishedAt = kZeroInstant;   // the zero instant while running
  std::string Status;                      // kRunning, kSucceeded, kFailed or kUnknown

  friend bool operator==(const Run&, const Run&) = default;
};

struct State {
  int64_t Schema = 1;
  scheduler::Definition Definition;
  std::map<std::string, JobState> Jobs;  // by job name
  std::vector<Run> Runs;                 // oldest first

  friend bool operator==(const State&, const State&) = default;

  /// Installs `definition` at `now`: every job is normalized (a copy; the error is returned
  /// unchanged) and sorted by name; an entry whose fingerprint is unchanged is kept, any other
  /// job is activated at `now` with its next due time after now minus one nanosecond (a
  /// run-once "at" job is due at its instant even when that has passed); entries of jobs no
  /// longer declared go; the history stays. Fails with "invalid scheduler definition" (a
  /// schema other than 1, more than 500 jobs) or "duplicate job" (kInvalidArgument).
  [[nodiscard]] Status Apply(const scheduler::Definition& definition, const gosem::Time& now);
  /// After an interruption: every "running" run becomes "unknown", finished at `now`; every
  /// "skip" job whose next time has passed gets its next time after `now`.
  void Recover(const gosem::Time& now);
  /// The run that may start at `now`: none while a run is "running", the due job with the
  /// earliest next time (ties to the smaller name) otherwise, appended to the history as
  /// "running". Fails with "scheduler has an execution with unknown outcome; reconcile it
  /// before further execution" (kFailedPrecondition) when the first unfinished run of the
  /// history is "unknown", and "duplicate scheduler execution" (kAlreadyExists) when the run's
  /// id is in the history already.
  [[nodiscard]] Expected<std::optional<Run>> Claim(const gosem::Time& now);
  /// Records the outcome `result` of run `id` at `now`; a known outcome of the job's current
  /// version schedules its next time after `now`; then the history is trimmed to kMaxRuns.
  /// Fails with "invalid execution result" (kInvalidArgument), "unknown execution"
  /// (kNotFound), "execution is already finished" (kFailedPrecondition) or "execution finish
  /// precedes start" (kInvalidArgument).
  [[nodiscard]] Status Finish(std::string_view id, std::string_view result,
                              const gosem::Time& now);
};

/// Schema 1, an empty definition of schema 1, no entries, no runs.
State NewState();

/// The id of a run: SHA-256 hex of "name/fingerprint/activation/scheduled", the instants in
/// RFC 3339 with up to nine fraction digits.
std::string RunID(std::string_view name, std::string_view fingerprint,
                  const gosem::Time& activated_at, const gosem::Time& scheduled_at);

/// The JSON members of the records (keys in record order; "jobs" an object in key order,
/// "runs" [] when empty; instants as Go's time.Time text). Unknown members are ignored by
/// Read and refused at every depth by ReadStrict, as the state file is read; the tables are
/// fallible (an instant whose year is outside 0..9999 cannot be
/// written): write with TryWrite.
const json::Record<JobState>& JobStateJson();
const json::Record<Run>& RunJson();
const json::Record<State>& StateJson();

}  // namespace vorn::scheduler
