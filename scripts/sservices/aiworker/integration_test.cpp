/*
 * Runs an execution's merging and publication against real Git repositories, the forge's test
 * server and a scripted agent, after two plain tests of the prompt and link texts. Start claims a
 * run, makes its checkout and registers that checkout under the alias "project"; a test then moves
 * branches on the forge, scripts the agent's turns and sets the forge's replies before it calls
 * integrate, publishRepositories, work or execute. Outcomes are read from the run's repository
 * entries, the events sent to the worker API, the requests the forge received and the Git
 * repositories themselves. Routes, scripts and environment entries must be in place before that
 * call, since the agent and the forge are used during it.
 */
#include "scripts/sservices/aiworker/integration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/base/process_env.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/checkout_cleanup.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::IsOk;

// The ID is also part of expected texts: the subject "Complete board task (run-integration-0001)"
// and the vorn-run mark in a pull request's body.
constexpr char kRunID[] = "run-integration-0001";
constexpr char kBranch[] = "vorn/task-1";
constexpr char kPulls[] = "/api/v1/repos/owner/name/pulls";

// ---- the prompt and the pull-request body -----------------------------------------------------

TEST(ConflictPrompt, NamesTheSituationThePreviousProblemAndTheTask) {
  aiworker::Run run;
  run.Prompt = "Add a greeting";
  run.Plan = "1. Edit README";
  const BaseSync conflict{.State = "conflict", .Base = "main", .Files = {"README", "a.txt"}};
  // The answer format follows the instructions after one space and comes before the paragraph on a
  // previous attempt.
  const std::string fixed = std::string(" ") + std::string(kAgentAnswerFormat);
  struct Case {
    std::string path;
    std::string previous;
    std::string location;
  };
  // "." and the empty path both read as "the project root", while another path is printed as it
  // stands. The third case also carries a previous problem, which has to appear between the answer
  // format and the task.
  for (const Case& c : {Case{".", "", "the project root"}, Case{"", "", "the project root"},
                        Case{".vorn/modules/lib", "Unmerged files remain: a.txt",
                             ".vorn/modules/lib"}}) {
    WorkerRepository repository;
    repository.Alias = c.path.empty() || c.path == "." ? "project" : "lib";
    repository.Path = c.path;
    repository.Branch = kBranch;
    std::string want = fmt::format(
        "The task below is implemented and committed. Publishing it merges main into the work "
        "branch {} of the repository {} at {}, and the merge stopped on conflicts in: README, "
        "a.txt.\n\nResolve every conflict in the working tree so that the result keeps the "
        "intent of both sides: the task's changes and the changes from main. Remove all "
        "conflict markers and change nothing unrelated to the conflicts. Do not commit, abort "
        "the merge, reset, switch branches or push: the worker commits and publishes the "
        "merge, and the task review checks it.",
        kBranch, repository.Alias, c.location);
    want += fixed;
    if (!c.previous.empty()) {
      want += "\n\nThe previous attempt did not finish the resolution:\n" + c.previous;
    }
    want += "\n\nTask:\nAdd a greeting\n\nApproved plan:\n1. Edit README";
    EXPECT_EQ(conflictPrompt(run, repository, c.previous, conflict), want) << c.path;
  }
}

TEST(ChangeSetLinks, OneBlockPerBodyReplacedInPlace) {
  const std::string block_a = std::string(kChangeSetLinksMarker) + "- lib: u1\n";
  const std::string links = "- lib: u1\n- project: u2\n";
  const std::string block_b = std::string(kChangeSetLinksMarker) + links;
  struct Case {
    std::string body;
    std::string want;
  };
  // A body without a block gets one at its end; a body with one has it replaced where it stands,
  // even when the marker has no link lines after it. For example, "intro", the marker and "- lib:
  // u1" become "intro", the marker and the lines for lib and project, with one marker in the
  // result.
  for (const Case& c : {
           Case{"", block_b},
           Case{"intro", "intro" + block_b},
           Case{"intro" + block_a, "intro" + block_b},
           // A later run's section after the block stays after it.
           Case{"intro" + block_a + "\n\n<!-- vorn-run:r2 -->\n### t\nmore",
                "intro" + block_b + "\n\n<!-- vorn-run:r2 -->\n### t\nmore"},
           Case{"intro" + std::string(kChangeSetLinksMarker), "intro" + block_b},
       }) {
    EXPECT_EQ(withChangeSetLinks(c.body, links), c.want) << c.body;
    // Applying the same links again must leave the body as it is, so a repeated refresh does not
    // pile up blocks.
    EXPECT_EQ(withChangeSetLinks(withChangeSetLinks(c.body, links), links), c.want);
  }
  // The section is the result text, a blank line, the change set, the repository and then the
  // links exactly as passed in, with their own line breaks.
  EXPECT_EQ(publicationSection("Done.", "work-1", "lib", "- lib: u\n"),
            "Done.\n\nChange set: work-1\nRepository: lib\n- lib: u\n");
}

// ---- real Git, the fake agent and the forge ---------------------------------------------------

// Starts agents as the posix launcher does, after an optional hook (what an agent would do to
// the checkout by itself).
class AgentLauncher final : public process::ProcessLauncher {
 public:
  // Called on the caller's thread before the child is created, so its changes to the checkout are
  // complete when the agent starts. It runs on every Start while it is set, not just on the first.
  std::function<void()> before_start;
  process::PosixProcessLauncher real;
  // Goes straight to the real launcher: a command run to its end this way does not trigger
  // before_start.
  Expected<process::Result> Run(const Context& ctx, const process::Command& c) override {
    return real.Run(ctx, c);
  }
  Expected<std::unique_ptr<process::Child>> Start(const Context& ctx,
                                                  const process::Command& c) override {
    if (before_start) before_start();
    return real.Start(ctx, c);
  }
};

