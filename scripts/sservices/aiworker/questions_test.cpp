// Questions of a run to the user: the question event, the pending execution questions, the
// suspension of the turn, the answer polling and the answer and expiry events, against a
// recording worker API and a FakeClock that moves on by itself.

#include "scripts/sservices/aiworker/questions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeControlRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;

// Connects a worker to a scripted API: a test fills `controls_` and `events_`, runs the execution
// and then reads the recorded requests and the log.
class QuestionsTest : public ::testing::Test {
 protected:
  QuestionsTest()
      : auth_([this](const Context&, const SeenRequest& seen) { return Answer(seen); }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    worker_.Output = &log_;
    // Pauses move the fake clock at once, so the polling loop runs without real waiting and the
    // elapsed time can be checked exactly.
    clock_.set_advance_on_sleep(true);
  }

  // Chooses the reply by the end of the request path; anything other than a control read or an
  // event gets an empty success.
  FakeResponse Answer(const SeenRequest& seen) {
    const std::scoped_lock lock(mu_);
    if (seen.path.ends_with("/control")) {
      if (controls_.empty()) return FakeResponse{.status = 200, .body = "{}"};
      FakeResponse next = controls_.front();
      // The last reply is kept and repeated, so a script of one entry can serve any number of
      // polls.
      if (controls_.size() > 1) controls_.pop_front();
      return next;
    }
    if (seen.path.ends_with("/events")) return events_;
    return FakeResponse{.status = 200, .body = "{}"};
  }

  execution Run(std::string kind) {
    return execution(worker_, "codex",
                     Lease{.Run = aiworker::Run{.ID = "run-1", .Kind = std::move(kind)},
                           .Token = "LEASE"});
  }

  // The updates sent, as JSON objects.
  std::vector<json::Value> Events() const {
    // Collects the updates of the whole test, across all its runs, which is why callers look at
    // `back()` for the latest one.
    std::vector<json::Value> out;
    for (const SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with("/events")) continue;
      out.push_back(*json::Parse(seen.body)->Find("update"));
    }
    return out;
  }
  // A missing key gives an empty text, while a member holding an empty JSON string gives two
  // quotation marks, so the two can be told apart.
  static std::string Member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.Find(key);
    return m != nullptr ? json::WriteCompact(*m) : "";
  }

  // The scripted state is declared before the requester whose callback reads it, so it exists
  // before the first request and outlives the last.
  std::mutex mu_;
  std::deque<FakeResponse> controls_;
  FakeResponse events_{.status = 200, .body = "{}"};
  FakeControlRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  Worker worker_;
};

TEST_F(QuestionsTest, AskQuestionEmitsTheQuestionAndKeepsAnExecuteRunsPayload) {
  for (const char* kind : {"execute", "plan"}) {
    SCOPED_TRACE(kind);
    execution run = Run(kind);
    // The payload brings a request_id of its own, which must give way to "q1".
    ASSERT_THAT(run.askQuestion(Context::Background(), "q1",
                                json::Object{{"question", "Which?"}, {"request_id", "old"}}),
                IsOk());
    const json::Value update = Events().back();
    EXPECT_EQ(Member(update, "kind"), R"("question")");
    EXPECT_EQ(Member(update, "status"), R"("waiting")");
    EXPECT_EQ(Member(update, "data"),
              R"({"question":"Which?","report_language":"","request_id":"q1"})");
    // The kept payload is the text before sending: it lacks the `report_language` member that the
    // sent data shows.
    const auto [id, payload] = run.pendingExecutionQuestion();
    if (std::string_view(kind) == "execute") {
      EXPECT_EQ(id, "q1");
      EXPECT_EQ(payload, R"({"question":"Which?","request_id":"q1"})");
    } else {
      EXPECT_EQ(id, "");
    }
    // The open question is remembered for both kinds; only the pending entry depends on the kind
    // being execute.
    EXPECT_EQ(run.questionOpen, "q1");
    EXPECT_THAT(log_.str(), HasSubstr("Question q1: waiting for an answer in the task conversation"));
  }
}

TEST_F(QuestionsTest, UnderTheSuspensionProtocolTheTurnEndsWithTheInputError) {
  client_.SuspensionProtocol = true;
  execution run = Run("execute");
  auto [turn, cancel] = Context::Background().WithCancel();
  // Stands in for an agent turn in progress: askQuestion should cancel this context, not the one
  // passed to it.
  run.suspendCancel = cancel;
  const Status asked = run.askQuestion(Context::Background(), "q1", {});
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().Is(errInputRequired()));
  ASSERT_TRUE(turn.Done());
  // The cause reaches the turn's context, so whoever runs the turn can tell a suspension from an
  // ordinary cancellation.
  EXPECT_TRUE(turn.Err()->Is(errInputRequired()));
  // The returned error does not undo the question; it stays pending for the resumed run.
  EXPECT_EQ(run.pendingExecutionQuestion().first, "q1");
}

TEST_F(QuestionsTest, AFailedQuestionEventIsReturnedAndNothingIsKept) {
  events_ = FakeResponse{.status = 403, .body = R"({"error":"lease_lost"})"};
  execution run = Run("execute");
  EXPECT_THAT(run.askQuestion(Context::Background(), "q1", {}), ErrorContains("lease_lost"));
  // The emit failed before any state was touched, so there is no pending entry for a question the
  // user never received.
  EXPECT_EQ(run.pendingExecutionQuestion().first, "");
}

