#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using vorn::testing::IsOk;

TEST(SentinelsTest, FoundThroughWrappingAndDistinct) {
  const Error* all[] = {&errWorkerControlRequested(), &errInputRequired(), &errReviewReleased(),
                        &errRunReleased(), &errAgentPolicyRejected()};
  EXPECT_EQ(errWorkerControlRequested().message(), "worker control requested; saving checkpoint");
  EXPECT_EQ(errInputRequired().message(), "input required; preparing durable suspension");
  EXPECT_EQ(errReviewReleased().message(), "review released for another agent");
  EXPECT_EQ(errRunReleased().message(), "run released for quota continuation");
  EXPECT_EQ(errAgentPolicyRejected().message(), "agent_policy_rejected");
  for (const Error* sentinel : all) {
    const Error wrapped = Error::Wrap("heartbeat rejected", Error::Wrap("inner", *sentinel));
    for (const Error* other : all) {
      EXPECT_EQ(wrapped.Is(*other), other == sentinel) << sentinel->message();
    }
    // The same text is not the same error.
    EXPECT_FALSE(Error(sentinel->message()).Is(*sentinel));
  }
}

class AuditLaneTest : public ::testing::Test {
 protected:
  AuditLaneTest()
      : auth_([](const Context&, const SeenRequest&) { return FakeResponse{.status = 200}; }),
        client_(auth_),
        worker_(client_, clock_) {
    worker_.Output = &log_;
    worker_.Drain = &drain_;
  }

  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  DrainSignal drain_;
  std::ostringstream log_;
  Worker worker_;
};

constexpr char kIdle[] =
    "Website audits are not available in this build; the audit lane stays idle\n";

TEST_F(AuditLaneTest, IdlesUntilTheDrainSignal) {
  Status result = std::unexpected(Error("not run"));
  std::atomic<bool> done = false;
  std::thread lane([&] {
    result = worker_.serveAudits(Context::Background());
    done = true;
  });
  clock_.Advance(std::chrono::seconds(5));
  drain_.Raise();
  // Each wait is one second: the lane sees the signal at its next tick.
  while (!done) {
    clock_.Advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  lane.join();
  EXPECT_THAT(result, IsOk());
  EXPECT_THAT(log_.str(), EndsWith(kIdle));
  EXPECT_EQ(log_.str().find(kIdle), log_.str().size() - std::string(kIdle).size());
}

TEST_F(AuditLaneTest, EndsWithTheContextWithoutError) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  EXPECT_THAT(worker_.serveAudits(ctx), IsOk());
  drain_.Raise();
  EXPECT_THAT(worker_.serveAudits(Context::Background()), IsOk());
  EXPECT_EQ(log_.str().size(), 2 * (std::string(kIdle).size() + 9));  // "HH:MM:SS " each
}

}  // namespace
}  // namespace vorn::aiworker

namespace vorn::aiworker {
namespace {

// A run of kind "execute" whose events reach a server answering `status_`.
class FailureReportTest : public ::testing::Test {
 protected:
  FailureReportTest()
      : auth_([this](const Context&, const SeenRequest&) {
          return answer_ ? answer_() : FakeResponse{.status = status_, .body = "{}"};
        }),
        client_(auth_),
        worker_(client_, clock_),
        run_(worker_, "codex",
             Lease{.Run = aiworker::Run{.ID = "1a2b3c4d-0000-4000-8000-000000000001", .Kind = "execute"},
                   .Token = "LEASE-secret"}) {
    client_.WorkerID = "w1";
    clock_.set_advance_on_sleep(true);
    worker_.Output = &log_;
  }

  // The update of the last request, as compact JSON members.
  std::string Sent(std::string_view key) const {
    Expected<json::Value> body = json::Parse(auth_.requests.back().body);
    EXPECT_THAT(body, IsOk());
    const json::Value* member = body->Find("update")->Find(key);
    return member != nullptr ? json::WriteCompact(*member) : "";
  }

  int status_ = 200;
  std::function<FakeResponse()> answer_;
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  Worker worker_;
  execution run_;
};

TEST_F(FailureReportTest, ShortCodesOnlyReachTheErrorField) {
  enum Ended { kNone, kRun, kWorker };
  // An event's object data always carries the report language.
  constexpr char kEmpty[] = R"({"report_language":""})";
  const struct {
    const char* name;
    Error error;
    Ended ended;
    const char* status;
    const char* code;
    const char* data;
  } cases[] = {
      {"bare code", Error("codex_failed"), kNone, "failed", "codex_failed", kEmpty},
      {"checkout failure", Error("checkout: exit status 128"), kNone, "failed",
       "worker_operation_failed",
       R"({"diagnostic":"checkout: exit status 128","message_code":"worker_failed","report_language":""})"},
      {"secret redacted", Error("push LEASE-secret failed"), kNone, "failed",
       "worker_operation_failed",
       R"({"diagnostic":"push [redacted] failed","message_code":"worker_failed","report_language":""})"},
      {"policy refusal", Error::Wrap("turn failed", errAgentPolicyRejected()), kNone, "failed",
       "agent_policy_rejected", kEmpty},
      {"lease lost", Error("heartbeat rejected: lease_lost"), kRun, "interrupted",
       "worker_disconnected", kEmpty},
      {"worker stopping", Error("context canceled"), kWorker, "interrupted", "worker_stopped",
       kEmpty},
  };
  for (const auto& c : cases) {
    auto [worker_ctx, stop_worker] = Context::Background().WithCancel();
    auto [run_ctx, stop_run] = worker_ctx.WithCancel();
    if (c.ended == kRun) stop_run.Cancel();
    if (c.ended == kWorker) stop_worker.Cancel();
    run_.reportFailure(worker_ctx, run_ctx, c.error);
    EXPECT_EQ(Sent("kind"), R"("error")") << c.name;
    EXPECT_EQ(Sent("status"), std::string("\"") + c.status + "\"") << c.name;
    EXPECT_EQ(Sent("error"), std::string("\"") + c.code + "\"") << c.name;
    EXPECT_EQ(Sent("data"), c.data) << c.name;
  }
  EXPECT_EQ(log_.str(), "");
}

TEST_F(FailureReportTest, ASendFailureIsOnlyLogged) {
  status_ = 409;
  run_.reportFailure(Context::Background(), Context::Background(), Error("codex_failed"));
  EXPECT_EQ(auth_.requests.size(), 1u);  // final: not retried
  EXPECT_THAT(log_.str(), ::testing::HasSubstr(
                              "Could not report failed status to the server: worker API HTTP 409"));
}

}  // namespace
}  // namespace vorn::aiworker

