#pragma once
// Cancels a context on the first interrupt or termination signal and absorbs later ones.

#include <chrono>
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

 private:
  struct Impl;
  explicit SignalCanceller(std::shared_ptr<Impl> impl);
  // Shared with the watcher thread, which may outlive this object by a moment.
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::appcore
