/*
 * Checks reading, writing, comparing and shifting of times through the public functions, mostly
 * with tables of cases. MustParse turns text into a Time for the comparison and writer tests, so
 * those also depend on ParseRfc3339. The calendar test instead steps through consecutive days and
 * compares them with dates it counts itself.
 */
#include "platform/gosem/rfc3339.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;

// A failed parse is recorded without stopping the test, and the epoch is returned so that the
// remaining cases still run. The error is read only when the check fails.
Time MustParse(std::string_view text) {
  const Expected<Time> t = ParseRfc3339(text);
  EXPECT_TRUE(t) << t.error().message();
  return t ? *t : Time{};
}

// Times are ordered by their instant; the offset only changes how they are written.
TEST(Rfc3339, InstantsCompareAcrossOffsets) {
  struct Case {
    std::string left, right;
    int want;  // sign of left <=> right
  };
  // In the fourth case 23:30 at -01:00 is 00:30:00Z of the next day, one nanosecond after the
  // right side. In the last, half a second before the epoch is stored as second -1 with nanos
  // 500000000.
  const std::vector<Case> cases = {
      {"2024-01-02T10:00:00+02:00", "2024-01-02T09:00:00Z", -1},
      {"2024-01-02T10:00:00+02:00", "2024-01-02T08:00:00Z", 0},
      {"2024-01-02T08:00:00.000000001Z", "2024-01-02T10:00:00+02:00", 1},
      {"2024-01-01T23:30:00-01:00", "2024-01-02T00:29:59.999999999Z", 1},
      {"1969-12-31T23:59:59.5Z", "1970-01-01T00:00:00Z", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " vs " + c.right);
    const std::strong_ordering order = CompareInstants(MustParse(c.left), MustParse(c.right));
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.want);
    EXPECT_EQ(SameInstant(MustParse(c.left), MustParse(c.right)), c.want == 0);
  }
  // The same instant in two offsets: equal as instants, different as values.
  EXPECT_NE(MustParse("2024-01-02T10:00:00+02:00"), MustParse("2024-01-02T08:00:00Z"));
}

TEST(Rfc3339, AddDurationCarriesNanosecondsAndKeepsTheOffset) {
  using std::chrono::nanoseconds;
  struct Case {
    Time t;
    nanoseconds d;
    Time want;
  };
  // The second case leaves -1 nanosecond, so a second is borrowed: 10 becomes 9 and nanos becomes
  // 999'999'999.
  const Case cases[] = {
      {{10, 999'999'999, 3600}, nanoseconds(1), {11, 0, 3600}},
      {{10, 0, 0}, nanoseconds(-1), {9, 999'999'999, 0}},
      {{10, 500'000'000, 0}, nanoseconds(-1'500'000'001), {8, 999'999'999, 0}},
      {{-1, 0, 0}, std::chrono::hours(24), {86399, 0, 0}},
      {{0, 0, -7200}, nanoseconds(2'750'000'000), {2, 750'000'000, -7200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatRfc3339(c.t));
    EXPECT_EQ(AddDuration(c.t, c.d), c.want);
  }
  EXPECT_EQ(InUTC(Time{5, 6, 3600}), (Time{5, 6, 0}));
}

TEST(Rfc3339, WriterDropsTrailingZerosAndKeepsTheOffset) {
  struct Case {
    std::string input, written;
  };
  // The last case shows that a one-digit hour and a comma are accepted on input but written back
  // as "03" and ".".
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05.120000000+05:30", "2024-01-02T03:04:05.12+05:30"},
      {"2024-01-02T03:04:05.000Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05-00:00", "2024-01-02T03:04:05Z"},
      {"2024-01-02T3:04:05,5-07:00", "2024-01-02T03:04:05.5-07:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(FormatRfc3339(MustParse(c.input)), c.written);
  }
}

TEST(Rfc3339, RejectionsNameTheField) {
  struct Case {
    std::string input, message;
  };
  // The quoted rest starts at the text that failed: "t03:04:05Z" still holds its first letter
  // because a mismatched prefix is not consumed. Range failures name the field and leave out the
  // layout.
  const std::vector<Case> cases = {
      {"2024-02-30T00:00:00Z", "parsing time \"2024-02-30T00:00:00Z\": day out of range"},
      {"2024-01-02t03:04:05Z",
       "parsing time \"2024-01-02t03:04:05Z\" as \"2006-01-02T15:04:05.999999999Z07:00\": "
       "cannot parse \"t03:04:05Z\" as \"T\""},
      {"2024-01-02T03:04:05z",
       "parsing time \"2024-01-02T03:04:05z\" as \"2006-01-02T15:04:05.999999999Z07:00\": "
       "cannot parse \"z\" as \"Z07:00\""},
      {"2024-01-02T03:04:60Z", "parsing time \"2024-01-02T03:04:60Z\": second out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Expected<Time> t = ParseRfc3339(c.input);
    EXPECT_THAT(t, HasError(ErrorCode::kInvalidArgument));
    EXPECT_THAT(t, ErrorIs(c.message));
  }
  EXPECT_THAT(ParseDate("2023-02-29"), ErrorIs("parsing time \"2023-02-29\": day out of range"));
}

// Day after day over 3,000 years around the epoch, both ways: the calendar fields advance by
// one day with the Gregorian month lengths, and TimeOf gives back the day's first second.
TEST(Rfc3339, CalendarFollowsTheGregorianRules) {
  // IsLeap is local to rfc3339.cpp, so the rule is repeated here and the expected dates do not
  // rest on the code under test.
  const auto leap = [](int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  CivilTime want{-400, 1, 1, 0, 0, 0, 0};
  // The time is a midnight, hence a multiple of 86400, and the division is exact although the
  // value is negative.
  const int64_t first_day = TimeOf(want, 0).unix_seconds / 86400;
  for (int64_t day = first_day; want.year < 2700; ++day) {
    const Time t{day * 86400, 0, 0};
    const CivilTime got = CivilOf(t);
    if (got != want) {
      ADD_FAILURE() << "day " << day << ": got " << got.year << "-" << got.month << "-" << got.day
                    << ", want " << want.year << "-" << want.month << "-" << want.day;
      // Stopping at the first mismatch avoids a failure for each later day, since a wrong
      // conversion would usually persist.
      return;
    }
    ASSERT_EQ(TimeOf(got, 0), t);
    // `want` advances by its own month lengths, with carries into month and year, and never takes
    // a value from `got`.
    const int length = want.month == 2 && leap(want.year) ? 29 : lengths[want.month - 1];
    if (++want.day > length) {
      want.day = 1;
      if (++want.month > 12) {
        want.month = 1;
        ++want.year;
      }
    }
  }
}

}  // namespace
}  // namespace vorn::gosem
