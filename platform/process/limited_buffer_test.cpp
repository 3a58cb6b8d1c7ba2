#include "platform/process/limited_buffer.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"

namespace vorn::process {
namespace {

using ::vorn::testing::IsOk;

TEST(LimitedBuffer, KeepsWhatFitsAndTakesEveryWriteWhole) {
  LimitedBuffer buffer(5);
  ASSERT_THAT(buffer.Write("abc"), IsOk());
  EXPECT_FALSE(buffer.dropped());
  // Exactly up to the limit drops nothing.
  ASSERT_THAT(buffer.Write("de"), IsOk());
  EXPECT_EQ(buffer.data(), "abcde");
  EXPECT_FALSE(buffer.dropped());
  ASSERT_THAT(buffer.Write(""), IsOk());
  EXPECT_FALSE(buffer.dropped());
  ASSERT_THAT(buffer.Write("f"), IsOk());
  EXPECT_EQ(buffer.data(), "abcde");
  EXPECT_TRUE(buffer.dropped());

  LimitedBuffer straddling(4);
  ASSERT_THAT(straddling.Write("ab"), IsOk());
  ASSERT_THAT(straddling.Write("cdef"), IsOk());
  EXPECT_EQ(straddling.data(), "abcd");
  EXPECT_TRUE(straddling.dropped());

  LimitedBuffer none(0);
  ASSERT_THAT(none.Write("x"), IsOk());
  EXPECT_EQ(none.data(), "");
  EXPECT_TRUE(none.dropped());
}

// A child that prints far more than the bound runs to its end: it never sees a failed write,
// and the buffer holds the first bytes only.
TEST(LimitedBuffer, BoundsAChildsOutputAndLetsItFinish) {
  LimitedBuffer buffer(1000);
  Command command{.program = "/bin/sh",
                  .args = {"-c", "printf start; head -c 4000000 /dev/zero; printf end >&2"}};
  command.stdout_to = buffer.Sink();
  command.stderr_to = buffer.Sink();
  PosixProcessLauncher launcher;
  ASSERT_THAT(launcher.Run(Context::Background(), command), IsOk());
  ASSERT_EQ(buffer.data().size(), 1000u);
  EXPECT_TRUE(buffer.data().starts_with("start"));
  EXPECT_EQ(buffer.data().find("end"), std::string::npos);
  EXPECT_TRUE(buffer.dropped());
}

}  // namespace
}  // namespace vorn::process
