// Execution retention against the fake Engine: what Prune removes, what it keeps, how far it
// acknowledges, and that a refused or failed cleanup writes nothing to the journal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/listener.h"
#include "scripts/sservices/orchestrator/gateway_execution_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using gateway_testing::GatewayExecution;
using gateway_testing::GatewayExecutionTest;
using testing::ContainerStatus;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

namespace stdfs = std::filesystem;

// Runs Prune on a gateway with a prepared journal, run directories, version directories and fake
// containers, and compares all of them afterwards. Prune first checks the whole request, then
// works out which versions stay, then removes containers, run directories and versions, and writes
// the journal last; the cases stop it at different points along that path and look at what is
// left. Record makes an operation together with its events, and Targets lists the Engine requests,
// so an empty list means that the Engine was not even asked.
const std::string kGone(64, 'e');  // a full id the Engine does not know

Status PruneOf(GatewayExecution& t, const std::vector<std::string>& ids) {
  return t.gateway_->Prune(Context::Background(), ids);
}

// Builds the record text by hand. Optional members bring their own trailing comma, so the object
// stays valid without them: kind "upload" and an empty docker_id give fingerprint, kind, action,
// status and result only. The result says success whatever the status, as these cases turn on
// kind, status and ids.
std::string ActionRecordText(std::string_view kind, std::string_view docker_id,
                             std::string_view status = "succeeded",
                             std::string_view service_id = "") {
  std::string text = "{";
  if (!service_id.empty()) text += R"("service_id":")" + std::string(service_id) + R"(",)";
  text += R"("fingerprint":"f","kind":")" + std::string(kind) + R"(","action":"","status":")" +
          std::string(status) + R"(",)";
  if (!docker_id.empty()) text += R"("docker_id":")" + std::string(docker_id) + R"(",)";
  return text + R"("result":{"success":true}})";
}

bool AnyDelete(const GatewayExecution& t) {
  for (const std::string& target : t.Targets()) {
    // A target is the method, a space and the path, so the prefix with its space matches the
    // method alone.
    if (target.starts_with("DELETE ")) return true;
  }
  return false;
}

TEST(Prune, RefusesTheWholeRequestBeforeAnyRemoval) {
  struct Row {
    std::vector<std::string> ids;
    std::string want;
  };
  // Where "done" is listed first, it could be cleaned up by itself. Its files must survive all the
  // same, because Prune checks all ids and states before it removes anything.
  const Row rows[] = {
      {{"done", ".x"}, "invalid cleanup operation"},
      {{"a/b"}, "invalid cleanup operation"},
      {{std::string(129, 'a')}, "invalid cleanup operation"},
      {{"done", "busy"}, "cleanup requires a confirmed terminal operation"},
  };
  for (const Row& row : rows) {
    // The last id of each row is the one that causes the refusal, so it names the row.
    SCOPED_TRACE(row.ids.back());
    GatewayExecution t;
    ASSERT_NO_FATAL_FAILURE(t.Open());
    ASSERT_NO_FATAL_FAILURE(
        t.Record("done", "r1", "failed", t.ExecutionContainer("c1", ContainerStatus::kExited)));
    ASSERT_NO_FATAL_FAILURE(
        t.Record("busy", "r2", "running", t.ExecutionContainer("c2", ContainerStatus::kRunning)));
    t.Write("runs/done/work/file", "x");
    t.Write("versions/releases/done/file", "x");
    const State before = t.journal_->Snapshot();
    EXPECT_THAT(PruneOf(t, row.ids), ErrorIs(row.want));
    EXPECT_EQ(t.journal_->Snapshot(), before);
    EXPECT_TRUE(t.Exists("runs/done/work/file"));
    EXPECT_TRUE(t.Exists("versions/releases/done/file"));
    // Not even an inspection was sent, so the refusal comes before the first look at a container.
    EXPECT_TRUE(t.Targets().empty());
  }
}

