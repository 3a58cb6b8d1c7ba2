// The agent turn: its prompt and partial output, the model checks, and whole turns against
// fake_codex (as Codex and as Claude) scripted per test.

#include "scripts/sservices/aiworker/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/utf8.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/capacity.h"
#include "scripts/sservices/aiworker/outcome.h"
#include "scripts/sservices/aiworker/questions.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using testing::FakeControlRequester;
using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// A path that does not exist gives an empty string: the unopened stream yields no characters.
// Logged() relies on this, so it finds no lines when fake_codex has not written its log.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds executions straight from a lease and starts no program, so agentPrompt and the partial
// text are tested on their own. The clock, the client and the worker exist because an execution is
// built on a Worker.
class AgentPromptTest : public ::testing::Test {
 protected:
  // client_ is built on auth_, and worker_ on client_ and clock_, so the members are declared in
  // that order. A request would get status 200 with an empty object.
  AgentPromptTest()
      : auth_([](const Context&, const SeenRequest&) {
          return FakeResponse{.status = 200, .body = "{}"};
        }),
        client_(auth_),
        worker_(client_, clock_) {}

  // Inside the fixture the name Run means this method, which is why the parameter type is written
  // aiworker::Run.
  execution Run(aiworker::Run run) { return execution(worker_, "codex", Lease{.Run = run}); }

  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  Worker worker_;
};

