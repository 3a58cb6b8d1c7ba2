/*
 * Pins the limits and errors of the two report functions with one table each. Small helpers build
 * the JSON, so a row shows just the part that differs from a valid report.
 */
#include "scripts/sservices/aiworker/tool_reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::IsOk;

// Enough for a non-strict check only; the strict rows need the longer finding below.
constexpr char kFinding[] = R"({"problem":"p","evidence":"e"})";
constexpr char kStrictFinding[] =
    R"({"problem":"p","evidence":"e","cause":"c","fix":"f","verification":"v"})";

// `extra` goes in front of "findings", so it must end with its own comma. Report("1") gives
// {"method":"grep","findings":[1]}.
std::string Report(const std::string& findings, const std::string& extra = "") {
  return R"({"method":"grep",)" + extra + R"("findings":[)" + findings + "]}";
}

// Repeat("1", 3) gives "1,1,1", without a trailing comma that would break the JSON.
std::string Repeat(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i == 0 ? "" : ",") + item;
  return out;
}

TEST(ValidateToolReportTest, Table) {
  // Limits are tested on both sides where a pair exists, such as 200 and 201 bytes or 50 and 51
  // findings. The lists of plain 1s show that entries of `limitations` need not be objects. In the
  // last row the padding alone is 131072 bytes, so the total is over the limit; unknown members
  // are otherwise ignored, so only the size can fail it.
  const struct {
    const char* name;
    std::string report;
    bool strict;
    const char* error;  // empty: valid
  } cases[] = {
      {"minimal", Report(kFinding), false, ""},
      {"no findings is a list that is present", Report(""), false, ""},
      {"strict finding", Report(kStrictFinding), true, ""},
      {"strict needs cause, fix and verification", Report(kFinding), true, "invalid tool finding"},
      {"blank evidence", Report(R"({"problem":"p","evidence":"  "})"), false,
       "invalid tool finding"},
      {"finding not an object", Report("1"), false, "invalid tool finding"},
      {"findings missing", R"({"method":"grep"})", false, "invalid tool report"},
      {"findings null", R"({"method":"grep","findings":null})", false, "invalid tool report"},
      {"blank method", R"({"method":" ","findings":[]})", false, "invalid tool report"},
      {"method of 200 bytes", R"({"method":")" + std::string(200, 'm') + R"(","findings":[]})",
       false, ""},
      {"method of 201 bytes", R"({"method":")" + std::string(201, 'm') + R"(","findings":[]})",
       false, "invalid tool report"},
      {"50 findings", Report(Repeat(kFinding, 50)), false, ""},
      {"51 findings", Report(Repeat(kFinding, 51)), false, "invalid tool report"},
      {"51 open problems", Report(kFinding, R"("open_problems":[)" + Repeat("1", 51) + "],"),
       false, "invalid tool report"},
      {"51 limitations", Report(kFinding, R"("limitations":[)" + Repeat("1", 51) + "],"), false,
       "invalid tool report"},
      {"50 limitations", Report(kFinding, R"("limitations":[)" + Repeat("1", 50) + "],"), false,
       ""},
      {"not JSON", "{", false, "invalid tool report"},
      {"not an object", "[]", false, "invalid tool report"},
      {"over 131072 bytes", Report(kFinding, R"("pad":")" + std::string(131072, 'x') + R"(",)"),
       false, "invalid tool report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status got = validateToolReport(c.report, c.strict);
    // Looks at the first character: an empty error text marks a row that must pass.
    if (*c.error == 0) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorContains(c.error));
    }
  }
}

TEST(ParseToolSearchReportTest, Table) {
  const std::string report = Report(kFinding);
  // The refused rows fail at different points: "yaml" at its opening line, two blocks and an open
  // fence at the final fence count, and {"method":"m"} in validation, for want of findings. The
  // 128 KiB rows pad with spaces, which count towards the limit although they are trimmed later:
  // 131072 bytes pass, 131073 do not.
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"bare object", "  " + report + "\n", true},
      {"one fenced block", "Here it is:\n```json\n" + report + "\n```\nDone.", true},
      {"one plain fence", "```\n" + report + "\n```", true},
      {"two code blocks", "```json\n" + report + "\n```\n```json\n" + report + "\n```", false},
      {"an open fence", "```json\n" + report + "\n", false},
      {"another language", "```yaml\n" + report + "\n```", false},
      {"text without a block", "no report here", false},
      {"an invalid report in the block", "```\n{\"method\":\"m\"}\n```", false},
      {"128 KiB + 1", report + std::string(131072 + 1 - report.size(), ' '), false},
      {"128 KiB exactly", report + std::string(131072 - report.size(), ' '), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<json::RawMessage> got = parseToolSearchReport(c.text);
    if (c.ok) {
      // ASSERT rather than EXPECT because the next line dereferences `got`; a failure here ends
      // the test and skips the remaining rows.
      ASSERT_THAT(got, IsOk());
      // Comparing the exact text shows that blanks, prose and fences are gone and the JSON itself
      // is unchanged.
      EXPECT_EQ(got->text, report);
    } else {
      EXPECT_THAT(got, ErrorContains("invalid tool report"));
    }
  }
}

}  // namespace
}  // namespace vorn::aiworker
