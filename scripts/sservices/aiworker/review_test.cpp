// Review answers (their checks, the finding problems, which failures another attempt could
// overcome) and whole review runs with real Git and fake_codex scripted per test.

#include "scripts/sservices/aiworker/review.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/agent.h"
#include "scripts/sservices/aiworker/client.h"
#include "scripts/sservices/aiworker/codex.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;

// An answer of `decision` with the findings given as JSON.
std::string Answer(const std::string& decision, const std::string& findings) {
  // `findings` is inserted as raw JSON, so that a test can also pass a wrong type such as null or
  // {}. The summary is fixed to "ok", which is not blank.
  return R"({"decision":")" + decision + R"(","summary":"ok","findings":)" + findings + "}";
}
std::string Finding(int priority, const std::string& file = "a.cc", int line = 3) {
  return R"({"title":"t","body":"b","file":")" + file + R"(","line":)" + std::to_string(line) +
         R"(,"priority":)" + std::to_string(priority) + "}";
}

TEST(ParseReviewResultTest, AcceptsConsistentAnswersByteForByte) {
  const std::string cases[] = {
      Answer("approved", "[]"),
      Answer("approved", "[" + Finding(3) + "]"),
      Answer("changes_requested", "[" + Finding(2) + "," + Finding(3) + "]"),
      Answer("approved", "[" + Finding(3, "", 0) + "]"),
      R"( {"findings":[{"repository":"lib","title":"t","body":"b","file":"x/y","line":1,)"
      R"("priority":0}],"summary":" s ","decision":"changes_requested"}
)",
  };
  for (const std::string& answer : cases) {
    SCOPED_TRACE(answer);
    const Expected<std::string> parsed = parseReviewResult(answer);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(*parsed, answer);
  }
}

