// Confirmed reconciliation against the fake Engine: what ConfirmStopped accepts, what it
// refuses with the journal left as it was, and how the gateway reports the execution after.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/net/listener.h"
#include "scripts/sservices/orchestrator/gateway_execution_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using gateway_testing::GatewayExecution;
using testing::ContainerStatus;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

namespace stdfs = std::filesystem;

// Drives ConfirmStopped on a gateway whose journal, run directory and fake Engine are prepared by
// hand, then reads the journal, the child record files, the Engine requests and the log to see
// what changed. The usual sequence is to open the gateway, record op1, add containers and child
// records, and only then confirm. Table cases build a fresh Reconciling for each row and call Open
// themselves; fixture cases get that from SetUp. A container the Engine does not know counts as
// stopped, so kGone serves wherever the execution's own container should not be what causes a
// refusal.
const std::string kGone(64, 'e');  // a full id the Engine does not know

// One gateway with the two calls the cases make.
class Reconciling : public GatewayExecution {
 public:
  Status Confirm(std::string_view id, std::string_view outcome) {
    return gateway_->ConfirmStopped(Context::Background(), id, outcome);
  }

  // An exec made in the container `service`; its id.
  std::string Exec(const std::string& service) {
    // The request creates an exec without starting it, so a later inspection can find no running
    // program even while the service container itself runs.
    const Expected<json::Value> body = json::Parse(R"({"Cmd":["true"]})");
    json::Value reply;
    EXPECT_THAT(gateway_->engine(Context::Background(), "POST", "/containers/" + service + "/exec",
                                 &*body, &reply),
                IsOk());
    const json::Value* id = reply.Find("Id");
    // EXPECT_THAT does not end the helper on failure, so a reply without a string Id can get here;
    // it gives an empty id instead of a null dereference.
    return id != nullptr && id->IfString() ? std::string(*id->IfString()) : "";
  }
};

// The suite name differs from ConfirmStopped because GoogleTest does not let TEST and TEST_F share
// one. Reconciling itself stays outside ::testing::Test so that the table cases can create it as a
// plain local object.
class ConfirmStoppedTest : public ::testing::Test, public Reconciling {
 public:
  // A fatal failure in SetUp keeps the test body from running, so no case goes on with a gateway
  // that did not open.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open()); }
};

