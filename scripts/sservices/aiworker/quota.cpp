// The Codex rate-limit snapshot, the usage-limit test of failure payloads and the quota wait.

#include "scripts/sservices/aiworker/quota.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/limits.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

// Entries must be in lower case and complete: payloadNames lowers the payload's text and then
// compares whole strings. "usageLimitExceeded" is lowered to "usagelimitexceeded" and matches,
// while the underscored spellings need entries of their own.
constexpr std::string_view kQuotaTexts[] = {"ratelimitexceeded", "usagelimitexceeded",
                                             "rate_limit_exceeded", "usage_limit_reached",
                                             "usage_limit_exceeded"};

// Gives the decoding failures below one prefix and one code, for example "invalid
// account/rateLimits/read reply: resetsAt is not an integer".
Error BadReply(std::string_view what) {
  return Error(std::string("invalid ") + std::string(kRateLimitsRead) + " reply: " +
                   std::string(what),
               ErrorCode::kInvalidArgument);
}

// An integer member as Go decodes it into an int64: absent or null leaves 0.
Expected<std::int64_t> IntMember(const json::Value& object, std::string_view key) {
  const json::Value* member = object.FindFold(key);
  if (member == nullptr || member->is_null()) return 0;
  const std::optional<std::string_view> literal = member->IfNumber();
  if (!literal) return Fail(BadReply(std::string(key) + " is not a number"));
  // Parses the number's literal text rather than a double, so a large int64 keeps its exact value
  // and 1.5 fails instead of being truncated.
  Expected<std::int64_t> n = gosem::ParseInt(*literal, 10, 64);
  if (!n) return Fail(BadReply(std::string(key) + " is not an integer"));
  return *n;
}

// A window member: null or absent gives none.
Expected<std::optional<quotaWindow>> WindowMember(const json::Value& object, std::string_view key) {
  const json::Value* member = object.FindFold(key);
  if (member == nullptr || member->is_null()) return std::optional<quotaWindow>();
  VORN_ASSIGN_OR_RETURN(quotaWindow window, UnmarshalQuotaWindow(*member), "");
  return std::optional<quotaWindow>(window);
}

// Only the value's kind is checked here. An object without windows or limit id still reads as a
// snapshot with an empty LimitID, which readQuota accepts as unnamed.
Expected<quotaSnapshot> ReadSnapshot(const json::Value& value) {
  if (!value.is_object()) return Fail(BadReply("a snapshot is not an object"));
  quotaSnapshot snapshot;
  if (const json::Value* id = value.FindFold("limitId"); id != nullptr && !id->is_null()) {
    const std::optional<std::string_view> text = id->IfString();
    if (!text) return Fail(BadReply("limitId is not a text"));
    snapshot.LimitID = std::string(*text);
  }
  VORN_ASSIGN_OR_RETURN(snapshot.Primary, WindowMember(value, "primary"), "");
  VORN_ASSIGN_OR_RETURN(snapshot.Secondary, WindowMember(value, "secondary"), "");
  return snapshot;
}

// A `resetsAt` second as a point in time, held within what the clock's nanoseconds can show
// (about the years 1678 to 2262), so an absurd value cannot overflow.
clock::Clock::WallTime FromUnix(std::int64_t seconds) {
  // The limit is 9223372036 - 1 = 9223372035 seconds. Clamping comes before the conversion to the
  // clock's finer unit, because the multiplication is where a huge value would overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  return clock::Clock::WallTime(std::chrono::seconds(std::clamp(seconds, -kLimit, kLimit)));
}

}  // namespace

// The function-local static is built on the first call, once even with concurrent callers, so it
// does not depend on the initialisation order of other globals.
const Error& errLimitsUnavailable() {
  static const Error error{std::string(kLimitsUnavailable)};
  return error;
}

Expected<quotaWindow> UnmarshalQuotaWindow(const json::Value& value) {
  if (!value.is_object()) return Fail(BadReply("a window is not an object"));
  quotaWindow window;
  const json::Value* used = value.FindFold("usedPercent");
  // The flag keeps an absent percentage apart from a real 0, since UsedPercent is 0 in both cases.
  if (used == nullptr || used->is_null()) {
    window.missing = true;
  } else {
    const std::optional<std::string_view> literal = used->IfNumber();
    if (!literal) return Fail(BadReply("usedPercent is not a number"));
    Expected<double> percent = gosem::ParseFloat(*literal, 64);
    if (!percent) return Fail(BadReply("usedPercent is out of range"));
    window.UsedPercent = *percent;
  }
  // An absent resetsAt becomes 0, the epoch, which resetAt then discards as a time in the past.
  VORN_ASSIGN_OR_RETURN(window.ResetsAt, IntMember(value, "resetsAt"), "");
  VORN_ASSIGN_OR_RETURN(window.WindowDurationMins, IntMember(value, "windowDurationMins"), "");
  return window;
}

