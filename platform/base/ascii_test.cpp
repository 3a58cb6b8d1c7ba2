#include "platform/base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(Ascii, MapsOnlyAsciiLetters) {
  struct Case {
    std::string in;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Hello World_9", "hello world_9", "HELLO WORLD_9"},
      // The bytes next to the letter ranges stay.
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      // UTF-8 sequences and other bytes above 0x7F stay, even where Latin-1 would map them.
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
      {"\xc0\xe0\xff", "\xc0\xe0\xff", "\xc0\xe0\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AsciiLower(c.in), c.lower);
    EXPECT_EQ(AsciiUpper(c.in), c.upper);
  }
}

}  // namespace
}  // namespace vorn
