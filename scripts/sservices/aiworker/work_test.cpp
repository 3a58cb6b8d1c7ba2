// The work of a run, end to end with real Git against the forge's test server, a recording
// worker API and a recording script runner.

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
#include "platform/fs/file_system.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/base/process_env.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "scripts/sservices/aiworker/workspace.h"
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
using ::testing::Not;
using vorn::testing::IsOk;

// CheckoutDirectory parses the worker id before it uses it as a directory name, so this has to be
// a well-formed id.
constexpr char kWorkerID[] = "0f0e0d0c-0000-4000-8000-00000000000a";
// 36 characters long; two tests below keep the first 35 and put another digit at the end, which
// gives each of their runs its own plan directory.
constexpr char kRunID[] = "1a2b3c4d-0000-4000-8000-000000000001";

// The fixture owns what an execution works with. worker_ holds plain pointers to world_, disk_,
// log_ and scripts_, and NewRun hands worker_ to the execution, so a run made here must not
// outlive the test. Tests start from ScriptRun, change a few fields, call work or one of its
// steps, and then read the events in auth_.requests, the text in log_ and the files on disk.
class RunWorkTest : public GitTest {
 protected:
  void SetUp() override {
    // The base fixture comes first because the lines below use its disk_, launcher_ and tmp_.
    GitTest::SetUp();
    // Disk and process launcher come from the Git fixture, so Git works on real files, while
    // clock, HTTP, random source, streams and environment are fakes that a test can script.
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
    client_.WorkerID = kWorkerID;
    // The pointer goes into the optional, so world_ must not be emplaced again or reset while
    // worker_ is in use.
    worker_.World = &*world_;
    worker_.Disk = disk_.get();
    worker_.Output = &log_;
    worker_.Root = tmp_.path() + "/state";
    worker_.Scripts = &scripts_;
    // With this set the runner sees a Prepare call before the script; ScriptRunEndToEnd counts on
    // it as the first of two calls.
    scripts_.offerPrepare = true;
    std::filesystem::create_directories(worker_.Root);
    std::filesystem::create_directories(tmp_.path() + "/home");
  }

  // Plays the worker API. The path's suffix picks the answer, so the ids inside the path don't
  // matter, and a request that matches neither suffix, an event among them, succeeds with an empty
  // object. The lock covers the canned answers and the recorded bodies here; tests set and read
  // those fields directly, before or after the call that makes the run send requests.
  FakeResponse Answer(const SeenRequest& seen) {
    const std::scoped_lock lock(mu_);
    if (seen.path.ends_with("/rollover")) return rollover_;
    if (seen.path.ends_with("/attachment")) {
      attachment_bodies_.push_back(seen.body);
      return attachment_;
    }
    return FakeResponse{.status = 200, .body = "{}"};
  }