// Pins which parts make up a prompt. A chat or proposal run sends its bare prompt, without plan,
// continuation or attachment list. Otherwise a continuation replaces both prompt and plan, a plan
// turn leaves the old plan out, and the attachment list comes last in either form.
TEST_F(AgentPromptTest, ByKindPlanTurnContinuationAndAttachments) {
  const std::vector<TaskAttachment> files = {
      {.ID = "a1", .Name = "spec.pdf", .MediaType = "application/pdf", .Size = 1234},
      {.ID = "a2", .Name = "logo.png", .MediaType = "image/png", .Size = 5}};
  // The list opens with a blank line so that it can follow either a plan or a continuation. An
  // entry gives the name, media type and size in bytes, and names the directory rather than the
  // full path.
  const std::string list =
      "\n\nTask attachments:\n- spec.pdf (application/pdf, 1234 bytes) in .vorn/attachments\n"
      "- logo.png (image/png, 5 bytes) in .vorn/attachments";
  // `continuation` is put into the execution's own prompt, while the Run's Prompt stays what the
  // server asked for. The first two rows set a continuation to show that it is ignored there.
  const struct {
    const char* name;
    aiworker::Run run;
    std::string continuation;
    bool plan_turn;
    std::string want;
  } cases[] = {
      {"chat", {.Attachments = files, .Kind = "chat", .Plan = "p", .Prompt = "Hi"}, "cont", false,
       "Hi"},
      {"proposal",
       {.Attachments = files, .ProposalBatchID = "b", .Kind = "execute", .Plan = "p", .Prompt = "Do"},
       "cont", false, "Do"},
      {"execute", {.Kind = "execute", .Plan = "1. x", .Prompt = "Do"}, "", false,
       "Do\n\nApproved plan:\n1. x"},
      {"plan turn", {.Kind = "plan", .Plan = "old", .Prompt = "Do"}, "", true, "Do"},
      {"continuation", {.Kind = "execute", .Plan = "1. x", .Prompt = "Do"}, "Go on", false, "Go on"},
      {"attachments", {.Attachments = files, .Kind = "execute", .Plan = "p", .Prompt = "Do"}, "",
       false, "Do\n\nApproved plan:\np" + list},
      {"continuation with attachments",
       {.Attachments = files, .Kind = "execute", .Plan = "p", .Prompt = "Do"}, "Go on", false,
       "Go on" + list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    execution run = Run(c.run);
    // execution::prompt is the continuation text and is separate from the lease's Prompt. Left
    // empty, it makes agentPrompt build the text from the lease.
    run.prompt = c.continuation;
    EXPECT_EQ(run.agentPrompt(c.plan_turn), c.want);
  }
}

// Adds text in three sizes: below the bound, far over it, and a little more after a cut has been
// made. The last step matters because the omission marker must then be kept in front without being
// counted as output or repeated.
TEST_F(AgentPromptTest, PartialTextKeepsTheLatestBytesOnWholeCharacters) {
  execution run = Run({.Kind = "execute"});
  run.addPartialText("hello ");
  run.addPartialText("world");
  EXPECT_EQ(run.currentPartialText(), "hello world");
  // 70,000 bytes of two-byte characters: the latest kept, the cut on a character.
  std::string big;
  // A character takes two bytes here, so 35,000 of them make 70,000 bytes, over the bound of
  // 65,536.
  for (int i = 0; i < 35000; ++i) big += "é";
  run.addPartialText(big);
  const std::string kept = run.currentPartialText();
  // The marker takes 33 bytes, which leaves 65,503 for output. That is odd, so whole two-byte
  // characters fill 65,502 and the total is 65,535, one below the bound. Hence the range of two
  // sizes instead of an equality.
  EXPECT_LE(kept.size(), kMaxPartialTextBytes);
  EXPECT_GE(kept.size(), kMaxPartialTextBytes - 1);
  EXPECT_THAT(kept, StartsWith("[Earlier partial output omitted]\n"));
  // A cut in the middle of a character would leave a stray continuation byte after the marker and
  // make the text invalid UTF-8.
  EXPECT_TRUE(gosem::ValidString(kept));
  run.addPartialText("end");
  // Three more bytes push older characters out again. The marker still stands once, directly
  // before a whole character: 3 bytes of "end" and 65,500 bytes of older text fit the 65,503
  // available.
  EXPECT_THAT(run.currentPartialText(), StartsWith("[Earlier partial output omitted]\né"));
  run.clearPartialText();
  // Clearing drops the marker too, so the next message does not start with a notice about output
  // that belonged to an earlier one.
  EXPECT_EQ(run.currentPartialText(), "");
}

// Covers the edges of the model pattern and the two effort lists. The lists overlap in low to
// xhigh, so the refusals at the end use the values that belong to one agent alone.
TEST(AgentModelTest, ModelsAndEfforts) {
  EXPECT_TRUE(validAgentModel("gpt-5.1-codex"));
  EXPECT_TRUE(validAgentModel("anthropic/claude:opus@2[1m]"));
  // The pattern takes one leading character and up to 99 more, so 100 characters pass and 101
  // fail.
  EXPECT_TRUE(validAgentModel(std::string(100, 'm')));
  EXPECT_FALSE(validAgentModel(std::string(101, 'm')));
  // A dash is allowed later in a name but not as its first character, which has to be a letter or
  // a digit.
  EXPECT_FALSE(validAgentModel("-model"));
  EXPECT_FALSE(validAgentModel("a b"));
  EXPECT_FALSE(validAgentModel(""));
  for (const char* effort : {"none", "minimal", "low", "medium", "high", "xhigh"}) {
    EXPECT_TRUE(validReasoningEffort("codex", effort)) << effort;
  }
  for (const char* effort : {"low", "medium", "high", "xhigh", "max"}) {
    EXPECT_TRUE(validReasoningEffort("claude", effort)) << effort;
  }
  EXPECT_FALSE(validReasoningEffort("codex", "max"));
  EXPECT_FALSE(validReasoningEffort("claude", "minimal"));
  // An agent outside the two known ones has no efforts, so even a value both of them share is
  // refused.
  EXPECT_FALSE(validReasoningEffort("other", "low"));
}

// ---- whole turns against fake_codex ---------------------------------------------------------

// A worker whose agents are fake_codex, as Codex and as Claude, with a checkout and a
// temporary root below a private directory; every event is accepted.
class AgentTurnTest : public ::testing::Test {
 protected:
  // The lambda captures the fixture and runs when a request arrives. The body then creates the
  // directories and hands the worker pointers to members, so the fixture must outlive the turns
  // started on it.
  AgentTurnTest()
      : auth_([this](const Context&, const SeenRequest& seen) { return Answer(seen); }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    // A sleep on this clock moves its time forward instead of blocking. Waits of an hour for a
    // quota finish at once, and tests measure them as the difference between two clock_.Now()
    // readings.
    clock_.set_advance_on_sleep(true);
    std::filesystem::create_directories(checkout_);
    std::filesystem::create_directories(tmp_.path() + "/t");
    // Opened at the root because the worker is given absolute paths, such as the temporary
    // directory set below.
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    worker_.Output = &log_;
    worker_.Disk = disk_.get();
    worker_.TempDir = tmp_.path() + "/t";
    worker_.Launcher = &launcher_;
    // One binary plays both agents. Its Codex turns and its Claude output come from separate
    // script files, both named through the environment below.
    worker_.Agents = {{"codex", {.Binary = VORN_FAKE_CODEX}}, {"claude", {.Binary = VORN_FAKE_CODEX}}};
    // Starts from the real environment of the test process and appends the fake's settings. Tests
    // append more entries later; these last for the rest of the test unless popped again.
    worker_.Environment = ProcessEnvironment();
    for (const std::string& entry :
         {"FAKE_CODEX_SCRIPT=" + script_, "FAKE_CODEX_LOG=" + fake_log_,
          "FAKE_CLAUDE_SCRIPT=" + claude_script_}) {
      worker_.Environment.push_back(entry);
    }
  }

  // Events are accepted; the control record answers (or expires) every question asked so far
  // once `answer_` (or `expire_`) is set.
  FakeResponse Answer(const SeenRequest& seen) {
    // Requests can come from two threads at once, for example when a test asks a question while a
    // turn runs on another thread. The lock guards the question list and the two reply switches.
    const std::scoped_lock lock(mu_);
    if (seen.path.ends_with("/events")) {
      Expected<json::Value> body = json::Parse(seen.body);
      const json::Value* update = body ? body->Find("update") : nullptr;
      // Keeps the id of a question event, so that a later control request can answer or expire it
      // by the same id. Other kinds of event are accepted without a record here.
      if (update != nullptr && *update->Find("kind") == json::Value("question")) {
        questions_.push_back(
            std::string(*update->Find("data")->Find("request_id")->IfString()));
      }
    }
    // Events and other requests get the same empty success. Control requests alone go on to the
    // reply built below.
    if (!seen.path.ends_with("/control")) return FakeResponse{.status = 200, .body = "{}"};
    json::Object answers;
    json::Array expired;
    // A control reply repeats the whole list, including questions answered in an earlier reply.
    // With neither switch set both lists are empty and the questions stay open.
    for (const std::string& id : questions_) {
      if (answer_) answers.push_back({id, *json::Parse(*answer_)});
      if (expire_) expired.push_back(json::Value(id));
    }
    return FakeResponse{.status = 200,
                        .body = json::WriteCompact(json::Value(json::Object{
                            {"answers", json::Value(std::move(answers))},
                            {"expired", json::Value(std::move(expired))}}))};
  }
  // The kinds of the events sent.
  std::vector<std::string> EventKinds() const {
    // Follows the order in which the requests arrived and keeps repeats, so tests can compare
    // whole sequences. Tests with several cases clear auth_.requests first, or the events of
    // earlier cases would be counted.
    std::vector<std::string> out;
    for (const SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with("/events")) continue;
      out.push_back(std::string(*json::Parse(seen.body)->Find("update")->Find("kind")->IfString()));
    }
    return out;
  }
  // The prompt of every turn fake_codex played.
  std::vector<std::string> Prompts() const {
    // Reads the logged "turn/start" parameters and takes the text of the first input item. Since
    // refused starts are logged as well, the count is that of the attempts, not of the turns that
    // completed.
    std::vector<std::string> out;
    for (const std::string& params : Logged("turn")) {
      Expected<json::Value> parsed = json::Parse(params);
      out.push_back(std::string(
          *parsed->Find("input")->IfArray()->front().Find("text")->IfString()));
    }
    return out;
  }
  // A line of the script whose final message is `text`.
  static std::string Says(const std::string& text) {
    // The JSON writer escapes quotes and line breaks, so an answer that is itself JSON or spans
    // several lines still takes a single line of the script.
    return json::WriteCompact(json::Value(json::Object{{"text", text}}));
  }

  // The turns fake_codex plays, one JSON object per turn.
  void Script(const std::vector<std::string>& turns) {
    // Replaces the old script but not the fake's position in it, kept in the file with ".turns"
    // added to the name. A test that plays a second script removes that file first. When turns
    // outnumber lines, the last line is played again, so one line can stand for repeated failures.
    std::ofstream out(script_, std::ios::trunc);
    for (const std::string& turn : turns) out << turn << "\n";
  }
  // The turns fake_codex was asked for, as the compact JSON of their parameters.
  std::vector<std::string> Logged(std::string_view what) const {
    // A log line is a word, a space and the logged value. Matching the space as well keeps "turn"
    // from matching a longer word with the same beginning.
    std::vector<std::string> out;
    std::istringstream in(ReadAll(fake_log_));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(std::string(what) + " ")) out.push_back(line.substr(what.size() + 1));
    }
    return out;
  }

  // Builds an execution as if the worker had claimed the run. The token "LEASE" matters to tests:
  // they put that word into agent errors and expect it to come out as "[redacted]".
  std::unique_ptr<execution> Run(aiworker::Run run, std::string agent = "codex") {
    if (run.ID.empty()) run.ID = "run-0001";
    return std::make_unique<execution>(worker_, std::move(agent),
                                       Lease{.Run = std::move(run), .Token = "LEASE"});
  }

  // runAgent makes its private temporary directory below this root, so an empty root after a turn
  // shows that the directory was removed again.
  bool TempRootEmpty() const { return std::filesystem::is_empty(tmp_.path() + "/t"); }

  std::mutex mu_;
  std::vector<std::string> questions_;    // guarded by mu_
  std::optional<std::string> answer_;     // guarded by mu_
  bool expire_ = false;                   // guarded by mu_
  // Declared before the paths below because their initialisers call tmp_.path(); members are
  // initialised in the order of declaration.
  ScopedTempDir tmp_{"agent-turn"};
  std::string checkout_ = tmp_.path() + "/checkout";
  std::string script_ = tmp_.path() + "/script.jsonl";
  std::string claude_script_ = tmp_.path() + "/claude.jsonl";
  std::string fake_log_ = tmp_.path() + "/fake.log";
  // Answer() uses the lock, the questions and the switches declared above, and client_ is built on
  // this member, so its place between them matters.
  FakeControlRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  std::ostringstream log_;
  std::unique_ptr<fs::FileSystem> disk_;
  process::PosixProcessLauncher launcher_;
  // Declared last and so destroyed first, while the client, clock, log, disk and launcher it
  // refers to still exist.
  Worker worker_;
};