TEST_F(GatewayExecutionTest, PruneKeepsTheVersionsSomethingRetainedNeeds) {
  // Thirteen successful deployments of their own releases, then a failed one whose run
  // recorded "d2" as the version before its first activation; "current" names "d1".
  for (int i = 1; i <= 13; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(Record("d" + n, "r" + n, "succeeded", kGone));
    Write("versions/releases/d" + n + "/index.html", n);
    Write("runs/d" + n + "/work/file", n);
  }
  ASSERT_NO_FATAL_FAILURE(Record("x1", "rx", "failed"));
  // Written without a line feed, since the text must be exactly a release link: "releases/d2" less
  // its prefix gives "d2". It is read only because x1 is not in the request; the original versions
  // of pruned runs protect nothing.
  Write("runs/x1/original-version", "releases/d2");
  Write("versions/releases/x1/index.html", "x");
  // The link text is relative and dangles nothing on: Prune reads the text itself, not the
  // directory behind it, and gets "d1".
  stdfs::create_symlink("releases/d1", Path("versions/current"));
  // Sequence is the number of the newest event, so taking off x1's three gives the last one of
  // d13. It is read before Prune so that the expected value does not depend on what Prune writes.
  const uint64_t last_deploy_event = journal_->Snapshot().Sequence - 3;  // x1: queued, starting, failed

  std::vector<std::string> ids;
  // Even d13, whose release is active, is requested: a finished operation may be named freely, and
  // the keep set alone protects its version.
  for (int i = 1; i <= 13; ++i) ids.push_back("d" + std::to_string(i));
  ASSERT_THAT(PruneOf(*this, ids), IsOk());

  // d1 is current, d2 another run's original version, d4 to d13 the ten newest (d13 the
  // active one); only d3 goes. The run directories of every pruned run go.
  for (int i = 1; i <= 13; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    // Of the thirteen versions d3 is the first that is neither current, nor an original version,
    // nor among the ten newest.
    EXPECT_EQ(Exists("versions/releases/d" + n), i != 3);
    EXPECT_FALSE(Exists("runs/d" + n));
  }
  EXPECT_TRUE(Exists("versions/releases/x1"));
  EXPECT_TRUE(Exists("runs/x1/original-version"));
  // The deployments' events are handed over up to x1's; r1 to r3 are forgotten with their
  // operations.
  const State state = journal_->Snapshot();
  // The walk over the events stops at the first one of x1, which was not requested.
  EXPECT_EQ(state.Acknowledged, last_deploy_event);
  ASSERT_EQ(state.Events.size(), 3u);
  EXPECT_EQ(state.Events.front().Operation, "x1");
  EXPECT_FALSE(state.Releases.contains("r3"));
  EXPECT_TRUE(state.Releases.contains("r4"));
  // Find gives an empty Operation for an id that the journal no longer holds.
  EXPECT_EQ(Find("d3").ID, "");
  // d4 was requested and has lost its run directory, but its release is retained, so the operation
  // stays in the journal.
  EXPECT_EQ(Find("d4").ID, "d4");
  EXPECT_EQ(state.Active.at("prod"), "r13");
}

TEST_F(GatewayExecutionTest, PruneRemovesChildrenButNeverAnExecContainer) {
  const std::string execution = ExecutionContainer("main", ContainerStatus::kExited);
  const std::string script = ExecutionContainer("script-child", ContainerStatus::kExited);
  const std::string service = ExecutionContainer("svc", ContainerStatus::kRunning);
  ASSERT_NO_FATAL_FAILURE(Record("op1", "r1", "succeeded", execution));
  // A script child has a run directory of its own, named after its record: "a.json" without the
  // last five characters is "a", hence "child-a".
  Write("runs/op1/actions/a.json", ActionRecordText("script", script));
  // Under kind "exec" the docker_id is no container, so Prune must skip it. The service container
  // it ran in is still in use and must not be touched either.
  Write("runs/op1/actions/b.json", ActionRecordText("exec", std::string(64, '1'), "failed", service));
  Write("runs/op1/actions/c.json", ActionRecordText("tool", kGone));
  Write("runs/op1/actions/d.json", ActionRecordText("upload", ""));
  Write("runs/child-a/work/file", "child");
  // b.json is an exec record, so "child-b" does not belong to op1 and must stay in spite of its
  // matching name.
  Write("runs/child-b/work/file", "not a script child");

  const std::string socket = Path("gw.sock");
  Expected<std::unique_ptr<net::Listener>> listener =
      net::Listener::Start(gateway_, net::ListenerOptions{.unix_socket_path = socket});
  ASSERT_TRUE(listener.has_value());
  GatewayClient client(*http_);
  client.Socket = socket;
  client.Token = gateway_->Token;
  const std::vector<std::string> ids{"op1"};
  // Goes through the socket, so the request and its handling are covered along with Prune itself.
  ASSERT_THAT(client.Prune(Context::Background(), ids), IsOk());

  EXPECT_FALSE(Exists("runs/op1"));
  EXPECT_FALSE(Exists("runs/child-a"));
  EXPECT_TRUE(Exists("runs/child-b/work/file"));
  EXPECT_FALSE(engine_->FindContainer(execution).has_value());
  EXPECT_FALSE(engine_->FindContainer(script).has_value());
  EXPECT_TRUE(engine_->FindContainer(service).has_value());
  EXPECT_TRUE(Asked("DELETE", "/containers/" + execution));
  // A missing container is looked up, found gone and passed over without a DELETE, which is what
  // lets an interrupted cleanup be repeated.
  EXPECT_TRUE(Asked("GET", "/containers/" + kGone + "/json"));
  EXPECT_FALSE(Asked("DELETE", "/containers/" + kGone));
  for (const std::string& target : Targets()) {
    // Searches whole targets, so any request that mentions the service or the exec id fails the
    // case, an inspection as much as a removal.
    EXPECT_EQ(target.find(service), std::string::npos) << target;
    EXPECT_EQ(target.find(std::string(64, '1')), std::string::npos) << target;
  }
  // A repeat finds everything gone and succeeds.
  ASSERT_THAT(client.Prune(Context::Background(), ids), IsOk());
}

