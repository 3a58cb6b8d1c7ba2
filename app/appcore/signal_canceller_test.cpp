#include "app/appcore/signal_canceller.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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

}  // namespace
}  // namespace vorn::appcore
