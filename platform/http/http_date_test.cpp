/*
 * Runs a table of header values through ParseHTTPDate and compares acceptance, seconds,
 * nanoseconds and offset. The rows go form by form: IMF-fixdate first, then RFC 850 with its
 * zones, then asctime, and at the end text that is no date. Within a form the rows vary an
 * accepted value in letter case, spacing, digits, field ranges or zone, so a row that fails points
 * to the rule that changed.
 */
#include "platform/http/http_date.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::http {
namespace {

// Each row: a header value and what Go 1.19's http.ParseTime gives for it with the process's
// zone at UTC (testdata/parse_time_oracle.go prints the rows): accepted or not, and the
// instant as Unix seconds and nanoseconds.
TEST(HTTPDateTest, ReadsTheThreeFormsAsGo) {
  // The numbers of a refused row are not compared and stand at 0. In the accepted rows, 14 Nov
  // 2023 22:13:20 is 1700000000; with the hour written "2" the instant is 20 hours, or 72000
  // seconds, earlier, hence 1699928000. The years "68" and "69" show the turn of the century rule:
  // 2068 gives a large positive number, 1969 a negative one.
  struct Case {
    std::string text;
    bool ok;
    int64_t unix_seconds;
    int32_t nanos;
  } cases[] = {
      {"Tue, 14 Nov 2023 22:13:20 GMT", true, 1700000000, 0},
      {"tue, 14 nov 2023 22:13:20 GMT", true, 1700000000, 0},
      {"TUE, 14 NOV 2023 22:13:20 GMT", true, 1700000000, 0},
      {"Tue, 14 Nov 2023 22:13:20 gmt", false, 0, 0},
      {"Tue,  14   Nov 2023  22:13:20  GMT", true, 1700000000, 0},
      {"Tue, 14 Nov 2023 2:13:20 GMT", true, 1699928000, 0},
      {"Tue, 14 Nov 2023 22:13:20.5 GMT", true, 1700000000, 500000000},
      {"Tue, 14 Nov 2023 22:13:20,123456789123 GMT", true, 1700000000, 123456789},
      {"Tue, 14 Nov 2023 22:13:20. GMT", false, 0, 0},
      {"Tue, 4 Nov 2023 22:13:20 GMT", false, 0, 0},
      {"Tue, 14 Nov 23 22:13:20 GMT", false, 0, 0},
      {"Tue, 14 Nov 2023 24:13:20 GMT", false, 0, 0},
      {"Tue, 14 Nov 2023 22:60:20 GMT", false, 0, 0},
      {"Tue, 14 Nov 2023 22:13:60 GMT", false, 0, 0},
      {"Tue, 29 Feb 2024 22:13:20 GMT", true, 1709244800, 0},
      {"Tue, 29 Feb 2023 22:13:20 GMT", false, 0, 0},
      {"Tue, 00 Nov 2023 22:13:20 GMT", false, 0, 0},
      {"Tue, 14 Nov 2023 22:13:20 GMT ", false, 0, 0},
      {" Tue, 14 Nov 2023 22:13:20 GMT", false, 0, 0},
      {"Tue, 14 Nov 2023 22:13:20", false, 0, 0},
      {"Tue, 14 Nov 0000 00:00:00 GMT", true, -62139744000, 0},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", true, 1700000000, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777, 0},
      {"sunday, 06-nov-94 08:49:37 GMT", true, 784111777, 0},
      {"Sunday, 06-Nov-68 08:49:37 GMT", true, 3119417377, 0},
      {"Sunday, 06-Nov-69 08:49:37 GMT", true, -4806623, 0},
      {"Sunday, 06-Nov--1 08:49:37 GMT", true, 941878177, 0},
      {"Sunday, 06-Nov-+5 08:49:37 GMT", true, 1131266977, 0},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 UTC", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 EST", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 CEST", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 ABCDT", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 ABCDE", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 WITA", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 ChST", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT+3", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT+24", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT-23", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 +05", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 -0", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 +", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 gmt", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 ES", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37", false, 0, 0},
      {"Sunday, 06-Nov-94 8:49:37.25 PST", true, 784111777, 250000000},
      {"Sun, 06-Nov-94 08:49:37 GMT", false, 0, 0},
      {"Sun Nov  6 08:49:37 1994", true, 784111777, 0},
      {"Sun Nov 6 08:49:37 1994", true, 784111777, 0},
      {"Sun Nov 06 08:49:37 1994", true, 784111777, 0},
      {"sun nov 6 08:49:37 1994", true, 784111777, 0},
      {"Sun Nov 6 8:49:37 1994", true, 784111777, 0},
      {"Sun Nov 6 08:49:37.999 1994", true, 784111777, 999000000},
      {"Sun Nov 31 08:49:37 1994", false, 0, 0},
      {"Sun Nov 6 08:49:37 94", false, 0, 0},
      {"Sun Nov 6 08:49:37 1994 GMT", false, 0, 0},
      {"Sun Nov   6   08:49:37   1994", true, 784111777, 0},
      {"Sun Nov 6 08:49:37 -994", false, 0, 0},
      {"", false, 0, 0},
      {"garbage", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Names the header value in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.text);
    const std::optional<gosem::Time> t = ParseHTTPDate(c.text);
    // Has to stop the test on a mismatch: the checks below dereference `t`, which would be empty
    // if a value expected to pass were refused.
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    // Signed, because the rows for 1969 and for year 0 lie before 1970.
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
    // The row with twelve fraction digits expects the first nine, cut and not rounded.
    EXPECT_EQ(t->nanos, c.nanos);
    // Holds for rows such as "EST" and "GMT+3" too, whose zone is accepted but not applied.
    EXPECT_EQ(t->offset_seconds, 0);
  }
}

}  // namespace
}  // namespace vorn::http