// Runs one turn for three kinds and compares what fake_codex logged with the parameters expected.
// A review shares the "plan" profile but, unlike a plan run, still gets the approved plan in its
// prompt.
TEST_F(AgentTurnTest, CodexTurnAnswersItsLastMessageUnderTheRunsProfile) {
  // A review answer that passes its checks needs no correction turn.
  const std::string review_answer = R"({"decision":"approved","summary":"ok","findings":[]})";
  const struct {
    const char* kind;
    const char* profile;
    std::string text;
  } cases[] = {{"execute", "execute", "first"}, {"plan", "plan", "first"},
               {"review", "plan", review_answer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The log grows across turns, so it is removed for the counts of one below to hold in the
    // later cases.
    std::filesystem::remove(fake_log_);
    Script({json::WriteCompact(json::Value(json::Object{
        {"deltas", json::Value(json::Array{json::Value("Hel"), json::Value("lo")})},
        {"text", c.text}}))});
    auto run = Run({.Kind = c.kind, .Model = "gpt-5", .Effort = "high", .Plan = "1. x",
                    .Prompt = "Do it"});
    Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(*answer, c.text);
    EXPECT_EQ(run->currentPartialText(), "");  // the message completed
    const std::vector<std::string> threads = Logged("thread");
    ASSERT_EQ(threads.size(), 1u);
    // Compares the start of the logged parameters and stops where the instructions' text begins,
    // so a change of wording there does not fail this test.
    EXPECT_THAT(threads[0], StartsWith(std::string(R"({"profile":")") + c.profile +
                                       R"(","cwd":")" + checkout_ +
                                       R"(","model":"gpt-5","effort":"high",)"
                                       R"("developerInstructions":")"));
    const std::vector<std::string> turns = Logged("turn");
    ASSERT_EQ(turns.size(), 1u);
    // The doubled backslashes are intended: the text is compared with JSON as logged, where a line
    // break is a backslash followed by an n.
    const std::string prompt = std::string_view(c.kind) == "plan"
                                   ? "Do it"
                                   : "Do it\\n\\nApproved plan:\\n1. x";
    // The thread id in the turn's parameters carries the profile's name, which ties the turn to
    // the thread started for this case.
    EXPECT_EQ(turns[0], R"({"threadId":"thread-)" + std::string(c.profile) +
                            R"(","input":[{"type":"text","text":")" + prompt + R"("}]})");
    EXPECT_TRUE(TempRootEmpty());
    // Without this the fake would go on from its old position instead of playing the first line of
    // the next script.
    std::filesystem::remove(script_ + ".turns");
  }
}

// The turn completes without a message, so the answer is an empty string and yet a success, and
// the partial text is not cleared. That lets the test read what the bound left of 80,000 streamed
// bytes.
TEST_F(AgentTurnTest, PartialOutputOverItsBoundKeepsTheLatest) {
  Script({R"({"deltas":[")" + std::string(40000, 'a') + R"(",")" + std::string(40000, 'b') +
          R"("]})"});
  auto run = Run({.Kind = "execute"});
  Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
  ASSERT_THAT(answer, IsOk());
  EXPECT_EQ(*answer, "");
  const std::string partial = run->currentPartialText();
  // One-byte characters fill the bound exactly: 33 bytes of marker, the last 25,503 of the first
  // delta, and the 40,000 of the second.
  EXPECT_EQ(partial.size(), kMaxPartialTextBytes);
  EXPECT_THAT(partial, StartsWith("[Earlier partial output omitted]\naaa"));
  EXPECT_THAT(partial, EndsWith(std::string(40000, 'b')));
}

// A refused "turn/start" is tried again within the same run. Two refusals followed by a success
// leave no mark on the agent; a third refusal ends the run and makes the agent unavailable.
TEST_F(AgentTurnTest, TurnStartIsTriedThreeTimes) {
  const std::string refused = R"({"start_error":{"code":-32000,"message":"busy"}})";
  const struct {
    const char* name;
    std::vector<std::string> turns;
    // The second row scripts a single refusal, which the fake repeats for all three attempts.
    const char* answer;  // null: fails
  } cases[] = {
      {"third attempt", {refused, refused, R"({"text":"ok"})"}, "ok"},
      {"three refusals", {refused}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fake_log_);
    std::filesystem::remove(script_ + ".turns");
    // An empty reason clears the agent's unavailability, so that a mark from an earlier case
    // cannot decide the health checks of this one.
    worker_.agentUnavailable("codex", "", {});
    Script(c.turns);
    log_.str("");
    auto run = Run({.Kind = "execute"});
    Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
    EXPECT_EQ(Logged("turn").size(), 3u);
    EXPECT_THAT(log_.str(), HasSubstr("Codex turn/start failed (codex turn/start: busy); attempt 2 of 3"));
    // The worker's health map is guarded by this mutex, so it is held for the reads in both
    // branches.
    const std::scoped_lock lock(worker_.healthMu);
    if (c.answer != nullptr) {
      ASSERT_THAT(answer, IsOk());
      EXPECT_EQ(*answer, c.answer);
      EXPECT_EQ(worker_.health["codex"].reason, "");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().Is(errTurnStartFailed()));
      EXPECT_EQ(answer.error().message(),
                "Codex turn/start failed after 3 attempts; manual retry required");
      EXPECT_EQ(worker_.health["codex"].reason, "agent_unavailable");
      // The pauses between attempts moved the fake clock, but it stands still once the run has
      // returned. The end of the pause is therefore exactly 60 seconds from the present reading.
      EXPECT_EQ(worker_.health["codex"].until, clock_.Now() + kAgentFailurePause);
    }
  }
}

