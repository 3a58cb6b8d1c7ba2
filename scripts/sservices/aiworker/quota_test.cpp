/*
 * Checks the quota code at two levels: the payload search and the decoders are called directly on
 * JSON literals, while the reading and the waits run against a Codex whose app-server answers from
 * a script. StartCodex takes the replies in the order in which the readings will ask for them, so
 * a test's calls must follow its script. The waits take their time from the fake clock, which
 * either moves itself to the end of each pause or stands still so that something else must end the
 * wait. Clock, recorded requests, worker and log belong to the fixture and carry over between the
 * cases of one test, which is why some cases measure from a start of their own.
 */
#include "scripts/sservices/aiworker/quota.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "platform/gosem/rfc3339.h"
#include "platform/json/reader.h"
#include "scripts/sservices/aiworker/capacity.h"
#include "scripts/sservices/aiworker/limits_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::testing::IsOk;

using Seconds = std::chrono::seconds;

// 1,700,000,000 s: the fake clock's start, 2023-11-14T22:13:20Z.
constexpr std::int64_t kNow = 1'700'000'000;

// Puts each payload to both searches, so a text listed for one limit must not trigger the other.
// The negative rows fix the edges: a name inside an array, a phrase with spaces instead of
// underscores, an object cut off before its closing brace although the name is in it, and an empty
// payload.
TEST(QuotaFailure, KeysAndTextsOfNestedObjectsButNothingInsideAnArray) {
  const struct {
    const char* payload;
    bool quota;
    bool capacity;
  } cases[] = {
      {R"({"error":{"codexErrorInfo":"usageLimitExceeded"}})", true, false},
      {R"({"codexErrorInfo":{"usage_limit_reached":{}}})", true, false},
      {R"({"a":{"b":{"c":"RATE_LIMIT_EXCEEDED"}}})", true, false},
      {R"("usage_limit_exceeded")", true, false},
      {R"({"RateLimitExceeded":1})", true, false},
      {R"({"errors":[{"code":"rate_limit_exceeded"}]})", false, false},
      {R"(["usage_limit_reached"])", false, false},
      {R"({"message":"rate limit exceeded"})", false, false},
      {R"({"message":"server_is_overloaded"})", false, true},
      {R"({"codexErrorInfo":"serverOverloaded"})", false, true},
      {R"({"server_overloaded":null})", false, true},
      {R"({"message":"Server overloaded"})", false, false},
      {R"({"items":[{"message":"server_overloaded"}]})", false, false},
      {R"(not json)", false, false},
      {R"({"code":"usage_limit_reached")", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Adds the payload to a failure message, since the assertions in the loop are the same for
    // each row.
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(quotaFailure(c.payload), c.quota);
    EXPECT_EQ(codexCapacityFailure(c.payload), c.capacity);
  }
}

// Runs each snapshot through decoding, valid and resetAt. A percentage of 150 is exhausted but not
// valid, and its absent resetsAt gives no reset. The reset at 1699999000 lies 1000 seconds before
// kNow and is dropped. The two rows with resets at 600 and 7200 seconds swap the windows, which
// shows that the later time wins and not the position.
TEST(QuotaWindow, ReadValidExhaustedAndTheResetOfASnapshot) {
  const struct {
    const char* snapshot;  // a rateLimits object
    bool primary_valid;
    bool secondary_valid;
    std::int64_t reset;  // seconds after kNow; 0: the zero time
  } cases[] = {
      {R"({"primary":{"usedPercent":20,"resetsAt":0,"windowDurationMins":300}})", true, false, 0},
      {R"({"primary":{"usedPercent":150},"secondary":{"usedPercent":-1}})", false, false, 0},
      {R"({"primary":{"resetsAt":5},"secondary":{"usedPercent":null}})", false, false, 0},
      {R"({"primary":{"usedPercent":100,"resetsAt":1699999000},"secondary":{"usedPercent":40}})",
       true, true, 0},
      {R"({"primary":{"usedPercent":100,"resetsAt":1700000600},)"
       R"("secondary":{"usedPercent":100,"resetsAt":1700007200}})",
       true, true, 7200},
      {R"({"primary":{"usedPercent":100,"resetsAt":1700007200},)"
       R"("secondary":{"usedPercent":120,"resetsAt":1700000600}})",
       true, false, 7200},
      {R"({"primary":null,"secondary":{"UsedPercent":100,"RESETSAT":1700000060}})", false, true,
       60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snapshot);
    // Wraps the row as a `rateLimits` member, so the windows are reached through the reply decoder
    // as in a real reading.
    const Expected<json::Value> value =
        json::Parse(std::string(R"({"rateLimits":)") + c.snapshot + "}");
    ASSERT_THAT(value, IsOk());
    const Expected<rateLimitsReply> reply = UnmarshalRateLimitsReply(*value);
    ASSERT_THAT(reply, IsOk());
    EXPECT_EQ(valid(reply->RateLimits.Primary), c.primary_valid);
    EXPECT_EQ(valid(reply->RateLimits.Secondary), c.secondary_valid);
    const clock::Clock::WallTime now{Seconds(kNow)};
    // A 0 in the table must become the epoch and not `now`, because resetAt reports "no reset" as
    // the zero time.
    const clock::Clock::WallTime want =
        c.reset == 0 ? clock::Clock::WallTime{} : now + Seconds(c.reset);
    EXPECT_EQ(reply->RateLimits.resetAt(now), want);
  }
  // An absurd reset second stays a point in time the clock can hold, far ahead.
  const Expected<quotaWindow> far = UnmarshalQuotaWindow(
      *json::Parse(R"({"usedPercent":100,"resetsAt":9223372036854775807})"));
  ASSERT_THAT(far, IsOk());
  const clock::Clock::WallTime now{Seconds(kNow)};
  // The second is clamped to 9223372035, which is about 238 years after kNow and so beyond the 200
  // years asked for. An overflow would have given a wrong time, possibly one in the past.
  EXPECT_GT(quotaSnapshot{.Primary = *far}.resetAt(now), now + std::chrono::hours(24 * 365 * 200));
  // A missing percentage is 0 and never valid; a percentage of another kind does not read.
  const Expected<quotaWindow> missing = UnmarshalQuotaWindow(*json::Parse(R"({"resetsAt":3})"));
  ASSERT_THAT(missing, IsOk());
  EXPECT_TRUE(missing->missing);
  EXPECT_EQ(missing->UsedPercent, 0);
  EXPECT_EQ(missing->ResetsAt, 3);
  // A number written as a string is refused, not converted.
  EXPECT_FALSE(UnmarshalQuotaWindow(*json::Parse(R"({"usedPercent":"50"})")));
  // A fraction is refused, not rounded to 1 or 2.
  EXPECT_FALSE(UnmarshalQuotaWindow(*json::Parse(R"({"resetsAt":1.5})")));
}

// Gives the shared fixture a suite name of its own for the tests below.
class QuotaTest : public LimitsFixture {};

// Covers the choice between the two places of a snapshot. In the third row the "codex" entry with
// 40 wins over the unnamed `rateLimits` with 1. The last two rows fail because the only snapshot
// present belongs to "other".
TEST_F(QuotaTest, ReadQuotaTakesTheCodexLimitIdOrAnUnnamedSnapshot) {
  const struct {
    const char* reply;
    const char* limit_id;  // null: fails with errLimitsUnavailable
    double used;
  } cases[] = {
      {R"({"rateLimits":{"primary":{"usedPercent":20}}})", "", 20},
      {R"({"rateLimits":{"limitId":"codex","primary":{"usedPercent":30}},)"
       R"("rateLimitsByLimitId":{}})",
       "codex", 30},
      {R"({"rateLimits":{"primary":{"usedPercent":1}},)"
       R"("rateLimitsByLimitId":{"other":{},"codex":{"limitId":"codex","primary":{"usedPercent":40}}}})",
       "codex", 40},
      {R"({"rateLimitsByLimitId":{"other":{"primary":{"usedPercent":5}}}})", nullptr, 0},
      {R"({"rateLimits":{"limitId":"other","primary":{"usedPercent":5}}})", nullptr, 0},
  };
  // One Codex serves all rows, so the script holds one reply per row and the loop below must send
  // exactly one reading for each, in the same order.
  std::vector<std::string> script;
  for (const auto& c : cases) script.emplace_back(c.reply);
  const std::unique_ptr<Codex> codex = StartCodex(script);
  ASSERT_NE(codex, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const quotaReading reading = readQuota(Context::Background(), *codex);
    if (c.limit_id == nullptr) {
      EXPECT_THAT(reading.status, FailsWith(errLimitsUnavailable()));
      // There is no snapshot to compare, but the reading has used up its reply, so the next row
      // stays in step with the script.
      continue;
    }
    ASSERT_THAT(reading.status, IsOk());
    EXPECT_EQ(reading.snapshot.LimitID, c.limit_id);
    // Stops the test before the dereference below if the window is absent.
    ASSERT_TRUE(reading.snapshot.Primary.has_value());
    EXPECT_EQ(reading.snapshot.Primary->UsedPercent, c.used);
  }
}

// The script's "error" prefix makes the fake reject the request. The rejection must come back as
// the typed error with its raw JSON, not as errLimitsUnavailable, although no snapshot was read.
TEST_F(QuotaTest, ARejectedReadKeepsItsPayload) {
  const std::unique_ptr<Codex> codex =
      StartCodex({R"(error {"code":-32000,"message":"busy","data":{"retry_after":7}})"});
  ASSERT_NE(codex, nullptr);
  const quotaReading reading = readQuota(Context::Background(), *codex);
  ASSERT_FALSE(reading.status);
  const codexRPCError* rejected = reading.status.error().As<codexRPCError>();
  ASSERT_NE(rejected, nullptr);
  EXPECT_THAT(rejected->Raw, HasSubstr(R"("retry_after":7)"));
  // With nothing decoded, readQuota returns its default snapshot beside the error, so no window
  // may appear.
  EXPECT_FALSE(reading.snapshot.Primary.has_value());
}

// `text` with every "T+N" replaced by the Unix second N seconds after `now`.
std::string AtTimes(std::string text, std::int64_t now) {
  // The next search starts at the replaced text, which holds only digits and so cannot match
  // again.
  for (std::size_t at = text.find("T+"); at != std::string::npos; at = text.find("T+", at)) {
    std::size_t end = at + 2;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // At least one digit must follow "T+", since std::stoll throws when there is none.
    const std::int64_t offset = std::stoll(text.substr(at + 2, end - at - 2));
    // With `now` at 1700000000, "T+3600" becomes 1700003600.
    text.replace(at, end - at, std::to_string(now + offset));
  }
  return text;
}

// The quota wait on the fake clock, which moves itself to the end of every pause: the
// pauses taken and the events sent, for the readings of the script (its times "T+N" seconds
// after the start of each case).
TEST_F(QuotaTest, WaitForQuotaReportsWaitsAndResumes) {
  const struct {
    const char* name;
    std::vector<std::string> script;
    // Counted from the start of the case and not from the previous pause: {100, 200} means two
    // pauses of 100 seconds each.
    std::vector<std::int64_t> resets;  // seconds after the start of the case
  } cases[] = {
      {"one exhausted window",
       {R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":T+3600}}})",
        R"({"rateLimits":{"primary":{"usedPercent":10,"resetsAt":T+21600}}})"},
       {3600}},
      {"a past reset waits a minute",
       {R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":1},)"
        R"("secondary":{"usedPercent":40}}})"},
       {60}},
      {"both exhausted: the later reset",
       {R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":T+600},)"
        R"("secondary":{"usedPercent":100,"resetsAt":T+7200}}})",
        R"({"rateLimits":{}})"},
       {7200}},
      {"still exhausted after the reset: waits again",
       {R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":T+100}}})",
        R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":T+200}}})",
        R"({"rateLimits":{"primary":{"usedPercent":0}}})"},
       {100, 200}},
      {"a failed first reading waits a minute, a failed later one resumes",
       {R"(error {"code":-1,"message":"no"})"},
       {60}},
  };
  // Without this a pause would wait for someone to move the clock, and this test has no second
  // thread to do so.
  clock_.set_advance_on_sleep(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events are compared as a full list with sequences from 1, so the requests of the previous
    // case must not remain.
    auth_.requests.clear();
    // The clock has moved on in earlier cases, so the script's times and the expected resets are
    // both based on its present time.
    const std::int64_t start =
        std::chrono::duration_cast<Seconds>(clock_.Now().time_since_epoch()).count();
    std::vector<std::string> script;
    for (const std::string& line : c.script) script.push_back(AtTimes(line, start));
    // The record of sleeps grows over the cases. Only the entries from this index on belong to the
    // present one.
    const std::size_t before = clock_.sleeps().size();
    const std::unique_ptr<Codex> codex = StartCodex(script);
    ASSERT_NE(codex, nullptr);
    execution run = Run("execute");
    ASSERT_THAT(waitForQuota(Context::Background(), run, *codex), IsOk());
    const std::vector<clock::Clock::Duration> sleeps = clock_.sleeps();
    std::vector<clock::Clock::Duration> pauses;
    std::vector<std::string> want;
    std::int64_t previous = 0;
    for (const std::int64_t reset : c.resets) {
      // A pause runs from the previous reset to this one, because the clock stands at the previous
      // reset when the next reading is made. For {100, 200} this gives 100 - 0 and 200 - 100.
      pauses.push_back(Seconds(reset - previous));
      previous = reset;
      const std::string at = gosem::FormatRfc3339(gosem::Time{.unix_seconds = start + reset});
      // The size is read before the push, so the first event expects sequence 1. Each lap of the
      // wait reports anew, hence one rate_limited event per reset.
      want.push_back(R"({"sequence":)" + std::to_string(want.size() + 1) +
                     R"(,"kind":"rate_limited","data":{"report_language":"","resume_at":")" + at +
                     R"("},"status":"waiting","error":"codex_limit","resume_at":")" + at + R"("})");
    }
    // Exactly one resumed event closes the list, however many laps came before it.
    want.push_back(R"({"sequence":)" + std::to_string(want.size() + 1) +
                   R"(,"kind":"resumed","data":{"report_language":""},"status":"running"})");
    EXPECT_EQ(std::vector<clock::Clock::Duration>(sleeps.begin() + before, sleeps.end()), pauses);
    EXPECT_EQ(Events(), want);
    // One presence belongs to each limit report, and resuming adds none.
    EXPECT_EQ(Presences(), c.resets.size());
    // The worker's health map is read under its mutex, as Codex and the worker may use other
    // threads.
    const std::scoped_lock lock(worker_.healthMu);
    EXPECT_EQ(worker_.health["codex"].until, clock::Clock::WallTime{});  // available again
  }
  // The time is that of the first case: the clock's start at 22:13:20 plus 3600 seconds.
  EXPECT_THAT(log_.str(), HasSubstr("Codex limit reached; waiting until 2023-11-14T23:13:20Z"));
  EXPECT_THAT(log_.str(), HasSubstr("Codex limit reset; resuming"));
}

