#include "app/appcore/signal_canceller.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <mutex>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::appcore {
namespace {

using namespace std::chrono_literals;

TEST(SignalCanceller, FirstSignalCancelsLaterOnesAreAbsorbed) {
  auto canceller = SignalCanceller::Start(Context::Background());
  ASSERT_TRUE(canceller.has_value());
  const Context ctx = (*canceller)->context();
  EXPECT_FALSE(ctx.Done());
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_THAT(ctx.Sleep(10s), testing::HasError(ErrorCode::kCancelled));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  // The process is still here; the watcher counts what it absorbed.
  EXPECT_TRUE((*canceller)->AwaitSignalsSeen(3, 10s));
  EXPECT_EQ((*canceller)->signals_seen(), 3);
}

TEST(SignalCanceller, HandedOverSignalsReachTheReceiverAloneUntilTheHandoverEnds) {
  auto canceller = SignalCanceller::Start(Context::Background());
  ASSERT_TRUE(canceller.has_value());
  const Context ctx = WithSignals((*canceller)->context(), **canceller);
  ASSERT_EQ(SignalsOf(ctx), canceller->get());
  EXPECT_EQ(SignalsOf(Context::Background()), nullptr);
  std::mutex mu;
  std::vector<int> received;  // guarded by mu
  auto handover = SignalsOf(ctx)->HandOver([&](int signal) {
    const std::scoped_lock lock(mu);
    received.push_back(signal);
  });
  EXPECT_THROW(static_cast<void>((*canceller)->HandOver([](int) {})), Panic);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  ASSERT_TRUE((*canceller)->AwaitSignalsSeen(1, 10s));
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE((*canceller)->AwaitSignalsSeen(2, 10s));
  EXPECT_FALSE(ctx.Done());
  {
    const std::scoped_lock lock(mu);
    EXPECT_EQ(received, (std::vector<int>{SIGINT, SIGTERM}));
  }
  // Once the command lets go, the next signal cancels as it always did.
  handover.reset();
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_THAT(ctx.Sleep(10s), testing::HasError(ErrorCode::kCancelled));
  const std::scoped_lock lock(mu);
  EXPECT_EQ(received.size(), 2u);
}

// The threads of this process.
int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

bool Pending(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

TEST(SignalCanceller, SignalBeforeAnyLookCancelsAtTheFirstLook) {
  const int threads = ThreadCount();
  auto canceller = SignalCanceller::Start(Context::Background());
  ASSERT_TRUE(canceller.has_value());
  EXPECT_LE(ThreadCount(), threads) << "nothing looked at the context yet";
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  static const ContextKey<int> kKey{"key"};
  const Context ctx = (*canceller)->context().WithValue(kKey, 1);
  EXPECT_THAT(ctx.Sleep(10s), testing::HasError(ErrorCode::kCancelled));
  EXPECT_EQ((*canceller)->signals_seen(), 1);
}

TEST(SignalCanceller, SignalsNobodyWatchedAreAbsorbedAtTheEnd) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  auto canceller = SignalCanceller::Start(Context::Background());
  ASSERT_TRUE(canceller.has_value());
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_TRUE(Pending(SIGTERM));
  canceller->reset();
  // Still here: neither signal reached its default action when the mask was restored.
  EXPECT_FALSE(Pending(SIGTERM));
  EXPECT_FALSE(Pending(SIGINT));
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

// With no descriptor to be had when the watcher starts, signals still cancel, and the end still
// absorbs them.
TEST(SignalCancellerDeathTest, WatchesWithoutDescriptorsWhenTheSystemRefusesThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    auto canceller = SignalCanceller::Start(Context::Background());
    if (!canceller) std::_Exit(2);
    // Every descriptor from the lowest free one up is taken away.
    const int lowest = ::fcntl(0, F_DUPFD, 0);
    if (lowest < 0) std::_Exit(3);
    ::close(lowest);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
    if (::dup(0) >= 0) std::_Exit(8);  // no descriptor is to be had indeed
    const Context ctx = (*canceller)->context();
    if (ctx.Done()) std::_Exit(5);
    ::kill(::getpid(), SIGINT);
    if (ctx.Sleep(10s)) std::_Exit(6);
    ::kill(::getpid(), SIGTERM);
    if (!(*canceller)->AwaitSignalsSeen(2, 10s)) std::_Exit(7);
    ::kill(::getpid(), SIGTERM);
    canceller->reset();  // the last one is absorbed by the watcher or the end, never fatal
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::appcore
