/*
 * Checks the defaults and ranges of the browser settings by the route a real configuration takes:
 * JSON text is read through BrowserConfigJson and the result is then validated.
 */
#include "scripts/sservices/aiworker/browser_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// The defaults are written into the fields themselves, so the idle time-out is there both as text
// and as a parsed duration.
TEST(BrowserConfig, EmptyConfigurationTakesEveryDefaultAndStaysDisabled) {
  Expected<BrowserConfig> config = BrowserConfigJson().ReadText("{}");
  ASSERT_THAT(config, IsOk());
  ASSERT_THAT(config->Validate(), IsOk());
  EXPECT_FALSE(config->Enabled);
  EXPECT_EQ(config->CPUs, 2.0);
  EXPECT_EQ(config->MemoryMiB, 2048);
  EXPECT_EQ(config->Pids, 512);
  EXPECT_EQ(config->ShmMiB, 256);
  EXPECT_EQ(config->IdleTimeout, "10m");
  EXPECT_EQ(config->idle, std::chrono::minutes(10));
}

TEST(BrowserConfig, EveryValueIsCheckedAgainstItsRange) {
  struct Case {
    std::string json;
    std::string want;  // empty: valid
  };
  // The first two entries sit on the lower and upper bounds, which are allowed. Most of the others
  // put a single value just outside, such as 511 against 512 or 4097 against 4096, and leave the
  // rest to valid defaults, so that value alone explains the error.
  const Case cases[] = {
      {R"({"enabled":true,"image":"chromium:1","cpus":0.5,"memoryMiB":512,"pids":64,)"
       R"("shmMiB":64,"idleTimeout":"1m"})", ""},
      {R"({"cpus":16,"memoryMiB":65536,"pids":4096,"shmMiB":8192,"idleTimeout":"24h"})", ""},
      {R"({"cpus":0.4})", std::string(kInvalidBrowserResources)},
      {R"({"cpus":16.5})", std::string(kInvalidBrowserResources)},
      {R"({"memoryMiB":-1})", std::string(kInvalidBrowserResources)},
      {R"({"memoryMiB":511})", std::string(kInvalidBrowserResources)},
      {R"({"pids":4097})", std::string(kInvalidBrowserResources)},
      {R"({"shmMiB":63})", std::string(kInvalidBrowserResources)},
      {R"({"idleTimeout":"59s"})", std::string(kInvalidBrowserResources)},
      {R"({"idleTimeout":"25h"})", std::string(kInvalidBrowserResources)},
      {R"({"idleTimeout":"soon"})", std::string(kInvalidBrowserResources)},
      {R"({"enabled":true})", std::string(kBrowserImageRequired)},
      {R"({"enabled":true,"image":"  "})", std::string(kBrowserImageRequired)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Expected<BrowserConfig> config = BrowserConfigJson().ReadText(c.json);
    // Reading succeeds even for the bad values, since the ranges are checked by Validate and not
    // by the JSON table.
    ASSERT_THAT(config, IsOk());
    if (c.want.empty()) {
      EXPECT_THAT(config->Validate(), IsOk());
    } else {
      EXPECT_THAT(config->Validate(), ErrorIs(c.want));
    }
  }
}

}  // namespace
}  // namespace vorn::aiworker
