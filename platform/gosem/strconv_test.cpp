#include "platform/gosem/strconv.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},                    // combining mark stays
      {"\xc2\xad", R"("\u00ad")"},                       // soft hyphen (Cf)
      {"\xe2\x80\xa8", R"("\u2028")"},                   // line separator
      {"\xc2\xa0", R"("\u00a0")"},                       // no-break space is not printable
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},           // language tag
      {"\xff\xc3(", R"("\xff\xc3(")"},                   // invalid bytes, one by one
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},             // encoded surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},              // a real U+FFFD is printable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(QuoteRune, EscapesLikeGo) {
  struct Case {
    char32_t in;
    std::string_view want;
  };
  const Case cases[] = {
      {'a', "'a'"},
      {'\'', R"('\'')"},   // the delimiter is escaped ...
      {'"', R"('"')"},     // ... and the double quote is not
      {'\\', R"('\\')"},
      {'\n', R"('\n')"},
      {0, R"('\x00')"},
      {0x7F, R"('\x7f')"},
      {0x85, R"('\u0085')"},  // C1 control
      {0xA0, R"('\u00a0')"},  // no-break space is not printable
      {0xE9, "'\xc3\xa9'"},
      {0x2028, R"('\u2028')"},
      {0x1F600, "'\xf0\x9f\x98\x80'"},
      {0xE0001, R"('\U000e0001')"},
      {0xD800, "'\xef\xbf\xbd'"},  // a surrogate half and a value past U+10FFFF are U+FFFD
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteRune(c.in), c.want);
  }
}

TEST(ParseInt, GoSyntaxAndErrors) {
  struct Case {
    std::string_view in;
    int base;
    int bits;
    int64_t want;
    std::string_view error;  // empty when the parse succeeds
  };
  const Case cases[] = {
      {"42", 10, 64, 42, ""},
      {"-42", 10, 64, -42, ""},
      {"+7", 10, 64, 7, ""},
      {"0x1F", 0, 64, 31, ""},
      {"0b101", 0, 64, 5, ""},
      {"0o17", 0, 64, 15, ""},
      {"010", 0, 64, 8, ""},
      {"1_000", 0, 64, 1000, ""},
      {"0x_ff", 0, 64, 255, ""},
      {"-9223372036854775808", 10, 64, std::numeric_limits<int64_t>::min(), ""},
      {"", 10, 64, 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"1_000", 10, 64, 0, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"1__0", 0, 64, 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"08", 0, 64, 0, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0x", 0, 64, 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"12a", 10, 64, 0, R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {"9223372036854775808", 10, 64, 0,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"128", 10, 8, 0, R"(strconv.ParseInt: parsing "128": value out of range)"},
      // The overflow is found before the bad character that follows it.
      {"99999999999999999999x", 10, 64, 0,
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
      // Go 1.19 answers -1 here; see ParseInt.
      {"-2", 10, 1, 0, R"(strconv.ParseInt: parsing "-2": value out of range)"},
      {"5", 1, 64, 0, R"(strconv.ParseInt: parsing "5": invalid base 1)"},
      {"5", 10, 65, 0, R"(strconv.ParseInt: parsing "5": invalid bit size 65)"},
      {"\n", 10, 64, 0, R"(strconv.ParseInt: parsing "\n": invalid syntax)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Expected<int64_t> got = ParseInt(c.in, c.base, c.bits);
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      EXPECT_THAT(got, ErrorIs(std::string(c.error)));
    }
  }
}

TEST(ParseInt, ErrorCodesTellSyntaxFromRange) {
  EXPECT_THAT(ParseInt("x", 10, 64), HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(ParseInt("1e99", 16, 8), HasError(ErrorCode::kOutOfRange));
  EXPECT_THAT(ParseUint("256", 10, 8), HasError(ErrorCode::kOutOfRange));
  EXPECT_THAT(ParseUint("-1", 10, 64),
              ErrorIs(std::string(R"(strconv.ParseUint: parsing "-1": invalid syntax)")));
}

TEST(ParseBool, AcceptsGoWords) {
  struct Case {
    std::string_view in;
    bool want;
  };
  const Case cases[] = {{"1", true},      {"t", true},      {"T", true},     {"TRUE", true},
                        {"true", true},   {"True", true},   {"0", false},    {"f", false},
                        {"F", false},     {"FALSE", false}, {"false", false}, {"False", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(ParseBool(c.in), HasValue(c.want));
  }
  for (const std::string_view bad : {"", "yes", "tRUE", " true", "2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ParseBool(bad), ErrorIs("strconv.ParseBool: parsing " + Quote(bad) +
                                        ": invalid syntax"));
  }
}

TEST(ParseFloat, ValuesAndErrors) {
  struct Case {
    std::string_view in;
    int bits;
    double want;
  };
  const Case cases[] = {
      {"1.5", 64, 1.5},        {"-0.25e1", 64, -2.5}, {".5", 64, 0.5},
      {"1_000.5", 64, 1000.5}, {"0x1.8p1", 64, 3.0},  {"1e-400", 64, 0.0},
      {"0.1", 32, static_cast<double>(0.1f)},         {"+Inf", 64, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(ParseFloat(c.in, c.bits), HasValue(c.want));
  }
  EXPECT_TRUE(std::signbit(*ParseFloat("-0", 64)));
  EXPECT_TRUE(std::isnan(*ParseFloat("nan", 64)));
  EXPECT_THAT(ParseFloat("1e309", 64),
              ErrorIs(std::string(R"(strconv.ParseFloat: parsing "1e309": value out of range)")));
  EXPECT_THAT(ParseFloat("1e39", 32), HasError(ErrorCode::kOutOfRange));
  for (const std::string_view bad : {"", ".", "1e", "0x1", "1__0", "+nan", "infx", "1,5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ParseFloat(bad, 64), HasError(ErrorCode::kInvalidArgument));
  }
}

TEST(FormatFloat, GoLayouts) {
  struct Case {
    double v;
    char fmt;
    int prec;
    int bits;
    std::string_view want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e6, 'g', -1, 64, "1e+06"},
      {123456, 'g', -1, 64, "123456"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.00001, 'g', -1, 64, "1e-05"},
      {1e100, 'e', -1, 64, "1e+100"},
      {1e23, 'f', -1, 64, "100000000000000000000000"},
      {0.1, 'f', 20, 64, "0.10000000000000000555"},
      {2.5, 'f', 0, 64, "2"},                 // exact ties round to even
      {0.125, 'e', 1, 64, "1.2e-01"},
      {1234.0, 'g', 3, 64, "1.23e+03"},
      {100.0, 'g', 3, 64, "100"},
      {1.5, 'g', 5, 64, "1.5"},
      {-0.0, 'g', -1, 64, "-0"},
      {0.1, 'g', -1, 32, "0.1"},
      {inf, 'g', -1, 64, "+Inf"},
      {-inf, 'f', 2, 64, "-Inf"},
      {std::nan(""), 'e', 3, 64, "NaN"},
      {1.5, 'z', -1, 64, "%z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want);
  }
}

TEST(FormatInt, Bases) {
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatUint(35, 36), "z");
  EXPECT_THROW(FormatInt(1, 1), Panic);
}

}  // namespace
}  // namespace vorn::gosem
