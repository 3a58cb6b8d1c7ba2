/*
 * Checks zone lookup by name, the answers a zone gives for an instant, and the reading of raw TZif
 * bytes. The tests of names and of Warsaw go through LoadLocation and so depend on the embedded
 * database. The tests of file structure and footer rules build small files in memory with Tzif and
 * hand them to Location::FromTzif, so their expected values come from the bytes they wrote.
 * Instants are written as RFC 3339 text and turned into seconds by Unix.
 */
#include "platform/timezone/location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "testing/expected_matchers.h"

namespace vorn::timezone {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// Text that does not parse records a failure but still yields 0, so the caller goes on with the
// epoch and its own checks may then fail as well.
int64_t Unix(std::string_view rfc3339) {
  const Expected<gosem::Time> t = gosem::ParseRfc3339(rfc3339);
  EXPECT_THAT(t, IsOk()) << rfc3339;
  return t ? t->unix_seconds : 0;
}

TEST(ZoneNames, HoldEveryZoneOfTheDatabaseAndNothingElse) {
  const std::vector<std::string_view> names = ZoneNames();
  EXPECT_GT(names.size(), 500u);
  // Sorted order is also what the binary searches below rely on.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const std::string_view zone :
       {"Europe/Warsaw", "America/New_York", "US/Eastern", "UTC", "Etc/GMT+5", "Factory"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), zone)) << zone;
  }
  for (const std::string_view name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.starts_with("posix/") || name.starts_with("right/"));
    EXPECT_NE(name, "localtime");
    EXPECT_FALSE(name.ends_with(".tab") || name.ends_with(".zi") || name == "leapseconds");
    EXPECT_THAT(LoadLocation(name), IsOk());
  }
}