TEST(ParseReviewResultTest, RefusesWithTheFirstFailingCheck) {
  // The rows follow the order of the checks: JSON shape, priority, finding, decision. In the row
  // with "../x" the first finding is valid, which shows both that checking goes on past it and
  // that findings count from 1. The "rejected" row shows that an unknown decision fails even with
  // no findings.
  const struct {
    std::string answer;
    const char* error;
  } cases[] = {
      {"", "invalid review result"},
      {"[]", "invalid review result"},
      {Answer("approved", "[]") + " {}", "invalid review result"},
      {R"({"decision":"approved","summary":"ok"})", "invalid review result"},
      {Answer("approved", "null"), "invalid review result"},
      {Answer("approved", "{}"), "invalid review result"},
      {R"({"decision":"approved","summary":"  ","findings":[]})", "invalid review result"},
      {R"({"decision":"approved","summary":"ok","findings":[],"extra":1})",
       "invalid review result"},
      {Answer("approved", R"([{"title":"t","body":"b","file":"","line":0,"priority":3,"x":1}])"),
       "invalid review result"},
      {Answer("approved", R"([{"title":"t","body":"b","file":"","line":0}])"),
       "missing review priority"},
      {Answer("approved", R"([{"title":"t","body":"b","file":"","line":0,"priority":null}])"),
       "missing review priority"},
      {Answer("changes_requested", "[" + Finding(1, "a.cc", 0) + "]"),
       "invalid review finding 1: line must be at least 1"},
      {Answer("changes_requested", "[" + Finding(1) + "," + Finding(1, "../x") + "]"),
       "invalid review finding 2: file must be a relative path inside the checkout"},
      {Answer("changes_requested", "[" + Finding(1, "/x") + "]"),
       "invalid review finding 1: file must be a relative path inside the checkout"},
      {Answer("approved", "[" + Finding(2) + "]"), "invalid review decision"},
      {Answer("changes_requested", "[" + Finding(3) + "]"), "invalid review decision"},
      {Answer("changes_requested", "[]"), "invalid review decision"},
      {Answer("rejected", "[]"), "invalid review decision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const Expected<std::string> parsed = parseReviewResult(c.answer);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(ReviewFindingProblemTest, ChecksInOrder) {
  // Several rows break more than one rule to pin the order. The row with the blank title also has
  // an empty body, an absolute path, a negative line and priority 9, yet only the title is
  // reported; the rows after it repair one field at a time.
  const struct {
    const char* title;
    const char* body;
    const char* file;
    std::int64_t line;
    std::int64_t priority;
    const char* want;
  } cases[] = {
      {"t", "b", "a.cc", 1, 0, ""},
      {"t", "b", "", 0, 3, ""},
      {" ", "", "/x", -1, 9, "empty title"},
      {"t", "\t", "/x", -1, 9, "empty body"},
      {"t", "b", "/x", 0, 9, "file must be a relative path inside the checkout"},
      {"t", "b", "a/../b", 1, 0, "file must be a relative path inside the checkout"},
      {"t", "b", "a..b", 1, 0, "file must be a relative path inside the checkout"},
      {"t", "b", "a.cc", 0, 9, "line must be at least 1"},
      {"t", "b", "", -1, 9, "negative line"},
      {"t", "b", "", 0, 4, "priority must be 0-3"},
      {"t", "b", "", 0, -1, "priority must be 0-3"},
  };
  for (const auto& c : cases) {
    // The row's fields are printed on failure because the cases have no names.
    EXPECT_EQ(reviewFindingProblem(c.title, c.body, c.file, c.line, c.priority), c.want)
        << c.title << "|" << c.body << "|" << c.file << "|" << c.line << "|" << c.priority;
  }
}

TEST(ReviewRetryableTest, PermanentFailuresAndEveryOtherOne) {
  EXPECT_EQ(permanentReviewFailures.front(), "permission");
  // The array has a fixed size, so a phrase missing from the list would leave an empty entry at
  // its end. An empty phrase is found in any message and would make every failure permanent;
  // checking the last entry catches that.
  EXPECT_EQ(permanentReviewFailures.back(), "invalid_request");
  // The texts "wrapped" and "bad" contain no permanent phrase, so those rows pass only if the
  // typed checks work. The policy row also shows that a cause is found behind a wrapping error.
  const struct {
    const char* name;
    Error error;
    bool retryable;
  } cases[] = {
      {"dropped connection", Error("read: connection reset by peer"), true},
      {"codex app-server ended", Error("codex app-server ended"), true},
      {"context window", Error("Codex turn failed: Context Window exceeded"), false},
      {"prompt too long", Error("Claude turn failed: PROMPT IS TOO LONG"), false},
      {"sandbox", Error("Sandbox denied the write"), false},
      {"policy", Error::WithCause("wrapped", errAgentPolicyRejected()), false},
      {"overloaded", errCodexOverloaded(), false},
      {"turn start", errTurnStartFailed(), false},
      {"worker API", NewAPIError(503, "busy"), false},
      {"rejected request",
       Error::WithDetail("bad", ErrorCode::kInvalidArgument,
                         std::make_shared<codexRPCError>("{}", "m")),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reviewRetryable(c.error), c.retryable) << c.name;
  }
}

TEST(ReviewChangedPathsTest, FirstFiveThenAnEllipsis) {
  EXPECT_EQ(reviewChangedPaths(""), "");
  EXPECT_EQ(reviewChangedPaths("a\n"), "a");
  // Newline, space and tab all separate names, and exactly five of them get no ellipsis.
  EXPECT_EQ(reviewChangedPaths("a\nb c\td\ne\n"), "a, b, c, d, e");
  // Eight names: f, g and h are replaced by one "...".
  EXPECT_EQ(reviewChangedPaths("a\nb\nc\nd\ne\nf\ng\nh\n"), "a, b, c, d, e, ...");
}

// ---- whole review runs ------------------------------------------------------------------------

// A review run of a checkout of the forge's main whose agent is fake_codex; every event is
// recorded and accepted.
class ReviewRunTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // setup would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    // Built here and not in a member initializer, because it refers to the disk and launcher of
    // the base fixture after its SetUp has run.
    world_.emplace(outside::Outside{.disk = *disk_,
                                    .clock = fake_.clock,
                                    .launcher = launcher_,
                                    .http = fake_.http,
                                    .random = fake_.random,
                                    .in = fake_.in,
                                    .out = fake_.out,
                                    .err = fake_.err,
                                    .env = fake_.env,
                                    .console = fake_.console});
    client_.WorkerID = "w1";
    // Lets a sleep move the fake clock forward, so that the pauses between event attempts take no
    // real time.
    clock_.set_advance_on_sleep(true);
    // The worker is given the addresses of fixture members, so the fixture has to outlive every
    // execution that a test makes from it.
    worker_.World = &*world_;
    worker_.Disk = disk_.get();
    worker_.Output = &log_;
    std::filesystem::create_directories(tmp_.path() + "/t");
    worker_.TempDir = tmp_.path() + "/t";
    worker_.Launcher = &agents_;
    worker_.Agents = {{"codex", {.Binary = VORN_FAKE_CODEX}}};
    worker_.Environment = ProcessEnvironment();
    // Script and log reach the fake agent through the environment. Neither name starts with VORN_
    // or GIT_, the prefixes that codexEnv drops.
    worker_.Environment.push_back("FAKE_CODEX_SCRIPT=" + script_);
    worker_.Environment.push_back("FAKE_CODEX_LOG=" + fake_log_);
    project_ = CheckedOut();
    // The full id of HEAD, which tests use as the snapshot and compare with HEAD after a run.
    commit_ = Sh("git -C " + project_.Dir + " rev-parse HEAD");
  }

  void Script(const std::vector<std::string>& turns) {
    // Truncates, so a second call replaces the earlier script. Each element is one JSON object on
    // a line of its own and stands for one turn.
    std::ofstream out(script_, std::ios::trunc);
    for (const std::string& turn : turns) out << turn << "\n";
  }
  static std::string Says(const std::string& text, const std::string& write = "") {
    json::Object turn{{"text", text}};
    // With `write` set, the turn also carries a file to write, given by its path and the content
    // "x"; without it the member is left out and the turn only answers.
    if (!write.empty()) {
      turn.push_back({"write", json::Value(json::Object{{"path", write}, {"content", "x"}})});
    }
    return json::WriteCompact(json::Value(std::move(turn)));
  }

  std::unique_ptr<execution> Review(std::string commit) {
    // Makes a run of kind "review", the kind that needsReviewCorrection looks for. The commit is
    // taken as given, so that tests can pass a short or unknown id.
    auto out = std::make_unique<execution>(
        worker_, "codex",
        Lease{.Run = aiworker::Run{.ID = "1a2b3c4d-0000-4000-8000-000000000001",
                                   .Kind = "review",
                                   .Commit = std::move(commit),
                                   .Prompt = "Review it"},
              .Token = "LEASE"});
    out->gitHome = tmp_.path() + "/home";
    return out;
  }

  // The updates of the events sent, in order.
  std::vector<json::Value> Updates() const {
    std::vector<json::Value> out;
    for (const SeenRequest& seen : auth_.requests) {
      // Requests to other paths are skipped, so that the last element is the last event even if
      // the worker sent something else afterwards.
      if (!seen.path.ends_with("/events")) continue;
      // Each event body must be JSON with an "update" member. The member is copied before the
      // parsed temporary goes away at the end of the statement.
      out.push_back(*json::Parse(seen.body)->Find("update"));
    }
    return out;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const json::Value& update : Updates()) {
      // An update whose kind is absent as a string adds an empty entry, which keeps the positions
      // in step with Updates().
      out.emplace_back(update.Find("kind")->IfString().value_or(""));
    }
    return out;
  }
  int Turns() const {
    std::ifstream in(fake_log_);
    int turns = 0;
    // Adds 1 for each log line that starts with "turn ". If the agent never ran and left no log,
    // the stream does not open, the loop is skipped and the count is 0.
    for (std::string line; std::getline(in, line);) turns += line.starts_with("turn ");
    return turns;
  }

  // Every request succeeds with an empty object, so emit sends each event once and a failing run
  // fails for a reason of its own.
  FakeRequester auth_{[](const Context&, const SeenRequest&) {
    return FakeResponse{.status = 200, .body = "{}"};
  }};
  Client client_{auth_};
  clock::FakeClock clock_;
  outside::testing::FakeOutside fake_;
  std::optional<outside::Outside> world_;
  std::ostringstream log_;
  process::PosixProcessLauncher agents_;
  Worker worker_{client_, clock_};
  Git project_;
  std::string commit_;
  // Uses tmp_ of the base class, which is constructed before the members of this one.
  std::string script_ = tmp_.path() + "/script.jsonl";
  std::string fake_log_ = tmp_.path() + "/fake.log";
};

