// Restart recovery: the recovery request at start, the choice of the publication record
// that a resumed run's retained checkout must match, and the replay of open questions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/outcome.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using net::testing::FakeReply;
using net::testing::FakeRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::testing::IsOk;

// Adds a scripted /recover endpoint to the run fixture. Requests to other endpoints get no
// scripted reply, so the fake API handles them as usual.
class RestartTest : public RunGitTest {
 protected:
  // Answers /recover with the replies of `replies` in turn (the last one again), counting the
  // requests.
  void Recover(std::vector<FakeReply> replies) {
    api_->Script = [this, replies](const FakeRequest& r) -> std::optional<FakeReply> {
      if (!r.target.ends_with("/recover")) return std::nullopt;
      // The count serves as the index and is capped at the last reply: with three replies,
      // requests 0, 1 and 2 get one each and request 3 gets the last again. The list must not be
      // empty.
      const std::size_t n = recovers_++;
      return replies[std::min(n, replies.size() - 1)];
    };
  }
  static FakeReply Reply(int status, std::string body) {
    return FakeReply{.status = status, .headers = {{"Content-Type", "application/json"}},
                     .body = std::move(body)};
  }
  // A body without a string restart_id adds "" to the list, so a missing id shows up as an entry
  // instead of shortening the result.
  std::vector<std::string> RestartIDs() const {
    std::vector<std::string> out;
    for (const json::Value& body : Bodies("/recover")) {
      const json::Value* id = body.Find("restart_id");
      out.emplace_back(id != nullptr ? id->IfString().value_or("") : "");
    }
    return out;
  }
  // Recover does not reset this, so a test that installs a second script must set it back to 0
  // first.
  std::size_t recovers_ = 0;
};

TEST_F(RestartTest, TheReplyIsLoggedWithEveryStoppedRun) {
  // Two resumed ids and one blocked run give the counts 2 and 1 in the log line, and the blocked
  // run gets a line of its own with its reason.
  Recover({Reply(200, R"({"resumed":["r1","r2"],"blocked":{"r3":"checkout_unavailable"}})")});
  ASSERT_THAT(worker_->recoverRestart(ctx_, "0b3c2f5e-1111-4222-8333-444455556666"), IsOk());
  EXPECT_THAT(RestartIDs(), ElementsAre("0b3c2f5e-1111-4222-8333-444455556666"));
  EXPECT_THAT(Log(), HasSubstr("Restart recovery: 2 continuations queued, 1 require attention\n"));
  EXPECT_THAT(Log(), HasSubstr("Restart recovery stopped for r3: checkout_unavailable\n"));
}

TEST_F(RestartTest, AFinalRefusalStopsAndTransientFailuresAreRetriedEvery3Seconds) {
  // Each sleep moves the clock itself and returns, so the pauses cost no real time but are still
  // recorded.
  clock_.set_advance_on_sleep(true);
  Recover({Reply(403, R"({"error":"worker_disabled"})")});
  const vorn::Status refused = worker_->recoverRestart(ctx_, "id");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "restart recovery: worker API HTTP 403: worker_disabled");
  EXPECT_NE(refused.error().As<APIError>(), nullptr);
  // A single request and no sleep show that the 403 was taken as final.
  EXPECT_EQ(recovers_, 1u);
  EXPECT_THAT(clock_.sleeps(), IsEmpty());

  // Without this the next script would start at its second reply, as the refusal above has already
  // counted one request.
  recovers_ = 0;
  // Two temporary failures lead to two pauses, and the third request succeeds. Its empty object is
  // a valid reply with nothing resumed and nothing blocked.
  Recover({Reply(502, R"({"error":"bad_gateway"})"), Reply(429, "{}"), Reply(200, "{}")});
  ASSERT_THAT(worker_->recoverRestart(ctx_, "id"), IsOk());
  EXPECT_EQ(recovers_, 3u);
  EXPECT_THAT(clock_.sleeps(), ElementsAre(std::chrono::seconds(3), std::chrono::seconds(3)));
  EXPECT_THAT(Log(), HasSubstr("Restart recovery failed (worker API HTTP 502: bad_gateway); "
                               "retrying before claiming work\n"));
  EXPECT_THAT(Log(), HasSubstr("Restart recovery: 0 continuations queued, 0 require attention\n"));

  // The context ends during a pause: its error.
  clock_.set_advance_on_sleep(false);
  // The clock now stands still, so the pause after the 503 can end only through the context.
  Recover({Reply(503, "{}")});
  auto [ctx, cancel] = ctx_.WithCancel();
  // Cancels only once the worker sleeps, so the cancellation hits the pause and not the request
  // before it.
  std::thread stopper([&] {
    ASSERT_TRUE(clock_.AwaitWaiters(1));
    cancel.Cancel();
  });
  // Runs on the test's own thread and returns after the helper thread has cancelled, so the join
  // below cannot hang on a sleeping worker.
  const vorn::Status stopped = worker_->recoverRestart(ctx, "id");
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().Is(ErrCanceled()));
}

