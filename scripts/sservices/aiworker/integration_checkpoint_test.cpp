/*
 * Checks that an integrate run's progress survives the trip to disk and back, and that a failed
 * save or an unfit continuation changes nothing. The fixture joins a worker to a fake disk and a
 * fake process launcher; a test builds an execution from a run, gives it progress, saves it, and
 * then usually restores through a second execution that shares the disk. Expected files are
 * compared as whole texts, so member order and null forms are pinned too. One test swaps in the
 * real file system to look at permissions and leftover temporary files, and the last covers
 * firstLine by itself.
 */
#include "scripts/sservices/aiworker/integration_checkpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/json/writer.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using fs::FakeFileSystem;
using testing::FakeRequester;
using testing::FakeResponse;
using testing::SeenRequest;
using ::testing::ElementsAre;
using vorn::testing::IsOk;

constexpr char kRunID[] = "1a2b3c4d-0000-4000-8000-000000000001";
// The fake disk names files without the leading slash, so this is the path "/root/w1/..." that
// integrationCheckpointPath returns, in the form the disk uses.
constexpr char kFile[] = "root/w1/.integration-checkpoints/integ-7/state.json";
// A checkpoint with one finished module and nothing in progress, as saved.
constexpr char kSaved[] =
    R"({"TaskID":"task-1","WorkID":"work-1","Done":{"mod":true},"Squashed":{"mod":"5q"},)"
    R"("TaskHeads":{"mod":"t2","project":"t1"},"Resolved":false,"Pending":null,"Merge":null})";

// An integrate run of task-1 (work-1) on worker w1 with the repositories "project" and a
// merged "mod", whose Git runners answer `rev-parse HEAD` with a head of their own.
class IntegrationCheckpointTest : public ::testing::Test {
 protected:
  // The worker is pointed at the fake disk and log here, and its root directory is created up
  // front. The launcher's handler captures `this`, so it reads the fixture's fields when a command
  // runs and not when it is installed.
  IntegrationCheckpointTest()
      : auth_([](const Context&, const SeenRequest&) { return FakeResponse{.status = 200}; }),
        client_(auth_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
    worker_.Disk = &disk_;
    worker_.Root = "/root";
    worker_.Output = &log_;
    disk_.AddDir("root");
    launcher_.set_handler([this](const process::Command& c) {
      process::FakeResponse r;
      // Only the last two arguments matter, so options placed before "rev-parse" do not disturb
      // the match. Other commands get a default response.
      if (c.args.size() >= 2 && c.args[c.args.size() - 2] == "rev-parse") {
        if (head_failure_) return *head_failure_;
        // The directory is part of the answer, which shows that each repository's head came from
        // its own runner: "/checkouts/project" gives "head-of-/checkouts/project".
        r.stdout_data = "head-of-" + c.dir + "\n";
      }
      return r;
    });
  }

