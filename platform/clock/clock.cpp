/*
 * Reads the system's real clocks and waits through the context, with deadlines that saturate
 * instead of overflowing.
 */
#include "platform/clock/clock.h"

namespace vorn::clock {

Clock::~Clock() = default;

Clock::MonotonicTime Clock::DeadlineAfter(Duration d) const {
  const MonotonicTime now = MonotonicNow();
  // Compared by subtraction because now + d is the sum that could overflow: Duration::max() with
  // any `now` past the epoch takes this branch.
  if (d > MonotonicTime::max() - now) return MonotonicTime::max();
  return now + d;
}

Clock::WallTime SystemClock::Now() const { return std::chrono::system_clock::now(); }

Clock::MonotonicTime SystemClock::MonotonicNow() const { return std::chrono::steady_clock::now(); }

Status SystemClock::SleepUntil(const Context& ctx, MonotonicTime deadline) {
  // Checked first, so a context that has already ended gives its error even when `deadline` has
  // passed too.
  VORN_TRY(ctx.Check(), "");
  return ctx.WaitUntil(deadline);
}

}  // namespace vorn::clock