// Each case scripts the successive control replies. A null answer means that the wait must fail
// with the given error text, and an empty `logged` skips the log check.
TEST_F(QuestionsTest, WaitAnswerEndsOnAnswerExpiryFinalErrorOrLongestWait) {
  const FakeResponse answered{.status = 200, .body = R"({"answers":{"q1":{"choice":"a"}}})"};
  // Holds an answer and an expiry for other ids, so a poll that sees it must carry on.
  const FakeResponse unrelated{.status = 200, .body = R"({"answers":{"q2":1},"expired":["q3"]})"};
  const FakeResponse expired{.status = 200, .body = R"({"expired":["q1"]})"};
  const FakeResponse down{.status = 503, .body = "{}"};
  const FakeResponse lost{.status = 403, .body = "{}"};
  const struct {
    const char* name;
    std::vector<FakeResponse> controls;
    std::chrono::seconds longest;
    const char* answer;  // null: fails
    const char* error;
    const char* logged;
  } cases[] = {
      {"answered at once", {answered}, {}, R"({"choice":"a"})", "", "Question q1 answered after 0s"},
      {"answered after a failed poll and another question",
       {down, unrelated, answered},
       {},
       R"({"choice":"a"})",
       "",
       "Polling the answer to question q1 failed (worker API HTTP 503: lease_lost); retrying"},
      {"expired", {unrelated, expired}, {}, nullptr,
       "the user did not answer within the project's answer time limit",
       "Question q1 expired without an answer"},
      {"final error with the lease hint", {lost}, {}, nullptr,
       "stopped waiting for question q1: worker API HTTP 403: lease_lost (", ""},
      {"longest wait", {unrelated}, std::chrono::seconds(5), nullptr,
       "the question is still waiting for an answer", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const std::scoped_lock lock(mu_);
      // Replaces the script under the lock that Answer takes, so no reply of the previous case is
      // left over.
      controls_.assign(c.controls.begin(), c.controls.end());
    }
    // Cleared for each case, so a message from an earlier wait cannot satisfy this one.
    log_.str("");
    execution run = Run("execute");
    // Only pauses move the clock, so the difference counts them: with three replies there are two
    // pauses of 2 s, and the answer arrives after 4 s.
    const clock::Clock::MonotonicTime start = clock_.MonotonicNow();
    Expected<std::string> got = run.waitAnswer(Context::Background(), "q1", c.longest);
    if (c.answer != nullptr) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(*got, c.answer);
      // Polled at once and then every 2 s.
      EXPECT_EQ(clock_.MonotonicNow() - start, std::chrono::seconds(2) * (c.controls.size() - 1));
    } else {
      // In the longest-wait case the single unrelated reply repeats until 5 s have passed, and
      // only then does the wait give up.
      EXPECT_THAT(got, ErrorContains(c.error));
    }
    if (*c.logged != 0) {
      EXPECT_THAT(log_.str(), HasSubstr(c.logged));
    }
  }
}

TEST_F(QuestionsTest, WaitAnswerEndsWithTheContext) {
  execution run = Run("execute");
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before the wait starts. Whether the loop notices it after a failed read or in the
  // pause, it must return the context's error instead of polling on.
  cancel.Cancel();
  Expected<std::string> got = run.waitAnswer(ctx, "q1", {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrCanceled()));
}

// Both outcomes follow one pattern: a first report that the API rejects, then a second that
// succeeds.
TEST_F(QuestionsTest, AppliedAndExpiredAnswersAreReportedThenForgotten) {
  const struct {
    const char* name;
    bool expire;
    const char* kind;
    const char* data;
  } cases[] = {
      {"applied", false, R"("answer_applied")", R"({"report_language":"","request_id":"q1"})"},
      {"expired", true, R"("state")",
       R"({"reason":"answer_timeout","report_language":"","request_id":"q1","status":"running"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    execution run = Run("execute");
    // Needs `events_` to be a success here; the previous case leaves it so by its second report.
    ASSERT_THAT(run.askQuestion(Context::Background(), "q1", {}), IsOk());
    // A failed report keeps the question.
    events_ = FakeResponse{.status = 400, .body = R"({"error":"invalid_request"})"};
    const auto report = [&] {
      return c.expire ? run.answerExpired(Context::Background(), "q1")
                      : run.answerApplied(Context::Background(), "q1");
    };
    // The rejection must surface and leave both the pending entry and the open question, since the
    // server has not learned of the outcome.
    EXPECT_THAT(report(), Not(IsOk()));
    EXPECT_EQ(run.pendingExecutionQuestion().first, "q1");
    EXPECT_EQ(run.questionOpen, "q1");
    // The same call is simply repeated, which works because the first attempt changed nothing.
    events_ = FakeResponse{.status = 200, .body = "{}"};
    ASSERT_THAT(report(), IsOk());
    const json::Value update = Events().back();
    EXPECT_EQ(Member(update, "kind"), c.kind);
    EXPECT_EQ(Member(update, "status"), R"("running")");
    // The sent data has its keys in alphabetical order and an added `report_language`, unlike the
    // object built for the event.
    EXPECT_EQ(Member(update, "data"), c.data);
    EXPECT_EQ(run.pendingExecutionQuestion().first, "");
    EXPECT_EQ(run.questionOpen, "");
    run.clearExecutionQuestion("unknown");  // no error
  }
}

}  // namespace
}  // namespace vorn::aiworker
