#include "scripts/sservices/aiworker/limits_monitor.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/net/http_client.h"
#include "platform/outside/outside.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/sservices/account/client.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/aiworker/limits.h"
#include "scripts/sservices/aiworker/limits_fixture_test.h"
#include "scripts/sservices/aiworker/testing/fake_worker_api.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::IsOk;
using vorn::testing::ReadFile;
using vorn::testing::WriteFile;

using Seconds = std::chrono::seconds;

// The recording stand-in installed as `claude` in BIN, first on the search path of the
// worker's environment; its records are in the directory above BIN.
class ClaudeStandIn {
 public:
  explicit ClaudeStandIn(const std::string& root) : root_(root) {
    std::filesystem::create_directories(root_ + "/bin");
    std::filesystem::copy_file(VORN_FAKE_TOOL, root_ + "/bin/claude");
    std::filesystem::permissions(root_ + "/bin/claude", std::filesystem::perms::owner_all);
  }
  // The environment the worker starts agents from: this process's, the stand-in first on
  // PATH, and variables claudeEnv must drop or force.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (const std::string& entry : ProcessEnvironment()) {
      // The inherited PATH is left out rather than followed by a second one, since which of two
      // entries wins would depend on the reader.
      if (!entry.starts_with("PATH=")) env.push_back(entry);
    }
    env.push_back("PATH=" + root_ + "/bin:/usr/bin:/bin");
    env.push_back("CLAUDECODE=1");
    env.push_back("MCP_TOOL_TIMEOUT=5");
    return env;
  }
  std::string File(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// A report of two lines: a system line, which the parser ignores, and one session window.
// std::to_string writes six decimals, so 25 becomes 25.000000, still a JSON number, and is
// recorded as 75 remaining.
std::string UsageReport(double percent) {
  return R"({"type":"system","subtype":"init"})"
         "\n"
         R"({"type":"assistant","usage_report":{"rate_limits":{"limits":[{"kind":"session","percent":)" +
         std::to_string(percent) + R"(,"resets_at":"2023-11-15T03:00:00Z"}]}}})"
         "\n";
}

class LimitsMonitorTest : public LimitsFixture {
 protected:
  // The members `disk_` and `claude_` exist before this body runs, and `tmp_` is older still as
  // part of the base. The worker gets a plain pointer to the disk, which the fixture keeps owning.
  LimitsMonitorTest() {
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    worker_.Disk = disk_.get();
    worker_.Environment = claude_.Environment();
    // Just the worker directory is made here. What lies below it comes from the readings, which
    // lets a test tell from a missing directory that an agent was not read.
    std::filesystem::create_directory(WorkerDir());
  }
  std::string WorkerDir() const { return tmp_.path() + "/worker"; }

  std::unique_ptr<fs::FileSystem> disk_;
  ClaudeStandIn claude_{tmp_.path() + "/claude"};
};

TEST_F(LimitsMonitorTest, TheClaudeCommandGetsItsSixteenArgumentsAndEnvironment) {
  WriteFile(claude_.File("claude.output"), UsageReport(25));
  const std::string dir = WorkerDir() + "/.limits/claude";
  ASSERT_THAT(pollLimits(Context::Background(), worker_, WorkerDir(), "claude",
                         AgentConfig{.Execute = 1}),
              IsOk());
  std::string want;
  for (const std::string& arg : claudeUsageArgs()) want += "[" + arg + "]\n";
  EXPECT_EQ(claudeUsageArgs().size(), 16u);
  EXPECT_EQ(ReadFile(claude_.File("claude.log")), want + "pwd " + dir + "\n");
  // Compares with the list written out. The check of the log above takes its expectation from
  // claudeUsageArgs itself and would follow any change made there.
  EXPECT_EQ(want,
            "[-p]\n[/usage]\n[--output-format]\n[stream-json]\n[--verbose]\n[--tools]\n[]\n"
            "[--strict-mcp-config]\n[--mcp-config]\n[{\"mcpServers\":{}}]\n[--setting-sources]\n"
            "[]\n[--settings]\n[{\"disableAllHooks\":true}]\n[--safe-mode]\n"
            "[--no-session-persistence]\n");
  const std::string env = ReadFile(claude_.File("claude.env"));
  EXPECT_THAT(env, HasSubstr("\nMCP_TOOL_TIMEOUT=172800000\n"));
  EXPECT_THAT(env, HasSubstr("\nCLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT=172800000\n"));
  EXPECT_THAT(env, HasSubstr("\nCLAUDE_CODE_MCP_AUTO_BACKGROUND_MS=0\n"));
  EXPECT_THAT(env, HasSubstr("\nTMPDIR=" + dir + "/tmp\n"));
  EXPECT_THAT(env, Not(HasSubstr("CLAUDECODE=")));
  EXPECT_THAT(env, Not(HasSubstr("VORN_")));
  // The record has no `last_attempt_at`: pollLimits stores windows, and the attempt is added by
  // the monitor loop around it. 100 − 25 gives the 75 remaining.
  EXPECT_EQ(Limits("claude"),
            R"({"windows":[{"name":"five_hour","remaining":75,"reset_at":"2023-11-15T03:00:00Z","updated_at":"2023-11-14T22:13:20Z","duration_mins":300,"source":"claude_usage"}]})");
  // The directories are the owner's only.
  for (const std::string& d : {WorkerDir() + "/.limits", dir, dir + "/tmp"}) {
    // lstat looks at the entry itself, so a symbolic link in place of a directory would show its
    // own mode and not that of its target.
    struct stat info {};
    ASSERT_EQ(::lstat(d.c_str(), &info), 0) << d;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << d;
  }
}

TEST_F(LimitsMonitorTest, AFailedClaudeCommandIsAReadErrorWithTheHintOfItsOutput) {
  // The hint stands after a line that is no JSON, and a smaller one follows it. The text "300"
  // counts as a number, and the larger of 300 and 45 must win.
  WriteFile(claude_.File("claude.output"),
            "{\"type\":\"system\"}\nnot json\n{\"type\":\"result\",\"is_error\":true,"
            "\"error\":{\"retry_after\":\"300\"}}\n{\"retry_after_seconds\":45}\n");
  // The failed exit sends readClaudeUsage to its search for hints. After a clean exit
  // parseClaudeUsage would stop at the line that is no JSON and never reach them.
  WriteFile(claude_.File("claude.status"), "1\n");
  // The empty configuration names no Binary, so the program is the agent name, found through the
  // PATH of the worker's environment. Lanes do not matter here: monitorLimits checks them, not
  // pollLimits.
  const Status read = pollLimits(Context::Background(), worker_, WorkerDir(), "claude", {});
  ASSERT_FALSE(read);
  const limitReadError* detail = read.error().As<limitReadError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Code, "limits_read_failed");
  EXPECT_EQ(detail->RetryAfter, Seconds(300));
  EXPECT_EQ(Limits("claude"), "");
}

