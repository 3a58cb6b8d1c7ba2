/*
 * Drives a FakeClock by hand, through cancellation and through sleeps that advance it themselves.
 * Where a sleep has to block, it runs on a second thread; the test waits in AwaitWaiters until the
 * sleep is registered, then advances or cancels, and joins before reading `result`. That join
 * orders the sleeper's write ahead of the read, so the plain optional needs no lock.
 */
#include "platform/clock/testing/fake_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "testing/expected_matchers.h"

namespace vorn::clock {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FakeClock, TimeMovesOnlyWithAdvance) {
  FakeClock clock(Clock::WallTime(seconds(1000)));
  const Clock::MonotonicTime start = clock.MonotonicNow();
  EXPECT_EQ(clock.Now(), Clock::WallTime(seconds(1000)));
  clock.Advance(milliseconds(1500));
  // 1000 s plus 1500 ms is 1,001,500 ms. Monotonic time is checked as a difference, since the test
  // sets no origin for it.
  EXPECT_EQ(clock.Now(), Clock::WallTime(milliseconds(1'001'500)));
  EXPECT_EQ(clock.MonotonicNow() - start, milliseconds(1500));
}

TEST(FakeClock, AdvanceFromAnotherThreadWakesAWaiterAtItsDeadline) {
  FakeClock clock;
  // Atomic because it is read while the sleeper may still be running.
  std::atomic<bool> woke = false;
  std::optional<Status> result;
  std::jthread sleeper([&] {
    result = clock.SleepFor(Context::Background(), seconds(10));
    woke = true;
  });
  // Were both advances to run before the sleep began, its deadline would lie 10 s beyond them and
  // the join would never return.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(seconds(9));  // short of the deadline: the waiter stays
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock.waiters(), 1u);
  // 9 s + 2 s = 11 s, past the 10 s deadline; sleeps() still records the 10 s asked for.
  clock.Advance(seconds(2));
  sleeper.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, IsOk());
  EXPECT_EQ(clock.waiters(), 0u);
  EXPECT_THAT(clock.sleeps(), ElementsAre(seconds(10)));
}

TEST(FakeClock, CancellingTheContextWakesAWaiter) {
  FakeClock clock;
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::optional<Status> result;
  std::jthread sleeper([&, ctx = ctx] { result = clock.SleepFor(ctx, seconds(10)); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  cancel.Cancel();
  sleeper.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, HasError(ErrorCode::kCancelled));
}

// A retry loop with delays, as a command runs one, without real sleeping or a second thread.
TEST(FakeClock, AdvanceOnSleepRunsDelaysAtOnce) {
  FakeClock clock;
  clock.set_advance_on_sleep(true);
  const Clock::MonotonicTime start = clock.MonotonicNow();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Three attempts have two delays between them: 2 * 2 s = 4 s.
    if (attempt == 3) break;  // no delay after the last attempt
    ASSERT_THAT(clock.SleepFor(Context::Background(), seconds(2)), IsOk());
  }
  EXPECT_EQ(clock.MonotonicNow() - start, seconds(4));
  EXPECT_THAT(clock.sleeps(), ElementsAre(seconds(2), seconds(2)));

  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  // Cancellation comes before the sleep here and wins over advancing.
  EXPECT_THAT(clock.SleepFor(ctx, seconds(2)), HasError(ErrorCode::kCancelled));
  EXPECT_EQ(clock.MonotonicNow() - start, seconds(4));  // a cancelled wait moves nothing
}

TEST(FakeClock, AdvanceOnSleepStillBlocksAWaitWithoutEnd) {
  FakeClock clock;
  clock.set_advance_on_sleep(true);
  const Clock::MonotonicTime start = clock.MonotonicNow();
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::optional<Status> result;
  // With no end to advance to, this sleep blocks until cancelled, hence the second thread.
  std::jthread sleeper([&, ctx = ctx] { result = clock.SleepFor(ctx, Clock::Duration::max()); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  cancel.Cancel();
  sleeper.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(*result, HasError(ErrorCode::kCancelled));
  EXPECT_EQ(clock.MonotonicNow(), start);
  EXPECT_THAT(clock.sleeps(), ElementsAre(Clock::Duration::max()));
}

}  // namespace
}  // namespace vorn::clock