// Three ways a turn can fail without being a limit, an overload or a refusal. The first also shows
// the lease token being redacted, the second ends on the notification although the fake hangs, and
// the third falls back to the status because there is no error message.
TEST_F(AgentTurnTest, AFailedTurnOrAnErrorNotificationEndsTheTurn) {
  const struct {
    const char* name;
    const char* turn;
    const char* error;
  } cases[] = {
      {"failed turn", R"({"status":"failed","error":{"message":"model broke LEASE","codexErrorInfo":"other"}})",
       "Codex turn failed: model broke [redacted]"},
      {"error notification",
       R"({"notify":[{"method":"error","params":{"error":{"message":"stream broke"}}}],"hang":true})",
       "Codex turn failed: stream broke"},
      {"interrupted", R"({"status":"interrupted"})", "Codex turn failed: interrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(script_ + ".turns");
    Script({c.turn});
    auto run = Run({.Kind = "execute"});
    Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
    EXPECT_THAT(answer, ErrorContains(c.error));
    const std::scoped_lock lock(worker_.healthMu);
    // These count as failures of the agent itself, so it is marked unavailable, unlike after a
    // policy refusal or a usage limit.
    EXPECT_EQ(worker_.health["codex"].reason, "agent_unavailable");
  }
}

// The Claude row leaves the model empty and fails on its effort: an unset model is not held
// against the pattern, although validAgentModel refuses an empty string.
TEST_F(AgentTurnTest, ModelAndEffortAreCheckedBeforeAnyProgramStarts) {
  const struct {
    const char* agent;
    const char* model;
    const char* effort;
    const char* error;
  } cases[] = {
      {"codex", "bad model", "", R"(invalid agent model "bad model")"},
      {"codex", "gpt-5", "max", R"(invalid reasoning effort "max" for codex)"},
      {"claude", "", "minimal", R"(invalid reasoning effort "minimal" for claude)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto run = Run({.Kind = "execute", .Model = c.model, .Effort = c.effort}, c.agent);
    EXPECT_THAT(run->runAgent(Context::Background(), checkout_), ErrorContains(c.error));
  }
  // A started fake would have written its log, so the missing file shows that the checks came
  // first.
  EXPECT_FALSE(std::filesystem::exists(fake_log_));
}

// The scripted turn hangs after one delta, so it can end only by being cancelled. A question asked
// from the test's thread does that, and both the question and the turn return the cause
// errInputRequired.
TEST_F(AgentTurnTest, AQuestionUnderTheSuspensionProtocolEndsTheTurnWithTheInputError) {
  client_.SuspensionProtocol = true;
  Script({R"({"deltas":["thinking"],"hang":true})"});
  auto run = Run({.Kind = "execute"});
  // Written by the turn's thread and read after join(), which orders the two accesses without a
  // lock.
  Expected<std::string> answer = std::string();
  auto [ctx, stop] = Context::Background().WithCancel();
  // The init-capture gives the lambda its own copy of ctx, which is a structured binding here; the
  // other names are captured by reference and outlive the thread because it is joined in both
  // paths.
  std::thread turn([&, ctx = ctx] { answer = run->runAgent(ctx, checkout_); });
  // This deadline uses real time, since the fake process runs in real time and the fake clock
  // would not advance while the test polls.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (run->currentPartialText().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run->currentPartialText() != "thinking") {
    // The turn has to be cancelled and joined before FAIL returns: destroying a std::thread that
    // is still joinable terminates the whole test program.
    stop.Cancel();
    turn.join();
    FAIL() << "the turn never started";
  }
  {
    // The turn's thread sets browserCtx, so it is read under its mutex while that thread runs. It
    // must be present and still live at this point.
    const std::scoped_lock lock(run->browserMu);
    EXPECT_TRUE(run->browserCtx.has_value() && !run->browserCtx->Done());
  }
  const Status asked = run->askQuestion(Context::Background(), "q1", {});
  turn.join();
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().Is(errInputRequired()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(errInputRequired()));
  // The turn removes its context when it ends. No lock is needed now that its thread has been
  // joined.
  EXPECT_FALSE(run->browserCtx.has_value());
  const std::scoped_lock lock(worker_.healthMu);
  EXPECT_EQ(worker_.health["codex"].reason, "");  // not a failure of the agent
}

// Plays Claude's stream from a file and checks the answer or error, the arguments, the environment
// and the clean-up for each outcome. Failures come from the result line, from the exit status,
// from a missing result, or from a line that is too long.
TEST_F(AgentTurnTest, ClaudeTurnsStreamAndAnswerTheirResult) {
  // The second content item has no text. The partial text expected below is just "working", so
  // items other than text are passed over.
  const std::string assistant =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"working"},{"type":"tool_use"}]}})";
  // Two streams end without a line break: the error result must still be read as a line, and the
  // over-long one must be refused without waiting for its end. Its length is 2,097,153 bytes, one
  // over the bound of 2 << 20.
  const struct {
    const char* name;
    std::string stream;
    const char* exit;
    const char* answer;  // null: fails
    const char* error;
    bool hang = false;  // Claude keeps running after its output
  } cases[] = {
      {"result", assistant + "\n" + R"({"type":"result","is_error":false,"result":"all done"})" + "\n",
       "0", "all done", ""},
      {"error result", assistant + "\n" + R"({"type":"result","is_error":true,"result":"API Error: 500"})",
       "0", nullptr, "Claude turn failed: API Error: 500"},
      {"exit without a result", assistant + "\n", "3", nullptr,
       "Claude turn failed: exit status 3: fake claude: failing"},
      {"no result", assistant + "\n", "0", nullptr, "Claude turn failed: no result"},
      // The turn ends on the over-long line without waiting for Claude.
      {"a line over the bound", assistant + "\n" + std::string(kMaxClaudeLineBytes + 1, 'x'),
       "0", nullptr, "Claude turn failed: a stream line over 2097152 bytes", true},
  };
  // Stand for values inherited from an outer session. The logged environment must show the first
  // one gone and the second replaced by the worker's own time-out.
  worker_.Environment.push_back("CLAUDECODE=1");
  worker_.Environment.push_back("MCP_TOOL_TIMEOUT=5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fake_log_);
    std::ofstream(claude_script_, std::ios::trunc) << c.stream;
    // Two entries are added per case and two are removed after the turn. Keep the counts equal, or
    // the settings of one case would leak into the next or an older entry would be lost.
    worker_.Environment.push_back(std::string("FAKE_CLAUDE_EXIT=") + c.exit);
    worker_.Environment.push_back(c.hang ? "FAKE_CLAUDE_HANG=1" : "FAKE_CLAUDE_HANG=");
    auto run = Run({.Kind = "execute", .Model = "opus", .Plan = "p", .Prompt = "Do"}, "claude");
    // Bounds the case in which the fake keeps running, so a turn that failed to end on the long
    // line would not block the test for good.
    auto [ctx, stop] = Context::Background().WithTimeout(std::chrono::seconds(30));
    Expected<std::string> answer = run->runAgent(ctx, checkout_);
    worker_.Environment.pop_back();
    worker_.Environment.pop_back();
    if (c.answer != nullptr) {
      ASSERT_THAT(answer, IsOk());
      EXPECT_EQ(*answer, c.answer);
    } else {
      EXPECT_THAT(answer, ErrorContains(c.error));
    }
    // Unlike a completed Codex message, a Claude result does not clear the partial text; it stays
    // after success and failure alike.
    EXPECT_EQ(run->currentPartialText(), "working");
    const std::vector<std::string> args = Logged("claude");
    ASSERT_EQ(args.size(), 1u);
    // The whole argument list is compared, in order, so adding or moving an argument in
    // claudeTurnArgs has to be matched here.
    EXPECT_EQ(args[0], R"(["-p","Do\n\nApproved plan:\np","--output-format","stream-json",)"
                       R"("--verbose","--strict-mcp-config","--mcp-config","{\"mcpServers\":{}}",)"
                       R"("--setting-sources","","--settings","{\"disableAllHooks\":true}",)"
                       R"("--safe-mode","--no-session-persistence","--model","opus"])");
    EXPECT_THAT(ReadAll(fake_log_), HasSubstr("cwd " + checkout_ + "\n"));
    // Claude Code's own markers dropped, the MCP time-outs forced over inherited values.
    EXPECT_THAT(ReadAll(fake_log_), HasSubstr("\nenv - 172800000 172800000 0\n"));
    // Checked after failures too: the private directory has to go however the turn ended.
    EXPECT_TRUE(TempRootEmpty());
  }
}