// In each block reportLimit returns an error, which must leave waitForQuota before its pause. The
// clock would move itself, so a pause taken by mistake would show up as a recorded sleep and not
// as a hanging test.
TEST_F(QuotaTest, WaitForQuotaOfAHandOffOrAReviewEndsAtTheReport) {
  clock_.set_advance_on_sleep(true);
  const std::string exhausted =
      R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":1700003600}}})";
  const clock::Clock::WallTime reset{Seconds(kNow + 3600)};
  {
    const std::unique_ptr<Codex> codex = StartCodex({exhausted});
    execution run = Run("execute", "codex", /*handoff=*/true);
    const Status waited = waitForQuota(Context::Background(), run, *codex);
    ASSERT_FALSE(waited);
    const quotaError* quota = waited.error().As<quotaError>();
    ASSERT_NE(quota, nullptr);
    // The error carries the reset, so the caller of a hand-off learns when the quota is back.
    EXPECT_EQ(quota->Reset, reset);
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_THAT(clock_.sleeps(), IsEmpty());
    // The limit is still announced as a presence, although no event is sent.
    EXPECT_EQ(Presences(), 1u);
    const std::scoped_lock lock(worker_.healthMu);
    EXPECT_EQ(worker_.health["codex"].reason, "codex_limit");
    // The limit stays recorded until the reset, unlike after a completed wait, because
    // reportResumed is not reached.
    EXPECT_EQ(worker_.health["codex"].until, reset);
  }
  {
    // A chat run under the suspension protocol hands off the same way.
    client_.SuspensionProtocol = true;
    const std::unique_ptr<Codex> codex = StartCodex({exhausted});
    execution run = Run("chat");
    EXPECT_NE(waitForQuota(Context::Background(), run, *codex).error().As<quotaError>(), nullptr);
    EXPECT_THAT(Events(), IsEmpty());
  }
  {
    const std::unique_ptr<Codex> codex = StartCodex({exhausted});
    execution run = Run("review");
    EXPECT_THAT(waitForQuota(Context::Background(), run, *codex), FailsWith(errReviewReleased()));
    // The requests are not cleared between the blocks. The two hand-offs sent no event, so the
    // single one here comes from the review.
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_THAT(Events()[0], HasSubstr(R"("kind":"rate_limited")"));
    EXPECT_THAT(clock_.sleeps(), IsEmpty());
  }
}

