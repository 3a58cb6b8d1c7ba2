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

#include "platform/crypto/crypto.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/scommands/modulesc/module.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/run.h"
#include "platform/process/exit_status.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::FakeScriptRunner;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::testing::IsOk;

// A run on a worker whose world is the real disk and real Git, whose server answers the
// publish call with `publish_` and every other call with 200.
class RunRepositoriesTest : public GitTest {
 protected:
  // The base fixture runs first, because the world built here uses its disk and launcher. Network,
  // clock, randomness and streams come from the fake, so just Git and the file system are real.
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
    // The lock is taken because requests may arrive from another thread than the test's.
    const std::scoped_lock lock(mu_);
    // Only the publish call can be made to fail, by exchanging `publish_`. Events keep succeeding,
    // so a refused publication is tested apart from a failed report.
    if (seen.path.ends_with("/publish")) return publish_;
    return FakeResponse{.status = 200, .body = "{}"};
  }

  std::unique_ptr<execution> NewRun(aiworker::Run run) {
    // The id is fixed for every run of the fixture, so tests can put it into expected texts and
    // records. A test that needs a second run overwrites it afterwards.
    run.ID = "1a2b3c4d-0000-4000-8000-000000000001";
    auto out = std::make_unique<execution>(worker_, "codex",
                                           Lease{.Run = std::move(run), .Token = "LEASE"});
    // Git gets a home below the temporary directory, which keeps the settings of the machine's
    // user out of the tests.
    out->gitHome = tmp_.path() + "/home";
    return out;
  }

  // Filters by the end of the path, since the beginning holds ids. The result keeps the order of
  // the requests, and its size is what the tests mostly ask for.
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
      // Every recorded events request is taken to be JSON with an `update` object holding `kind`
      // and `data`. Requests to other paths were skipped above because they need not have that
      // form.
      Expected<json::Value> body = json::Parse(seen.body);
      const json::Value* update = body->Find("update");
      if (update->Find("kind")->IfString() == kind) out.push_back(*update->Find("data"));
    }
    return out;
  }
  std::string Head(const std::string& dir) { return Sh("git -C " + dir + " rev-parse HEAD"); }
  std::vector<std::string> Kinds() const {
    // The kinds are kept in sending order with repeats, which is what lets tests pin down the
    // exact sequence of announcements.
    std::vector<std::string> out;
    for (const SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      out.emplace_back(body->Find("update")->Find("kind")->IfString().value_or(""));
    }
    return out;
  }

  std::mutex mu_;
  // Declared ahead of `auth_`, whose callback reads it through `this`. The client and the worker
  // below build on `auth_` in turn, so the order of these members matters.
  FakeResponse publish_{.status = 200, .body = "{}"};
  FakeRequester auth_{[this](const Context&, const SeenRequest& seen) { return Answer(seen); }};
  Client client_{auth_};
  clock::FakeClock clock_;
  outside::testing::FakeOutside fake_;
  // Optional because it can be built only in SetUp, once the base fixture has prepared its disk.
  std::optional<outside::Outside> world_;
  std::ostringstream log_;
  Worker worker_{client_, clock_};
};

// The sources of a run: a project checkout with a module manifest, and the module
// repositories "owner/lib" and "owner/shared" on the forge.
class PrepareSourcesTest : public RunRepositoriesTest {
 protected:
  void SetUp() override {
    RunRepositoriesTest::SetUp();
    for (const std::string name : {"lib", "shared"}) {
      // Both modules are seeded with the history of the fixture's own repository, so at the start
      // their main branches point to the same commit.
      const std::string bare = forge_ + "/owner/" + name + ".git";
      Sh("git init --quiet --bare -b main " + bare + " && git -C " + seed_ + " push --quiet " +
         bare + " HEAD:refs/heads/main");
      server_->Serve("owner/" + name);
    }
    project_ = CheckedOut();
    worker_.Scripts = &scripts_;
    // The runner has to offer Prepare explicitly; otherwise prepareSources returns before the
    // synchronisation and most expectations here would see no script events.
    scripts_.offerPrepare = true;
    // One source is written with ".git" and the other without, so the fixture itself exercises
    // both spellings that the declaration match accepts.
    Manifest("pull --name=lib --from=" + server_->Origin() + "/owner/lib.git --branch=main\n"
             "pull --name=shared --from=" + server_->Origin() + "/owner/shared --branch=main\n");
  }
  // Replaces the whole manifest, so a test that needs a single declaration can drop the fixture's
  // two.
  void Manifest(const std::string& text) { WriteAll(project_.Dir + "/herd/_modules.vorn", text); }

