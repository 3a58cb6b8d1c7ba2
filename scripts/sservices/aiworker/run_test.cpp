/*
 * Checks how a run's events are bounded, redacted, numbered, sent and retried, and how the
 * worker's small helpers behave. EventsTest joins a Worker and its Client to a fake requester, so
 * what an execution emits ends as a recorded request whose JSON the tests read back. A script of
 * statuses decides the answers, and a fake clock records the pauses between attempts. Tests set
 * the execution's profile, tool or chat turn before emitting, since these shape what is sent. The
 * remaining tests call helpers directly, and one compares re-encoded data with the answers of a Go
 * program built during the test.
 */
#include "scripts/sservices/aiworker/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/testing/oracle.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;

constexpr char kLease[] = "LEASE-token_0123456789abcdefghijklmnopqrstu";
// The space, slash and plus make the raw, query-escaped and path-escaped spellings differ, so
// redacting one of them would not cover the others.
constexpr char kToken[] = "ghp tok/en+1";

// The first eight characters of the ID appear in the log prefixes, and the language "de" is what
// the data tests expect as report_language.
Run MakeRun(std::string kind) {
  Run run;
  run.ID = "1a2b3c4d-0000-4000-8000-000000000001";
  run.Kind = std::move(kind);
  run.Project.AgentReportLanguage = "de";
  return run;
}

// A worker whose client answers from a script of statuses (the last repeated) and keeps what
// it was sent.
class EventsTest : public ::testing::Test {
 protected:
  EventsTest()
      : auth_([this](const Context&, const SeenRequest&) {
          // A status is used up while more than one is left: {503, 429, 200} answers 503, then
          // 429, then 200 for the third and all later requests.
          const int status = statuses_.size() > 1 ? statuses_.front() : statuses_.back();
          if (statuses_.size() > 1) statuses_.erase(statuses_.begin());
          return FakeResponse{.status = status, .body = "{}"};
        }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    // A pause moves the fake clock at once instead of blocking, so retries take no real time while
    // sleeps() still lists them.
    clock_.set_advance_on_sleep(true);
    worker_.Output = &log_;
  }

  // The execution refers to the fixture's worker and must not outlive it. Event numbers belong to
  // the execution, so the first event of a new one carries 1.
  execution Make(std::string kind, std::string agent = "codex") {
    return execution(worker_, std::move(agent), Lease{.Run = MakeRun(std::move(kind)), .Token = kLease});
  }

  // The update of the last request sent.
  json::Value LastUpdate() const {
    // At least one request must have been sent before this, as back() of an empty list is
    // undefined.
    Expected<json::Value> body = json::Parse(auth_.requests.back().body);
    EXPECT_THAT(body, IsOk());
    return *body->Find("update");
  }
  std::string LastData() const { return json::WriteCompact(*LastUpdate().Find("data")); }

  // Must not be left empty, since the requester reads back() for each request. Declared before
  // auth_, whose callback uses it.
  std::vector<int> statuses_{200};
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  Worker worker_;
};