namespace vorn::aiworker {
namespace {

// The lease heartbeat of a run whose server answers from a script (the last entry repeated);
// each request's time since the start is kept.
class HeartbeatTest : public FailureReportTest {
 protected:
  HeartbeatTest() {
    answer_ = [this] {
      at_.push_back(clock_.MonotonicNow() - start_);
      const FakeResponse next = script_.front();
      if (script_.size() > 1) script_.erase(script_.begin());
      return next;
    };
  }

  // Runs the task to its end and returns the cause it cancelled the run with.
  Error Beat() {
    auto [run_ctx, run_cancel] = Context::Background().WithCancel();
    run_.heartbeat(Context::Background(), run_cancel);
    EXPECT_TRUE(run_ctx.Done());
    return run_ctx.Done() ? *run_ctx.Err() : Error("not cancelled");
  }

  static FakeResponse Api(int status, std::string code) {
    return FakeResponse{.status = status, .body = R"({"error":")" + code + R"("})"};
  }

  clock::Clock::MonotonicTime start_ = clock_.MonotonicNow();
  std::vector<FakeResponse> script_;
  std::vector<clock::Clock::Duration> at_;
};

using std::chrono::seconds;

TEST_F(HeartbeatTest, LeaseLostStopsTheRunAtOnce) {
  script_ = {FakeResponse{.status = 200}, Api(409, "lease_lost")};
  const Error cause = Beat();
  EXPECT_THAT(at_, ElementsAre(seconds(10), seconds(20)));
  EXPECT_EQ(cause.message(),
            "heartbeat rejected: worker API HTTP 409: lease_lost (the run was cancelled, its card "
            "moved to another column, or the lease expired)");
  EXPECT_NE(cause.As<APIError>(), nullptr);
  EXPECT_THAT(log_.str(), ::testing::HasSubstr(
                              "Heartbeat rejected 10s after the last acknowledgement: worker API "
                              "HTTP 409: lease_lost (the run was cancelled"));
  EXPECT_EQ(log_.str().find("LEASE-secret"), std::string::npos);
  EXPECT_EQ(auth_.requests.at(0).path,
            "/api/workers/v1/runs/1a2b3c4d-0000-4000-8000-000000000001/heartbeat");
}

TEST_F(HeartbeatTest, TransportFailuresStopTheRunBetween35And45Seconds) {
  script_ = {FakeResponse{.error = Error("connection refused")}};
  const Error cause = Beat();
  EXPECT_THAT(at_, ElementsAre(seconds(10), seconds(20), seconds(30), seconds(40)));
  EXPECT_EQ(cause.message(), "heartbeat rejected: connection refused");
  const std::string log = log_.str();
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "Heartbeat failed (connection refused); last acknowledgement 30s ago, "
                       "retrying"));
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "Heartbeat rejected 40s after the last acknowledgement: connection refused"));
}

TEST_F(HeartbeatTest, BusyAnswersAreRetriedAndWorkerControlStopsTheRun) {
  script_ = {Api(503, "unavailable"), Api(429, "rate_limited"), FakeResponse{.status = 200},
             Api(409, "worker_control_requested")};
  const Error cause = Beat();
  EXPECT_THAT(at_, ElementsAre(seconds(10), seconds(20), seconds(30), seconds(40)));
  EXPECT_TRUE(cause.Is(errWorkerControlRequested()));
  const std::string log = log_.str();
  EXPECT_THAT(log, ::testing::HasSubstr("Heartbeat failed (worker API HTTP 503: unavailable)"));
  EXPECT_THAT(log, ::testing::HasSubstr("Heartbeat failed (worker API HTTP 429: rate_limited)"));
  EXPECT_THAT(log, ::testing::HasSubstr("Heartbeat recovered"));
}

TEST_F(HeartbeatTest, EndsWithItsContextWithoutARequest) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto [run_ctx, run_cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  run_.heartbeat(ctx, run_cancel);
  EXPECT_TRUE(auth_.requests.empty());
  EXPECT_FALSE(run_ctx.Done());
}

}  // namespace
}  // namespace vorn::aiworker