// ---- usage limits, overload and policy refusals of a turn ----------------------------------

// The rate-limit snapshot fake_codex answers: the primary window `used` percent used,
// resetting at `reset`.
std::string Snapshot(int used, clock::Clock::WallTime reset) {
  // The snapshot gives its reset in whole seconds since the epoch, so a finer part of the time
  // would be cut off. Tests that compare resets for equality use whole minutes or hours from the
  // fake clock.
  const std::int64_t resets_at =
      std::chrono::duration_cast<std::chrono::seconds>(reset.time_since_epoch()).count();
  return R"({"rateLimits":{"limitId":"codex","primary":{"usedPercent":)" + std::to_string(used) +
         R"(,"resetsAt":)" + std::to_string(resets_at) + R"(,"windowDurationMins":300}}})";
}

// The same limit leads to three endings. An ordinary run waits and plays the turn again, a run
// that may be handed off returns quotaError with the reset, and a review is released. In each, the
// limit must not be recorded as a failure of the agent.
TEST_F(AgentTurnTest, AUsageLimitIsWaitedOutOrHandedOff) {
  const std::string limited =
      R"({"status":"failed","error":{"message":"limit","codexErrorInfo":"usageLimitExceeded"}})";
  const std::string rate_limits = tmp_.path() + "/rate-limits";
  worker_.Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + rate_limits);
  enum class Ends { kWaitedOut, kHandedOff, kReleased };
  // The chat row leaves `handoff` false, so its hand-off comes from the suspension protocol alone.
  const struct {
    const char* name;
    const char* kind;
    bool handoff;
    bool suspension;  // the server's suspension protocol
    Ends ends;
  } cases[] = {
      {"waited out", "execute", false, false, Ends::kWaitedOut},
      {"handed off", "execute", true, false, Ends::kHandedOff},
      {"chat under the suspension protocol", "chat", false, true, Ends::kHandedOff},
      {"review released", "review", false, false, Ends::kReleased},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client is shared by the cases, so the setting is written each time, also to turn it off
    // again for the review.
    client_.SuspensionProtocol = c.suspension;
    std::filesystem::remove(fake_log_);
    std::filesystem::remove(script_ + ".turns");
    auth_.requests.clear();
    log_.str("");
    // The second line is reached only by the run that waits; the other endings stop after one
    // turn, as the counts below show.
    Script({limited, R"({"text":"ok"})"});
    worker_.agentUnavailable("codex", "", {});
    const clock::Clock::WallTime start = clock_.Now();
    const clock::Clock::WallTime reset = start + std::chrono::hours(1);
    // The opening reading, the reading of the wait, the reading after it, the closing reading.
    std::ofstream(rate_limits, std::ios::trunc) << Snapshot(100, reset) << "\n"
                                                << Snapshot(100, reset) << "\n"
                                                << Snapshot(10, reset) << "\n";
    auto run = Run({.AgentHandoff = c.handoff, .Kind = c.kind, .Prompt = "Do"});
    Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
    const std::scoped_lock lock(worker_.healthMu);
    const agentHealth& health = worker_.health["codex"];
    if (c.ends == Ends::kReleased) {
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().Is(errReviewReleased()));
      EXPECT_EQ(Logged("turn").size(), 1u);
      EXPECT_EQ(health.reason, "codex_limit");
      EXPECT_EQ(health.until, reset);
      // The release is preceded by a report of the limit, but there is no "resumed", because this
      // run does not go on.
      EXPECT_THAT(EventKinds(), ::testing::ElementsAre("rate_limited"));
    } else if (c.ends == Ends::kHandedOff) {
      ASSERT_FALSE(answer);
      const quotaError* quota = answer.error().As<quotaError>();
      ASSERT_NE(quota, nullptr);
      EXPECT_EQ(quota->Reset, reset);
      EXPECT_EQ(Logged("turn").size(), 1u);
      EXPECT_EQ(health.reason, "codex_limit");  // not overwritten as a failure of the agent
      EXPECT_EQ(health.until, quota->Reset);
      EXPECT_THAT(EventKinds(), Not(::testing::Contains("rate_limited")));
    } else {
      ASSERT_THAT(answer, IsOk());
      EXPECT_EQ(*answer, "ok");
      EXPECT_EQ(Logged("turn").size(), 2u);
      // The wait took place on the fake clock, which moved past the reset while hardly any real
      // time went by.
      EXPECT_GE(clock_.Now() - start, std::chrono::hours(1));
      EXPECT_THAT(EventKinds(), ::testing::ElementsAre("rate_limited", "resumed"));
      // The time printed is the fake clock's first reading, 22:13:20, plus one hour. It holds
      // because this case runs first, before a wait has moved the clock.
      EXPECT_THAT(log_.str(), HasSubstr("Codex limit reached; waiting until 2023-11-14T23:13:20Z"));
      EXPECT_THAT(log_.str(), HasSubstr("Codex limit reset; resuming"));
      EXPECT_EQ(health.reason, "");
      ASSERT_TRUE(health.limits.has_value());
      ASSERT_EQ(health.limits->Windows.size(), 1u);
      // Windows keep what remains, not what was used: a reading of 10 percent used becomes 90.
      EXPECT_EQ(health.limits->Windows[0].Remaining, 90);
    }
  }
}

