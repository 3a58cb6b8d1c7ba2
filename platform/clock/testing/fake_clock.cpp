#include "platform/clock/testing/fake_clock.h"

#include <algorithm>

namespace vorn::clock {

FakeClock::FakeClock(WallTime wall_start)
    : wall_(wall_start), monotonic_(MonotonicTime(std::chrono::hours(1))) {}

void FakeClock::Advance(Duration d) {
  {
    std::scoped_lock lock(mu_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    monotonic_.store(monotonic_.load() + d);
  }
  cv_.notify_all();
}

void FakeClock::set_advance_on_sleep(bool on) {
  std::scoped_lock lock(mu_);
  advance_on_sleep_ = on;
}

std::vector<Clock::Duration> FakeClock::sleeps() const {
  std::scoped_lock lock(mu_);
  return sleeps_;
}

std::size_t FakeClock::waiters() const {
  std::scoped_lock lock(mu_);
  return waiters_;
}

bool FakeClock::AwaitWaiters(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return waiters_ >= n; });
}

Clock::WallTime FakeClock::Now() const {
  std::scoped_lock lock(mu_);
  return wall_;
}

Clock::MonotonicTime FakeClock::MonotonicNow() const { return monotonic_.load(); }

Status FakeClock::SleepUntil(const Context& ctx, MonotonicTime deadline) {
  // Registered before mu_ is taken: for a context that has already ended the hook runs at
  // once, on this thread. Taking mu_ in the hook orders the notification after a waiter's
  // check of the context, so the wake-up cannot be lost.
  const Context::Registration wake = ctx.OnCancel([this] {
    { std::scoped_lock lock(mu_); }
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  const MonotonicTime now = monotonic_.load();
  sleeps_.push_back(deadline == MonotonicTime::max() ? Duration::max() : deadline - now);
  if (std::optional<Error> err = ctx.Err()) return std::unexpected(*err);
  // The context's own deadline on this clock ends the wait as well.
  const std::optional<MonotonicTime> own = ctx.DeadlineOn(*this);
  const MonotonicTime until = own ? std::min(deadline, *own) : deadline;
  // A wait without end would move the clock to its last point; it blocks as usual instead.
  if (advance_on_sleep_ && until != MonotonicTime::max()) {
    if (until > now) {
      wall_ += std::chrono::duration_cast<WallTime::duration>(until - now);
      monotonic_.store(until);
    }
    lock.unlock();
    cv_.notify_all();
    if (std::optional<Error> err = ctx.Err()) return std::unexpected(*err);
    return Ok();
  }
  ++waiters_;
  cv_.notify_all();
  const auto done = [&] { return monotonic_.load() >= until || ctx.Done(); };
  if (const std::optional<Context::Clock::time_point> real_deadline = ctx.Deadline()) {
    cv_.wait_until(lock, *real_deadline, done);
  } else {
    cv_.wait(lock, done);
  }
  --waiters_;
  cv_.notify_all();
  if (std::optional<Error> err = ctx.Err()) return std::unexpected(*err);
  return Ok();
}

}  // namespace vorn::clock
