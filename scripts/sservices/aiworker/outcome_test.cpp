// The outcome document of an execute run, its blocked form and how a blocked run is reported;
// the recorded command results and their renderings.

#include "scripts/sservices/aiworker/outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/gosem/utf8.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/command_results.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;

// Builds an outcome document as text. The summary is escaped as JSON, while the other parts go in
// as they are, so a test can pass broken or null values. `extra` stands before "status" and must
// end with a comma, as in `"changes":["c"],`.
std::string Outcome(const std::string& status, const std::string& summary = "done",
                    const std::string& questions = "[]", const std::string& extra = "") {
  return R"({)" + extra + R"("status":")" + status + R"(","summary":)" +
         json::WriteCompact(json::Value(summary)) + R"(,"questions":)" + questions + "}";
}

// Repeats one item n times to reach the list limits; n = 0 gives "[]".
std::string List(const std::string& item, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i == 0 ? "" : ",") + item;
  return out + "]";
}

constexpr char kQuestion[] = R"({"id":"q1","question":"Which?","options":[]})";

// One row for each rule of the parser, with several limits tested from both sides: 16000 and 16001
// summary bytes, 5 and 6 options, 3 and 4 questions. A new limit should get the same pair.
TEST(ParseExecutionOutcomeTest, Table) {
  const std::string valid = Outcome("completed");
  const std::string q2 = R"({"id":"q2","question":"Which?","options":[]})";
  const std::string q3 = R"({"id":"q3","question":"Which?","options":[]})";
  const std::string q4 = R"({"id":"q4","question":"Which?","options":[]})";
  const std::string option = R"({"label":"A","description":"d"})";
  const struct {
    const char* name;
    std::string text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"completed", valid, ""},
      {"white space around", "\n " + valid + " \n", ""},
      {"every field", Outcome("blocked", "stuck", "null",
                              R"("tool_result":{"a":1},"changes":["c"],"checks":[{"name":"t",)"
                              R"("result":"passed","details":"ok"}],"follow_ups":["f"],)"),
       ""},
      {"fenced", "```json\n" + valid + "\n```", "invalid execution result: "},
      {"trailing text", valid + " Done.", "invalid execution result: "},
      {"a second object", valid + valid, "invalid execution result: "},
      {"unknown key", Outcome("completed", "done", "[]", R"("extra":1,)"),
       "invalid execution result: json: unknown field \"extra\""},
      {"unknown key in a check",
       Outcome("completed", "done", "[]", R"("checks":[{"name":"t","result":"passed","x":1}],)"),
       "invalid execution result: json: unknown field \"x\""},
      {"not an object", "[]", "invalid execution result: "},
      {"blank summary", Outcome("completed", " \n"),
       "execution result requires a summary of at most 16000 bytes"},
      {"summary of 16000 bytes", Outcome("completed", std::string(16000, 's')), ""},
      {"summary of 16001 bytes", Outcome("completed", std::string(16001, 's')),
       "execution result requires a summary of at most 16000 bytes"},
      {"51 changes", Outcome("completed", "d", "[]", R"("changes":)" + List(R"("c")", 51) + ","),
       "report lists may contain at most 50 entries"},
      {"51 checks",
       Outcome("completed", "d", "[]",
               R"("checks":)" + List(R"({"name":"t","result":"passed"})", 51) + ","),
       "report lists may contain at most 50 entries"},
      {"50 follow-ups",
       Outcome("completed", "d", "[]", R"("follow_ups":)" + List(R"("f")", 50) + ","), ""},
      {"blank change", Outcome("completed", "d", "[]", R"("changes":[" "],)"),
       "invalid report list entry"},
      {"follow-up of 2001 bytes",
       Outcome("completed", "d", "[]", R"("follow_ups":[")" + std::string(2001, 'f') + R"("],)"),
       "invalid report list entry"},
      {"check skipped",
       Outcome("completed", "d", "[]", R"("checks":[{"name":"t","result":"skipped"}],)"),
       "invalid report check"},
      {"check without a name", Outcome("completed", "d", "[]", R"("checks":[{"result":"failed"}],)"),
       "invalid report check"},
      {"check details of 4001 bytes",
       Outcome("completed", "d", "[]",
               R"("checks":[{"name":"t","result":"not_run","details":")" +
                   std::string(4001, 'd') + R"("}],)"),
       "invalid report check"},
      {"other status", Outcome("done"), "execution status must be completed, blocked or waiting"},
      {"completed with a question", Outcome("completed", "d", List(kQuestion, 1)),
       "only waiting results may contain questions"},
      {"blocked with a question", Outcome("blocked", "d", List(kQuestion, 1)),
       "only waiting results may contain questions"},
      {"waiting with a question", Outcome("waiting", "d", List(kQuestion, 1)), ""},
      {"waiting with 0 questions", Outcome("waiting", "d", "[]"), "waiting requires 1-3 questions"},
      {"waiting with null questions", Outcome("waiting", "d", "null"),
       "waiting requires 1-3 questions"},
      {"waiting with 3 questions",
       Outcome("waiting", "d", "[" + std::string(kQuestion) + "," + q2 + "," + q3 + "]"), ""},
      {"waiting with 4 questions",
       Outcome("waiting", "d", "[" + std::string(kQuestion) + "," + q2 + "," + q3 + "," + q4 + "]"),
       "waiting requires 1-3 questions"},
      {"repeated ids", Outcome("waiting", "d", "[" + std::string(kQuestion) + "," + kQuestion + "]"),
       "invalid execution question"},
      {"id of 101 bytes",
       Outcome("waiting", "d", R"([{"id":")" + std::string(101, 'i') + R"(","question":"q"}])"),
       "invalid execution question"},
      {"blank question", Outcome("waiting", "d", R"([{"id":"q1","question":" "}])"),
       "invalid execution question"},
      {"6 options",
       Outcome("waiting", "d", R"([{"id":"q1","question":"q","options":)" + List(option, 6) + "}]"),
       "invalid execution question"},
      {"5 options",
       Outcome("waiting", "d", R"([{"id":"q1","question":"q","options":)" + List(option, 5) + "}]"),
       ""},
      {"blank label",
       Outcome("waiting", "d", R"([{"id":"q1","question":"q","options":[{"label":" "}]}])"),
       "invalid execution question option"},
      {"description of 1001 bytes",
       Outcome("waiting", "d",
               R"([{"id":"q1","question":"q","options":[{"label":"a","description":")" +
                   std::string(1001, 'd') + R"("}]}])"),
       "invalid execution question option"},
      // Options are checked before the next question.
      {"bad option before a repeated id",
       Outcome("waiting", "d",
               R"([{"id":"q1","question":"q","options":[{"label":""}]},{"id":"q1","question":"q"}])"),
       "invalid execution question option"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into any failure message, since all rows share the same two
    // expectations.
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that fields decoded for one row cannot reach the next.
    executionOutcome outcome;
    const Status got = parseExecutionOutcome(c.text, outcome);
    if (*c.error == 0) {
      EXPECT_THAT(got, IsOk());
    } else {
      // Matches part of the message, so the rows ending in "invalid execution result: " do not
      // depend on the JSON reader's own wording.
      EXPECT_THAT(got, ErrorContains(c.error));
    }
  }
}