TEST(ConfirmStopped, RefusalsLeaveTheJournalAsItWas) {
  struct Row {
    const char* name;
    std::function<void(Reconciling&)> setup;  // makes "op1"
    std::string outcome;
    std::string want;
  };
  // A row departs from a confirmable execution in one respect, so the exact message shows which
  // check refused. The row that is already "failed" asks for "failed" and is still refused: a
  // matching status is accepted again only when a reconciliation set it.
  const Row rows[] = {
      {"an outcome of its own", [](Reconciling& t) { t.Record("op1", "r1", "unknown", kGone); },
       "unknown", "invalid reconciled outcome"},
      {"no such execution", [](Reconciling&) {}, "failed",
       "gateway execution not recorded"},
      {"queued", [](Reconciling& t) { t.Record("op1", "r1", "queued"); }, "failed",
       "execution is not reconcilable"},
      {"finished without reconciliation",
       [](Reconciling& t) { t.Record("op1", "r1", "failed", kGone); }, "failed",
       "execution is not reconcilable"},
      {"success without a container",
       [](Reconciling& t) { t.Record("op1", "r1", "unknown"); }, "succeeded",
       "an executor that never received start cannot be confirmed successful"},
      {"a running container",
       [](Reconciling& t) {
         // The container is made before Record is entered, since its id is an argument. "previous
         // executor" in the wanted text stands for the execution's own container, "child executor"
         // further down for one named by a child record.
         t.Record("op1", "r1", "unknown", t.ExecutionContainer("c", ContainerStatus::kRunning));
       },
       "failed", "cannot confirm previous executor termination: executor has not stopped"},
      {"a short container id",
       [](Reconciling& t) { t.Record("op1", "r1", "unknown", "0123456789ab"); }, "failed",
       "cannot confirm previous executor termination: execution lacks a recorded full "
       "container ID"},
      {"a container of another project",
       [](Reconciling& t) {
         // The container has exited, so stopping alone is not enough: it must also belong to the
         // project of the gateway.
         t.Record("op1", "r1", "unknown",
                  t.ExecutionContainer("c", ContainerStatus::kExited, "other"));
       },
       "failed",
       "cannot confirm previous executor termination: vorn sandbox: container does not match "
       "recorded infrastructure execution"},
      {"a damaged child record",
       [](Reconciling& t) {
         // kGone passes the check of the execution's own container, which leaves the damaged
         // record as the reason for the refusal.
         t.Record("op1", "r1", "unknown", kGone);
         t.Write("runs/op1/actions/a.json", "{not json");
       },
       "failed", "invalid child journal"},
      {"a running child container",
       [](Reconciling& t) {
         t.Record("op1", "r1", "unknown", kGone);
         const std::string child = t.ExecutionContainer("child", ContainerStatus::kRunning);
         // For kind "tool" docker_id is a container id, so the running child blocks the
         // confirmation although the execution's own container is gone.
         t.Write("runs/op1/actions/a.json",
                 R"({"fingerprint":"f","kind":"tool","action":"","status":"unknown","docker_id":")" +
                     child + R"(","result":{"success":false}})");
       },
       "failed", "cannot confirm child executor termination: executor has not stopped"},
      {"an exec of another container",
       [](Reconciling& t) {
         t.Record("op1", "r1", "unknown", kGone);
         const std::string service = t.ExecutionContainer("svc", ContainerStatus::kRunning);
         // For kind "exec" docker_id holds an exec id and service_id the container it was made in.
         // The exec here belongs to svc while the record names 64 times "f", so what the Engine
         // says about the exec does not settle the recorded service.
         t.Write("runs/op1/actions/a.json",
                 R"({"service_id":")" + std::string(64, 'f') +
                     R"(","fingerprint":"f","kind":"exec","action":"migrate","status":"unknown","docker_id":")" +
                     t.Exec(service) + R"(","result":{"success":false}})");
       },
       "failed", "service program termination is unconfirmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new gateway for each row keeps the op1 of one row out of the journal of the next.
    Reconciling t;
    ASSERT_NO_FATAL_FAILURE(t.Open());
    // An assertion that fails inside the setup only leaves the setup; this wrapper also ends the
    // test, so Confirm never runs on a half-made op1.
    ASSERT_NO_FATAL_FAILURE(row.setup(t));
    // Taken after the setup, so the comparison covers only what Confirm writes. It covers the
    // journal and not the child record files, which a refused confirmation may already have
    // changed (see RecordsClosedBeforeARefusalStayClosed).
    const State before = t.journal_->Snapshot();
    EXPECT_THAT(t.Confirm("op1", row.outcome), ErrorIs(row.want));
    EXPECT_EQ(t.journal_->Snapshot(), before);
  }
}

TEST(ConfirmStopped, AGoneOrStoppedContainerIsConfirmedOnceForEachOutcome) {
  struct Row {
    const char* name;
    std::function<std::string(Reconciling&)> container;
  };
  const Row rows[] = {
      {"gone", [](Reconciling&) { return kGone; }},
      {"exited", [](Reconciling& t) { return t.ExecutionContainer("c", ContainerStatus::kExited); }},
      {"created, never started",
       [](Reconciling& t) { return t.ExecutionContainer("c", ContainerStatus::kCreated); }},
  };
  for (const Row& row : rows) {
    // Declared as std::string and not as the const char* of the list, so that outcome == "failed"
    // further down compares text and not addresses. Three containers and two outcomes make six
    // separate gateways.
    for (const std::string outcome : {"failed", "succeeded"}) {
      SCOPED_TRACE(std::string(row.name) + " " + outcome);
      Reconciling t;
      ASSERT_NO_FATAL_FAILURE(t.Open());
      const std::string container = row.container(t);
      ASSERT_NO_FATAL_FAILURE(t.Record("op1", "r1", "unknown", container));
      // Both outcomes are accepted for the same container: the caller decides success or failure,
      // and the Engine is only needed to show that nothing runs any more.
      ASSERT_THAT(t.Confirm("op1", outcome), IsOk());
      const Operation settled = t.Find("op1");
      EXPECT_EQ(settled.Status, outcome);
      EXPECT_TRUE(settled.Reconciled);
      // The recorded id survives the confirmation even when the Engine no longer knows it; Inspect
      // reports it below.
      EXPECT_EQ(settled.Container, container);
      // A repeat runs the checks again and changes nothing; the other outcome is refused.
      const State once = t.journal_->Snapshot();
      EXPECT_THAT(t.Confirm("op1", outcome), IsOk());
      EXPECT_EQ(t.journal_->Snapshot(), once);
      // Reconciled together with an equal status is what lets the repeat through. With "failed"
      // settled, asking for "succeeded" must fail, so a confirmed outcome cannot be turned round.
      EXPECT_THAT(t.Confirm("op1", outcome == "failed" ? "succeeded" : "failed"),
                  ErrorIs("execution is not reconcilable"));
      // The name is wrapped in std::string because == on two const char* would compare addresses.
      // Only the inspection below is skipped; the checks above have run for this row too.
      if (std::string(row.name) == "created, never started") continue;  // inspection differs
      // For kGone the state still says Exists and Stopped, so a reconciled execution is reported
      // from the journal and not from what the Engine holds. Success follows the confirmed
      // outcome.
      EXPECT_THAT(t.gateway_->Inspect(Context::Background(), Operation{.ID = "op1"}),
                  HasValue(ContainerState{.Reconciled = true,
                                          .Exists = true,
                                          .Stopped = true,
                                          .Success = outcome == "succeeded",
                                          .ID = container}));
    }
  }
}

