/*
 * Puts a run's question to the user and waits for the answer by polling the run's control record.
 * askQuestion reports the question and then remembers it as open; waitAnswer ends with the answer,
 * an expiry or an error; answerApplied and answerExpired report the outcome and then forget the
 * question. The state is changed only after the matching event was sent, so a failed report can be
 * repeated. `questionMu` guards the open question, `mu` the pending ones of execute runs and
 * `stateMu` the lease, and none of these locks is taken here while another is held.
 */
#include "scripts/sservices/aiworker/questions.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

const Error& errAnswerTimeout() {
  static const Error error("the user did not answer within the project's answer time limit");
  return error;
}

// Comes only from waitAnswer with a positive `longest`; a wait without a limit never ends this
// way.
const Error& errQuestionStillWaiting() {
  static const Error error("the question is still waiting for an answer");
  return error;
}

namespace {

// The payload with `request_id` set to `id` (a payload's own request_id is replaced).
json::Object WithRequestID(json::Object payload, const std::string& id) {
  json::Object out;
  for (auto& member : payload) {
    // Drops every member with this key, so duplicates cannot survive. For id "q1",
    // {"question":"Which?","request_id":"old"} becomes {"question":"Which?","request_id":"q1"}.
    if (member.key != "request_id") out.push_back(std::move(member));
  }
  out.push_back({"request_id", json::Value(id)});
  return out;
}

}  // namespace

Status execution::askQuestion(const Context& ctx, const std::string& id, json::Object payload) {
  payload = WithRequestID(std::move(payload), id);
  const std::string data = json::WriteCompact(json::Value(payload));
  // Must come first: if the event cannot be sent, the user never saw the question and nothing may
  // be remembered.
  VORN_TRY(emit(ctx, Update{.Kind = "question", .Data = json::RawMessage{data}, .Status = "waiting"}),
           "");
  {
    const std::scoped_lock lock(questionMu);
    questionOpen = id;
    questionOpenData = payload;
  }
  if (lease.Run && lease.Run->Kind == "execute") {
    const std::scoped_lock lock(mu);
    pendingExecutionQuestions[id] = data;
  }
  logf("Question {}: waiting for an answer in the task conversation\n", id);
  // The question is already asked and stored at this point, so errInputRequired tells the caller
  // to suspend, not to ask again.
  if (worker->Client->SuspensionProtocol) {
    {
      const std::scoped_lock lock(questionMu);
      // `suspendCancel` may be unset; the error is returned even when there is no turn to cancel.
      if (suspendCancel) suspendCancel->Cancel(errInputRequired());
    }
    return Fail(errInputRequired());
  }
  return Ok();
}

Expected<std::string> execution::awaitAnswer(const Context& ctx, const std::string& id,
                                             json::Object payload) {
  VORN_TRY(askQuestion(ctx, id, std::move(payload)), "");
  // Zero means no limit. Under the suspension protocol this line is not reached, because
  // askQuestion already returned its error.
  return waitAnswer(ctx, id, clock::Clock::Duration::zero());
}

Expected<std::string> execution::waitAnswer(const Context& ctx, const std::string& id,
                                            clock::Clock::Duration longest) {
  clock::Clock& clock = *worker->Clock;
  const clock::Clock::MonotonicTime start = clock.MonotonicNow();
  const bool chat = lease.Run && lease.Run->Kind == "chat";
  while (true) {
    // A placeholder that both branches below overwrite.
    Expected<Control> control = Fail(Error("no control read"));
    if (chat) {
      Control read;
      const Status asked = chatRequest(ctx, "control", {}, Into(ControlJson(), read));
      control = asked ? Expected<Control>(std::move(read)) : Expected<Control>(Fail(asked.error()));
    } else {
      std::string run;
      std::string token;
      {
        // Read afresh for each poll, so a changed token is picked up, and copied so that the lock
        // is not held during the request.
        const std::scoped_lock lock(stateMu);
        run = lease.Run ? lease.Run->ID : "";
        token = lease.Token;
      }
      control = worker->Client->Control(ctx, run, token);
    }
    if (control) {
      // Answers are looked up before expiries, so an id listed in both counts as answered.
      if (const auto it = control->Answers.find(id); it != control->Answers.end()) {
        logf("Question {} answered after {}\n", id, since(clock, start));
        return it->second.text;
      }
      if (std::find(control->Expired.begin(), control->Expired.end(), id) !=
          control->Expired.end()) {
        logf("Question {} expired without an answer\n", id);
        return Fail(errAnswerTimeout());
      }
    } else if (ctx.Done()) {
      // Tested before the kind of API error, so a request that failed because the context ended
      // reports the context's own error.
      return Fail(*ctx.Err());
    } else if (FinalAPIError(control.error())) {
      std::string cause = control.error().message();
      if (const std::string hint = leaseHint(control.error()); !hint.empty()) {
        cause = fmt::format("{} ({})", cause, hint);
      }
      return Fail(Error::WithCause(fmt::format("stopped waiting for question {}: {}", id, cause),
                                   control.error()));
    } else {
      logf("Polling the answer to question {} failed ({}); retrying\n", id,
           control.error().message());
    }
    clock::Clock::Duration wait = kAnswerPollInterval;
    if (longest > clock::Clock::Duration::zero()) {
      // With a longest wait of 5 s the polls fall at 0, 2, 4 and 5 s: the last pause is cut to 1
      // s, and a final read precedes giving up.
      const clock::Clock::Duration waited = clock.MonotonicNow() - start;
      if (waited >= longest) return Fail(errQuestionStillWaiting());
      wait = std::min(wait, longest - waited);
    }
    if (!pause(ctx, clock, wait)) return Fail(*ctx.Err());
  }
}

namespace {

void ForgetOpenQuestion(execution& e, const std::string& id) {
  const std::scoped_lock lock(e.questionMu);
  // A different question may have been opened meanwhile; it must stay.
  if (e.questionOpen != id) return;
  e.questionOpen.clear();
  e.questionOpenData.clear();
}

}  // namespace

Status execution::answerApplied(const Context& ctx, const std::string& id) {
  const json::Value data(json::Object{{"request_id", id}});
  VORN_TRY(emit(ctx, Update{.Kind = "answer_applied",
                            .Data = json::RawMessage{json::WriteCompact(data)},
                            .Status = "running"}),
           "");
  // Reached only after a successful emit, so a failed report leaves the question in place for
  // another try.
  clearExecutionQuestion(id);
  ForgetOpenQuestion(*this, id);
  return Ok();
}

Status execution::answerExpired(const Context& ctx, const std::string& id) {
  const json::Value data(
      json::Object{{"status", "running"}, {"reason", "answer_timeout"}, {"request_id", id}});
  VORN_TRY(emit(ctx, Update{.Kind = "state",
                            .Data = json::RawMessage{json::WriteCompact(data)},
                            .Status = "running"}),
           "");
  clearExecutionQuestion(id);
  ForgetOpenQuestion(*this, id);
  return Ok();
}

// Returns copies of the container's first entry, since a reference would not be protected once the
// lock is released. Two empty strings mean that nothing is pending.
std::pair<std::string, std::string> execution::pendingExecutionQuestion() {
  const std::scoped_lock lock(mu);
  if (pendingExecutionQuestions.empty()) return {};
  const auto& first = *pendingExecutionQuestions.begin();
  return {first.first, first.second};
}

void execution::clearExecutionQuestion(const std::string& id) {
  const std::scoped_lock lock(mu);
  // Erasing an unknown id does nothing, so runs that are not of kind execute can pass through here
  // too.
  pendingExecutionQuestions.erase(id);
}

}  // namespace vorn::aiworker