  // The base run that the tests vary. WorkID names the lock file (work-1.lock), Branch names the
  // checkout directory, and BaseSHA is left empty, so a test that finds it filled knows the run
  // did it.
  aiworker::Run ScriptRun() {
    aiworker::Run run{.ID = kRunID,
                      .TaskID = "task-1",
                      .WorkID = "work-1",
                      .Kind = "script",
                      .Branch = "task",
                      .Project = {.Origin = server_->Origin(),
                                  .Repository = "owner/name",
                                  .Base = "main",
                                  .ScriptPath = "herd/check.vorn"}};
    return run;
  }
  // The run is taken by value and moved into the lease, so later changes show up in lease.Run and
  // not in the caller's object. That lets a test pass the same description twice.
  std::unique_ptr<execution> NewRun(aiworker::Run run) {
    auto out = std::make_unique<execution>(worker_, "codex",
                                           Lease{.Run = std::move(run), .Token = "LEASE"});
    out->gitHome = tmp_.path() + "/home";
    return out;
  }
  // Asks the production function for the path, which also creates any directory still missing. A
  // failure is recorded with EXPECT and yields an empty string, because ASSERT cannot be used in a
  // function that returns a value.
  std::string TaskCheckout(const std::string& branch = "task") {
    Expected<std::string> dir =
        CheckoutDirectory(*disk_, worker_.Root, kWorkerID, "owner/name", branch);
    EXPECT_THAT(dir, IsOk());
    return dir ? *dir : "";
  }
  // Lists the kinds of the events in the order they were sent, skipping other requests. Each event
  // body must be JSON with an update object that has a kind member, since the lookups are
  // dereferenced unchecked; a kind that is not a string is listed as an empty string.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const SeenRequest& seen : auth_.requests) {
      if (!seen.path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      out.emplace_back(body->Find("update")->Find("kind")->IfString().value_or(""));
    }
    return out;
  }
  std::string Head(const std::string& dir) { return Sh("git -C " + dir + " rev-parse HEAD"); }
  // The update of the last event sent.
  json::Value LastUpdate() const {
    // Searches from the newest request back and passes over events without an update. If none has
    // one, the result is a default Value.
    for (auto it = auth_.requests.rbegin(); it != auth_.requests.rend(); ++it) {
      if (!it->path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(it->body);
      if (body && body->Find("update") != nullptr) return *body->Find("update");
    }
    return json::Value();
  }
  // A missing member and one that is not a string both give an empty string, so a test that must
  // tell them apart cannot use this.
  static std::string Text(const json::Value& object, const char* key) {
    const json::Value* member = object.Find(key);
    return member != nullptr ? std::string(member->IfString().value_or("")) : "";
  }

  // The agents become fake_codex, as Codex playing the turns of `codex_turns` (one JSON
  // object a turn) and as Claude printing `claude_stream`.
  void FakeAgents(const std::vector<std::string>& codex_turns,
                  const std::string& claude_stream = "") {
    const std::string script = tmp_.path() + "/codex-script.jsonl";
    const std::string claude = tmp_.path() + "/claude-stream.jsonl";
    // Tests that call this in a loop reuse the same script path, so the .turns file beside it is
    // removed to keep the previous script's state out of the next one.
    std::filesystem::remove(script + ".turns");
    std::string turns;
    for (const std::string& turn : codex_turns) turns += turn + "\n";
    WriteAll(script, turns);
    WriteAll(claude, claude_stream);
    std::filesystem::create_directories(tmp_.path() + "/agent-tmp");
    // Both agent names start the same binary; the two FAKE_ variables set below give it a script
    // for either role.
    worker_.Agents = {{"codex", {.Binary = VORN_FAKE_CODEX}},
                      {"claude", {.Binary = VORN_FAKE_CODEX}}};
    // SetUp leaves the launcher unset, so a test that skips FakeAgents has a worker that cannot
    // start an agent. MergedPullRequest relies on that to stop its runs there.
    worker_.Launcher = &agent_launcher_;
    worker_.TempDir = tmp_.path() + "/agent-tmp";
    // Assigned afresh and then extended, so repeated calls do not pile up several FAKE_ entries.
    worker_.Environment = ProcessEnvironment();
    worker_.Environment.push_back("FAKE_CODEX_SCRIPT=" + script);
    worker_.Environment.push_back("FAKE_CLAUDE_SCRIPT=" + claude);
  }
  // A Codex turn whose final message is `text`, after writing `write` (path, content).
  static std::string Says(const std::string& text,
                          std::optional<std::pair<std::string, std::string>> write = {}) {
    // Says("ok") gives an object with text alone; with the pair {"a", "b"} it also gets a write
    // object whose path is "a" and content is "b". The member is left out, not null, when there is
    // nothing to write.
    json::Object turn{{"text", text}};
    if (write) {
      turn.push_back(json::Member{"write", json::Value(json::Object{{"path", write->first},
                                                                   {"content", write->second}})});
    }
    return json::WriteCompact(json::Value(std::move(turn)));
  }

  std::mutex mu_;
  FakeResponse rollover_{.status = 200, .body = "{}"};
  FakeResponse attachment_{.status = 200, .body = "{}"};
  std::vector<std::string> attachment_bodies_;
  // Requests go to Answer through this, so the mutex and the canned answers it uses are declared
  // above it. The client below refers to this requester, and the worker in turn to the client and
  // the clock, which fixes the order of these members.
  FakeRequester auth_{[this](const Context&, const SeenRequest& seen) { return Answer(seen); }};
  Client client_{auth_};
  clock::FakeClock clock_;
  outside::testing::FakeOutside fake_;
  // Optional because it is built in SetUp, from parts that belong to the base fixture.
  std::optional<outside::Outside> world_;
  std::ostringstream log_;
  FakeScriptRunner scripts_;
  process::PosixProcessLauncher agent_launcher_;
  Worker worker_{client_, clock_};
};