class IntegrationTest : public RunGitTest {
 protected:
  // The base fixture goes first because it creates the worker, the HTTP client and the other parts
  // wired together here. A fatal assertion in it just returns from that function, so the check
  // below is what stops this one from using parts that were not made.
  void SetUp() override {
    RunGitTest::SetUp();
    if (HasFatalFailure()) return;
    worker_->Http = http_.get();
    // Git runs for real; the forge is reached through the fixture's HTTP client.
    git_world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, system_clock_, launcher_, *http_, random_, fake_.in, fake_.out,
                         fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    // The worker gets a raw pointer, so the fixture owns the object for the length of the test.
    worker_->World = git_world_.get();
    // Agents have a launcher of their own, apart from launcher_ which Git uses. A hook on one
    // therefore does not see the commands of the other.
    worker_->Launcher = &agents_;
    worker_->Agents = {{"codex", {.Binary = VORN_FAKE_CODEX}}};
    worker_->Environment = ProcessEnvironment();
    // Just the paths are handed over here. Script writes the turns later, and Prompts reads the
    // log after the agent has run.
    worker_->Environment.push_back("FAKE_CODEX_SCRIPT=" + script_);
    worker_->Environment.push_back("FAKE_CODEX_LOG=" + fake_log_);
    std::filesystem::create_directories(tmp_.path() + "/home");
  }

  // An execute run on kBranch whose project checkout is made from main.
  std::unique_ptr<execution> Start(bool task_branch = false) {
    aiworker::Run run;
    run.ID = kRunID;
    run.Kind = "execute";
    run.TaskID = "task-1";
    run.WorkID = "work-1";
    run.Prompt = "Add a greeting";
    run.Plan = "Edit README";
    run.Branch = kBranch;
    run.TaskBranch = task_branch;
    // Claim can return null, and a fatal gtest assertion cannot be used in a function that returns
    // a value. Null is passed on, and each test asserts on it before going further.
    std::unique_ptr<execution> exec = Claim(run);
    if (!exec) return nullptr;
    project_ = TaskCheckout("work", kBranch);
    exec->dir = project_->Dir;
    // The key has to equal the entry's Alias below. A listed repository without a checkout under
    // its alias ends publication with "missing checkout", as MissingCheckoutAndMergedRepositories
    // shows.
    exec->repositoryGits["project"] = project_;
    WorkerRepository entry;
    entry.Alias = "project";
    entry.Origin = server_->Origin();
    entry.Repository = "owner/name";
    entry.Base = "main";
    entry.Path = ".";
    entry.Branch = kBranch;
    // HEAD is read before the test changes anything, so BaseSHA is the point from which the task's
    // own changes count. Commit stays empty until a commit is made or a test sets one.
    entry.BaseSHA = Head();
    exec->lease.Run->BaseSHA = entry.BaseSHA;
    exec->lease.Run->Repositories = {entry};
    return exec;
  }
  // The reference points into the lease's vector, which may move its elements when a repository is
  // added, so fetch it again after such a change. It means the first entry, which is the project
  // unless a test inserts another one ahead of it.
  WorkerRepository& Project(execution& exec) { return exec.lease.Run->Repositories.front(); }

  std::string Head() { return Sh("git -C " + project_->Dir + " rev-parse HEAD"); }
  // The turns fake_codex plays: one JSON object per turn.
  void Script(const std::vector<json::Value>& turns) {
    // Truncating makes each call replace the earlier script instead of adding turns to it.
    std::ofstream out(script_, std::ios::trunc);
    for (const json::Value& turn : turns) out << json::WriteCompact(turn) << "\n";
  }
  // One turn that writes a file and then answers "completed". The path may be relative to the
  // checkout or absolute; the module test uses an absolute one. The answer says completed whatever
  // the content is, so a test can have the agent claim success over a file that still has conflict
  // markers.
  static json::Value Writes(const std::string& path, const std::string& content) {
    return json::Value(json::Object{
        {"write", json::Value(json::Object{{"path", path}, {"content", content}})},
        {"text", "{\"status\":\"completed\",\"summary\":\"resolved\"}"}});
  }
  // The prompts of the turns fake_codex played.
  std::vector<std::string> Prompts() const {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(fake_log_));
    for (std::string line; std::getline(in, line);) {
      // A played turn is logged as "turn " followed by its JSON. Other lines are skipped, and
      // substr(5) drops the five characters of the prefix. The prompt is the text of the first
      // input item.
      if (!line.starts_with("turn ")) continue;
      Expected<json::Value> parsed = json::Parse(line.substr(5));
      out.push_back(std::string(
          *parsed->Find("input")->IfArray()->front().Find("text")->IfString()));
    }
    return out;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const Update& update : api_->events(kRunID)) out.push_back(update.Kind);
    return out;
  }
  std::vector<BaseSync> Syncs() const {
    // Reads the merge reports back in the order they were posted. The payload is JSON text inside
    // the update, so it is parsed first and then mapped to a BaseSync.
    std::vector<BaseSync> out;
    for (const Update& update : api_->events(kRunID)) {
      if (update.Kind == "base_sync") out.push_back(*BaseSyncJson().Read(*json::Parse(update.Data.text)));
    }
    return out;
  }
  std::size_t PublishCalls() const {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so this counts the calls whose target ends in /publish.
    for (const testing::ApiCall& call : api_->calls()) n += call.target.ends_with("/publish");
    return n;
  }
  // A local commit of the task that changes README, and a base that changes it otherwise.
  void ConflictingBase() {
    // Both sides change the same file from the same starting commit, which is what makes Git stop
    // on a conflict. The task's commit exists only in the checkout, and the base's change only on
    // the forge.
    Commit(project_->Dir, "README", "task\n");
    Advance("main", "README");
  }
  void RoutePulls(int number) {
    // The empty list tells publication that no open pull request exists, so it creates one.
    // Reading the new one back gives the body "old", which lets a test tell text that the links
    // refresh kept from text it added. The list needs its own route because the query is part of
    // the target.
    server_->Route(std::string(kPulls) + "?state=open&limit=50&page=1&sort=newest", {.body = "[]"});
    server_->Route(kPulls, {.status = 201, .body = PullJson(number, "open", "")});
    server_->Route(fmt::format("{}/{}", kPulls, number), {.body = PullJson(number, "open", "old")});
  }
  std::string PullUrl(int number) const {
    return fmt::format("{}/owner/name/pulls/{}", server_->Origin(), number);
  }
  std::string PullJson(int number, std::string state, std::string body, bool merged = false) const {
    PullRequest pull{.Number = number, .State = std::move(state), .Merged = merged,
                     .URL = PullUrl(number), .Body = std::move(body)};
    // Written with the PullRequest mapping itself, so the reply has the same field names as that
    // type's JSON.
    return json::WriteCompact(PullRequestJson().Write(pull));
  }
  std::vector<net::testing::FakeRequest> ForgeCalls(std::string_view method) const {
    std::vector<net::testing::FakeRequest> out;
    for (const net::testing::FakeRequest& r : server_->requests()) {
      // The same server also carries Git's own traffic for the repositories. The /api/ prefix
      // leaves just the calls to the forge's API, counted from the start of the test, so loops
      // compare with that in mind.
      if (r.method == method && r.target.starts_with("/api/")) out.push_back(r);
    }
    return out;
  }

  // A module "lib" of the run at .vorn/modules/lib, its repository owner/mod on the forge
  // (seeded from the project's first commit), checked out on kBranch and listed after the
  // project; the forge opens its pull request as #7.
  std::shared_ptr<Git> AddModule(execution& exec) {
    module_bare_ = forge_ + "/owner/mod.git";
    Sh("git init --quiet --bare -b main " + module_bare_ + " && git -C " + seed_ +
       " push --quiet " + module_bare_ + " main:main");
    server_->Serve("owner/mod");
    auto module = std::make_shared<Git>(NewGit("mod"));
    module->Repository = "owner/mod";
    const std::vector<std::string> sources = {"main"};
    // This function returns a value, so the check is a non-fatal one. Callers assert on HasFailure
    // afterwards to stop before they use a checkout that was not made.
    EXPECT_THAT(module->CheckoutFrom(ctx_, kBranch, sources, ""), IsOk());
    exec.repositoryGits["lib"] = module;
    // A copy of the project's entry, which keeps the shared origin, base and branch while the
    // fields that differ are set below. It has to be a copy: push_back may move the vector's
    // elements while a reference into it is still in use.
    WorkerRepository lib = Project(exec);
    lib.Alias = "lib";
    lib.Repository = "owner/mod";
    lib.Path = ".vorn/modules/lib";
    lib.BaseSHA = Sh("git -C " + module->Dir + " rev-parse HEAD");
    exec.lease.Run->Repositories.push_back(lib);
    server_->Route(std::string(kModulePulls) + "?state=open&limit=50&page=1&sort=newest",
                   {.body = "[]"});
    const PullRequest pull{.Number = 7, .State = "open", .URL = ModulePullUrl()};
    server_->Route(kModulePulls,
                   {.status = 201, .body = json::WriteCompact(PullRequestJson().Write(pull))});
    server_->Route(std::string(kModulePulls) + "/7",
                   {.body = json::WriteCompact(PullRequestJson().Write(pull))});
    return module;
  }
  // The number has to match the pull request that AddModule routes.
  std::string ModulePullUrl() const { return server_->Origin() + "/owner/mod/pulls/7"; }
  static constexpr char kModulePulls[] = "/api/v1/repos/owner/mod/pulls";

  std::string module_bare_;
  std::unique_ptr<outside::Outside> git_world_;
  AgentLauncher agents_;
  // tmp_ belongs to a base class and is constructed before these members, so their initializers
  // can use its path.
  std::string script_ = tmp_.path() + "/script.jsonl";
  std::string fake_log_ = tmp_.path() + "/fake.log";
  std::shared_ptr<Git> project_;
};

