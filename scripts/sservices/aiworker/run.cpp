/*
 * Carries what a run reports to the outside, its log lines and its events, and holds small helpers
 * for lanes, waiting and draining. A log message gets the run's label, is redacted and is written
 * by Worker::write under outputMu. An event goes through emit, which numbers, redacts and bounds
 * it and then repeats send until it is accepted, fails for good or runs out of attempts. mu keeps
 * events in order, while stateMu guards the lease and profile in logPrefix and secretForms. emit
 * reaches stateMu through redact while it holds mu, so code that holds stateMu must not call emit.
 */
#include "scripts/sservices/aiworker/run.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/gosem/utf8.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"

namespace vorn::aiworker {

// ---- the worker log --------------------------------------------------------------------------

void Worker::write(std::string_view prefix, std::string_view text) {
  // Held from reading the clock to the flush, so that stamps follow the order of the lines and
  // messages of parallel runs do not mix.
  const std::scoped_lock lock(outputMu);
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock->Now().time_since_epoch());
  const gosem::Time utc = gosem::AddDuration(gosem::Time{}, nanos);
  const gosem::CivilTime at = gosem::CivilOf(LocalTime ? LocalTime(utc) : utc);
  const std::string stamp = fmt::format("{:02}:{:02}:{:02} ", at.hour, at.minute, at.second);
  // Drops one final newline, which would otherwise give an extra line with only stamp and prefix:
  // "a\nb\n" becomes two stamped lines.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::string lines;
  for (const std::string_view line : gosem::SplitString(text, "\n")) {
    lines.append(stamp).append(prefix).append(line).push_back('\n');
  }
  if (Output == nullptr) return;
  // A log that cannot be written must not stop the worker.
  Output->write(lines.data(), static_cast<std::streamsize>(lines.size()));
  Output->flush();
  // Clears the error state of the stream; otherwise one failed write would make all later ones
  // fail as well.
  Output->clear();
}

// For kind "review", agent "codex" and an id starting with 1a2b3c4d this gives "[review codex
// 1a2b3c4d] ". A script run leaves the agent out, and without a lease kind and id are empty.
std::string execution::logPrefix() const {
  const std::scoped_lock lock(stateMu);
  const Run* run = lease.Run ? &*lease.Run : nullptr;
  const std::string kind = run != nullptr ? run->Kind : "";
  const std::string id = run != nullptr ? run->ID.substr(0, 8) : "";
  std::string label = kind;
  if (!agent.empty() && kind != "script") label.append(" ").append(agent);
  return "[" + label + " " + id + "] ";
}

void execution::writeLog(std::string_view message) const {
  // The prefix and the redacted text are complete before write is entered, so stateMu is already
  // released when outputMu is taken.
  worker->write(logPrefix(), redact(message));
}

// ---- redaction -------------------------------------------------------------------------------