// A script run checks out its task branch, prepares its sources and runs the project script
// in the sandbox.
TEST_F(RunWorkTest, ScriptRunEndToEnd) {
  auto run = NewRun(ScriptRun());
  ASSERT_THAT(run->work(ctx_), IsOk());
  // The pair script_started and script_completed appears twice, matching the two calls the runner
  // sees: Prepare, then RunScript. A plan run, which has no script to run, shows the pair once.
  EXPECT_THAT(Kinds(), ElementsAre("checkout", "checkout", "script_started", "script_completed",
                                   "checkout", "checkout", "script_started", "script_completed",
                                   "completed"));
  const std::string checkout = TaskCheckout();
  EXPECT_EQ(run->dir, checkout);
  const std::vector<FakeScriptRunner::Seen> seen = scripts_.seen();
  // ASSERT and not EXPECT, because the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Call, "Prepare");
  EXPECT_EQ(seen[0].Dir, checkout);
  EXPECT_EQ(seen[1].Call, "RunScript");
  EXPECT_EQ(seen[1].Command, "run:script");
  EXPECT_THAT(seen[1].Args, ElementsAre("--path=herd/check.vorn"));
  EXPECT_FALSE(seen[1].ReadOnly);
  const std::string head = Head(checkout);
  // ScriptRun set no BaseSHA, so this value was recorded by the run from the commit it checked
  // out.
  EXPECT_EQ(run->lease.Run->BaseSHA, head);
  const std::string log = log_.str();
  EXPECT_THAT(log, HasSubstr("Checkout " + checkout + " (branch task, base main)\n"));
  EXPECT_THAT(log, HasSubstr("Checked out " + head + "\n"));
  // The lock file is named after the work id, not after the run or the branch, so two runs of the
  // same work meet at the same lock. It is still on disk once work has returned.
  EXPECT_TRUE(std::filesystem::exists(worker_.Root + "/" + kWorkerID +
                                      "/.checkout-locks/work-1.lock"));
}

// The checks of the checkout phase that end a run before anything is checked out or sent.
TEST_F(RunWorkTest, CheckoutPhaseRefusals) {
  // Another lane holds the checkout.
  {
    // The lock is held only inside this block, so it cannot be the reason why the later cases
    // fail.
    const std::string locks = worker_.Root + "/" + kWorkerID + "/.checkout-locks";
    std::filesystem::create_directories(locks);
    // Taken with the production function on the very file the run will try, since ScriptRun's
    // WorkID is work-1.
    Expected<std::unique_ptr<fs::FileLock>> held = lockWorker(*disk_, locks + "/work-1.lock");
    ASSERT_THAT(held, IsOk());
    const Status result = NewRun(ScriptRun())->work(ctx_);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(),
                HasSubstr("checkout is still in use; wait for the previous lane to stop before "
                          "resuming: "));
  }
  // A retained resume of another worker.
  aiworker::Run foreign = ScriptRun();
  // ResumeRetained stays unset here: a worker id that differs from this worker's is enough for the
  // refusal.
  foreign.ResumeOf = "earlier";
  foreign.ResumeWorkerID = "another-worker";
  const Status result = NewRun(foreign)->work(ctx_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "retained checkout belongs to another worker");
  // A retained resume that names no worker.
  aiworker::Run unnamed = ScriptRun();
  // ResumeWorkerID stays empty, so this case differs from the one above in having no worker to
  // compare with.
  unnamed.ResumeRetained = true;
  unnamed.ResumeOf = "earlier";
  const Status unavailable = NewRun(unnamed)->work(ctx_);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message(), "retained checkout worker is unavailable");
  // A lock key that is no plain name.
  aiworker::Run escaping = ScriptRun();
  // The id becomes part of a file name: "../x" would turn into .checkout-locks/../x.lock, a file
  // outside the lock directory.
  escaping.WorkID = "../x";
  const Status refused = NewRun(escaping)->work(ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(invalid checkout lock key "../x")");
  // The requests were not cleared between the cases, so this one check covers all four refusals.
  EXPECT_THAT(Kinds(), IsEmpty());
}

