#pragma once
// The fixture of the squash integration tests: an integrate run of an accepted task whose work
// branch and task branch live on the forge's test server, real Git, the fake worker API and
// fake_codex as the agent that resolves conflicts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"

namespace vorn::aiworker {

inline constexpr char kIntegrateRunID[] = "run-integrate-0001";
inline constexpr char kWork[] = "vorn/work-1";
inline constexpr char kTask[] = "vorn-task/task-1";
inline constexpr char kPulls[] = "/api/v1/repos/owner/name/pulls";

class IntegrateTaskTest : public RunGitTest {
 protected:
  void SetUp() override {
    RunGitTest::SetUp();
    if (HasFatalFailure()) return;
    worker_->Http = http_.get();
    git_world_ = std::make_unique<outside::Outside>(
        outside::Outside{*disk_, system_clock_, launcher_, *http_, random_, fake_.in, fake_.out,
                         fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    worker_->World = git_world_.get();
    worker_->Launcher = &agents_;
    worker_->Agents = {{"codex", {.Binary = VORN_FAKE_CODEX}}};
    worker_->Environment = ProcessEnvironment();
    worker_->Environment.push_back("FAKE_CODEX_SCRIPT=" + script_);
    worker_->Environment.push_back("FAKE_CODEX_LOG=" + fake_log_);
    worker_->Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + rate_limits_);
    std::ofstream(rate_limits_) << R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":)"
                                << 1'700'001'800 << "}}}\n";
    std::filesystem::create_directories(tmp_.path() + "/home");
    worker_->Root = tmp_.path() + "/state";
    std::filesystem::create_directories(worker_->Root);
    // The work branch, and the task forked from it.
    fork_ = Push(kWork, "main", "work.txt", "work\n");
  }

  // Commits `text` as `file` on top of the forge's `from` and pushes it as `branch` (forced:
  // a test may rewrite a branch); the new head.
  std::string Push(const std::string& branch, const std::string& from, const std::string& file,
                   const std::string& text) {
    Sh("git -C " + seed_ + " fetch --quiet " + bare_ + " " + from + " && git -C " + seed_ +
       " checkout --quiet -B " + branch + " FETCH_HEAD");
    const std::string head = Commit(seed_, file, text);
    Sh("git -C " + seed_ + " push --quiet --force " + bare_ + " HEAD:refs/heads/" + branch);
    return head;
  }

  // An integrate run `id` of the accepted `commit` (forked at fork_) of the project on the
  // forge, onto its work branch kWork.
  aiworker::Run IntegrateRun(const std::string& id, const std::string& commit) const {
    aiworker::Run run;
    run.ID = id;
    run.Kind = "integrate";
    run.TaskID = "task-1";
    run.WorkID = "work-1";
    run.AgentHandoff = true;
    run.Prompt = "Add a greeting";
    run.Plan = "Edit README";
    run.Branch = kWork;
    run.Project.Origin = server_->Origin();
    run.Project.Repository = "owner/name";
    run.Project.Base = "main";
    run.Integration = TaskIntegration{
        .TaskID = "task-1",
        .Title = "  Greeting for all\nwith details",
        .Branch = kTask,
        .Repositories = {{.Alias = "project", .ForkSHA = fork_, .Commit = commit}}};
    return run;
  }

  // IntegrateRun of `commit` claimed, its work branch checked out from the forge now.
  std::unique_ptr<execution> Start(const std::string& commit) {
    const aiworker::Run run = IntegrateRun(kIntegrateRunID, commit);
    std::unique_ptr<execution> exec = Claim(run);
    if (!exec) return nullptr;
    project_ = TaskCheckout("work", kWork);
    exec->dir = project_->Dir;
    exec->repositoryGits["project"] = project_;
    WorkerRepository entry;
    entry.Alias = "project";
    entry.Origin = server_->Origin();
    entry.Repository = "owner/name";
    entry.Base = "main";
    entry.Path = ".";
    entry.Branch = kWork;
    entry.BaseSHA = Head();
    exec->lease.Run->Repositories = {entry};
    return exec;
  }
  WorkerRepository& Project(execution& exec) { return exec.lease.Run->Repositories.front(); }
  const TaskIntegration& Integration(execution& exec) { return *exec.lease.Run->Integration; }
  Expected<squashResult> Squash(execution& exec, const std::string& commit,
                                const std::string& fork = "") {
    return exec.squashTask(ctx_, *project_, Project(exec), Integration(exec), "project",
                           fork.empty() ? fork_ : fork, commit);
  }

  std::string Head() { return Sh("git -C " + project_->Dir + " rev-parse HEAD"); }
  std::string Porcelain() { return Sh("git -C " + project_->Dir + " status --porcelain"); }
  std::string Message() { return Sh("git -C " + project_->Dir + " log -1 --format=%B"); }
  std::string IntegratedMessage(const std::string& commit) const {
    return "Complete board task (task-1): Greeting for all\n\nVorn-Task: task-1\n"
           "Vorn-Task-Commit: " +
           commit;
  }

  // The turns fake_codex plays: one JSON object per turn.
  void Script(const std::vector<json::Value>& turns) {
    std::ofstream out(script_, std::ios::trunc);
    for (const json::Value& turn : turns) out << json::WriteCompact(turn) << "\n";
  }
  static json::Value Writes(const std::string& path, const std::string& content) {
    return json::Value(json::Object{
        {"write", json::Value(json::Object{{"path", path}, {"content", content}})},
        {"text", "{\"status\":\"completed\",\"summary\":\"resolved\"}"}});
  }
  // A turn that ends on the agent's usage limit.
  static json::Value Limited() {
    return json::Value(json::Object{
        {"status", "failed"},
        {"error", json::Value(json::Object{{"message", "limit"},
                                           {"codexErrorInfo", "usageLimitExceeded"}})}});
  }
  std::vector<std::string> Prompts() const {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(fake_log_));
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("turn ")) continue;
      vorn::Expected<json::Value> parsed = json::Parse(line.substr(5));
      out.push_back(std::string(
          *parsed->Find("input")->IfArray()->front().Find("text")->IfString()));
    }
    return out;
  }
  std::vector<std::string> Kinds(const std::string& run = kIntegrateRunID) const {
    std::vector<std::string> out;
    for (const Update& update : api_->events(run)) out.push_back(update.Kind);
    return out;
  }
  std::vector<BaseSync> Syncs(const std::string& run = kIntegrateRunID) const {
    std::vector<BaseSync> out;
    for (const Update& update : api_->events(run)) {
      if (update.Kind != "base_sync") continue;
      out.push_back(*BaseSyncJson().Read(*json::Parse(update.Data.text)));
    }
    return out;
  }
  // A task changing README one way and the work branch changing it another: the accepted
  // commit.
  std::string ConflictingTask() {
    const std::string commit = Push(kTask, kWork, "README", "task\n");
    Push(kWork, kWork, "README", "other\n");
    return commit;
  }

  // The forge opens pull request `number` for the work branch.
  void RoutePulls(int number) {
    server_->Route(std::string(kPulls) + "?state=open&limit=50&page=1&sort=newest", {.body = "[]"});
    server_->Route(kPulls, {.status = 201, .body = PullJson(number)});
    server_->Route(std::string(kPulls) + "/" + std::to_string(number), {.body = PullJson(number)});
  }
  std::string PullUrl(int number) const {
    return server_->Origin() + "/owner/name/pulls/" + std::to_string(number);
  }
  std::string PullJson(int number) const {
    const PullRequest pull{.Number = number, .State = "open", .URL = PullUrl(number)};
    return json::WriteCompact(PullRequestJson().Write(pull));
  }

  std::unique_ptr<outside::Outside> git_world_;
  process::PosixProcessLauncher agents_;
  std::string script_ = tmp_.path() + "/script.jsonl";
  std::string fake_log_ = tmp_.path() + "/fake.log";
  std::string rate_limits_ = tmp_.path() + "/rate-limits";
  std::string fork_;
  std::shared_ptr<Git> project_;
};

}  // namespace vorn::aiworker