TEST_F(EventsTest, RedactsEveryFormOfEverySecret) {
  execution run = Make("execute");
  const std::string basic = crypto::Base64(std::string("bot:") + kToken);
  struct Case {
    std::string text;
    std::string want;
  };
  // Without a task token only the lease is a secret.
  EXPECT_EQ(run.redact(std::string("a ") + kLease + " " + basic), "a [redacted] " + basic);
  // redact goes by the profile at the time of the call: the same execution left the Basic value
  // alone above and hides it from here on.
  run.profile = GitProfile{.Username = "bot", .Token = kToken};
  // The Basic case needs the user name as well, because the Base64 of "bot:" plus the token does
  // not contain the token's own text. Two leases side by side give two markers, as each occurrence
  // is replaced on its own.
  const std::vector<Case> cases = {
      {std::string("x") + kToken + "y", "x[redacted]y"},
      {"https://h/?t=" + gosem::QueryEscape(kToken), "https://h/?t=[redacted]"},
      {"https://h/" + gosem::PathEscape(kToken) + "/x", "https://h/[redacted]/x"},
      {"Authorization: Basic " + basic, "Authorization: Basic [redacted]"},
      {std::string(kLease) + kLease, "[redacted][redacted]"},
      {"nothing secret", "nothing secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run.redact(c.text), c.want);
  }
}

TEST_F(EventsTest, DataGetsReportLanguageOnlyInObjectsAndIsRedactedEverywhere) {
  execution run = Make("execute");
  run.profile = GitProfile{.Username = "bot", .Token = kToken};
  struct Case {
    std::string data;
    std::string want;
  };
  const std::string q = gosem::QueryEscape(kToken);
  // Empty data becomes an object with the language alone, and a report_language that the data
  // brings along is overwritten with the run's. Arrays and plain strings gain no member but are
  // still redacted, at any depth shown here. Keys come back sorted, so the wanted texts list them
  // in that order.
  const std::vector<Case> cases = {
      {"", R"({"report_language":"de"})"},
      {R"({"report_language":"en","z":1,"a":"u?t=)" + q + R"("})",
       R"({"a":"u?t=[redacted]","report_language":"de","z":1})"},
      {R"(["x", ")" + std::string(kLease) + R"(", {"k": [")" + kLease + R"("]}])",
       R"(["x","[redacted]",{"k":["[redacted]"]}])"},
      {"\"" + std::string(kLease) + "\"", R"("[redacted]")"},
      {"not json " + std::string(kLease), "not json " + std::string(kLease)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Update update;
    update.Kind = "progress";
    update.Data = json::RawMessage{c.data};
    if (c.data.starts_with("not json")) {
      // Invalid data passes unchanged, and so cannot be sent as a JSON member: the encoding
      // failure is the event's error.
      EXPECT_THAT(run.emit(Context::Background(), update), Not(IsOk()));
      // The event left no request, so LastData would show that of an earlier case.
      continue;
    }
    ASSERT_THAT(run.emit(Context::Background(), update), IsOk());
    EXPECT_EQ(LastData(), c.want);
  }
}

// Unlike the progress objects above, the review's object gains no report_language. Both members
// must pass through the same redaction and key sorting, or the two copies would differ.
TEST_F(EventsTest, ReviewAnswerLeavesIdenticalInDataAndReviewResult) {
  execution run = Make("review");
  Update update;
  update.Kind = "review";
  update.Data = json::RawMessage{R"({"verdict":"ok","note":")" + std::string(kLease) + "\"}"};
  update.ReviewResult = update.Data;
  ASSERT_THAT(run.emit(Context::Background(), update), IsOk());
  const json::Value sent = LastUpdate();
  EXPECT_EQ(json::WriteCompact(*sent.Find("data")), R"({"note":"[redacted]","verdict":"ok"})");
  EXPECT_EQ(json::WriteCompact(*sent.Find("review_result")), json::WriteCompact(*sent.Find("data")));
}

TEST_F(EventsTest, PlannedToolRunCarriesItsResultAndSources) {
  execution run = Make("plan");
  run.lease.Run->Tool = ToolContext{.SourceHeads = {{"project", "abc"}},
                                    .Result = json::RawMessage{R"({"token":")" + std::string(kLease) + "\"}"}};
  // The status decides: "planned" brings the tool's result, redacted, and its source heads, while
  // "completed" on the same execution leaves the result out.
  ASSERT_THAT(run.emit(Context::Background(), {.Kind = "state", .Status = "planned"}), IsOk());
  json::Value sent = LastUpdate();
  EXPECT_EQ(json::WriteCompact(*sent.Find("tool_result")), R"({"token":"[redacted]"})");
  EXPECT_EQ(json::WriteCompact(*sent.Find("tool_sources")), R"({"project":"abc"})");
  ASSERT_THAT(run.emit(Context::Background(), {.Kind = "state", .Status = "completed"}), IsOk());
  EXPECT_EQ(LastUpdate().Find("tool_result"), nullptr) << "a completed plan run sends none";
}

