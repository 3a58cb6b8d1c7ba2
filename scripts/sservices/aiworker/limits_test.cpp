/*
 * Readings go in through recordLimit, recordQuota, captureQuota and parseClaudeUsage, and the
 * stored record comes back as JSON text to compare. Records live in the worker's health map under
 * keys such as "codex" and "claude", so tests that run several cases on one worker clear that map
 * first. The clock starts at 2023-11-14T22:13:20Z (1'700'000'000 s), which dates the expected
 * records. A failed read takes a second path: limitReadError carries its retry hint to limitRetry,
 * which picks the pause.
 */
#include "scripts/sservices/aiworker/limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "scripts/sservices/aiworker/limits_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::testing::IsOk;

using Seconds = std::chrono::seconds;
using WallTime = clock::Clock::WallTime;

class LimitsTest : public LimitsFixture {};

// Each case records its windows in turn on a fresh record (the clock one second on for every
// call) and shows the record.
TEST_F(LimitsTest, RecordLimitReplacesWholeOrOnlyTheStatusAndKeepsFirstSeenOrder) {
  using W = limitWindow;
  // Both NaN < 0 and NaN > 100 are false, so a range check written as those two rejections would
  // let it through; its case demands that it is dropped like -0.5 and 100.5.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The nth window of a case is recorded at 22:13:20 plus n seconds. In the replacement case the
  // third arrives at :23, so "one" loses r1, 300 and "s" yet stays ahead of "two". In the last
  // case the second window changes just status and status_at (:22), while r1, 55.5 and updated_at
  // :21 survive; the third, with neither percentage nor status, changes nothing.
  const struct {
    const char* name;
    std::vector<W> windows;
    const char* want;  // "" for no record
  } cases[] = {
      {"a percentage: updated now",
       {W{.Name = "primary", .Remaining = 80, .UpdatedAt = "ignored", .Source = "codex_rpc"}},
       R"({"windows":[{"name":"primary","remaining":80,"updated_at":"2023-11-14T22:13:21Z","source":"codex_rpc"}]})"},
      {"impossible percentages are dropped",
       {W{.Name = "a", .Remaining = -0.5}, W{.Name = "b", .Remaining = 100.5},
        W{.Name = "c", .Remaining = nan},
        W{.Name = "d", .Remaining = std::numeric_limits<double>::infinity()}},
       ""},
      {"without a percentage: the given updated text, else now",
       {W{.Name = "x", .UpdatedAt = "2020-01-01T00:00:00Z"}, W{.Name = "y"}},
       R"({"windows":[{"name":"x","updated_at":"2020-01-01T00:00:00Z"},{"name":"y","updated_at":"2023-11-14T22:13:22Z"}]})"},
      {"same name with a percentage: replaced whole, in its place",
       {W{.Name = "one", .Remaining = 10, .ResetAt = "r1", .DurationMins = 300, .Source = "s"},
        W{.Name = "two", .Remaining = 20},
        W{.Name = "one", .Remaining = 0, .Status = "blocked"}},
       R"({"windows":[{"name":"one","remaining":0,"updated_at":"2023-11-14T22:13:23Z","status":"blocked","status_at":"2023-11-14T22:13:23Z"},{"name":"two","remaining":20,"updated_at":"2023-11-14T22:13:22Z"}]})"},
      {"same name without a percentage: only a given status",
       {W{.Name = "one", .Remaining = 55.5, .ResetAt = "r1", .DurationMins = 60},
        W{.Name = "one", .ResetAt = "r2", .UpdatedAt = "u2", .Status = "paused"},
        W{.Name = "one", .ResetAt = "r3"}},
       R"({"windows":[{"name":"one","remaining":55.5,"reset_at":"r1","updated_at":"2023-11-14T22:13:21Z","duration_mins":60,"status":"paused","status_at":"2023-11-14T22:13:22Z"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock::FakeClock clock;
    Worker worker(client_, clock);
    for (const W& w : c.windows) {
      clock.Advance(Seconds(1));
      recordLimit(worker, "codex", w);
    }
    // When every window is dropped no record may be created, which "" shows; an existing record
    // without windows would print "windows":[] instead.
    EXPECT_EQ(LimitsOf(worker, "codex"), c.want);
  }
}

// Attempts are ordered by the time they carry, not by the order of the calls, so a read that
// reports late cannot overwrite a newer result. An empty error text means success and drops
// fetch_error.
TEST_F(LimitsTest, AnOlderAttemptChangesNothingAndASuccessClearsTheFailure) {
  const WallTime t0 = clock_.Now();
  // 1'500'000'000 ns is 1.5 s after 22:13:20 and prints as 21.5Z, without trailing zeros; the
  // later 2'000'000'123 ns needs all nine digits.
  recordLimitAttempt(worker_, "claude", t0 + std::chrono::nanoseconds(1'500'000'000),
                     "limits_read_failed");
  EXPECT_EQ(Limits("claude"),
            R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:21.5Z","fetch_error":"limits_read_failed"})");
  recordLimitAttempt(worker_, "claude", t0, "");  // older: nothing changes
  EXPECT_EQ(Limits("claude"),
            R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:21.5Z","fetch_error":"limits_read_failed"})");
  recordLimitAttempt(worker_, "claude", t0 + std::chrono::nanoseconds(1'500'000'000), "x");
  EXPECT_THAT(Limits("claude"), HasSubstr(R"("fetch_error":"x")"));  // the same time replaces
  recordLimitAttempt(worker_, "claude", t0 + std::chrono::nanoseconds(2'000'000'123), "");
  EXPECT_EQ(Limits("claude"), R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:22.000000123Z"})");
  // A recorded time that cannot be read counts as the earliest.
  {
    const std::scoped_lock lock(worker_.healthMu);
    worker_.health["claude"].limits->LastAttemptAt = "yesterday";
  }
  // t0 is two seconds before the last accepted attempt and would be turned away if that time were
  // still readable.
  recordLimitAttempt(worker_, "claude", t0, "limits_unavailable");
  EXPECT_EQ(Limits("claude"),
            R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:20Z","fetch_error":"limits_unavailable"})");
}

TEST_F(LimitsTest, RecordQuotaKeepsTheValidCodexWindows) {
  execution run = Run("execute");
  // Remaining is 100 - used: 20 gives 80, while 150 would give -50, so the second window is
  // dropped although its reset time is valid. A ResetsAt of 0 leaves reset_at out.
  recordQuota(run, "ignored", quotaWindow{.UsedPercent = 20, .ResetsAt = 0},
              quotaWindow{.UsedPercent = 150, .ResetsAt = 1'700'003'600});
  EXPECT_EQ(Limits("codex"),
            R"({"windows":[{"name":"primary","remaining":80,"updated_at":"2023-11-14T22:13:20Z","source":"codex_rpc"}]})");
  // A nullopt window leaves the stored one alone, so "primary" survives. The reset is 3600 s after
  // the clock's 1'700'000'000, hence 23:13:20Z, and 2.5 used leaves 97.5.
  recordQuota(run, "", std::nullopt,
              quotaWindow{.UsedPercent = 2.5, .ResetsAt = 1'700'003'600, .WindowDurationMins = 10080});
  // With missing set the percentage is not used: "primary" keeps 80 instead of moving to 99.
  recordQuota(run, "", quotaWindow{.UsedPercent = 1, .missing = true}, std::nullopt);
  EXPECT_EQ(Limits("codex"),
            R"({"windows":[{"name":"primary","remaining":80,"updated_at":"2023-11-14T22:13:20Z","source":"codex_rpc"},)"
            R"({"name":"secondary","remaining":97.5,"reset_at":"2023-11-14T23:13:20Z","updated_at":"2023-11-14T22:13:20Z","duration_mins":10080,"source":"codex_rpc"}]})");
}

TEST_F(LimitsTest, CaptureQuotaRecordsTheReadingOrItsFailure) {
  // Success and failure both stamp last_attempt_at. Windows that are all unusable (150 used, or
  // null) give limits_unavailable, while an RPC error or a reply without rateLimits gives
  // limits_read_failed.
  const struct {
    const char* reply;
    const char* want;
  } cases[] = {
      {R"({"rateLimits":{"primary":{"usedPercent":20,"resetsAt":0,"windowDurationMins":300}}})",
       R"({"windows":[{"name":"primary","remaining":80,"updated_at":"2023-11-14T22:13:20Z","duration_mins":300,"source":"codex_rpc"}],"last_attempt_at":"2023-11-14T22:13:20Z"})"},
      {R"({"rateLimits":{"primary":{"usedPercent":150},"secondary":null}})",
       R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:20Z","fetch_error":"limits_unavailable"})"},
      {R"(error {"code":-32000,"message":"no"})",
       R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:20Z","fetch_error":"limits_read_failed"})"},
      {R"({"rateLimitsByLimitId":{"other":{}}})",
       R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:20Z","fetch_error":"limits_read_failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The cases share worker_, so without this the window of the first could still show in the
    // records that expect an empty list.
    worker_.health.clear();
    const std::unique_ptr<Codex> codex = StartCodex({c.reply});
    ASSERT_NE(codex, nullptr);
    execution run = Run("execute");
    captureQuota(Context::Background(), run, *codex);
    EXPECT_EQ(Limits("codex"), c.want);
  }
}

// The pause is the longer of two values: a step chosen by the failure count (60, 120, 300, then
// 900 s from the fourth on) and the last error's hint. A hint of 120 s lifts the first step but
// loses to 300 at the third; 1000 s beats 900, so the last step is no ceiling for hints.
TEST(LimitRetry, StepsAfterFailuresAndALongerRetryAfterWins) {
  const Status plain = Fail("boom");
  const Status hinted = Fail(newLimitReadError("limits_read_failed", Seconds(120)));
  const Status long_hint = Fail(newLimitReadError("limits_read_failed", Seconds(1000)));
  const struct {
    std::int64_t failures;
    const Status* last;
    clock::Clock::Duration want;
  } cases[] = {
      {0, nullptr, Seconds(60)},   {1, &plain, Seconds(60)},      {2, &plain, Seconds(120)},
      {3, &plain, Seconds(300)},   {4, &plain, Seconds(900)},     {9, &plain, Seconds(900)},
      {1, &hinted, Seconds(120)},  {2, &hinted, Seconds(120)},    {3, &hinted, Seconds(300)},
      {4, &hinted, Seconds(900)},  {4, &long_hint, Seconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(limitRetry(c.failures, c.last != nullptr ? *c.last : Ok()), c.want);
  }
  EXPECT_EQ(newLimitReadError("limits_read_failed", Seconds(1)).message(), "limits_read_failed");
}

// Key names match without regard to case, hyphens or underscores. A value may be a number, a
// numeric string or an HTTP date in any of its three formats, counted from now. Values such as -3,
// a past date, true or " 5" with its space count as 0, so another member can still win.
TEST(StructuredRetryAfter, TheLargestHintOfEveryMemberAtAnyDepth) {
  // Now: Sun, 06 Nov 1994 08:49:37 GMT.
  const WallTime now{Seconds(784111777)};
  using std::chrono::milliseconds;
  // 31536000 s is 365 days and is refused; one second less is kept. Dates have no such bound: the
  // one in 9999 lies further off than the duration can hold and gives its maximum. The search also
  // enters the value of a matching key, hence 7, and takes the largest of 30, 45 and 10 wherever
  // they stand.
  const struct {
    const char* payload;
    clock::Clock::Duration want;
  } cases[] = {
      {R"({"retry_after_seconds":120})", Seconds(120)},
      {R"({"Retry-After":"90"})", Seconds(90)},
      {R"({"RETRY_AFTER":1.5})", milliseconds(1500)},
      {R"({"retry-after-seconds":" 5"})", Seconds(0)},
      {R"({"retryAfter":0})", Seconds(0)},
      {R"({"retryAfter":-3})", Seconds(0)},
      {R"({"retryAfter":31535999})", Seconds(31535999)},
      {R"({"retryAfter":31536000})", Seconds(0)},
      {R"({"retryAfter":"Sun, 06 Nov 1994 09:49:37 GMT"})", Seconds(3600)},
      {R"({"retryAfter":"Sunday, 06-Nov-94 08:50:37 GMT"})", Seconds(60)},
      {R"({"retryAfter":"Sun Nov  6 08:49:47 1994"})", Seconds(10)},
      {R"({"retryAfter":"Sun, 06 Nov 1994 07:49:37 GMT","b":{"retry_after":2}})", Seconds(2)},
      {R"({"retryAfter":"soon"})", Seconds(0)},
      {R"({"retryAfter":"Fri, 31 Dec 9999 23:59:59 GMT"})", clock::Clock::Duration::max()},
      {R"({"retryAfter":true,"retryAfterMs":500})", Seconds(0)},
      {R"({"error":{"data":[1,{"x":[{"retry_after":30}]},{"retry_after":"45"}]},"retry_after":10})",
       Seconds(45)},
      {R"({"retry_after":{"retry_after":7}})", Seconds(7)},
      {R"([{"retry_after":8}])", Seconds(8)},
      {R"("retry_after")", Seconds(0)},
      {R"(not json)", Seconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(structuredRetryAfter(c.payload, now), c.want);
  }
}

TEST(CodexLimitError, ARejectedRequestBecomesAReadErrorWithItsHint) {
  // The hint sits one level down, under data. It is a plain number of seconds, so the WallTime{}
  // passed as now has no effect on the 300.
  const Error rejected = Error::WithDetail(
      "codex account/rateLimits/read: busy", ErrorCode::kUnknown,
      std::make_shared<codexRPCError>(R"({"code":1,"data":{"retry_after":300}})",
                                      "account/rateLimits/read"));
  const Error read = codexLimitError(rejected, WallTime{});
  const limitReadError* detail = read.As<limitReadError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(read.message(), "limits_read_failed");
  EXPECT_EQ(detail->RetryAfter, Seconds(300));
  // An error without the RPC detail passes through: no limitReadError is attached and it still
  // compares as the same error.
  const Error other("codex app-server ended");
  EXPECT_EQ(codexLimitError(other, WallTime{}).As<limitReadError>(), nullptr);
  EXPECT_TRUE(codexLimitError(other, WallTime{}).Is(other));
}

// Each case parses one Claude output: the record of "claude" afterwards, or the failure.
TEST_F(LimitsTest, ParseClaudeUsageReadsTheReportsWindows) {
  const std::string report_head = R"({"type":"assistant","usage_report":{"rate_limits":{"limits":[)";
  const std::string report_tail = "]}}}\n";
  // Names come from kind: session becomes five_hour, weekly_all seven_day, others stay. Scope
  // names follow, model before surface; the lengths 300 and 10080 go just to the unscoped forms.
  // An empty resets_at is left out, but an unreadable one costs the whole entry. A kind of 80
  // characters passes, one of 81 does not. No report at all gives limits_unsupported; a report
  // without a usable window gives limits_unavailable.
  const struct {
    const char* name;
    std::string output;
    const char* want;   // the record, when it succeeds
    const char* error;  // the failure's message
  } cases[] = {
      {"session scoped to a model",
       report_head +
           R"({"kind":"session","percent":25,"resets_at":"2023-11-15T01:00:00.5+01:00","scope":{"model":{"display_name":"Opus"}}},)"
           R"({"kind":"session","percent":40,"resets_at":""},)"
           R"({"kind":"weekly_all","percent":100,"scope":{"model":{"display_name":"Sonnet"},"surface":{"display_name":"Web"}}},)"
           R"({"kind":"weekly_all","percent":0},)"
           R"({"kind":"weekly_opus","percent":12.5,"scope":{"surface":{"display_name":"CLI"}}})" +
           report_tail,
       R"({"windows":[{"name":"five_hour:Opus","remaining":75,"reset_at":"2023-11-15T01:00:00.5+01:00","updated_at":"2023-11-14T22:13:20Z","source":"claude_usage"},)"
       R"({"name":"five_hour","remaining":60,"updated_at":"2023-11-14T22:13:20Z","duration_mins":300,"source":"claude_usage"},)"
       R"({"name":"seven_day:Sonnet:Web","remaining":0,"updated_at":"2023-11-14T22:13:20Z","source":"claude_usage"},)"
       R"({"name":"seven_day","remaining":100,"updated_at":"2023-11-14T22:13:20Z","duration_mins":10080,"source":"claude_usage"},)"
       R"({"name":"weekly_opus:CLI","remaining":87.5,"updated_at":"2023-11-14T22:13:20Z","source":"claude_usage"}]})",
       nullptr},
      {"unusable entries are skipped",
       "{\"type\":\"system\"}\r\n" + report_head +
           R"({"kind":"session","percent":101},{"kind":"session"},{"kind":"","percent":1},)"
           R"({"kind":"session","percent":5,"resets_at":"tomorrow"},null,)"
           R"({"kind":")" + std::string(81, 'k') + R"(","percent":5},)"
           R"({"kind":")" + std::string(80, 'k') + R"(","percent":5}, {"kind":"session","percent":50,"extra":1})" +
           report_tail,
       R"({"windows":[{"name":")" "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
       R"(","remaining":95,"updated_at":"2023-11-14T22:13:20Z","source":"claude_usage"},)"
       R"({"name":"five_hour","remaining":50,"updated_at":"2023-11-14T22:13:20Z","duration_mins":300,"source":"claude_usage"}]})",
       nullptr},
      {"only other lines", "{\"type\":\"system\"}\n{\"type\":\"result\",\"usage_report\":{}}\n"
                           "{\"type\":\"assistant\",\"usage_report\":null}\n",
       nullptr, "limits_unsupported"},
      {"nothing at all", "", nullptr, "limits_unsupported"},
      {"a report without a usable window", report_head + R"({"kind":"session","percent":-1})" + report_tail,
       nullptr, "limits_unavailable"},
      {"a report without limits", "{\"type\":\"assistant\",\"usage_report\":{}}\n", nullptr,
       "limits_unavailable"},
      {"an error line", "{\"type\":\"result\",\"is_error\":true,\"retry_after_seconds\":120}\n",
       nullptr, "limits_read_failed"},
      {"a line that is no JSON", "{\"type\":\"system\"}\nplain text\n", nullptr,
       "claude usage: invalid character 'p' looking for beginning of value at offset 0"},
      {"a report that does not parse", "{\"type\":\"assistant\",\"usage_report\":[1]}\n", nullptr,
       "invalid Claude usage report: not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker_.health.clear();
    std::istringstream output(c.output);
    const Status parsed = parseClaudeUsage(worker_, output);
    if (c.error != nullptr) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), c.error);
      // A failed parse leaves no record at all; writing down the failed attempt is not part of
      // parsing.
      EXPECT_EQ(Limits("claude"), "");
      continue;
    }
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(Limits("claude"), c.want);
  }
  // The shared values, and the hint of an error line, which pauses the monitor 120 s after
  // the first failure and 900 s after the fourth.
  std::istringstream only_system("{\"type\":\"system\"}\n");
  EXPECT_THAT(parseClaudeUsage(worker_, only_system), FailsWith(errLimitsUnsupported()));
  std::istringstream error_line("{\"is_error\":true,\"retry_after_seconds\":120}\n");
  const Status failed = parseClaudeUsage(worker_, error_line);
  ASSERT_NE(failed.error().As<limitReadError>(), nullptr);
  EXPECT_EQ(failed.error().As<limitReadError>()->RetryAfter, Seconds(120));
  EXPECT_EQ(limitRetry(1, failed), Seconds(120));
  EXPECT_EQ(limitRetry(4, failed), Seconds(900));
}

// reportLimit and reportResumed work as a pair on one run: the first marks the worker's health and
// sends a waiting event, the second clears the marks and sends a running one.
TEST_F(LimitsTest, AClaudeRunReportsItsLimitAndResumes) {
  execution run = Run("execute", "claude");
  // 90'500 ms after 22:13:20 is 22:14:50.5. Health keeps the half second, while the event and the
  // log print whole seconds, cut to 22:14:50Z.
  const WallTime reset = clock_.Now() + std::chrono::milliseconds(90'500);
  ASSERT_THAT(reportLimit(Context::Background(), run, reset), IsOk());
  {
    const std::scoped_lock lock(worker_.healthMu);
    EXPECT_EQ(worker_.health["claude"].reason, "claude_limit");
    EXPECT_EQ(worker_.health["claude"].until, reset);
  }
  ASSERT_THAT(reportResumed(Context::Background(), run), IsOk());
  EXPECT_THAT(Events(),
              ElementsAre(R"({"sequence":1,"kind":"rate_limited","data":{"report_language":"","resume_at":"2023-11-14T22:14:50Z"},"status":"waiting","error":"claude_limit","resume_at":"2023-11-14T22:14:50Z"})",
                          R"({"sequence":2,"kind":"resumed","data":{"report_language":""},"status":"running"})"));
  EXPECT_EQ(Presences(), 1u);
  {
    const std::scoped_lock lock(worker_.healthMu);
    EXPECT_EQ(worker_.health["claude"].reason, "");
    EXPECT_EQ(worker_.health["claude"].until, WallTime{});
  }
  const std::string log = log_.str();
  EXPECT_THAT(log, HasSubstr("[execute claude 5e6f7a8b] Claude limit reached; waiting until "
                             "2023-11-14T22:14:50Z\n"));
  EXPECT_THAT(log, HasSubstr("[execute claude 5e6f7a8b] Claude limit reset; resuming\n"));

  // An event the server refuses is the report's error.
  respond_ = [](const Context&, const testing::SeenRequest& seen) {
    // Other requests still get 200, so the failure checked below can come from nothing but the
    // refused event.
    if (seen.path.ends_with("/events")) {
      return testing::FakeResponse{.status = 403, .body = R"({"error":"lease_lost"})"};
    }
    return testing::FakeResponse{.status = 200, .body = "{}"};
  };
  EXPECT_FALSE(reportLimit(Context::Background(), run, reset));
}

// Names are compared whole: TEMPLATE and CLAUDECODEX stay although they begin like TEMP and
// CLAUDECODE. ElementsAre also fixes the order, inherited entries first and added ones behind
// them.
TEST(ClaudeEnv, TheAgentEnvironmentWithTheMcpTimeOutsForced) {
  const std::vector<std::string> environment = {
      "PATH=/bin",          "CLAUDECODE=1",         "VORN_TOKEN=s",
      "TMPDIR=/old",        "HOME=/h",              "CLAUDE_CODE_ENTRYPOINT=cli",
      "MCP_TOOL_TIMEOUT=5", "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT=6",
      "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS=7", "GIT_DIR=/g", "TEMPLATE=kept", "CLAUDECODEX=kept"};
  // TMPDIR is removed and added again with the new directory, together with TMP and TEMP;
  // VORN_TOKEN and GIT_DIR do not reach the agent.
  EXPECT_THAT(agentEnv(environment, "/t"),
              ElementsAre("PATH=/bin", "CLAUDECODE=1", "HOME=/h", "CLAUDE_CODE_ENTRYPOINT=cli",
                          "MCP_TOOL_TIMEOUT=5", "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT=6",
                          "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS=7", "TEMPLATE=kept",
                          "CLAUDECODEX=kept", "TMPDIR=/t", "TMP=/t", "TEMP=/t"));
  // The inherited timeouts go before the forced ones are appended, so each name appears once and
  // the values 5, 6 and 7 cannot win. 172800000 ms is 48 hours. CLAUDECODE and
  // CLAUDE_CODE_ENTRYPOINT, which agentEnv keeps, are taken out here.
  EXPECT_THAT(claudeEnv(environment, "/t"),
              ElementsAre("PATH=/bin", "HOME=/h", "TEMPLATE=kept", "CLAUDECODEX=kept", "TMPDIR=/t",
                          "TMP=/t", "TEMP=/t", "MCP_TOOL_TIMEOUT=172800000",
                          "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT=172800000",
                          "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS=0"));
}

}  // namespace
}  // namespace vorn::aiworker
