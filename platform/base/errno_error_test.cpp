#include "platform/base/errno_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/ascii.h"

namespace vorn {
namespace {

// The description of every error number, and of numbers the system does not know, is the C
// locale's strerror text with a lower-case first letter.
TEST(ErrnoText, IsTheSystemDescriptionInLowerCase) {
  for (int value = -1; value <= 140; ++value) {
    SCOPED_TRACE(value);
    char buffer[256];
    std::string want = ::strerror_r(value, buffer, sizeof buffer);
    if (!want.empty()) want[0] = AsciiToLower(want[0]);
    EXPECT_EQ(ErrnoText(value), want);
  }
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoError("open", "x", ENOENT).message(), "open x: no such file or directory");
}

}  // namespace
}  // namespace vorn