// A resume of this worker without resume_retained reuses the checkout when it has a .git
// and checks out afresh otherwise.
TEST_F(RunWorkTest, ResumeByGitPresence) {
  // The same description runs twice. The first run finds no .git and checks out afresh; the
  // checkout it leaves behind is what the second one resumes.
  aiworker::Run resumed = ScriptRun();
  resumed.ResumeOf = "earlier-run";
  resumed.ResumeWorkerID = kWorkerID;
  resumed.BaseSHA = ForgeHead("main");
  ASSERT_THAT(NewRun(resumed)->work(ctx_), IsOk());
  EXPECT_THAT(log_.str(), ::testing::Not(HasSubstr("Resuming")));

  // Only the requests are cleared, not the log. The check above already showed that the first run
  // logged no "Resuming", so the line found below must come from the second.
  auth_.requests.clear();
  ASSERT_THAT(NewRun(resumed)->work(ctx_), IsOk());
  EXPECT_THAT(log_.str(), HasSubstr("Resuming earlier-run with its retained changes\n"));
  EXPECT_EQ(Kinds().back(), "completed");
}

// A fresh checkout over retained changes is refused once with checkout_rejected.
TEST_F(RunWorkTest, RetainedChangesRejectTheCheckout) {
  ASSERT_THAT(NewRun(ScriptRun())->work(ctx_), IsOk());
  // The edit is not committed, which is what makes the checkout hold retained changes when the
  // next run arrives.
  WriteAll(TaskCheckout() + "/README", "changed\n");
  auth_.requests.clear();
  const Status result = NewRun(ScriptRun())->work(ctx_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("checkout: checkout has retained changes"));
  // A single event in the whole list shows both that the rejection is sent once and that no
  // checkout event goes out before it.
  EXPECT_THAT(Kinds(), ElementsAre("checkout_rejected"));
  EXPECT_THAT(auth_.requests.back().body, HasSubstr(R"("reason":"sources_unchanged")"));
}

// A plan resumed after an answer works on its base_sha, detached, whatever the branch head,
// and its plan names that commit.
TEST_F(RunWorkTest, PlanResumedOnItsSnapshot) {
  FakeAgents({Says("1. Carry on")});
  // Read before main advances. Taken afterwards it would equal the branch head, and the test could
  // not tell the snapshot from the newest commit.
  const std::string snapshot = ForgeHead("main");
  Advance("main", "later");
  aiworker::Run plan = ScriptRun();
  plan.Kind = "plan";
  plan.InputResume = true;
  plan.BaseSHA = snapshot;
  plan.Branch = "main";
  auto run = NewRun(plan);
  ASSERT_THAT(run->work(ctx_), IsOk());
  EXPECT_EQ(Text(LastUpdate(), "kind"), "plan");
  EXPECT_EQ(Text(LastUpdate(), "base_sha"), snapshot);
  // Plan directories are named by run id, unlike task checkouts, which are named by repository and
  // branch.
  EXPECT_EQ(run->dir, worker_.Root + "/" + kWorkerID + "/.plans/" + kRunID);
  EXPECT_EQ(Head(run->dir), snapshot);
  // Git prints the branch name here when one is checked out and the word HEAD when the head is
  // detached.
  EXPECT_EQ(Sh("git -C " + run->dir + " rev-parse --abbrev-ref HEAD"), "HEAD");
  EXPECT_THAT(log_.str(), HasSubstr("Checked out " + snapshot + "\n"));
}

