#pragma once
// Clock: the interface through which vorn reads the time and waits. SystemClock is the real
// one; FakeClock (testing/) moves only when a test advances it.

#include <chrono>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::clock {

/// A TimeSource, so that a context's deadline can be made on it
/// (Context::WithTimeout(clock, d)): it passes when this clock reaches it.
class Clock : public TimeSource {
 public:
  /// Calendar time, for what is shown or stored (timestamps, ages of files).
  using WallTime = std::chrono::system_clock::time_point;
  /// Time that only moves forward, for deadlines and intervals; the same clock as Context's.
  using MonotonicTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  ~Clock() override;

  virtual WallTime Now() const = 0;
  MonotonicTime MonotonicNow() const override = 0;

  /// Blocks until MonotonicNow() reaches `deadline` or `ctx` ends (its deadline on this clock
  /// or on the steady clock included), whichever comes first.
  /// Returns success at the deadline and the context's error (kCancelled, or
  /// kDeadlineExceeded for its own deadline) when it ended first, also when it had ended
  /// before the call. Safe to call from several threads at once.
  [[nodiscard]] virtual Status SleepUntil(const Context& ctx, MonotonicTime deadline) = 0;

  /// SleepUntil(ctx, DeadlineAfter(d)): a wait of `d`, which may be zero or negative (then
  /// only the context is checked).
  [[nodiscard]] Status SleepFor(const Context& ctx, Duration d) {
    return SleepUntil(ctx, DeadlineAfter(d));
  }

  /// MonotonicNow() + `d`, or the last time point when that lies beyond it (the longest
  /// durations an option accepts would overflow the clock).
  MonotonicTime DeadlineAfter(Duration d) const;
};

/// The process's clocks; SleepUntil waits on the context (Context::WaitUntil), so
/// cancellation wakes it at once.
class SystemClock final : public Clock {
 public:
  WallTime Now() const override;
  MonotonicTime MonotonicNow() const override;
  bool IsSteadyClock() const override { return true; }
  [[nodiscard]] Status SleepUntil(const Context& ctx, MonotonicTime deadline) override;
};

}  // namespace vorn::clock
