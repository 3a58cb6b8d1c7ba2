#pragma once
// Cancels a context on the first interrupt or termination signal and absorbs later ones;
// a command that takes the two signals itself has them handed over while it runs.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/context.h"

namespace vorn::appcore {

/// While alive, SIGINT and SIGTERM are blocked in every thread started after construction and
/// delivered to a watcher thread instead: the first cancels the context, later ones are
/// absorbed. The watcher starts, with its descriptors, when the context (or one derived from
/// it) is first looked at; until then signals wait for it. Should the system refuse the
/// descriptors then, it waits for the signals without them. The destructor tells the watcher
/// to stop (without waiting for it), absorbs the signals nobody watched, and restores the
/// previous signal mask. Child processes must reset their signal mask (the process layer
/// does). Construct it before any other thread starts.
class SignalCanceller {
 public:
  class Handover;
  /// What a hand-over gives each signal to, on the watcher thread: it must return quickly.
  using Receiver = std::function<void(int signal)>;

  /// Starts watching; the returned context is cancelled by the first signal.
  static Expected<std::unique_ptr<SignalCanceller>> Start(const Context& parent);
  ~SignalCanceller();
  SignalCanceller(const SignalCanceller&) = delete;
  SignalCanceller& operator=(const SignalCanceller&) = delete;

  const Context& context() const;
  /// How many signals arrived so far (starts the watcher).
  int signals_seen() const;
  /// Blocks until at least `n` signals have arrived or `timeout` has passed; returns whether
  /// they had (starts the watcher).
  [[nodiscard]] bool AwaitSignalsSeen(int n, std::chrono::milliseconds timeout) const;

  /// From now until the returned handle goes, every signal that arrives (one that waited for
  /// the watcher included) is given to `receiver` and cancels nothing: the command that took
  /// them decides what they mean. Signals after the hand-over behave as before it: the first
  /// of them cancels the context, unless an earlier one did. One hand-over at a time: a second
  /// while one is held raises vorn::Panic. Starts the watcher. The handle must not outlive
  /// this object.
  [[nodiscard]] std::unique_ptr<Handover> HandOver(Receiver receiver) const;

 private:
  struct Impl;
  explicit SignalCanceller(std::shared_ptr<Impl> impl);
  // Shared with the watcher thread, which may outlive this object by a moment.
  std::shared_ptr<Impl> impl_;
};

/// Ends a hand-over when it goes: once the destructor returns, the receiver is not called
/// again (a call under way is waited for).
class SignalCanceller::Handover {
 public:
  ~Handover();
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

 private:
  friend class SignalCanceller;
  explicit Handover(std::shared_ptr<SignalCanceller::Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<SignalCanceller::Impl> impl_;
};

/// `ctx` carrying the start-up's canceller, which must outlive every context made from it,
/// for the commands that take the signals over.
Context WithSignals(const Context& ctx, const SignalCanceller& signals);
/// The canceller `ctx` carries, or nullptr when none was set (a test's own context).
const SignalCanceller* SignalsOf(const Context& ctx);

}  // namespace vorn::appcore