// The limit has to pass through the execution loop unchanged, as a quotaError the caller can act
// on, instead of being turned into a blocked result or another prompt.
TEST_F(AgentTurnTest, AnExecuteRunHandsItsUsageLimitToItsCaller) {
  const std::string rate_limits = tmp_.path() + "/rate-limits";
  const clock::Clock::WallTime reset = clock_.Now() + std::chrono::minutes(30);
  std::ofstream(rate_limits) << Snapshot(100, reset) << "\n";
  worker_.Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + rate_limits);
  // Here the error info is an object whose key names the limit, and there is no message. This form
  // must be recognised like the plain string used in the test above.
  Script({R"({"status":"failed","error":{"codexErrorInfo":{"usage_limit_reached":{}}}})"});
  auto run = Run({.AgentHandoff = true, .TaskBranch = true, .Kind = "execute", .Plan = "p",
                  .Prompt = "Do"});
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_FALSE(summary);
  const quotaError* quota = summary.error().As<quotaError>();
  ASSERT_NE(quota, nullptr);
  EXPECT_EQ(quota->Reset, reset);
  EXPECT_EQ(run->prompt, "");  // restored
}

// Overload may arrive as a failed turn or as an error notification, and both count towards the
// same three turns. A turn that succeeds on the third attempt still gives its answer.
TEST_F(AgentTurnTest, ModelOverloadIsWaitedForAtMostThreeTurns) {
  const std::string overloaded =
      R"({"status":"failed","error":{"message":"busy","codexErrorInfo":"serverOverloaded"}})";
  const std::string notified =
      R"({"notify":[{"method":"error","params":{"error":{"message":"busy","code":"server_is_overloaded"}}}],"hang":true})";
  const struct {
    const char* name;
    std::vector<std::string> turns;
    // Tells which wait to measure: calls of the replaced function, or time passed on the worker's
    // clock.
    bool own_wait;       // the execution's capacityWait instead of the worker's clock
    const char* answer;  // null: overloaded
    std::size_t played = 3;
  } cases[] = {
      {"three overloads", {overloaded}, false, nullptr},
      {"an overload notified, then an answer", {notified, overloaded, R"({"text":"ok"})"}, false,
       "ok"},
      {"the execution's own wait", {overloaded}, true, nullptr},
      // The message of the overloaded turn is not the answer of the next one.
      {"a message before the overload",
       {R"({"text":"stale","status":"failed","error":{"codexErrorInfo":"serverOverloaded"}})",
        "{}"},
       false, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fake_log_);
    std::filesystem::remove(script_ + ".turns");
    worker_.agentUnavailable("codex", "", {});
    Script(c.turns);
    const clock::Clock::WallTime start = clock_.Now();
    auto run = Run({.Kind = "execute"});
    int waits = 0;
    if (c.own_wait) {
      // Replaces the wait for capacity and returns at once, so the clock must not move in this
      // case.
      run->capacityWait = [&waits](const Context&, Codex&) -> Status {
        ++waits;
        return Ok();
      };
    }
    Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
    EXPECT_EQ(Logged("turn").size(), c.played);
    if (c.own_wait) {
      // Three turns have two waits between them; the third overload ends the run without waiting
      // again.
      EXPECT_EQ(waits, 2);
      EXPECT_EQ(clock_.Now(), start);
    } else {
      // The same count for the built-in wait: three turns need at least two waits, and the two
      // turns of the last case at least one.
      EXPECT_GE(clock_.Now() - start, static_cast<int>(c.played - 1) * kCapacityWait);
    }
    if (c.answer != nullptr) {
      ASSERT_THAT(answer, IsOk());
      // In the last case the second turn says nothing, so the answer must be empty. Getting
      // "stale" here would mean that text had been carried over from the overloaded turn.
      EXPECT_EQ(*answer, c.answer);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().Is(errCodexOverloaded()));
    EXPECT_EQ(answer.error().message(),
              "Codex model overloaded after 3 attempts; manual resume required");
    const std::scoped_lock lock(worker_.healthMu);
    EXPECT_EQ(worker_.health["codex"].reason, "agent_unavailable");
  }
}

// A refusal is not retried, so a single turn is logged. The payload is logged as a quoted string
// with the lease token replaced, which explains the escaped quotes in the expected text.
TEST_F(AgentTurnTest, APolicyRefusalEndsTheRunWithItsPayloadLogged) {
  Script({R"({"status":"failed","error":{"message":"refused for LEASE","codexErrorInfo":"cyber_policy"}})"});
  auto run = Run({.Kind = "execute"});
  Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(errAgentPolicyRejected()));
  EXPECT_EQ(Logged("turn").size(), 1u);
  EXPECT_THAT(log_.str(), HasSubstr(R"(Codex policy rejection: "{\"message\":\"refused for [redacted]\",\"codexErrorInfo\":\"cyber_policy\"}")"));
  const std::scoped_lock lock(worker_.healthMu);
  EXPECT_EQ(worker_.health["codex"].reason, "");  // a refusal is no failure of the agent
}

// Sends three updates during one turn. The named and the unnamed one are merged into the same
// limits, the one for another id is ignored, and the two failed readings around the turn do not
// erase what the updates brought.
TEST_F(AgentTurnTest, RateLimitNotificationsOfCodexAreRecordedAndTheQuotaReadAroundTheTurn) {
  const std::string update =
      R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"limitId":"codex","primary":{"usedPercent":25,"windowDurationMins":300}}}})";
  const std::string unnamed =
      R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"secondary":{"usedPercent":40}}}})";
  const std::string other =
      R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"limitId":"other","primary":{"usedPercent":99}}}})";
  Script({R"({"notify":[)" + update + "," + unnamed + "," + other + R"(],"text":"ok"})"});
  auto run = Run({.Kind = "execute"});
  ASSERT_THAT(run->runAgent(Context::Background(), checkout_), IsOk());
  std::vector<std::string> reads;
  for (const std::string& method : Logged("method")) {
    if (method == "account/rateLimits/read") reads.push_back(method);
  }
  EXPECT_EQ(reads.size(), 2u);  // when the app-server started and when the turn ended
  const std::scoped_lock lock(worker_.healthMu);
  const std::optional<agentLimits>& limits = worker_.health["codex"].limits;
  ASSERT_TRUE(limits.has_value());
  // The unnamed update carries just a secondary window, and the primary one of the earlier update
  // must survive it.
  ASSERT_EQ(limits->Windows.size(), 2u);
  EXPECT_EQ(limits->Windows[0].Name, "primary");
  // 25 percent used leaves 75. Had the update for "other" been taken, 1 would be left.
  EXPECT_EQ(limits->Windows[0].Remaining, 75);
  EXPECT_EQ(limits->Windows[0].DurationMins, 300);
  EXPECT_EQ(limits->Windows[0].Source, "codex_rpc");
  EXPECT_EQ(limits->Windows[1].Name, "secondary");
  EXPECT_EQ(limits->Windows[1].Remaining, 60);
  // fake_codex answers no reading here: both attempts failed, the windows stay.
  EXPECT_EQ(limits->FetchError, "limits_read_failed");
}

