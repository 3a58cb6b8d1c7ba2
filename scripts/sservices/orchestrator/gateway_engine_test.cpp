// The gateway against the fake Engine: starts, inspections and stops as the Engine sees them.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/json/writer.h"
#include "platform/net/listener.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/gateway_engine_test.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using gateway_testing::GatewayEngineTest;
using gateway_testing::kDigest;
using gateway_testing::kImage;
using gateway_testing::kToken;
using testing::Endpoint;
using testing::FakeEngine;
using testing::RecordedRequest;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;
namespace stdfs = std::filesystem;

// Follows one deploy from client through gateway to fake Engine, comparing the Engine's request
// list and the journal after each step. The list is cumulative, so one extra Engine call anywhere
// changes the sum checked at the end.
TEST_F(GatewayEngineTest, AStartRunsToItsOutcomeThroughTheSocket) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  GatewayClient& client = *client_;
  const Expected<std::string> id = client.Start(Context::Background(), Deploy("op1"), TheRelease());
  ASSERT_TRUE(id.has_value()) << id.error().message() << "\n" << log_.str();
  EXPECT_TRUE(Matches(Pattern::kContainerDigest, *id));
  const std::string escaped_image = "/images/" + kImage + "/json";
  const std::vector<std::string> targets = Targets();
  ASSERT_EQ(targets.size(), 4u);
  // The image is looked up twice before the create. A repeated start, at the end of this test,
  // makes only one such lookup.
  EXPECT_EQ(targets[0], "GET " + escaped_image);
  EXPECT_EQ(targets[1], "GET " + escaped_image);
  EXPECT_TRUE(targets[2].starts_with("POST /containers/create?name=vorn-infra-"));
  EXPECT_EQ(targets[3], "POST /containers/" + *id + "/start");
  // The create body is the profile's, byte for byte.
  const Expected<json::Value> request = dockerfilter::InfrastructureExecutionJson().TryWrite(
      {.Run = "op1", .Stage = "prod", .Image = kImage, .Script = "deploy.vorn", .Snapshot = kDigest});
  ASSERT_TRUE(request.has_value());
  // The expected name and body come from the gateway's own Policy, fed the same run, stage, image,
  // script and snapshot. A change of the profile therefore needs no edit here, while a gateway
  // that alters the prepared body fails.
  const Expected<dockerfilter::PreparedExecution> prepared =
      gateway_->Policy.PrepareExecution(json::WriteCompact(*request));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(targets[2], "POST /containers/create?name=" + prepared->name);
  EXPECT_EQ(engine_->requests()[2].body, prepared->body);
  EXPECT_EQ(engine_->requests()[2].Header("Content-Type"), "application/json");
  EXPECT_EQ(StatusOf("op1"), "running");

  const Expected<ContainerState> running = client.Inspect(Context::Background(), Deploy("op1"));
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->Stopped);
  ASSERT_THAT(engine_->ExitContainer(*id, 0), IsOk());
  EXPECT_THAT(client.Inspect(Context::Background(), Deploy("op1")),
              HasValue(ContainerState{.Exists = true, .Stopped = true, .Success = true, .ID = *id}));
  // ExitContainer changes only the fake Engine; the Inspect after it is what moves the record from
  // "running" to "succeeded".
  EXPECT_EQ(StatusOf("op1"), "succeeded");
  EXPECT_EQ(journal_->Snapshot().Active.at("prod"), "r1");

  // A repeated start returns the same container after the dry check, and creates nothing.
  EXPECT_THAT(client.Start(Context::Background(), Deploy("op1"), TheRelease()), HasValue(*id));
  // Four requests of the first start, two inspections and one image lookup make 7, which leaves no
  // room for a second create or start.
  EXPECT_EQ(Targets().size(), 4u + 2u + 1u);
  EXPECT_EQ(Targets().back(), "GET " + escaped_image);
}

