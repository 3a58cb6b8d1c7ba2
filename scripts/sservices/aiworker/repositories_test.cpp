// The base merge of a run and its dependency commits, with real Git against the forge's test
// server and a recording worker API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/outside/testing/fake_outside.h"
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
using ::testing::IsEmpty;
using vorn::testing::IsOk;

// A run on a worker whose world is the real disk and real Git, whose server answers the
// publish call with `publish_` and every other call with 200.
class RunRepositoriesTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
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
    worker_.World = &*world_;
    worker_.Disk = disk_.get();
    worker_.Output = &log_;
    client_.WorkerID = "w1";
  }

  FakeResponse Answer(const SeenRequest& seen) {
    const std::scoped_lock lock(mu_);
    if (seen.path.ends_with("/publish")) return publish_;
    return FakeResponse{.status = 200, .body = "{}"};
  }

  std::unique_ptr<execution> NewRun(aiworker::Run run) {
    run.ID = "1a2b3c4d-0000-4000-8000-000000000001";
    auto out = std::make_unique<execution>(worker_, "codex",
                                           Lease{.Run = std::move(run), .Token = "LEASE"});
    out->gitHome = tmp_.path() + "/home";
    return out;
  }

  std::vector<std::string> Paths(std::string_view suffix) const {
    std::vector<std::string> out;
    for (const SeenRequest& seen : auth_.requests) {
      if (seen.path.ends_with(suffix)) out.push_back(seen.path);
    }
    return out;
  }
  // The data of the events of `kind`.
  std::vector<json::Value> Events(std::string_view kind) const {
    std::vector<json::Value> out;
    for (const SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      const json::Value* update = body->Find("update");
      if (update->Find("kind")->IfString() == kind) out.push_back(*update->Find("data"));
    }
    return out;
  }
  std::string Head(const std::string& dir) { return Sh("git -C " + dir + " rev-parse HEAD"); }

  std::mutex mu_;
  FakeResponse publish_{.status = 200, .body = "{}"};
  FakeRequester auth_{[this](const Context&, const SeenRequest& seen) { return Answer(seen); }};
  Client client_{auth_};
  clock::FakeClock clock_;
  outside::testing::FakeOutside fake_;
  std::optional<outside::Outside> world_;
  std::ostringstream log_;
  Worker worker_{client_, clock_};
};

// Every way a base merge ends: nothing to merge, published, conflicting (logged, blocking, or
// kept by a repair) and a publication that fails (reset, or kept under a record).
TEST_F(RunRepositoriesTest, SyncBase) {
  enum class Refuse { kNone, kPublish, kPush };
  const struct {
    const char* name;
    bool advance;  // main moves on
    bool conflict;  // on the same file as the task branch
    bool block;
    bool repair;
    Refuse refuse;
    bool record;
    std::string error;  // empty: success
    bool merged_head;  // the result is the forge's merge commit
    bool event;
    bool conflicts_kept;
  } cases[] = {
      {"a current base", false, false, false, false, Refuse::kNone, false, "", false, false,
       false},
      {"a published merge", true, false, false, false, Refuse::kNone, false, "", true, true,
       false},
      {"a conflict", true, true, false, false, Refuse::kNone, false, "", false, true, false},
      {"a blocking conflict", true, true, true, false, Refuse::kNone, false,
       "base_conflict: merging main conflicts in c4", false, true, false},
      {"a conflict of a repair", true, true, true, true, Refuse::kNone, false, "", false, true,
       true},
      {"a refused publication", true, false, false, false, Refuse::kPublish, false,
       "push main merge: worker API HTTP 409: lease_lost", false, false, false},
      {"a refused push", true, false, false, false, Refuse::kPush, false, "push main merge: ",
       false, false, false},
      {"a refused publication with a record", true, false, false, false, Refuse::kPublish,
       true, "push main merge: worker API HTTP 409: lease_lost; publication recovery retained",
       false, false, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    auth_.requests.clear();
    publish_ = c.refuse == Refuse::kPublish
                   ? FakeResponse{.status = 409, .body = R"({"error":"lease_lost"})"}
                   : FakeResponse{.status = 200, .body = "{}"};
    const std::string branch = "task" + std::to_string(index);
    Git git = NewGit("work" + std::to_string(index));
    ASSERT_THAT(git.Checkout(ctx_, branch, "main", ""), IsOk());
    const std::string file = "c" + std::to_string(index);
    if (c.conflict) Commit(git.Dir, file, "local\n");
    if (c.record) {
      std::filesystem::create_directories(tmp_.path() + "/records");
      git.recovery = commitRecovery{.Path = tmp_.path() + "/records/" + branch,
                                    .RunID = "1a2b3c4d-0000-4000-8000-000000000001"};
    }
    if (c.advance) Advance("main", file);
    // The forge refuses every push from now on (the fixture's own pushes are done).
    const std::string hook = bare_ + "/hooks/pre-receive";
    if (c.refuse == Refuse::kPush) {
      WriteAll(hook, "#!/bin/sh\nexit 1\n");
      std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    }
    const std::string before = Head(git.Dir);

    auto run = NewRun(aiworker::Run{.Repair = c.repair,
                                    .Branch = branch,
                                    .Project = {.BlockOnBaseConflict = c.block, .Base = "main"}});
    const Expected<std::string> head = run->syncBase(ctx_, git, before);
    std::filesystem::remove(hook);

    if (c.error.empty()) {
      ASSERT_THAT(head, IsOk());
      if (c.merged_head) {
        EXPECT_NE(*head, before);
        EXPECT_EQ(*head, ForgeHead(branch));
        EXPECT_EQ(Head(git.Dir), *head);
        EXPECT_THAT(log_.str(), HasSubstr("Merged main (" + ForgeHead("main") + ") into " +
                                          branch + "\n"));
      } else {
        EXPECT_EQ(*head, before);
      }
    } else {
      ASSERT_FALSE(head);
      EXPECT_THAT(head.error().message(), HasSubstr(c.error));
    }
    EXPECT_EQ(Paths("/publish").size(),
              c.advance && !c.conflict ? 1u : 0u);
    if (c.refuse != Refuse::kNone && !c.record) {
      EXPECT_EQ(Head(git.Dir), before);  // reset to the head before the merge
    }
    if (c.record) {
      EXPECT_NE(Head(git.Dir), before);  // kept for the recovery
    }
    const std::vector<json::Value> events = Events("base_sync");
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event && c.conflict) {
      EXPECT_EQ(json::WriteCompact(*events[0].Find("state")), R"("conflict")");
      EXPECT_EQ(json::WriteCompact(*events[0].Find("files")), "[\"" + file + "\"]");
      EXPECT_THAT(log_.str(), HasSubstr("Merge of main conflicts in " + file +
                                        "; continuing on the previous branch version\n"));
    }
    EXPECT_EQ(run->mergeConflicts, c.conflicts_kept);
  }
}

