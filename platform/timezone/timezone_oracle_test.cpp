// Compares the zone layer with Go 1.19's time package over the same zone files: the Go
// program under testdata/oracle answers, for every embedded zone and a spread of instants from
// 1850 to 2400 (beyond 2080 the footer rules decide), the offset, abbreviation, daylight flag
// and civil time, and each answer must match ours.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/timezone/location.h"
#include "testing/files.h"

namespace vorn::timezone {
namespace {

// Instants every zone is asked about: each seventh year's January and July, and moments around
// the daylight-saving changes of 2026 and of 2085 in Europe and the Americas.
std::vector<int64_t> Instants() {
  std::vector<int64_t> out;
  for (int64_t year = 1850; year <= 2400; year += 7) {
    for (const int month : {1, 7}) {
      out.push_back(gosem::TimeOf(gosem::CivilTime{.year = year, .month = month, .day = 15,
                                                   .hour = 12},
                                  0)
                        .unix_seconds);
    }
  }
  for (const std::string_view text :
       {"2026-03-29T00:59:59Z", "2026-03-29T01:00:00Z", "2026-10-25T00:59:59Z",
        "2026-10-25T01:00:00Z", "2026-03-08T06:59:59Z", "2026-03-08T07:00:00Z",
        "2026-11-01T05:59:59Z", "2026-11-01T06:00:00Z", "2085-03-25T00:59:59Z",
        "2085-03-25T01:00:00Z", "2085-10-28T00:59:59Z", "2085-10-28T01:00:00Z",
        "2085-04-01T15:59:59Z", "2085-04-01T16:00:00Z", "1969-12-31T23:59:59Z",
        "1901-12-13T20:45:52Z", "2037-12-31T23:59:59Z", "2038-01-19T03:14:08Z"}) {
    const Expected<gosem::Time> t = gosem::ParseRfc3339(text);
    EXPECT_TRUE(t.has_value()) << text;
    if (t) out.push_back(t->unix_seconds);
  }
  return out;
}

// The wall-clock time of a shown instant as Go's layout "2006-01-02T15:04:05" writes it.
std::string Civil(const gosem::Time& t) {
  return gosem::FormatRfc3339(gosem::Time{t.unix_seconds + t.offset_seconds, 0, 0}).substr(0, 19);
}

TEST(TimezoneOracle, OffsetsMatchGo) {
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/oracle/main.go",
      std::string(VORN_BINARY_DIR) + "/oracle", "timezone_oracle");
  ASSERT_TRUE(binary.has_value()) << binary.error().message();

  struct Query {
    std::string_view zone;
    int64_t unix_seconds;
  };
  std::vector<Query> queries;
  std::string input;
  std::vector<std::string_view> zones = ZoneNames();
  zones.push_back("UTC");
  const std::vector<int64_t> instants = Instants();
  for (const std::string_view zone : zones) {
    for (const int64_t instant : instants) {
      queries.push_back({zone, instant});
      input.append(zone).append("\t").append(std::to_string(instant)).append("\n");
    }
  }
  const std::string cases = std::string(VORN_BINARY_DIR) + "/timezone_oracle_cases.txt";
  vorn::testing::WriteFile(cases, input);
  const Expected<std::vector<std::string>> lines = gosem::oracle::RunOracle(*binary, {cases});
  ASSERT_TRUE(lines.has_value()) << lines.error().message();
  ASSERT_EQ(lines->size(), queries.size());

  int mismatches = 0;
  std::string_view loaded_zone;
  Expected<Location> loc = Location::Utc();
  for (size_t i = 0; i < queries.size() && mismatches < 20; ++i) {
    const Query& q = queries[i];
    if (i == 0 || q.zone != loaded_zone) {
      loc = LoadLocation(q.zone);
      loaded_zone = q.zone;
    }
    std::string ours;
    if (!loc) {
      ours = "error: " + loc.error().message();
    } else {
      const ZoneAt zone = loc->Lookup(q.unix_seconds);
      ours = std::to_string(zone.offset_seconds) + "\t" + zone.abbreviation + "\t" +
             (zone.is_dst ? "true" : "false") + "\t" +
             Civil(loc->In(gosem::Time{q.unix_seconds, 0, 0}));
    }
    if (ours != (*lines)[i]) {
      ++mismatches;
      ADD_FAILURE() << q.zone << " at " << q.unix_seconds << ": ours \"" << ours << "\", Go \""
                    << (*lines)[i] << "\"";
    }
  }
}

}  // namespace
}  // namespace vorn::timezone