// A plan run whose pull request was merged rolls over to a new run in a project without
// modules; with modules it continues on its work branch.
TEST_F(RunWorkTest, MergedPullRequest) {
  // The pull request's state is read from the forge over the fake HTTP client, not from the worker
  // API; the 7 in the address is the plan's PR below.
  fake_.http.Respond(server_->Origin() + "/api/v1/repos/owner/name/pulls/7",
                     net::HttpResponse{.status = 200,
                                       .body = R"({"number":7,"state":"closed","merged":true})"});
  // The answer holds just id, kind, branch and work id. The prompt and the script path checked
  // below must therefore have been carried over from the old run.
  rollover_ = FakeResponse{
      .status = 200,
      .body = std::string(R"({"id":"2b3c4d5e-0000-4000-8000-000000000002","kind":"plan",)") +
              R"("branch":"fresh","work_id":"work-2"})"};
  // The log keeps growing over both passes; that does no harm because the two passes look for
  // different sentences.
  for (const bool modules : {false, true}) {
    SCOPED_TRACE(modules ? "with modules" : "without modules");
    // Without this the front request checked below could belong to an earlier pass.
    auth_.requests.clear();
    aiworker::Run plan = ScriptRun();
    plan.Kind = "plan";
    plan.PR = 7;
    plan.Prompt = "do it";
    if (modules) plan.Project.Modules = {WorkerModule{.Alias = "lib"}};
    auto run = NewRun(plan);
    const Status result = run->work(ctx_);
    ASSERT_FALSE(result);  // at the agent, which this worker cannot start
    if (modules) {
      EXPECT_THAT(log_.str(), HasSubstr("Pull request #7 merged; continuing on the work branch\n"));
      EXPECT_EQ(run->lease.Run->Branch, "task");
      continue;
    }
    EXPECT_THAT(log_.str(), HasSubstr("Pull request #7 merged; starting a new work branch\n"));
    EXPECT_EQ(run->lease.Run->ID, "2b3c4d5e-0000-4000-8000-000000000002");
    EXPECT_EQ(run->lease.Run->Branch, "fresh");
    EXPECT_EQ(run->lease.Run->Prompt, "do it");
    EXPECT_EQ(run->lease.Run->Project.ScriptPath, "herd/check.vorn");
    // The request that reports the merge is the first one of the pass, so no event is sent before
    // it.
    EXPECT_THAT(auth_.requests.front().body, HasSubstr(R"("work_state":"merged")"));
    // The plan directory follows the id of the new run, which shows that the rollover happens
    // before the directory is chosen.
    EXPECT_EQ(run->dir,
              worker_.Root + "/" + kWorkerID + "/.plans/2b3c4d5e-0000-4000-8000-000000000002");
  }
}

