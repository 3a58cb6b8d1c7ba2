#include "app/appcore/signal_canceller.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/errno_error.h"

namespace vorn::appcore {

struct SignalCanceller::Impl {
  Context ctx = Context::Background();
  Canceller cancel;
  sigset_t previous_mask{};
  sigset_t mask{};
  // Made when the watcher starts; -1 before, and for a watcher that waits without them.
  int signal_fd = -1;
  int stop_fd = -1;
  // Tells a watcher without descriptors to end (it looks between waits).
  std::atomic<bool> stop_requested = false;
  std::atomic<int> seen = 0;
  // Whether a signal has cancelled the context; read and written by the watcher only.
  bool cancelled = false;
  // The command that holds the signals, if any; guarded by receiver_mu, which is held while
  // it is called, so that ending a hand-over waits for a call under way.
  std::mutex receiver_mu;
  Receiver receiver;
  // Notified after every signal, for AwaitSignalsSeen; guards no field (seen is atomic).
  std::mutex seen_mu;
  std::condition_variable seen_cv;
  // Whether the watcher thread runs, and whether the owner is gone (no watcher may start
  // then); both guarded by start_mu.
  std::mutex start_mu;
  bool watching = false;
  bool stopped = false;

  Impl(Context c, Canceller k) : ctx(std::move(c)), cancel(std::move(k)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (signal_fd >= 0) ::close(signal_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Counts one signal read from signal_fd: it goes to the receiver of a hand-over; else the
  // first cancels and later ones only count, so the command can wind down.
  void Seen(int signal) {
    seen.fetch_add(1);
    bool handed = false;
    {
      const std::scoped_lock lock(receiver_mu);
      if (receiver) {
        receiver(signal);
        handed = true;
      }
    }
    if (!handed && !cancelled) {
      cancelled = true;
      cancel.Cancel();
    }
    // Taking the lock orders the increment before a waiter's check of its predicate.
    { const std::scoped_lock lock(seen_mu); }
    seen_cv.notify_all();
  }

  // Starts the watcher unless it runs already. The signals stay blocked until then: one that
  // came earlier waits in signal_fd and is the watcher's first.
  static void StartWatching(const std::shared_ptr<Impl>& impl) {
    const std::scoped_lock lock(impl->start_mu);
    if (impl->watching || impl->stopped) return;
    // The descriptors are made here, not at the start, which most commands end before. Should
    // the system refuse them, the watcher waits for the signals itself instead.
    impl->signal_fd = ::signalfd(-1, &impl->mask, SFD_CLOEXEC | SFD_NONBLOCK);
    impl->stop_fd = impl->signal_fd >= 0 ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (impl->stop_fd < 0 && impl->signal_fd >= 0) {
      ::close(impl->signal_fd);
      impl->signal_fd = -1;
    }
    // The watcher shares the state and is never joined: it ends on its own once told to stop,
    // and the last of the two owners closes the descriptors. Waiting for it would make the
    // command wait until the new thread has been scheduled once.
    std::thread([impl] { impl->Watch(); }).detach();
    impl->watching = true;
  }

  void Watch() {
    if (signal_fd < 0) return WatchWithoutDescriptors();
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      signalfd_siginfo info;
      if (::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      Seen(static_cast<int>(info.ssi_signo));
    }
  }

  // The same without descriptors: waits a while at a time, so that it notices when told to end.
  void WatchWithoutDescriptors() {
    constexpr timespec kLook{.tv_sec = 0, .tv_nsec = 100'000'000};
    while (!stop_requested.load()) {
      if (const int signal = ::sigtimedwait(&mask, nullptr, &kLook); signal > 0) Seen(signal);
    }
  }

  // Absorbs, and counts, the signals that wait: none is left to reach its default action when
  // the mask is restored.
  void Drain() {
    constexpr timespec kNoWait{};
    for (;;) {
      const int signal = ::sigtimedwait(&mask, nullptr, &kNoWait);
      if (signal > 0) {
        Seen(signal);
      } else if (errno != EINTR) {
        return;
      }
    }
  }
};

Expected<std::unique_ptr<SignalCanceller>> SignalCanceller::Start(const Context& parent) {
  // The watcher thread starts only when something looks at the context: most short commands
  // never do, and a thread costs a sizeable part of their whole run.
  auto impl_slot = std::make_shared<std::weak_ptr<Impl>>();
  auto [ctx, cancel] = parent.WithCancelArmedOnUse([impl_slot] {
    if (auto impl = impl_slot->lock()) Impl::StartWatching(impl);
  });
  auto impl = std::make_shared<Impl>(ctx, cancel);
  *impl_slot = impl;
  sigemptyset(&impl->mask);
  sigaddset(&impl->mask, SIGINT);
  sigaddset(&impl->mask, SIGTERM);
  if (int rc = pthread_sigmask(SIG_BLOCK, &impl->mask, &impl->previous_mask); rc != 0) {
    return Fail(Error::Wrap("blocking signals", ErrnoError("pthread_sigmask", "", rc)));
  }
  return std::unique_ptr<SignalCanceller>(new SignalCanceller(std::move(impl)));
}

SignalCanceller::SignalCanceller(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignalCanceller::~SignalCanceller() {
  const std::scoped_lock lock(impl_->start_mu);
  impl_->stopped = true;
  if (impl_->watching && impl_->stop_fd >= 0) {
    const uint64_t one = 1;
    if (::write(impl_->stop_fd, &one, sizeof one) < 0) {
      // The watcher cannot be told to stop; it would go on cancelling a context nobody owns.
      std::terminate();
    }
  } else {
    impl_->stop_requested = true;
    // Signals that came while nobody watched are absorbed as the watcher would have: unblocked
    // below, they would end the process.
    impl_->Drain();
  }
  pthread_sigmask(SIG_SETMASK, &impl_->previous_mask, nullptr);
}

const Context& SignalCanceller::context() const { return impl_->ctx; }
int SignalCanceller::signals_seen() const {
  Impl::StartWatching(impl_);
  return impl_->seen.load();
}

bool SignalCanceller::AwaitSignalsSeen(int n, std::chrono::milliseconds timeout) const {
  Impl::StartWatching(impl_);
  std::unique_lock lock(impl_->seen_mu);
  return impl_->seen_cv.wait_for(lock, timeout, [&] { return impl_->seen.load() >= n; });
}

std::unique_ptr<SignalCanceller::Handover> SignalCanceller::HandOver(Receiver receiver) const {
  VORN_CHECK(receiver != nullptr, "a hand-over needs a receiver");
  {
    const std::scoped_lock lock(impl_->receiver_mu);
    if (impl_->receiver) throw Panic("the signals are handed over already");
    impl_->receiver = std::move(receiver);
  }
  Impl::StartWatching(impl_);
  return std::unique_ptr<Handover>(new Handover(impl_));
}

SignalCanceller::Handover::~Handover() {
  const std::scoped_lock lock(impl_->receiver_mu);
  impl_->receiver = nullptr;
}

namespace {
constexpr ContextKey<const SignalCanceller*> kSignalsKey{"appcore.signals"};
}  // namespace

Context WithSignals(const Context& ctx, const SignalCanceller& signals) {
  return ctx.WithValue(kSignalsKey, &signals);
}

const SignalCanceller* SignalsOf(const Context& ctx) {
  const SignalCanceller* const* signals = ctx.Value(kSignalsKey);
  return signals == nullptr ? nullptr : *signals;
}

}  // namespace vorn::appcore