TEST_F(LimitsMonitorTest, OutputBeyondTheCapIsDropped) {
  // 4,096 bytes more than the cap of 2,097,152. The surplus is dropped without failing the run, so
  // the status is clean and the size is exactly the cap.
  WriteFile(claude_.File("claude.output"), std::string(kClaudeUsageStdoutBytes + 4096, 'x'));
  const claudeUsageRun ran = runClaudeUsage(Context::Background(), launcher_, "claude",
                                            tmp_.path(), tmp_.path(), claude_.Environment());
  ASSERT_THAT(ran.status, IsOk());
  EXPECT_EQ(ran.output.size(), kClaudeUsageStdoutBytes);
  // A program that cannot be found fails to start.
  const claudeUsageRun missing = runClaudeUsage(Context::Background(), launcher_,
                                                "no-such-claude", tmp_.path(), tmp_.path(),
                                                claude_.Environment());
  EXPECT_FALSE(missing.status);
}

TEST_F(LimitsMonitorTest, TheCodexReadingGoesThroughAnAppServerOfItsOwn) {
  const std::string script = tmp_.path() + "/codex-script";
  // The primary's 150 percent is out of range and the window is dropped. The secondary stays with
  // 100 − 20 = 80 remaining, and its `resetsAt` of 0 is below 1, so the record has no `reset_at`.
  WriteFile(script,
            R"({"rateLimits":{"primary":{"usedPercent":150},"secondary":{"usedPercent":20,"resetsAt":0}}})"
            "\n");
  worker_.Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + script);
  worker_.Environment.push_back("FAKE_CODEX_LOG=" + tmp_.path() + "/codex.log");
  const AgentConfig codex{.Binary = VORN_FAKE_CODEX, .Execute = 1};
  ASSERT_THAT(pollLimits(Context::Background(), worker_, WorkerDir(), "codex", codex), IsOk());
  EXPECT_EQ(Limits("codex"),
            R"({"windows":[{"name":"secondary","remaining":80,"updated_at":"2023-11-14T22:13:20Z","source":"codex_rpc"}]})");
  const std::string dir = WorkerDir() + "/.limits/codex";
  const std::string log = ReadFile(tmp_.path() + "/codex.log");
  EXPECT_THAT(log, HasSubstr("cwd " + dir + "\n"));
  EXPECT_THAT(log, HasSubstr("tmpdir " + dir + "/tmp " + dir + "/tmp " + dir + "/tmp\n"));
  // Every reading starts an app-server of its own.
  WriteFile(script, R"({"rateLimits":{"primary":{"usedPercent":150}}})" "\n");
  // The only window is out of range now, so the reading fails although the app-server answered.
  EXPECT_THAT(pollLimits(Context::Background(), worker_, WorkerDir(), "codex", codex),
              FailsWith(errLimitsUnavailable()));
  // The key is matched without its dash and in lower case, and the text "600" is read as seconds.
  // codexLimitError turns the rejection into the limitReadError checked below.
  WriteFile(script, R"(error {"code":429,"message":"slow down","data":{"Retry-After":"600"}})" "\n");
  const Status rejected = pollLimits(Context::Background(), worker_, WorkerDir(), "codex", codex);
  ASSERT_FALSE(rejected);
  ASSERT_NE(rejected.error().As<limitReadError>(), nullptr);
  EXPECT_EQ(rejected.error().As<limitReadError>()->RetryAfter, Seconds(600));
  // An agent name that is no safe directory name reads nothing.
  EXPECT_FALSE(pollLimits(Context::Background(), worker_, WorkerDir(), "../x", codex));
}

