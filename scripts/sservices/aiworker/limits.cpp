// The agents' usage-limit records, the Claude usage report and the limit reports of a run.

#include "scripts/sservices/aiworker/limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"
#include "platform/http/http_date.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

using WallTime = clock::Clock::WallTime;
using Duration = clock::Clock::Duration;

// Keeps a record of usage windows for each agent in the worker's health map and tells the server
// when a run has to wait for a limit. Codex quota readings and Claude's usage output are both
// turned into limitWindow values, which recordLimit merges by name under healthMu, while
// recordLimitAttempt notes when a read was tried and how it ended. A failed read can carry the
// pause asked for by the other side in a limitReadError, and limitRetry weighs that against its
// own steps. reportLimit and reportResumed take a run into and out of waiting, and the functions
// at the end build the environment for the agents.
gosem::Time ToTime(WallTime t) {
  return gosem::AddDuration(
      gosem::Time{}, std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()));
}

// The time from `now` until `t`, as Go's time.Until: saturated at the longest duration, so a
// date centuries ahead cannot overflow.
Duration Until(const gosem::Time& t, WallTime now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // Rounding down keeps the nanoseconds between 0 and 999,999,999 even before the epoch: half a
  // second before it becomes second -1 and 500,000,000 nanoseconds.
  const std::int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  const std::int64_t now_nanos = (since_epoch - std::chrono::seconds(now_seconds)).count();
  const std::int64_t seconds = t.unix_seconds - now_seconds;  // both far from the int64 ends
  // An int64 of nanoseconds holds 9,223,372,036 whole seconds, about 292 years. One less leaves
  // room for the nanosecond difference added below, which is under a second either way.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (seconds > kMaxSeconds) return Duration::max();
  if (seconds < -kMaxSeconds) return Duration::min();
  // The nanosecond difference may be negative: 10 seconds apart with fractions .2 and .7 gives 9.5
  // seconds.
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds) +
                                              std::chrono::nanoseconds(t.nanos - now_nanos));
}

// Both ends are allowed and NaN and the infinities are not, so 100 minus an accepted value stays
// within 0 to 100.
bool Percentage(double p) { return std::isfinite(p) && p >= 0 && p <= 100; }

// The value of a retry-after member: seconds, or the time until an HTTP date; zero for none.
Duration RetryAfterValue(const json::Value& value, WallTime now) {
  std::optional<std::string_view> text = value.IfNumber();
  const bool number = text.has_value();
  if (!number) text = value.IfString();
  if (!text) return Duration::zero();
  // Texts are tried as numbers first, so 30 and "30" mean the same.
  if (const Expected<double> seconds = gosem::ParseFloat(*text, 64); seconds) {
    // The upper bound also guards the cast to an integer duration. A value outside the range
    // counts as no hint at all and is not clamped.
    if (*seconds > 0 && *seconds < kMaxRetryAfterSeconds) {
      return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*seconds));
    }
    return Duration::zero();
  }
  // A number literal that ParseFloat rejects cannot be a date, so it ends here.
  if (number) return Duration::zero();
  if (const std::optional<gosem::Time> date = http::ParseHTTPDate(*text)) {
    // A date in the past gives a negative duration. structuredRetryAfter starts from zero and
    // takes the largest, so such a date has no effect there.
    return Until(*date, now);
  }
  return Duration::zero();
}

// Compares without case, hyphens and underscores, so "Retry-After", "retry_after" and
// "retryAfterSeconds" are all recognised.
bool RetryAfterKey(std::string_view key) {
  std::string normalised;
  for (const char c : key) {
    if (c != '-' && c != '_') normalised.push_back(AsciiToLower(c));
  }
  return normalised == "retryafter" || normalised == "retryafterseconds";
}

Error BadReport(std::string_view what) {
  return Error("invalid Claude usage report: " + std::string(what), ErrorCode::kInvalidArgument);
}