TEST_F(ConfirmStoppedTest, AnExecutionThatNeverStartedIsConfirmedFailed) {
  ASSERT_NO_FATAL_FAILURE(Record("op1", "r1", "unknown"));
  // Without a container only "failed" can be confirmed; the table above refuses "succeeded" for
  // the same record.
  ASSERT_THAT(Confirm("op1", "failed"), IsOk());
  EXPECT_EQ(Find("op1").Status, "failed");
  // Success and ID keep their defaults here: the execution failed and there is no container to
  // name, yet it counts as existing and stopped.
  EXPECT_THAT(gateway_->Inspect(Context::Background(), Operation{.ID = "op1"}),
              HasValue(ContainerState{.Reconciled = true, .Exists = true, .Stopped = true}));
  // With no id to look up, neither the confirmation nor the inspection sends a request to the
  // Engine.
  EXPECT_TRUE(Targets().empty());
}

TEST_F(ConfirmStoppedTest, OpenChildRecordsAreClosedAndTheMarkerRemoved) {
  // Starts from "running" and not "unknown": a running execution can be confirmed as well once its
  // container is gone.
  ASSERT_NO_FATAL_FAILURE(Record("op1", "r1", "running", kGone));
  const std::string service = ExecutionContainer("svc", ContainerStatus::kRunning);
  const std::string exec = Exec(service);
  const std::string stopped = ExecutionContainer("tool", ContainerStatus::kExited);
  // Kept in a variable because the file must come back byte for byte: a record that already has a
  // final status is not rewritten.
  const std::string settled =
      R"({"fingerprint":"f1","kind":"upload","action":"","status":"succeeded","result":{"success":true}})";
  // An open record without docker_id has no container to check, so it can be closed directly.
  Write("runs/op1/actions/a.json",
        R"({"fingerprint":"f0","kind":"begin","action":"","status":"unknown","result":{"success":false}})");
  Write("runs/op1/actions/b.json", settled);
  // The service container goes on running; what has to have ended is the exec in it, so this
  // record can be closed all the same.
  Write("runs/op1/actions/c.json",
        R"({"service_id":")" + service +
            R"(","fingerprint":"f2","kind":"exec","action":"migrate","status":"unknown","docker_id":")" +
            exec + R"(","result":{"success":false}})");
  Write("runs/op1/actions/d.json",
        R"({"fingerprint":"f3","kind":"tool","action":"","status":"unknown","docker_id":")" +
            stopped + R"(","result":{"success":false}})");
  Write("runs/op1/actions/notes.txt", "not a record");
  Write("runs/op1/uncertain", "external mutation in progress\n");

  ASSERT_THAT(Confirm("op1", "succeeded"), IsOk());
  // Only the status changes, and the other members keep their order and values. Open children
  // become "failed" even though the execution is confirmed "succeeded", because nobody confirmed
  // their own success.
  EXPECT_EQ(Read("runs/op1/actions/a.json"),
            R"({"fingerprint":"f0","kind":"begin","action":"","status":"failed","result":{"success":false}})");
  EXPECT_EQ(Read("runs/op1/actions/b.json"), settled);
  EXPECT_EQ(Read("runs/op1/actions/c.json"),
            R"({"service_id":")" + service +
                R"(","fingerprint":"f2","kind":"exec","action":"migrate","status":"failed","docker_id":")" +
                exec + R"(","result":{"success":false}})");
  EXPECT_NE(Read("runs/op1/actions/d.json").find(R"("status":"failed")"), std::string::npos);
  // The rewritten record must be readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(stdfs::status(Path("runs/op1/actions/a.json")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  // A name that does not end in .json is no record: it is neither refused as damaged nor touched.
  EXPECT_EQ(Read("runs/op1/actions/notes.txt"), "not a record");
  EXPECT_FALSE(Exists("runs/op1/uncertain"));
  // Shows that the exec was looked up at the Engine and not closed on the word of its record.
  EXPECT_TRUE(Asked("GET", "/exec/" + exec + "/json"));
  EXPECT_EQ(Find("op1").Status, "succeeded");
  EXPECT_TRUE(Find("op1").Reconciled);
}