// Claude's limit is found either by its error type or by the wording of its result. A retry-after
// sets the reset; without one it is 60 seconds from now, and the number at the end of the plain
// message has no effect.
TEST_F(AgentTurnTest, ClaudeUsageLimitsAreReportedWithTheirRetryAfter) {
  const std::string hinted =
      R"({"type":"result","is_error":true,"result":"rate limited","error":{"type":"rate_limit_exceeded","retry_after_seconds":120}})";
  const std::string plain =
      R"({"type":"result","is_error":true,"result":"Claude AI usage limit reached|1767000000"})";
  const std::string done = R"({"type":"result","is_error":false,"result":"done"})";
  const struct {
    const char* name;
    std::string first;
    bool handoff;
    std::chrono::seconds reset_in;
  } cases[] = {
      {"retry-after handed off", hinted, true, std::chrono::seconds(120)},
      {"no hint handed off", plain, true, std::chrono::seconds(60)},
      {"waited out in place", plain, false, std::chrono::seconds(60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fake_log_);
    // The fake counts its calls in this file and plays the file ending in ".2" on the second one,
    // so the count has to restart for each case.
    std::filesystem::remove(claude_script_ + ".calls");
    auth_.requests.clear();
    log_.str("");
    worker_.agentUnavailable("claude", "", {});
    std::ofstream(claude_script_, std::ios::trunc) << c.first << "\n";
    std::ofstream(claude_script_ + ".2", std::ios::trunc) << done << "\n";
    const clock::Clock::WallTime start = clock_.Now();
    auto run = Run({.AgentHandoff = c.handoff, .Kind = "execute", .Prompt = "Do"}, "claude");
    Expected<std::string> answer = run->runAgent(Context::Background(), checkout_);
    if (c.handoff) {
      ASSERT_FALSE(answer);
      const quotaError* quota = answer.error().As<quotaError>();
      ASSERT_NE(quota, nullptr);
      // Exact, because a run that is handed off does not wait and the clock still stands at
      // `start`.
      EXPECT_EQ(quota->Reset, start + c.reset_in);
      EXPECT_EQ(Logged("claude").size(), 1u);
      const std::scoped_lock lock(worker_.healthMu);
      EXPECT_EQ(worker_.health["claude"].reason, "claude_limit");
      EXPECT_EQ(worker_.health["claude"].until, quota->Reset);
    } else {
      ASSERT_THAT(answer, IsOk());
      EXPECT_EQ(*answer, "done");
      EXPECT_EQ(Logged("claude").size(), 2u);
      // The run waited in place until the assumed reset, then started the program a second time,
      // which is why two argument lists are logged.
      EXPECT_GE(clock_.Now() - start, c.reset_in);
      EXPECT_THAT(EventKinds(), ::testing::ElementsAre("rate_limited", "resumed"));
      EXPECT_THAT(log_.str(), HasSubstr("Claude limit reached; waiting until"));
      const std::scoped_lock lock(worker_.healthMu);
      EXPECT_EQ(worker_.health["claude"].reason, "");
    }
  }
}

// ---- the execution loop against fake_codex --------------------------------------------------

constexpr char kCompleted[] = R"({"status":"completed","summary":"done","questions":[]})";

// A Markdown fence around valid JSON is enough for the answer to be refused. The agent is then
// asked to classify its work instead of doing it again, so the second prompt repeats the first
// one, quotes the refused answer and forbids changes.
TEST_F(AgentTurnTest, AFencedAnswerGetsOneClassificationPrompt) {
  Script({R"({"write":{"path":"edited.txt","content":"new"},"text":)" +
              json::WriteCompact(json::Value("```json\n" + std::string(kCompleted) + "\n```")) + "}",
          Says(kCompleted)});
  auto run = Run({.Kind = "execute", .Plan = "1. x", .Prompt = "Do"});
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_THAT(summary, IsOk());
  EXPECT_EQ(*summary, "done");
  // The file was written in the first turn, whose answer was refused; the work itself is kept.
  EXPECT_EQ(ReadAll(checkout_ + "/edited.txt"), "new");
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], "Do\n\nApproved plan:\n1. x");
  EXPECT_EQ(prompts[1], "Do\n\nApproved plan:\n1. x\n\nPrevious final response:\n```json\n" +
                            std::string(kCompleted) +
                            "\n```\n\nClassify the existing work without changing files or "
                            "running commands. " + std::string(outcomeFormatInstruction));
  // The loop borrows run->prompt for its follow-up turns and has to put the earlier value back.
  EXPECT_EQ(run->prompt, "");
}

// The classification prompt is given once. The script's single line makes the second answer as bad
// as the first, and the run ends as blocked, with the reason for the refusal in Detail.
TEST_F(AgentTurnTest, ASecondRejectedAnswerBlocksTheRun) {
  Script({Says("done, trust me")});
  auto run = Run({.Kind = "execute", .Prompt = "Do"});
  // With a continuation set, the first prompt is that text and not the lease's prompt. This also
  // gives the restore at the end a value that is not empty.
  run->prompt = "Continue";
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_FALSE(summary);
  const executionBlocked* blocked = summary.error().As<executionBlocked>();
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(summary.error().message(), "execution_result_rejected");
  EXPECT_THAT(blocked->Detail, StartsWith("invalid execution result: "));
  EXPECT_EQ(Prompts().size(), 2u);
  EXPECT_EQ(Prompts()[0], "Continue");
  EXPECT_EQ(run->prompt, "Continue");  // restored
}

// "blocked" is a valid outcome, not a refused answer: the agent's summary becomes the error
// message, and a null question list is accepted.
TEST_F(AgentTurnTest, ABlockedAnswerEndsAsBlockedWithItsSummary) {
  Script({Says(R"({"status":"blocked","summary":"needs a key","questions":null})")});
  auto run = Run({.Kind = "execute", .Prompt = "Do"});
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "needs a key");
  ASSERT_NE(summary.error().As<executionBlocked>(), nullptr);
  EXPECT_EQ(summary.error().As<executionBlocked>()->Outcome.Status, "blocked");
}

// When the worker has recorded commands, even a valid answer is held back once and the agent is
// shown the results. The second answer is identical and is accepted, so the evidence prompt cannot
// repeat without end.
TEST_F(AgentTurnTest, RecordedCommandsGetTheEvidencePromptOnce) {
  Script({Says(kCompleted)});
  auto run = Run({.Kind = "execute", .Prompt = "Do"});
  {
    // scriptMu guards the recorded results. The block gives it up before the run is used again
    // below.
    const std::scoped_lock lock(run->scriptMu);
    appendCommandResult(run->scriptResults,
                        {.ScriptID = "s1", .Command = "run:script", .Args = {"--path=t"},
                         .ExitCode = 1, .OutputHash = "h"});
  }
  // Taken from the run rather than written out, so the test pins where the table appears and not
  // how it is laid out.
  const std::string table = run->commandResults();
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_THAT(summary, IsOk());
  // The results are also appended to the summary under their own label, so a failed command (exit
  // code 1 here) shows even though the agent reported the work as done.
  EXPECT_EQ(*summary, "done\n\n[worker:recorded_command_results]\n" + table);
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  // The plan is empty but its heading is still written, which accounts for the three line breaks
  // in a row.
  EXPECT_EQ(prompts[1], "Do\n\nApproved plan:\n\n\nPrevious final response:\n" +
                            std::string(kCompleted) +
                            "\n\nAuthoritative worker command results (latest 20, this "
                            "execution):\n" + table +
                            "\nReconcile your report with these results. A connection timeout "
                            "does not mean the command never finished. Diagnose failed checks "
                            "and finish required verification, or describe the concrete "
                            "remaining blocker. Do not stage or commit files; the worker owns "
                            "Git publication. " + std::string(outcomeFormatInstruction));
}