  // This run meets every condition of a restore: a checkout, a retained resume, and the worker id
  // "w1" that the fixture's client has. The refusal cases each spoil one field of it.
  aiworker::Run IntegrateRun() const {
    return aiworker::Run{
        .IntegrationCheckout = "integ-7",
        .Repositories = {Repository("project", false), Repository("mod", true)},
        .ResumeRetained = true,
        .ResumeWorkerID = "w1",
        .ID = kRunID,
        .TaskID = "task-1",
        .WorkID = "work-1",
        .Kind = "integrate"};
  }
  static WorkerRepository Repository(std::string alias, bool merged) {
    WorkerRepository r;
    r.Alias = std::move(alias);
    r.Merged = merged;
    // The placeholder commit shows afterwards whether a save replaced it.
    r.Commit = "old";
    return r;
  }
  // Both repositories get a runner, although a save asks only the one that is not merged. Tests
  // erase entries from repositoryGits to show which runner is needed.
  std::unique_ptr<execution> Execution(aiworker::Run run) {
    auto e = std::make_unique<execution>(worker_, "codex",
                                         Lease{.Run = std::move(run), .Token = "LEASE"});
    for (const char* alias : {"project", "mod"}) {
      Git git;
      git.launcher = &launcher_;
      git.Dir = std::string("/checkouts/") + alias;
      e->repositoryGits.emplace(alias, std::make_shared<Git>(std::move(git)));
    }
    return e;
  }
  // The task and work ids stay empty because saving fills them in from the run.
  static integrationCheckpoint Progress() {
    return integrationCheckpoint{.Done = std::map<std::string, bool>{{"mod", true}},
                                 .Squashed = std::map<std::string, std::string>{{"mod", "5q"}},
                                 .TaskHeads = std::map<std::string, std::string>{
                                     {"project", "t1"}, {"mod", "t2"}}};
  }
  // Goes through the same table as a save, so a restored state can be compared directly with the
  // text of a file.
  static std::string Text(const integrationCheckpoint& checkpoint) {
    return json::WriteCompact(integrationCheckpointJson().Write(checkpoint));
  }

  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  FakeFileSystem disk_;
  std::ostringstream log_;
  // Declared after client_ and clock_, which its constructor takes, since members are initialized
  // in the order of their declaration.
  Worker worker_;
  process::FakeProcessLauncher launcher_;
  // While set, it answers every `rev-parse` in place of a head.
  std::optional<process::FakeResponse> head_failure_;
};

TEST_F(IntegrationCheckpointTest, SavedThenRestoredByTheContinuation) {
  const std::unique_ptr<execution> first = Execution(IntegrateRun());
  first->integrationState = Progress();
  // The wrong id must not reach the file: kSaved holds "task-1", taken from the run.
  first->integrationState->TaskID = "stale";
  ASSERT_THAT(first->saveIntegrationCheckpoint(Context::Background()), IsOk());
  // The whole text is compared, so this also pins the key order: Progress lists "project" before
  // "mod" in TaskHeads, and the file has "mod" first.
  EXPECT_EQ(disk_.contents(kFile), kSaved);
  // Exactly one directory sync is expected, on the directory that holds the checkpoint.
  EXPECT_THAT(disk_.directories_synced(),
              ElementsAre("root/w1/.integration-checkpoints/integ-7"));
  // The head of the repository not merged is recorded as its commit; the merged one keeps its.
  EXPECT_EQ(first->lease.Run->Repositories[0].Commit, "head-of-/checkouts/project");
  EXPECT_EQ(first->lease.Run->Repositories[1].Commit, "old");

  // A new execution starts without a state, so whatever it holds after the restore was read from
  // the file.
  const std::unique_ptr<execution> continuation = Execution(IntegrateRun());
  ASSERT_THAT(continuation->restoreIntegrationCheckpoint(), IsOk());
  ASSERT_TRUE(continuation->integrationState.has_value());
  EXPECT_EQ(Text(*continuation->integrationState), kSaved);
}

// Covers the two optional records that kSaved has as null. The names inside them differ in style:
// Alias and Before belong to the checkpoint's own tables, while fork_sha and base_sha come from
// the nested tables of Task and Sync.
TEST_F(IntegrationCheckpointTest, ASquashAndAMergeInProgressKeepTheirRecords) {
  integrationCheckpoint progress = Progress();
  progress.Resolved = true;
  // Files is left out on purpose, so that the empty list has to appear as null in the expected
  // text.
  progress.Pending = integrationSquash{
      .Alias = "project",
      .Task = {.Alias = "project", .ForkSHA = "f1", .Commit = "c1"},
      .Before = "b1"};
  progress.Merge = integrationMerge{
      .Alias = "mod",
      .Sync = {.State = "conflict", .Repository = "mod", .Base = "main", .BaseSHA = "s1",
               .Head = "h1", .Files = {"a.txt", "b.txt"}}};
  const std::unique_ptr<execution> first = Execution(IntegrateRun());
  first->integrationState = progress;
  ASSERT_THAT(first->saveIntegrationCheckpoint(Context::Background()), IsOk());
  const std::string want =
      R"({"TaskID":"task-1","WorkID":"work-1","Done":{"mod":true},"Squashed":{"mod":"5q"},)"
      R"("TaskHeads":{"mod":"t2","project":"t1"},"Resolved":true,)"
      R"("Pending":{"Alias":"project","Task":{"alias":"project","fork_sha":"f1","commit":"c1"},)"
      R"("Before":"b1","Files":null},)"
      R"("Merge":{"Alias":"mod","Sync":{"state":"conflict","repository":"mod","base":"main",)"
      R"("base_sha":"s1","head":"h1","files":["a.txt","b.txt"]}}})";
  EXPECT_EQ(disk_.contents(kFile), want);

  const std::unique_ptr<execution> continuation = Execution(IntegrateRun());
  ASSERT_THAT(continuation->restoreIntegrationCheckpoint(), IsOk());
  EXPECT_EQ(Text(*continuation->integrationState), want);
  // The conflicting files of a pending squash come back as they went.
  first->integrationState->Pending->Files = {"x.go"};
  ASSERT_THAT(first->saveIntegrationCheckpoint(Context::Background()), IsOk());
  ASSERT_THAT(continuation->restoreIntegrationCheckpoint(), IsOk());
  EXPECT_THAT(continuation->integrationState->Pending->Files, ElementsAre("x.go"));
}

