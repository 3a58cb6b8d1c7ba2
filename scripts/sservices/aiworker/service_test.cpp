#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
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

#include "platform/crypto/crypto.h"
#include "platform/fs/testing/fake_file_system.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "scripts/sservices/aiworker/workspace.h"
#include "platform/process/posix_process_launcher.h"

namespace vorn::aiworker {
namespace {

using fs::FakeFileSystem;
using testing::FakeScriptRunner;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRun[] = "2b3c4d5e-0000-4000-8000-000000000002";

// A worker on a fake disk whose agents run /bin/sh, against a server that answers the
// registration with `registration_`, the presence with `presence_` and each claim with the
// next of `claims_` (the last repeated; "{}" — no run — when empty). Every claim is kept with
// its time since the start.
class WorkerServeTest : public ::testing::Test {
 protected:
  struct Claim {
    clock::Clock::Duration at;
    std::string kind;
    std::string agent;
    std::string lease;
  };

  WorkerServeTest()
      : auth_([this](const Context&, const SeenRequest& seen) { return Answer(seen); }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    worker_.Output = &log_;
    worker_.Disk = &disk_;
    worker_.Root = "/root";
    worker_.Random = &random_;
    worker_.Scripts = &scripts_;
    worker_.SearchPath = "/bin";
    worker_.Drain = &drain_;
    worker_.Agents = {{"codex", {.Binary = "sh", .Execute = 1, .Plan = 0}}};
    disk_.AddDir("root");
    disk_.AddDir("tmp");
  }

  FakeResponse Answer(const SeenRequest& seen) {
    const std::scoped_lock lock(mu_);
    if (seen.path.ends_with("/register")) {
      return {.status = registration_status_,
              .body = json::WriteCompact(RegistrationReplyJson().Write(registration_))};
    }
    if (seen.path.ends_with("/w1/heartbeat")) {
      ++presence_count_;
      return {.status = presence_status_, .body = json::WriteCompact(PresenceReplyJson().Write(presence_))};
    }
    if (seen.path.ends_with("/w1/claim")) {
      Expected<json::Value> body = json::Parse(seen.body);
      const auto text = [&](std::string_view key) {
        const json::Value* v = body ? body->Find(key) : nullptr;
        return v != nullptr && v->IfString() ? std::string(*v->IfString()) : std::string();
      };
      claims_seen_.push_back({clock_.MonotonicNow() - start_, text("kind"), text("agent"),
                              text("lease")});
      if (on_claim_) on_claim_();
      if (claims_.empty()) return {.status = 200, .body = "{}"};
      FakeResponse next = claims_.front();
      if (claims_.size() > 1) claims_.erase(claims_.begin());
      return next;
    }
    if (seen.path.ends_with("/credentials")) return {.status = 200, .body = R"({"username":""})"};
    if (seen.path.ends_with("/events")) events_.push_back(seen.body);
    return {.status = 200, .body = "{}"};
  }

