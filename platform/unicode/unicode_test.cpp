#include "platform/unicode/unicode.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::unicode {
namespace {

TEST(Unicode, NormalizeNFCComposesAndKeepsWhatItCannotRead) {
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"plain/a.txt", "plain/a.txt"},
      {"e\xcc\x81", "\xc3\xa9"},          // e + COMBINING ACUTE ACCENT -> é
      {"\xc3\xa9", "\xc3\xa9"},           // already composed
      {"\xe2\x84\xab", "\xc3\x85"},       // ANGSTROM SIGN -> Å (a singleton)
      {"\xef\xac\x81", "\xef\xac\x81"},   // the fi ligature: compatibility only, kept
      {"a\xcc\xa3\xcc\x87", "\xe1\xba\xa1\xcc\x87"},  // marks reordered then composed
      {"\xff" "abc", "\xff" "abc"},       // not UTF-8: unchanged
      {std::string("a\0e\xcc\x81", 5), std::string("a\0\xc3\xa9", 4)},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeNFC(c.in), c.want);
  }
}

}  // namespace
}  // namespace vorn::unicode