// A text member as Go decodes it into a string: absent or null is "".
Expected<std::string> TextMember(const json::Value& object, std::string_view key) {
  const json::Value* member = object.FindFold(key);
  if (member == nullptr || member->is_null()) return std::string();
  const std::optional<std::string_view> text = member->IfString();
  if (!text) return Fail(BadReport(std::string(key) + " is not a text"));
  return std::string(*text);
}

// The object member `key`, or null when absent or null.
Expected<const json::Value*> ObjectMember(const json::Value& object, std::string_view key) {
  const json::Value* member = object.FindFold(key);
  // Absent and null succeed with a null pointer, so callers must test the value as well as the
  // error. A pointer that is found refers into `object` and is good only as long as that lives.
  if (member == nullptr || member->is_null()) return static_cast<const json::Value*>(nullptr);
  if (!member->is_object()) return Fail(BadReport(std::string(key) + " is not an object"));
  return member;
}

// The display name of a scope member (`model` or `surface`), "" when not given.
Expected<std::string> ScopeName(const json::Value* scope, std::string_view member) {
  if (scope == nullptr) return std::string();
  VORN_ASSIGN_OR_RETURN(const json::Value* named, ObjectMember(*scope, member), "");
  if (named == nullptr) return std::string();
  return TextMember(*named, "display_name");
}

// The windows of one usage report.
Expected<std::vector<limitWindow>> ReportWindows(const json::Value& report) {
  if (!report.is_object()) return Fail(BadReport("not an object"));
  // A member of the wrong JSON type fails the whole report, while an entry that is well formed but
  // of no use, such as one without a percentage, is skipped. No limits at all gives an empty list,
  // not an error.
  std::vector<limitWindow> windows;
  VORN_ASSIGN_OR_RETURN(const json::Value* rate_limits, ObjectMember(report, "rate_limits"), "");
  if (rate_limits == nullptr) return windows;
  const json::Value* limits = rate_limits->FindFold("limits");
  if (limits == nullptr || limits->is_null()) return windows;
  const json::Array* entries = limits->IfArray();
  if (entries == nullptr) return Fail(BadReport("limits is not a list"));
  for (const json::Value& entry : *entries) {
    if (entry.is_null()) continue;  // Go's zero entry: no percent
    if (!entry.is_object()) return Fail(BadReport("a limit is not an object"));
    VORN_ASSIGN_OR_RETURN(const std::string kind, TextMember(entry, "kind"), "");
    VORN_ASSIGN_OR_RETURN(const std::string resets_at, TextMember(entry, "resets_at"), "");
    VORN_ASSIGN_OR_RETURN(const json::Value* scope, ObjectMember(entry, "scope"), "");
    VORN_ASSIGN_OR_RETURN(const std::string model, ScopeName(scope, "model"), "");
    VORN_ASSIGN_OR_RETURN(const std::string surface, ScopeName(scope, "surface"), "");
    const json::Value* percent_value = entry.FindFold("percent");
    // Kept optional to tell a missing percentage from 0: the first skips the entry, the second
    // means that the whole window remains.
    std::optional<double> percent;
    if (percent_value != nullptr && !percent_value->is_null()) {
      const std::optional<std::string_view> literal = percent_value->IfNumber();
      if (!literal) return Fail(BadReport("percent is not a number"));
      const Expected<double> parsed = gosem::ParseFloat(*literal, 64);
      if (!parsed) return Fail(BadReport("percent is out of range"));
      percent = *parsed;
    }
    if (!percent || !Percentage(*percent)) continue;
    // The kind becomes the window's name, with model and surface added when given. For example
    // "weekly_all" with a model X becomes "seven_day:X", so a scoped window never overwrites the
    // general one.
    std::string name = kind == "session" ? "five_hour" : kind == "weekly_all" ? "seven_day" : kind;
    if (!model.empty()) name += ":" + model;
    if (!surface.empty()) name += ":" + surface;
    // The name is the key under which recordLimit stores the window, so an empty one is of no use.
    // The length is checked after the scope names are added, since they count too.
    if (name.empty() || name.size() > kMaxLimitWindowName) continue;
    // An empty reset time is accepted and passed on as unknown. One that is given but cannot be
    // read drops the entry.
    if (!resets_at.empty() && !gosem::ParseRfc3339(resets_at)) continue;
    // Five hours are 300 minutes and seven days are 10,080. Scoped names match neither and get 0.
    // This must come before the name is moved into the window.
    const std::int64_t duration = name == "five_hour" ? 300 : name == "seven_day" ? 10'080 : 0;
    windows.push_back(limitWindow{.Name = std::move(name),
                                  .Remaining = 100 - *percent,
                                  .ResetAt = resets_at,
                                  .DurationMins = duration,
                                  .Source = std::string(kClaudeLimitSource)});
  }
  return windows;
}