TEST(ParseExecutionOutcomeTest, KeepsWhatWasDecodedAndWritesKeysInOrder) {
  executionOutcome outcome;
  // The status "done" is refused only after the whole document has been decoded, so the summary is
  // already in place when the call fails.
  EXPECT_FALSE(parseExecutionOutcome(Outcome("done", "kept"), outcome));
  EXPECT_EQ(outcome.Summary, "kept");
  ASSERT_THAT(parseExecutionOutcome(
                  Outcome("completed", "s", "[]", R"("follow_ups":["f"],"tool_result":{"b":2},)"),
                  outcome),
              IsOk());
  // The input had follow_ups before tool_result; the output follows the record's order instead.
  // The empty question list comes back as null, and the empty lists of changes and checks are left
  // out.
  EXPECT_EQ(json::WriteCompact(*executionOutcomeJson().TryWrite(outcome)),
            R"({"tool_result":{"b":2},"follow_ups":["f"],"status":"completed","summary":"s",)"
            R"("questions":null})");
}

TEST(ExecutionBlockedTest, MessageIsTheCodeElseTheSummary) {
  const Error agent = newExecutionBlocked("needs a key", {}, "");
  EXPECT_EQ(agent.message(), "needs a key");
  const Error rejected = newExecutionBlocked("", {}, std::string(kExecutionResultRejected), "why");
  EXPECT_EQ(rejected.message(), "execution_result_rejected");
  // Wrapping adds an outer error, and As must still find the detail below it, since callers may
  // add context before the run is reported.
  const Error wrapped = Error::Wrap("work", rejected);
  ASSERT_NE(wrapped.As<executionBlocked>(), nullptr);
  EXPECT_EQ(wrapped.As<executionBlocked>()->Detail, "why");
}

