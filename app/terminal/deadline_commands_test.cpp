// The waiting built-ins under a deadline of the context that is made on the terminal's clock:
// a FakeClock moves it, so these runs take hours of the fake clock and no real waiting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/terminal/run_lock.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::terminal {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using vorn::testing::ErrorIs;

class DeadlineTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    terminal_->SetCommand("fail", testing::FailingCommand());
  }
};

TEST_F(DeadlineTest, WaitingBuiltinsStopAtADeadlineOnTheClock) {
  struct Case {
    std::string name;
    std::string script;
    clock::Clock::Duration deadline;
    std::size_t want_sleeps;
  };
  const Case cases[] = {
      // Polls every 25ms for an hour's timeout; the deadline of 10s ends the last wait early.
      {"run:lock", "run:lock --path=busy.lock --timeout=1h --body='fail --name=never'",
       std::chrono::seconds(10), 400},
      // Attempts at 0, 10 and 20 minutes of the fake clock; the wait after the third ends at
      // the deadline.
      {"flow:retry", "flow:retry --attempts=100 --delay=10m --body='fail --name=again'",
       minutes(25), 3},
  };
  const int holder = ::open((dir_ + "/busy.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sleeps_before = clock_.sleeps().size();
    const auto start = clock_.MonotonicNow();
    const auto real_start = std::chrono::steady_clock::now();
    const Context outer = ctx_;
    auto [timed, cancel] = outer.WithTimeout(clock_, c.deadline);
    ctx_ = timed;
    EXPECT_THAT(Run(c.script), ErrorIs("t.vorn:1: context deadline exceeded"));
    ctx_ = outer;
    EXPECT_EQ(clock_.MonotonicNow() - start, c.deadline);
    EXPECT_EQ(clock_.sleeps().size() - sleeps_before, c.want_sleeps);
    // The run took a small part of the deadline in real time.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, c.deadline / 2);
  }
  ::close(holder);
}

TEST_F(DeadlineTest, AStoppedClockHoldsTheDeadlineOff) {
  clock_.set_advance_on_sleep(false);
  auto [timed, cancel] = ctx_.WithTimeout(clock_, hours(1));
  EXPECT_FALSE(timed.Done());
  EXPECT_EQ(timed.Deadline(), std::nullopt);  // not on the steady clock
  EXPECT_EQ(timed.DeadlineOn(clock_), clock_.MonotonicNow() + hours(1));
  clock_.Advance(minutes(59));
  EXPECT_FALSE(timed.Done());
  clock_.Advance(minutes(1));
  EXPECT_TRUE(timed.Err() && timed.Err()->Is(ErrDeadlineExceeded()));
}

}  // namespace
}  // namespace vorn::terminal