  // A claim reply holding a run of `kind` claimed under `lease`.
  static FakeResponse RunReply(std::string kind, std::int64_t sequence = 0) {
    return {.status = 200,
            .body = R"({"lease":"claimed-lease","run":{"id":")" + std::string(kRun) +
                    R"(","task_id":"task-1","kind":")" + kind +
                    R"(","sequence":)" + std::to_string(sequence) + "}}"};
  }
  static FakeResponse Api(int status, std::string code) {
    return {.status = status, .body = R"({"error":")" + code + R"("})"};
  }

  std::size_t ClaimCount() {
    const std::scoped_lock lock(mu_);
    return claims_seen_.size();
  }
  std::vector<Claim> Claims() {
    const std::scoped_lock lock(mu_);
    return claims_seen_;
  }
  // Blocks (in real time, at most 10 s) until `ready` holds.
  template <class F>
  static bool WaitFor(const F& ready) {
    for (int i = 0; i < 10'000; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Waits until `claims` claims were made and `waiters` tasks wait on the clock again, then
  // moves the clock on by `d`.
  void StepAfter(std::size_t claims, std::size_t waiters, clock::Clock::Duration d) {
    ASSERT_TRUE(WaitFor([&] { return ClaimCount() >= claims; })) << ClaimCount();
    ASSERT_TRUE(clock_.AwaitWaiters(waiters));
    clock_.Advance(d);
  }

  void Start() {
    serving_ = std::thread([this] {
      result_ = worker_.Serve(serving_ctx_.first);
      served_.set_value();
    });
  }
  // Awaits the end of Serve (in real time, at most 10 s; after that the service is cancelled
  // and the test fails rather than hangs).
  Status Finish() {
    if (served_future_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the service did not end";
      serving_ctx_.second.Cancel();
    }
    serving_.join();
    return result_;
  }
  // Raises the drain and moves the clock on by `tick` until Serve has returned. A task tests
  // the drain only between its waits: one that tested it just before the drain and starts its
  // next wait after an advance sees it only at the tick after, so a single advance could
  // leave it waiting for ever.
  Status DrainAndFinish(clock::Clock::Duration tick) {
    drain_.Raise();
    for (int i = 0; i < 10'000; ++i) {
      clock_.Advance(tick);
      if (served_future_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
        break;
      }
    }
    return Finish();
  }

  // The member `key` of the first request to a path ending in `suffix`.
  std::string Sent(std::string_view suffix, std::string_view key) const {
    for (const SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with(suffix)) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      const json::Value* member = body ? body->Find(key) : nullptr;
      return member != nullptr ? json::WriteCompact(*member) : "";
    }
    return "";
  }

  std::mutex mu_;
  RegistrationReply registration_;
  int registration_status_ = 200;
  PresenceReply presence_;
  int presence_count_ = 0;
  int presence_status_ = 200;
  std::vector<FakeResponse> claims_;
  std::vector<Claim> claims_seen_;
  std::function<void()> on_claim_;  // called under mu_ with each claim, once it is kept
  std::vector<std::string> events_;
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  clock::Clock::MonotonicTime start_ = clock_.MonotonicNow();
  FakeFileSystem disk_;
  crypto::SystemRandom random_;
  FakeScriptRunner scripts_;
  DrainSignal drain_;
  std::ostringstream log_;
  Worker worker_;
  std::pair<Context, Canceller> serving_ctx_ = Context::Background().WithCancel();
  std::promise<void> served_;
  std::future<void> served_future_ = served_.get_future();
  std::thread serving_;
  Status result_;
};

TEST_F(WorkerServeTest, RegistersTheLanesAndClaimsOnEachUntilTheDrain) {
  worker_.Agents = {{"codex", {.Binary = "sh", .Execute = 1, .Plan = 4}},
                    {"claude", {.Binary = "sh", .Execute = 1, .Plan = 0}}};
  worker_.HostName = "";
  disk_.AddDir("root/w1/.plans/old");
  disk_.AddFile("root/w1/.checkout-trash/3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c/README", "x");
  disk_.AddFile("root/w1/.checkout-trash/kept/README", "x");
  Start();
  // Six lanes each claim a review, then their kind, then wait 3 s; the presence task waits.
  StepAfter(12, 7, std::chrono::seconds(0));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(3)), IsOk());
  EXPECT_EQ(Sent("/register", "pool_config"), R"({"codex":5,"claude":1,"chat":0})");
  EXPECT_EQ(Sent("/register", "name"), R"("Vorn worker")");
  const std::vector<Claim> claims = Claims();
  ASSERT_EQ(claims.size(), 12u);
  std::map<std::string, int> by_kind;
  for (const Claim& c : claims) {
    ++by_kind[c.agent + "/" + c.kind];
    EXPECT_THAT(log_.str(), Not(HasSubstr(c.lease)));
  }
  EXPECT_EQ(by_kind, (std::map<std::string, int>{{"claude/execute", 1}, {"claude/review", 1},
                                                  {"codex/execute", 1}, {"codex/plan", 4},
                                                  {"codex/review", 5}}));
  // The old plan checkouts and the retired checkouts of the trash are gone, the lock
  // released, and the start logged.
  EXPECT_FALSE(disk_.Lstat("root/w1/.plans").has_value());
  EXPECT_FALSE(disk_.Lstat("root/w1/.checkout-trash/3f2a1b0c-9d8e-4f7a-8b6c-5d4e3f2a1b0c")
                   .has_value());
  EXPECT_TRUE(disk_.Lstat("root/w1/.checkout-trash/kept").has_value());
  EXPECT_FALSE(disk_.IsLocked("root/w1/.lock"));
  EXPECT_THAT(log_.str(), HasSubstr("Worker w1 connected. Checkouts: /root/w1"));
}

