/*
 * Turns a text of add:job lines into a checked, name-sorted set of jobs and works out when a job
 * is next due. Parse drives the first path: ParseOptions collects the option words, JobOf fills a
 * raw Job from them, and Job::Normalize validates and rewrites it. Fingerprint and Next rely on
 * that canonical form, so a Job obtained in another way has to pass through Normalize before them.
 * Next computes interval and one-time jobs by arithmetic and hands daily jobs to NextDaily, which
 * walks the calendar with AcceptDay and WallTime. WithPreparation and Prepare pass a hook along in
 * the Context, apart from both paths.
 */
#include "scripts/sservices/scheduler/job.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "app/terminal/syntax/script_parser.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "platform/timezone/location.h"
#include "scripts/sservices/scheduler/instant.h"

namespace vorn::scheduler {
namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kMinInterval = std::chrono::seconds(1);
constexpr nanoseconds kMaxTimeout = std::chrono::hours(24);
constexpr std::string_view kDefaultTimeout = "30m0s";

// ParseOptions refuses a name that is not listed here. A new option needs an entry here and a
// matching read in JobOf; with the entry alone it would be accepted and then ignored.
constexpr std::array<std::string_view, 13> kJobOptions = {
    "name",       "script",   "stage",   "every",  "at",      "after",  "daily-at",
    "weekdays",   "month-days", "timezone", "missed", "overlap", "timeout"};
// The order matters: AcceptDay uses the position as the weekday number, with sun as 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "^[a-z][a-z0-9_-]{0,62}$"
bool IsJobName(std::string_view s) {
  // The length is checked first, so s[0] is not read from an empty name.
  if (s.empty() || s.size() > 63 || !IsLower(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return IsLower(c) || IsDigit(c) || c == '_' || c == '-'; });
}

// "^[A-Za-z0-9_./-]+\.vorn$", clean, not absolute, not above the project or in .vorn/.
bool IsProjectScript(std::string_view s) {
  constexpr std::string_view kSuffix = ".vorn";
  // The size test uses <=, so a bare ".vorn" with nothing before the suffix is refused.
  if (s.size() <= kSuffix.size() || !s.ends_with(kSuffix)) return false;
  const bool allowed = std::all_of(s.begin(), s.end(), [](char c) {
    return IsLower(c) || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '.' ||
           c == '/' || c == '-';
  });
  // Comparing with the cleaned path refuses spellings such as "./a.vorn", "a//b.vorn" and
  // "a/../b.vorn", so one script has one spelling in the job and its fingerprint.
  if (!allowed || s.starts_with("/") || gosem::Clean(s) != s) return false;
  // Cleaning keeps a leading ".." of a relative path, so that case needs its own check. After
  // cleaning, ".." can stand only at the front, which makes a prefix test enough.
  return !s.starts_with("../") && !s.starts_with(".vorn/");
}

std::unexpected<Error> Invalid(std::string_view message) {
  return FailInvalid(std::string(message));
}

// A duration text of at least one second, in its canonical form.
Expected<std::string> Interval(std::string_view text) {
  const Expected<nanoseconds> d = gosem::ParseDuration(text);
  if (!d || *d < kMinInterval) {
    return Invalid("every/after must be a fixed duration of at least 1s (for example 5m or 24h)");
  }
  // Formatting the parsed value again gives equal lengths one text: "30m" and "1800s" both become
  // "30m0s", so they do not lead to different fingerprints.
  return gosem::FormatDuration(*d);
}

// "HH:MM" with hours 00..23 and minutes 00..59.
bool IsDailyTime(std::string_view s) {
  if (s.size() != 5 || s[2] != ':') return false;
  if (!IsDigit(s[0]) || !IsDigit(s[1]) || !IsDigit(s[3]) || !IsDigit(s[4])) return false;
  // The first minute digit alone bounds the minutes, because any second digit keeps them at 59 or
  // below. "23:59" passes and "24:00" fails on the hour. The fixed width also makes text order the
  // same as time order, which the sorting of DailyAt relies on.
  return (s[0] - '0') * 10 + (s[1] - '0') <= 23 && s[3] <= '5';
}

// Takes the items by value and sorts that copy, so that equal items become neighbours while the
// caller's list keeps its order.
template <class T>
bool HasRepeats(std::vector<T> items) {
  std::sort(items.begin(), items.end());
  return std::adjacent_find(items.begin(), items.end()) != items.end();
}

// Checks and sorts the members that go with DailyAt; Normalize calls it only when DailyAt is not
// empty. Empty Weekdays or MonthDays pass and mean no restriction of that kind.
Status NormalizeDaily(Job& job) {
  if (job.Timezone.empty()) job.Timezone = "UTC";
  // Refused by name before the lookup, so the result does not depend on what the zone loader makes
  // of "Local".
  if (job.Timezone == "Local") return Invalid("timezone must be UTC or an explicit IANA zone");
  if (!timezone::LoadLocation(job.Timezone)) return Invalid("invalid timezone");
  if (job.DailyAt.size() > kMaxDailyTimes) return Invalid("at most 96 daily times are allowed");
  if (!std::all_of(job.DailyAt.begin(), job.DailyAt.end(), [](const std::string& t) {
        return IsDailyTime(t);
      }) ||
      HasRepeats(job.DailyAt)) {
    return Invalid("daily-at must contain unique HH:MM times");
  }
  std::sort(job.DailyAt.begin(), job.DailyAt.end());
  if (!std::all_of(job.Weekdays.begin(), job.Weekdays.end(),
                   [](const std::string& day) {
                     return std::find(kWeekdays.begin(), kWeekdays.end(), day) != kWeekdays.end();
                   }) ||
      HasRepeats(job.Weekdays)) {
    return Invalid("weekdays must contain unique mon,tue,wed,thu,fri,sat,sun values");
  }
  // This is alphabetical order (fri before mon), not calendar order. That is enough for a
  // canonical form, since AcceptDay merely searches the list.
  std::sort(job.Weekdays.begin(), job.Weekdays.end());
  if (!std::all_of(job.MonthDays.begin(), job.MonthDays.end(),
                   [](int64_t day) { return day >= 1 && day <= 31; }) ||
      HasRepeats(job.MonthDays)) {
    return Invalid("month-days must contain unique numbers from 1 to 31");
  }
  std::sort(job.MonthDays.begin(), job.MonthDays.end());
  return Ok();
}

// The option words of one add:job line, by option name.
Expected<std::map<std::string, std::string, std::less<>>> ParseOptions(
    std::span<const std::string> words) {
  std::map<std::string, std::string, std::less<>> options;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (!word.starts_with("--")) return Invalid("expected a named job option");
    const std::string_view rest = word.substr(2);
    // Only the first '=' separates name and value, so a value may contain more of them. Without
    // one, find returns npos and the substr below takes the whole rest as the name.
    const size_t equals = rest.find('=');
    const std::string name(rest.substr(0, equals));
    if (std::find(kJobOptions.begin(), kJobOptions.end(), name) == kJobOptions.end()) {
      return FailInvalid("unsupported job option --{}", name);
    }
    if (options.contains(name)) return FailInvalid("duplicate job option --{}", name);
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(rest.substr(equals + 1));
    } else {
      // A following word that starts with "--" is taken as the next option, not as a value. A
      // value that begins that way has to be written as --name=value.
      if (i + 1 == words.size() || std::string_view(words[i + 1]).starts_with("--")) {
        return FailInvalid("--{} requires a value", name);
      }
      // Advancing i consumes the value word, so the loop does not read it as an option.
      value = words[++i];
    }
    // Refusing empty values lets JobOf use an empty string to mean that the option was not given.
    if (value.empty()) return FailInvalid("--{} cannot be empty", name);
    options.emplace(name, std::move(value));
  }
  return options;
}

