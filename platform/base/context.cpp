/*
 * Builds cancellation scopes, deadlines and inherited values as a chain of nodes that don't change
 * once a Context holds them. Changing state sits apart, in a mutex-guarded scope that nodes share;
 * value nodes reuse their parent's scope, while each derived cancellable context gets its own and
 * registers it with the enclosing one. Cancelling records the cause, wakes waiters, then passes
 * down to child scopes and hooks. Deadlines are never pushed: they are compared with a clock
 * whenever someone asks or waits. Scopes hold children and hooks weakly, so dropping the last
 * owner is enough to detach them.
 */
#include "platform/base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/base/no_destructor.h"

namespace vorn {

const Error& ErrCanceled() {
  static const NoDestructor<Error> error("context canceled", ErrorCode::kCancelled);
  return *error;
}

const Error& ErrDeadlineExceeded() {
  static const NoDestructor<Error> error("context deadline exceeded",
                                          ErrorCode::kDeadlineExceeded);
  return *error;
}

namespace detail {
// The set-up of a canceller armed on use, shared by its scope and every scope derived from it.
struct CancelArm {
  // Fast path only: the release store comes after fn has finished, so a thread that reads true
  // also sees everything fn did.
  std::atomic<bool> armed = false;
  std::once_flag once;
  std::function<void()> fn;
  // The arm of an enclosing scope, run first.
  std::shared_ptr<CancelArm> outer;

  // Concurrent callers block in call_once until the first has finished fn, so none of them reads
  // the scope half set up. If fn throws, the flag stays unset and the next caller tries again.
  void Run() {
    if (armed.load(std::memory_order_acquire)) return;
    if (outer) outer->Run();
    std::call_once(once, [&] {
      fn();
      // Drops whatever the function captured as soon as it has run, not when the last scope goes.
      fn = nullptr;
      armed.store(true, std::memory_order_release);
    });
  }
};
}  // namespace detail

// One cancellable scope. Children register themselves so that cancelling a parent reaches
// them; a child made after its parent ended starts cancelled.
namespace detail {
struct CancelState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;                                 // guarded by mu
  std::vector<std::weak_ptr<CancelState>> children;         // guarded by mu
  std::vector<std::weak_ptr<std::function<void()>>> hooks;  // guarded by mu
  // Set when this scope or an ancestor's cancellation is armed on use; fixed once made.
  std::shared_ptr<CancelArm> arm;

  // The first caller to set err takes both lists; later calls return early, so a hook cannot run
  // twice. Hooks of child scopes run before this scope's own.
  void Cancel(const Error& cause) {
    std::vector<std::weak_ptr<CancelState>> children_to_cancel;
    std::vector<std::weak_ptr<std::function<void()>>> hooks_to_run;
    {
      std::scoped_lock lock(mu);
      if (err) return;
      err = cause;
      // The lists are moved out so that children and hooks run without mu held. A hook may
      // therefore call Err or OnCancel on the same context without deadlocking.
      children_to_cancel.swap(children);
      hooks_to_run.swap(hooks);
    }
    cv.notify_all();
    for (const auto& weak : children_to_cancel) {
      if (auto child = weak.lock()) child->Cancel(cause);
    }
    for (const auto& weak : hooks_to_run) {
      if (auto fn = weak.lock()) (*fn)();
    }
  }

  std::optional<Error> Current() {
    std::scoped_lock lock(mu);
    return err;
  }
};
}  // namespace detail

using detail::CancelState;

TimeSource::~TimeSource() = default;

struct Context::Node {
  std::shared_ptr<const Node> parent;
  // Nearest cancel scope and deadlines, resolved when the node is made so lookups are O(1):
  // the one on the steady clock, and the one on another source (a test's clock).
  std::shared_ptr<CancelState> cancel;
  std::optional<Clock::time_point> deadline;
  // Not owned. It is non-null whenever clocked_deadline is set, which ClockedDeadlinePassed relies
  // on.
  const TimeSource* clocked_source = nullptr;
  std::optional<Clock::time_point> clocked_deadline;