TEST_F(EventsTest, LongStringsAreShortenedUntilTheDataFits) {
  execution run = Make("execute");
  // The four strings hold 70,000 + 3 * 60,000 = 250,000 bytes, which is too much. Cutting strings
  // to 64,000 bytes shortens only "a", by 6,000, and the remaining 244,000 or so fit, so "b" must
  // arrive whole.
  const std::string big = std::string(35'000, 'h') + std::string(35'000, 't');
  const std::string fill(60'000, 'f');
  const std::string data = json::WriteCompact(json::Value::FromMap(std::map<std::string, std::string>{
      {"a", big}, {"b", fill}, {"c", fill}, {"d", fill}}));
  ASSERT_THAT(run.emit(Context::Background(), {.Kind = "log", .Data = json::RawMessage{data}}), IsOk());
  const json::Value sent = *LastUpdate().Find("data");
  const std::string a(*sent.Find("a")->IfString());
  EXPECT_EQ(a, std::string(32'000, 'h') + "\n[... 6000 bytes omitted ...]\n" + std::string(32'000, 't'));
  EXPECT_EQ(sent.Find("b")->IfString()->size(), 60'000u);

  // Here 300 strings of 2,000 bytes make over 600,000 bytes with no long one to cut. The whole
  // array then gives way to a small object that says so.
  json::Array many;
  for (int i = 0; i < 300; ++i) many.push_back(json::Value(std::string(2000, 'x')));
  ASSERT_THAT(run.emit(Context::Background(),
                       {.Kind = "log", .Data = json::RawMessage{json::WriteCompact(json::Value(many))}}),
              IsOk());
  EXPECT_EQ(LastData(), R"({"truncated":true})");
}

TEST(EventData, ShortenKeepsHeadAndTailWithoutBrokenUtf8) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // 10 bytes with a limit of 6: the halves of 3 bytes each cut into the euro signs.
  const json::Value value(std::string("a") + euro + euro + "bcd");
  const json::Value original = value;
  // The head half is "a" and two bytes of the first euro sign, which are dropped as a broken
  // character. The marker counts the 10 - 6 = 4 bytes over the limit and not those two.
  const json::Value short_one = shorten(value, 6);
  EXPECT_EQ(*short_one.IfString(), "a\n[... 4 bytes omitted ...]\nbcd");
  // shorten works on a copy; its argument must stay as it was.
  EXPECT_EQ(value, original);
  EXPECT_EQ(shorten(json::Value("short"), 6), json::Value("short"));
  // Only strings are measured, so a number passes even with a limit of 0.
  EXPECT_EQ(shorten(json::Value(7), 0), json::Value(7));
}

TEST_F(EventsTest, ErrorTextIsRedactedAndBounded) {
  execution run = Make("execute");
  struct Case {
    std::string error;
    std::string want;
  };
  const std::string euro = "\xE2\x82\xAC";
  // 2,000 bytes pass whole, and one more cuts the text to 1,990 bytes plus the marker. In the
  // third case byte 1,990 would be the first of a euro sign, so the cut moves back to 1,989.
  const std::vector<Case> cases = {
      {std::string(2000, 'e'), std::string(2000, 'e')},
      {std::string(2001, 'e'), std::string(1990, 'e') + " [...]"},
      {std::string(1989, 'e') + euro + std::string(20, 'e'), std::string(1989, 'e') + " [...]"},
      {std::string("lost ") + kLease, "lost [redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.size());
    ASSERT_THAT(run.emit(Context::Background(), {.Kind = "state", .PRURL = std::string("u/") + kLease,
                                                 .Error = c.error}),
                IsOk());
    EXPECT_EQ(*LastUpdate().Find("error")->IfString(), c.want);
    EXPECT_EQ(*LastUpdate().Find("pr_url")->IfString(), "u/[redacted]");
  }
}

TEST_F(EventsTest, RetriesTemporaryFailuresWithGrowingPauses) {
  struct Case {
    std::vector<int> statuses;
    std::size_t attempts;
    std::vector<clock::Clock::Duration> sleeps;
    std::string error;
  };
  using std::chrono::seconds;
  // A 400 is final at once, while 503 and 429 are tried again. A lasting 503 gives four attempts
  // with pauses of 1, 2 and 3 seconds between them and none after the last.
  const std::vector<Case> cases = {
      {{200}, 1, {}, ""},
      {{400}, 1, {}, "worker API HTTP 400: "},
      {{503, 429, 200}, 3, {seconds(1), seconds(2)}, ""},
      {{503}, 4, {seconds(1), seconds(2), seconds(3)}, "worker API HTTP 503: "},
  };
  // One execution serves all cases, so the event numbers run on from 1 to 4 whether the earlier
  // event succeeded or failed.
  execution run = Make("execute");
  std::int64_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempts);
    statuses_ = c.statuses;
    // Requests and sleeps pile up over the cases, so each case is judged by what was added after
    // these two marks.
    const std::size_t before = auth_.requests.size();
    const std::size_t slept = clock_.sleeps().size();
    const Status status = run.emit(Context::Background(), {.Kind = "state"});
    if (c.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(c.error));
    }
    EXPECT_EQ(auth_.requests.size() - before, c.attempts);
    const std::vector<clock::Clock::Duration> sleeps = clock_.sleeps();
    EXPECT_EQ(std::vector(sleeps.begin() + static_cast<std::ptrdiff_t>(slept), sleeps.end()), c.sleeps);
    // Every attempt of one event carries its one number; the next event the next.
    ++number;
    EXPECT_EQ(LastUpdate().Find("sequence")->AsInt64(), Expected<std::int64_t>(number));
    EXPECT_EQ(auth_.requests.back().path, "/api/workers/v1/runs/1a2b3c4d-0000-4000-8000-000000000001/events");
  }
}