// Task attachments are downloaded into .vorn/attachments after their size and checksum are
// checked; a tracked directory and a name that is no plain file name are refused.
TEST_F(RunWorkTest, Attachments) {
  // This test calls prepareAttachments directly on a ready checkout, so a refusal can only come
  // from the attachment step and not from the rest of a run.
  Git project = NewGit("checkout");
  ASSERT_THAT(project.Checkout(ctx_, "main", "", ""), IsOk());
  const std::string data = "hello attachment";
  const crypto::Sha256Digest digest = crypto::Sha256(data);
  std::string sha;
  // Two digits for each byte, so the 32 bytes of the digest give 64 characters, the same length as
  // the row of zeros in the wrong checksum case.
  for (const unsigned char b : digest) sha += fmt::format("{:02x}", b);
  // The content travels as Base64, while size and checksum in the cases describe the decoded
  // bytes: "hello attachment" has 16 of them.
  attachment_ = FakeResponse{
      .status = 200,
      .body = R"({"attachment":{"id":"a1","name":"notes.txt"},"data":")" +
              crypto::Base64(data) + R"("})"};
  const struct {
    const char* name;
    TaskAttachment attachment;
    bool tracked;
    std::string error;
  } cases[] = {
      {"a good attachment", {.ID = "a1", .Name = "notes.txt", .Size = 16, .SHA256 = sha}, false,
       ""},
      {"a wrong checksum",
       {.ID = "a1", .Name = "notes.txt", .Size = 16, .SHA256 = std::string(64, '0')}, false,
       "attachment notes.txt does not match its size or checksum"},
      {"a wrong size", {.ID = "a1", .Name = "notes.txt", .Size = 3, .SHA256 = sha}, false,
       "attachment notes.txt does not match its size or checksum"},
      {"a name climbing out", {.ID = "a1", .Name = "../x", .Size = 16, .SHA256 = sha}, false,
       R"(invalid attachment name "../x")"},
      {"a tracked directory", {.ID = "a1", .Name = "notes.txt", .Size = 16, .SHA256 = sha}, true,
       "task attachments must not be tracked by Git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one checkout. A notes.txt left by the good case would make the later checks
    // that no file was written fail.
    std::filesystem::remove_all(project.Dir + "/.vorn");
    attachment_bodies_.clear();
    if (c.tracked) {
      WriteAll(project.Dir + "/.vorn/attachments/kept.txt", "kept\n");
      // Staging is enough for Git to count the file as tracked, so no commit is made; -f adds it
      // even where an ignore rule covers it.
      Sh("git -C " + project.Dir + " add -f .vorn/attachments/kept.txt");
    }
    aiworker::Run run = ScriptRun();
    run.Attachments = {c.attachment};
    auto e = NewRun(run);
    e->dir = project.Dir;
    const Status prepared = e->prepareAttachments(ctx_, project);
    // Taken out of the index before the assertions, which may leave the test early. --cached keeps
    // the file itself on disk.
    if (c.tracked) Sh("git -C " + project.Dir + " rm --quiet --cached -r .vorn");
    if (c.error.empty()) {
      ASSERT_THAT(prepared, IsOk());
      EXPECT_EQ(ReadAll(project.Dir + "/.vorn/attachments/notes.txt"), data);
      // One body means one download for the one attachment.
      ASSERT_EQ(attachment_bodies_.size(), 1u);
      EXPECT_THAT(attachment_bodies_[0], HasSubstr(R"("attachment_id":"a1")"));
      continue;
    }
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), c.error);
    EXPECT_FALSE(std::filesystem::exists(project.Dir + "/.vorn/attachments/notes.txt"));
    // Where the name "../x" would have landed, counted from .vorn/attachments.
    EXPECT_FALSE(std::filesystem::exists(project.Dir + "/.vorn/x"));
  }
}

// A tool run's source heads: the reviewed head must still be the branch's, and the tool's
// target branches are merged in with their heads recorded.
TEST_F(RunWorkTest, ToolSources) {
  Git project = NewGit("checkout");
  ASSERT_THAT(project.Checkout(ctx_, "task", "main", ""), IsOk());
  // The head returned here serves as the reviewed one, so the first check below passes until the
  // branch moves.
  const std::string target_head = Advance("tool-target", "tool-file");
  aiworker::Run run = ScriptRun();
  WorkerRepository target;
  target.Alias = "project";
  target.Branch = "tool-target";
  run.Tool = ToolContext{.SourceHeads = {{"project", target_head}}, .Targets = {target}};
  auto e = NewRun(run);
  e->dir = project.Dir;
  // Registered under the alias of the target because the test calls the tool steps directly,
  // without work going first.
  e->repositoryGits["project"] = std::make_shared<Git>(project);

  EXPECT_THAT(e->requireToolSource(ctx_, project, target), IsOk());
  // A copy that differs only in its alias, for which SourceHeads has no entry.
  WorkerRepository unknown = target;
  unknown.Alias = "lib";
  const Status missing = e->requireToolSource(ctx_, project, unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing reviewed source head: lib");
  // The forge's branch moves while the recorded head stays, so the same call that passed above now
  // fails.
  Advance("tool-target", "moved-on");
  const Status changed = e->requireToolSource(ctx_, project, target);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "tool_source_changed: project");

  // Where requireToolSource refuses the moved branch, syncToolSources merges it and replaces the
  // recorded head with the new one.
  ASSERT_THAT(e->syncToolSources(ctx_), IsOk());
  EXPECT_EQ(e->lease.Run->Tool->SourceHeads.at("project"), ForgeHead("tool-target"));
  EXPECT_THAT(Kinds(), ElementsAre("base_sync"));
  // This file came with the second advance, so finding it in the checkout proves that the newest
  // head was merged.
  EXPECT_TRUE(std::filesystem::exists(project.Dir + "/moved-on"));

  // A conflicting target fails after its base_sync.
  Commit(project.Dir, "clash", "mine\n");
  // Both sides now have a commit touching clash, one in the checkout and one on the target branch,
  // which the merge cannot reconcile.
  Advance("tool-target", "clash");
  // Cleared so that the base_sync found below is the one of the failing call.
  auth_.requests.clear();
  const Status conflict = e->syncToolSources(ctx_);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "tool source synchronization conflict: tool-target");
  EXPECT_THAT(Kinds(), ElementsAre("base_sync"));
}