TEST(Prune, AFailureKeepsWhatFollowsItAndWritesNoJournalChange) {
  struct Row {
    const char* name;
    std::function<void(GatewayExecution&)> setup;  // op1 is finished
    std::string want;
    // Tells how far Prune got: the run directory goes after the containers and before the version,
    // so it is lost only when the version step fails.
    bool run_dir_kept;
  };
  const Row rows[] = {
      {"a running recorded container",
       [](GatewayExecution& t) {
         const std::string c = t.ExecutionContainer("c", ContainerStatus::kExited);
         t.Record("op1", "r1", "failed", c);
         // FindContainer returns a copy, so the new status takes effect only once PutContainer
         // stores it. An assertion that fails here leaves just the lambda; the loop below notices
         // it.
         std::optional<testing::FakeContainer> started = t.engine_->FindContainer(c);
         ASSERT_TRUE(started.has_value());
         started->state.status = ContainerStatus::kRunning;
         ASSERT_THAT(t.engine_->PutContainer(*started), IsOk());
       },
       "cleanup requires a stopped recorded container", true},
      {"a recorded container of another project",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", t.ExecutionContainer("c", ContainerStatus::kExited, "other"));
       },
       "vorn sandbox: container does not match recorded infrastructure execution", true},
      {"a running script child",
       [](GatewayExecution& t) {
         // With the operation's own container gone, the script child alone can cause the refusal.
         // Children are handled before that container in any case.
         t.Record("op1", "r1", "failed", kGone);
         t.Write("runs/op1/actions/a.json",
                 ActionRecordText("script", t.ExecutionContainer("c", ContainerStatus::kRunning)));
       },
       "cleanup requires a stopped recorded container", true},
      {"an uncertain child",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", kGone);
         t.Write("runs/op1/actions/a.json", ActionRecordText("upload", "", "unknown"));
       },
       "cleanup found an uncertain child action", true},
      {"an unreadable child",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", kGone);
         // An unreadable record counts as unknown, and that check comes before the records are
         // read one by one, so the message is the one for an uncertain child.
         t.Write("runs/op1/actions/a.json", "{");
       },
       "cleanup found an uncertain child action", true},
      {"a version that is a file",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", kGone);
         // op1 failed and nothing else keeps its version, so Prune gets as far as removing it and
         // finds a file. By then the run directory has gone, hence false.
         t.Write("versions/releases/op1", "x");
       },
       "version cleanup found a non-directory", false},
      {"an absolute current link",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", kGone);
         // The link leads to the right directory, but its text is absolute and so is no
         // "releases/<id>". The text is what counts.
         stdfs::create_symlink(t.Path("versions/releases/op1"), t.Path("versions/current"));
       },
       "invalid current version during cleanup", true},
      {"another run's escaping original version",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", kGone);
         t.Record("op2", "r2", "failed", kGone);
         // op2 is not requested, so its original version is needed for the keep set. That set is
         // complete before the first removal, so a bad text in another run stops the cleanup of
         // op1 as well.
         t.Write("runs/op2/original-version", "releases/../x");
       },
       "invalid rollback version during cleanup", true},
      {"an original version with a line feed",
       [](GatewayExecution& t) {
         t.Record("op1", "r1", "failed", kGone);
         t.Record("op2", "r2", "failed", kGone);
         t.Write("runs/op2/original-version", "releases/op1\n");
       },
       "invalid rollback version during cleanup", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GatewayExecution t;
    ASSERT_NO_FATAL_FAILURE(t.Open());
    ASSERT_NO_FATAL_FAILURE(row.setup(t));
    t.Write("runs/op1/work/file", "x");
    const State before = t.journal_->Snapshot();
    EXPECT_THAT(PruneOf(t, {"op1"}), ErrorIs(row.want));
    // Acknowledge and ForgetUnretained are the last two steps, so an earlier error leaves the
    // journal equal, even in the row that lost its run directory.
    EXPECT_EQ(t.journal_->Snapshot(), before);
    EXPECT_EQ(t.Exists("runs/op1/work/file"), row.run_dir_kept);
    EXPECT_FALSE(AnyDelete(t));
  }
}