  // An entry that matches the fixture's manifest in origin, repository and base. Commit, base and
  // merge fields stay empty, as in a first attempt, and each test sets just what it is about.
  WorkerRepository Module(std::string alias) {
    WorkerRepository r;
    r.Alias = alias;
    r.Origin = server_->Origin();
    r.Repository = "owner/" + alias;
    r.Base = "main";
    r.Branch = "task";
    return r;
  }
  std::unique_ptr<execution> Sources(std::string kind, std::vector<WorkerRepository> modules) {
    aiworker::Run run{.Kind = std::move(kind),
                      .Branch = "task",
                      .Project = {.Origin = server_->Origin(),
                                  .Repository = "owner/name",
                                  .Base = "main"}};
    run.BaseSHA = ForgeHead("main");
    // With no modules the repository list stays empty on purpose, so that prepareSources has to
    // add the project entry itself. With modules the project comes first, and so it is also the
    // first to be checked.
    if (!modules.empty()) {
      WorkerRepository entry;
      entry.Alias = "project";
      entry.Origin = server_->Origin();
      entry.Repository = "owner/name";
      entry.Base = "main";
      entry.Branch = "task";
      run.Repositories.push_back(entry);
      for (WorkerRepository& m : modules) run.Repositories.push_back(std::move(m));
    }
    auto out = NewRun(std::move(run));
    // The run works directly in the fixture's project checkout, so runs created one after the
    // other in a test see what the earlier ones left there.
    out->dir = project_.Dir;
    return out;
  }
  std::string ModuleDir(std::string_view alias) {
    return project_.Dir + "/.vorn/modules/" + std::string(alias);
  }
  const WorkerRepository& Entry(const execution& run, std::string_view alias) {
    for (const WorkerRepository& r : run.lease.Run->Repositories) {
      if (r.Alias == alias) return r;
    }
    // The return type is a reference, so a missing alias needs an object that outlives the call.
    // The test is marked failed and goes on with empty fields instead of crashing.
    static const WorkerRepository none;
    ADD_FAILURE() << "no entry " << alias;
    return none;
  }

  Git project_;
  FakeScriptRunner scripts_;
};

// Every way a base merge ends: nothing to merge, published, conflicting (logged, blocking, or
// kept by a repair) and a publication that fails (reset, or kept under a record).
TEST_F(RunRepositoriesTest, SyncBase) {
  // The two refusals hit different steps: kPublish makes the worker API answer 409, so no push is
  // tried, while kPush lets the API agree and has a hook on the forge reject the push.
  enum class Refuse { kNone, kPublish, kPush };
  // Inputs come first, then the expected outcome. The repair row also sets `block`, which shows
  // that a repair overrides the blocking setting.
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
    // Requests are cleared because they are counted per case. The log is not cleared, which does
    // no harm since each case searches for its own branch or file name.
    auth_.requests.clear();
    publish_ = c.refuse == Refuse::kPublish
                   ? FakeResponse{.status = 409, .body = R"({"error":"lease_lost"})"}
                   : FakeResponse{.status = 200, .body = "{}"};
    // The index gives every case its own branch, working directory and file. The blocking conflict
    // is the fourth case, hence the file name c4 in its expected message.
    const std::string branch = "task" + std::to_string(index);
    Git git = NewGit("work" + std::to_string(index));
    ASSERT_THAT(git.Checkout(ctx_, branch, "main", ""), IsOk());
    const std::string file = "c" + std::to_string(index);
    // The task branch gets its own version of the file that main is about to change, which makes
    // the later merge conflict. Without this commit the merge goes through.
    if (c.conflict) Commit(git.Dir, file, "local\n");
    if (c.record) {
      std::filesystem::create_directories(tmp_.path() + "/records");
      // Setting the record switches syncBase from resetting a failed merge to keeping it.
      git.recovery = commitRecovery{.Path = tmp_.path() + "/records/" + branch,
                                    .RunID = "1a2b3c4d-0000-4000-8000-000000000001"};
    }
    // Main moves only after the checkout, so the working copy is behind its base when syncBase
    // starts.
    if (c.advance) Advance("main", file);
    // The forge refuses every push from now on (the fixture's own pushes are done).
    const std::string hook = bare_ + "/hooks/pre-receive";
    if (c.refuse == Refuse::kPush) {
      WriteAll(hook, "#!/bin/sh\nexit 1\n");
      std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    }
    // Taken after all local commits, so it is the exact commit to which a failed publication has
    // to return.
    const std::string before = Head(git.Dir);

    auto run = NewRun(aiworker::Run{.Repair = c.repair,
                                    .Branch = branch,
                                    .Project = {.BlockOnBaseConflict = c.block, .Base = "main"}});
    const Expected<std::string> head = run->syncBase(ctx_, git, before);
    // The hook is removed before the assertions, as the bare repository is shared and later cases
    // push to it from the fixture.
    std::filesystem::remove(hook);

    if (c.error.empty()) {
      ASSERT_THAT(head, IsOk());
      if (c.merged_head) {
        // The new head must differ from the old one and be the same on the forge, in the working
        // directory and in the return value; this proves that the merge was made, pushed and
        // handed back.
        EXPECT_NE(*head, before);
        EXPECT_EQ(*head, ForgeHead(branch));
        EXPECT_EQ(Head(git.Dir), *head);
        EXPECT_THAT(log_.str(), HasSubstr("Merged main (" + ForgeHead("main") + ") into " +
                                          branch + "\n"));
      } else {
        // A current base and a tolerated conflict give the same result, the unchanged head. The
        // event and log checks below tell them apart.
        EXPECT_EQ(*head, before);
      }
    } else {
      ASSERT_FALSE(head);
      EXPECT_THAT(head.error().message(), HasSubstr(c.error));
    }
    // One publish request is expected for every clean merge, including those where the publication
    // or the push is then refused. A conflict or a current base must not ask at all.
    EXPECT_EQ(Paths("/publish").size(),
              c.advance && !c.conflict ? 1u : 0u);
    if (c.refuse != Refuse::kNone && !c.record) {
      EXPECT_EQ(Head(git.Dir), before);  // reset to the head before the merge
    }
    if (c.record) {
      EXPECT_NE(Head(git.Dir), before);  // kept for the recovery
    }
    const std::vector<json::Value> events = Events("base_sync");
    // A failed publication sends no base_sync event, while a blocking conflict sends one although
    // the call returns an error.
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event && c.conflict) {
      EXPECT_EQ(json::WriteCompact(*events[0].Find("state")), R"("conflict")");
      EXPECT_EQ(json::WriteCompact(*events[0].Find("files")), "[\"" + file + "\"]");
      EXPECT_THAT(log_.str(), HasSubstr("Merge of main conflicts in " + file +
                                        "; continuing on the previous branch version\n"));
    }
    // Only the repair keeps the conflict. This flag is what separates it from the ordinary
    // conflict, whose return value and event are alike.
    EXPECT_EQ(run->mergeConflicts, c.conflicts_kept);
  }
}