// With neither the work branch nor the base moved, there is nothing to merge. Commit stays empty,
// which later steps take as nothing new made by the integration.
TEST_F(IntegrationTest, NothingMovedMakesNoCommitAndNoReport) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  const std::string before = Head();
  ASSERT_THAT(exec->integrate(ctx_, *project_, Project(*exec), true), IsOk());
  EXPECT_EQ(Head(), before);
  EXPECT_EQ(Project(*exec).Commit, "");
  EXPECT_THAT(Kinds(), IsEmpty());
}

TEST_F(IntegrationTest, CleanWorkBranchMergeThenResolvedBaseConflict) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  // This moves the work branch on the forge by a file the task does not touch, so that merge is
  // clean. The base is then made to conflict. integrate takes the work branch first and the base
  // second, and the two reports below come in that order.
  Advance(kBranch, "other.txt");
  ConflictingBase();
  Script({Writes("README", "task and base\n")});
  ASSERT_THAT(exec->integrate(ctx_, *project_, Project(*exec), true), IsOk());

  const std::vector<BaseSync> syncs = Syncs();
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].State, "merged");
  EXPECT_EQ(syncs[0].Base, kBranch);
  EXPECT_EQ(syncs[0].Repository, "project");
  EXPECT_EQ(syncs[1].State, "resolved");
  EXPECT_EQ(syncs[1].Base, "main");
  EXPECT_THAT(syncs[1].Files, ElementsAre("README"));
  // Commit names the last merge, not the clean one before it.
  EXPECT_EQ(Project(*exec).Commit, Head());
  EXPECT_EQ(syncs[1].Head, Head());
  EXPECT_EQ(Sh("git -C " + project_->Dir + " log -1 --format=%s"),
            std::string("Merge main into ") + kBranch);
  EXPECT_EQ(ReadAll(project_->Dir + "/README"), "task and base\n");
  EXPECT_EQ(Sh("git -C " + project_->Dir + " status --porcelain"), "");
  // The first two events belong to the clean merge and the other three to the conflict, where the
  // agent's operation is reported ahead of the new commit and the merge's outcome.
  EXPECT_THAT(Kinds(), ElementsAre("repository_state", "base_sync", "report_operation",
                                   "repository_state", "base_sync"));
  ASSERT_EQ(Prompts().size(), 1u);
  // The expected prompt is rebuilt from the same function with an empty previous problem. State is
  // left unset because the text depends on the base and the files.
  EXPECT_EQ(Prompts()[0],
                              conflictPrompt(*exec->lease.Run, Project(*exec), "",
                                             BaseSync{.Base = "main", .Files = {"README"}}));
  EXPECT_THAT(Log(), HasSubstr("Merging main into project conflicts in README; Codex resolves"));
  EXPECT_THAT(Log(), HasSubstr("Conflicts in project resolved in attempt 1"));
  // The resolution's prompt must not stay behind in the execution, where the run's own prompt is
  // held.
  EXPECT_EQ(exec->prompt, "");
}

