// Dashboard chat runs carried to their end against the fake worker API, through an agent lane
// and through a chat slot, with fake_codex as the agent.

#include "scripts/sservices/aiworker/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/json/reader.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vorn::testing::IsOk;

constexpr char kChatID[] = "5c6d7e8f-0000-4000-8000-0000000000cc";

// Runs the worker against the fake API while the agent is a real child process, fake_codex. The
// script file tells that process how its turn goes and the log file records what it was asked, so
// Script() and AddChat() come before the run is started.
class ChatRunTest : public RunGitTest {
 protected:
  void SetUp() override {
    RunGitTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function; without this check the
    // lines below would use a fixture that is half set up.
    if (HasFatalFailure()) return;
    worker_->Root = tmp_.path() + "/root";
    std::filesystem::create_directories(worker_->Root);
    std::filesystem::create_directories(tmp_.path() + "/t");
    worker_->TempDir = tmp_.path() + "/t";
    worker_->Launcher = &agents_;
    worker_->Agents = {{"codex", {.Binary = VORN_FAKE_CODEX, .Execute = 1}}};
    // The fake agent gets the test's own environment plus the two variables that tell it where its
    // script and log are.
    worker_->Environment = ProcessEnvironment();
    worker_->Environment.push_back("FAKE_CODEX_SCRIPT=" + script_);
    worker_->Environment.push_back("FAKE_CODEX_LOG=" + fake_log_);
    // The base state is a chat served by an agent lane; the chat slot test turns the pool protocol
    // on for itself.
    client_->ChatProtocol = true;
    client_->PoolProtocol = false;
  }

  // Replaces any earlier script. The temporary stream closes at the end of the statement, so the
  // file is complete before an agent can read it.
  void Script(const std::string& turn) { std::ofstream(script_, std::ios::trunc) << turn << "\n"; }
  void AddChat() {
    api_->AddRun(aiworker::Run{.ID = kChatID, .Kind = "chat", .Prompt = "What changed?"});
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const Update& update : api_->events(kChatID)) out.push_back(update.Kind);
    return out;
  }
  // The chat calls of `operation` sent so far, parsed.
  std::vector<json::Value> ChatBodies(std::string_view operation) const {
    return Bodies("/chat/" + std::string(operation));
  }

  process::PosixProcessLauncher agents_;
  std::string script_ = tmp_.path() + "/script.jsonl";
  std::string fake_log_ = tmp_.path() + "/fake.log";
};