TEST_F(ReviewRunTest, AcceptedAnswerIsTheReviewResult) {
  const std::string answer = Answer("approved", "[" + Finding(3) + "]");
  Script({Says(answer)});
  auto run = Review(commit_);
  ASSERT_THAT(run->review(ctx_, project_), IsOk());
  const std::vector<json::Value> updates = Updates();
  ASSERT_FALSE(updates.empty());
  // Only the last update is examined, since the run may send other events before its result.
  const json::Value& last = updates.back();
  EXPECT_EQ(*last.Find("kind"), json::Value("review_result"));
  EXPECT_EQ(*last.Find("status"), json::Value("completed"));
  // Compared as encoded text, which also covers the order of members; emit copies the data over
  // the review result after redacting and bounding it.
  EXPECT_EQ(json::WriteCompact(*last.Find("review_result")),
            json::WriteCompact(*last.Find("data")));
  const json::Value* data = last.Find("data");
  EXPECT_EQ(*data->Find("decision"), json::Value("approved"));
  EXPECT_EQ(*data->Find("summary"), json::Value("ok"));
  ASSERT_EQ(data->Find("findings")->IfArray()->size(), 1u);
  EXPECT_EQ(*data->Find("findings")->IfArray()->front().Find("priority"), json::Value(3));
  EXPECT_EQ(Turns(), 1);
  EXPECT_EQ(Sh("git -C " + project_.Dir + " rev-parse HEAD"), commit_);
}