TEST_F(IntegrationTest, MarkersLeftTwiceAbortToThePreMergeCommit) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  ConflictingBase();
  const std::string before = Head();
  // The agent says it is done but leaves conflict markers in the file, so its answer alone is not
  // accepted. The one scripted turn serves both attempts.
  Script({Writes("README", "<<<<<<< ours\ntask\n=======\nbase\n>>>>>>> theirs\n")});
  const Status result = exec->integrate(ctx_, *project_, Project(*exec), true);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errBaseConflict()));
  EXPECT_EQ(result.error().message(),
            "base_conflict: merging main into project conflicts in README; 2 resolution "
            "attempts failed");
  const std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_THAT(prompts[0], Not(HasSubstr("previous attempt")));
  // What was wrong after the first attempt is handed to the second, ahead of the task's text. The
  // first prompt has no such paragraph.
  EXPECT_THAT(prompts[1], HasSubstr("\n\nThe previous attempt did not finish the resolution:\n"
                                    "Conflict markers remain:\n"));
  EXPECT_LT(prompts[1].find("Conflict markers remain"), prompts[1].find("\n\nTask:\n"));
  // Giving up aborts the merge: HEAD is the task's commit again, the tree has no changes and
  // README has the task's text, without the agent's markers.
  EXPECT_EQ(Head(), before);
  EXPECT_EQ(Sh("git -C " + project_->Dir + " status --porcelain"), "");
  EXPECT_EQ(ReadAll(project_->Dir + "/README"), "task\n");
  const std::vector<BaseSync> syncs = Syncs();
  ASSERT_EQ(syncs.size(), 1u);
  // One report for the whole merge, not one per attempt.
  EXPECT_EQ(syncs[0].State, "conflict");
  EXPECT_THAT(Log(), HasSubstr("Conflict resolution attempt 1 in project is incomplete: "
                               "Conflict markers remain:"));
}

TEST_F(IntegrationTest, AnAgentThatCommitsFailsAndKeepsItsCommit) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  ConflictingBase();
  const std::string dir = project_->Dir;
  // The hook finishes the merge with a commit of its own, which the prompt forbids. HEAD has then
  // moved by the time the worker checks the resolution.
  agents_.before_start = [&] {
    WriteAll(dir + "/README", "resolved\n");
    Sh("git -C " + dir + " add -A && git -C " + dir + " commit --quiet --no-edit");
  };
  Script({Writes("README", "resolved\n")});
  const std::string before = Head();
  const Status result = exec->integrate(ctx_, *project_, Project(*exec), true);
  ASSERT_FALSE(result.has_value());
  // Two lines: the cause, and the abort that could not be done. Once the merge is committed, Git
  // has no merge in progress to abort, so the commit stays and the message names the directory to
  // look at.
  EXPECT_EQ(result.error().message(),
            "conflict resolution moved HEAD of project\ncannot abort conflicting merge; inspect " +
                dir);
  // This has to stay distinct from a base conflict, which leaves the checkout restored to the
  // commit before the merge.
  EXPECT_FALSE(result.error().Is(errBaseConflict()));
  EXPECT_NE(Head(), before);
  EXPECT_THAT(Syncs(), IsEmpty());
}

// A conflicting merge left in progress by an interrupted integration is resumed from the
// checkpoint: no new merge starts, the agent is prompted again and the merge is committed.
TEST_F(IntegrationTest, CheckpointedConflictIsResumed) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  ConflictingBase();
  // The merge is started directly on the checkout, which leaves the index and files as an
  // interrupted run would. The returned state and the alias then go into the checkpoint by hand,
  // so the two describe the same merge.
  Expected<BaseSync> left = project_->startMerge(ctx_, "main", true);
  ASSERT_THAT(left, IsOk());
  ASSERT_EQ(left->State, "conflict");
  left->Repository = "project";
  exec->integrationState = integrationCheckpoint{};
  exec->integrationState->Merge = integrationMerge{.Alias = "project", .Sync = *left};
  Script({Writes("README", "both\n")});
  ASSERT_THAT(exec->integrate(ctx_, *project_, Project(*exec), false), IsOk());
  // The merge is cleared from the checkpoint once it is committed, or a later continuation would
  // try to resume it again. Resolved remains as the record that conflicts were settled.
  EXPECT_FALSE(exec->integrationState->Merge.has_value());
  EXPECT_TRUE(exec->integrationState->Resolved);
  EXPECT_EQ(Prompts().size(), 1u);
  const std::vector<BaseSync> syncs = Syncs();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].State, "resolved");
  // HEAD^2 is the second parent of the merge commit, the side that was merged in. That it equals
  // the forge's main shows that the pending merge was the one committed.
  EXPECT_EQ(Sh("git -C " + project_->Dir + " rev-parse HEAD^2"), ForgeHead("main"));
  EXPECT_EQ(Project(*exec).Commit, Head());
}

