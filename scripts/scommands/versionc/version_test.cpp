/*
 * Pins down which version strings Valid accepts and how Bump counts, including its limits at 64
 * bits and its error texts. Read and Write are not exercised here.
 */
#include "scripts/scommands/versionc/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::versionc {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasValue;

TEST(Valid, FollowsSemanticVersioning) {
  // Leading zeros are fine in build metadata (007, 001) and in an identifier with a letter (0a).
  for (const char* good : {"1.2.3", "0.0.0", "1.2.3-alpha.1+build.007", "1.0.0-0a", "1.0.0-0",
                           "10.20.30", "1.2.3+001"}) {
    EXPECT_TRUE(Valid(good)) << good;
  }
  // A purely numeric pre-release identifier such as 01 may not have a leading zero, and
  // surrounding whitespace is not trimmed.
  for (const char* bad : {"01.2.3", "1.2", "v1.2.3", "1.2.3-01", "1.2.3-", "1.2.3+", " 1.2.3",
                          "1.2.3\n", "1.2.3-a..b", ""}) {
    EXPECT_FALSE(Valid(bad)) << bad;
  }
}

TEST(Bump, IncrementsOnePartAndDropsTheRest) {
  struct Case {
    const char* version;
    const char* part;
    const char* want;
  };
  // Components count as whole numbers, so 0.9.7 goes to 0.10.0; the last case lands exactly on the
  // largest value allowed.
  const Case cases[] = {
      {"1.4.0", "minor", "1.5.0"},       {"2.9.9", "major", "3.0.0"},
      {"1.2.3+meta", "patch", "1.2.4"},  {"1.2.3-rc.1", "patch", "1.2.4"},
      {"0.9.7", "minor", "0.10.0"},      {"9223372036854775806.0.0", "major", "9223372036854775807.0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Bump(c.version, c.part), HasValue(std::string(c.want))) << c.version;
  }
  EXPECT_THAT(Bump("1.2", "patch"), ErrorIs("invalid semantic version \"1.2\""));
  EXPECT_THAT(Bump("1.2.3", "MAJOR"), ErrorIs("unknown version component \"MAJOR\""));
  // Numbers are signed 64-bit: one that does not fit, or would not after the bump, is refused.
  EXPECT_THAT(Bump("9223372036854775808.0.0", "patch"),
              ErrorIs("invalid semantic version \"9223372036854775808.0.0\""));
  // This minor number still parses, so the refusal comes from the check before the increment.
  EXPECT_THAT(Bump("1.9223372036854775807.0", "minor"),
              ErrorIs("invalid semantic version \"1.9223372036854775807.0\""));
}

}  // namespace
}  // namespace vorn::versionc