TEST_F(EventsTest, EndedContextGivesOneAttemptWithItsError) {
  statuses_ = {503};
  execution run = Make("execute");
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  // The attempt is made although the context has already ended, and the cancellation is reported
  // instead of the 503.
  EXPECT_THAT(run.emit(ctx, {.Kind = "state"}), HasError(ErrorCode::kCancelled));
  EXPECT_EQ(auth_.requests.size(), 1u);
  statuses_ = {200};
  ASSERT_THAT(run.emit(Context::Background(), {.Kind = "state"}), IsOk());
  // The failed event used up number 1, so the next one is 2 and the number is not given out again.
  EXPECT_EQ(LastUpdate().Find("sequence")->AsInt64(), Expected<std::int64_t>(2));
}

TEST_F(EventsTest, CancelDuringAPauseEndsTheEvent) {
  // The pause now really blocks, which leaves the cancellation as the one thing that can end it.
  clock_.set_advance_on_sleep(false);
  statuses_ = {503};
  execution run = Make("execute");
  auto [ctx, cancel] = Context::Background().WithCancel();
  Status status;
  std::jthread sender([&] { status = run.emit(ctx, {.Kind = "state"}); });
  // Waits until the sender sleeps between attempts. Cancelling earlier could hit the first attempt
  // and test the case above instead.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  cancel.Cancel();
  // status is written by the other thread and may be read only after the join.
  sender.join();
  EXPECT_THAT(status, HasError(ErrorCode::kCancelled));
  EXPECT_EQ(auth_.requests.size(), 1u);
}

TEST_F(EventsTest, ChatRunsSendThroughTheChatCall) {
  execution run = Make("chat");
  run.chatTurnID = "turn-7";
  ASSERT_THAT(run.event(Context::Background(), "progress",
                        json::Value::FromMap(std::map<std::string, std::string>{{"text", "hi"}})),
              IsOk());
  ASSERT_EQ(auth_.requests.size(), 1u);
  EXPECT_EQ(auth_.requests[0].path, "/api/workers/v1/chat/events");
  // Compares the exact text, which fixes the order of the members as well: the update keeps
  // sequence, kind, data, while the outer names are sorted. The turn and the lease travel in the
  // body, and the path names no run.
  EXPECT_EQ(auth_.requests[0].body,
            std::string(R"({"lease":")") + kLease +
                R"(","subscription_protocol":false,"turn_id":"turn-7","update":{"sequence":1,)"
                R"("kind":"progress","data":{"report_language":"de","text":"hi"}},"worker_id":"w1"})");
}

TEST_F(EventsTest, LogLinesCarryTheRunPrefixAndOneTime) {
  execution script = Make("script");
  execution plan = Make("plan");
  execution bare = Make("execute", "");
  // Each line of a text gets its own time and prefix. A script run leaves the agent out of the
  // prefix although Make gave it one.
  script.logf("one\ntwo\nthree");
  // The newline at the end closes the line and must not add an empty one, while the empty text
  // below still makes a line with its prefix.
  plan.logf("lease {}\n", kLease);
  bare.logf("");
  worker_.logf("plain {}", kLease);
  // The fake clock stands still during the test, so one time serves all the lines.
  const gosem::CivilTime at = gosem::CivilOf(gosem::AddDuration(
      gosem::Time{}, std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch())));
  const std::string t = fmt::format("{:02}:{:02}:{:02} ", at.hour, at.minute, at.second);
  EXPECT_EQ(log_.str(), t + "[script 1a2b3c4d] one\n" + t + "[script 1a2b3c4d] two\n" + t +
                            "[script 1a2b3c4d] three\n" + t + "[plan codex 1a2b3c4d] lease [redacted]\n" +
                            t + "[execute 1a2b3c4d] \n" + t + "plain " + kLease + "\n");
}