// "Z" texts without fractions, as the other resume_at texts are written.
std::string WholeSeconds(WallTime t) {
  // Fractions are cut off, not rounded: 12:00:00.9 is written as 12:00:00.
  return gosem::FormatRfc3339(ToTime(std::chrono::floor<std::chrono::seconds>(t)));
}

// Any agent other than "claude" is taken for Codex, here and in agentDisplayName.
std::string LimitReason(std::string_view agent) {
  return agent == "claude" ? "claude_limit" : "codex_limit";
}

// The "=" has to follow the name directly, so TMP does not match "TMPDIR=/x". The size check keeps
// the index within the entry, and an empty value still matches.
bool Named(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

limitReadError::~limitReadError() = default;

Error newLimitReadError(std::string code, Duration retry_after) {
  // The code serves as both the message and the detail. It is copied here because the original is
  // moved into the detail below.
  std::string message = code;
  return Error::WithDetail(std::move(message), ErrorCode::kUnavailable,
                           std::make_shared<limitReadError>(std::move(code), retry_after));
}

const Error& errLimitsUnsupported() {
  static const Error error{std::string(kLimitsUnsupported)};
  return error;
}

std::string limitTime(WallTime t) { return gosem::FormatRfc3339(ToTime(t)); }

// Merges one window into the agent's record by name. A window with a measured Remaining replaces
// the stored one entirely, including its status. One with only a status changes the status and its
// time and leaves the measurement alone. One with neither changes nothing once the name is known.
void recordLimit(Worker& worker, const std::string& agent, limitWindow window) {
  const std::string now = limitTime(worker.Clock->Now());
  if (window.Remaining) {
    // A percentage out of range drops the window before anything is stored, along with any status
    // it carries.
    if (!Percentage(*window.Remaining)) return;
    window.UpdatedAt = now;
  } else if (window.UpdatedAt.empty()) {
    // Without a measurement, a time given by the caller is kept. It is stored only if the name is
    // new, since a merge into an existing window does not take it over.
    window.UpdatedAt = now;
  }
  if (!window.Status.empty()) window.StatusAt = now;
  const std::scoped_lock lock(worker.healthMu);
  // The first use of an agent creates its entry, so there is no need to register agents
  // beforehand.
  agentHealth& entry = worker.health[agent];
  // A reader that took the old record keeps it: the record is copied, changed and stored back.
  agentLimits record = entry.limits.value_or(agentLimits{});
  const auto same = std::find_if(record.Windows.begin(), record.Windows.end(),
                                 [&](const limitWindow& w) { return w.Name == window.Name; });
  if (same == record.Windows.end()) {
    record.Windows.push_back(std::move(window));
  } else if (window.Remaining) {
    *same = std::move(window);
  } else if (!window.Status.empty()) {
    same->Status = std::move(window.Status);
    same->StatusAt = std::move(window.StatusAt);
  }
  entry.limits = std::move(record);
}

void recordLimitAttempt(Worker& worker, const std::string& agent, WallTime attempt,
                        std::string_view code) {
  const gosem::Time at = ToTime(attempt);
  const std::scoped_lock lock(worker.healthMu);
  agentHealth& entry = worker.health[agent];
  agentLimits record = entry.limits.value_or(agentLimits{});
  if (!record.LastAttemptAt.empty()) {
    // One that cannot be read counts as the earliest.
    const Expected<gosem::Time> last = gosem::ParseRfc3339(record.LastAttemptAt);
    // Attempts are ordered by when they began, not when they ended. If one begun at 10:00 finishes
    // after one begun at 10:01, its result is dropped. An equal time overwrites.
    if (last && gosem::CompareInstants(*last, at) > 0) return;
  }
  record.LastAttemptAt = gosem::FormatRfc3339(at);
  // An empty code marks a successful read and clears the error of an earlier one.
  record.FetchError = std::string(code);
  entry.limits = std::move(record);
}

void recordCodexQuota(Worker& worker, const std::optional<quotaWindow>& primary,
                      const std::optional<quotaWindow>& secondary) {
  const std::pair<const char*, const std::optional<quotaWindow>*> windows[] = {
      {"primary", &primary}, {"secondary", &secondary}};
  for (const auto& [name, window] : windows) {
    // A window that is missing or not valid is passed over, and what was recorded for it earlier
    // stays.
    if (!valid(*window)) continue;
    const quotaWindow& w = **window;
    // Codex gives the share used and the record holds the share left, so 30 used is stored as 70.
    // A reset time below 1 becomes an empty text instead of a date at the epoch.
    recordLimit(worker, "codex",
                limitWindow{.Name = name,
                            .Remaining = 100 - w.UsedPercent,
                            .ResetAt = w.ResetsAt >= 1
                                           ? gosem::FormatRfc3339(gosem::Time{.unix_seconds = w.ResetsAt})
                                           : "",
                            .DurationMins = w.WindowDurationMins,
                            .Source = std::string(kCodexLimitSource)});
  }
}

void recordQuota(execution& run, std::string_view /*limit_id*/,
                 const std::optional<quotaWindow>& primary,
                 const std::optional<quotaWindow>& secondary) {
  // The windows go into the worker's record and not the run's, so they outlast the run that read
  // them.
  recordCodexQuota(*run.worker, primary, secondary);
}

void captureQuota(const Context& ctx, execution& run, Codex& codex) {
  Worker& worker = *run.worker;
  // Taken before the read, because recordLimitAttempt compares starting times to tell which of two
  // overlapping reads is newer.
  const WallTime attempt = worker.Clock->Now();
  const quotaReading reading = readQuota(ctx, codex);
  if (!reading.status) {
    recordLimitAttempt(worker, "codex", attempt, kLimitsReadFailed);
    return;
  }
  // A reply without a single valid window is noted as unavailable, apart from a failed read. One
  // valid window is enough to go on.
  if (!valid(reading.snapshot.Primary) && !valid(reading.snapshot.Secondary)) {
    recordLimitAttempt(worker, "codex", attempt, kLimitsUnavailable);
    return;
  }
  recordQuota(run, reading.snapshot.LimitID, reading.snapshot.Primary, reading.snapshot.Secondary);
  // Written after the windows, so an earlier error is not cleared before the new values are in
  // place.
  recordLimitAttempt(worker, "codex", attempt, "");
}

Duration limitRetry(std::int64_t failures, const Status& last) {
  using std::chrono::seconds;
  // The pause grows with the failures: 60 seconds up to the first, then 120, 300, and 900 from the
  // fourth on.
  Duration pause = seconds(60);
  if (failures == 2) pause = seconds(120);
  if (failures == 3) pause = seconds(300);
  if (failures >= 4) pause = seconds(900);
  if (failures > 0 && !last) {
    if (const limitReadError* read = last.error().As<limitReadError>()) {
      // The pause asked for can only lengthen the step. After three failures, 600 seconds asked
      // for gives 600, while 120 leaves the 300 of the step. No upper bound is applied here.
      pause = std::max(pause, read->RetryAfter);
    }
  }
  return pause;
}

Duration structuredRetryAfter(std::string_view payload, WallTime now) {
  Expected<json::Value> parsed = json::Parse(payload);
  // A payload that is not JSON counts as one without a hint, so callers need not check it first.
  if (!parsed) return Duration::zero();
  Expected<json::Value> value = json::DecodedAny(std::move(*parsed));
  if (!value) return Duration::zero();
  Duration largest = Duration::zero();
  // Every member's value and every array element, without recursion.
  std::vector<const json::Value*> pending = {&*value};
  while (!pending.empty()) {
    const json::Value* current = pending.back();
    pending.pop_back();
    if (const json::Array* elements = current->IfArray()) {
      for (const json::Value& element : *elements) pending.push_back(&element);
      continue;
    }
    const json::Object* members = current->IfObject();
    if (members == nullptr) continue;
    for (const json::Member& member : *members) {
      // The longest pause found at any depth wins: a 30 in an error object and a "45" in its
      // details give 45 seconds. The value is queued as well, since a member of this name may
      // itself hold others.
      if (RetryAfterKey(member.key)) largest = std::max(largest, RetryAfterValue(member.value, now));
      pending.push_back(&member.value);
    }
  }
  return largest;
}

Error codexLimitError(const Error& error, WallTime now) {
  const codexRPCError* rejected = error.As<codexRPCError>();
  // Errors that are not a rejection by Codex pass through unchanged. A rejection keeps only its
  // pause, and its message gives way to the general code.
  if (rejected == nullptr) return error;
  return newLimitReadError(std::string(kLimitsReadFailed), structuredRetryAfter(rejected->Raw, now));
}

Status parseClaudeUsage(Worker& worker, std::istream& output) {
  // Tells output without any report, which means that reports are not supported, from a report
  // without a usable window, which means that the limits are unavailable.
  bool seen = false;
  // The windows are gathered first and recorded after the last line, so a failure part way leaves
  // the worker's record as it was.
  std::vector<limitWindow> windows;
  std::string line;
  while (std::getline(output, line)) {
    if (line.size() > kMaxClaudeUsageLine) return Fail("claude usage: line too long");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(line), "claude usage");
    if (value.is_null()) continue;  // Go leaves the record untouched
    if (!value.is_object()) return Fail(BadReport("a line is not an object"));
    const json::Value* is_error = value.FindFold("is_error");
    // The type is checked on every object line, even on those that carry no report, so a malformed
    // flag is not taken for "no error".
    if (is_error != nullptr && !is_error->is_null() && !is_error->is_bool()) {
      return Fail(BadReport("is_error is not a flag"));
    }
    VORN_ASSIGN_OR_RETURN(const std::string type, TextMember(value, "type"), "");
    // An error line ends the parse even after good reports, and the windows gathered so far are
    // discarded. The pause is searched for in the whole line, not just in one member.
    if (is_error != nullptr && is_error->IfBool().value_or(false)) {
      return Fail(newLimitReadError(std::string(kLimitsReadFailed),
                                    structuredRetryAfter(line, worker.Clock->Now())));
    }
    const json::Value* report = value.FindFold("usage_report");
    if (type != "assistant" || report == nullptr || report->is_null()) continue;
    seen = true;
    VORN_ASSIGN_OR_RETURN(std::vector<limitWindow> found, ReportWindows(*report), "");
    for (limitWindow& w : found) windows.push_back(std::move(w));
  }
  // The loop ends in the same way at the end of the output and on a failed read. Without this
  // check, output that was cut short would pass as complete.
  if (output.bad()) return Fail("claude usage: read failed");
  if (!seen) return Fail(errLimitsUnsupported());
  if (windows.empty()) return Fail(errLimitsUnavailable());
  // Recorded in the order of the lines, so when a name occurs twice the later window replaces the
  // earlier one.
  for (limitWindow& w : windows) recordLimit(worker, "claude", std::move(w));
  return Ok();
}

