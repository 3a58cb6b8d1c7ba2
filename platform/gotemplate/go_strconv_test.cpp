#include "platform/gotemplate/go_strconv.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vorn::gotemplate {
namespace {

TEST(GoStrconv, QuoteEscapesAsGo) {
  struct Case {
    std::string_view in;
    bool ascii;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", false, "\"plain\""},
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", false, R"("\a\b\f\n\r\t\v")"},
      {"\x01\x7f", false, R"("\x01\x7f")"},
      {"\xff", false, R"("\xff")"},
      {"h\xc3\xa9", false, "\"h\xc3\xa9\""},
      {"h\xc3\xa9", true, R"("h\u00e9")"},
      {"\xe2\x80\xa8", false, R"("\u2028")"},            // line separator is not printable
      {"\xf0\x9f\x98\x80", true, R"("\U0001f600")"},
      {"\xed\xa0\x80", false, R"("\xed\xa0\x80")"},     // an encoded surrogate is three bad bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    AppendQuote(out, c.in, c.ascii);
    EXPECT_EQ(out, c.want);
  }
}

TEST(GoStrconv, UnquoteAcceptsGoLiterals) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("a\tb")", "a\tb"},
      {R"("\u00e9\x41\101\U0001F600")", "\xc3\xa9" "AA\xf0\x9f\x98\x80"},
      {"`raw\\n`", "raw\\n"},
      {"`a\r\nb`", "a\nb"},  // carriage returns leave raw strings
      {"'x'", "x"},
      {R"('\'')", "'"},
      {R"("\q")", std::nullopt},
      {R"("\'")", std::nullopt},  // \' only in rune literals
      {"\"a\nb\"", std::nullopt},
      {R"("abc)", std::nullopt},
      {"''", std::nullopt},
      {"'ab'", std::nullopt},
      {R"("\ud800")", std::nullopt},  // surrogates are not runes
      {"\"\xff\"", "\xef\xbf\xbd"},  // invalid UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Unquote(c.in), c.want);
  }
}

TEST(GoStrconv, ParsesGoIntegerLiterals) {
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},          {"017", 15},     {"0o17", 15},   {"0x1F", 31},      {"0b101", 5},
      {"1_000", 1000},   {"0x_FF", 255},  {"-42", -42},   {"+7", 7},         {"089", std::nullopt},
      {"1__0", std::nullopt}, {"_1", std::nullopt},  {"1_", std::nullopt}, {"0x", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseInt(c.in), c.want);
  }
  EXPECT_EQ(ParseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseUint("18446744073709551616"), std::nullopt);
  EXPECT_EQ(ParseUint("-1"), std::nullopt);
}

TEST(GoStrconv, ParsesGoFloatLiterals) {
  struct Case {
    std::string_view in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5},       {".5", 0.5},           {"1e3", 1000},        {"1_0.5", 10.5},
      {"0x1p4", 16},      {"0x1.8p1", 3},        {"-2.5e-1", -0.25},   {"1e-400", 0},
      {"0x1.8", std::nullopt}, {"1e", std::nullopt}, {"1e400", std::nullopt}, {"1.2.3", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseFloat(c.in), c.want);
  }
  EXPECT_TRUE(std::isinf(*ParseFloat("-Inf")));
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
}

TEST(GoStrconv, FormatsFloatsAsGo) {
  struct Case {
    double v;
    char fmt;
    int prec;
    int bits;
    std::string_view want;
  };
  const Case cases[] = {
      {1e6, 'g', -1, 64, "1e+06"},
      {123456.0, 'g', -1, 64, "123456"},
      {1e-5, 'g', -1, 64, "1e-05"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.1, 'g', -1, 32, "0.1"},
      {0.1, 'f', 10, 32, "0.1000000015"},
      {2.5, 'f', 0, 64, "2"},
      {0.125, 'f', 2, 64, "0.12"},  // ties round to even on the exact value
      {1234.5678, 'g', 3, 64, "1.23e+03"},
      {100.0, 'g', 5, 64, "100"},
      {0.0, 'e', -1, 64, "0e+00"},
      {-0.0, 'g', -1, 64, "-0"},
      {1e300, 'e', 2, 64, "1.00e+300"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {3.0, 'x', -1, 64, "0x1.8p+01"},
      {1.0, 'x', 2, 64, "0x1.00p+00"},
      {1.0, 'b', -1, 64, "4503599627370496p-52"},
      {1.0, 'b', -1, 32, "8388608p-23"},
      {std::numeric_limits<double>::infinity(), 'g', -1, 64, "+Inf"},
      {std::nan(""), 'f', 2, 64, "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendFloat(out, c.v, c.fmt, c.prec, c.bits);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vorn::gotemplate
