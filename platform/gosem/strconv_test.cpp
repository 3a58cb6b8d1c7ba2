/*
 * Checks quoting, unquoting, parsing and formatting against literal expected texts, values and
 * errors. Most tests walk a local table of cases, naming the current row with SCOPED_TRACE so a
 * failure points at its input or wanted text, and keep going after a mismatch because they use
 * EXPECT. ASSERT stands where later statements would use a missing result. Parsers hand back an
 * Expected, examined with matchers for its value, message or error code, while the formatters
 * return plain strings. The shell quoting test alone leaves the process: it runs a real shell and
 * compares what comes back.
 */
#include "platform/gosem/strconv.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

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
      {"plain", "\"plain\""},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},
      {"\xf0\x9f\xab\xa0", R"("\U0001fae0")"},  // assigned after Unicode 13.0: unknown to Go 1.19
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// Two Quoted values in one format call show that the formatter writes at the current output
// position and leaves the text between the fields alone.
TEST(Quoted, FormatsAsQuoteWrites) {
  // Go's fmt.Sprintf("%q and %q", ...) of the same strings.
  EXPECT_EQ(fmt::format("{} and {}", Quoted{"a\"b"}, Quoted{"\n\xff"}),
            "\"a\\\"b\" and \"\\n\\xff\"");
  // Empty text still yields its pair of quotes, so an empty name stays visible in a message.
  EXPECT_EQ(fmt::format("{}", Quoted{""}), "\"\"");
}

// The quoted word is what a real shell reads back, byte for byte.
TEST(ShellQuote, ShellReadsBackTheText) {
  // Two single quotes show the rule without other text: the opening quote, five characters for the
  // first, five for the second and the closing quote make the twelve characters wanted. Dollar
  // signs, back quotes, backslashes and double quotes pass through unchanged because a POSIX shell
  // gives them no meaning inside single quotes.
  const struct {
    std::string text;
    std::string want;
  } kCases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\"'\"'s'"},
      {"''", "''\"'\"''\"'\"''"},
      {"$HOME `id` \\ \" *", "'$HOME `id` \\ \" *'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShellQuote(c.text), c.want);
    // With %s, printf writes its argument without adding a newline or interpreting backslashes, so
    // the output can be compared byte for byte. For empty text the quoted word is '', which still
    // reaches printf as an argument.
    const std::string command = "printf %s " + ShellQuote(c.text);
    FILE* shell = ::popen(command.c_str(), "r");
    // A null stream must end the test here, because fread and pclose need a valid one.
    ASSERT_NE(shell, nullptr);
    std::string read;
    char buffer[256];
    // fread adds no terminating NUL, so the count n decides how much is appended. Output longer
    // than the buffer arrives over several rounds, and a count of 0 ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) read.append(buffer, n);
    // pclose waits for the shell and returns its status. Quoting that broke the command's syntax
    // would show up here as a nonzero status.
    ASSERT_EQ(::pclose(shell), 0);
    EXPECT_EQ(read, c.text);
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

TEST(QuoteToASCII, EscapesEveryRunePastASCII) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"h\xc3\xa9", R"("h\u00e9")"},
      {"\xf0\x9f\x98\x80", R"("\U0001f600")"},
      {"a\"\x01\xff", R"("a\"\x01\xff")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteToASCII(c.in), c.want);
    // Starting from a non-empty string proves that the append form keeps what is already there.
    std::string out = "x=";
    AppendQuoteToASCII(out, c.in);
    EXPECT_EQ(out, "x=" + std::string(c.want));
  }
  EXPECT_EQ(QuoteRuneToASCII(0xE9), R"('\u00e9')");
  EXPECT_EQ(QuoteRuneToASCII('\''), R"('\'')");
  std::string out = "r=";
  // The rune is printable, so this form keeps its UTF-8 bytes where the ASCII form would escape
  // it.
  AppendQuoteRune(out, 0x1F600);
  EXPECT_EQ(out, "r='\xf0\x9f\x98\x80'");
}

TEST(CanBackquote, RawStringRules) {
  struct Case {
    std::string_view in;
    bool want;
  };
  // A line feed is refused although a Go raw string may contain one, since tab is the one control
  // character let through. EF BB BF is valid UTF-8 for the byte order mark U+FEFF and is refused
  // as well.
  const Case cases[] = {
      {"", true},          {"plain \t tab", true},   {"h\xc3\xa9", true}, {"a`b", false},
      {"line\nbreak", false}, {"\x7f", false},        {"\xff", false},      {"\xef\xbb\xbf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanBackquote(c.in), c.want);
  }
}

TEST(Unquote, AcceptsGoLiterals) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;  // nullopt: invalid syntax
  };
  // The wanted text with "AA" is split into adjacent literals because a C++ \x escape takes as
  // many hex digits as follow, so \xa9AA would be read as one oversized escape. Both A's come from
  // byte escapes: \x41 is 65, and octal \101 is 64 + 1 = 65. A real line feed is an error between
  // double quotes but allowed between back quotes.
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
      {"''", std::nullopt},  // Go 1.19 answers "": see Unquote
      {"'ab'", std::nullopt},
      {R"("\ud800")", std::nullopt},  // surrogates are not runes
      {"\"\xff\"", "\xef\xbf\xbd"},  // invalid UTF-8 becomes U+FFFD
      {R"("\xff")", "\xff"},          // a \x escape is a byte, not a rune
      {"\"plain\"", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Expected<std::string> got = Unquote(c.in);
    if (c.want) {
      EXPECT_THAT(got, HasValue(*c.want));
    } else {
      // The message is the bare "invalid syntax", with neither the function name nor the input
      // that the Parse functions put in theirs.
      EXPECT_THAT(got, ErrorIs(std::string("invalid syntax")));
      EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
    }
  }
}