TEST(OutcomeFormatInstructionTest, NamesTheShapeAndTheRules) {
  // Only the two ends are pinned, so the rules in the middle can be reworded without touching this
  // test.
  EXPECT_THAT(std::string(outcomeFormatInstruction),
              StartsWith(R"(Finish with ONLY a JSON object: {"status":"completed"|"blocked"|)"
                         R"("waiting","summary":"...","questions":[]}. Optional fields:)"));
  EXPECT_THAT(std::string(outcomeFormatInstruction), EndsWith("Do not wrap JSON in Markdown."));
}

// ---- the recorded command results and the blocked report ----------------------------------

class CommandResultsTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not in the order of this list. The
  // client needs auth_, the worker needs client_ and clock_, and the run needs worker_, so the
  // declarations below must keep that order.
  CommandResultsTest()
      : auth_([](const Context&, const SeenRequest&) {
          return FakeResponse{.status = 200, .body = "{}"};
        }),
        client_(auth_),
        worker_(client_, clock_),
        run_(worker_, "codex",
             Lease{.Run = aiworker::Run{.ID = "run-1", .Kind = "execute",
                                        .Project = {.AgentReportLanguage = "de"}},
                   .Token = "LEASE-secret"}) {
    client_.WorkerID = "w1";
    // log_ is declared ahead of worker_, so it is destroyed after it and this pointer stays valid
    // for the worker's whole life.
    worker_.Output = &log_;
  }

  // Adds a result through appendCommandResult with scriptMu held, so the limit on stored results
  // applies here too.
  void Record(commandResult result) {
    const std::scoped_lock lock(run_.scriptMu);
    appendCommandResult(run_.scriptResults, std::move(result));
  }

  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  Worker worker_;
  execution run_;
};

// With no results the summary must come back unchanged, without a marker or an empty table.
TEST_F(CommandResultsTest, NothingRecordedLeavesTheSummaryAsItIs) {
  EXPECT_EQ(run_.commandResults(), "");
  EXPECT_TRUE(run_.commandEvidence().empty());
  EXPECT_EQ(run_.recordedCommandSummary("done"), "done");
}

TEST_F(CommandResultsTest, TheTableJoinsRedactsAndCutsTheArguments) {
  // An empty argument list still gives one element, an empty string, because the arguments are
  // joined into a single text. The output hash does not appear in the table.
  Record({.ScriptID = "s1", .Command = "run:script", .Args = {}, .ExitCode = 0, .OutputHash = "h1"});
  // The second argument equals the token of the lease in the fixture, which is what gets it
  // replaced by [redacted] in the joined text.
  Record({.ScriptID = "s2", .Command = "re", .Args = {"--token", "LEASE-secret"}, .ExitCode = -1,
          .Cancelled = true, .OutputHash = "h2"});
  EXPECT_EQ(run_.commandResults(),
            R"([{"script_id":"s1","command":"run:script","args":[""],"exit_code":0,)"
            R"("cancelled":false},{"script_id":"s2","command":"re","args":["--token [redacted]"],)"
            R"("exit_code":-1,"cancelled":true}])");
  EXPECT_EQ(run_.recordedCommandSummary("done"),
            "done\n\n[worker:recorded_command_results]\n" + run_.commandResults());

  // 599 bytes and a split two-byte character: the cut leaves half of it, written as U+FFFD.
  Record({.ScriptID = "s3", .Command = "gen", .Args = {std::string(599, 'a') + "é"}});
  const std::string table = run_.commandResults();
  EXPECT_THAT(table, HasSubstr(R"("args":[")" + std::string(599, 'a') + "\\ufffd…\"]"));
}