// Dependency commits are found in the change set's checkouts first, then in the manifest's Git
// modules; every way one is missing names the repository or module and the commit.
TEST_F(RunRepositoriesTest, DependencyCommits) {
  const std::string origin = server_->Origin();
  Git project = CheckedOut();
  // The head of the checkout is contained in it by definition, while the commit made next on
  // another branch of the forge, after the checkout, is not part of its work or base branch.
  const std::string contained = Head(project.Dir);
  const std::string missing = Advance("later", "later");
  // A module of the manifest, checked out where the sandbox places it.
  const std::string modules = project.Dir + "/.vorn/modules";
  // The clone comes from the project's repository although the manifest names other/mod. This
  // works because the check asks only the local checkout and compares the declared source as text.
  Sh("git clone --quiet " + bare_ + " " + modules + "/mod");
  // The manifest's declarations as prepareSources read them.
  const std::vector<modulesc::PullSpec> declared = {
      {.Type = "git", .Name = "lib", .From = origin + "/owner/name.git", .Branch = "main"},
      {.Type = "git", .Name = "mod", .From = origin + "/other/mod.git", .Branch = "main"},
  };

  // The entries have no work branch, so only the project can fall back to the run's, and the
  // others are searched by their base.
  auto repository = [&](std::string alias, std::string repo, bool merged = false) {
    WorkerRepository r;
    r.Alias = std::move(alias);
    r.Origin = origin;
    r.Repository = std::move(repo);
    r.Base = "main";
    r.Merged = merged;
    return r;
  };
  // `runner` decides whether the listed repositories get a Git runner at all. The expected errors
  // are complete texts, and an empty one means success.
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
        // All aliases share the state of the project checkout, as the runner's directory is all
        // that matters to this check.
        run->repositoryGits[r.Alias] = std::make_shared<Git>(project);
      }
    }
    const Status checked = run->checkDependencyCommits(ctx_, c.resumed, declared);
    if (c.error.empty()) {
      EXPECT_THAT(checked, IsOk());
    } else {
      ASSERT_FALSE(checked);
      // Compared in full and not by substring, because the message has to name the right place,
      // commit and remedy.
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
  // Proves that the repository entry alone answered for "lib": its module directory was never
  // turned into a checkout.
  EXPECT_FALSE(std::filesystem::exists(modules + "/lib/.git"));
}