TEST(UnquoteChar, OneCharacterAndTheRest) {
  struct Case {
    std::string_view in;
    char quote;
    char32_t value;
    bool multibyte;
    std::string_view tail;
  };
  const Case cases[] = {
      {"ab", '"', 'a', false, "b"},
      {"\xc3\xa9!", '"', 0xE9, true, "!"},
      {R"(\x41z)", '"', 'A', false, "z"},
      {R"(\xffz)", '"', 0xFF, false, "z"},  // a byte, not U+00FF
      {R"(\u00e9')", '\'', 0xE9, true, "'"},
      {R"(\101)", '"', 'A', false, ""},
      {R"(\')", '\'', '\'', false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Expected<UnquotedChar> got = UnquoteChar(c.in, c.quote);
    // Stops the test on an error, since the checks below read through got.
    ASSERT_THAT(got, HasValue(::testing::_));
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->multibyte, c.multibyte);
    EXPECT_EQ(got->tail, c.tail);
  }
  // With '"' as the delimiter these fail for different reasons: no input, an unescaped delimiter,
  // an escape for the other delimiter, octal 400 = 256 which exceeds a byte, one hex digit where
  // two are needed, an unknown escape, and a backslash with nothing after it.
  for (const std::string_view bad : {"", "\"", R"(\')", R"(\400)", R"(\x4)", R"(\q)", "\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(UnquoteChar(bad, '"'), ErrorIs(std::string("invalid syntax")));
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
  // The limits are those of a signed value of the given width: 8 bits hold -128..127, so 128
  // fails, and 1 bit holds -1..0, so -2 fails. In base 0 the leading 0 of "08" selects octal,
  // where 8 is no digit. The last row's raw string expects a backslash and an n, showing that
  // messages quote the input with its control characters escaped.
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
    // For rows with an error the want column is a placeholder 0 that is not compared.
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      EXPECT_THAT(got, ErrorIs(std::string(c.error)));
    }
  }
}

// Go's integer literals as text/template reads them: base 0, 64 bits.
TEST(ParseInt, GoLiteralsInBaseZero) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;  // nullopt: an error
  };
  // An underscore must stand between digits or after a base prefix: "0x_FF" parses, while "_1",
  // "1_" and "1__0" do not. The two 19-digit limits show the asymmetry of the signed range, whose
  // minimum has a magnitude one larger than its maximum.
  const Case cases[] = {
      {"0", 0},          {"017", 15},     {"0o17", 15},   {"0x1F", 31},      {"0b101", 5},
      {"1_000", 1000},   {"0x_FF", 255},  {"-42", -42},   {"+7", 7},         {"089", std::nullopt},
      {"1__0", std::nullopt}, {"_1", std::nullopt},  {"1_", std::nullopt}, {"0x", std::nullopt},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Expected<int64_t> got = ParseInt(c.in, 0, 64);
    if (c.want) {
      EXPECT_THAT(got, HasValue(*c.want));
    } else {
      EXPECT_THAT(got, ::testing::Not(IsOk()));
    }
  }
  // This is 2^64 - 1, the largest unsigned 64-bit value; the next line adds one and must fail.
  EXPECT_THAT(ParseUint("18446744073709551615", 0, 64),
              HasValue(std::numeric_limits<uint64_t>::max()));
  EXPECT_THAT(ParseUint("18446744073709551616", 0, 64), ::testing::Not(IsOk()));
  EXPECT_THAT(ParseUint("-1", 0, 64), ::testing::Not(IsOk()));
}