TEST(WorkerHelpers, SinceRoundsHalfAwayFromZero) {
  clock::FakeClock clock;
  const auto start = clock.MonotonicNow();
  // 2.4 s rounds down to 2s, 2.5 s up to 3s, and 65.5 s to 66, printed as 1m6s.
  clock.Advance(std::chrono::milliseconds(2400));
  EXPECT_EQ(since(clock, start), "2s");
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(since(clock, start), "3s");
  clock.Advance(std::chrono::seconds(63));
  EXPECT_EQ(since(clock, start), "1m6s");
}

TEST(WorkerHelpers, PauseIsCutByTheContext) {
  clock::FakeClock clock;
  clock.set_advance_on_sleep(true);
  // True means that the full pause went by, false that the context ended it.
  EXPECT_TRUE(pause(Context::Background(), clock, std::chrono::seconds(5)));
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  EXPECT_FALSE(pause(ctx, clock, std::chrono::seconds(5)));
}

TEST(WorkerHelpers, LeaseHintNamesTheServersCode) {
  struct Case {
    Error error;
    std::string want;
  };
  // The code is found through a wrapping error too. A plain error whose text happens to equal a
  // code gives no hint, nor does an API code without one.
  const std::vector<Case> cases = {
      {Error::Wrap("events", NewAPIError(403, "lease_lost")),
       "the run was cancelled, its card moved to another column, or the lease expired"},
      {NewAPIError(409, "run_owner_required"), "the run now belongs to another worker or lease"},
      {NewAPIError(409, "task_or_project_changed"),
       "a task conversation message, the card title/description or the project settings changed "
       "during the run"},
      {NewAPIError(400, "invalid_request"), ""},
      {Error("lease_lost"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(leaseHint(c.error), c.want);
  }
}

// The data of an event is re-encoded as Go 1.19's encoding/json decodes it into an interface{}
// and encodes it again: every case of testdata/event_data_cases.txt.
TEST(EventData, ReEncodingMatchesGo) {
  const std::string dir = VORN_SOURCE_DIR;
  const std::string cases_path = dir + "/testdata/event_data_cases.txt";
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      dir + "/testdata/event_data_oracle.go", std::string(VORN_BINARY_DIR) + "/oracle",
      "event_data_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const auto table = gosem::oracle::ReadTable(cases_path);
  ASSERT_TRUE(table) << table.error().message();
  const auto answers = gosem::oracle::RunOracle(*binary, {cases_path});
  ASSERT_TRUE(answers) << answers.error().message();
  // Answers are paired with table lines by position, so a missing one would shift all that follow.
  ASSERT_EQ(answers->size(), table->size());
  for (std::size_t i = 0; i < table->size(); ++i) {
    const gosem::oracle::TableCase& c = (*table)[i];
    const Expected<json::Value> value = json::UnmarshalAny(c.fields.at(0));
    // Input that does not decode counts as "error", which the Go program has to answer as well.
    const std::string got =
        value ? gosem::oracle::Escape(boundData(*value)) : std::string("error");
    EXPECT_EQ(got, (*answers)[i]) << "line " << c.line << ": " << c.text;
  }
}

TEST(CodexEnv, DropsTheToolsAndGitsVariablesAndKeepsTheRestInOrder) {
  // The names go by the prefixes VORN_ and GIT_ with the underscore, at the start only.
  // GITHUB_TOKEN, VORN, GIT and XVORN_A therefore stay.
  const std::vector<std::string> environment = {"PATH=/bin",       "VORN_TOKEN=s",
                                                "GITHUB_TOKEN=g",  "GIT_DIR=/x",
                                                "HOME=/h",         "VORN=plain",
                                                "GIT=plain",       "XVORN_A=1"};
  EXPECT_THAT(codexEnv(environment), ElementsAre("PATH=/bin", "GITHUB_TOKEN=g", "HOME=/h",
                                                 "VORN=plain", "GIT=plain", "XVORN_A=1"));
}

TEST(DrainSignal, IsRaisedOnceAndStaysRaised) {
  DrainSignal drain;
  EXPECT_FALSE(drain.Raised());
  EXPECT_FALSE(drain.Await(std::chrono::milliseconds(1)));
  std::thread raiser([&drain] { drain.Raise(); });
  // Holds whether the other thread raises before or during the wait. The 30 seconds are just an
  // upper bound for a slow machine.
  EXPECT_TRUE(drain.Await(std::chrono::seconds(30)));
  raiser.join();
  drain.Raise();
  EXPECT_TRUE(drain.Raised());
}

}  // namespace
}  // namespace vorn::aiworker