// Pieces are copied out of the text and not trimmed: in "07:00, 08:00" the second piece is six
// characters long and later fails IsDailyTime.
std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view piece : gosem::SplitString(text, ",")) out.emplace_back(piece);
  return out;
}

// The job one add:job line declares (not normalized).
Expected<Job> JobOf(const std::map<std::string, std::string, std::less<>>& options) {
  const auto get = [&options](std::string_view name) -> std::string {
    const auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  };
  Job job{.Name = get("name"),
          .Script = get("script"),
          .Stage = get("stage"),
          .Every = get("every"),
          .At = get("at"),
          .After = get("after"),
          .Timezone = get("timezone"),
          .Missed = get("missed"),
          .Overlap = get("overlap"),
          .Timeout = get("timeout")};
  if (const std::string daily = get("daily-at"); !daily.empty()) job.DailyAt = SplitAtCommas(daily);
  if (const std::string days = get("weekdays"); !days.empty()) {
    // Lower-casing happens here and not in Normalize, so "Mon" is accepted in a declaration but
    // refused in a Job filled in directly.
    job.Weekdays = SplitAtCommas(gosem::ToLowerString(days));
  }
  if (const std::string days = get("month-days"); !days.empty()) {
    for (const std::string_view piece : gosem::SplitString(days, ",")) {
      // Only the number syntax is checked here; the range 1 to 31 and repeats are left to
      // NormalizeDaily. This failure therefore comes before any that Normalize reports, even one
      // about the name.
      const Expected<int64_t> day = gosem::ParseInt(piece, 10, 64);
      if (!day) return FailInvalid("job {}: invalid month day", job.Name);
      job.MonthDays.push_back(*day);
    }
  }
  return job;
}