// A run without a change set gets the project entry, and the sandbox synchronises the modules
// as a script run of its own between the announcements.
TEST_F(PrepareSourcesTest, ScriptRunWithoutModules) {
  // Stands in for the sandbox. It writes to the error stream and fills in a module source, the two
  // effects that prepareSources has to pass on as events.
  scripts_.onPrepare = [](ScriptRun& run) -> Status {
    *run.Stderr << "synced\n";
    (*run.ModuleSources)["ui"] = std::string(40, 'b');
    return Ok();
  };
  auto run = Sources("script", {});
  ASSERT_THAT(run->prepareSources(ctx_, project_, false), IsOk());
  std::vector<std::string> kinds = Kinds();
  // Output may be split into any number of chunks, so these events are removed before the order is
  // compared and joined separately below.
  std::erase(kinds, "script_output");
  EXPECT_THAT(kinds, ElementsAre("checkout", "script_started", "script_completed", "checkout"));
  std::string output;
  for (const json::Value& data : Events("script_output")) {
    EXPECT_EQ(json::WriteCompact(*data.Find("stream")), R"("stderr")");
    output += data.Find("output")->IfString().value_or("");
  }
  EXPECT_EQ(output, "synced\n");
  const std::vector<json::Value> started = Events("script_started");
  EXPECT_EQ(json::WriteCompact(*started[0].Find("command")), R"("modules:sync")");
  EXPECT_EQ(json::WriteCompact(*started[0].Find("preparation")), "true");
  EXPECT_EQ(json::WriteCompact(*Events("script_completed")[0].Find("exit_code")), "0");
  const std::vector<FakeScriptRunner::Seen> seen = scripts_.seen();
  // A single call means that the synchronisation ran and nothing was regenerated, as this project
  // has no model file.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Call, "Prepare");
  EXPECT_THAT(seen[0].WritableModules, IsEmpty());
  EXPECT_THAT(seen[0].ManagedModules, IsEmpty());
  const WorkerRepository& entry = Entry(*run, "project");
  EXPECT_EQ(entry.Path, ".");
  // The entry was made by the run itself, since none was supplied, and it took over the run's base
  // commit.
  EXPECT_EQ(entry.BaseSHA, ForgeHead("main"));
  EXPECT_TRUE(run->modulesPrepared);
  EXPECT_EQ(run->lease.Run->ModuleSources.at("ui"), std::string(40, 'b'));
  EXPECT_THAT(run->repositoryGits, ::testing::SizeIs(1));
  // The last checkout carries the module sources.
  const std::string last = auth_.requests.back().body;
  // The sources written by the script appear in the final announcement, which can be sent only
  // after the synchronisation has filled them in.
  EXPECT_THAT(last, HasSubstr(R"("module_sources":{"ui":")"));
}

// An execute run places a writable module on its task branch with its base merged and
// published, and a merged one detached at its merge commit.
TEST_F(PrepareSourcesTest, ExecuteRunPlacesEveryModule) {
  const std::string lib_bare = forge_ + "/owner/lib.git";
  Sh("git -C " + seed_ + " push --quiet " + lib_bare + " HEAD:refs/heads/task");
  // The order of these steps matters: the task branch was pushed first, so main is now one commit
  // ahead of it and the base merge has something to do.
  Commit(seed_, "lib-change", "x\n");
  Sh("git -C " + seed_ + " push --quiet " + lib_bare + " HEAD:refs/heads/main");
  // The shared repository did not get the new commit, so its main is still the seed's first state
  // and serves as the commit its merge ended in.
  const std::string merge_commit = Sh("git -C " + forge_ + "/owner/shared.git rev-parse main");
  // A checkout of another origin stands where lib goes.
  Sh("git clone --quiet " + bare_ + " " + ModuleDir("lib"));

  WorkerRepository shared = Module("shared");
  // Merged and MergeCommit together select the pinned path: the module is emptied, placed, and
  // then detached at this commit.
  shared.Merged = true;
  shared.MergeCommit = merge_commit;
  auto run = Sources("execute", {Module("lib"), shared});
  const auto prepared = run->prepareSources(ctx_, project_, false);
  ASSERT_THAT(prepared, IsOk());
  // The declarations it read, which the dependency check is given.
  std::vector<std::string> declared;
  for (const modulesc::PullSpec& pull : *prepared) declared.push_back(pull.Name);
  EXPECT_THAT(declared, ElementsAre("lib", "shared"));

  // lib: moved aside, checked out anew, its base merged, published and pushed.
  const std::vector<std::string> aside = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(project_.Dir +
                                                             "/.vorn/retained-modules")) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }();
  // Exactly one directory means that only lib was moved. It starts with the alias and a dash,
  // followed by a generated id.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("lib-"));
  // The replacement points to the module's own repository, so the foreign checkout was not simply
  // reused.
  EXPECT_EQ(Sh("git -C " + ModuleDir("lib") + " remote get-url origin"),
            server_->Origin() + "/owner/lib.git");
  const WorkerRepository& lib = Entry(*run, "lib");
  EXPECT_EQ(lib.MergeOrder, 0);
  EXPECT_EQ(Head(ModuleDir("lib")), Sh("git -C " + lib_bare + " rev-parse task"));
  // Local head, forge branch, recorded base and published commit all agree, which they can only do
  // if the merge was pushed and recorded afterwards.
  EXPECT_EQ(lib.BaseSHA, Head(ModuleDir("lib")));
  EXPECT_EQ(lib.PublishedSHA, lib.BaseSHA);
  // Only lib publishes a merge. The merged module must not ask for one.
  EXPECT_EQ(Paths("/publish").size(), 1u);
  // shared: detached at the merge commit, managed but not writable.
  EXPECT_EQ(Entry(*run, "shared").MergeOrder, 1);
  EXPECT_EQ(Head(ModuleDir("shared")), merge_commit);
  // Git prints the literal word HEAD here when no branch is checked out, so this shows the
  // detached state.
  EXPECT_EQ(Sh("git -C " + ModuleDir("shared") + " rev-parse --abbrev-ref HEAD"), "HEAD");
  // The four leading checkouts are lib before its base merge, lib after it, shared, and the
  // announcement of the whole set. The one at the end carries the module sources.
  EXPECT_THAT(Kinds(), ElementsAre("checkout", "checkout", "checkout", "checkout",
                                   "script_started", "script_completed", "checkout"));
  const std::vector<FakeScriptRunner::Seen> seen = scripts_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].WritableModules, ElementsAre("lib"));
  EXPECT_THAT(seen[0].ManagedModules, ElementsAre("lib", "shared"));
  // The project, lib and shared: a merged module has a runner too, even though the dependency
  // check passes over its entry.
  EXPECT_THAT(run->repositoryGits, ::testing::SizeIs(3));
}

