/*
 * Runs a small table through HexEncode; the explicit length 4 keeps the leading zero byte, which
 * would otherwise end the string at once.
 */
#include "platform/gosem/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::gosem {
namespace {

TEST(HexEncode, WritesTwoLowerCaseDigitsPerByte) {
  const struct {
    std::string bytes, want;
  } cases[] = {
      {"", ""},
      {"abc", "616263"},
      {std::string("\x00\x0f\xf0\xff", 4), "000ff0ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(HexEncode(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace vorn::gosem
