#pragma once
// Scheduled jobs: the job record and a complete set of them (Definition) with their JSON form,
// the add:job declaration language (Parse), the canonical form of a job (Normalize) and its
// fingerprint, the next due time of a job, and the preparation hook through which a caller
// takes over the declarations of the scheduler command.
//
// Every error is kInvalidArgument with the texts below; wrapped errors keep their cause.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/record.h"

namespace vorn::scheduler {

/// The most jobs a definition holds (and the most commands a declarations text may hold).
inline constexpr size_t kMaxJobs = 500;
/// The most daily times of one job.
inline constexpr size_t kMaxDailyTimes = 96;
/// The days nextDaily looks at, from the reference day on: 400 Gregorian years.
inline constexpr int64_t kMaxDailySearchDays = 146097;

/// One scheduled job. Exactly one of Every, At, After and DailyAt is set; the day filters and
/// the zone go only with DailyAt. Members in the order of the JSON form, which the fingerprint
/// depends on; empty optional members are left out of it.
struct Job {
  std::string Name;    // "^[a-z][a-z0-9_-]{0,62}$"
  std::string Script;  // a clean project path to a .vorn file
  std::string Stage;   // optional; the pattern of Name
  std::string Every;   // optional; a canonical duration of at least 1s
  std::string At;      // optional; "2026-11-01T08:00:00Z": UTC, whole seconds
  std::string After;   // optional; a canonical duration of at least 1s
  std::vector<std::string> DailyAt;  // optional; unique sorted "HH:MM", at most 96
  std::vector<std::string> Weekdays;  // optional; unique sorted "fri", "mon", ...
  std::vector<int64_t> MonthDays;     // optional; unique sorted 1..31
  std::string Timezone;  // with DailyAt: an IANA zone name, "UTC" by default
  std::string Missed;    // "skip" (default) or "run-once"
  std::string Overlap;   // "skip"
  std::string Timeout;   // a canonical duration in (0, 24h]; "30m0s" by default

  friend bool operator==(const Job&, const Job&) = default;

  /// Validates the job and rewrites it into its canonical form, or returns the first failure
  /// in this order (the steps before it have rewritten their members):
  ///   "invalid name", "invalid stage",
  ///   "script must be a normalized path to a project-owned .vorn file",
  ///   "choose exactly one of every, at, after or daily-at",
  ///   "every/after must be a fixed duration of at least 1s (for example 5m or 24h)",
  ///   "at must be an RFC3339 timestamp with an offset or Z",
  ///   "timezone and day filters require daily-at",
  ///   "timezone must be UTC or an explicit IANA zone", "invalid timezone",
  ///   "at most 96 daily times are allowed", "daily-at must contain unique HH:MM times",
  ///   "weekdays must contain unique mon,tue,wed,thu,fri,sat,sun values",
  ///   "month-days must contain unique numbers from 1 to 31",
  ///   "missed must be skip or run-once", "overlap currently supports only skip",
  ///   "timeout must be positive and no greater than 24h".
  /// A normalized job is left unchanged.
  [[nodiscard]] Status Normalize();
  /// The SHA-256 of the job's compact JSON form as 64 lower-case hexadecimal digits; for
  /// normalized jobs.
  std::string Fingerprint() const;
  /// The next due instant (in UTC) strictly after `reference`, for a job activated at
  /// `activation` (every: the first point of the grid activation + k·every after the
  /// reference; after: activation + after; at: the instant; daily-at: the first accepted
  /// wall-clock time of the zone after the reference); nullopt when there is none or the job
  /// cannot say (an unusable member). Expects a normalized job.
  std::optional<gosem::Time> Next(const gosem::Time& activation,
                                  const gosem::Time& reference) const;
};

/// A complete set of declared jobs: Schema 1, jobs sorted by name, names unique.
struct Definition {
  int64_t Schema = 1;
  std::vector<Job> Jobs;

  friend bool operator==(const Definition&, const Definition&) = default;
};

/// The JSON members of the records. Read as json.Unmarshal reads them (unknown members
/// ignored; the scheduler's own state file refuses them with ReadStrict); null reads as
/// nothing. A Definition with no jobs writes "jobs": [].
const json::Record<Job>& JobJson();
const json::Record<Definition>& DefinitionJson();

/// The definition declared by `text`, a script of add:job lines (numbered n by commands, not
/// by text lines): schema 1, normalized jobs sorted by name. Fails with
/// "scheduler definitions: %w" (the script's syntax error), "scheduler supports at most 500
/// jobs" (more than 500 commands, before any is looked at), "scheduler line %d: only add:job
/// is allowed", "scheduler line %d: %w" (the option words: "expected a named job option",
/// "unsupported job option --%s", "duplicate job option --%s", "--%s requires a value",
/// "--%s cannot be empty"), "job %s: invalid month day", "job %s: %w" (Normalize's error) or
/// "duplicate scheduler job %s".
[[nodiscard]] Expected<Definition> Parse(std::string_view text);

/// What a caller does with the declarations of a scheduler command instead of installing them.
using PreparationHook = std::function<Status(const Definition&)>;

/// `ctx` carrying `hook`.
Context WithPreparation(const Context& ctx, PreparationHook hook);
/// Whether `ctx` carries a hook and, when it does, the hook's result for `definition` (the hook
/// is called once).
struct Prepared {
  bool handled = false;
  Status status;
};
[[nodiscard]] Prepared Prepare(const Context& ctx, const Definition& definition);

/// The zero instant (0001-01-01T00:00:00Z), which stands for "none".
inline constexpr gosem::Time kZeroInstant{-62135596800, 0, 0};
/// Whether `t` is the zero instant, in whatever offset it is shown.
inline bool IsZeroInstant(const gosem::Time& t) {
  return t.unix_seconds == kZeroInstant.unix_seconds && t.nanos == 0;
}

}  // namespace vorn::scheduler