// Tells refusals that carry errNotStarted from a create whose result is uncertain. The steps build
// on each other: op1 stays "unknown" from the 409 onward, and the later expectations depend on
// that.
TEST_F(GatewayEngineTest, StartRefusalsClassTheirOutcome) {
  // A missing image: refused before anything is recorded.
  engine_ = nullptr;
  // Unlike the fixture's Engine, this one gets no AddImage at first. It listens on another path,
  // so the gateway's Socket has to be set again before the start.
  Expected<std::unique_ptr<FakeEngine>> bare = FakeEngine::Start(tmp_.path() + "/bare.sock");
  ASSERT_TRUE(bare.has_value());
  engine_ = std::move(*bare);
  gateway_->Socket = engine_->socket_path();
  const Expected<std::string> missing =
      gateway_->Start(Context::Background(), Deploy("op1"), TheRelease());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(errNotStarted()));
  EXPECT_EQ(missing.error().message(),
            "execution was not started: execution image " + kImage +
                " is not present; pull it on the target first");
  EXPECT_TRUE(journal_->Snapshot().Operations.empty());

  // A create answered 409: the outcome is open, and the record blocks every start.
  engine_->AddImage({.name = kImage});
  engine_->AnswerWith(Endpoint::kContainerCreate, 409, R"({"message":"Conflict."})");
  // The message lacks the "execution was not started: " prefix, because after a 409 the gateway
  // cannot say that no container exists.
  EXPECT_THAT(gateway_->Start(Context::Background(), Deploy("op1"), TheRelease()),
              ErrorIs("infrastructure Engine status 409"));
  EXPECT_EQ(StatusOf("op1"), "unknown");
  EXPECT_THAT(gateway_->Start(Context::Background(), Deploy("op1"), TheRelease()),
              ErrorIs("gateway operation requires reconciliation"));
  const Expected<std::string> other =
      gateway_->Start(Context::Background(), Deploy("op2"), TheRelease());
  ASSERT_FALSE(other.has_value());
  // For op2 the answer is certain: it is refused because of op1 before it gets a record, so it
  // carries errNotStarted and StatusOf finds nothing.
  EXPECT_TRUE(other.error().Is(errNotStarted()));
  EXPECT_THAT(other, ErrorContains("unknown operation requires reconciliation"));
  EXPECT_EQ(StatusOf("op2"), "");

  // The same id with another snapshot.
  Release changed = TheRelease();
  // Only the commit differs; op1 is still "unknown". Getting the mismatch instead of the
  // reconciliation error shows that the snapshot is compared first.
  changed.Commit = std::string(40, 'f');
  EXPECT_THAT(gateway_->Start(Context::Background(), Deploy("op1"), changed),
              ErrorIs("gateway operation snapshot mismatch"));
  // An operation of another release than the one given.
  const Expected<std::string> mismatch =
      gateway_->Start(Context::Background(), Operation{.ID = "op3", .Release = "r9", .Kind = "deploy"},
                      TheRelease());
  EXPECT_THAT(mismatch, ErrorIs("execution was not started: operation release mismatch"));
}

// A 400 settles the outcome where a 409 leaves it open: the record becomes "failed" and does not
// hold back op2, which gets as far as the mount check.
TEST_F(GatewayEngineTest, ARefusedCreateFailsTheRecordAndAMountOverPrivateStateStopsEverything) {
  engine_->AnswerWith(Endpoint::kContainerCreate, 400, R"({"message":"invalid"})");
  const Expected<std::string> refused =
      gateway_->Start(Context::Background(), Deploy("op1"), TheRelease());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(errNotStarted()));
  EXPECT_EQ(StatusOf("op1"), "failed");

  // The source is the parent of the journal's directory. The fixture's own mount, state/profile
  // below it, is accepted, so it is the exposure of the whole state directory that is refused.
  gateway_->Policy.Mounts = {{.Source = tmp_.path() + "/state", .Target = "/etc/state",
                              .ReadOnly = true}};
  const Expected<std::string> exposed =
      gateway_->Start(Context::Background(), Deploy("op2"), TheRelease());
  EXPECT_THAT(exposed, ErrorIs("execution was not started: recipe mount exposes private gateway "
                               "state or the Engine socket"));
  gateway_->Policy.Mounts = {{.Source = engine_->socket_path(), .Target = "/etc/engine",
                              .ReadOnly = true}};
  EXPECT_FALSE(gateway_->Start(Context::Background(), Deploy("op2"), TheRelease()).has_value());
  // Both refused starts of op2 came before any record was made, so the id is still unused in the
  // journal.
  EXPECT_EQ(StatusOf("op2"), "");
}