TEST_F(ConfirmStoppedTest, RecordsClosedBeforeARefusalStayClosed) {
  ASSERT_NO_FATAL_FAILURE(Record("op1", "r1", "unknown", kGone));
  // a.json can be closed at once and b.json cannot, so the refusal comes after one file has been
  // rewritten.
  Write("runs/op1/actions/a.json",
        R"({"fingerprint":"f0","kind":"begin","action":"","status":"unknown","result":{"success":false}})");
  const std::string running = ExecutionContainer("tool", ContainerStatus::kRunning);
  Write("runs/op1/actions/b.json",
        R"({"fingerprint":"f1","kind":"tool","action":"","status":"unknown","docker_id":")" +
            running + R"(","result":{"success":false}})");
  Write("runs/op1/uncertain", "external mutation in progress\n");
  EXPECT_THAT(Confirm("op1", "failed"),
              ErrorIs("cannot confirm child executor termination: executor has not stopped"));
  // Closing children is not undone by a later refusal. That does no harm to a retry, since a
  // closed record passes as it is.
  EXPECT_NE(Read("runs/op1/actions/a.json").find(R"("status":"failed")"), std::string::npos);
  EXPECT_EQ(Find("op1").Status, "unknown");
  // The marker goes only when the whole confirmation succeeds, so the run still shows as uncertain
  // here.
  EXPECT_TRUE(Exists("runs/op1/uncertain"));

  // Once the child has stopped, a later confirmation takes the closed record as it is.
  ASSERT_THAT(engine_->ExitContainer(running, 1), IsOk());
  // The same call now succeeds because b.json was still open and its container has exited; nothing
  // had to be restored first.
  EXPECT_THAT(Confirm("op1", "failed"), IsOk());
  EXPECT_NE(Read("runs/op1/actions/b.json").find(R"("status":"failed")"), std::string::npos);
  EXPECT_FALSE(Exists("runs/op1/uncertain"));
}

TEST_F(ConfirmStoppedTest, TheSocketNeedsTheExplicitFlag) {
  const std::string socket = Path("gw.sock");
  Expected<std::unique_ptr<net::Listener>> listener =
      net::Listener::Start(gateway_, net::ListenerOptions{.unix_socket_path = socket});
  // The listener stays in scope to the end of the test, as each client call below goes through its
  // socket.
  ASSERT_TRUE(listener.has_value());
  GatewayClient client(*http_);
  client.Socket = socket;
  client.Token = gateway_->Token;
  ASSERT_NO_FATAL_FAILURE(Record("op1", "r1", "unknown", kGone));
  // A bare "reconcile" request with a valid outcome for a confirmable execution. It lacks only the
  // explicit confirmation, so the 409 cannot come from the state of op1.
  EXPECT_THAT(client.request(Context::Background(), "reconcile", nullptr, false,
                             Operation{.ID = "op1", .Status = "failed"}, Release{}),
              ErrorIs("restricted gateway status 409"));
  // The client learns just the status code; the reason is found in the gateway's log, so the test
  // reads it there.
  EXPECT_NE(log_.str().find("orchestrator gateway /v1/reconcile op1: explicit external-state and "
                            "termination confirmation required"),
            std::string::npos);
  EXPECT_EQ(Find("op1").Status, "unknown");
  // Client and gateway agree on the explicit flag: the execution refused a moment ago is now
  // accepted with nothing else changed.
  EXPECT_THAT(client.ConfirmStopped(Context::Background(), "op1", "succeeded"), IsOk());
  EXPECT_EQ(Find("op1").Status, "succeeded");
  EXPECT_THAT(client.ConfirmStopped(Context::Background(), "op1", "failed"),
              ErrorIs("restricted gateway status 409"));
  // A second 409 with another reason in the log: this time the flag was there and the settled
  // outcome stood in the way.
  EXPECT_NE(log_.str().find("orchestrator gateway /v1/reconcile op1: execution is not reconcilable"),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::orchestrator
