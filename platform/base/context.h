#pragma once
// Context: cancellation, deadlines and typed values handed down to every Run.
//
// A Context is an immutable, cheap-to-copy handle. Derived contexts (WithCancel,
// WithDeadline, WithValue, WithoutCancel) point at their parent: cancelling a parent cancels
// every child, a value set on a child is never seen by its parent. All operations are
// thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace vorn {

/// "context canceled": the error of a cancelled context (code kCancelled).
const Error& ErrCanceled();
/// "context deadline exceeded": the error of a context past its deadline (code
/// kDeadlineExceeded).
const Error& ErrDeadlineExceeded();

/// Identifies one typed context value. Keys compare by address: define each key once, as a
/// function-local static or a namespace-scope constant of the owning package.
template <class T>
struct ContextKey {
  std::string_view name;
};

namespace detail {
struct CancelState;
}  // namespace detail

/// A monotonic clock that deadlines can be read from. clock::Clock is one, so that a deadline
/// made on a test's fake clock passes when the test moves that clock; a deadline made without
/// one is on std::chrono::steady_clock.
class TimeSource {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TimeSource();
  virtual TimePoint MonotonicNow() const = 0;
  /// True when MonotonicNow is std::chrono::steady_clock::now(): a deadline on this source is
  /// kept as a deadline on the steady clock, which the system waits for (Context::Deadline).
  virtual bool IsSteadyClock() const { return false; }
};

/// Cancels the context it was made with (and all its children). Copyable; cancelling twice
/// keeps the first error.
class Canceller {
 public:
  void Cancel() const;
  void Cancel(const Error& cause) const;

 private:
  friend class Context;
  explicit Canceller(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  /// The root: never cancelled, no deadline, no values.
  static Context Background();

  /// The error that ended the context (ErrCanceled, ErrDeadlineExceeded or the cause given to
  /// Cancel), or nullopt while it is live.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  /// Err() as a Status, for loops that return at the first sign of cancellation.
  Status Check() const;

  /// The earliest deadline of this context and its ancestors on the steady clock (made
  /// without a source or on one whose IsSteadyClock is true): what real waits are bounded by.
  std::optional<Clock::time_point> Deadline() const;
  /// The earliest deadline read from `source`: Deadline() for a steady source, otherwise the
  /// deadline made on exactly that source, if any.
  std::optional<Clock::time_point> DeadlineOn(const TimeSource& source) const;

  /// Blocks until the context ends or `until` (on the steady clock) is reached. Returns the
  /// context's error when it ended first, success when `until` came first. A deadline on
  /// another source is checked before and after the wait, not waited for: that source's own
  /// waits (clock::Clock::SleepUntil) end at it.
  Status WaitUntil(Clock::time_point until) const;
  /// Sleeps for `d` unless the context ends sooner (then returns its error).
  Status Sleep(Clock::duration d) const { return WaitUntil(DeadlineAfter(d)); }

  /// The time `d` from now, or the clock's last time point when that lies beyond it (the
  /// longest durations an option accepts would overflow the clock).
  static Clock::time_point DeadlineAfter(Clock::duration d) {
    const Clock::time_point now = Clock::now();
    if (d > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + d;
  }

  /// The value stored under `key` by this context or the nearest ancestor, or nullptr. The
  /// pointer lives as long as any context that holds the value.
  template <class T>
  const T* Value(const ContextKey<T>& key) const;
  template <class T>
  Context WithValue(const ContextKey<T>& key, T value) const;

  /// A child whose cancellation the returned Canceller controls.
  std::pair<Context, Canceller> WithCancel() const;
  /// Like WithCancel, for a canceller that costs something to set up (a thread, say) and is
  /// only needed once somebody looks: `arm` runs once, on the first Err (Done, Check),
  /// WaitUntil or OnCancel of the child or of a context derived from it, before that call
  /// reads the state, on the calling thread. A run that never looks never runs it. `arm` must
  /// not hold the returned Context or Canceller (they would keep each other alive).
  std::pair<Context, Canceller> WithCancelArmedOnUse(std::function<void()> arm) const;
  /// A child that ends at `deadline` (or earlier, with its parent), cancellable as well.
  std::pair<Context, Canceller> WithDeadline(Clock::time_point deadline) const;
  std::pair<Context, Canceller> WithTimeout(Clock::duration d) const {
    return WithDeadline(DeadlineAfter(d));
  }
  /// A child that ends when `source` reaches `deadline` (or earlier, with its parent). The
  /// source must outlive the child and every context made from it. A context holds deadlines
  /// of the steady clock and of at most one other source: a deadline on a second non-steady
  /// source is a defect and raises vorn::Panic.
  std::pair<Context, Canceller> WithDeadline(const TimeSource& source,
                                             Clock::time_point deadline) const;
  /// WithDeadline(source, source's now + d), the last time point when that overflows.
  std::pair<Context, Canceller> WithTimeout(const TimeSource& source, Clock::duration d) const;
  /// A child that keeps the values but not the cancellation or deadline of its ancestors.
  Context WithoutCancel() const;

  /// Registers `fn` to run once when the context is cancelled (on the cancelling thread, or at
  /// once when it already is). Deadlines are observed by Err and WaitUntil, not by callbacks.
  /// The callback runs at most once; destroying the returned handle unregisters it.
  class Registration;
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

 private:
  struct Node;
  friend class Canceller;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const void* FindValue(const void* key) const;
  Context WithErasedValue(const void* key, std::shared_ptr<const void> value) const;
  std::pair<Context, Canceller> Derive(std::optional<Clock::time_point> deadline,
                                       const TimeSource* source = nullptr) const;

  std::shared_ptr<const Node> node_;
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(Registration&&) noexcept = default;
  Registration& operator=(Registration&&) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

 private:
  friend class Context;
  std::weak_ptr<detail::CancelState> state_;
  std::shared_ptr<std::function<void()>> fn_;
};

template <class T>
const T* Context::Value(const ContextKey<T>& key) const {
  return static_cast<const T*>(FindValue(&key));
}

template <class T>
Context Context::WithValue(const ContextKey<T>& key, T value) const {
  return WithErasedValue(&key, std::make_shared<const T>(std::move(value)));
}

}  // namespace vorn