// The service asks for recovery with a fresh id at every start, once the server speaks the
// protocol, and a refusal stops the start before any claim.
TEST_F(RestartTest, EveryServiceStartRecoversWithAFreshIDBeforeClaiming) {
  worker_->Root = tmp_.path() + "/root";
  std::filesystem::create_directories(worker_->Root);
  worker_->Agents = {{"codex", AgentConfig{.Binary = "sh", .Execute = 1}}};
  // The registration must announce the recovery protocol, since the service asks for recovery only
  // from a server that speaks it.
  api_->SetRegistration({.RestartRecoveryProtocol = true});
  // The refusal makes Serve return, which lets the test start the service twice and inspect the
  // requests of both starts.
  Recover({Reply(403, R"({"error":"worker_disabled"})")});
  // Both starts use the same Worker object, so differing ids show that the id belongs to the start
  // and not to the worker.
  for (int start = 0; start < 2; ++start) {
    const vorn::Status served = worker_->Serve(ctx_);
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().message(), "restart recovery: worker API HTTP 403: worker_disabled");
  }
  const std::vector<std::string> ids = RestartIDs();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids) {
    // The text form has 32 hexadecimal digits and 4 hyphens. The first two groups with their
    // hyphens take 8 + 1 + 4 + 1 = 14 characters, so index 14 is the first digit of the third
    // group, which holds the version.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');  // a random (version 4) UUID
  }
  // Looks through the calls of both starts: a refused recovery must leave no claim and no
  // heartbeat behind.
  for (const testing::ApiCall& call : api_->calls()) {
    EXPECT_FALSE(call.target.ends_with("/claim")) << call.target;
    EXPECT_FALSE(call.target.ends_with("/heartbeat")) << call.target;
  }
}

// Which publication record a restart continuation's retained checkout must match.
TEST_F(RestartTest, ARestartContinuationUsesTheRecordOfItsAncestor) {
  const struct {
    const char* name;
    const char* reason;
    const char* recorded_by;
    bool padded;        // the record file is 16,385 bytes long
    const char* error;  // null: the recorded head is adopted
  } cases[] = {
      {"ancestor's record", "restart", "ancestor", false, nullptr},
      {"the resumed run's record", "restart", "parent", false, nullptr},
      {"an unrelated run's record", "restart", "stranger", false,
       "retained local HEAD changed; worker publication record does not match this resume"},
      {"a record above the size limit", "restart", "ancestor", true,
       "retained local HEAD changed; no valid worker publication record"},
      {"not a restart", "quota", "ancestor", false,
       "retained local HEAD changed; worker publication record does not match this resume"},
  };
  // Gives each case its own branch, run id and checkout directory, so no record or commit carries
  // over to the next one.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string branch = "vorn-task/r" + std::to_string(n);
    const std::string id = "run-" + std::to_string(n);
    std::shared_ptr<Git> git = TaskCheckout("retained" + std::to_string(n++), branch);
    // The head before the commit below. The continuation is told to expect this one, so it finds a
    // checkout whose head has moved on.
    const std::string expected = Sh("git -C " + git->Dir + " rev-parse HEAD");
    // The record lies beside the checkout and not in it, so it is no part of the work tree that
    // gets committed.
    const std::string record = git->Dir + ".record";
    // The commit is made in the name of the run given by the case, which therefore ends up as the
    // owner in the record.
    git->recovery = commitRecovery{record, c.recorded_by};
    WriteAll(git->Dir + "/work.txt", "work\n");
    Sh("git -C " + git->Dir + " add work.txt");
    Expected<std::string> moved = git->commitRecordedIndex(ctx_, "Complete board task", false);
    ASSERT_THAT(moved, IsOk());
    if (c.padded) {
      std::string text = ReadAll(record);
      // Spaces after the JSON do not change its meaning, so only the length of 16,385 bytes can
      // make this record unacceptable.
      text.append(16'385 - text.size(), ' ');
      WriteAll(record, text);
    }
    // From here on the checkout acts for the continuation: the path still leads to the old record,
    // but a record written now carries the new id.
    git->recovery->RunID = id;
    // "ancestor" is listed here and "parent" is the resumed run, so records of both are accepted
    // after a restart. "stranger" is neither. With reason "quota" the ancestors are not consulted,
    // and the record of "ancestor" fails against "parent".
    std::unique_ptr<execution> e = Claim(aiworker::Run{
        .RestartAncestors = {"elder", "ancestor"}, .ResumeReason = c.reason,
        .ResumeOf = "parent", .ID = id, .Kind = "execute", .Branch = branch});
    ASSERT_NE(e, nullptr);
    const Expected<std::string> head = e->recoverRestartCommit(ctx_, *git, branch, expected);
    if (c.error == nullptr) {
      ASSERT_THAT(head, IsOk());
      // The adopted head is the commit made above and not the expected one, so the retained work
      // is kept.
      EXPECT_EQ(*head, *moved);
      // The record now belongs to the continuation.
      EXPECT_THAT(ReadAll(record), HasSubstr("\"run_id\":\"" + id + "\""));
    } else {
      ASSERT_FALSE(head.has_value());
      EXPECT_EQ(head.error().message(), c.error);
    }
  }
}

