// The waits that end without time passing, run against the real clock and the fake alike, and
// the real clock woken by cancellation.

#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock/testing/fake_clock.h"
#include "testing/expected_matchers.h"

namespace vorn::clock {
namespace {

using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using std::chrono::hours;
using std::chrono::seconds;

enum class Kind { kSystem, kFake };

// Runs each TEST_P below once per Kind, holding the real clock and the fake to the same contract.
class ClockContract : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<Clock> MakeClock() const {
    if (GetParam() == Kind::kSystem) return std::make_unique<SystemClock>();
    return std::make_unique<FakeClock>();
  }
};

TEST_P(ClockContract, WaitsThatNeedNoTime) {
  enum class Ctx { kLive, kCancelled, kPastDeadline };
  const struct {
    const char* name;
    Ctx ctx;
    Clock::Duration wait;
    std::optional<ErrorCode> want;  // nullopt: success
  } kCases[] = {
      {"no wait", Ctx::kLive, Clock::Duration::zero(), std::nullopt},
      {"negative wait", Ctx::kLive, -seconds(5), std::nullopt},
      {"cancelled before a long wait", Ctx::kCancelled, hours(1), ErrorCode::kCancelled},
      {"cancelled before no wait", Ctx::kCancelled, Clock::Duration::zero(), ErrorCode::kCancelled},
      {"context deadline passed", Ctx::kPastDeadline, hours(1), ErrorCode::kDeadlineExceeded},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Clock> clock = MakeClock();
    // This deadline is on the real steady clock, and it must end the wait on the fake one as well,
    // whose own time stands still.
    auto [ctx, cancel] = c.ctx == Ctx::kPastDeadline
                             ? Context::Background().WithDeadline(Context::Clock::now() - seconds(1))
                             : Context::Background().WithCancel();
    if (c.ctx == Ctx::kCancelled) cancel.Cancel();
    // The one-hour cases return at once because their context has ended before the call; a clock
    // that missed this would hang the test here.
    const Status got = clock->SleepFor(ctx, c.wait);
    if (c.want) {
      EXPECT_THAT(got, HasError(*c.want));
    } else {
      EXPECT_THAT(got, IsOk());
    }
  }
}

TEST_P(ClockContract, DeadlineAfterSaturates) {
  const std::unique_ptr<Clock> clock = MakeClock();
  EXPECT_EQ(clock->DeadlineAfter(Clock::Duration::max()), Clock::MonotonicTime::max());
  const Clock::MonotonicTime now = clock->MonotonicNow();
  // At least, not equal: DeadlineAfter reads the clock again, and the real one may have moved on
  // since `now` was taken.
  EXPECT_GE(clock->DeadlineAfter(seconds(3)), now + seconds(3));
}

INSTANTIATE_TEST_SUITE_P(RealAndFake, ClockContract, ::testing::Values(Kind::kSystem, Kind::kFake),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kSystem ? "System" : "Fake";
                         });

TEST(SystemClock, CancellationEndsALongWait) {
  SystemClock clock;
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::optional<Status> result;
  // The thread gets its own copy of the context but writes `result` by reference, so `result` may
  // be read only after the join.
  std::jthread sleeper([&, ctx = ctx] { result = clock.SleepFor(ctx, hours(1)); });
  // May come before the sleeper starts waiting or while it waits. Both end in kCancelled, since
  // SleepUntil checks the context before it blocks and cancellation wakes the wait.
  cancel.Cancel();
  sleeper.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, HasError(ErrorCode::kCancelled));
}

}  // namespace
}  // namespace vorn::clock