// A usage limit reached while the agent resolves keeps the conflicted merge in progress, and
// in the checkpoint, for the run's continuation: nothing is aborted, committed or reported.
TEST_F(IntegrationTest, AUsageLimitDuringResolutionKeepsTheConflictedMerge) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  exec->lease.Run->AgentHandoff = true;
  exec->integrationState = integrationCheckpoint{};
  const std::string rate_limits = tmp_.path() + "/rate-limits";
  // The file below gives the reset time in whole seconds since the epoch. Rounding here as well
  // lets the error's Reset compare equal; a leftover fraction would make the two differ.
  const clock::Clock::WallTime reset =
      std::chrono::time_point_cast<std::chrono::seconds>(clock_.Now() + std::chrono::hours(1));
  std::ofstream(rate_limits)
      << R"({"rateLimits":{"limitId":"codex","primary":{"usedPercent":100,"resetsAt":)"
      << std::chrono::duration_cast<std::chrono::seconds>(reset.time_since_epoch()).count()
      << R"(,"windowDurationMins":300}}})" << "\n";
  worker_->Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + rate_limits);
  ConflictingBase();
  const std::string before = Head();
  Script({*json::Parse(
      R"({"status":"failed","error":{"message":"limit","codexErrorInfo":"usageLimitExceeded"}})")});

  const Status result = exec->integrate(ctx_, *project_, Project(*exec), true);
  ASSERT_FALSE(result.has_value());
  // As yields null for an error of another kind, so the check comes before the reset time is read.
  const quotaError* quota = result.error().As<quotaError>();
  ASSERT_NE(quota, nullptr) << result.error().message();
  EXPECT_EQ(quota->Reset, reset);
  // The limit ends the resolution at once; the second attempt that an incomplete answer would get
  // is not started.
  EXPECT_EQ(Prompts().size(), 1u);
  // The merge stays conflicted at the pre-merge commit.
  EXPECT_EQ(Head(), before);
  // MERGE_HEAD exists while a merge is in progress and names the commit being merged. The next
  // check lists the files still unmerged, so together they show a merge that can be continued.
  EXPECT_EQ(Sh("git -C " + project_->Dir + " rev-parse MERGE_HEAD"), ForgeHead("main"));
  EXPECT_EQ(Sh("git -C " + project_->Dir + " diff --name-only --diff-filter=U"), "README");
  ASSERT_TRUE(exec->integrationState->Merge.has_value());
  EXPECT_EQ(exec->integrationState->Merge->Alias, "project");
  EXPECT_THAT(exec->integrationState->Merge->Sync.Files, ElementsAre("README"));
  EXPECT_EQ(Project(*exec).Commit, "");
  EXPECT_THAT(Syncs(), IsEmpty());
  std::vector<std::string> messages;
  for (const Update& update : api_->events(kRunID)) {
    if (update.Kind != "message") continue;
    const json::Value data = *json::Parse(update.Data.text);
    messages.push_back(std::string(*data.Find("message_code")->IfString()));
  }
  EXPECT_THAT(messages, ElementsAre("quota_interrupted_operation"));
  EXPECT_THAT(Log(), Not(HasSubstr("resolved in attempt")));
  EXPECT_EQ(exec->prompt, "");
}

// ---- publication ------------------------------------------------------------------------------

TEST_F(IntegrationTest, NothingChangedPublishesNothing) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  ASSERT_THAT(exec->publishRepositories(ctx_, "Done."), IsOk());
  // The diff is reported even when it is empty, and the run still completes. There is no "pushed"
  // event because no push was attempted.
  EXPECT_THAT(Kinds(), ElementsAre("diff", "completed"));
  EXPECT_EQ(PublishCalls(), 0u);
  EXPECT_EQ(Sh("git -C " + bare_ + " rev-parse -q --verify refs/heads/" + std::string(kBranch) +
               " || true"),
            "");
  const Update completed = api_->events(kRunID).back();
  EXPECT_EQ(completed.Status, "completed");
  // With no commit made, the completed event carries the base commit, so its Commit is not left
  // empty.
  EXPECT_EQ(completed.Commit, Project(*exec).BaseSHA);
  EXPECT_EQ(completed.PR, 0);
}

// The main road: the agent's edit is committed, merged, pushed and proposed.
TEST_F(IntegrationTest, ChangedCheckoutIsCommittedPushedAndProposed) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  // The change is left uncommitted on purpose; publication has to commit it itself.
  WriteAll(project_->Dir + "/greeting.txt", "hello\n");
  RoutePulls(5);
  ASSERT_THAT(exec->publishRepositories(ctx_, "Added a greeting."), IsOk());

  // The first "pushed" follows the push and the second the pull request. A run on a task branch,
  // which gets no pull request, sends one.
  EXPECT_THAT(Kinds(), ElementsAre("diff", "repository_state", "pushed", "pushed", "completed"));
  EXPECT_EQ(PublishCalls(), 2u);
  EXPECT_EQ(ForgeSubject(kBranch), std::string("Complete board task (") + kRunID + ")");
  const Update completed = api_->events(kRunID).back();
  EXPECT_EQ(completed.Commit, ForgeHead(kBranch));
  EXPECT_EQ(completed.PR, 5);
  EXPECT_EQ(completed.PRURL, PullUrl(5));
  EXPECT_EQ(Project(*exec).PublishedSHA, ForgeHead(kBranch));

  const std::vector<net::testing::FakeRequest> posts = ForgeCalls("POST");
  ASSERT_EQ(posts.size(), 1u);
  const json::Value created = *json::Parse(posts[0].body);
  EXPECT_EQ(*created.Find("title"), json::Value(std::string("VornCMS: ") + kBranch));
  const std::string body(*created.Find("body")->IfString());
  EXPECT_THAT(body, HasSubstr(std::string("<!-- vorn-run:") + kRunID + " -->"));
  EXPECT_THAT(body, HasSubstr("Added a greeting.\n\nChange set: work-1\nRepository: project\n"));

  // The refresh writes one links block naming the new pull request.
  const std::vector<net::testing::FakeRequest> patches = ForgeCalls("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].target, std::string(kPulls) + "/5");
  EXPECT_EQ(*json::Parse(patches[0].body),
            json::Value(json::Object{
                {"body", "old" + std::string(kChangeSetLinksMarker) + "- project: " + PullUrl(5) +
                             "\n"}}));
}