// The refusals of a change set, each named by its module.
TEST_F(PrepareSourcesTest, Refusals) {
  // This entry is the same as a valid one; the tag in the case's manifest is what makes it fail.
  WorkerRepository tagged = Module("lib");
  WorkerRepository undeclared = Module("other");
  WorkerRepository bad_snapshot = Module("lib");
  // Looks like a command line option on purpose. It has to be stopped by the commit id check,
  // before it becomes an argument of git checkout.
  bad_snapshot.Commit = "--output=x";
  // The base commit is left empty, which a quota resume does not tolerate, whereas a restart would
  // go on without it.
  WorkerRepository plan = Module("lib");
  const struct {
    const char* name;
    std::string manifest;  // empty: the fixture's
    std::string kind;
    std::string resume_reason;
    WorkerRepository module;
    std::string error;
  } cases[] = {
      {"a tag-pinned declaration",
       "pull --name=lib --from=" + server_->Origin() + "/owner/lib --tag=v1\n", "execute", "",
       tagged, "editable module lib must match a Git branch declaration in herd/_modules.vorn"},
      {"an undeclared module", "", "execute", "", undeclared,
       "editable module other must match a Git branch declaration in herd/_modules.vorn"},
      {"a snapshot that is no commit id", "", "review", "", bad_snapshot,
       R"(module lib snapshot unavailable: invalid commit "--output=x")"},
      {"a plan resumed without its snapshot", "", "plan", "quota", plan,
       "missing planning handoff snapshot of lib"},
  };
  // Task credentials of another origin may not be used for a repository.
  {
    auto run = Sources("execute", {Module("lib")});
    run->setProfile(GitProfile{.Username = "task-user", .Token = "GIT-secret"});
    Expected<gitauth::Auth> auth =
        gitauth::Auth::New("https://git.example.com", "task-user", "GIT-secret");
    ASSERT_THAT(auth, IsOk());
    // The credentials are for a different host than the test server. The project is the first
    // entry, so the error names it and lib is never reached.
    run->gitAuth = *auth;
    const auto prepared = run->prepareSources(ctx_, project_, false);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(),
              "repository project: task Git profile is restricted to the project HTTPS origin");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in every round, because the tag-pinned case would otherwise leave its manifest
    // to the cases after it.
    Manifest(c.manifest.empty()
                 ? "pull --name=lib --from=" + server_->Origin() + "/owner/lib.git --branch=main\n"
                 : c.manifest);
    auto run = Sources(c.kind, {c.module});
    run->lease.Run->ResumeReason = c.resume_reason;
    const auto prepared = run->prepareSources(ctx_, project_, false);
    ASSERT_FALSE(prepared);
    // The full text is compared, since each refusal has to name its module and the reason.
    EXPECT_EQ(prepared.error().message(), c.error);
  }
}

// What ends the preparation early or skips the regeneration, and a failed synchronisation.
TEST_F(PrepareSourcesTest, SynchronisationAndRegeneration) {
  // The model file is what makes regeneration possible at all; each case that skips it does so for
  // another reason.
  WriteAll(project_.Dir + "/herd/_model.vorn", "app --name=x\n");
  // The `kinds` column holds the complete event order. A regeneration shows up as a second pair of
  // script events behind the last checkout.
  const struct {
    const char* name;
    std::string kind;
    bool offer_prepare;
    std::string proposal;
    bool fail_prepare;
    std::vector<std::string> kinds;
    bool regenerated;
    std::string error;
  } cases[] = {
      {"a runner without Prepare", "script", false, "", false, {"checkout"}, false, ""},
      {"a model regenerated", "script", true, "", false,
       {"checkout", "script_started", "script_completed", "checkout", "script_started",
        "script_completed"},
       true, ""},
      {"no regeneration for a proposal", "script", true, "batch", false,
       {"checkout", "script_started", "script_completed", "checkout"}, false, ""},
      {"no regeneration for an integration", "integrate", true, "", false,
       {"checkout", "script_started", "script_completed", "checkout"}, false, ""},
      {"a failed synchronisation", "script", true, "", true,
       {"checkout", "script_started", "script_completed"}, false,
       "prepare modules: exit status 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth_.requests.clear();
    // A new runner per case keeps the calls seen in one case from counting in the next.
    FakeScriptRunner scripts;
    scripts.offerPrepare = c.offer_prepare;
    if (c.fail_prepare) {
      scripts.onPrepare = [](ScriptRun&) -> Status {
        process::ExitStatus status;
        // A value that is neither 0 nor the -1 used for errors without a status, so the test
        // proves that the code is taken from the error itself.
        status.code = 4;
        return Fail(process::ExitError(std::move(status)));
      };
    }
    worker_.Scripts = &scripts;
    auto run = Sources(c.kind, {});
    run->lease.Run->ProposalBatchID = c.proposal;
    const auto prepared = run->prepareSources(ctx_, project_, false);
    if (c.error.empty()) {
      EXPECT_THAT(prepared, IsOk());
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error().message(), c.error);
      // The completion event is sent although the preparation failed, and it carries the script's
      // own exit code.
      EXPECT_EQ(json::WriteCompact(*Events("script_completed")[0].Find("exit_code")), "4");
    }
    EXPECT_EQ(Kinds(), c.kinds);
    // The flag follows the synchronisation alone: it is set when regeneration is skipped and stays
    // unset when there was no preparer or it failed.
    EXPECT_EQ(run->modulesPrepared, c.offer_prepare && !c.fail_prepare);
    const std::vector<FakeScriptRunner::Seen> seen = scripts.seen();
    // The regeneration has to be the last call, after the modules it depends on are in place.
    const bool re = !seen.empty() && seen.back().Call == "RunScript" && seen.back().Command == "re";
    EXPECT_EQ(re, c.regenerated);
  }
}

