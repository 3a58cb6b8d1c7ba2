// The agent turn: its prompt and partial output, the model checks, and whole turns against
// fake_codex (as Codex and as Claude) scripted per test.

#include "scripts/sservices/aiworker/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/gosem/utf8.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::StartsWith;

class AgentPromptTest : public ::testing::Test {
 protected:
  AgentPromptTest()
      : auth_([](const Context&, const SeenRequest&) {
          return FakeResponse{.status = 200, .body = "{}"};
        }),
        client_(auth_),
        worker_(client_, clock_) {}

  execution Run(aiworker::Run run) { return execution(worker_, "codex", Lease{.Run = run}); }

  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  Worker worker_;
};

TEST_F(AgentPromptTest, ByKindPlanTurnContinuationAndAttachments) {
  const std::vector<TaskAttachment> files = {
      {.ID = "a1", .Name = "spec.pdf", .MediaType = "application/pdf", .Size = 1234},
      {.ID = "a2", .Name = "logo.png", .MediaType = "image/png", .Size = 5}};
  const std::string list =
      "\n\nTask attachments:\n- spec.pdf (application/pdf, 1234 bytes) in .vorn/attachments\n"
      "- logo.png (image/png, 5 bytes) in .vorn/attachments";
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
    run.prompt = c.continuation;
    EXPECT_EQ(run.agentPrompt(c.plan_turn), c.want);
  }
}

TEST_F(AgentPromptTest, PartialTextKeepsTheLatestBytesOnWholeCharacters) {
  execution run = Run({.Kind = "execute"});
  run.addPartialText("hello ");
  run.addPartialText("world");
  EXPECT_EQ(run.currentPartialText(), "hello world");
  // 70,000 bytes of two-byte characters: the latest kept, the cut on a character.
  std::string big;
  for (int i = 0; i < 35000; ++i) big += "é";
  run.addPartialText(big);
  const std::string kept = run.currentPartialText();
  EXPECT_LE(kept.size(), kMaxPartialTextBytes);
  EXPECT_GE(kept.size(), kMaxPartialTextBytes - 1);
  EXPECT_THAT(kept, StartsWith("[Earlier partial output omitted]\n"));
  EXPECT_TRUE(gosem::ValidString(kept));
  run.addPartialText("end");
  EXPECT_THAT(run.currentPartialText(), StartsWith("[Earlier partial output omitted]\né"));
  run.clearPartialText();
  EXPECT_EQ(run.currentPartialText(), "");
}

TEST(AgentModelTest, ModelsAndEfforts) {
  EXPECT_TRUE(validAgentModel("gpt-5.1-codex"));
  EXPECT_TRUE(validAgentModel("anthropic/claude:opus@2[1m]"));
  EXPECT_TRUE(validAgentModel(std::string(100, 'm')));
  EXPECT_FALSE(validAgentModel(std::string(101, 'm')));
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
  EXPECT_FALSE(validReasoningEffort("other", "low"));
}

}  // namespace
}  // namespace vorn::aiworker