std::string_view agentDisplayName(std::string_view agent) {
  return agent == "claude" ? "Claude" : "Codex";
}

// Ok means that the run now waits for `reset`. An error means that it does not wait here: the
// quota is handed to the caller, a review is released, or the update could not be sent.
Status reportLimit(const Context& ctx, execution& run, WallTime reset) {
  Worker& worker = *run.worker;
  const std::string reason = LimitReason(run.agent);
  // Marked before the heartbeat, so that the heartbeat already reports the agent as unavailable.
  worker.agentUnavailable(run.agent, reason, reset);
  // The heartbeat only tells the server sooner; the next one carries the same.
  (void)worker.reportAvailability(ctx);
  // The lease may hold no run. The checks below then fail and the waiting update is sent.
  const aiworker::Run* claimed = run.lease.Run ? &*run.lease.Run : nullptr;
  const bool chat = claimed != nullptr && claimed->Kind == "chat";
  if ((claimed != nullptr && claimed->AgentHandoff) ||
      (chat && worker.Client->SuspensionProtocol)) {
    // These runs are not put into waiting. No update is sent, and the reset time travels in the
    // error instead.
    return Fail(newQuotaError(reset));
  }
  const std::string resume_at = WholeSeconds(reset);
  Update update{.Kind = "rate_limited", .Status = "waiting", .Error = reason,
                .ResumeAt = resume_at};
  // The same text goes into the field and into the data, so the two cannot disagree.
  update.Data = json::RawMessage{json::WriteCompact(json::Value(json::Object{{"resume_at", resume_at}}))};
  VORN_TRY(run.emit(ctx, std::move(update)), "");
  // The waiting update goes out first, and only then is the review given up. The log line is left
  // out because the run does not wait.
  if (claimed != nullptr && claimed->Kind == "review") return Fail(errReviewReleased());
  run.logf("{} limit reached; waiting until {}", agentDisplayName(run.agent), resume_at);
  return Ok();
}

