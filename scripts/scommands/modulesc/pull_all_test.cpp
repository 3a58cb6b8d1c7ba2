#include "scripts/scommands/modulesc/pull_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::modulesc {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

std::vector<PullSpec> Declarations(std::initializer_list<const char*> names) {
  std::vector<PullSpec> pulls;
  for (const char* name : names) pulls.push_back(PullSpec{.Type = "git", .Name = name});
  return pulls;
}

// Fetches that block until the test lets one of them end, counting how many run at once.
class GatedPulls {
 public:
  Status Pull(const PullSpec& spec) {
    std::unique_lock lock(mu_);
    ++running_;
    most_ = std::max(most_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
    --running_;
    ++done_;
    changed_.notify_all();
    if (spec.Name == "b" || spec.Name == "d") return Fail("no " + spec.Name);
    return Ok();
  }

  /// Waits until exactly `running` fetches run and `done` have ended; false after a deadline.
  bool AwaitState(int running, int done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return running_ == running && done_ == done; });
  }
  void LetEnd(int count) {
    const std::scoped_lock lock(mu_);
    permits_ += count;
    changed_.notify_all();
  }
  int most() {
    const std::scoped_lock lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int running_ = 0;  // guarded by mu_
  int most_ = 0;     // guarded by mu_
  int permits_ = 0;  // guarded by mu_
  int done_ = 0;     // guarded by mu_
};

TEST(PullAll, NeverMoreThanJobsAtOnceAndFailuresInDeclarationOrder) {
  const auto pulls = Declarations({"a", "b", "c", "d", "e"});
  GatedPulls gate;
  Status result;
  {
    std::jthread run([&] {
      result = PullAll(Context::Background(), pulls, 2,
                       [&](const Context&, const PullSpec& spec) { return gate.Pull(spec); });
    });
    // Two run at once until fewer than two are left; a third never starts beside them.
    for (int done = 0; done < 5; ++done) {
      if (!gate.AwaitState(std::min(2, 5 - done), done)) {
        ADD_FAILURE() << "not two at once after " << done << " ended";
        break;
      }
      gate.LetEnd(1);
    }
    gate.LetEnd(5);  // whatever is left ends, so that the run can be joined
  }
  EXPECT_EQ(gate.most(), 2);
  EXPECT_THAT(result, ErrorIs("module \"b\": no b\nmodule \"d\": no d"));
}

TEST(PullAll, JobsBelowOneRunFourAtOnce) {
  const auto pulls = Declarations({"a", "b", "c", "d", "e", "f"});
  for (const int64_t jobs : {0, -3}) {
    SCOPED_TRACE(jobs);
    GatedPulls gate;
    Status result;
    {
      std::jthread run([&] {
        result = PullAll(Context::Background(), pulls, jobs,
                         [&](const Context&, const PullSpec& spec) { return gate.Pull(spec); });
      });
      EXPECT_TRUE(gate.AwaitState(4, 0));
      gate.LetEnd(6);
    }
    EXPECT_EQ(gate.most(), 4);
    EXPECT_THAT(result, ErrorIs("module \"b\": no b\nmodule \"d\": no d"));
  }
}

TEST(PullAll, EveryDeclarationOnceWithItsOwnCopy) {
  std::mutex mu;
  std::vector<std::string> seen;
  const auto pulls = Declarations({"x", "y", "z"});
  EXPECT_THAT(PullAll(Context::Background(), pulls, 8,
                      [&](const Context&, const PullSpec& spec) -> Status {
                        const std::scoped_lock lock(mu);
                        seen.push_back(spec.Name);
                        return Ok();
                      }),
              IsOk());
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_THAT(PullAll(Context::Background(), {}, 2,
                      [](const Context&, const PullSpec&) -> Status { return Fail("never"); }),
              IsOk());
}

}  // namespace
}  // namespace vorn::modulesc
