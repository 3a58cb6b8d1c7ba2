#include "platform/gosem/utf8.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace vorn::gosem {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string_view in;
    DecodedRune want;
  };
  const Case cases[] = {
      {"", {kRuneError, 0}},
      {"a", {'a', 1}},
      {"\xc3\xa9", {0xE9, 2}},
      {"\xe2\x82\xac", {0x20AC, 3}},
      {"\xf0\x9f\x98\x80", {0x1F600, 4}},
      {"\xef\xbf\xbd", {kRuneError, 3}},  // a genuine U+FFFD
      {"\x80", {kRuneError, 1}},          // stray continuation
      {"\xc0\xaf", {kRuneError, 1}},      // overlong '/'
      {"\xe0\x80\xaf", {kRuneError, 1}},  // overlong
      {"\xed\xa0\x80", {kRuneError, 1}},  // surrogate half
      {"\xf4\x90\x80\x80", {kRuneError, 1}},  // above U+10FFFF
      {"\xe2\x82", {kRuneError, 1}},      // truncated
      {"\xf5\x80\x80\x80", {kRuneError, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.want.rune));
    EXPECT_EQ(DecodeRune(c.in), c.want);
  }
}

TEST(DecodeLastRune, ValidAndInvalidEndings) {
  struct Case {
    std::string_view in;
    DecodedRune want;
  };
  const Case cases[] = {
      {"", {kRuneError, 0}},
      {"ab", {'b', 1}},
      {"a\xc3\xa9", {0xE9, 2}},
      {"\xe2\x82\xac", {0x20AC, 3}},
      {"x\xf0\x9f\x98\x80", {0x1F600, 4}},
      {"a\xc3", {kRuneError, 1}},              // a lead byte without its continuation
      {"\xe2\x82\xac\x80", {kRuneError, 1}},  // one continuation too many
      {"\x80\x80\x80\x80\x80", {kRuneError, 1}},
      {"\xed\xa0\x80", {kRuneError, 1}},      // surrogate half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.want.rune));
    EXPECT_EQ(DecodeLastRune(c.in), c.want);
  }
}

TEST(EncodeRune, RoundTripsAndReplacesInvalid) {
  for (const char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                           char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, kMaxRune}) {
    SCOPED_TRACE(static_cast<uint32_t>(r));
    std::string s;
    EncodeRune(s, r);
    EXPECT_EQ(DecodeRune(s), (DecodedRune{r, static_cast<int>(s.size())}));
  }
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, static_cast<char32_t>(kMaxRune + 1)}) {
    std::string s;
    EncodeRune(s, bad);
    EXPECT_EQ(s, "\xef\xbf\xbd");
  }
}

TEST(Utf8, ValidStringAndRuneCount) {
  EXPECT_TRUE(ValidString("h\xc3\xa9llo"));
  EXPECT_FALSE(ValidString("a\xffz"));
  EXPECT_EQ(RuneCount("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(RuneCount("a\xff\xc3z"), 4u);  // each invalid byte counts once
}

TEST(UnicodeClasses, SampleRunes) {
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(0x0663));    // Arabic-Indic three
  EXPECT_FALSE(IsDigit(0x00B2));   // superscript two: a number, not a digit
  EXPECT_TRUE(IsNumber(0x00B2));
  EXPECT_TRUE(IsSpace(0x85));
  EXPECT_TRUE(IsSpace(0x2028));
  EXPECT_FALSE(IsSpace(0x200B));   // zero width space is a format character
  EXPECT_TRUE(IsUpper(U'Ä'));
  EXPECT_TRUE(IsLower(U'ß'));
  EXPECT_FALSE(IsPrint(0xA0));
  EXPECT_TRUE(IsGraphic(0xA0));
  EXPECT_TRUE(IsPrint(0x0301));    // combining acute accent
  EXPECT_FALSE(IsPrint(0xAD));
  EXPECT_EQ(ToUpper(U'ß'), U'ß');
  EXPECT_EQ(ToUpper(0x01C5), char32_t{0x01C4});  // title-case Dž
  EXPECT_EQ(ToLower(0x01C5), char32_t{0x01C6});
  EXPECT_EQ(ToLower(U'İ'), U'i');
  EXPECT_EQ(ToUpper(kMaxRune + 5), kMaxRune + 5);
  EXPECT_EQ(ToUpper(0x0101), char32_t{0x0100});  // pairs of alternating case
  EXPECT_EQ(ToLower(0x0100), char32_t{0x0101});
  EXPECT_EQ(ToUpper(0xB5), char32_t{0x039C});    // micro sign
}

TEST(UnicodeClasses, CategoriesOfUnicode13) {
  struct Case {
    char32_t r;
    UnicodeCategory want;
  };
  const Case cases[] = {
      {'A', UnicodeCategory::kLu},     {0x01C5, UnicodeCategory::kLt},
      {0x0301, UnicodeCategory::kMn},  {0x2028, UnicodeCategory::kZl},
      {0x00AD, UnicodeCategory::kCf},  {0xE000, UnicodeCategory::kCo},
      {0xD800, UnicodeCategory::kCs},  {0x0378, UnicodeCategory::kCn},
      {0x1FAD6, UnicodeCategory::kSo},  // assigned in Unicode 13.0
      {0x1FAE0, UnicodeCategory::kCn},  // assigned only in 14.0: unassigned for Go 1.19
      {0x10FFFF, UnicodeCategory::kCn}, {kMaxRune + 1, UnicodeCategory::kCn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(CategoryOf(c.r), c.want);
  }
  EXPECT_FALSE(IsPrint(0x1FAE0));
  EXPECT_FALSE(IsLetter(0x0870));  // an Arabic letter of Unicode 14.0
}

}  // namespace
}  // namespace vorn::gosem