TEST(ParseInt, ErrorCodesTellSyntaxFromRange) {
  EXPECT_THAT(ParseInt("x", 10, 64), HasError(ErrorCode::kInvalidArgument));
  // In base 16 the e is a digit, not an exponent, so the text is well formed and means 7833, far
  // above the 8-bit maximum of 127.
  EXPECT_THAT(ParseInt("1e99", 16, 8), HasError(ErrorCode::kOutOfRange));
  EXPECT_THAT(ParseUint("256", 10, 8), HasError(ErrorCode::kOutOfRange));
  // A minus sign is a syntax error for unsigned input, not a range error, and the message names
  // ParseUint.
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
  // Matching is by exact word: mixed case such as "tRUE" is refused, and leading space is not
  // trimmed.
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
  // 0x1.8p1 is 1.5 times 2, so 3. With 32 bits, "0.1" must equal 0.1f widened to double, which
  // differs from the double 0.1.
  const Case cases[] = {
      {"1.5", 64, 1.5},        {"-0.25e1", 64, -2.5}, {".5", 64, 0.5},
      {"1_000.5", 64, 1000.5}, {"0x1.8p1", 64, 3.0},  {"1e-400", 64, 0.0},
      {"0.1", 32, static_cast<double>(0.1f)},         {"+Inf", 64, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(ParseFloat(c.in, c.bits), HasValue(c.want));
  }
  // Negative zero compares equal to zero, so the sign bit has to be read directly.
  EXPECT_TRUE(std::signbit(*ParseFloat("-0", 64)));
  // NaN is unequal even to itself, so comparing with an expected value could not succeed.
  EXPECT_TRUE(std::isnan(*ParseFloat("nan", 64)));
  EXPECT_THAT(ParseFloat("1e309", 64),
              ErrorIs(std::string(R"(strconv.ParseFloat: parsing "1e309": value out of range)")));
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so the range check follows the
  // requested width.
  EXPECT_THAT(ParseFloat("1e39", 32), HasError(ErrorCode::kOutOfRange));
  // "0x1" lacks the p exponent that hexadecimal input must have, and "+nan" fails because a sign
  // may precede infinity but not NaN.
  for (const std::string_view bad : {"", ".", "1e", "0x1", "1__0", "+nan", "infx", "1,5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ParseFloat(bad, 64), HasError(ErrorCode::kInvalidArgument));
  }
}

// Go's float literals as text/template reads them: 64 bits.
TEST(ParseFloat, GoLiterals) {
  struct Case {
    std::string_view in;
    std::optional<double> want;  // nullopt: an error
  };
  const Case cases[] = {
      {"1.5", 1.5},       {".5", 0.5},           {"1e3", 1000},        {"1_0.5", 10.5},
      {"0x1p4", 16},      {"0x1.8p1", 3},        {"-2.5e-1", -0.25},   {"1e-400", 0},
      {"0x1.8", std::nullopt}, {"1e", std::nullopt}, {"1e400", std::nullopt},
      {"1.2.3", std::nullopt}, {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Expected<double> got = ParseFloat(c.in, 64);
    if (c.want) {
      EXPECT_THAT(got, HasValue(*c.want));
    } else {
      // The failing rows mix bad syntax with "1e400", which is out of range, so the check asks
      // just for failure and not for a particular code.
      EXPECT_THAT(got, ::testing::Not(IsOk()));
    }
  }
  EXPECT_TRUE(std::isinf(*ParseFloat("-Inf", 64)));
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN", 64)));
}

// The 'g' rows mark where the layout switches. With the shortest precision, the e form starts at
// exponent 6 and below exponent -4: 123456 and 0.0001 stay plain, while 1e6 and 0.00001 do not.
// With precision 3, 1234 has exponent 3 and becomes 1.23e+03, but 100 has exponent 2 and stays
// 100.
TEST(FormatFloat, GoLayouts) {
  struct Case {
    double v;
    char fmt;
    int prec;
    // At 32 the value is rounded to float before its digits are produced, so 0.1 with ten decimals
    // shows the float's own error as 0.1000000015.
    int bits;
    std::string_view want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Shortest output pads with zeros instead of printing the stored value: the double nearest 1e23
  // lies slightly below it, yet the row wants a 1 and 23 zeros. In the 'b' rows 1.0 is 2^52 times
  // 2^-52 as a double and 2^23 times 2^-23 as a float. In the 'x' row 3.0 is 1.5 times 2, and 1.5
  // is 1.8 in hexadecimal.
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
      {0.1, 'f', 10, 32, "0.1000000015"},
      {0.125, 'f', 2, 64, "0.12"},  // ties round to even on the exact value
      {1234.5678, 'g', 3, 64, "1.23e+03"},
      {100.0, 'g', 5, 64, "100"},
      {0.0, 'e', -1, 64, "0e+00"},
      {1e300, 'e', 2, 64, "1.00e+300"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {3.0, 'x', -1, 64, "0x1.8p+01"},
      {1.0, 'x', 2, 64, "0x1.00p+00"},
      {-1.0, 'X', -1, 64, "-0X1P+00"},
      {1.0, 'b', -1, 64, "4503599627370496p-52"},
      {1.0, 'b', -1, 32, "8388608p-23"},
      {std::nan(""), 'f', 2, 64, "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want);
    std::string out = "v=";
    AppendFloat(out, c.v, c.fmt, c.prec, c.bits);
    EXPECT_EQ(out, "v=" + std::string(c.want));
  }
}

TEST(FormatInt, Bases) {
  // The magnitude of the minimum is 2^63, which int64_t cannot hold, so negating the value in its
  // own type would overflow.
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // Negative values are written as a sign and a magnitude, not as a two's complement bit pattern.
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatUint(35, 36), "z");
  EXPECT_THROW(FormatInt(1, 1), Panic);
  std::string out = "n=";
  AppendInt(out, -42);
  AppendUint(out, 255, 2);
  // The appends add no separator: "-42" is followed directly by the eight ones of 255 in binary.
  EXPECT_EQ(out, "n=-4211111111");
}

}  // namespace
}  // namespace vorn::gosem