// The day filters of a daily job for the civil date `day` (days since 1970-01-01).
bool AcceptDay(const Job& job, int64_t day) {
  const gosem::CivilTime date = gosem::CivilOf(gosem::Time{day * kSecondsPerDay, 0, 0});
  if (!job.Weekdays.empty()) {
    // Day 0 was a Thursday, hence the + 4: (0 + 4) % 7 = 4, "thu". The second + 7 and % 7 keep the
    // index non-negative before 1970: day -5 gives -1, then 6, "sat".
    const std::string_view weekday = kWeekdays[static_cast<size_t>(((day + 4) % 7 + 7) % 7)];
    if (std::find(job.Weekdays.begin(), job.Weekdays.end(), weekday) == job.Weekdays.end()) {
      return false;
    }
  }
  // Both filters must accept the day when both are set: "fri" with 13 selects Fridays the 13th,
  // not every Friday and every 13th.
  if (!job.MonthDays.empty() &&
      std::find(job.MonthDays.begin(), job.MonthDays.end(), date.day) == job.MonthDays.end()) {
    return false;
  }
  return true;
}

// The earliest instant at which the zone's wall clock shows `day` (days since 1970-01-01),
// `hour` and `minute`; nullopt when the zone skips that time on that day.
std::optional<gosem::Time> WallTime(const timezone::Location& zone, int64_t day, int hour,
                                    int minute) {
  // The wanted wall time is first counted as if it were UTC; subtracting a zone offset then gives
  // a candidate instant.
  const int64_t base = day * kSecondsPerDay + hour * 3600 + minute * 60;
  const gosem::CivilTime want = gosem::CivilOf(gosem::Time{base, 0, 0});
  // The zone's offsets from two days before to two days after, every six hours.
  std::vector<int32_t> offsets;
  // Probing on both sides collects the offsets before and after a nearby clock change, without
  // needing the moment of the change itself.
  for (int64_t probe = -8; probe <= 8; ++probe) {
    const int32_t offset = zone.OffsetAt(base + probe * 6 * 3600);
    if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) {
      offsets.push_back(offset);
    }
  }
  std::optional<gosem::Time> earliest;
  for (const int32_t offset : offsets) {
    const gosem::Time candidate{base - offset, 0, 0};
    const gosem::CivilTime shown = zone.CivilAt(candidate);
    // Converting back rejects an offset that is not in force at the candidate. When clocks jump
    // from 02:00 to 03:00, offsets -5h and -4h turn 02:30 into 07:30Z and 06:30Z, which show 03:30
    // and 01:30, so neither remains.
    if (shown.year != want.year || shown.month != want.month || shown.day != want.day ||
        shown.hour != want.hour || shown.minute != want.minute) {
      continue;
    }
    // When clocks go back, a wall time occurs twice and both candidates pass. For 01:30 with
    // offsets -4h and -5h they are 05:30Z and 06:30Z; keeping the earlier makes the job due once.
    if (!earliest || candidate.unix_seconds < earliest->unix_seconds) earliest = candidate;
  }
  return earliest;
}

// Tries the accepted days in order, starting with the date the zone shows at the reference, and
// returns the first time after it. This relies on DailyAt being sorted, since later times of the
// same day are not compared.
std::optional<gosem::Time> NextDaily(const Job& job, const gosem::Time& reference) {
  const Expected<timezone::Location> zone = timezone::LoadLocation(job.Timezone);
  if (!zone) return std::nullopt;
  const gosem::CivilTime first = zone->CivilAt(reference);
  // Midnight counted with offset 0 is a whole multiple of a day, so the division is exact for
  // dates before 1970 too.
  const int64_t first_day =
      gosem::TimeOf(gosem::CivilTime{.year = first.year, .month = first.month, .day = first.day},
                    0)
          .unix_seconds /
      kSecondsPerDay;
  for (int64_t day = first_day; day < first_day + kMaxDailySearchDays; ++day) {
    if (!AcceptDay(job, day)) continue;
    for (const std::string& time : job.DailyAt) {
      if (!IsDailyTime(time)) continue;
      const int hour = (time[0] - '0') * 10 + (time[1] - '0');
      const int minute = (time[3] - '0') * 10 + (time[4] - '0');
      const std::optional<gosem::Time> at = WallTime(*zone, day, hour, minute);
      // The comparison is strict, so passing the last due time as the reference moves on to the
      // next one. Times already past today and times the zone skips both fall through to the next
      // candidate.
      if (at && Before(reference, *at)) return at;
    }
  }
  return std::nullopt;
}

}  // namespace