// Each row starts an execution, changes the container behind the gateway's back and then checks
// both the answer of Inspect and the status it leaves in the journal.
TEST_F(GatewayEngineTest, InspectionClassesWhatTheEngineReports) {
  struct Row {
    const char* name;
    std::function<void(FakeEngine&, const std::string& id)> change;
    ContainerState want;  // ID filled in
    std::string status;   // of the record afterwards
  };
  const Row rows[] = {
      {"running", [](FakeEngine&, const std::string&) {},
       ContainerState{.Exists = true}, "running"},
      {"exited 0", [](FakeEngine& e, const std::string& id) { ASSERT_THAT(e.ExitContainer(id, 0), IsOk()); },
       ContainerState{.Exists = true, .Stopped = true, .Success = true}, "succeeded"},
      {"exited 3", [](FakeEngine& e, const std::string& id) { ASSERT_THAT(e.ExitContainer(id, 3), IsOk()); },
       ContainerState{.Exists = true, .Stopped = true}, "failed"},
      {"killed for memory with exit code 0",
       [](FakeEngine& e, const std::string& id) {
         // FindContainer hands out a copy, so the changed state reaches the Engine only through
         // PutContainer.
         std::optional<testing::FakeContainer> c = e.FindContainer(id);
         ASSERT_TRUE(c.has_value());
         // Exit code 0 is not enough for success: with oom_killed set, the same code that gives
         // "succeeded" in the second row must give "failed".
         c->state = testing::ContainerState{.status = testing::ContainerStatus::kExited,
                                            .exit_code = 0, .oom_killed = true};
         ASSERT_THAT(e.PutContainer(*c), IsOk());
       },
       ContainerState{.Exists = true, .Stopped = true}, "failed"},
      {"created, never run",
       [](FakeEngine& e, const std::string& id) {
         std::optional<testing::FakeContainer> c = e.FindContainer(id);
         ASSERT_TRUE(c.has_value());
         // Inspect reports a created container as not stopped and leaves the record "running",
         // whereas the Stopped check in gateway_containers.cpp counts "created" as stopped.
         c->state = testing::ContainerState{.status = testing::ContainerStatus::kCreated};
         ASSERT_THAT(e.PutContainer(*c), IsOk());
       },
       ContainerState{.Exists = true}, "running"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Ids run from op1 to op5. A reused id would return the earlier container instead of starting
    // a new one.
    const std::string op = "op" + std::to_string(++n);
    const Expected<std::string> id = gateway_->Start(Context::Background(), Deploy(op), TheRelease());
    ASSERT_TRUE(id.has_value()) << id.error().message();
    row.change(*engine_, *id);
    ContainerState want = row.want;
    want.ID = *id;
    EXPECT_THAT(gateway_->Inspect(Context::Background(), Deploy(op)), HasValue(want));
    EXPECT_EQ(StatusOf(op), row.status);
    // Settle what still runs before the next row.
    if (StatusOf(op) == "running") {
      ASSERT_THAT(engine_->ExitContainer(*id, 1), IsOk());
      ASSERT_TRUE(gateway_->Inspect(Context::Background(), Deploy(op)).has_value());
    }
  }
  EXPECT_THAT(gateway_->Inspect(Context::Background(), Deploy("nobody")),
              ErrorIs("gateway execution not recorded"));
}

TEST_F(GatewayEngineTest, StopAsksOnlyWhileTheContainerRuns) {
  const Expected<std::string> id = gateway_->Start(Context::Background(), Deploy("op1"), TheRelease());
  ASSERT_TRUE(id.has_value());
  // The Engine answers 304 to a stop when the container is already stopped, and Stop has to report
  // that as success.
  engine_->AnswerWith(Endpoint::kContainerStop, 304, "");
  EXPECT_THAT(gateway_->Stop(Context::Background(), Deploy("op1")), IsOk());
  ASSERT_THAT(gateway_->Stop(Context::Background(), Deploy("op1")), IsOk());
  ASSERT_TRUE(gateway_->Inspect(Context::Background(), Deploy("op1")).has_value());
  // The baseline is taken after an Inspect has seen the container stopped, so the loop below looks
  // only at requests of the last Stop.
  const size_t asked = Targets().size();
  EXPECT_THAT(gateway_->Stop(Context::Background(), Deploy("op1")), IsOk());  // already stopped
  // Other requests, such as an inspection, are allowed here; only a stop call is not.
  for (size_t i = asked; i < Targets().size(); ++i) {
    EXPECT_EQ(Targets()[i].find("/stop?"), std::string::npos);
  }
  // An execution ended by Stop is recorded as "failed", never as "succeeded".
  EXPECT_EQ(StatusOf("op1"), "failed");
  EXPECT_THAT(gateway_->Stop(Context::Background(), Deploy("nobody")),
              ErrorIs("gateway execution not recorded"));
}

// An inspection waiting for the Engine holds no lock that another inspection needs.
TEST_F(GatewayEngineTest, InspectionsWaitForTheEngineSideBySide) {
  const Expected<std::string> id = gateway_->Start(Context::Background(), Deploy("op1"), TheRelease());
  ASSERT_TRUE(id.has_value()) << id.error().message();
  const std::size_t before = Targets().size();
  // Set after the start, so that only the inspections below can be held up.
  engine_->StallEndpoint(Endpoint::kContainerInspect);
  std::future<Expected<ContainerState>> waiting = std::async(
      std::launch::async, [&] { return gateway_->Inspect(Context::Background(), Deploy("op1")); });
  // Polls for up to 5 seconds (500 times 10 ms) until the Engine has recorded a new request, which
  // proves that the first inspection is inside its Engine call.
  for (int i = 0; i < 500 && Targets().size() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(Targets().size(), before);  // the first inspection waits for the Engine
  // An id without a record is refused without an Engine answer. A recorded one would hang in the
  // stalled endpoint itself and say nothing about locks.
  std::future<Expected<ContainerState>> other = std::async(
      std::launch::async, [&] { return gateway_->Inspect(Context::Background(), Deploy("nobody")); });
  const bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // EXPECT, not ASSERT: a future from std::async blocks in its destructor until its task ends, so
  // the test must go on to ReleaseStalls even when this fails.
  EXPECT_TRUE(answered) << "the second inspection waited for the first one's Engine call";
  engine_->ReleaseStalls();
  EXPECT_THAT(other.get(), ErrorIs("gateway execution not recorded"));
  EXPECT_THAT(waiting.get(), HasValue(ContainerState{.Exists = true, .ID = *id}));
  EXPECT_EQ(StatusOf("op1"), "running");
}

// The client gives up while the create is pending, so nobody learns whether the Engine made the
// container, and the record must say so.
TEST_F(GatewayEngineTest, AClientThatHangsUpDuringACreateLeavesTheOutcomeOpen) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  GatewayClient& client = *client_;
  // Only the create is stalled; the image lookups before it still get their answers within the 500
  // ms.
  engine_->StallEndpoint(Endpoint::kContainerCreate);
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(500));
  EXPECT_THAT(client.Start(ctx, Deploy("op1"), TheRelease()),
              ErrorIs("restricted gateway unavailable"));
  // The gateway's Engine call ends with the request; the record is left unknown.
  for (int i = 0; i < 200 && StatusOf("op1") != "unknown"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(StatusOf("op1"), "unknown");
  // Lifted only after the status check, so that "unknown" comes from the ended request and not
  // from a late Engine answer.
  engine_->ReleaseStalls();
}

}  // namespace
}  // namespace vorn::orchestrator