// The whole work of an execute run claimed from the worker API, its change made by a code
// operation, ends published and completed.
TEST_F(IntegrationTest, ExecuteRunWorksThroughToCompletion) {
  // The worker holds a pointer to this local object. It is declared before the execution, so it is
  // destroyed after it.
  testing::FakeScriptRunner scripts;
  scripts.offerPrepare = true;
  worker_->Scripts = &scripts;
  worker_->Root = tmp_.path() + "/state";
  std::filesystem::create_directories(worker_->Root);
  aiworker::Run run{.ID = kRunID, .TaskID = "task-1", .WorkID = "work-1", .Kind = "execute",
                    .Branch = kBranch,
                    .Project = {.Origin = server_->Origin(), .Repository = "owner/name",
                                .Base = "main"}};
  // The change is part of the run itself, so no agent turn has to be scripted.
  run.CodeOperation =
      aiworker::CodeOperation{.Changes = {{.Path = "greeting.txt", .Content = "hello\n"}}};
  std::unique_ptr<execution> exec = Claim(run);
  ASSERT_NE(exec, nullptr);
  exec->gitHome = tmp_.path() + "/home";
  RoutePulls(5);
  ASSERT_THAT(exec->work(ctx_), IsOk());

  EXPECT_EQ(ForgeSubject(kBranch), std::string("Complete board task (") + kRunID + ")");
  const std::vector<std::string> kinds = Kinds();
  // The events before these come from preparing the checkout and making the change. Only the last
  // five are compared, which needs at least five to be there.
  const std::vector<std::string> tail(kinds.end() - 5, kinds.end());
  EXPECT_THAT(tail, ElementsAre("diff", "repository_state", "pushed", "pushed", "completed"));
  const Update completed = api_->events(kRunID).back();
  EXPECT_EQ(completed.Commit, ForgeHead(kBranch));
  EXPECT_EQ(completed.PR, 5);
  EXPECT_EQ(completed.PRURL, PullUrl(5));
  const std::vector<net::testing::FakeRequest> posts = ForgeCalls("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_THAT(std::string(*json::Parse(posts[0].body)->Find("body")->IfString()),
              HasSubstr(std::string("<!-- vorn-run:") + kRunID + " -->\n### task-1\n"));
}

// Past its publication: an execute run the real work published has its checkout retired into
// the trash and deleted there, keeping only its receipt; once its pull request is merged on
// the forge, the pass of a later run of the project deletes its branch by the guarded push and
// drops the receipt.
TEST_F(IntegrationTest, APublishedExecuteRunIsRetiredAndItsMergedBranchDeletedLater) {
  testing::FakeScriptRunner scripts;
  scripts.offerPrepare = true;
  worker_->Scripts = &scripts;
  worker_->Root = tmp_.path() + "/state";
  std::filesystem::create_directories(worker_->Root);
  const std::string state = worker_->Root + "/" + kFixtureWorker;
  // A directory that does not exist counts as empty, because the trash and receipt folders need
  // not have been made. The names are sorted since directory iteration has no fixed order.
  const auto names = [](const std::string& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      out.push_back(entry.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Runs one whole run and returns its checkout's path, or an empty string when the claim fails. n
  // has to be a single digit, as it completes the last group of the UUID: eleven zeros and "1"
  // make twelve digits. With "1" the branch is vorn/task-1, the same as kBranch.
  const auto execute = [&](std::string id, std::string n) -> std::string {
    // Checkout locks are named by the work's id, a UUID.
    aiworker::Run run{.ID = id, .TaskID = "task-" + n,
                      .WorkID = "6d0c7b1a-2e3f-4a5b-8c9d-00000000000" + n,
                      .Kind = "execute", .Branch = "vorn/task-" + n,
                      .Project = {.Origin = server_->Origin(), .Repository = "owner/name",
                                  .Base = "main"}};
    run.CodeOperation =
        aiworker::CodeOperation{.Changes = {{.Path = "greeting-" + n + ".txt", .Content = "hi\n"}}};
    std::unique_ptr<execution> exec = Claim(run);
    if (exec == nullptr) return "";
    EXPECT_THAT(exec->execute(ctx_), IsOk());
    EXPECT_EQ(api_->events(id).back().Kind, "completed");
    return exec->dir;
  };

  RoutePulls(5);
  const std::string checkout = execute(kRunID, "1");
  ASSERT_FALSE(checkout.empty());
  const std::string head = ForgeHead(kBranch);
  EXPECT_EQ(ForgeSubject(kBranch), std::string("Complete board task (") + kRunID + ")");
  EXPECT_FALSE(std::filesystem::exists(checkout));
  EXPECT_THAT(Log(), HasSubstr(std::string("Retired published checkout ") + kBranch +
                               ", including its generated caches\n"));
  EXPECT_THAT(names(state + "/" + std::string(kCheckoutTrashDirName)), IsEmpty());
  // The receipt's name comes from the repository and the branch, so it can be worked out after the
  // checkout is gone.
  const std::string receipt = checkoutReceiptName("owner/name", kBranch);
  EXPECT_THAT(names(state + "/" + std::string(kReceiptDirName)), ElementsAre(receipt));

  // The pull request is merged on the forge; a later run of the project, an hour on, settles
  // the branch and its receipt while its own checkout is retired.
  Sh("git -C " + bare_ + " update-ref refs/heads/main " + head);
  // The reply names the head commit, branch, repository and base of the first run's pull request,
  // so it describes the very branch that is to be deleted. It replaces the open #5 that RoutePulls
  // set up.
  PullRequest merged{.Number = 5, .State = "closed", .Merged = true, .URL = PullUrl(5),
                     .Head = {.SHA = head, .Ref = kBranch, .Repo = {"owner/name"}},
                     .Base = {.Ref = "main"}};
  server_->Route(std::string(kPulls) + "/5",
                 {.body = json::WriteCompact(PullRequestJson().Write(merged))});
  // The later run gets #6. The empty list of open pull requests from RoutePulls(5) is still routed
  // and serves this run too.
  server_->Route(kPulls, {.status = 201, .body = PullJson(6, "open", "")});
  server_->Route(std::string(kPulls) + "/6", {.body = PullJson(6, "open", "")});
  clock_.Advance(std::chrono::hours(1));
  std::vector<std::vector<std::string>> pushes;
  launcher_.before = [&](const process::Command& c) {
    if (std::find(c.args.begin(), c.args.end(), "push") != c.args.end()) pushes.push_back(c.args);
  };
  const std::string later = execute("run-integration-0002", "2");
  // The hook refers to local variables of this test, so it is removed before they go out of scope.
  launcher_.before = nullptr;
  ASSERT_FALSE(later.empty());
  EXPECT_FALSE(std::filesystem::exists(later));
  // for-each-ref prints nothing for a missing branch and still succeeds, so the comparison needs
  // no handling of a failed command.
  EXPECT_EQ(Sh("git -C " + bare_ + " for-each-ref refs/heads/" + std::string(kBranch)), "");
  EXPECT_NE(Sh("git -C " + bare_ + " for-each-ref refs/heads/vorn/task-2"), "");
  EXPECT_EQ(ForgeHead("main"), head);
  EXPECT_THAT(names(state + "/" + std::string(kReceiptDirName)),
              ElementsAre(checkoutReceiptName("owner/name", "vorn/task-2")));
  EXPECT_THAT(names(state + "/" + std::string(kCheckoutTrashDirName)), IsEmpty());
  // The later run's own push, and the deletion only while the branch names the merged head.
  ASSERT_EQ(pushes.size(), 2u);
  // The lease lets the push through only while the remote branch is still at the merged head; a
  // commit added since would make it fail. A refspec with nothing before the colon deletes the
  // branch, here :refs/heads/vorn/task-1.
  EXPECT_THAT(pushes[1], ::testing::IsSupersetOf({std::string("--force-with-lease=refs/heads/") +
                                                      kBranch + ":" + head,
                                                  std::string(":refs/heads/") + kBranch}));
}

TEST_F(IntegrationTest, TaskBranchesPushWithoutPullRequestOrBaseMerge) {
  std::unique_ptr<execution> exec = Start(true);
  ASSERT_NE(exec, nullptr);
  WriteAll(project_->Dir + "/greeting.txt", "hello\n");
  // The base moves by a file of its own. Its absence from the checkout at the end shows that main
  // was not merged in.
  Advance("main", "base.txt");
  ASSERT_THAT(exec->publishRepositories(ctx_, "Done."), IsOk());
  EXPECT_THAT(Kinds(), ElementsAre("diff", "repository_state", "pushed", "completed"));
  EXPECT_EQ(ForgeSubject(kBranch), std::string("Complete board task (") + kRunID + ")");
  EXPECT_THAT(ForgeCalls("GET"), IsEmpty());
  EXPECT_THAT(ForgeCalls("POST"), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(project_->Dir + "/base.txt"));
}

TEST_F(IntegrationTest, ClosedPullRequestIsReplacedAndAnOpenOneRepublished) {
  // A closed pull request is forgotten before the changed checkout gets a new one.
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed);
    std::unique_ptr<execution> exec = Start();
    ASSERT_NE(exec, nullptr);
    Project(*exec).PR = 3;
    Project(*exec).PRURL = PullUrl(3);
    server_->Route(std::string(kPulls) + "/3",
                   {.body = PullJson(3, closed ? "closed" : "open", "")});
    // The open case keeps number 3. This call routes it again, now with the body "old".
    RoutePulls(closed ? 6 : 3);
    // An open pull request is merged and pushed even without a change.
    if (closed) WriteAll(project_->Dir + "/greeting.txt", "hello\n");
    ASSERT_THAT(exec->publishRepositories(ctx_, "Done."), IsOk());
    const Update completed = api_->events(kRunID).back();
    EXPECT_EQ(completed.PR, closed ? 6 : 3);
    EXPECT_EQ(ForgeHead(kBranch), Project(*exec).Commit);
    if (closed) {
      EXPECT_THAT(Log(), HasSubstr("Pull request #3 of project is no longer open; publication "
                                   "opens a new one"));
      // The forge's requests add up over the loop. The closed case comes first, so the total is
      // still one here.
      EXPECT_EQ(ForgeCalls("POST").size(), 1u);
    } else {
      // Nothing was committed, so the published commit is the base itself. The open pull request
      // alone is reason enough to push.
      EXPECT_EQ(Project(*exec).Commit, Project(*exec).BaseSHA);
      EXPECT_THAT(Kinds(), ElementsAre("diff", "pushed", "pushed", "completed"));
    }
    // The next round makes the same checkout and branch again, so both the branch on the forge and
    // the directory have to go first.
    Sh("git -C " + bare_ + " update-ref -d refs/heads/" + std::string(kBranch) + " && rm -rf " +
       project_->Dir);
  }
}