TEST_F(CommandResultsTest, TheTableKeepsTheLatestTwentyWithinItsBound) {
  // 25 results against room for 20: s0 to s4 are dropped, so the oldest one left is s5.
  for (int i = 0; i < 25; ++i) {
    Record({.ScriptID = "s" + std::to_string(i), .Command = "c", .Args = {"x"}});
  }
  EXPECT_EQ(run_.scriptResults.size(), 20u);
  EXPECT_EQ(run_.scriptResults.front().ScriptID, "s5");
  Expected<json::Value> table = json::Parse(run_.commandResults());
  ASSERT_THAT(table, IsOk());
  EXPECT_EQ(table->IfArray()->size(), 20u);

  // Long arguments: the oldest go until the table fits in 8,000 bytes.
  for (int i = 0; i < 20; ++i) {
    // These twenty push out all the earlier results. Twenty entries with more than 600 bytes of
    // arguments each come to over 12,000 bytes, so the size limit must now drop some that the
    // count limit would keep.
    Record({.ScriptID = "l" + std::to_string(i), .Command = "c", .Args = {std::string(700, 'y')}});
  }
  const std::string bounded = run_.commandResults();
  EXPECT_LE(bounded.size(), 8000u);
  table = json::Parse(bounded);
  ASSERT_THAT(table, IsOk());
  const std::size_t kept = table->IfArray()->size();
  EXPECT_LT(kept, 20u);
  // The newest result stands last and must be among those kept; dropping starts at the old end.
  EXPECT_EQ(json::WriteCompact(*table->IfArray()->back().Find("script_id")), R"("l19")");
  // One more would not have fitted.
  EXPECT_GT(bounded.size() + bounded.size() / kept, 8000u);
}

TEST_F(CommandResultsTest, OneOversizedResultStays) {
  // A single entry of over 9000 bytes exceeds the limit on its own. The last remaining entry is
  // not dropped, so the table is too long rather than empty.
  Record({.ScriptID = "s", .Command = std::string(9000, 'c')});
  EXPECT_GT(run_.commandResults().size(), 8000u);
}

TEST_F(CommandResultsTest, EvidenceTellsChangedCommandsApart) {
  const commandResult base{.ScriptID = "s1", .Command = "re", .Args = {"a"}, .OutputHash = "h"};
  commandResult other_id = base;
  other_id.ScriptID = "s2";
  // Five copies of the base, each with a single field changed below, so that a field missing from
  // the evidence shows up as one failing index.
  std::vector<commandResult> different(5, base);
  different[0].Command = "gen";
  different[1].Args = {"b"};
  different[2].ExitCode = 1;
  different[3].Cancelled = true;
  different[4].OutputHash = "h2";
  // The base and its twin with another script ID come first, so entries 0 and 1 must be equal and
  // entries 2 to 6 are the changed copies.
  Record(base);
  Record(other_id);
  for (const commandResult& d : different) Record(d);
  const std::vector<std::string> evidence = run_.commandEvidence();
  // Repeated evidence is not merged here: seven records give seven entries. Telling old from new
  // is left to the caller's set.
  ASSERT_EQ(evidence.size(), 7u);
  EXPECT_EQ(evidence[0], evidence[1]);  // the script id does not count
  for (std::size_t i = 2; i < evidence.size(); ++i) EXPECT_NE(evidence[i], evidence[0]) << i;
}