TEST_F(ReviewRunTest, AMalformedFirstAnswerIsCorrectedOnce) {
  const std::string answer = Answer("approved", "[]");
  // The first turn is prose, which is not JSON at all; the second one is the answer to the
  // correction prompt.
  Script({Says("looks fine"), Says(answer)});
  auto run = Review(commit_);
  ASSERT_THAT(run->review(ctx_, project_), IsOk());
  EXPECT_EQ(Turns(), 2);
  EXPECT_EQ(Kinds().back(), "review_result");
  EXPECT_THAT(log_.str(), HasSubstr("Review answer rejected (invalid review result); asking the "
                                    "agent once for corrected JSON"));

  // A second malformed answer is final: no third turn, and the run fails.
  std::filesystem::remove(script_ + ".turns");
  // Without removing the log, Turns() would add the two turns of the first run to those of the
  // second.
  std::filesystem::remove(fake_log_);
  // The second answer is well-formed this time, but it approves with a finding of priority 1. That
  // shows the final check covers the decision and not only the JSON.
  Script({Says("looks fine"), Says(Answer("approved", "[" + Finding(1) + "]"))});
  auto again = Review(commit_);
  EXPECT_THAT(again->review(ctx_, project_),
              ErrorContains("malformed review answer: invalid review decision"));
  EXPECT_EQ(Turns(), 2);
}

TEST_F(ReviewRunTest, AnAgentThatTouchesTheCheckoutIsRefused) {
  // The answer itself is valid, so only the comparison of the two worktree trees can refuse this
  // run.
  Script({Says(Answer("approved", "[]"), "a")});
  auto run = Review(commit_);
  const Status reviewed = run->review(ctx_, project_);
  ASSERT_FALSE(reviewed.has_value());
  // Compares the whole message, so the listing must hold just the one path that the agent wrote.
  EXPECT_EQ(reviewed.error().message(), "review modified its checkout: a");
  EXPECT_THAT(Kinds(), ::testing::Not(::testing::Contains("review_result")));
}