// The failures of the start, each before any claim.
TEST_F(WorkerServeTest, StartFailures) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* want;
    bool registers;
  } cases[] = {
      {"no lanes", [this] { worker_.Agents = {{"codex", {.Binary = "sh"}}}; },
       "the worker has no lanes; enable at least one agent lane", false},
      {"empty worker id", [this] { client_.WorkerID = ""; }, "unsafe workspace component", false},
      {"audit resources", [this] {
         scripts_.offerAuditStale = true;
         scripts_.auditStaleError = Error("docker: daemon gone");
       }, "docker: daemon gone", false},
      {"stale sandboxes", [this] {
         scripts_.offerRemoveStale = true;
         scripts_.removeStaleError = Error("docker: daemon gone");
       }, "remove sandboxes before restart recovery: docker: daemon gone", false},
      {"registration refused", [this] { registration_status_ = 403; },
       "worker API HTTP 403", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth_.requests.clear();
    c.arrange();
    const Status result = worker_.Serve(Context::Background());
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().message(), HasSubstr(c.want));
    EXPECT_EQ(auth_.requests.size(), c.registers ? 1u : 0u);
    EXPECT_EQ(ClaimCount(), 0u);
    EXPECT_FALSE(disk_.IsLocked("root/w1/.lock"));
    // Reset what the case changed.
    client_.WorkerID = "w1";
    worker_.Agents = {{"codex", {.Binary = "sh", .Execute = 1, .Plan = 0}}};
    scripts_.offerAuditStale = scripts_.offerRemoveStale = false;
    registration_status_ = 200;
  }
  // No directory was made for a worker without lanes or without id: only for the others.
  EXPECT_TRUE(disk_.Lstat("root/w1").has_value());
}

TEST_F(WorkerServeTest, ASecondWorkerOnTheSameStateFailsBeforeRegistering) {
  Expected<std::string> state = secureDirectory(disk_, "/root", {"w1"});
  ASSERT_THAT(state, IsOk());
  Expected<std::unique_ptr<fs::FileLock>> first = lockWorker(disk_, *state + "/.lock");
  ASSERT_THAT(first, IsOk());
  const Status result = worker_.Serve(Context::Background());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "worker is already running or its lock is unavailable: resource temporarily "
            "unavailable");
  EXPECT_TRUE(auth_.requests.empty());
}

TEST_F(WorkerServeTest, AnOldServerStopsTheLane) {
  worker_.Agents = {{"codex", {.Binary = "sh", .Execute = 1, .Plan = 1}}};
  claims_ = {Api(400, "invalid_request")};
  const Status result = worker_.Serve(Context::Background());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "worker API HTTP 400: invalid_request: the VornCMS server does not support agent "
            "lanes yet; update the server before the worker");
  EXPECT_THAT(log_.str(), HasSubstr("codex "));
  EXPECT_THAT(log_.str(), HasSubstr(" lane stopped: worker API HTTP 400: invalid_request"));
}

TEST_F(WorkerServeTest, BusyClaimAnswersAreRetriedEvery3Seconds) {
  claims_ = {Api(503, "unavailable"), Api(429, "rate_limited"), FakeResponse{.status = 200, .body = "{}"}};
  Start();
  StepAfter(1, 2, std::chrono::seconds(3));
  StepAfter(2, 2, std::chrono::seconds(3));
  StepAfter(4, 2, std::chrono::seconds(0));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(3)), IsOk());
  const std::vector<Claim> claims = Claims();
  ASSERT_EQ(claims.size(), 4u);
  using std::chrono::seconds;
  EXPECT_EQ(claims[0].at, seconds(0));
  EXPECT_EQ(claims[1].at, seconds(3));
  EXPECT_EQ(claims[2].at, seconds(6));
  EXPECT_EQ(claims[2].kind, "review");
  EXPECT_EQ(claims[3].kind, "execute");
  // The same token for the retries of one claim.
  EXPECT_EQ(claims[0].lease, claims[2].lease);
  EXPECT_THAT(log_.str(), HasSubstr("Claim for codex execute lane failed (worker API HTTP 503: "
                                    "unavailable); retrying in 3s"));
  EXPECT_THAT(log_.str(), HasSubstr("Claim for codex execute lane failed (worker API HTTP 429: "
                                    "rate_limited); retrying in 3s"));
}