// The paths expected here begin with a slash, unlike kFile, because they are what the method
// returns before the name is turned into a disk name.
TEST_F(IntegrationCheckpointTest, ThePathNamesTheCheckoutOrElseTheRun) {
  // Each row sets either `want` or `error` and leaves the other null; the loop picks its check by
  // `want`.
  const struct {
    const char* name;
    std::string checkout;
    const char* want;  // null: the error `error`
    const char* error;
  } cases[] = {
      {"checkout", "integ-7", "/root/w1/.integration-checkpoints/integ-7/state.json", nullptr},
      {"no checkout", "",
       "/root/w1/.integration-checkpoints/1a2b3c4d-0000-4000-8000-000000000001/state.json",
       nullptr},
      {"unsafe checkout", "../x", nullptr, "unsafe workspace component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aiworker::Run run = IntegrateRun();
    run.IntegrationCheckout = c.checkout;
    const std::unique_ptr<execution> e = Execution(std::move(run));
    const Expected<std::string> path = e->integrationCheckpointPath();
    if (c.want != nullptr) {
      EXPECT_THAT(path, vorn::testing::HasValue(std::string(c.want)));
    } else {
      EXPECT_THAT(path, vorn::testing::ErrorContains(c.error));
    }
  }
  // The run without a checkout saves under its id, but cannot be continued.
  aiworker::Run run = IntegrateRun();
  // The path falls back to the run id, so the save succeeds, and the restore is then refused for
  // its empty checkout even though the file exists.
  run.IntegrationCheckout = "";
  const std::unique_ptr<execution> e = Execution(std::move(run));
  e->integrationState = Progress();
  ASSERT_THAT(e->saveIntegrationCheckpoint(Context::Background()), IsOk());
  EXPECT_TRUE(disk_.contents(std::string("root/w1/.integration-checkpoints/") + kRunID +
                             "/state.json"));
  EXPECT_THAT(e->restoreIntegrationCheckpoint(),
              vorn::testing::ErrorIs(
                  "integration continuation requires its original worker and checkout"));
}

// The rows follow the order of the steps in a save: the state, the runner, the head, the flush of
// the temporary file, and the rename. Whichever step fails, the earlier file must still be
// readable as it was.
TEST_F(IntegrationCheckpointTest, SaveFailuresLeaveTheFileAsItWas) {
  const struct {
    const char* name;
    // Runs after the execution has its progress and just before the save, so it can take something
    // away from the execution or arm a failure in the fixture.
    std::function<void(execution&)> arrange;
    const char* want;
  } cases[] = {
      {"no state", [](execution& e) { e.integrationState.reset(); },
       "integration checkpoint unavailable"},
      {"no runner", [](execution& e) { e.repositoryGits.erase("project"); },
       "integration checkpoint missing repository project"},
      {"head unreadable",
       [this](execution&) { head_failure_ = process::FakeResponse{.exit_code = 128}; },
       "exit status 128"},
      {"flush fails",
       [this](execution&) {
         // Fails the sync of the temporary file, before it could replace the checkpoint.
         disk_.FailAt(FakeFileSystem::Operation::kSync, 1, Error("sync state: disk full"));
       },
       "sync state: disk full"},
      {"rename fails",
       [this](execution&) {
         // Here the new text is already written and only the move into place fails.
         disk_.FailAt(FakeFileSystem::Operation::kRename, 1, Error("rename state: denied"));
       },
       "rename state: denied"},
  };
  // With a file already present, the check can tell an untouched checkpoint from one that was
  // removed or cut short.
  disk_.AddFile(kFile, "earlier");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<execution> e = Execution(IntegrateRun());
    e->integrationState = Progress();
    c.arrange(*e);
    EXPECT_THAT(e->saveIntegrationCheckpoint(Context::Background()),
                vorn::testing::ErrorContains(c.want));
    EXPECT_EQ(disk_.contents(kFile), "earlier");
    // The head failure lives in the fixture and not in the execution, so without this reset the
    // later rows would stop at the head and not reach their own failure.
    head_failure_.reset();
  }
  // A merged repository needs no runner.
  const std::unique_ptr<execution> e = Execution(IntegrateRun());
  e->integrationState = Progress();
  // The reverse of the "no runner" row: the missing entry belongs to the merged repository, which
  // the save skips before it looks for a runner.
  e->repositoryGits.erase("mod");
  EXPECT_THAT(e->saveIntegrationCheckpoint(Context::Background()), IsOk());
}