// Separates the ways a wait can end: the app-server's exit, the caller's cancellation and the time
// running out. The first blocks leave the clock standing still, so a wait there cannot simply
// finish.
TEST_F(QuotaTest, TheWaitsEndWithTheAppServerOrTheContext) {
  {
    // The fake answers the first reading, then exits during the wait.
    const std::unique_ptr<Codex> codex = StartCodex(
        {R"(then-exit {"rateLimits":{"primary":{"usedPercent":100,"resetsAt":1700003600}}})"});
    execution run = Run("execute");
    const Status waited = waitForQuota(Context::Background(), run, *codex);
    ASSERT_FALSE(waited);
    // The text is the cause with which the watcher in waitWithCodex cancelled the pause, returned
    // because the context itself had not ended.
    EXPECT_EQ(waited.error().message(), kQuotaWaitDisconnected);
    ASSERT_EQ(Events().size(), 1u);  // rate_limited, no resumed
  }
  {
    const std::unique_ptr<Codex> codex = StartCodex({"then-exit {}"});
    // The fake exits only after answering, so one reading is needed to set off the exit. The reply
    // {} decodes to an empty unnamed snapshot, which readQuota accepts without error.
    ASSERT_THAT(readQuota(Context::Background(), *codex).status, IsOk());
    const Status waited = waitForCodexCapacity(Context::Background(), clock_, *codex);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(), kCapacityWaitDisconnected);
  }
  {
    const std::unique_ptr<Codex> codex = StartCodex({"{}"});
    auto [ctx, cancel] = Context::Background().WithCancel();
    // Cancels only once the wait is registered on the clock, so the test covers a cancellation
    // during the pause and not one before it.
    std::thread stopper([&] {
      ASSERT_TRUE(clock_.AwaitWaiters(1));
      cancel.Cancel();
    });
    // The app-server is still running here, so the result must be the context's own error and not
    // the disconnect text.
    EXPECT_THAT(waitForCodexCapacity(ctx, clock_, *codex), vorn::testing::HasError(ErrorCode::kCancelled));
    stopper.join();
    // The minute passes on the clock.
    clock_.set_advance_on_sleep(true);
    // The cancelled wait may have left an entry in the record, so the next sleep is looked up
    // relative to this size.
    const std::size_t before = clock_.sleeps().size();
    EXPECT_THAT(waitForCodexCapacity(Context::Background(), clock_, *codex), IsOk());
    EXPECT_EQ(clock_.sleeps().at(before), Seconds(60));
    // The execution's own wait replaces it.
    execution run = Run("execute");
    int called = 0;
    // Returns an error so that its result can be told apart: the normal wait would succeed on the
    // clock that moves itself.
    run.capacityWait = [&](const Context&, Codex&) -> Status {
      ++called;
      return Fail("own wait");
    };
    EXPECT_FALSE(awaitCodexCapacity(Context::Background(), run, *codex));
    EXPECT_EQ(called, 1);
    // The one added sleep is the 60 seconds from above, so the replaced wait did not touch the
    // clock.
    EXPECT_EQ(clock_.sleeps().size(), before + 1);
  }
}

}  // namespace
}  // namespace vorn::aiworker