// The table is built on first use and shared afterwards. Its layout feeds Fingerprint: renaming or
// reordering members changes existing fingerprints, while a new optional member leaves those of
// jobs without it unchanged.
const json::Record<Job>& JobJson() {
  static const json::Record<Job> table = json::Fields<Job>("scheduler.Job")
                                             .Text("name", &Job::Name)
                                             .Text("script", &Job::Script)
                                             .OptionalText("stage", &Job::Stage)
                                             .OptionalText("every", &Job::Every)
                                             .OptionalText("at", &Job::At)
                                             .OptionalText("after", &Job::After)
                                             .List("daily_at", &Job::DailyAt, json::kOmitEmpty)
                                             .Go("DailyAt")
                                             .List("weekdays", &Job::Weekdays, json::kOmitEmpty)
                                             .List("month_days", &Job::MonthDays, json::kOmitEmpty)
                                             .Go("MonthDays")
                                             .OptionalText("timezone", &Job::Timezone)
                                             .Text("missed", &Job::Missed)
                                             .Text("overlap", &Job::Overlap)
                                             .Text("timeout", &Job::Timeout);
  return table;
}

const json::Record<Definition>& DefinitionJson() {
  static const json::Record<Definition> table = json::Fields<Definition>("scheduler.Definition")
                                                    .Int("schema", &Definition::Schema)
                                                    .List("jobs", &Definition::Jobs, JobJson());
  return table;
}

Status Job::Normalize() {
  if (!IsJobName(Name)) return Invalid("invalid name");
  if (!Stage.empty() && !IsJobName(Stage)) return Invalid("invalid stage");
  if (!IsProjectScript(Script)) {
    return Invalid("script must be a normalized path to a project-owned .vorn file");
  }
  // Each non-empty member adds one, so none gives 0 and every together with daily-at gives 2; both
  // are refused.
  const int kinds = !Every.empty() + !At.empty() + !After.empty() + !DailyAt.empty();
  if (kinds != 1) return Invalid("choose exactly one of every, at, after or daily-at");
  if (!Every.empty()) {
    VORN_ASSIGN_OR_RETURN(Every, Interval(Every), "");
  }
  if (!After.empty()) {
    VORN_ASSIGN_OR_RETURN(After, Interval(After), "");
  }
  // An offset is folded into UTC: "2026-11-01T10:00:00.9+02:00" becomes "2026-11-01T08:00:00Z".
  if (!At.empty()) {
    const Expected<gosem::Time> at = gosem::ParseRfc3339(At);
    if (!at) return Invalid("at must be an RFC3339 timestamp with an offset or Z");
    // Whole seconds in UTC: the fraction is dropped.
    At = gosem::FormatRfc3339(gosem::Time{at->unix_seconds, 0, 0});
  }
  if (DailyAt.empty()) {
    // Next reads these members only for daily jobs, so accepting them elsewhere would silently
    // ignore them.
    if (!Timezone.empty() || !Weekdays.empty() || !MonthDays.empty()) {
      return Invalid("timezone and day filters require daily-at");
    }
  } else {
    VORN_TRY(NormalizeDaily(*this), "");
  }
  if (Missed.empty()) Missed = "skip";
  if (Missed != "skip" && Missed != "run-once") return Invalid("missed must be skip or run-once");
  if (Overlap.empty()) Overlap = "skip";
  if (Overlap != "skip") return Invalid("overlap currently supports only skip");
  if (Timeout.empty()) Timeout = std::string(kDefaultTimeout);
  const Expected<nanoseconds> timeout = gosem::ParseDuration(Timeout);
  // The one-second minimum of every and after does not apply here; any positive length up to and
  // including 24h passes.
  if (!timeout || timeout->count() <= 0 || *timeout > kMaxTimeout) {
    return Invalid("timeout must be positive and no greater than 24h");
  }
  Timeout = gosem::FormatDuration(*timeout);
  return Ok();
}