// Dependency commits are found in the change set's checkouts first, then in the manifest's Git
// modules; every way one is missing names the repository or module and the commit.
TEST_F(RunRepositoriesTest, DependencyCommits) {
  const std::string origin = server_->Origin();
  Git project = CheckedOut();
  const std::string contained = Head(project.Dir);
  const std::string missing = Advance("later", "later");
  // A module of the manifest, checked out where the sandbox places it.
  const std::string modules = project.Dir + "/.vorn/modules";
  Sh("git clone --quiet " + bare_ + " " + modules + "/mod");
  WriteAll(project.Dir + "/herd/_modules.vorn",
           "pull --name=lib --from=" + origin + "/owner/name.git --branch=main\n"
           "pull --name=mod --from=" + origin + "/other/mod.git --branch=main\n");

  auto repository = [&](std::string alias, std::string repo, bool merged = false) {
    WorkerRepository r;
    r.Alias = std::move(alias);
    r.Origin = origin;
    r.Repository = std::move(repo);
    r.Base = "main";
    r.Merged = merged;
    return r;
  };
  const struct {
    const char* name;
    std::vector<WorkerRepository> repositories;
    bool runner;
    DependencyCommit commit;
    bool resumed;
    std::string error;
  } cases[] = {
      {"contained in the project", {repository("project", "owner/name")}, true,
       {origin, "owner/name", contained}, false, ""},
      // "lib" is also declared, but its (absent) module checkout is never asked.
      {"declared and listed: the repository entry decides", {repository("lib", "owner/name")},
       true, {origin, "owner/name", contained}, false, ""},
      {"no runner", {repository("lib", "owner/name")}, false,
       {origin, "owner/name", contained}, false,
       "repository lib dependencies: checkout unavailable"},
      {"missing after a refresh", {repository("project", "owner/name")}, true,
       {origin, "owner/name", missing}, false,
       "repository project: integrated predecessor changes (" + missing +
           ") are missing after refreshing the task branch"},
      {"missing in a resumed checkout", {repository("project", "owner/name")}, true,
       {origin, "owner/name", missing}, true,
       "repository project: the saved checkout predates integrated predecessor changes (" +
           missing + "); start a new execution to include them"},
      {"a manifest module written with .git", {}, false, {origin, "other/mod", contained},
       false, ""},
      {"a manifest module without the commit", {}, false,
       {origin, "other/mod", std::string(40, 'a')}, false,
       "module mod: prepared snapshot lacks integrated predecessor changes (" +
           std::string(40, 'a') + "); start a new execution with updated module sources"},
      {"a merged entry is no checkout", {repository("other", "else/where", true)}, true,
       {origin, "else/where", contained}, false,
       "dependency repository " + origin + "/else/where has no prepared checkout"},
      {"an unknown repository", {}, false, {origin, "nobody/there", contained}, false,
       "dependency repository " + origin + "/nobody/there has no prepared checkout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = NewRun(aiworker::Run{.DependencyCommits = {c.commit},
                                    .WorkBranch = "main",
                                    .Repositories = c.repositories});
    run->dir = project.Dir;
    if (c.runner) {
      for (const WorkerRepository& r : c.repositories) {
        run->repositoryGits[r.Alias] = std::make_shared<Git>(project);
      }
    }
    const Status checked = run->checkDependencyCommits(ctx_, c.resumed);
    if (c.error.empty()) {
      EXPECT_THAT(checked, IsOk());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(modules + "/lib/.git"));
}

}  // namespace
}  // namespace vorn::aiworker