TEST(LoadLocation, NamesResolveOnlyToEmbeddedZones) {
  struct Case {
    std::string_view name;
    std::string_view want_name;  // empty: an error
    std::string_view want_error;
  };
  const Case cases[] = {
      {"", "UTC", ""},
      {"UTC", "UTC", ""},
      {"Europe/Warsaw", "Europe/Warsaw", ""},
      {"US/Pacific", "US/Pacific", ""},
      {"Local", "", "unknown time zone Local"},
      {"localtime", "", "unknown time zone localtime"},
      {"europe/warsaw", "", "unknown time zone europe/warsaw"},
      {"Europe", "", "unknown time zone Europe"},
      {"posix/Europe/Warsaw", "", "unknown time zone posix/Europe/Warsaw"},
      {"zone.tab", "", "unknown time zone zone.tab"},
      {"../zoneinfo/UTC", "", "time: invalid location name"},
      {"Europe/..", "", "time: invalid location name"},
      {"/etc/localtime", "", "time: invalid location name"},
      {"\\UTC", "", "time: invalid location name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Location> loc = LoadLocation(c.name);
    // An error row must leave the loop body here, because loc holds no Location to read a name
    // from.
    if (c.want_name.empty()) {
      EXPECT_THAT(loc, ErrorContains(std::string(c.want_error)));
      continue;
    }
    ASSERT_THAT(loc, IsOk());
    EXPECT_EQ(loc->name(), c.want_name);
  }
  // The table compares message text only; these two pin the error codes, one for a name that is
  // looked up and absent, one for a name refused by its form.
  EXPECT_THAT(LoadLocation("Mars/Olympus"), HasError(ErrorCode::kNotFound));
  EXPECT_THAT(LoadLocation("../x"), HasError(ErrorCode::kInvalidArgument));
}

// Warsaw changes at 01:00 UTC: to CEST on the last Sunday of March, back to CET on the last
// Sunday of October; after the last transition of the file its footer rule decides.
TEST(Location, OffsetsAroundDaylightSavingChanges) {
  const Expected<Location> warsaw = LoadLocation("Europe/Warsaw");
  ASSERT_THAT(warsaw, IsOk());
  struct Case {
    std::string_view instant;
    int32_t offset;
    std::string_view abbreviation;
    bool dst;
    std::string_view civil;
  };
  // The 2026 rows stand in pairs one second apart, on either side of a change. In March 01:59:59
  // is followed by 03:00:00, so the local hour from 02:00 is skipped. In October 02:59:59+02:00 is
  // followed by 02:00:00+01:00, so that hour occurs twice and only the offset tells the two apart.
  // In the 1850 row 5040 seconds are 84 minutes, hence +01:24.
  const Case cases[] = {
      {"2026-03-29T00:59:59Z", 3600, "CET", false, "2026-03-29T01:59:59+01:00"},
      {"2026-03-29T01:00:00Z", 7200, "CEST", true, "2026-03-29T03:00:00+02:00"},
      {"2026-10-25T00:59:59Z", 7200, "CEST", true, "2026-10-25T02:59:59+02:00"},
      {"2026-10-25T01:00:00Z", 3600, "CET", false, "2026-10-25T02:00:00+01:00"},
      {"2090-07-01T12:00:00Z", 7200, "CEST", true, "2090-07-01T14:00:00+02:00"},
      {"2090-12-01T12:00:00Z", 3600, "CET", false, "2090-12-01T13:00:00+01:00"},
      {"1850-01-01T00:00:00Z", 5040, "LMT", false, "1850-01-01T01:24:00+01:24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    const ZoneAt zone = warsaw->Lookup(Unix(c.instant));
    EXPECT_EQ(zone.offset_seconds, c.offset);
    EXPECT_EQ(zone.abbreviation, c.abbreviation);
    EXPECT_EQ(zone.is_dst, c.dst);
    // The 5 nanoseconds must survive the change of zone; they are left out of the formatted text
    // and checked on their own.
    const gosem::Time shown = warsaw->In(gosem::Time{Unix(c.instant), 5, 0});
    EXPECT_EQ(gosem::FormatRfc3339(gosem::Time{shown.unix_seconds, 0, shown.offset_seconds}),
              c.civil);
    EXPECT_EQ(shown.nanos, 5);
  }
  // Half an hour after the March change: 01:30 UTC plus 7200 seconds is 03:30.
  const gosem::CivilTime civil = warsaw->CivilAt(gosem::Time{Unix("2026-03-29T01:30:00Z"), 0, 0});
  EXPECT_EQ(civil, (gosem::CivilTime{2026, 3, 29, 3, 30, 0, 0}));
  EXPECT_EQ(Location::Utc().OffsetAt(Unix("2090-07-01T12:00:00Z")), 0);
}

// A TZif file of version `version` with the given 64-bit transitions, types and footer, and a
// version 1 block holding nothing.
std::string Tzif(char version, const std::vector<std::pair<int64_t, uint8_t>>& transitions,
                 const std::vector<std::pair<int32_t, bool>>& types, std::string_view footer,
                 uint32_t type_count_override = UINT32_MAX) {
  // Writes the most significant byte first, as TZif requires: 3600 (0x0E10) becomes 00 00 0E 10.
  const auto big4 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xff);
  };
  std::string out = "TZif";
  out += version;
  out.append(15, '\0');
  // With all six counts zero no data follows this header, so the second header starts right after
  // its 44 bytes.
  for (int i = 0; i < 6; ++i) big4(out, 0);  // an empty version 1 block
  out += "TZif";
  out += version;
  out.append(15, '\0');
  // The NUL is added separately because building a string from a C literal stops at the first NUL;
  // the size counted below is therefore 4.
  const std::string abbreviations = std::string("ZZZ") + '\0';
  // An override lets the header claim a number of types that differs from the records really
  // written.
  const uint32_t type_count =
      type_count_override == UINT32_MAX ? static_cast<uint32_t>(types.size()) : type_count_override;
  // The three leading zeros are the UT/local, standard/wall and leap-second counts, so none of
  // those sections has to be written before the footer.
  for (const uint32_t count : {0u, 0u, 0u, static_cast<uint32_t>(transitions.size()), type_count,
                               static_cast<uint32_t>(abbreviations.size())}) {
    big4(out, count);
  }
  // Each time goes out as two halves, high half first. The cast to unsigned keeps the bit pattern
  // of a negative time.
  for (const auto& [when, type] : transitions) {
    big4(out, static_cast<uint32_t>(static_cast<uint64_t>(when) >> 32));
    big4(out, static_cast<uint32_t>(when));
  }
  // The type indexes form an array of their own after all the times, which is why the transitions
  // are walked twice.
  for (const auto& [when, type] : transitions) out += static_cast<char>(type);
  // Each record takes six bytes: offset, daylight flag and abbreviation index. The index is 0
  // throughout, so every type is called "ZZZ".
  for (const auto& [offset, dst] : types) {
    big4(out, static_cast<uint32_t>(offset));
    out += static_cast<char>(dst ? 1 : 0);
    out += '\0';
  }
  out += abbreviations;
  // Written as given: the caller supplies the newlines that enclose the rule.
  out += footer;
  return out;
}

