// An execute run on a task branch whose agent reaches its usage limit: the turn against
// fake_codex hands the limit to the run, which commits and pushes the work so far and hands the
// run back to the server (real Git against the forge's test server, the fake worker API).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/base/process_env.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/run_git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kRunID[] = "7a8b9c0d-0000-4000-8000-0000000000cc";

class AgentHandoffTest : public RunGitTest {
 protected:
  std::string Member(const json::Value& value, std::string_view key) {
    const json::Value* member = value.Find(key);
    return member != nullptr ? json::WriteCompact(*member) : "";
  }

  process::PosixProcessLauncher launcher_;
};

TEST_F(AgentHandoffTest, AUsageLimitOfTheAgentHandsATaskBranchRunOff) {
  const std::string script = tmp_.path() + "/script.jsonl";
  const std::string rate_limits = tmp_.path() + "/rate-limits";
  // The agent writes part of the work, then its turn fails on the usage limit; the quota
  // resets in half an hour.
  std::ofstream(script)
      << R"({"write":{"path":"work.txt","content":"half done\n"},"status":"failed",)"
      << R"("error":{"message":"limit","codexErrorInfo":"usageLimitExceeded"}})" << "\n";
  const std::int64_t reset = 1'700'000'000 + 1800;
  std::ofstream(rate_limits) << R"({"rateLimits":{"primary":{"usedPercent":100,"resetsAt":)"
                             << reset << "}}}\n";
  worker_->Launcher = &launcher_;
  worker_->Agents = {{"codex", {.Binary = VORN_FAKE_CODEX}}};
  worker_->Environment = ProcessEnvironment();
  worker_->Environment.push_back("FAKE_CODEX_SCRIPT=" + script);
  worker_->Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + rate_limits);

  const std::string branch = "vorn-task/limit";
  aiworker::Run run{.AgentHandoff = true, .TaskBranch = true, .ID = kRunID, .Kind = "execute",
                    .Branch = branch, .Plan = "1. work", .Prompt = "Do the work"};
  WorkerRepository project;
  project.Alias = "project";
  project.Branch = branch;
  run.Repositories = {project};
  std::unique_ptr<execution> e = Claim(run);
  ASSERT_NE(e, nullptr);
  worker_->Work = [&](const Context& ctx, execution& x) -> vorn::Status {
    std::shared_ptr<Git> git = TaskCheckout("work", branch);
    x.repositoryGits["project"] = git;
    x.dir = git->Dir;
    Expected<std::string> summary = x.runExecutionAgent(ctx, git->Dir);
    EXPECT_FALSE(summary.has_value());
    const vorn::Status result = summary ? vorn::Status() : vorn::Status(Fail(summary.error()));
    if (!result) {
      EXPECT_NE(result.error().As<quotaError>(), nullptr) << result.error().message();
    }
    x.recordHandoff(ctx, result);
    return result;
  };
  const vorn::Status result = e->execute(ctx_);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(errRunReleased())) << result.error().message();
  EXPECT_EQ(ForgeSubject(branch), std::string("WIP: interrupted board task (") + kRunID + ")");
  EXPECT_EQ(Sh("git -C " + bare_ + " show " + branch + ":work.txt"), "half done");
  const std::vector<json::Value> bodies = Bodies("/runs/" + std::string(kRunID) + "/handoff");
  ASSERT_EQ(bodies.size(), 1u);
  const json::Value* handoff = bodies[0].Find("handoff");
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(Member(*handoff, "resume_at"), R"("2023-11-14T22:43:20Z")");
  EXPECT_EQ(Member(*handoff, "portable"), "true");
  EXPECT_THAT(Log(), HasSubstr("Quota continuation queued (portable: true)\n"));
  // Neither a rate_limited wait nor a failure: the run went back to the server.
  EXPECT_THAT(api_->events(kRunID), IsEmpty());
  const std::scoped_lock lock(worker_->healthMu);
  EXPECT_EQ(worker_->health["codex"].reason, "codex_limit");
}

}  // namespace
}  // namespace vorn::aiworker