  bool ClockedDeadlinePassed() const {
    return clocked_deadline && clocked_source->MonotonicNow() >= *clocked_deadline;
  }
  // Stays null on nodes made for a scope or a deadline; a lookup passes the address of a real key,
  // so it walks past them.
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

Context Context::Background() {
  static const NoDestructor<std::shared_ptr<const Node>> root(std::make_shared<const Node>());
  return Context(*root);
}

// Cancellation is read before the deadlines, so a context that was cancelled and has also run out
// of time reports the cancel cause.
std::optional<Error> Context::Err() const {
  if (node_->cancel) {
    // Must precede Current: if the arm function cancels the scope, this same call already reports
    // it.
    if (node_->cancel->arm) node_->cancel->arm->Run();
    if (auto err = node_->cancel->Current()) return err;
  }
  if (node_->deadline && Clock::now() >= *node_->deadline) return ErrDeadlineExceeded();
  if (node_->ClockedDeadlinePassed()) return ErrDeadlineExceeded();
  return std::nullopt;
}

Status Context::Check() const {
  if (auto err = Err()) return std::unexpected(*err);
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return node_->deadline; }

std::optional<Context::Clock::time_point> Context::DeadlineOn(const TimeSource& source) const {
  if (source.IsSteadyClock()) return node_->deadline;
  // Sources are matched by address, so a different source object gets nullopt even if it shows the
  // same time.
  if (node_->clocked_source == &source) return node_->clocked_deadline;
  return std::nullopt;
}

// Waits on the scope's condition variable up to the nearer of `until` and the steady deadline,
// then works out which of them ended the wait.
Status Context::WaitUntil(Clock::time_point until) const {
  if (node_->ClockedDeadlinePassed()) {
    // Goes through Check so that a cancellation still takes precedence over the passed deadline.
    VORN_TRY(Check(), "");
  }
  // A tie counts as the deadline. With a deadline 20ms away and `until` 10s away, limit is the
  // 20ms point and the result is ErrDeadlineExceeded.
  const bool deadline_first = node_->deadline && *node_->deadline <= until;
  const Clock::time_point limit = deadline_first ? *node_->deadline : until;
  if (node_->cancel) {
    CancelState& state = *node_->cancel;
    if (state.arm) state.arm->Run();
    std::unique_lock lock(state.mu);
    // Cancel sets err under this same mutex before notifying, so a cancellation between the check
    // and the sleep is not missed.
    state.cv.wait_until(lock, limit, [&] { return state.err.has_value(); });
    if (state.err) return std::unexpected(*state.err);
  } else {
    // Nothing can cancel this context: only the clock ends the wait.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    // The predicate sends spurious wake-ups back to waiting until limit is really reached.
    cv.wait_until(lock, limit, [&] { return Clock::now() >= limit; });
  }
  if (deadline_first && Clock::now() >= *node_->deadline) {
    return std::unexpected(ErrDeadlineExceeded());
  }
  if (node_->ClockedDeadlinePassed()) return std::unexpected(ErrDeadlineExceeded());
  return {};
}

const void* Context::FindValue(const void* key) const {
  // Walks from the newest node to the root, so the nearest value for a key hides older ones. The
  // cost grows with the depth of the chain.
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return n->value.get();
  }
  return nullptr;
}

Context Context::WithErasedValue(const void* key, std::shared_ptr<const void> value) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  // Shares the scope instead of making a child: cancelling it ends this context with no
  // registration needed.
  node->cancel = node_->cancel;
  node->deadline = node_->deadline;
  node->clocked_source = node_->clocked_source;
  node->clocked_deadline = node_->clocked_deadline;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

