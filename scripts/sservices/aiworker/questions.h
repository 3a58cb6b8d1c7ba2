#pragma once
// Questions of a run to the user and their answers (execution::askQuestion, awaitAnswer,
// waitAnswer, answerApplied, answerExpired, pendingExecutionQuestion and
// clearExecutionQuestion, declared with the execution in run.h):
//   - askQuestion adds "request_id" to the payload, emits the event "question" with status
//     "waiting" and the payload as data, keeps an execute run's payload in
//     pendingExecutionQuestions (under mu), logs "Question %s: waiting for an answer in the
//     task conversation" and, when the server uses the suspension protocol, ends the agent
//     turn in progress with the cause errInputRequired and returns that error.
//   - waitAnswer reads the run's control record at once and then every 2 s (a chat run through
//     the chat call "control"): an answer under the id ends the wait ("Question %s answered
//     after %s"); the id among the expired ones ends it with errAnswerTimeout ("Question %s
//     expired without an answer"); a final worker API error gives "stopped waiting for
//     question %s: %w" ("%w (%s)" with the lease hint); other failures are logged ("Polling
//     the answer to question %s failed (%v); retrying") and retried; a passed longest wait
//     gives errQuestionStillWaiting; the end of the context its error.
//   - answerApplied emits "answer_applied" (status "running", data {"request_id"}) and
//     answerExpired emits "state" (status "running", data {"status":"running","reason":
//     "answer_timeout","request_id"}); each forgets the question only after the emit succeeded.

#include <chrono>

#include "platform/base/error.h"

namespace vorn::aiworker {

/// How often waitAnswer reads the control record.
inline constexpr std::chrono::seconds kAnswerPollInterval{2};

/// "the user did not answer within the project's answer time limit"
const Error& errAnswerTimeout();
/// "the question is still waiting for an answer"
const Error& errQuestionStillWaiting();

}  // namespace vorn::aiworker