Status reportResumed(const Context& ctx, execution& run) {
  // An empty reason and a zero time withdraw the limit. This comes before the update, so the agent
  // is available again even if sending fails.
  run.worker->agentUnavailable(run.agent, "", WallTime{});
  run.logf("{} limit reset; resuming", agentDisplayName(run.agent));
  return run.emit(ctx, Update{.Kind = "resumed", .Status = "running"});
}

std::vector<std::string> agentEnv(std::span<const std::string> environment,
                                  std::string_view temp_dir) {
  std::vector<std::string> out;
  for (std::string& entry : codexEnv(environment)) {
    // The old entries are dropped before new ones are added, so each name occurs once and does not
    // depend on which duplicate a program would read.
    if (Named(entry, "TMPDIR") || Named(entry, "TMP") || Named(entry, "TEMP")) continue;
    out.push_back(std::move(entry));
  }
  // All three are set because programs differ in which one they read for their temporary
  // directory.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    out.push_back(std::string(name) + "=" + std::string(temp_dir));
  }
  return out;
}

std::vector<std::string> claudeEnv(std::span<const std::string> environment,
                                   std::string_view temp_dir) {
  // The first two are only removed. The other three are removed and then set again below, so an
  // inherited value cannot stand beside the one given here.
  constexpr std::string_view kDropped[] = {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT",
                                           "MCP_TOOL_TIMEOUT", "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT",
                                           "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS"};
  std::vector<std::string> out;
  for (std::string& entry : agentEnv(environment, temp_dir)) {
    const bool dropped = std::any_of(std::begin(kDropped), std::end(kDropped),
                                     [&](std::string_view name) { return Named(entry, name); });
    if (!dropped) out.push_back(std::move(entry));
  }
  out.emplace_back("MCP_TOOL_TIMEOUT=172800000");
  out.emplace_back("CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT=172800000");
  out.emplace_back("CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS=0");
  return out;
}

}  // namespace vorn::aiworker