TEST_F(WorkerServeTest, AClaimedRunIsCarriedAndTheLaneEndsAfterItOnceDraining) {
  claims_ = {FakeResponse{.status = 200, .body = "{}"}, RunReply("plan")};
  worker_.Work = [this](const Context&, execution& e) -> Status {
    EXPECT_FALSE(worker_.agentReady("codex"));  // busy: its one lane runs
    drain_.Raise();
    return e.work(Context::Background());
  };
  Start();
  EXPECT_THAT(Finish(), IsOk());
  EXPECT_EQ(ClaimCount(), 2u);  // the run, and no claim after it
  const std::string log = log_.str();
  EXPECT_THAT(log, HasSubstr(std::string("Task task-1: plan by codex (") + kRun + ")"));
  EXPECT_THAT(log, HasSubstr("[plan codex 2b3c4d5e] Task stopped after 0s: run kind plan is not "
                             "available in this build"));
  EXPECT_THAT(log, Not(HasSubstr("claimed-lease")));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_THAT(events_[0], HasSubstr("worker_operation_failed"));
  // Availability was reported after the run: at the start and once more.
  EXPECT_EQ(presence_count_, 2);
  EXPECT_EQ(worker_.health["codex"].busy, 0);
}

TEST_F(WorkerServeTest, ADrainDuringAClaimEndsTheLaneAfterItsNextWaitWithoutAnotherClaim) {
  // The drain comes, and the clock moves on by a tick, while the lane's first claim is in
  // flight: the lane ends its round and starts its wait after that tick.
  on_claim_ = [this] {
    if (claims_seen_.size() != 1) return;
    drain_.Raise();
    clock_.Advance(std::chrono::seconds(3));
  };
  Start();
  ASSERT_TRUE(WaitFor([&] { return ClaimCount() >= 2; }));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(3)), IsOk());
  const std::vector<Claim> claims = Claims();
  ASSERT_EQ(claims.size(), 2u);  // the round's review and execute claims, none after the drain
  EXPECT_EQ(claims[0].kind, "review");
  EXPECT_EQ(claims[1].kind, "execute");
}

TEST_F(WorkerServeTest, AnAgentUnavailableUntilLaterIsClaimedForOnceTheTimePassed) {
  worker_.agentUnavailable("codex", "codex_limit", clock_.Now() + std::chrono::seconds(5));
  Start();
  ASSERT_TRUE(clock_.AwaitWaiters(2));
  EXPECT_EQ(Sent("/w1/heartbeat", "agents"),
            R"([{"agent":"codex","capacity":1,"free":0,"error":"codex_limit","resume_at":"2023-11-14T22:13:25Z"}])");
  clock_.Advance(std::chrono::seconds(3));
  StepAfter(0, 2, std::chrono::seconds(3));  // 6 s: the limit has passed
  StepAfter(2, 2, std::chrono::seconds(0));
  EXPECT_EQ(Claims().front().at, std::chrono::seconds(6));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(3)), IsOk());
}

TEST_F(WorkerServeTest, PresenceEvery10SecondsAndItsFailuresAreLogged) {
  worker_.Agents = {{"codex", {.Binary = "no-such-agent-program", .Execute = 1}}};
  Start();
  ASSERT_TRUE(clock_.AwaitWaiters(2));
  // An agent off the search path is never claimed for.
  EXPECT_THAT(Sent("/w1/heartbeat", "agents"), HasSubstr(R"("error":"agent_unavailable")"));
  const auto presences = [&](int n) {
    return WaitFor([&] {
      const std::scoped_lock lock(mu_);
      return presence_count_ >= n;
    });
  };
  {
    const std::scoped_lock lock(mu_);
    presence_status_ = 503;
  }
  clock_.Advance(std::chrono::seconds(9));
  {
    const std::scoped_lock lock(mu_);
    EXPECT_EQ(presence_count_, 1);  // the first report comes 10 s after the start
  }
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(presences(2));
  EXPECT_TRUE(WaitFor([&] { return log_.str().find("Worker presence: worker API HTTP 503") !=
                                   std::string::npos; }));
  {
    const std::scoped_lock lock(mu_);
    presence_status_ = 200;
  }
  ASSERT_TRUE(clock_.AwaitWaiters(2));
  clock_.Advance(std::chrono::seconds(10));
  EXPECT_TRUE(presences(3));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(3)), IsOk());
  EXPECT_EQ(ClaimCount(), 0u);
}

