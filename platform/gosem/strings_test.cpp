#include "platform/gosem/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace vorn::gosem {
namespace {

TEST(Strings, TrimSpaceUsesTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\v\fx\v\f", "x"},
      {"  a  b  ", "a  b"},
      {"\xc2\xa0x y\xe2\x80\x83\n", "x y"},  // NO-BREAK SPACE and EM SPACE are white space
      {"\xc2\x85x\xe3\x80\x80", "x"},        // NEXT LINE and IDEOGRAPHIC SPACE too
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},    // ZERO WIDTH SPACE is not
      {"x\xef\xbb\xbf", "x\xef\xbb\xbf"},    // nor the byte-order mark
      {"\x1cx\x1f", "\x1cx\x1f"},            // nor the ASCII separators (Go's IsSpace agrees)
      {"x\xa0", "x\xa0"},                    // a stray continuation byte is not space
      {"\xc2", "\xc2"},                      // a truncated sequence is not space
      {"a\xe3\x80\x80\x80", "a\xe3\x80\x80\x80"},  // space followed by a stray byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
  const std::string text = " kept ";
  EXPECT_EQ(TrimSpace(text).data(), text.data() + 1);  // a view into the input
}

TEST(Strings, SplitKeepsEveryPieceAsGoDoes) {
  struct Case {
    std::string s, sep;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", ",", {""}},
      {"a", ",", {"a"}},
      {"a,b,c", ",", {"a", "b", "c"}},
      {",a,,b,", ",", {"", "a", "", "b", ""}},
      {",", ",", {"", ""}},
      {"a::b:::c", "::", {"a", "b", ":c"}},
      {"aaa", "aa", {"", "a"}},          // occurrences do not overlap
      {"ab", "abc", {"ab"}},             // a separator longer than the text
      {"a\nb\r\nc\n", "\n", {"a", "b\r", "c", ""}},
      {"", "", {}},                      // an empty separator splits after each sequence
      {"h\xc3\xa9\xff!", "", {"h", "\xc3\xa9", "\xef\xbf\xbd", "!"}},  // invalid: U+FFFD
      {"a\xe2\x82", "", {"a", "\xef\xbf\xbd", "\x82"}},  // but the last piece stays as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.s) + " on " + ::testing::PrintToString(c.sep));
    EXPECT_EQ(SplitString(c.s, c.sep), c.want);
  }
}

TEST(Strings, JoinPutsTheSeparatorBetweenElements) {
  EXPECT_EQ(JoinStrings(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(JoinStrings({""}, ", "), "");
  EXPECT_EQ(JoinStrings({"", ""}, ","), ",");
  EXPECT_EQ(JoinStrings({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(JoinStrings({"a", "b"}, ""), "ab");
  const std::vector<std::string> owned = {"x", "y\n"};
  EXPECT_EQ(JoinStrings(owned, "\n"), "x\ny\n");
  // Join undoes Split.
  const std::vector<std::string_view> pieces = SplitString(",a,,b,", ",");
  EXPECT_EQ(JoinStrings(pieces, ","), ",a,,b,");
}

TEST(Strings, ReplaceAllReplacesLeftToRightAsGoDoes) {
  struct Case {
    std::string s, old, replacement, want;
  } cases[] = {
      {"", "a", "b", ""},
      {"aaa", "a", "b", "bbb"},
      {"aaaa", "aa", "a", "aa"},
      {"banana", "ana", "X", "bXna"},  // occurrences do not overlap
      {"a", "a", "aa", "aa"},          // replaced text is not searched again
      {"x[!a]y[!b]", "[!", "[^", "x[^a]y[^b]"},
      {"abc", "d", "e", "abc"},
      {"abc", "abc", "", ""},
      {"abc", "", "-", "-a-b-c-"},  // an empty old matches around every UTF-8 sequence
      {"", "", "-", "-"},
      {"\xc3\xa9\xff", "", "-", "-\xc3\xa9-\xff-"},  // an invalid byte is one sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.s) + " " + ::testing::PrintToString(c.old));
    EXPECT_EQ(ReplaceAll(c.s, c.old, c.replacement), c.want);
  }
}

TEST(Strings, FieldsSplitsAtRunsOfWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  a  b\tc\r\n", {"a", "b", "c"}},
      {"x\xc2\xa0y\xe3\x80\x80z", {"x", "y", "z"}},  // NO-BREAK and IDEOGRAPHIC SPACE split
      {"a\xff" "b \xff", {"a\xff" "b", "\xff"}},           // an invalid byte stays in its piece
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(Fields(c.in), c.want);
  }
}

TEST(Strings, CaseMappingsAreTheSimpleUnicodeOnes) {
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Abc 1", "abc 1", "ABC 1"},
      {"\xc5\x81\xc3\xb3" "d\xc5\xba", "\xc5\x82\xc3\xb3" "d\xc5\xba",
       "\xc5\x81\xc3\x93" "D\xc5\xb9"},  // Łódź
      // ß has no one-letter upper case.
      {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b", "A\xef\xbf\xbd" "B"},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(ToLowerString(c.in), c.lower);
    EXPECT_EQ(ToUpperString(c.in), c.upper);
  }
}

}  // namespace
}  // namespace vorn::gosem
