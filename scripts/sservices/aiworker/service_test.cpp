#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock/testing/fake_clock.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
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
