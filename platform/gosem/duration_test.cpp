/*
 * Holds ParseDuration and FormatDuration to the text forms of Go's time package, first each
 * against fixed tables, then both together in a round trip. The tables reach both ends of the
 * int64 nanosecond range, where sign and overflow handling differ.
 */
#include "platform/gosem/duration.h"

#include <chrono>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using namespace std::chrono_literals;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

TEST(ParseDuration, Values) {
  struct Case {
    std::string_view in;
    std::chrono::nanoseconds want;
  };
  // Units may repeat and simply add up, as in "1h1h". For ".5h" the fraction is value 5 with scale
  // 10, so 5 * (3.6e12 / 10) ns gives 30 minutes. The minimum parses because a total of 2^63 is
  // accepted after a minus sign.
  const Case cases[] = {
      {"0", 0ns},          {"-0", 0ns},           {"90s", 90s},
      {"1h30m", 90min},    {"1.5s", 1500ms},      {"-300ms", -300ms},
      {"1us", 1us},        {"1\xc2\xb5s", 1us},   {"1\xce\xbcs", 1us},
      {".5h", 30min},      {"1.000000001s", 1'000'000'001ns},
      {"1h1h", 2h},        {"-9223372036854775808ns", std::chrono::nanoseconds::min()},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(ParseDuration(c.in), HasValue(c.want));
  }
}

TEST(ParseDuration, Errors) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // A unit runs up to the next digit or '.', so the space in "1 s" belongs to it. The three
  // overflows stop at different checks: 2^63 ns only at the end, for want of a minus sign;
  // 3000000h before multiplying, as the limit is 2562047h; the twenty nines while reading digits.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1m1", R"(time: missing unit in duration "1m1")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      // The time package quotes non-ASCII bytes one by one.
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(ParseDuration(c.in), ErrorIs(std::string(c.want)));
  }
}

TEST(FormatDuration, GoStringForm) {
  struct Case {
    std::chrono::nanoseconds in;
    std::string_view want;
  };
  // Once a larger unit is printed the smaller ones stay, even at zero, hence "1h30m0s". The
  // minimum has no positive int64 counterpart, so its magnitude is taken in unsigned arithmetic.
  const Case cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1234ns, "1.234\xc2\xb5s"},
      {1500us, "1.5ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {90min, "1h30m0s"},
      {61s, "1m1s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
  }
}

// The fractions here must survive the double arithmetic in ParseDuration exactly, down to the last
// nanosecond.
TEST(FormatDuration, ParsesBack) {
  for (const std::chrono::nanoseconds d :
       {std::chrono::nanoseconds(1ns), std::chrono::nanoseconds(1'234ns),
        std::chrono::nanoseconds(1'500'000'001ns), std::chrono::nanoseconds(90min + 1ns),
        std::chrono::nanoseconds(-36h)}) {
    SCOPED_TRACE(d.count());
    EXPECT_THAT(ParseDuration(FormatDuration(d)), HasValue(d));
  }
}

}  // namespace
}  // namespace vorn::gosem