std::vector<std::string> execution::secretForms() const {
  std::vector<std::string> candidates;
  {
    const std::scoped_lock lock(stateMu);
    // Empty tokens are skipped, because an empty form would be found in any text.
    if (!profile.Token.empty()) candidates.push_back(profile.Token);
    if (!lease.Token.empty()) candidates.push_back(lease.Token);
    if (!profile.Token.empty()) {
      // The user name and token joined by a colon and encoded in Base64 are what HTTP Basic
      // authentication sends, and the plain token would not be found in that text.
      candidates.push_back(crypto::Base64(profile.Username + ":" + profile.Token));
    }
  }
  std::vector<std::string> forms;
  for (const std::string& secret : candidates) {
    for (std::string form :
         {secret, gosem::QueryEscape(secret), gosem::PathEscape(secret)}) {
      // A token without special characters has the same plain, query and path form, so only one of
      // the three is kept.
      if (std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
      forms.push_back(std::move(form));
    }
  }
  return forms;
}

std::string execution::redact(std::string_view text) const {
  std::string out(text);
  for (const std::string& form : secretForms()) {
    if (out.find(form) != std::string::npos) out = gosem::ReplaceAll(out, form, kRedacted);
  }
  return out;
}

// ---- bounding --------------------------------------------------------------------------------

namespace {

// `s` without the invalid or incomplete UTF-8 that a cut left at its end.
std::string_view TrimBrokenEnd(std::string_view s) {
  while (!s.empty()) {
    const gosem::DecodedRune last = gosem::DecodeLastRune(s);
    // An undecodable byte gives the error rune with size 1. A genuine U+FFFD in the text has size
    // 3 and is kept.
    if (last.rune != gosem::kRuneError || last.size != 1) break;
    s.remove_suffix(1);
  }
  return s;
}

// `s` without the invalid or incomplete UTF-8 that a cut left at its start.
std::string_view TrimBrokenStart(std::string_view s) {
  while (!s.empty()) {
    const gosem::DecodedRune first = gosem::DecodeRune(s);
    if (first.rune != gosem::kRuneError || first.size != 1) break;
    s.remove_prefix(1);
  }
  return s;
}

// Requires s.size() > limit, or the unsigned subtraction wraps around. With 100 bytes and limit 10
// it keeps the first 5 and the last 5 and reports 90 omitted. The marker comes on top, so the
// result can be longer than the limit.
std::string ShortenString(std::string_view s, std::size_t limit) {
  const std::size_t half = limit / 2;
  std::string out(TrimBrokenEnd(s.substr(0, half)));
  out += fmt::format("\n[... {} bytes omitted ...]\n", s.size() - limit);
  out += TrimBrokenStart(s.substr(s.size() - half));
  return out;
}

// Applies `change` to every string of `value` found as a member value or an element, at any
// depth (an explicit stack: event data may nest deeply).
template <class F>
void EachString(json::Value& value, const F& change) {
  std::vector<json::Value*> pending{&value};
  while (!pending.empty()) {
    json::Value* at = pending.back();
    pending.pop_back();
    if (const std::optional<std::string_view> text = at->IfString()) {
      // Replaces the string in place, and only when `change` returns one. The new value is not
      // pushed again, so each string is changed at most once.
      if (std::optional<std::string> changed = change(*text)) *at = json::Value(*changed);
    } else if (json::Array* items = at->IfArray()) {
      // The stored pointers stay valid because the walk overwrites only strings and never adds or
      // removes elements.
      for (json::Value& item : *items) pending.push_back(&item);
    } else if (json::Object* members = at->IfObject()) {
      for (json::Member& member : *members) pending.push_back(&member.value);
    }
  }
}

const std::string& Truncated() {
  static const NoDestructor<std::string> truncated(R"({"truncated":true})");
  return *truncated;
}

}  // namespace

json::Value shorten(const json::Value& value, std::size_t limit) {
  json::Value out = value;
  EachString(out, [limit](std::string_view text) -> std::optional<std::string> {
    if (text.size() <= limit) return std::nullopt;
    return ShortenString(text, limit);
  });
  return out;
}

std::string boundData(const json::Value& value) {
  // The writer cannot fail on a decoded value (invalid UTF-8 is replaced as Go replaces it),
  // so the "encoding failed" answer of the format never arises here.
  std::string encoded = json::WriteCompact(value);
  if (encoded.size() <= kMaxEventDataBytes) return encoded;
  for (const std::size_t limit : kEventStringLimits) {
    // Each limit starts again from the full value, so that omission markers are not cut a second
    // time. The encoded size is measured, since escaping can make the text longer than the strings
    // themselves.
    encoded = json::WriteCompact(shorten(value, limit));
    if (encoded.size() <= kMaxEventDataBytes) return encoded;
  }
  // Reached when the data is too large even with shortened strings, for example because of very
  // many members; the whole value is then given up.
  return Truncated();
}

// ---- events ----------------------------------------------------------------------------------

Status execution::event(const Context& ctx, std::string_view kind, const json::Value& data) {
  Update update;
  update.Kind = std::string(kind);
  update.Data = json::RawMessage{json::WriteCompact(data)};
  return emit(ctx, std::move(update));
}

namespace {

// `error` cut to its first 1990 bytes (no broken UTF-8 at the cut) and " [...]" when it is
// longer than 2000 bytes.
std::string BoundError(std::string error) {
  if (error.size() <= kMaxEventErrorBytes) return error;
  // 1990 kept bytes and the 6 of " [...]" make at most 1996, which stays within the limit of 2000.
  std::string out(TrimBrokenEnd(std::string_view(error).substr(0, kErrorKeptBytes)));
  out += " [...]";
  return out;
}

}  // namespace

Status execution::emit(const Context& ctx, Update update) {
  // Held through all attempts and the pauses between them, so a later event cannot overtake an
  // earlier one. The number is taken once, so a repeated attempt carries the same sequence.
  const std::scoped_lock lock(mu);
  update.Sequence = ++sequence;
  const Run* run = lease.Run ? &*lease.Run : nullptr;
  // The tool's result goes along only with a finished plan, or with the completion of an "execute"
  // run; a completed review does not carry it.
  if (run != nullptr && run->Tool &&
      (update.Status == "planned" || (update.Status == "completed" && run->Kind == "execute"))) {
    update.ToolResult = json::RawMessage{redact(run->Tool->Result.text)};
    update.ToolSources = run->Tool->SourceHeads;
  }
  if (update.Data.text.empty()) update.Data.text = "{}";
  if (Expected<json::Value> data = json::UnmarshalAny(update.Data.text)) {
    // A review answer allows no unknown keys, so the language is left out of data that goes with a
    // review result.
    if (data->is_object() && update.ReviewResult.text.empty()) {
      data->Set("report_language",
                json::Value(run != nullptr ? run->Project.AgentReportLanguage : ""));
      data->SortMembers();
    }
    EachString(*data, [this](std::string_view text) -> std::optional<std::string> {
      return redact(text);
    });
    // Bounding comes after redaction: a cut through the middle of a secret would leave a piece
    // that no form matches any more. The error text below follows the same order.
    update.Data.text = boundData(*data);
    if (!update.ReviewResult.text.empty()) update.ReviewResult = update.Data;
  }
  update.PRURL = redact(update.PRURL);
  update.Plan = redact(update.Plan);
  update.Error = BoundError(redact(update.Error));

  Status sent;
  for (int attempt = 1; attempt <= kEventAttempts; ++attempt) {
    sent = send(ctx, update);
    if (sent) return Ok();
    // A final API error is returned at once, and after the last attempt there is no further pause.
    if (FinalAPIError(sent.error()) || attempt == kEventAttempts) return sent;
    // The wait grows with the attempt: 1 second after the first failure, 2 after the second. If
    // the wait is cut short, the context's error is returned instead of the send error.
    if (!pause(ctx, *worker->Clock, std::chrono::seconds(attempt))) {
      return Fail(*ctx.Err());
    }
  }
  return sent;
}

Status execution::send(const Context& ctx, const Update& update) const {
  const Run* run = lease.Run ? &*lease.Run : nullptr;
  // Chat runs send the update as the "update" member of a chat request; other runs send it under
  // the run id with the lease token.
  if (run != nullptr && run->Kind == "chat") {
    VORN_ASSIGN_OR_RETURN(json::Value written, UpdateJson().TryWrite(update), "");
    std::map<std::string, json::Value> body;
    body.emplace("update", std::move(written));
    return chatRequest(ctx, "events", std::move(body), nullptr);
  }
  return worker->Client->Events(ctx, run != nullptr ? run->ID : "", lease.Token, update);
}

// ---- shared helpers --------------------------------------------------------------------------

void DrainSignal::Raise() {
  {
    const std::scoped_lock lock(mu_);
    raised_ = true;
  }
  // The flag is set under the lock and the waiters are woken after its release, so that they do
  // not wake up just to block on mu_.
  raised_cv_.notify_all();
}

bool DrainSignal::Raised() const {
  const std::scoped_lock lock(mu_);
  return raised_;
}

bool DrainSignal::Await(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  // The predicate is tested before waiting, so a signal raised earlier returns true at once; false
  // means that the timeout passed first.
  return raised_cv_.wait_for(lock, timeout, [this] { return raised_; });
}

std::vector<lane> lanes(const AgentMap& agents) {
  std::vector<lane> out;
  for (const auto& [name, config] : agents) {  // a std::map: names sorted
    // One entry for each unit of capacity: Execute 2 and Plan 1 give two "execute" lanes followed
    // by one "plan" lane, and a count of 0 gives none.
    for (std::int64_t i = 0; i < config.Execute; ++i) out.push_back({name, "execute"});
    for (std::int64_t i = 0; i < config.Plan; ++i) out.push_back({name, "plan"});
  }
  return out;
}

std::vector<std::string> codexEnv(std::span<const std::string> environment) {
  std::vector<std::string> out;
  out.reserve(environment.size());
  for (const std::string& entry : environment) {
    // Variables such as GIT_DIR would point the agent's Git commands at another repository. The
    // test is on the prefix and respects case.
    if (entry.starts_with("VORN_") || entry.starts_with("GIT_")) continue;
    out.push_back(entry);
  }
  return out;
}

bool pause(const Context& ctx, clock::Clock& clock, clock::Clock::Duration d) {
  return clock.SleepFor(ctx, d).has_value();
}

std::string since(const clock::Clock& clock, clock::Clock::MonotonicTime moment) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.MonotonicNow() - moment);
  // Go's Duration.Round(time.Second): halves away from zero.
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t n = elapsed.count();
  std::int64_t seconds = n / kSecond;
  const std::int64_t rest = n % kSecond;
  // 1.5 s leaves a rest of exactly half a second and becomes 2 s, while 1.499 s stays 1 s. The
  // rest has the sign of the duration, so -1.5 s becomes -2 s.
  if (rest >= kSecond / 2) ++seconds;
  if (rest <= -kSecond / 2) --seconds;
  return gosem::FormatDuration(std::chrono::seconds(seconds));
}

// Explains an API error code in words for a message; other errors and unlisted codes give an empty
// string, which callers must expect.
std::string leaseHint(const Error& error) {
  const APIError* api = error.As<APIError>();
  if (api == nullptr) return "";
  if (api->Code == "lease_lost") {
    return "the run was cancelled, its card moved to another column, or the lease expired";
  }
  if (api->Code == "run_owner_required") return "the run now belongs to another worker or lease";
  if (api->Code == "task_or_project_changed") {
    return "a task conversation message, the card title/description or the project settings "
           "changed during the run";
  }
  return "";
}

}  // namespace vorn::aiworker
