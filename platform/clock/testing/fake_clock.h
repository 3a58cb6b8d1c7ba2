#pragma once
// FakeClock: a Clock for tests. Its time moves only when the test advances it; a caller
// waiting in SleepUntil is woken when an Advance from another thread reaches its deadline,
// or when its context ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"

namespace vorn::clock {

class FakeClock final : public Clock {
 public:
  /// Wall time starts at `wall_start`, monotonic time at an arbitrary fixed point.
  explicit FakeClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)));

  /// Moves both clocks `d` forward and wakes every waiter whose deadline is reached.
  void Advance(Duration d);
  /// When on, SleepUntil does not block: it moves the clock to the deadline itself (if it is
  /// ahead) and returns, so a single-threaded test runs waits without a second thread. The
  /// context is still checked first, and a wait without end (MonotonicTime::max()) still
  /// blocks until its context ends.
  void set_advance_on_sleep(bool on);

  /// How long each SleepUntil call asked to wait (deadline minus the time of the call), in
  /// call order; Duration::max() for a wait without end.
  std::vector<Duration> sleeps() const;
  /// The number of callers blocked in SleepUntil right now.
  std::size_t waiters() const;
  /// Blocks the test until at least `n` callers are blocked in SleepUntil, or `timeout` of
  /// real time has passed; returns whether they were. The way to Advance only once a waiter
  /// is in place, without sleeping.
  [[nodiscard]] bool AwaitWaiters(std::size_t n,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  WallTime Now() const override;
  MonotonicTime MonotonicNow() const override;
  /// Also ends at a deadline of `ctx` made on this clock (when the clock reaches it, or at once
  /// on a sleep that advances the clock, which then moves only as far as that deadline) and at
  /// one on the real clock. The clock must outlive the cancellation of a waiter's context
  /// (the wake-up reaches it).
  [[nodiscard]] Status SleepUntil(const Context& ctx, MonotonicTime deadline) override;

 private:
  mutable std::mutex mu_;
  // Notified on every Advance, cancellation of a waiter's context and change of waiters_.
  mutable std::condition_variable cv_;
  WallTime wall_;                // guarded by mu_
  // Written under mu_; read without it as well, since a context's deadline on this clock is
  // read while a waiter holds mu_.
  std::atomic<MonotonicTime> monotonic_;
  bool advance_on_sleep_ = false;  // guarded by mu_
  std::vector<Duration> sleeps_;   // guarded by mu_
  std::size_t waiters_ = 0;        // guarded by mu_
};

}  // namespace vorn::clock