// The monitor with the worker API answering from a fixture: the presence failure is logged,
// an agent without lanes is not read, and the monitor ends with its context.
TEST_F(LimitsMonitorTest, TheMonitorReadsTheAgentsWithLanesAndLogsAFailedPresence) {
  // The fixture calls `respond_` anew for every request, so replacing it after the worker was
  // built still takes effect.
  respond_ = [](const Context&, const testing::SeenRequest& seen) {
    if (seen.path.ends_with("/w1/heartbeat")) {
      return testing::FakeResponse{.status = 400, .body = R"({"error":"invalid_request"})"};
    }
    return testing::FakeResponse{.status = 200, .body = "{}"};
  };
  // One plan lane is enough for Codex to be monitored, and its missing program makes the reading
  // fail at the start. Claude's lanes add up to 0, so it gets no task.
  worker_.Agents = {{"codex", {.Binary = "/no/such/codex", .Execute = 0, .Plan = 1}},
                    {"claude", {.Binary = "claude", .Execute = 0, .Plan = 0}}};
  auto [ctx, cancel] = Context::Background().WithCancel();
  // monitorLimits returns only after its tasks have ended, hence the thread. The context is copied
  // into it; the copy ends with the same cancel.
  std::thread monitor([&, ctx = ctx] { monitorLimits(ctx, worker_, WorkerDir()); });
  // The pause is the last step of a round, so once the task waits on the clock its attempt is
  // recorded and its presence has been answered.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  EXPECT_EQ(Limits("codex"),
            R"({"windows":[],"last_attempt_at":"2023-11-14T22:13:20Z","fetch_error":"limits_read_failed"})");
  EXPECT_EQ(clock_.sleeps(), std::vector<clock::Clock::Duration>{Seconds(60)});
  cancel.Cancel();
  monitor.join();
  // The log is read after the join, when no task can still be writing to it.
  EXPECT_THAT(log_.str(), HasSubstr("Limit monitor presence: worker API HTTP 400: invalid_request"));
  EXPECT_FALSE(std::filesystem::exists(WorkerDir() + "/.limits/claude"));
}