TEST_F(IntegrationTest, PortableCheckpointCommitIsPublished) {
  std::unique_ptr<execution> exec = Start(true);
  ASSERT_NE(exec, nullptr);
  exec->lease.Run->ResumeReason = "quota";
  exec->lease.Run->HandoffPortable = true;
  const std::string checkpoint = Commit(project_->Dir, "wip.txt", "wip\n");
  // Base and commit are the same here, so the diff is empty although the forge lacks the commit. A
  // check for changes alone would skip the push and lose the checkpoint's work. No
  // repository_state event follows, as no new commit is made.
  Project(*exec).BaseSHA = checkpoint;
  Project(*exec).Commit = checkpoint;
  ASSERT_THAT(exec->publishRepositories(ctx_, "Done."), IsOk());
  EXPECT_EQ(ForgeHead(kBranch), checkpoint);
  EXPECT_THAT(Kinds(), ElementsAre("diff", "pushed", "completed"));
  EXPECT_EQ(api_->events(kRunID).back().Commit, checkpoint);
}

// A module's base conflict: the module and the project are still pushed and proposed, each
// pull request links the other after the refresh, and the run's result is the conflict.
TEST_F(IntegrationTest, ModuleBaseConflictStillPublishesTheProject) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  const std::shared_ptr<Git> module = AddModule(*exec);
  // AddModule reports its problems with non-fatal checks, so the test stops here if one of them
  // failed.
  ASSERT_FALSE(HasFailure());
  const std::string& module_bare = module_bare_;
  const std::string module_pulls = kModulePulls;
  const PullRequest pull{.Number = 7, .URL = ModulePullUrl()};
  // The module's task changes README; its base changes it too.
  WriteAll(module->Dir + "/README", "task\n");
  Sh("git clone --quiet " + module_bare + " " + tmp_.path() + "/modseed && cd " + tmp_.path() +
     "/modseed && echo base > README && git commit --quiet -am base && git push --quiet origin "
     "main");
  WriteAll(project_->Dir + "/greeting.txt", "hello\n");
  // The path is absolute because the file is in the module's checkout. The text still has markers,
  // so both attempts on the module fail while the project has no conflict.
  Script({Writes(module->Dir + "/README", "<<<<<<< ours\ntask\n=======\nbase\n>>>>>>> x\n")});
  RoutePulls(5);

  const Status result = exec->publishRepositories(ctx_, "Done.");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errBaseConflict()));
  EXPECT_EQ(result.error().message(),
            "base_conflict: merging main into lib conflicts in README; 2 resolution attempts "
            "failed");
  // The conflict is the run's result, so no completion is reported even though both repositories
  // were pushed.
  EXPECT_THAT(Kinds(), Not(::testing::Contains("completed")));
  EXPECT_EQ(Sh("git -C " + module_bare + " log -1 --format=%s " + kBranch),
            std::string("Complete board task (") + kRunID + ")");
  EXPECT_EQ(ForgeSubject(kBranch), std::string("Complete board task (") + kRunID + ")");
  EXPECT_EQ(exec->lease.Run->Repositories[1].PR, 7);

  const std::vector<net::testing::FakeRequest> posts = ForgeCalls("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, module_pulls);  // the module first
  // The module's pull request exists by the time the project's is written, so the project's
  // section can link it from the start.
  EXPECT_THAT(std::string(*json::Parse(posts[1].body)->Find("body")->IfString()),
              HasSubstr("Repository: project\n- lib: " + pull.URL + "\n"));
  // The links follow the order of the run's repository list, project first, and not the order of
  // publication, where the module comes first.
  const std::string links = "- project: " + PullUrl(5) + "\n- lib: " + pull.URL + "\n";
  const std::vector<net::testing::FakeRequest> patches = ForgeCalls("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  for (const net::testing::FakeRequest& patch : patches) {
    EXPECT_THAT(std::string(*json::Parse(patch.body)->Find("body")->IfString()),
                ::testing::EndsWith(std::string(kChangeSetLinksMarker) + links));
  }
}