TEST(Prune, AcknowledgesOnlyAnUnbrokenRunOfTheOldestEvents) {
  struct Row {
    const char* name;
    std::vector<std::string> order;  // the operations, oldest first, each finished
    std::vector<std::string> ids;
    size_t acknowledged;  // events handed over: four per operation
  };
  // Prune walks the held events from the oldest and stops at the first whose operation was not
  // requested. With order b, a and only "a" requested, the first event is b's and the count stays
  // 0; with both requested it reaches 8. The order of the ids does not matter, and "zz" matches no
  // operation, so it is ignored.
  const Row rows[] = {
      {"nothing requested", {"a", "b"}, {}, 0},
      {"the oldest", {"a", "b"}, {"a"}, 4},
      {"behind another's events", {"b", "a"}, {"a"}, 0},
      {"both", {"b", "a"}, {"a", "b"}, 8},
      {"an id the journal does not know", {"a"}, {"a", "zz"}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GatewayExecution t;
    ASSERT_NO_FATAL_FAILURE(t.Open());
    for (const std::string& id : row.order) {
      ASSERT_NO_FATAL_FAILURE(t.Record(id, "r" + id, "failed", kGone));
      t.Write("runs/" + id + "/work/file", id);
    }
    ASSERT_THAT(PruneOf(t, row.ids), IsOk());
    EXPECT_EQ(t.journal_->Snapshot().Acknowledged, row.acknowledged);
    for (const std::string& id : row.order) {
      const bool requested = std::find(row.ids.begin(), row.ids.end(), id) != row.ids.end();
      // Files do not wait for the events: a's run directory goes even when its events are held
      // back behind b's.
      EXPECT_EQ(t.Exists("runs/" + id), !requested) << id;
    }
  }
}

TEST_F(GatewayExecutionTest, AnEmptyPruneStillForgetsUnretainedEntries) {
  // Eleven deployments are one more than the ten that are retained, so r1 is the only release to
  // fall out.
  for (int i = 1; i <= 11; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(Record("d" + n, "r" + n, "succeeded", kGone));
    Write("versions/releases/d" + n + "/index.html", n);
  }
  // All events are handed over first, so that no held event can keep r1.
  ASSERT_THAT(journal_->Acknowledge(journal_->Snapshot().Sequence), IsOk());
  const uint64_t acknowledged = journal_->Snapshot().Acknowledged;
  // Acknowledging alone does not forget anything; the entry is still there for Prune to drop.
  ASSERT_TRUE(journal_->Snapshot().Releases.contains("r1"));
  // With no ids the loops over requested operations remove nothing, but the closing
  // ForgetUnretained still runs.
  ASSERT_THAT(PruneOf(*this, {}), IsOk());
  const State state = journal_->Snapshot();
  EXPECT_FALSE(state.Releases.contains("r1"));
  EXPECT_EQ(Find("d1").ID, "");
  EXPECT_TRUE(state.Releases.contains("r2"));
  EXPECT_EQ(state.Acknowledged, acknowledged);
  // The journal entry goes and the directory stays: versions are removed only for requested
  // operations, and d1 was not named.
  EXPECT_TRUE(Exists("versions/releases/d1/index.html"));
  EXPECT_TRUE(Targets().empty());
}

}  // namespace
}  // namespace vorn::orchestrator