// A worker with a launcher for the limit readers runs the limit monitor for the service's
// life: its first reading (here a Codex program that cannot start in a directory the real disk
// does not have) is recorded and sent with a presence heartbeat of its own.
TEST_F(WorkerServeTest, TheLimitMonitorRunsWithTheService) {
  process::PosixProcessLauncher launcher;
  worker_.Launcher = &launcher;
  Start();
  ASSERT_TRUE(WaitFor([&] {
    const std::scoped_lock lock(mu_);
    return presence_count_ >= 2;
  }));
  ASSERT_TRUE(clock_.AwaitWaiters(3));  // the lane, the presence task and the monitor
  drain_.Raise();
  clock_.Advance(std::chrono::seconds(3));
  EXPECT_THAT(Finish(), IsOk());
  bool reported = false;
  for (const SeenRequest& seen : auth_.requests) {
    reported = reported || (seen.path.ends_with("/w1/heartbeat") &&
                            seen.body.find(R"("fetch_error":"limits_read_failed")") !=
                                std::string::npos);
  }
  EXPECT_TRUE(reported);
  EXPECT_TRUE(disk_.Lstat("root/w1/.limits/codex/tmp").has_value());
}

// With the pool protocol: 64 slots per agent and 64 for chat, and the presence task.
constexpr std::size_t kPoolWaiters = 3 * 64 + 1;

TEST_F(WorkerServeTest, PoolSlotsBelowTheSizeClaimWithRotatingKinds) {
  registration_ = {.PoolProtocol = true, .PoolConfig = {.Codex = 2, .Claude = 0, .Chat = 1},
                   .PoolRevision = 1};
  Start();
  StepAfter(6, kPoolWaiters, std::chrono::seconds(0));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(1)), IsOk());
  // Claude, added by the pool protocol, idles at size 0; the codex slots 0 and 1 each ask
  // every kind once, starting at their slot number.
  std::map<std::string, std::vector<std::string>> by_lease;
  for (const Claim& c : Claims()) {
    EXPECT_EQ(c.agent, "codex");
    by_lease[c.lease].push_back(c.kind);
  }
  std::vector<std::vector<std::string>> rotations;
  for (auto& [lease, kinds] : by_lease) rotations.push_back(kinds);
  EXPECT_THAT(rotations, ::testing::UnorderedElementsAre(
                             ElementsAre("execute", "plan", "review"),
                             ElementsAre("plan", "review", "execute")));
  EXPECT_TRUE(worker_.Agents.contains("claude"));
  EXPECT_EQ(worker_.Agents.at("claude").Binary, "claude");
  EXPECT_EQ(Sent("/register", "pool_config"), R"({"codex":1,"claude":0,"chat":0})");
  EXPECT_EQ(Sent("/w1/heartbeat", "pool_applied_revision"), "1");
}

TEST_F(WorkerServeTest, APoolClaimRetriesBusyAnswersWithAnyKindAndContinuesTheRunsEvents) {
  registration_ = {.PoolProtocol = true, .PoolConfig = {.Codex = 1, .Claude = 0, .Chat = 0},
                   .PoolRevision = 1};
  claims_ = {Api(503, "unavailable"), Api(503, "unavailable"), RunReply("plan", 7),
             FakeResponse{.status = 200, .body = "{}"}};
  Start();
  StepAfter(1, kPoolWaiters, std::chrono::seconds(3));
  StepAfter(2, kPoolWaiters, std::chrono::seconds(3));
  ASSERT_TRUE(WaitFor([&] {
    const std::scoped_lock lock(mu_);
    return !events_.empty();
  }));
  StepAfter(3, kPoolWaiters, std::chrono::seconds(0));
  EXPECT_THAT(DrainAndFinish(std::chrono::seconds(1)), IsOk());
  const std::vector<Claim> claims = Claims();
  ASSERT_EQ(claims.size(), 3u);
  using std::chrono::seconds;
  EXPECT_EQ(claims[0].at, seconds(0));
  EXPECT_EQ(claims[0].kind, "execute");
  EXPECT_EQ(claims[1].at, seconds(3));
  EXPECT_EQ(claims[1].kind, "");
  EXPECT_EQ(claims[2].at, seconds(6));
  EXPECT_EQ(claims[2].kind, "");
  EXPECT_EQ(claims[1].lease, claims[0].lease);
  ASSERT_EQ(events_.size(), 1u);
  Expected<json::Value> event = json::Parse(events_[0]);
  ASSERT_THAT(event, IsOk());
  EXPECT_EQ(json::WriteCompact(*event->Find("update")->Find("sequence")), "8");
  const std::string log = log_.str();
  EXPECT_THAT(log, HasSubstr(std::string("Task task-1: plan by codex (") + kRun + "), pool codex"));
  EXPECT_THAT(log, HasSubstr("Pool codex: run kind plan is not available in this build; retrying"));
  EXPECT_THAT(log, Not(HasSubstr("claimed-lease")));
  EXPECT_EQ(worker_.health["codex"].busy, 0);
}

}  // namespace
}  // namespace vorn::aiworker