// A change set of the project and one module, both changed and merged cleanly: the module is
// proposed first, the project's section links the module's pull request, the refresh links
// both from both, and the run completes with the project's commit and pull request.
TEST_F(IntegrationTest, ModulePullRequestIsLinkedFromTheProjectAndBothAfterTheRefresh) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  const std::shared_ptr<Git> module = AddModule(*exec);
  ASSERT_FALSE(HasFailure());
  WriteAll(module->Dir + "/lib.txt", "module change\n");
  WriteAll(project_->Dir + "/greeting.txt", "hello\n");
  RoutePulls(5);
  ASSERT_THAT(exec->publishRepositories(ctx_, "Done."), IsOk());

  const std::string subject = std::string("Complete board task (") + kRunID + ")";
  EXPECT_EQ(Sh("git -C " + module_bare_ + " log -1 --format=%s " + kBranch), subject);
  EXPECT_EQ(ForgeSubject(kBranch), subject);
  const std::vector<net::testing::FakeRequest> posts = ForgeCalls("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, kModulePulls);
  EXPECT_EQ(posts[1].target, kPulls);
  const std::string module_body(*json::Parse(posts[0].body)->Find("body")->IfString());
  EXPECT_THAT(module_body, HasSubstr("Done.\n\nChange set: work-1\nRepository: lib\n"));
  // The project has no pull request yet when the module's is opened. That link can be added only
  // by the refresh afterwards.
  EXPECT_THAT(module_body, Not(HasSubstr("- project: ")));
  EXPECT_THAT(std::string(*json::Parse(posts[1].body)->Find("body")->IfString()),
              HasSubstr("Done.\n\nChange set: work-1\nRepository: project\n- lib: " +
                        ModulePullUrl() + "\n"));

  const std::string links = "- project: " + PullUrl(5) + "\n- lib: " + ModulePullUrl() + "\n";
  std::vector<std::string> patched;
  for (const net::testing::FakeRequest& patch : ForgeCalls("PATCH")) {
    patched.push_back(patch.target);
    EXPECT_THAT(std::string(*json::Parse(patch.body)->Find("body")->IfString()),
                ::testing::EndsWith(std::string(kChangeSetLinksMarker) + links));
  }
  // The order of the two updates does not matter, so it is not compared.
  EXPECT_THAT(patched, ::testing::UnorderedElementsAre(std::string(kPulls) + "/5",
                                                       std::string(kModulePulls) + "/7"));

  const Update completed = api_->events(kRunID).back();
  EXPECT_EQ(completed.Kind, "completed");
  // The event's own commit and pull request are the project's; the module's are found in its entry
  // of Repositories.
  EXPECT_EQ(completed.Commit, ForgeHead(kBranch));
  EXPECT_EQ(completed.PR, 5);
  EXPECT_EQ(completed.PRURL, PullUrl(5));
  ASSERT_EQ(completed.Repositories.size(), 2u);
  EXPECT_EQ(completed.Repositories[1].PR, 7);
  EXPECT_EQ(completed.Repositories[1].PRURL, ModulePullUrl());
  EXPECT_EQ(completed.Repositories[1].PublishedSHA,
            Sh("git -C " + module_bare_ + " rev-parse " + kBranch));
  // Neither repository's base or work branch moved on the forge, so there was no merge to report.
  EXPECT_THAT(Syncs(), IsEmpty());
}

TEST_F(IntegrationTest, MissingCheckoutAndMergedRepositories) {
  std::unique_ptr<execution> exec = Start();
  ASSERT_NE(exec, nullptr);
  WorkerRepository module = Project(*exec);
  module.Alias = "lib";
  module.Path = ".vorn/modules/lib";
  // The entry goes in ahead of the project and has no checkout in repositoryGits. From here on
  // front() is the module, so Project(*exec) would return it too.
  exec->lease.Run->Repositories.insert(exec->lease.Run->Repositories.begin(), module);
  EXPECT_EQ(exec->publishRepositories(ctx_, "Done.").error().message(), "missing checkout lib");

  // A merged repository is neither diffed nor published.
  exec->lease.Run->Repositories.front().Merged = true;
  exec->lease.Run->Repositories.front().PR = 9;
  ASSERT_THAT(exec->publishRepositories(ctx_, "Done."), IsOk());
  // A single "diff" over both calls: the first one failed before it reported anything, and the
  // second reported the project but not the merged module.
  EXPECT_THAT(Kinds(), ElementsAre("diff", "completed"));
  // Pull request #9 is not read from the forge, because the module is already marked as merged.
  EXPECT_THAT(ForgeCalls("GET"), IsEmpty());
}

}  // namespace
}  // namespace vorn::aiworker
