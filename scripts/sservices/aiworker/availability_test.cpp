/*
 * Tests how a worker works out the capacity and free slots of its agents, and what it sends in
 * heartbeats and claims. The fixture joins the worker to a fake requester, which answers with the
 * current `reply_` and records what it was sent, and to a fake clock that a test advances by hand.
 * Tests set protocol flags on the client or state on the worker, then read availability(),
 * agentReady() or a recorded body. Recorded requests add up over a test, so the index given to
 * Sent() follows the order of calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "scripts/sservices/aiworker/run.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorn::testing::IsOk;

// The map is written with codex first, yet the lanes come out by kind and then by agent name, one
// entry per lane: 1 + 1 execute lanes, then 0 + 4 plan lanes, six in all. An agent whose counts
// are both 0 adds none.
TEST(LanesTest, AgentsSortedExecuteLanesBeforePlanLanes) {
  const AgentMap agents{{"codex", {.Binary = "codex", .Execute = 1, .Plan = 4}},
                        {"claude", {.Binary = "claude", .Execute = 1, .Plan = 0}}};
  const std::vector<lane> want{{"claude", "execute"}, {"codex", "execute"}, {"codex", "plan"},
                               {"codex", "plan"},     {"codex", "plan"},    {"codex", "plan"}};
  EXPECT_EQ(lanes(agents), want);
  EXPECT_THAT(lanes({}), IsEmpty());
  EXPECT_THAT(lanes({{"codex", {.Binary = "codex"}}}), IsEmpty());
}

// A worker whose agents run /bin/sh (found on the search path "/bin").
class AvailabilityTest : public ::testing::Test {
 protected:
  // The callback reads `reply_` when a request arrives, so a test changes the next answer by
  // assigning to it between calls.
  AvailabilityTest()
      : auth_([this](const Context&, const SeenRequest&) { return reply_; }),
        client_(auth_),
        worker_(client_, clock_) {
    worker_.SearchPath = "/bin";
    worker_.Agents = {{"claude", {.Binary = "sh", .Execute = 1, .Plan = 0}},
                      {"codex", {.Binary = "sh", .Execute = 1, .Plan = 4}}};
    worker_.Drain = &drain_;
  }

  // Returns a reference into `all`. With a temporary, as in Of(worker_.availability(),
  // "codex").Free, it holds until the end of that statement, so read a field there or copy the
  // entry; do not keep the reference.
  const agentAvailability& Of(const std::vector<agentAvailability>& all, std::string_view agent) {
    for (const agentAvailability& a : all) {
      if (a.Agent == agent) return a;
    }
    ADD_FAILURE() << "no entry for " << agent;
    return all.front();
  }

  // The member `key` of the body of request `i`, as compact JSON; "" when absent.
  std::string Sent(std::size_t i, std::string_view key) const {
    Expected<json::Value> body = json::Parse(auth_.requests.at(i).body);
    EXPECT_THAT(body, IsOk());
    const json::Value* member = body->Find(key);
    // String values keep their JSON quotes, so a member holding an empty string reads as two quote
    // characters and stays distinct from an absent one.
    return member != nullptr ? json::WriteCompact(*member) : "";
  }

  // The order of these members matters: each object is built before the one that is handed it, and
  // the worker, last here, is destroyed first, while the client, clock and drain signal it was
  // given still exist.
  FakeResponse reply_{.status = 200, .body = "{}"};
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  DrainSignal drain_;
  Worker worker_;
};

TEST_F(AvailabilityTest, LanesBusyRunsAndDraining) {
  // The number is a change to the count of running turns. Codex has 1 + 4 = 5 lanes, so one busy
  // run leaves 4 free.
  worker_.agentBusy("codex", 1);
  std::vector<agentAvailability> all = worker_.availability();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Of(all, "codex").Capacity, 5);
  EXPECT_EQ(Of(all, "codex").Free, 4);
  // Without the agent hand-off protocol the split is not sent.
  EXPECT_EQ(Of(all, "codex").PlanCapacity, 0);
  EXPECT_EQ(Of(all, "claude").Free, 1);
  EXPECT_TRUE(worker_.agentReady("claude"));
  EXPECT_FALSE(worker_.agentReady("other"));

  worker_.agentBusy("claude", 2);  // more runs than lanes: never negative
  EXPECT_EQ(Of(worker_.availability(), "claude").Free, 0);
  EXPECT_FALSE(worker_.agentReady("claude"));
  // Takes the two runs back, so that the zero seen for claude while draining comes from the drain
  // alone.
  worker_.agentBusy("claude", -2);

  client_.AgentHandoffProtocol = true;
  all = worker_.availability();
  EXPECT_EQ(Of(all, "codex").PlanCapacity, 4);
  EXPECT_EQ(Of(all, "codex").ExecuteCapacity, 1);

  drain_.Raise();
  for (const agentAvailability& a : worker_.availability()) EXPECT_EQ(a.Free, 0) << a.Agent;
  EXPECT_FALSE(worker_.agentReady("claude"));
}

TEST_F(AvailabilityTest, PoolSizesReplaceLanes) {
  client_.PoolProtocol = true;
  client_.AgentHandoffProtocol = true;
  // The pool size takes the place of the lane counts: codex goes from 1 + 4 lanes to 2. Plan and
  // execute capacity each report the whole pool, not shares that add up to it.
  worker_.applyPools({.Codex = 2, .Claude = 0, .Chat = 1}, 1);
  const std::vector<agentAvailability> all = worker_.availability();
  EXPECT_EQ(Of(all, "codex").Capacity, 2);
  EXPECT_EQ(Of(all, "codex").PlanCapacity, 2);
  EXPECT_EQ(Of(all, "codex").ExecuteCapacity, 2);
  // A pool of 0 switches the agent off, although its configuration still has one execute lane and
  // its program exists.
  EXPECT_EQ(Of(all, "claude").Capacity, 0);
  EXPECT_FALSE(worker_.agentReady("claude"));
}

TEST_F(AvailabilityTest, MissingProgramAndFutureUntil) {
  worker_.Agents["claude"].Binary = "vorn-no-such-agent-program";
  EXPECT_EQ(Of(worker_.availability(), "claude").Error, "agent_unavailable");
  EXPECT_EQ(Of(worker_.availability(), "claude").Free, 0);
  EXPECT_FALSE(worker_.agentReady("claude"));

  const auto until = clock_.Now() + std::chrono::seconds(60);
  worker_.agentUnavailable("codex", "usage_limit", until);
  agentAvailability codex = Of(worker_.availability(), "codex");
  EXPECT_EQ(codex.Error, "usage_limit");
  // The text is the fake clock's start, 22:13:20, plus the 60 seconds.
  EXPECT_EQ(codex.ResumeAt, "2023-11-14T22:14:20Z");
  EXPECT_EQ(codex.Free, 0);
  EXPECT_FALSE(worker_.agentReady("codex"));

  // Once the time has passed the agent is ready again without any call.
  clock_.Advance(std::chrono::seconds(60));
  // The clock now stands exactly at `until`: the block ends at that instant, not one tick later.
  codex = Of(worker_.availability(), "codex");
  EXPECT_EQ(codex.Error, "");
  EXPECT_EQ(codex.ResumeAt, "");
  EXPECT_TRUE(worker_.agentReady("codex"));

  // A zero time clears it as well.
  worker_.agentUnavailable("codex", "agent_unavailable", clock_.Now() + std::chrono::hours(1));
  worker_.agentUnavailable("codex", "", {});
  EXPECT_TRUE(worker_.agentReady("codex"));
}

// One lookup of a program on the search path stands for a second of claims: a program that
// goes or appears is noticed once that second is over, not by every slot on every claim.
TEST_F(AvailabilityTest, ProgramLookupStandsForOneSecond) {
  const vorn::testing::ScopedTempDir bin("agents");
  const std::string program = bin.path() + "/agent";
  const auto install = [&] {
    vorn::testing::WriteFile(program, "#!/bin/sh\n");
    // The owner bits include execute, which a program needs to be run from a search path.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  };
  install();
  worker_.SearchPath = bin.path();
  // Both agents share one program, so each step below expects the same answer twice.
  for (auto& [name, config] : worker_.Agents) config.Binary = "agent";
  const auto unavailable = [&] {
    std::vector<std::string> out;
    for (const agentAvailability& a : worker_.availability()) out.push_back(a.Error);
    return out;
  };
  // This call makes the first lookup; the second that the steps measure starts here.
  EXPECT_THAT(unavailable(), ElementsAre("", ""));

  // The steps build on each other. After 0 + 999 ms the first lookup still stands; 1 ms more makes
  // 1000 ms and the missing file is noticed. That new lookup starts another second, so 500 ms
  // later the reinstalled program is still reported missing, and after 500 ms more it is found.
  const struct {
    const char* step;
    bool present;
    std::chrono::milliseconds advance;
    const char* want;
  } steps[] = {
      {"removed: the last lookup stands", false, std::chrono::milliseconds(0), ""},
      {"removed, within the second", false, std::chrono::milliseconds(999), ""},
      {"removed, the second over", false, std::chrono::milliseconds(1), "agent_unavailable"},
      {"installed again: the last lookup stands", true, std::chrono::milliseconds(500),
       "agent_unavailable"},
      {"installed, the second over", true, std::chrono::milliseconds(500), ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.present) {
      install();
    } else {
      std::filesystem::remove(program);
    }
    clock_.Advance(s.advance);
    EXPECT_THAT(unavailable(), ElementsAre(s.want, s.want));
  }

  // Another search path, or another program, is looked up at once.
  worker_.SearchPath = "/bin";
  // The clock does not move here. Claude's sh is in /bin, while codex still asks for "agent",
  // which is not. The last lookup had found "agent" in the old directory, so reusing it would have
  // left codex without an error.
  worker_.Agents["claude"].Binary = "sh";
  EXPECT_THAT(unavailable(), ElementsAre("", "agent_unavailable"));
}

TEST_F(AvailabilityTest, WindowsCutWithoutTheLimitsProtocol) {
  // Every field gets a value, so an empty one in the report shows that it was cut and not merely
  // never set.
  const limitWindow full{.Name = "5h", .Remaining = 40, .ResetAt = "r", .UpdatedAt = "u",
                         .DurationMins = 300, .Source = "s", .Status = "ok", .StatusAt = "t"};
  {
    // The braces let go of healthMu before availability() is called.
    const std::scoped_lock lock(worker_.healthMu);
    worker_.health["codex"].limits = agentLimits{.Windows = {full}, .LastAttemptAt = "a"};
  }
  agentAvailability codex = Of(worker_.availability(), "codex");
  ASSERT_TRUE(codex.Limits);
  ASSERT_EQ(codex.Limits->Windows.size(), 1u);
  // Refers into the local copy `codex`, so it must not be used after that is assigned again below.
  const limitWindow& cut = codex.Limits->Windows[0];
  EXPECT_EQ(cut.Name, "5h");
  EXPECT_EQ(cut.Remaining, 40);
  EXPECT_EQ(cut.ResetAt, "r");
  EXPECT_EQ(cut.UpdatedAt, "u");
  EXPECT_EQ(cut.DurationMins, 0);
  EXPECT_EQ(cut.Source, "");
  EXPECT_EQ(cut.Status, "");
  EXPECT_EQ(cut.StatusAt, "");
  EXPECT_EQ(codex.Limits->LastAttemptAt, "a");
  // An agent with no recorded limits has no Limits at all, rather than an empty list of windows.
  EXPECT_FALSE(Of(worker_.availability(), "claude").Limits);

  client_.LimitsProtocol = true;
  codex = Of(worker_.availability(), "codex");
  // The stored window still has all its fields: the cut applies to the report only, so turning the
  // protocol on brings them back.
  EXPECT_EQ(codex.Limits->Windows[0].Source, "s");
  EXPECT_EQ(codex.Limits->Windows[0].DurationMins, 300);
}

TEST_F(AvailabilityTest, PresenceReportsAndAppliesPoolRevisions) {
  client_.WorkerID = "w1";
  ASSERT_THAT(worker_.reportAvailability(Context::Background()), IsOk());
  EXPECT_EQ(auth_.requests.at(0).path, "/api/workers/v1/w1/heartbeat");
  EXPECT_EQ(Sent(0, "pool_applied_revision"), "");
  EXPECT_EQ(Sent(0, "pool_protocol"), "");
  EXPECT_EQ(Sent(0, "audit_protocol"), "");
  // Unlike the three members above, which are left out, this one is sent even when it is false.
  EXPECT_EQ(Sent(0, "suspension_protocol"), "false");

  client_.PoolProtocol = true;
  client_.SuspensionProtocol = true;
  worker_.Audits = 1;
  reply_.body = R"({"pool_config":{"codex":2,"claude":0,"chat":1},"pool_revision":3})";
  ASSERT_THAT(worker_.reportAvailability(Context::Background()), IsOk());
  // A heartbeat carries the revision applied before it was sent. This one says 0, its reply brings
  // revision 3 with two codex slots, and the next one says 3.
  EXPECT_EQ(Sent(1, "pool_applied_revision"), "0");
  EXPECT_EQ(Sent(1, "pool_protocol"), "true");
  EXPECT_EQ(Sent(1, "audit_protocol"), "1");
  EXPECT_EQ(Sent(1, "suspension_protocol"), "true");
  EXPECT_EQ(worker_.poolCapacity("codex"), 2);
  ASSERT_THAT(worker_.reportAvailability(Context::Background()), IsOk());
  EXPECT_EQ(Sent(2, "pool_applied_revision"), "3");

  reply_ = FakeResponse{.status = 503, .body = R"({"error":"unavailable"})"};
  const Status failed = worker_.reportAvailability(Context::Background());
  ASSERT_FALSE(failed.has_value());
  // The HTTP status stays readable through the typed error, not just in its message.
  const APIError* api = failed.error().As<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 503);
}

TEST_F(AvailabilityTest, ClaimSendsTheLaneKindOnlyWithAgentHandoff) {
  client_.WorkerID = "w1";
  reply_.body = R"({"run":{"id":"r1","kind":"plan"},"lease":"L2"})";
  // The lane kind is sent only with the hand-off protocol. A given lane kind wins over the run
  // kind: "review" in a "plan" lane sends "plan". Without one it follows from the run kind: "plan"
  // stays "plan" and "review" becomes "execute".
  const struct {
    bool handoff;
    const char* kind;
    const char* lane_kind;
    const char* sent;
  } cases[] = {
      {false, "review", "plan", ""},           {true, "review", "plan", R"("plan")"},
      {true, "review", "", R"("execute")"},    {true, "plan", "", R"("plan")"},
      {true, "", "execute", R"("execute")"},
  };
  // Each pass sends exactly one request, so `i` is also the index of the recorded request.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    client_.AgentHandoffProtocol = c.handoff;
    Expected<Lease> lease =
        worker_.claimAvailable(Context::Background(), "L1", c.kind, "codex", c.lane_kind);
    ASSERT_THAT(lease, IsOk()) << i;
    EXPECT_EQ(lease->Token, "L2");
    ASSERT_TRUE(lease->Run);
    EXPECT_EQ(lease->Run->ID, "r1");
    EXPECT_EQ(auth_.requests.at(i).path, "/api/workers/v1/w1/claim");
    EXPECT_EQ(Sent(i, "lane_kind"), c.sent) << i;
    EXPECT_EQ(Sent(i, "lease"), R"("L1")");
    EXPECT_EQ(Sent(i, "kind"), std::string("\"") + c.kind + "\"") << i;
    EXPECT_EQ(Sent(i, "agent"), R"("codex")");
  }
  reply_.body = "{}";
  Expected<Lease> none = worker_.claimAvailable(Context::Background(), "L1", "plan", "codex");
  ASSERT_THAT(none, IsOk());
  // A reply without a run is a success with an empty lease, not an error.
  EXPECT_FALSE(none->Run);
}

}  // namespace
}  // namespace vorn::aiworker