TEST_F(ChatRunTest, ALaneCarriesAChatRunToItsAnswer) {
  Script(R"({"text":"Nothing yet."})");
  AddChat();
  auto [ctx, cancel] = ctx_.WithCancel();
  std::jthread lane([&, ctx = ctx] {
    EXPECT_THAT(worker_->serveLane(ctx, "codex", "execute"), IsOk());
  });
  // The run has ended once its answer arrived and its directory is gone.
  const std::string chats = worker_->Root + "/" + kFixtureWorker + "/.chats/" + kChatID;
  // Waits at most 400 * 25 ms = 10 s. Both conditions are needed: before the run starts the
  // directory does not exist yet, and the answer is sent before the directory is removed, so
  // either one alone could end the wait too early.
  for (int i = 0; i < 400 && (Kinds().size() < 2 || std::filesystem::exists(chats)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // serveLane goes on until its context ends and then returns without an error. The join comes
  // before the checks, so the lane no longer runs while they read its results.
  cancel.Cancel();
  lane.join();

  EXPECT_THAT(Log(), HasSubstr("Task finished"));
  EXPECT_THAT(Kinds(), ElementsAre("state", "message"));
  const std::vector<Update> events = api_->events(kChatID);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Status, "running");
  EXPECT_EQ(events[1].Status, "completed");
  EXPECT_EQ(json::Parse(events[1].Data.text)->Find("text")->IfString(), "Nothing yet.");
  // The events went through the chat call, each with the run's id as the turn.
  const std::vector<json::Value> bodies = ChatBodies("events");
  ASSERT_EQ(bodies.size(), 2u);
  for (const json::Value& body : bodies) {
    EXPECT_EQ(*body.Find("turn_id"), json::Value(kChatID));
  }
  // The agent answered the prompt as it stands, read-only, in the chat's own directory, which
  // is gone afterwards.
  std::ifstream log(fake_log_);
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(all, HasSubstr(R"("profile":"plan")"));
  EXPECT_THAT(all, HasSubstr(R"("text":"What changed?")"));
  EXPECT_THAT(all, HasSubstr("/.chats/" + std::string(kChatID)));
  EXPECT_FALSE(std::filesystem::exists(chats));
}

TEST_F(ChatRunTest, AChatSlotReportsAFailingAgent) {
  client_->PoolProtocol = true;
  Script(R"({"status":"failed","error":{"message":"the model went away"}})");
  AddChat();
  // The attempt runs on this thread and returns when the chat has ended, so no polling is needed
  // here.
  const Status result = worker_->poolAttempt(ctx_, "chat", true, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message(), HasSubstr("the model went away"));
  const std::vector<Update> events = api_->events(kChatID);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, "state");
  EXPECT_EQ(events[1].Kind, "error");
  EXPECT_EQ(events[1].Status, "failed");
  // The agent's own message is in the returned status, while the event carries only this general
  // code.
  EXPECT_EQ(events[1].Error, "worker_operation_failed");
  // The claim was the chat pool's.
  const std::vector<json::Value> claims = ChatBodies("claim");
  ASSERT_FALSE(claims.empty());
  EXPECT_EQ(*claims.front().Find("pool_protocol"), json::Value(true));
  // The pool is called "chat", but the claim names the agent that will answer.
  EXPECT_EQ(*claims.front().Find("agent"), json::Value("codex"));
}

TEST_F(ChatRunTest, AQuestionUnderTheSuspensionProtocolSuspendsTheChat) {
  client_->SuspensionProtocol = true;
  // The agent sends one piece of text and then never finishes, so only the question can end the
  // turn.
  Script(R"({"deltas":["thinking"],"hang":true})");
  AddChat();
  // Claimed directly and not through a lane, because the test needs the execution itself to ask
  // the question on it.
  Expected<Lease> lease =
      client_->ChatClaim(ctx_,
                         {.WorkerID = kFixtureWorker, .Lease = "chat-lease", .Agent = "codex"});
  ASSERT_TRUE(lease.has_value() && lease->Run.has_value());
  execution run(*worker_, "codex", std::move(*lease));
  // Written by the chat thread and read only after the join, so it needs no lock.
  Status result = Ok();
  std::thread chat([&] { result = run.executeChat(ctx_); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Partial text shows that the turn is under way, so the question interrupts a running agent. The
  // limit of 30 s keeps a broken run from waiting here for ever.
  while (run.currentPartialText().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Status asked = run.askQuestion(ctx_, "q1", {});
  chat.join();
  // The two sides see different errors: the asker gets errInputRequired, while executeChat
  // suspends the chat and returns errRunReleased.
  EXPECT_TRUE(!asked.has_value() && asked.error().Is(errInputRequired()));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errRunReleased()));
  const std::vector<json::Value> suspended = ChatBodies("suspend");
  ASSERT_EQ(suspended.size(), 1u);
  EXPECT_EQ(*suspended[0].Find("turn_id"), json::Value(kChatID));
  const json::Value* update = suspended[0].Find("update");
  ASSERT_NE(update, nullptr);
  // A usage limit would give its code and reset time here; a question gives an empty reason and
  // leaves resume_at out.
  EXPECT_EQ(*update->Find("data")->Find("reason"), json::Value(""));
  EXPECT_EQ(update->Find("resume_at"), nullptr);
  // No error was reported: the chat goes on once the question is answered.
  EXPECT_THAT(Kinds(), ::testing::Not(::testing::Contains("error")));
}

}  // namespace
}  // namespace vorn::aiworker