// The monitor against the fake worker API over HTTPS: the presence bodies carry each agent's
// windows, the time of the last attempt and its failure; a success after a failure clears
// the failure and brings the pause back to 60 s.
TEST_F(LimitsMonitorTest, ThePresenceBodiesCarryTheWindowsAndTheAttempts) {
  Expected<std::unique_ptr<account::testing::FakeAccountService>> service =
      account::testing::FakeAccountService::Start();
  ASSERT_THAT(service, IsOk());
  outside::testing::FakeOutside fake;
  std::unique_ptr<net::HttpClient> http = std::move(
      *net::NewCurlHttpClient({.extra_root_certificate_pem = (*service)->certificate_pem()}));
  clock::SystemClock system_clock;
  crypto::SystemRandom random;
  outside::Outside world{*disk_,  system_clock, fake.launcher, *http,        random, fake.in,
                         fake.out, fake.err,     fake.env,      fake.console, 1,      std::nullopt};
  fake.env.set("XDG_CONFIG_HOME", tmp_.path() + "/config");
  Expected<account::Client> account = account::NewClient((*service)->Origin(), "development", world);
  ASSERT_THAT(account, IsOk());
  // Real time, unlike the worker's: the account client is built on the system clock, so the
  // sign-in has to expire an hour from the actual present.
  const auto now = std::chrono::duration_cast<Seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  ASSERT_THAT((*service)->SignIn(account->Store, "user", now + 3600), IsOk());
  constexpr char kWorker[] = "11111111-2222-4333-8444-555555555555";
  testing::FakeWorkerApi api(**service, kWorker);
  Client client(*account);
  client.WorkerID = kWorker;
  client.LimitsProtocol = true;
  // A worker of its own, because its client signs in to the fake service, while the fixture's
  // talks to the recording requester. Both use the fake clock, which times the pauses.
  Worker worker(client, clock_);
  worker.Disk = disk_.get();
  worker.Launcher = &launcher_;
  worker.Output = &log_;
  worker.SearchPath = tmp_.path() + "/claude/bin";
  const std::string script = tmp_.path() + "/codex-script";
  WriteFile(script, R"({"rateLimits":{"primary":{"usedPercent":20,"resetsAt":0}}})" "\n");
  worker.Environment = claude_.Environment();
  worker.Environment.push_back("FAKE_CODEX_RATE_LIMITS=" + script);
  worker.Agents = {{"codex", {.Binary = VORN_FAKE_CODEX, .Execute = 1}},
                   {"claude", {.Binary = "claude", .Execute = 1}}};
  // Claude's first reading fails with a hint of 120 s.
  WriteFile(claude_.File("claude.answers"),
            "1 {\"type\":\"result\",\"is_error\":true,\"retry_after_seconds\":120}\n");

  // Reads the calls again on every use, so later checks include the presences sent since.
  const auto presences = [&] {
    std::vector<std::string> bodies;
    for (const testing::ApiCall& call : api.calls()) {
      if (call.target.ends_with("/heartbeat")) bodies.push_back(call.body);
    }
    return bodies;
  };
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread monitor([&, ctx = ctx] { monitorLimits(ctx, worker, WorkerDir()); });
  ASSERT_TRUE(clock_.AwaitWaiters(2));
  std::vector<clock::Clock::Duration> sleeps = clock_.sleeps();
  // The two tasks reach their first pause in no fixed order. Sorted, Codex's 60 s after a success
  // come before Claude's 120 s, where the hint outweighs the 60 s of a first failure.
  std::sort(sleeps.begin(), sleeps.end());
  EXPECT_THAT(sleeps, ElementsAre(Seconds(60), Seconds(120)));
  // The two tasks send in either order; between them the bodies show both records.
  const auto sent = [&](const std::string& text) {
    for (const std::string& body : presences()) {
      if (body.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_EQ(presences().size(), 2u);
  EXPECT_TRUE(sent(R"("limits":{"windows":[],"last_attempt_at":"2023-11-14T22:13:20Z","fetch_error":"limits_read_failed"})"));
  EXPECT_TRUE(sent(R"("limits":{"windows":[{"name":"primary","remaining":80,"updated_at":"2023-11-14T22:13:20Z","source":"codex_rpc"}],"last_attempt_at":"2023-11-14T22:13:20Z"})"));

  // Claude's next reading succeeds 120 s on; Codex reads again every 60 s.
  WriteFile(claude_.File("claude.output"), UsageReport(40));
  // Waits (in real time, with a bound) until `n` pauses were taken in all and two tasks wait.
  const auto paused = [&](std::size_t n) {
    // Counting pauses is needed besides the waiters: right after the clock moves, a task that has
    // not yet woken could still be taken for one in its next pause. The bound is 20,000 turns of
    // at least 1 ms, so a stuck task fails the test after some 20 s or more.
    for (int i = 0; i < 20'000 && clock_.sleeps().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return clock_.sleeps().size() >= n && clock_.AwaitWaiters(2);
  };
  // Wakes Codex alone, as Claude has 60 of its 120 s left: the third pause in all.
  clock_.Advance(Seconds(60));
  ASSERT_TRUE(paused(3));
  // Now both are due, Codex for its third reading and Claude for its second, which makes five
  // pauses.
  clock_.Advance(Seconds(60));
  ASSERT_TRUE(paused(5));
  sleeps = clock_.sleeps();
  // The first two pauses were checked above. Of these three, two are Codex's and one is Claude's,
  // back at 60 s because the success reset its failure count.
  EXPECT_THAT(std::vector<clock::Clock::Duration>(sleeps.begin() + 2, sleeps.end()),
              ElementsAre(Seconds(60), Seconds(60), Seconds(60)));
  // One presence per reading: two at the start, one after 60 s and two after 120 s.
  EXPECT_EQ(presences().size(), 5u);
  // The times are the start, 22:13:20, plus 120 s. The record closes right after
  // `last_attempt_at`, so the earlier `fetch_error` is gone.
  EXPECT_TRUE(sent(R"("limits":{"windows":[{"name":"five_hour","remaining":60,"reset_at":"2023-11-15T03:00:00Z","updated_at":"2023-11-14T22:15:20Z","duration_mins":300,"source":"claude_usage"}],"last_attempt_at":"2023-11-14T22:15:20Z"})"));
  cancel.Cancel();
  monitor.join();
}

}  // namespace
}  // namespace vorn::aiworker
