#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;

class PoolsTest : public ::testing::Test {
 protected:
  PoolsTest()
      : auth_([](const Context&, const SeenRequest&) { return FakeResponse{.status = 200}; }),
        client_(auth_),
        worker_(client_, clock_) {}

  // The sizes in force as codex, claude, chat and the revision.
  std::vector<std::int64_t> InForce() const {
    return {worker_.poolCapacity("codex"), worker_.poolCapacity("claude"),
            worker_.poolCapacity("chat"), worker_.poolRevision};
  }

  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  Worker worker_;
};

TEST_F(PoolsTest, KeepsTheNewestValidRevision) {
  EXPECT_THAT(InForce(), ElementsAre(0, 0, 0, 0));
  worker_.applyPools({.Codex = 2, .Claude = 0, .Chat = 1}, 5);
  EXPECT_THAT(InForce(), ElementsAre(2, 0, 1, 5));
  // Each of these is ignored whole.
  const struct {
    const char* name;
    WorkerPools sizes;
    std::int64_t revision;
  } ignored[] = {
      {"older revision", {.Codex = 9, .Claude = 9, .Chat = 9}, 3},
      {"revision 0", {.Codex = 9, .Claude = 9, .Chat = 9}, 0},
      {"negative revision", {.Codex = 9, .Claude = 9, .Chat = 9}, -1},
      {"size 65", {.Codex = 65, .Claude = 1, .Chat = 1}, 6},
      {"negative size", {.Codex = 1, .Claude = -1, .Chat = 1}, 6},
      {"chat 65", {.Codex = 1, .Claude = 1, .Chat = 65}, 6},
  };
  for (const auto& c : ignored) {
    worker_.applyPools(c.sizes, c.revision);
    EXPECT_THAT(InForce(), ElementsAre(2, 0, 1, 5)) << c.name;
  }
  // The same revision again replaces the sizes; 64 is the largest size.
  worker_.applyPools({.Codex = 64, .Claude = 3, .Chat = 0}, 5);
  EXPECT_THAT(InForce(), ElementsAre(64, 3, 0, 5));
  // Any name other than the two agents is the chat pool.
  EXPECT_EQ(worker_.poolCapacity("other"), 0);
}

TEST_F(PoolsTest, ReservationsHoldTheSizeAcrossAShrink) {
  worker_.applyPools({.Codex = 3, .Claude = 0, .Chat = 1}, 1);
  EXPECT_FALSE(worker_.reservePool("claude"));
  EXPECT_TRUE(worker_.reservePool("chat"));
  EXPECT_FALSE(worker_.reservePool("chat"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(worker_.reservePool("codex")) << i;
  EXPECT_FALSE(worker_.reservePool("codex"));

  // Shrunk to 1 with 3 runs in progress: no new run until they fall below the new size.
  worker_.applyPools({.Codex = 1, .Claude = 0, .Chat = 1}, 2);
  worker_.releasePool("codex");
  EXPECT_FALSE(worker_.reservePool("codex"));
  worker_.releasePool("codex");
  EXPECT_FALSE(worker_.reservePool("codex"));
  worker_.releasePool("codex");
  EXPECT_TRUE(worker_.reservePool("codex"));
  EXPECT_FALSE(worker_.reservePool("codex"));
}

}  // namespace
}  // namespace vorn::aiworker