TEST_F(CommandResultsTest, TheRecordedSummaryIsCutToEighteenThousandBytes) {
  Record({.ScriptID = "s1", .Command = "re"});
  const std::string suffix =
      std::string(kRecordedResultsMarker) + run_.commandResults();
  // Fills the limit exactly: the text and the suffix add up to 18000 bytes, so nothing may be cut.
  const std::string fits(18000 - suffix.size(), 's');
  EXPECT_EQ(run_.recordedCommandSummary(fits), fits + suffix);
  // One byte more: cut at a character boundary (here before a three-byte character) + "…".
  const std::string longer = std::string(18000 - suffix.size() - 4, 's') + "€" + "xx";
  const std::string got = run_.recordedCommandSummary(longer);
  EXPECT_LE(got.size(), 18000u);
  EXPECT_EQ(got, std::string(18000 - suffix.size() - 4, 's') + "…" + suffix);
  // A cut inside the three-byte character would leave an invalid sequence, which this check would
  // catch.
  EXPECT_TRUE(gosem::ValidString(got));
}

TEST_F(CommandResultsTest, ABlockedRunIsReportedWithItsRedactedOutcome) {
  // The token stands in every kind of text field, so a field that skips redaction shows up in the
  // expected data below. The summary here differs from the one given to newExecutionBlocked, which
  // is the one that must be reported.
  const executionOutcome outcome{
      .ToolResult = {},
      .Changes = {"changed LEASE-secret"},
      .Checks = {{.Name = "test LEASE-secret", .Result = "failed", .Details = "LEASE-secret"}},
      .FollowUps = {"later LEASE-secret"},
      .Status = "blocked",
      .Summary = "ignored",
      .Questions = {{.ID = "q", .Question = "?"}},
  };
  // The same error is reported under two kinds and statuses, depending on whether the run's
  // context was cancelled by then.
  const struct {
    const char* name;
    bool interrupted;
    const char* kind;
    const char* status;
    const char* error;
  } cases[] = {
      {"alive", false, "execution_result", "blocked", "execution_blocked"},
      {"interrupted", true, "error", "interrupted", "worker_disconnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows use the same run and requester, so the requests of the first row must go before
    // exactly one is expected again.
    auth_.requests.clear();
    auto [run_ctx, cancel] = Context::Background().WithCancel();
    // Only the run's context is cancelled. The context for sending the report is a separate
    // background one, so the report still goes out after an interruption.
    if (c.interrupted) cancel.Cancel();
    run_.reportFailure(Context::Background(), run_ctx,
                       newExecutionBlocked("needs LEASE-secret", outcome, "", "detail LEASE-secret"));
    ASSERT_EQ(auth_.requests.size(), 1u);
    Expected<json::Value> body = json::Parse(auth_.requests[0].body);
    ASSERT_THAT(body, IsOk());
    const json::Value& update = *body->Find("update");
    EXPECT_EQ(json::WriteCompact(*update.Find("kind")), std::string("\"") + c.kind + "\"");
    EXPECT_EQ(json::WriteCompact(*update.Find("status")), std::string("\"") + c.status + "\"");
    EXPECT_EQ(json::WriteCompact(*update.Find("error")), std::string("\"") + c.error + "\"");
    // The data is the same in both rows, so an interruption does not lose the agent's report.
    // `message_code` is empty because the error was made without a code, and `questions` is null
    // although the outcome holds one.
    EXPECT_EQ(json::WriteCompact(*update.Find("data")),
              R"({"changes":["changed [redacted]"],"checks":[{"details":"[redacted]",)"
              R"("name":"test [redacted]","result":"failed"}],"diagnostic":"detail [redacted]",)"
              R"("follow_ups":["later [redacted]"],"message_code":"","questions":null,)"
              R"("report_language":"de","status":"blocked","summary":"needs [redacted]"})");
  }
}

}  // namespace
}  // namespace vorn::aiworker
