/*
 * Checks the context rules from the outside: how cancellation, deadlines and values pass from
 * parent to child, and what each kind of look at a context reports. The first group runs on the
 * real steady clock, with short sleeps and helper threads where a wait has to be interrupted. The
 * last group swaps in a hand-moved time source, so those deadlines pass without real waiting.
 * Cancellers armed on use are checked by counting how often their set-up function ran.
 */
#include "platform/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

const ContextKey<std::string> kName{"name"};
const ContextKey<int> kCount{"count"};

// The value node shares the child's scope, so cancelling the child ends the grandchild directly,
// while the parent's scope is untouched.
TEST(Context, CancellationFlowsToChildrenNotParents) {
  auto [parent, cancel_parent] = Context::Background().WithCancel();
  auto [child, cancel_child] = parent.WithCancel();
  const Context grandchild = child.WithValue(kCount, 1);

  cancel_child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());

  // Derived while the parent is still live, so it is registered there and is reached through the
  // parent's list of children.
  auto [other, cancel_other] = parent.WithCancel();
  cancel_parent.Cancel();
  ASSERT_TRUE(other.Err().has_value());
  EXPECT_TRUE(other.Err()->Is(ErrCanceled()));
  EXPECT_EQ(other.Err()->message(), "context canceled");

  // A child made after its parent ended starts ended.
  auto [late, cancel_late] = parent.WithCancel();
  EXPECT_TRUE(late.Done());
}

TEST(Context, FirstCancelCauseWins) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel(Error("shutting down"));
  // The scope already holds an error, so this call returns without replacing the cause with
  // ErrCanceled.
  cancel.Cancel();
  EXPECT_THAT(ctx.Check(), testing::ErrorIs("shutting down"));
}

TEST(Context, ValuesAreSeenByChildrenOnly) {
  const Context base = Context::Background().WithValue(kName, std::string("outer"));
  // Two nodes are stacked on base: the lookup of kName passes the kCount node, then stops at
  // "inner" before it can reach "outer".
  const Context inner = base.WithValue(kName, std::string("inner")).WithValue(kCount, 7);
  ASSERT_NE(inner.Value(kName), nullptr);
  EXPECT_EQ(*inner.Value(kName), "inner");
  EXPECT_EQ(*inner.Value(kCount), 7);
  EXPECT_EQ(*base.Value(kName), "outer");
  EXPECT_EQ(base.Value(kCount), nullptr);
  EXPECT_EQ(Context::Background().Value(kName), nullptr);
}

TEST(Context, DeadlineEndsTheContextAndTheWait) {
  auto [ctx, cancel] = Context::Background().WithTimeout(20ms);
  EXPECT_FALSE(ctx.Done());
  // The context's 20ms deadline comes before the 10s limit, so the wait is cut to it and reports
  // the deadline instead of success.
  const Status waited = ctx.WaitUntil(Context::Clock::now() + 10s);
  EXPECT_THAT(waited, testing::HasError(ErrorCode::kDeadlineExceeded));
  EXPECT_EQ(waited.error().message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.Done());
  // A child cannot extend its parent's deadline.
  auto [child, cancel_child] = ctx.WithTimeout(1h);
  // The requested 1h lies after the inherited deadline, so the child keeps its parent's time point
  // exactly.
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
}

// The wait is on the child's own condition variable, so it wakes only if cancelling the parent is
// carried down to the child's scope.
TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  auto [child, cancel_child] = ctx.WithCancel();
  // The thread gets its own copy of the canceller, and the jthread joins on leaving the test.
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c.Cancel();
  });
  const auto start = Context::Clock::now();
  EXPECT_THAT(child.Sleep(30s), testing::HasError(ErrorCode::kCancelled));
  // The sleep would last 30s and the cancel comes after about 10ms; finishing under 10s shows that
  // the cancel, not the timeout, ended it.
  EXPECT_LT(Context::Clock::now() - start, 10s);
}