TEST_F(ReviewRunTest, AnAgentThatMovesTheHeadIsRefused) {
  // The agent points HEAD at another commit of its own.
  Sh("git -C " + project_.Dir + " commit --quiet --allow-empty -m other");
  // An empty commit has the same files as its parent. With HEAD moved to it the worktree tree
  // stays equal, so only the HEAD check can catch the move.
  const std::string other = Sh("git -C " + project_.Dir + " rev-parse HEAD");
  // Returns to the snapshot, so that the move happens during the agent's turn and not before the
  // run.
  Sh("git -C " + project_.Dir + " checkout --quiet --detach " + commit_);
  Script({json::WriteCompact(json::Value(json::Object{
      {"text", Answer("approved", "[]")},
      {"write", json::Value(json::Object{{"path", ".git/HEAD"}, {"content", other + "\n"}})}}))});
  auto run = Review(commit_);
  EXPECT_THAT(run->review(ctx_, project_), ErrorContains("review changed its snapshot"));
}

TEST_F(ReviewRunTest, SnapshotsAndAgentFailures) {
  // A short id fails before any checkout.
  {
    // Twelve digits would name the commit well enough for Git, but a review insists on the full
    // id. No turn may have run.
    auto run = Review(commit_.substr(0, 12));
    const Status reviewed = run->review(ctx_, project_);
    ASSERT_FALSE(reviewed.has_value());
    EXPECT_EQ(reviewed.error().message(), "invalid review snapshot");
    EXPECT_EQ(Turns(), 0);
  }
  // A commit the checkout lacks is unavailable.
  {
    // Forty digits have the form of an object id, so this passes the first check and fails at the
    // checkout instead.
    auto run = Review(std::string(40, 'a'));
    EXPECT_THAT(run->review(ctx_, project_), ErrorContains("review snapshot unavailable: "));
  }
  // A permanent failure of the agent fails the run.
  {
    // The message matches the phrase "context window" once it is lowered, so the failure counts as
    // permanent and the agent's error is returned.
    Script({R"({"status":"failed","error":{"message":"Context window exceeded"}})"});
    auto run = Review(commit_);
    const Status reviewed = run->review(ctx_, project_);
    ASSERT_FALSE(reviewed.has_value());
    EXPECT_THAT(reviewed.error().message(), HasSubstr("Context window exceeded"));
    // A released review would invite another attempt, so the permanent failure must not carry that
    // error.
    EXPECT_FALSE(reviewed.error().Is(errReviewReleased()));
    EXPECT_THAT(log_.str(), HasSubstr("Review failed permanently; another attempt would repeat "
                                      "it: "));
  }
  // An agent that goes away releases the review for another attempt.
  {
    // The binary does not exist, so the agent cannot start. This block comes last because it
    // replaces the agent table that the earlier blocks need.
    worker_.Agents = {{"codex", {.Binary = tmp_.path() + "/missing-agent"}}};
    auto run = Review(commit_);
    const Status reviewed = run->review(ctx_, project_);
    ASSERT_FALSE(reviewed.has_value());
    EXPECT_TRUE(reviewed.error().Is(errReviewReleased()));
    // A copy, since Updates() returns a temporary vector that is gone after this statement.
    const json::Value last = Updates().back();
    EXPECT_EQ(*last.Find("kind"), json::Value("agent_unavailable"));
    EXPECT_EQ(*last.Find("status"), json::Value("interrupted"));
    EXPECT_EQ(*last.Find("error"), json::Value("agent_unavailable"));
    // Only the type of the reason is checked, because its text depends on how the launch failed.
    EXPECT_TRUE(last.Find("data")->Find("reason")->IfString().has_value());
    EXPECT_THAT(log_.str(), HasSubstr("Review attempt failed; the server decides on another "
                                      "attempt: "));
  }
}

}  // namespace
}  // namespace vorn::aiworker