TEST(Location, ReadsOnlyWellFormedTzifOfVersionTwoAndLater) {
  struct Case {
    std::string_view name;
    std::string data;
    bool ok;
  };
  const std::string good = Tzif('2', {{0, 1}}, {{3600, false}, {7200, true}}, "\n\n");
  // The truncated row loses the 2 footer bytes, the 4 abbreviation bytes and 4 of the last type's
  // 6, so the cut falls inside the type records. Index 2 is the first one out of range for two
  // types. Five claimed types need 30 bytes where only 10 are left.
  const Case cases[] = {
      {"well formed", good, true},
      {"version 3", Tzif('3', {{0, 0}}, {{3600, false}}, ""), true},
      {"empty", "", false},
      {"magic only", "TZif", false},
      {"not TZif", "TZjf" + good.substr(4), false},
      {"version 1", Tzif('\0', {}, {{0, false}}, ""), false},
      {"truncated", good.substr(0, good.size() - 10), false},
      {"no types", Tzif('2', {}, {}, ""), false},
      {"type index out of range", Tzif('2', {{0, 2}}, {{3600, false}, {7200, true}}, ""), false},
      {"more types than data", Tzif('2', {}, {{0, false}}, "", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Location> loc = Location::FromTzif("Test/Zone", c.data);
    if (c.ok) {
      EXPECT_THAT(loc, IsOk());
    } else {
      EXPECT_THAT(loc, ErrorContains("malformed time zone information"));
    }
  }
}

// The footer rule: fixed zones, quoted names, explicit and default daylight offsets, the
// southern hemisphere's swapped order, Julian and zero-based days and rule times; a rule
// that does not read leaves the last transition's type.
TEST(Location, FooterRuleDecidesAfterTheLastTransition) {
  struct Case {
    std::string_view footer;
    std::string_view instant;
    int32_t offset;
    std::string_view abbreviation;
  };
  // POSIX offsets count west as positive, so "EST5" is -18000 and "-3:30" is +12600. A daylight
  // name without an offset is one hour ahead of standard time: -14400 for EDT. Day J60 is March 1
  // in every year; the zero-based 59 is March 1 here because 2100 is not a leap year (31 + 28 =
  // 59).
  const Case cases[] = {
      {"<+0330>-3:30", "2100-06-01T00:00:00Z", 12600, "+0330"},
      {"EST5EDT,M3.2.0,M11.1.0", "2100-07-01T00:00:00Z", -14400, "EDT"},
      {"EST5EDT,M3.2.0,M11.1.0", "2100-12-01T00:00:00Z", -18000, "EST"},
      {"EST5EDT", "2100-07-01T00:00:00Z", -14400, "EDT"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "2100-01-15T00:00:00Z", 39600, "AEDT"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "2100-07-15T00:00:00Z", 36000, "AEST"},
      {"XST-2XDT-3,J60/0,J300/0", "2100-03-01T12:00:00Z", 10800, "XDT"},
      {"XST-2XDT-3,59/0,300/0", "2100-02-28T12:00:00Z", 7200, "XST"},
      {"XST-2XDT-3,59/0,300/0", "2100-03-01T12:00:00Z", 10800, "XDT"},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "2100-07-01T00:00:00Z", -3600, "-01"},
      {"XX5", "2100-06-01T00:00:00Z", 3600, "ZZZ"},  // a name of two letters does not read
      {"ABC5DEF,M13.1.0,M11.1.0", "2100-06-01T00:00:00Z", 3600, "ZZZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.footer);
    // The only transition is at 0, so every instant in the table falls to the footer. No rule
    // above gives 3600 or "ZZZ", so those values show that the rule was not used.
    const Expected<Location> loc = Location::FromTzif(
        "Test/Zone", Tzif('2', {{0, 0}}, {{3600, false}}, "\n" + std::string(c.footer) + "\n"));
    ASSERT_THAT(loc, IsOk());
    const ZoneAt zone = loc->Lookup(Unix(c.instant));
    EXPECT_EQ(zone.offset_seconds, c.offset);
    EXPECT_EQ(zone.abbreviation, c.abbreviation);
    // Before the only transition the first type holds, whatever the rule says.
    EXPECT_EQ(loc->OffsetAt(-1), 3600);
  }
}

}  // namespace
}  // namespace vorn::timezone