// The kinds and statuses of the events of `run`, as "kind/status".
std::vector<std::string> EventsOf(const std::vector<json::Value>& bodies) {
  std::vector<std::string> out;
  // A body without an update, kind or status still yields an entry with empty parts, such as "/",
  // so an odd event fails the comparison instead of vanishing from it.
  for (const json::Value& body : bodies) {
    const json::Value* update = body.Find("update");
    const json::Value* kind = update != nullptr ? update->Find("kind") : nullptr;
    const json::Value* status = update != nullptr ? update->Find("status") : nullptr;
    out.push_back(std::string(kind != nullptr ? kind->IfString().value_or("") : "") + "/" +
                  std::string(status != nullptr ? status->IfString().value_or("") : ""));
  }
  return out;
}

// A restart continuation asks its open questions again, in order, and carries each answer
// into the prompt of its agent; a second call replays nothing.
TEST_F(RestartTest, OpenQuestionsAreReplayedWithTheirAnswers) {
  // Kept as text because the prompt must contain each payload exactly as it was stored.
  const std::string first = R"({"request_id":"q1","question":"Which database?"})";
  const std::string second = R"({"request_id":"q2","question":"Keep the cache?"})";
  std::unique_ptr<execution> e = Claim(aiworker::Run{
      .RestartQuestions = {json::RawMessage{first}, json::RawMessage{second}},
      .ResumeReason = "restart", .ID = "run-q", .Kind = "plan", .Prompt = "Plan the change"});
  ASSERT_NE(e, nullptr);
  // Both answers are in place before the replay starts, so no second thread is needed to deliver
  // them. One is a string and the other an object, to show that each reaches the prompt as JSON,
  // the string with its quotes.
  api_->SetControl("run-q", Control{.Answers = {{"q1", json::RawMessage{R"("postgres")"}},
                                                {"q2", json::RawMessage{R"({"keep":true})"}}}});
  ASSERT_THAT(e->restoreRestartQuestions(ctx_), IsOk());
  EXPECT_EQ(e->prompt, "Plan the change"
                       "\n\nQuestion preserved across worker restart:\n" + first +
                       "\nUser answer:\n\"postgres\""
                       "\n\nQuestion preserved across worker restart:\n" + second +
                       "\nUser answer:\n{\"keep\":true}");
  // The strict alternation shows that the second question is announced only after the first answer
  // has been applied.
  EXPECT_THAT(EventsOf(Bodies("/runs/run-q/events")),
              ElementsAre("state/waiting", "answer_applied/running", "state/waiting",
                          "answer_applied/running"));
  EXPECT_THAT(e->lease.Run->RestartQuestions, IsEmpty());

  // The first call emptied the list of questions, so this one returns early and the number of
  // events stays at 4.
  ASSERT_THAT(e->restoreRestartQuestions(ctx_), IsOk());
  EXPECT_EQ(Bodies("/runs/run-q/events").size(), 4u);
}