// Adding the longest duration to the current time would overflow, so both the helper and the
// timeout must stop at the clock's last time point.
TEST(Context, LongestDurationsSaturateInsteadOfOverflowing) {
  const auto longest = Context::Clock::duration::max();
  EXPECT_EQ(Context::DeadlineAfter(longest), Context::Clock::time_point::max());
  auto [ctx, cancel] = Context::Background().WithTimeout(longest);
  EXPECT_EQ(ctx.Deadline(), Context::Clock::time_point::max());
  EXPECT_FALSE(ctx.Done());
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(5ms);
    c.Cancel();
  });
  // Deadline and wait limit are both the last time point here, which leaves the cancellation as
  // the one thing that can end the sleep.
  EXPECT_THAT(ctx.Sleep(longest), testing::HasError(ErrorCode::kCancelled));
}

TEST(Context, SleepWithoutCancellationReturnsSuccess) {
  // The root has no scope, so this takes the branch of the wait that uses a local condition
  // variable and ends by the clock alone.
  EXPECT_THAT(Context::Background().Sleep(1ms), testing::IsOk());
}

TEST(Context, WithoutCancelKeepsValuesButNotCancellation) {
  auto [ctx, cancel] = Context::Background().WithValue(kCount, 3).WithTimeout(1h);
  cancel.Cancel();
  // Detached from a context that is already cancelled: the new node carries no scope, yet still
  // finds the 3 through its parent links.
  const Context detached = ctx.WithoutCancel();
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_EQ(*detached.Value(kCount), 3);
}

TEST(Context, OnCancelRunsOnceAndCanBeDropped) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::atomic<int> kept = 0;
  std::atomic<int> dropped = 0;
  auto keep = ctx.OnCancel([&] { ++kept; });
  { auto gone = ctx.OnCancel([&] { ++dropped; }); }
  // The first call runs the kept hook; the dropped one was freed with its handle, so its weak
  // reference no longer locks. The second call finds the error set and runs nothing.
  cancel.Cancel();
  cancel.Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  // Registering on an ended context runs at once.
  auto late = ctx.OnCancel([&] { ++kept; });
  EXPECT_EQ(kept, 2);
}

// A canceller armed on use is set up by the first look at the context or at any context made
// from it, whichever way that look is taken, and only once however many threads look at once.
TEST(Context, ArmedCancellerIsSetUpByTheFirstLookOnly) {
  using Look = void (*)(const Context&);
  // One row per way of looking. The lambdas capture nothing, so they convert to plain function
  // pointers that each thread can copy.
  const struct {
    const char* name;
    Look look;
  } looks[] = {
      {"Err", [](const Context& c) { (void)c.Err(); }},
      {"Done", [](const Context& c) { (void)c.Done(); }},
      {"Check", [](const Context& c) { (void)c.Check(); }},
      {"WaitUntil", [](const Context& c) { (void)c.WaitUntil(Context::Clock::now()); }},
      {"OnCancel", [](const Context& c) { (void)c.OnCancel([] {}); }},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.name);
    std::atomic<int> armed = 0;
    auto [ctx, cancel] = Context::Background().WithCancelArmedOnUse([&] { armed.fetch_add(1); });
    const Context valued = ctx.WithValue(kCount, 1);
    // Looking happens two levels below the armed scope: the value node shares that scope, and the
    // timed one inherits its arm.
    auto [timed, cancel_timed] = valued.WithTimeout(1h);
    EXPECT_EQ(armed.load(), 0) << "deriving is not looking";
    std::vector<std::thread> lookers;
    // Four threads race to be first on the derived context. After they are joined, a fifth look at
    // the armed context itself must still leave the count at 1.
    for (int i = 0; i < 4; ++i) lookers.emplace_back([&, look = look.look] { look(timed); });
    for (std::thread& t : lookers) t.join();
    look.look(ctx);
    EXPECT_EQ(armed.load(), 1);
  }
}