// The base merge of a module: a conflict aborted, blocking, or kept by a repair (which then
// skips the regeneration), and a refused push that leaves the pre-merge commit.
TEST_F(PrepareSourcesTest, ModuleBaseMerges) {
  WriteAll(project_.Dir + "/herd/_model.vorn", "app --name=x\n");
  const std::string lib_bare = forge_ + "/owner/lib.git";
  const struct {
    const char* name;
    bool conflict;
    bool block;
    bool repair;
    bool refuse_push;
    std::string error;
    bool kept;
  } cases[] = {
      {"a conflict aborted", true, false, false, false, "", false},
      {"a blocking conflict", true, true, false, false, "module lib base conflicts", false},
      {"a repair keeps its conflict", true, true, true, false, "", true},
      {"a refused push", false, false, false, true, "push", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    auth_.requests.clear();
    // Removing the directory makes every case start without a module checkout, so none of them
    // inherits the branch or the conflict of the one before.
    std::filesystem::remove_all(project_.Dir + "/.vorn");
    const std::string task = "task" + std::to_string(index);
    const std::string file = "f" + std::to_string(index);
    // The task branch and the base both change the file (or only the base does).
    Sh("git -C " + seed_ + " fetch --quiet " + lib_bare + " main && git -C " + seed_ +
       " checkout --quiet -B work FETCH_HEAD");
    // Only a conflict case gives the task branch its own version of the file. Otherwise the branch
    // stays at the old main, and the merge is clean.
    if (c.conflict) Commit(seed_, file, "task\n");
    Sh("git -C " + seed_ + " push --quiet " + lib_bare + " HEAD:refs/heads/" + task);
    // FETCH_HEAD still names the main fetched above, since a push does not change it. The base
    // commit therefore starts from the old main and not from the task commit, which makes the two
    // diverge.
    Sh("git -C " + seed_ + " checkout --quiet -B work FETCH_HEAD");
    Commit(seed_, file, "base\n");
    Sh("git -C " + seed_ + " push --quiet " + lib_bare + " HEAD:refs/heads/main");
    // Read from the forge before the run, as this is the commit that the branch must still have
    // there afterwards.
    const std::string task_head = Sh("git -C " + lib_bare + " rev-parse " + task);
    const std::string hook = lib_bare + "/hooks/pre-receive";
    // The hook is installed only after the fixture's own pushes to this repository, which it would
    // reject as well.
    if (c.refuse_push) {
      WriteAll(hook, "#!/bin/sh\nexit 1\n");
      std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    }
    WorkerRepository lib = Module("lib");
    lib.Branch = task;
    auto run = Sources("execute", {lib});
    run->lease.Run->Repair = c.repair;
    run->lease.Run->Project.BlockOnBaseConflict = c.block;
    FakeScriptRunner scripts;
    scripts.offerPrepare = true;
    worker_.Scripts = &scripts;
    const auto prepared = run->prepareSources(ctx_, project_, false);
    // Removed at once, because the next round pushes to the same bare repository.
    std::filesystem::remove(hook);
    if (c.error.empty()) {
      EXPECT_THAT(prepared, IsOk());
    } else {
      ASSERT_FALSE(prepared);
      EXPECT_THAT(prepared.error().message(), HasSubstr(c.error));
    }
    EXPECT_EQ(run->mergeConflicts, c.kept);
    // An aborted merge and a refused push must both end at the commit from before the merge. The
    // repair is left out, as its working tree is meant to hold the open merge.
    if (!c.kept) {
      EXPECT_EQ(Head(ModuleDir("lib")), task_head);
    }
    // Holds in every case: a conflict is never pushed, and the hook rejected the clean merge.
    EXPECT_EQ(Sh("git -C " + lib_bare + " rev-parse " + task), task_head);
    // A kept conflict is the agent's to finish: no regeneration runs over it.
    bool regenerated = false;
    for (const FakeScriptRunner::Seen& seen : scripts.seen()) regenerated |= seen.Command == "re";
    // Of the two successful cases only the aborted conflict regenerates. The failing cases return
    // before they reach that step.
    EXPECT_EQ(regenerated, c.error.empty() && !c.kept);
  }
}

// A review run asks no write access, sends no checkout, keeps what the server sent and
// detaches each module at its commit.
TEST_F(PrepareSourcesTest, ReviewRunChangesNothing) {
  const std::string commit = Sh("git -C " + forge_ + "/owner/lib.git rev-parse main");
  WorkerRepository lib = Module("lib");
  lib.Branch = "main";
  lib.Commit = commit;
  // Made-up commits, different for the module and the project. They exist in no repository, so
  // finding them unchanged afterwards shows that no step has recomputed them.
  lib.BaseSHA = std::string(40, 'c');
  auto run = Sources("review", {lib});
  run->lease.Run->Repositories[0].BaseSHA = std::string(40, 'd');
  ASSERT_THAT(run->prepareSources(ctx_, project_, false), IsOk());
  std::vector<std::string> kinds = Kinds();
  // No checkout event at all, while the synchronisation still runs, since a review needs its
  // modules as well.
  EXPECT_THAT(kinds, ElementsAre("script_started", "script_completed"));
  EXPECT_EQ(Entry(*run, "lib").BaseSHA, std::string(40, 'c'));
  EXPECT_EQ(Entry(*run, "lib").Commit, commit);
  EXPECT_EQ(Entry(*run, "project").BaseSHA, std::string(40, 'd'));
  // Stays empty because the remote is not asked for the project in a review.
  EXPECT_EQ(Entry(*run, "project").PublishedSHA, "");
  EXPECT_EQ(Head(ModuleDir("lib")), commit);
  // Detached at the given commit, although the module was first placed on its branch main.
  EXPECT_EQ(Sh("git -C " + ModuleDir("lib") + " rev-parse --abbrev-ref HEAD"), "HEAD");
}

// A plan resumed after a restart whose module has no planning snapshot is placed like a
// fresh plan; with a snapshot it is detached there.
TEST_F(PrepareSourcesTest, PlanAfterARestart) {
  const std::string snapshot = Sh("git -C " + forge_ + "/owner/lib.git rev-parse main");
  Manifest("pull --name=lib --from=" + server_->Origin() + "/owner/lib.git --branch=main\n");
  // Both rounds end at the same commit, so the difference lies only in how the module is checked
  // out.
  for (const bool with_snapshot : {false, true}) {
    SCOPED_TRACE(with_snapshot ? "with a snapshot" : "without a snapshot");
    // Without this the second round would find the first round's checkout and no longer start from
    // an empty place.
    std::filesystem::remove_all(project_.Dir + "/.vorn");
    WorkerRepository lib = Module("lib");
    // For a restart the recorded base alone decides whether the plan counts as a handoff.
    if (with_snapshot) lib.BaseSHA = snapshot;
    auto run = Sources("plan", {lib});
    run->lease.Run->ResumeReason = "restart";
    ASSERT_THAT(run->prepareSources(ctx_, project_, false), IsOk());
    EXPECT_EQ(Head(ModuleDir("lib")), snapshot);
    // The word HEAD means detached at the snapshot; "task" means that the branch was created as in
    // a fresh plan.
    EXPECT_EQ(Sh("git -C " + ModuleDir("lib") + " rev-parse --abbrev-ref HEAD"),
              with_snapshot ? "HEAD" : "task");
    // Without a snapshot the field was empty and has been filled with the placed head; with one it
    // has kept its value.
    EXPECT_EQ(Entry(*run, "lib").BaseSHA, snapshot);
  }
}

// An execute run on a task branch adopts the module checkouts of an earlier attempt: the
// uncommitted work is committed and pushed to the module's task branch; a checkout that
// cannot be trusted goes to .vorn/retained-modules/<alias>-<uuid>, which is there only
// while it holds one.
TEST_F(PrepareSourcesTest, TaskBranchModuleCheckoutsAreAdoptedOrMovedAside) {
  crypto::SystemRandom random;
  worker_.Random = &random;
  const std::string retained = project_.Dir + "/.vorn/retained-modules";
  // Each call gives a new run over the same project directory, so calling it again plays the next
  // attempt of the same task.
  const auto task_run = [&] {
    auto run = Sources("execute", {Module("lib"), Module("shared")});
    run->lease.Run->TaskBranch = true;
    return run;
  };
  ASSERT_THAT(task_run()->prepareSources(ctx_, project_, false), IsOk());
  // On the first attempt there is nothing to adopt, so the directory for moved checkouts must not
  // appear.
  EXPECT_FALSE(std::filesystem::exists(retained));

  // The earlier attempt left work in lib.
  WriteAll(ModuleDir("lib") + "/work.txt", "earlier\n");
  auto adopting = task_run();
  ASSERT_THAT(adopting->prepareSources(ctx_, project_, false), IsOk());
  const std::string lib_bare = forge_ + "/owner/lib.git";
  // The commit on the forge shows that the leftover file was not only committed but also pushed,
  // under a message with the id of the adopting run.
  EXPECT_EQ(Sh("git -C " + lib_bare + " log -1 --format=%s task"),
            "WIP: earlier attempt of the board task, adopted by " + adopting->lease.Run->ID);
  EXPECT_THAT(log_.str(), HasSubstr("Adopted uncommitted work of an earlier attempt on task\n"));
  EXPECT_EQ(Head(ModuleDir("lib")), Sh("git -C " + lib_bare + " rev-parse task"));
  // The adopted commit becomes the base of the new attempt, so later work is measured from there.
  EXPECT_EQ(Entry(*adopting, "lib").BaseSHA, Head(ModuleDir("lib")));
  // The directory was created in case something had to move and was removed again, as the adoption
  // succeeded and left it empty.
  EXPECT_FALSE(std::filesystem::exists(retained));

  // The earlier checkout of shared went to another branch.
  Sh("git -C " + ModuleDir("shared") + " checkout --quiet -b other");
  WriteAll(ModuleDir("shared") + "/work.txt", "other\n");
  ASSERT_THAT(task_run()->prepareSources(ctx_, project_, false), IsOk());
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(retained)) {
    aside.push_back(e.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The suffix behind the alias and dash has 36 characters, the length of a UUID with its dashes.
  EXPECT_EQ(aside[0].size(), (retained + "/shared-").size() + 36);
  EXPECT_TRUE(aside[0].starts_with(retained + "/shared-"));
  // The moved directory still has the uncommitted file, so setting a checkout aside loses nothing.
  EXPECT_EQ(ReadAll(aside[0] + "/work.txt"), "other\n");
  EXPECT_THAT(log_.str(), HasSubstr("Moved the earlier checkout aside to " + aside[0] + ": "));
  EXPECT_FALSE(std::filesystem::exists(ModuleDir("shared") + "/work.txt"));
  // The place of the old checkout is taken by a new one on the task branch, without the other
  // branch's file.
  EXPECT_EQ(Sh("git -C " + ModuleDir("shared") + " rev-parse --abbrev-ref HEAD"), "task");
}

// A retained module checkout of a restart continuation resumes at the head that its restart
// ancestor's publication record vouches for; a record of a run outside the ancestry does not
// move it.
TEST_F(PrepareSourcesTest, ARetainedModuleResumesAtItsRestartAncestorsRecordedHead) {
  worker_.Root = tmp_.path() + "/state";
  std::filesystem::create_directories(worker_.Root);
  Manifest("pull --name=lib --from=" + server_->Origin() + "/owner/lib.git --branch=main\n");
  auto ancestor = Sources("execute", {Module("lib")});
  ancestor->lease.Run->TaskBranch = true;
  ASSERT_THAT(ancestor->prepareSources(ctx_, project_, false), IsOk());
  // The head before the extra commit. It plays the position that the server still believes in.
  const std::string expected = Head(ModuleDir("lib"));
  // The ancestor's own runner is used for the commit, because it carries the publication record
  // that its preparation configured.
  const std::shared_ptr<Git> lib = ancestor->repositoryGits.at("lib");
  WriteAll(lib->Dir + "/work.txt", "recorded\n");
  Sh("git -C " + lib->Dir + " add work.txt");
  // Moves the local head and leaves a record behind, without any push. This is the state after a
  // worker stopped between commit and publication.
  const Expected<std::string> moved = lib->commitRecordedIndex(ctx_, "Complete board task", false);
  ASSERT_THAT(moved, IsOk());

  // The unrelated run comes first, and its refusal must leave both the checkout and the record
  // intact, or the second round could not recover.
  for (const bool related : {false, true}) {
    SCOPED_TRACE(related ? "an ancestor's record" : "a record outside the ancestry");
    WorkerRepository module = Module("lib");
    // The entry names the older commit while the checkout has already moved on. Only the record
    // can explain that difference.
    module.Commit = expected;
    auto run = Sources("execute", {module});
    aiworker::Run& continuation = *run->lease.Run;
    continuation.TaskBranch = true;
    // Another id than the ancestor's, so the record is not the run's own and has to be accepted
    // through the list of ancestors.
    continuation.ID = "2b3c4d5e-0000-4000-8000-000000000002";
    continuation.ResumeReason = "restart";
    continuation.ResumeOf = "parent";
    continuation.RestartAncestors = {"elder"};
    if (related) continuation.RestartAncestors.push_back(ancestor->lease.Run->ID);
    // The last argument marks the checkout as retained, which selects the branch that looks for a
    // recorded commit before it resumes.
    const auto prepared = run->prepareSources(ctx_, project_, true);
    if (!related) {
      ASSERT_FALSE(prepared);
      // A moved head without a matching record is refused instead of being reset, so the
      // unexplained commit is not lost.
      EXPECT_EQ(prepared.error().message(),
                "retained local HEAD changed; worker publication record does not match this "
                "resume");
      continue;
    }
    ASSERT_THAT(prepared, IsOk());
    // The entry follows the recovered commit in Commit and not in its base, and the checkout
    // resumes there rather than at the older position it was given.
    EXPECT_EQ(Entry(*run, "lib").Commit, *moved);
    EXPECT_EQ(Head(ModuleDir("lib")), *moved);
  }
}

}  // namespace
}  // namespace vorn::aiworker