// Nothing is replayed for an input resume or a continuation of another kind; a payload
// without its request id fails before its own event; an expired question blocks an execute
// run and fails any other.
TEST_F(RestartTest, QuestionsThatCannotBeReplayed) {
  // Uses the id that the control set up below holds an answer for, so a failure in a case using it
  // must have another cause than a missing answer.
  const std::string answered = R"({"request_id":"q1"})";
  const struct {
    const char* name;
    aiworker::Run run;
    std::vector<std::string> expired;
    const char* error;  // null: no error
    std::vector<std::string> events;
    const char* blocked_code;  // the executionBlocked code, null: none
  } cases[] = {
      {"an input resume",
       {.InputResume = true, .RestartQuestions = {json::RawMessage{answered}},
        .ResumeReason = "restart", .Kind = "execute"},
       {}, nullptr, {}, nullptr},
      {"a quota continuation",
       {.RestartQuestions = {json::RawMessage{answered}}, .ResumeReason = "quota",
        .Kind = "execute"},
       {}, nullptr, {}, nullptr},
      {"a payload without request_id",
       {.RestartQuestions = {json::RawMessage{answered}, json::RawMessage{R"({"question":"?"})"}},
        .ResumeReason = "restart", .Kind = "execute"},
       {}, "invalid recovered question", {"state/waiting", "answer_applied/running"}, nullptr},
      {"a payload that is no JSON",
       {.RestartQuestions = {json::RawMessage{"{"}}, .ResumeReason = "restart", .Kind = "plan"},
       {}, "invalid recovered question", {}, nullptr},
      {"an expired question of an execute run",
       {.RestartQuestions = {json::RawMessage{R"({"request_id":"gone"})"}},
        .ResumeReason = "restart", .Kind = "execute"},
       {"gone"}, "question_expired", {"state/waiting"}, "question_expired"},
      {"an expired question of a plan run",
       {.RestartQuestions = {json::RawMessage{R"({"request_id":"gone"})"}},
        .ResumeReason = "restart", .Kind = "plan"},
       {"gone"}, "question_expired", {"state/waiting"}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aiworker::Run run = c.run;
    run.ID = "run-x" + std::to_string(n++);
    run.RestartQuestions.clear();  // a payload that is no JSON cannot go through the server
    std::unique_ptr<execution> e = Claim(run);
    ASSERT_NE(e, nullptr);
    // Put straight into the claimed lease, after the claim has gone through the server without
    // them.
    e->lease.Run->RestartQuestions = c.run.RestartQuestions;
    // Each case gets the answer for q1, and its expired ids are reported at once, so no case has
    // to wait for real time to pass.
    api_->SetControl(run.ID, Control{.Answers = {{"q1", json::RawMessage{R"("yes")"}}},
                                     .Expired = c.expired});
    const Status result = e->restoreRestartQuestions(ctx_);
    if (c.error == nullptr) {
      EXPECT_THAT(result, IsOk());
      // These runs have no prompt of their own, so an empty one shows that no question text was
      // added.
      EXPECT_EQ(e->prompt, "");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      // The error type tells the two kinds of run apart: the message is the same for both, but
      // only an execute run reports an expired question as a block.
      const executionBlocked* blocked = result.error().As<executionBlocked>();
      if (c.blocked_code == nullptr) {
        EXPECT_EQ(blocked, nullptr);
      } else {
        ASSERT_NE(blocked, nullptr);
        EXPECT_EQ(blocked->Code, c.blocked_code);
        EXPECT_EQ(blocked->Summary, "");
      }
    }
    // Also checked after a failure. The question without an id adds no event, so only the pair
    // from the answered question before it remains, while an expired question leaves its waiting
    // event without an applied one.
    EXPECT_EQ(EventsOf(Bodies("/runs/" + run.ID + "/events")), c.events);
  }
}

}  // namespace
}  // namespace vorn::aiworker