// A "waiting" answer becomes a question event. The control reply then answers it, and the next
// prompt carries the status, summary, questions and answer back to the agent, because it is sent
// as a turn of its own.
TEST_F(AgentTurnTest, AWaitingAnswerIsAskedAndItsAnswerContinuesTheRun) {
  const std::string waiting =
      R"({"status":"waiting","summary":"which db?","questions":[{"id":"db","question":"Which database?","options":[{"label":"pg","description":""}]}]})";
  Script({Says(waiting), Says(kCompleted)});
  {
    const std::scoped_lock lock(mu_);
    // Holds raw JSON, which Answer() parses for each question. It reaches the prompt in compact
    // form, not as a plain string.
    answer_ = R"({"choice":"pg"})";
  }
  auto run = Run({.Kind = "execute", .Prompt = "Do"});
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_THAT(summary, IsOk());
  EXPECT_EQ(*summary, "done");
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_THAT(questions_[0], StartsWith("outcome-"));
  // The agent's own id "db" names one question inside the request; the request itself gets a new
  // id of a fixed length after the prefix.
  EXPECT_EQ(questions_[0].size(), std::string("outcome-").size() + 36);
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1],
            "Do\n\nApproved plan:\n\n\nPrevious execution status: waiting\nwhich db?\nQuestions:\n"
            R"({"questions":[{"id":"db","question":"Which database?","options":[{"label":"pg","description":""}]}]})"
            "\nUser answer:\n{\"choice\":\"pg\"}");
  EXPECT_THAT(EventKinds(), ::testing::ElementsAre("question", "answer_applied"));
}

// Expiry blocks the run whether the question came from a waiting answer or from a tool during the
// turn. In the second case the agent even reports completion, and the open question still
// outweighs it.
TEST_F(AgentTurnTest, AnExpiredQuestionBlocksTheRun) {
  const std::string waiting =
      R"({"status":"waiting","summary":"which db?","questions":[{"id":"db","question":"Which?","options":[]}]})";
  const struct {
    const char* name;
    bool during_turn;
    const char* summary;
    std::vector<std::string> events;
  } cases[] = {
      {"waiting outcome", false, "which db?", {"question"}},
      {"question of the turn", true, "", {"question", "state"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(script_ + ".turns");
    auth_.requests.clear();
    {
      // Questions of the previous case must go, or the control reply would expire their ids again
      // in this one.
      const std::scoped_lock lock(mu_);
      questions_.clear();
      expire_ = true;
    }
    Script({Says(c.during_turn ? kCompleted : waiting.c_str())});
    auto run = Run({.Kind = "execute", .Prompt = "Do"});
    if (c.during_turn) {
      // A question the agent's tools asked while the turn ran.
      ASSERT_THAT(run->askQuestion(Context::Background(), "tool-q", {{"question", "Sure?"}}), IsOk());
    }
    Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
    ASSERT_FALSE(summary);
    const executionBlocked* blocked = summary.error().As<executionBlocked>();
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(summary.error().message(), "question_expired");
    // A waiting outcome brings its own summary along. For a question of the turn there is none,
    // since the agent's report was not accepted.
    EXPECT_EQ(blocked->Summary, c.summary);
    // The expiry of a question of the turn is reported in a "state" event; the waiting outcome
    // sends nothing after its question.
    EXPECT_EQ(EventKinds(), c.events);
    // The reported expiry forgets the question of the turn.
    if (c.during_turn) {
      EXPECT_EQ(run->pendingExecutionQuestion().first, "");
    }
  }
}

// While a question is open the turn's answer is not judged, so text that is not JSON costs no
// classification prompt. The next prompt quotes it as not accepted and adds the question and its
// answer.
TEST_F(AgentTurnTest, AQuestionOfTheTurnIsAnsweredBeforeTheAnswerCounts) {
  Script({Says("not json while waiting"), Says(kCompleted)});
  {
    const std::scoped_lock lock(mu_);
    answer_ = R"("yes")";
  }
  auto run = Run({.Kind = "execute", .Prompt = "Do"});
  ASSERT_THAT(run->askQuestion(Context::Background(), "tool-q", {{"question", "Sure?"}}), IsOk());
  Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
  ASSERT_THAT(summary, IsOk());
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  // The question appears with its request_id added to the fields given to askQuestion.
  EXPECT_EQ(prompts[1],
            "Do\n\nApproved plan:\n\n\nPrevious final response (not accepted while a question was "
            "open):\nnot json while waiting\nQuestions:\n"
            R"({"question":"Sure?","request_id":"tool-q"})"
            "\nUser answer:\n\"yes\"");
}

// A tool run has to deliver a report in which a finding has all its fields. The loose one lacks
// cause, fix and verification and fails the run with an ordinary error, not as executionBlocked.
TEST_F(AgentTurnTest, AToolRunsReportIsCheckedStrictlyAndKept) {
  const std::string strict =
      R"({"method":"grep","findings":[{"problem":"p","evidence":"e","cause":"c","fix":"f","verification":"v"}]})";
  const std::string loose = R"({"method":"grep","findings":[{"problem":"p","evidence":"e"}]})";
  for (const std::string& report : {strict, loose}) {
    SCOPED_TRACE(report);
    std::filesystem::remove(script_ + ".turns");
    Script({Says(R"({"tool_result":)" + report + R"(,"status":"completed","summary":"ok","questions":[]})")});
    auto run = Run({.Tool = ToolContext{.ID = "t1"}, .Kind = "execute", .Prompt = "Do"});
    Expected<std::string> summary = run->runExecutionAgent(Context::Background(), checkout_);
    if (report == strict) {
      ASSERT_THAT(summary, IsOk());
      // The report is stored on the lease's Tool with the same text the agent gave, keys in the
      // same order.
      EXPECT_EQ(run->lease.Run->Tool->Result.text, strict);
    } else {
      EXPECT_THAT(summary, ErrorContains("invalid tool finding"));
      EXPECT_EQ(summary.error().As<executionBlocked>(), nullptr);
    }
  }
}

}  // namespace
}  // namespace vorn::aiworker