// Independent of exhausted: 100 satisfies both, 150 is exhausted but not valid, and 20 is valid
// but not exhausted.
bool valid(const std::optional<quotaWindow>& window) {
  return window && !window->missing && std::isfinite(window->UsedPercent) &&
         window->UsedPercent >= 0 && window->UsedPercent <= 100;
}

// Needs no test of `missing`, because a window decoded without a percentage keeps 0 and so cannot
// reach 100.
bool exhausted(const std::optional<quotaWindow>& window) {
  return window && window->UsedPercent >= 100;
}

clock::Clock::WallTime quotaSnapshot::resetAt(clock::Clock::WallTime now) const {
  clock::Clock::WallTime result{};
  for (const std::optional<quotaWindow>* window : {&Primary, &Secondary}) {
    if (!exhausted(*window)) continue;
    const clock::Clock::WallTime reset = FromUnix((*window)->ResetsAt);
    // The first comparison drops resets already reached, the second keeps the later of two. With
    // resets at now + 600 and now + 7200 the result is now + 7200, since the quota is usable only
    // once both windows have reset.
    if (reset > now && reset > result) result = reset;
  }
  return result;
}

Expected<rateLimitsReply> UnmarshalRateLimitsReply(const json::Value& value) {
  if (!value.is_object()) return Fail(BadReply("not an object"));
  rateLimitsReply reply;
  if (const json::Value* limits = value.FindFold("rateLimits");
      limits != nullptr && !limits->is_null()) {
    VORN_ASSIGN_OR_RETURN(reply.RateLimits, ReadSnapshot(*limits), "");
  }
  if (const json::Value* by_id = value.FindFold("rateLimitsByLimitId");
      by_id != nullptr && !by_id->is_null()) {
    const json::Object* members = by_id->IfObject();
    if (members == nullptr) return Fail(BadReply("rateLimitsByLimitId is not an object"));
    // Entry keys are stored as written, so the later lookup of "codex" is exact, whereas member
    // names such as `rateLimits` are found by FindFold.
    for (const json::Member& member : *members) {
      // A null entry is Go's zero snapshot.
      quotaSnapshot snapshot;
      // A null entry is still stored. A null "codex" therefore counts as present, and readQuota
      // returns its empty snapshot instead of turning to `rateLimits`.
      if (!member.value.is_null()) {
        VORN_ASSIGN_OR_RETURN(snapshot, ReadSnapshot(member.value), "");
      }
      reply.RateLimitsByLimitID[member.key] = std::move(snapshot);
    }
  }
  return reply;
}

quotaReading readQuota(const Context& ctx, Codex& codex) {
  // The derived context ends with the caller's or after the time limit, whichever comes first.
  auto [call, cancel] = ctx.WithTimeout(kQuotaReadTimeout);
  json::Value result;
  rateLimitsReply reply;
  Status status = codex.Call(call, kRateLimitsRead, json::Value(), &result);
  cancel.Cancel();
  if (status) {
    Expected<rateLimitsReply> decoded = UnmarshalRateLimitsReply(result);
    if (decoded) {
      // The reply is taken over only when it decoded as a whole, so one malformed member leaves no
      // half-read windows behind the error.
      reply = std::move(*decoded);
    } else {
      status = Fail(decoded.error());
    }
  }
  // A failed request leaves both maps empty: the empty top-level snapshot goes back with the
  // error.
  if (const auto codex_entry = reply.RateLimitsByLimitID.find("codex");
      codex_entry != reply.RateLimitsByLimitID.end()) {
    return {codex_entry->second, status};
  }
  // A map with entries but no "codex" rules out `rateLimits` even when that is unnamed: the reply
  // then describes other limits only.
  if (reply.RateLimitsByLimitID.empty() &&
      (reply.RateLimits.LimitID.empty() || reply.RateLimits.LimitID == "codex")) {
    return {reply.RateLimits, status};
  }
  return {{}, Fail(errLimitsUnavailable())};
}