// Makes the child scope and node for all the cancellable variants; `deadline` is read on `source`,
// or on the steady clock when that is null.
std::pair<Context, Canceller> Context::Derive(std::optional<Clock::time_point> deadline,
                                             const TimeSource* source) const {
  // A steady source is folded into the plain deadline, so it neither takes up the single slot for
  // another clock nor triggers the panic below.
  if (source != nullptr && source->IsSteadyClock()) source = nullptr;
  if (source != nullptr && node_->clocked_source != nullptr && node_->clocked_source != source) {
    throw Panic("context deadlines on two different clocks");
  }
  auto state = std::make_shared<CancelState>();
  if (node_->cancel) {
    CancelState& parent = *node_->cancel;
    state->arm = parent.arm;
    // Checking err and registering happen under one lock. Otherwise a Cancel in between would take
    // the list without this child, which would then never be cancelled.
    std::unique_lock lock(parent.mu);
    if (parent.err) {
      state->err = parent.err;
    } else {
      // Clears out scopes that have since been freed, so a long-lived parent with many short-lived
      // children doesn't collect dead entries.
      std::erase_if(parent.children, [](const auto& w) { return w.expired(); });
      parent.children.push_back(state);
    }
  }
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->cancel = state;
  node->deadline = node_->deadline;
  node->clocked_source = node_->clocked_source;
  node->clocked_deadline = node_->clocked_deadline;
  std::optional<Clock::time_point>& kept =
      source == nullptr ? node->deadline : node->clocked_deadline;
  // A child can only shorten a deadline: asking for 1h under a parent with 20ms left keeps the
  // parent's.
  if (deadline && (!kept || *deadline < *kept)) kept = deadline;
  if (source != nullptr) node->clocked_source = source;
  return {Context(std::move(node)), Canceller(state)};
}

std::pair<Context, Canceller> Context::WithCancel() const { return Derive(std::nullopt); }

std::pair<Context, Canceller> Context::WithCancelArmedOnUse(std::function<void()> arm) const {
  auto made = Derive(std::nullopt);
  auto own = std::make_shared<detail::CancelArm>();
  own->fn = std::move(arm);
  // Derive has copied the parent's arm, possibly null, into the new scope. It is saved as outer
  // before being replaced, so a look here sets up the enclosing scopes first.
  own->outer = made.second.state_->arm;
  // Nothing else holds the new scope yet; its children, made later, inherit the arm.
  made.second.state_->arm = std::move(own);
  return made;
}

std::pair<Context, Canceller> Context::WithDeadline(Clock::time_point deadline) const {
  return Derive(deadline);
}

std::pair<Context, Canceller> Context::WithDeadline(const TimeSource& source,
                                                    Clock::time_point deadline) const {
  return Derive(deadline, &source);
}

std::pair<Context, Canceller> Context::WithTimeout(const TimeSource& source,
                                                   Clock::duration d) const {
  const Clock::time_point now = source.MonotonicNow();
  // Compares against the room left before the clock's maximum, because computing now + d first
  // could overflow.
  const Clock::time_point deadline =
      d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
  return Derive(deadline, &source);
}

// Only the parent link is set, so values are still found through it, while the scope, its arm and
// both deadlines are left behind.
Context Context::WithoutCancel() const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  return Context(std::move(node));
}

// The returned handle owns the function and the scope keeps just a weak reference. Testing err and
// adding the hook under one lock means a concurrent Cancel either takes the hook or is seen here,
// never neither.
Context::Registration Context::OnCancel(std::function<void()> fn) const {
  Registration reg;
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  if (!node_->cancel) return reg;  // can never be cancelled
  CancelState& state = *node_->cancel;
  if (state.arm) state.arm->Run();
  {
    std::scoped_lock lock(state.mu);
    if (!state.err) {
      std::erase_if(state.hooks, [](const auto& w) { return w.expired(); });
      state.hooks.push_back(shared);
      reg.state_ = node_->cancel;
      reg.fn_ = std::move(shared);
      return reg;
    }
  }
  (*shared)();
  return reg;
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Overwriting a live handle releases its old function, which unregisters that earlier
    // callback.
    state_ = std::move(other.state_);
    fn_ = std::move(other.fn_);
  }
  return *this;
}

// Dropping our reference is enough: the state holds hooks weakly. A hook that is running
// right now keeps its function alive through the lock() in Cancel.
Context::Registration::~Registration() = default;

void Canceller::Cancel() const { Cancel(ErrCanceled()); }

void Canceller::Cancel(const Error& cause) const {
  // state_ is null in a moved-from Canceller, and cancelling through one does nothing.
  if (state_) state_->Cancel(cause);
}

}  // namespace vorn