// Missed, Overlap and Timeout are written even when empty, so a job hashed before Normalize has
// filled in the defaults gets a different fingerprint from the same job afterwards.
std::string Job::Fingerprint() const {
  const crypto::Sha256Digest digest = crypto::Sha256(json::WriteCompact(JobJson().Write(*this)));
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<gosem::Time> Job::Next(const gosem::Time& activation,
                                     const gosem::Time& reference) const {
  if (!Every.empty()) {
    const Expected<nanoseconds> every = gosem::ParseDuration(Every);
    if (!every || every->count() <= 0) return std::nullopt;
    const Nanos d = every->count();
    const Nanos first = NanosOf(activation) + d;
    const Nanos r = NanosOf(reference);
    // Covers a reference before the first grid point, including one before the activation, where
    // the remainder below would be negative and could lead to a point too early.
    if (r < first) return InstantOf(first);
    // With activation 10:00 and every 5m, a reference of 10:12 leaves a remainder of 2m and gives
    // 10:15. A reference exactly on 10:15 leaves 0 and gives 10:20, never the reference itself.
    return InstantOf(r + (d - (r - NanosOf(activation)) % d));
  }
  if (!After.empty()) {
    const Expected<nanoseconds> after = gosem::ParseDuration(After);
    if (!after) return std::nullopt;
    const Nanos due = NanosOf(activation) + after->count();
    // The job is due once: with activation 10:00 and after 30m, a reference of 10:29 gives 10:30,
    // and 10:30 itself gives nothing.
    if (due <= NanosOf(reference)) return std::nullopt;
    return InstantOf(due);
  }
  if (!At.empty()) {
    const Expected<gosem::Time> at = gosem::ParseRfc3339(At);
    if (!at || !Before(reference, *at)) return std::nullopt;
    return gosem::Time{at->unix_seconds, at->nanos, 0};
  }
  if (!DailyAt.empty()) return NextDaily(*this, reference);
  return std::nullopt;
}

Expected<Definition> Parse(std::string_view text) {
  Expected<std::vector<std::vector<std::string>>> commands = terminal::ParseCommandsString(text);
  if (!commands) return Fail(Wrapf(commands.error(), "scheduler definitions"));
  if (commands->size() > kMaxJobs) {
    return FailInvalid("scheduler supports at most {} jobs", kMaxJobs);
  }
  Definition definition;
  std::set<std::string, std::less<>> names;
  for (size_t n = 1; n <= commands->size(); ++n) {
    const std::vector<std::string>& words = (*commands)[n - 1];
    if (words.empty() || words[0] != "add:job") {
      return FailInvalid("scheduler line {}: only add:job is allowed", n);
    }
    Expected<std::map<std::string, std::string, std::less<>>> options =
        ParseOptions(std::span<const std::string>(words).subspan(1));
    if (!options) return Fail(Wrapf(options.error(), "scheduler line {}", n));
    VORN_ASSIGN_OR_RETURN(Job job, JobOf(*options), "");
    if (Status normalized = job.Normalize(); !normalized) {
      return Fail(Wrapf(normalized.error(), "job {}", job.Name));
    }
    // The set takes its own copy of the name, so the job can be moved into the definition below.
    if (!names.insert(job.Name).second) {
      return FailInvalid("duplicate scheduler job {}", job.Name);
    }
    definition.Jobs.push_back(std::move(job));
  }
  // Sorting makes the result independent of the order of the lines. Names are unique by now, so no
  // two jobs compare equal.
  std::sort(definition.Jobs.begin(), definition.Jobs.end(),
            [](const Job& a, const Job& b) { return a.Name < b.Name; });
  return definition;
}

namespace {
const ContextKey<PreparationHook> kPreparationKey{"scheduler preparation"};
}  // namespace

Context WithPreparation(const Context& ctx, PreparationHook hook) {
  return ctx.WithValue(kPreparationKey, std::move(hook));
}

Prepared Prepare(const Context& ctx, const Definition& definition) {
  const PreparationHook* hook = ctx.Value(kPreparationKey);
  // An empty std::function counts as no hook, since calling it would throw.
  if (hook == nullptr || !*hook) return Prepared{};
  // handled is true even when the hook fails, so a caller has to look at status as well.
  return Prepared{.handled = true, .status = (*hook)(definition)};
}

}  // namespace vorn::scheduler