bool payloadNames(std::string_view payload, std::span<const std::string_view> texts) {
  Expected<json::Value> parsed = json::Parse(payload);
  if (!parsed) return false;
  Expected<json::Value> value = json::DecodedAny(std::move(*parsed));
  if (!value) return false;
  // Compares the whole text, not a part of it: "rate limit exceeded" with spaces matches none of
  // the quota texts.
  const auto named = [&](std::string_view text) {
    const std::string lower = AsciiLower(text);
    for (const std::string_view want : texts) {
      if (lower == want) return true;
    }
    return false;
  };
  // Objects are searched member by member, the key and then the value; an array is never
  // entered. Walked without recursion, so a deep payload cannot exhaust the stack.
  std::vector<const json::Value*> pending = {&*value};
  while (!pending.empty()) {
    const json::Value* current = pending.back();
    pending.pop_back();
    if (const std::optional<std::string_view> text = current->IfString()) {
      if (named(*text)) return true;
      continue;
    }
    const json::Object* members = current->IfObject();
    // Arrays are dropped here together with numbers, booleans and nulls, so nothing below them is
    // ever queued.
    if (members == nullptr) continue;
    for (const json::Member& member : *members) {
      // The key counts whatever its value is, so {"RateLimitExceeded":1} matches.
      if (named(member.key)) return true;
      pending.push_back(&member.value);
    }
  }
  return false;
}

bool quotaFailure(std::string_view payload) { return payloadNames(payload, kQuotaTexts); }

Status waitWithCodex(const Context& ctx, clock::Clock& clock, Codex& codex,
                     clock::Clock::Duration d, std::string_view disconnected) {
  // Derived from `ctx`, so the pause ends on the caller's cancellation as well as on the
  // watcher's.
  auto [wait, cancel] = ctx.WithCancel();
  const Error ended{std::string(disconnected)};
  // The app-server's end cancels the wait with its own cause; the watcher stops with the wait.
  std::jthread watcher([&codex, wait = wait, cancel = cancel, ended] {
    if (codex.WaitEnded(wait)) cancel.Cancel(ended);
  });
  const bool waited = pause(wait, clock, d);
  // Must come before the join: after a full pause the watcher is still blocked in WaitEnded and
  // returns only when this context ends. The join in turn keeps `codex` from being used after the
  // return.
  cancel.Cancel();
  watcher.join();
  if (waited) return Ok();
  // The caller's own end takes precedence over the disconnect when both have happened. Otherwise
  // only the watcher can have cut the pause short.
  if (const std::optional<Error> done = ctx.Err()) return Fail(*done);
  return Fail(ended);
}

Status waitForQuota(const Context& ctx, execution& run, Codex& codex) {
  clock::Clock& clock = *run.worker->Clock;
  quotaReading reading = readQuota(ctx, codex);
  // A failed first reading is neither recorded nor returned. Its snapshot is empty, so resetAt
  // gives the zero time and the default wait of 60 seconds applies.
  if (reading.status) recordQuota(run, reading.snapshot.LimitID, reading.snapshot.Primary,
                                  reading.snapshot.Secondary);
  clock::Clock::WallTime now = clock.Now();
  clock::Clock::WallTime reset = reading.snapshot.resetAt(now);
  if (reset == clock::Clock::WallTime{}) {
    reset = now + std::chrono::duration_cast<clock::Clock::WallTime::duration>(kDefaultQuotaWait);
  }
  while (true) {
    VORN_TRY(reportLimit(ctx, run, reset), "");
    // Computed after the report, so the time spent reporting shortens the pause and the wait still
    // aims at `reset`.
    const auto left = std::chrono::duration_cast<clock::Clock::Duration>(reset - clock.Now());
    VORN_TRY(waitWithCodex(ctx, clock, codex, left, kQuotaWaitDisconnected), "");
    reading = readQuota(ctx, codex);
    if (!reading.status) break;  // a failed reading after a wait counts as resumed
    recordQuota(run, reading.snapshot.LimitID, reading.snapshot.Primary,
                reading.snapshot.Secondary);
    // The default wait is not applied here: a window still exhausted but without a future reset
    // ends the loop, and the run resumes.
    reset = reading.snapshot.resetAt(clock.Now());
    if (reset == clock::Clock::WallTime{}) break;
  }
  return reportResumed(ctx, run);
}

}  // namespace vorn::aiworker