// A plan run checks out its plan directory, prepares its sources, runs its agent there and
// sends the plan.
TEST_F(RunWorkTest, PlanRunEndToEnd) {
  FakeAgents({Says("1. Add the table\n2. Test it")});
  aiworker::Run plan = ScriptRun();
  plan.Kind = "plan";
  plan.Prompt = "Plan the table";
  auto run = NewRun(plan);
  ASSERT_THAT(run->work(ctx_), IsOk());
  const std::string head = ForgeHead("main");
  EXPECT_EQ(run->dir, worker_.Root + "/" + kWorkerID + "/.plans/" + kRunID);
  // A plan ends with its plan event; there is no completed event after it as there is for a script
  // run.
  EXPECT_THAT(Kinds(), ElementsAre("checkout", "checkout", "script_started", "script_completed",
                                   "checkout", "checkout", "plan"));
  const json::Value update = LastUpdate();
  EXPECT_EQ(Text(update, "status"), "planned");
  EXPECT_EQ(Text(update, "base_sha"), head);
  EXPECT_EQ(Text(update, "plan"), "1. Add the table\n2. Test it");
  // The text is sent twice in the same update, once as plan and once inside data.
  EXPECT_EQ(Text(*update.Find("data"), "text"), "1. Add the table\n2. Test it");
  // The count includes the line break: 16 characters, 1 for the break and 10 for the second line.
  EXPECT_THAT(log_.str(), HasSubstr("Plan ready (27 characters)\n"));
}