TEST(Context, ArmedCancellerCancelsLikeAnyOther) {
  int armed = 0;
  // The two set-up functions add 1 and 10, so the total shows which of them ran: 11 means each ran
  // once.
  auto [outer, cancel_outer] = Context::Background().WithCancelArmedOnUse([&] { armed += 1; });
  auto [inner, cancel_inner] = outer.WithCancelArmedOnUse([&] { armed += 10; });
  // Cancelling is not looking, and the cancellation reaches the children all the same.
  cancel_outer.Cancel();
  EXPECT_EQ(armed, 0);
  EXPECT_THAT(inner.Check(), testing::HasError(ErrorCode::kCancelled));
  // The inner scope's look sets up the enclosing canceller as well.
  EXPECT_EQ(armed, 11);
  EXPECT_TRUE(outer.Done());
  // Both arms are spent by now, so looking at the outer context adds nothing.
  EXPECT_EQ(armed, 11);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A time source that moves only when the test says.
class SteppedTime final : public TimeSource {
 public:
  TimePoint MonotonicNow() const override { return now_.load(); }
  void Step(std::chrono::steady_clock::duration d) { now_.store(now_.load() + d); }

 private:
  // Starts at one hour, so a 10s timeout made at once gives a deadline of 1h 10s on this source.
  std::atomic<TimePoint> now_{TimePoint(std::chrono::hours(1))};
};

TEST(ContextTimeSource, ADeadlineOnASourcePassesWhenTheSourceReachesIt) {
  SteppedTime time;
  auto [ctx, cancel] = Context::Background().WithTimeout(time, 10s);
  const auto [child, child_cancel] = ctx.WithCancel();
  const Context valued = child.WithValue(ContextKey<int>{"n"}, 1);
  // The deadline belongs to the stepped source, so the steady-clock deadline stays empty.
  EXPECT_EQ(ctx.Deadline(), std::nullopt);
  EXPECT_EQ(valued.DeadlineOn(time), time.MonotonicNow() + 10s);
  time.Step(9s);
  // At 1h 9s the deadline is still a second away. The next step lands exactly on it, and reaching
  // a deadline counts as passing it.
  EXPECT_FALSE(valued.Done());
  EXPECT_TRUE(valued.WaitUntil(std::chrono::steady_clock::now()).has_value());
  time.Step(1s);
  for (const Context& c : {ctx, child, valued}) {
    EXPECT_TRUE(c.Err() && c.Err()->Is(ErrDeadlineExceeded()));
    // This returns at once despite the endless limit, because the source's deadline is checked
    // before the wait begins.
    EXPECT_TRUE(c.WaitUntil(Context::Clock::time_point::max()).error().Is(ErrDeadlineExceeded()));
  }
  // Cancellation alone is kept by WithoutCancel's child: the deadline is not.
  EXPECT_FALSE(valued.WithoutCancel().Done());
}

// The two deadlines are kept side by side in one context, and whichever passes first ends it.
TEST(ContextTimeSource, DeadlinesOnTheSteadyClockAndOnASourceBothApply) {
  SteppedTime time;
  auto [outer, outer_cancel] = Context::Background().WithTimeout(1h);
  auto [ctx, cancel] = outer.WithTimeout(time, 1s);
  // The later deadline on the same source is not kept; the earlier one stays.
  auto [later, later_cancel] = ctx.WithTimeout(time, 1h);
  EXPECT_EQ(later.Deadline(), outer.Deadline());
  EXPECT_EQ(later.DeadlineOn(time), ctx.DeadlineOn(time));
  time.Step(1s);
  // One second on the source is enough to end it, although the steady deadline is still about an
  // hour off.
  EXPECT_TRUE(later.Done());
  // A second non-steady source in one chain cannot be ordered against the first.
  SteppedTime other;
  // ctx already holds a deadline on `time`, so asking for one on `other` throws before any child
  // is made.
  EXPECT_THROW((void)ctx.WithTimeout(other, 1s), Panic);
}

}  // namespace
}  // namespace vorn