// Replaces the fake disk with a real one, because permissions and leftover files are best seen in
// a real directory. The disk is opened at "/" since the temporary directory is named by an
// absolute path.
TEST_F(IntegrationCheckpointTest, OnTheRealDiskTheTemporaryFileNeverStays) {
  vorn::testing::ScopedTempDir tmp("integration-checkpoint");
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  worker_.Disk = disk->get();
  worker_.Root = tmp.path();
  const std::string dir = tmp.path() + "/w1/.integration-checkpoints/integ-7";
  // Lists the directory anew at each call, with dot files included, so a leftover temporary file
  // named with ".state-" would show up.
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  const std::unique_ptr<execution> e = Execution(IntegrateRun());
  e->integrationState = Progress();
  ASSERT_THAT(e->saveIntegrationCheckpoint(Context::Background()), IsOk());
  EXPECT_THAT(entries(), ElementsAre("state.json"));
  // Equality, and not a test of single bits, also rules out access for the group and for others;
  // this is mode 0600.
  EXPECT_EQ(std::filesystem::status(dir + "/state.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A replacement that cannot be moved into place fails and leaves no temporary file.
  std::filesystem::remove(dir + "/state.json");
  // A directory with something in it now stands where the file belongs, and a file cannot be
  // renamed over a directory. The save therefore gets as far as the move and fails there.
  std::filesystem::create_directories(dir + "/state.json/inside");
  EXPECT_FALSE(e->saveIntegrationCheckpoint(Context::Background()).has_value());
  // The one entry is now that directory, so the temporary file of the failed save is gone.
  EXPECT_THAT(entries(), ElementsAre("state.json"));
}

// The rows fall into three groups, in the order of the checks: the run itself is unfit, the file
// cannot be read or decoded, or it decodes but does not match. The first group has a good file on
// disk, so its error can only come from the run.
TEST_F(IntegrationCheckpointTest, ContinuationsThatDoNotMatchAreRefused) {
  constexpr char kElsewhere[] =
      "integration continuation requires its original worker and checkout";
  constexpr char kMismatch[] = "integration checkpoint does not match the continuation";
  // Edits kSaved by replacing the first match of `from`. The text must occur there: otherwise find
  // returns npos and replace throws.
  const auto with = [](std::string from, std::string to) {
    std::string text = kSaved;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    // Spoils the run before the execution is built from it; an empty function leaves the run fit,
    // so that the file decides the outcome.
    std::function<void(aiworker::Run&)> run;
    std::optional<std::string> file;  // nullopt: no file
    const char* want;
  } cases[] = {
      {"no checkout", [](aiworker::Run& r) { r.IntegrationCheckout = ""; }, kSaved, kElsewhere},
      {"not a retained resume", [](aiworker::Run& r) { r.ResumeRetained = false; }, kSaved,
       kElsewhere},
      {"another worker", [](aiworker::Run& r) { r.ResumeWorkerID = "w2"; }, kSaved, kElsewhere},
      {"no worker named", [](aiworker::Run& r) { r.ResumeWorkerID = ""; }, kSaved, kElsewhere},
      {"no file", [](aiworker::Run&) {}, std::nullopt,
       "read integration checkpoint: open root/w1/.integration-checkpoints/integ-7/"
       "state.json: no such file or directory"},
      {"not JSON", [](aiworker::Run&) {}, std::string("{\"TaskID\":"),
       "unexpected end of JSON input"},
      {"wrong kind", [](aiworker::Run&) {}, with(R"("Done":{"mod":true})", R"("Done":[])"),
       "json: cannot unmarshal array into Go struct field integrationCheckpoint.Done of type "
       "map[string]bool"},
      {"another task", [](aiworker::Run& r) { r.TaskID = "task-2"; }, kSaved, kMismatch},
      {"another work", [](aiworker::Run& r) { r.WorkID = "work-2"; }, kSaved, kMismatch},
      {"null Done", [](aiworker::Run&) {}, with(R"({"mod":true})", "null"), kMismatch},
      {"null Squashed", [](aiworker::Run&) {}, with(R"({"mod":"5q"})", "null"), kMismatch},
      {"null TaskHeads", [](aiworker::Run&) {}, with(R"({"mod":"t2","project":"t1"})", "null"),
       kMismatch},
      {"no TaskHeads", [](aiworker::Run&) {},
       with(R"("TaskHeads":{"mod":"t2","project":"t1"},)", ""), kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) {
      disk_.AddFile(kFile, *c.file);
    } else {
      // An earlier row has left its file on the shared disk, so it must be removed for the row
      // that wants none.
      IgnoreError(disk_.Remove(kFile), "the file may be absent already");
    }
    aiworker::Run run = IntegrateRun();
    c.run(run);
    const std::unique_ptr<execution> e = Execution(std::move(run));
    EXPECT_THAT(e->restoreIntegrationCheckpoint(), vorn::testing::ErrorIs(c.want));
    // A refused restore must not leave part of a state behind, even when the file was decoded in
    // full.
    EXPECT_FALSE(e->integrationState.has_value());
  }
  // Empty maps are a checkpoint with nothing done yet.
  disk_.AddFile(kFile, with(R"({"mod":true})", "{}"));
  const std::unique_ptr<execution> e = Execution(IntegrateRun());
  ASSERT_THAT(e->restoreIntegrationCheckpoint(), IsOk());
  // Done is present but has no entries, which passes the check that refuses null. Only this map
  // was emptied; the other two keep their entries.
  EXPECT_TRUE(e->integrationState->Done->empty());
}

// The rows cover the two trims, the cut and the choice of source. Text of blank lines only gives
// an empty string, and an error with an empty message gives an empty string too, without falling
// back to "ignored".
TEST(FirstLine, TheTrimmedFirstLineOfTheErrorOrElseTheText) {
  const struct {
    const char* text;
    std::optional<Error> error;
    const char* want;
  } cases[] = {
      {"Fix the login form", std::nullopt, "Fix the login form"},
      {"  Fix the login form\t\n", std::nullopt, "Fix the login form"},
      {"Fix the login\nform and more\n", std::nullopt, "Fix the login"},
      {"\n\n  Title after blank lines  \r\nbody", std::nullopt, "Title after blank lines"},
      {"", std::nullopt, ""},
      {" \n \n", std::nullopt, ""},
      {"ignored", Error("push failed\nremote: denied"), "push failed"},
      {"ignored", Error(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(firstLine(c.text, c.error), c.want);
  }
}

}  // namespace
}  // namespace vorn::aiworker