// A plan answering only blanks fails naming the agent of its lane.
TEST_F(RunWorkTest, AnEmptyPlanNamesItsAgent) {
  const struct {
    const char* agent;
    const char* error;
  } cases[] = {
      {"codex", "Codex returned an empty plan"},
      {"claude", "Claude returned an empty plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    // Both agents get a blank answer on each pass, and the lane's name decides which of them is
    // played.
    FakeAgents({Says(" \n\t")},
               R"({"type":"result","is_error":false,"result":"  \n"})" + std::string("\n"));
    aiworker::Run plan = ScriptRun();
    plan.Kind = "plan";
    // The second letter tells the agents apart: the "o" of codex gives an id ending in 2, the "l"
    // of claude one ending in 3. Separate ids keep the plan directories separate.
    plan.ID = std::string(kRunID).substr(0, 35) + (c.agent[1] == 'o' ? "2" : "3");
    // Built by hand because NewRun fixes the agent to codex.
    auto run = std::make_unique<execution>(worker_, c.agent,
                                           Lease{.Run = std::move(plan), .Token = "LEASE"});
    run->gitHome = tmp_.path() + "/home";
    const Status result = run->work(ctx_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_NE(Text(LastUpdate(), "kind"), "plan");
  }
}

// A tool run's plan is its report: a valid one is kept as the tool's result, another fails
// before any plan is sent.
TEST_F(RunWorkTest, AToolPlanIsItsReport) {
  const std::string report = R"({"method":"read the logs","findings":[]})";
  const struct {
    const char* name;
    std::string answer;
    const char* error;  // null: the report is kept
  } cases[] = {
      {"a fenced report", "Found nothing.\n```json\n" + report + "\n```\n", nullptr},
      {"no report", "Nothing found", "invalid tool report"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgents({Says(c.answer)});
    auth_.requests.clear();
    aiworker::Run plan = ScriptRun();
    plan.Kind = "plan";
    // The ids end in 4 and 5, so the second case does not meet the first one's plan directory.
    plan.ID = std::string(kRunID).substr(0, 35) + std::to_string(4 + n++);
    plan.Tool = ToolContext{.ID = "tool-1"};
    auto run = NewRun(plan);
    const Status result = run->work(ctx_);
    if (c.error == nullptr) {
      ASSERT_THAT(result, IsOk());
      ASSERT_TRUE(run->lease.Run->Tool.has_value());
      // Only the JSON inside the fence becomes the result, while the plan event carries the whole
      // answer with the sentence before it.
      EXPECT_EQ(run->lease.Run->Tool->Result.text, report);
      EXPECT_EQ(Text(LastUpdate(), "plan"), c.answer);
    } else {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error().message(), HasSubstr(c.error));
      // Holds only because the requests are cleared on each pass; otherwise the plan of the first
      // case could be the last update found.
      EXPECT_NE(Text(LastUpdate(), "kind"), "plan");
    }
  }
}

// An execute run's agent edits its checkout and answers a valid outcome; the run then
// publishes its repositories: the change is committed and pushed, and the pull request fails
// here because this fixture serves no forge (the integration tests carry it to the end).
TEST_F(RunWorkTest, AnExecuteRunReachesPublication) {
  // The turn does both halves of the job: it writes notes.txt, which gives the publication
  // something to commit, and it answers with the outcome object.
  FakeAgents({Says(R"({"status":"completed","summary":"Added notes","questions":[]})",
                   std::pair<std::string, std::string>{"notes.txt", "new notes\n"})});
  aiworker::Run execute = ScriptRun();
  execute.Kind = "execute";
  execute.Prompt = "Add notes";
  execute.Project.ScriptPath.clear();
  auto run = NewRun(execute);
  // The author for the commit that the publication makes.
  run->profile.AuthorName = "Vorn Worker";
  run->profile.AuthorEmail = "worker@example.invalid";
  const Status result = run->work(ctx_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("publish project PR: forge API GET: HTTP 404"));
  const std::string checkout = TaskCheckout();
  EXPECT_EQ(ReadAll(checkout + "/notes.txt"), "new notes\n");
  // Three checkouts of the run itself, two of its sources (the base is current), then the
  // publication up to the push.
  EXPECT_THAT(Kinds(), ElementsAre("checkout", "checkout", "checkout", "script_started",
                                   "script_completed", "checkout", "checkout", "diff",
                                   "repository_state", "pushed"));
}

// The questions of a restart continuation are replayed before anything is checked out.
TEST_F(RunWorkTest, RestartQuestionsComeFirst) {
  aiworker::Run plan = ScriptRun();
  plan.Kind = "plan";
  plan.ResumeReason = "restart";
  // The entry is well-formed JSON but is refused as a question, so the run stops exactly at the
  // replay. The checks below then show what had not happened by that point.
  plan.RestartQuestions = {json::RawMessage{R"({"question":"which?"})"}};
  auto run = NewRun(plan);
  const Status result = run->work(ctx_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid recovered question");
  EXPECT_THAT(Kinds(), IsEmpty());
  EXPECT_THAT(log_.str(), Not(HasSubstr("Checkout ")));
  // Not even the plan directory was made, so the replay also comes before the run's place on disk
  // is prepared.
  EXPECT_FALSE(std::filesystem::exists(worker_.Root + "/" + kWorkerID + "/.plans/" + kRunID));
}

}  // namespace
}  // namespace vorn::aiworker
