// Worker::execute and Worker::Run against the loopback CI server, with real git checkouts over
// HTTPS of a bare repository in the test's directory (git http-backend behind the fake HTTPS
// server, whose certificate git trusts through GIT_SSL_CAINFO) and a stand-in for this
// program that runs run:script's file with sh.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/process_env.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/file_system.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/net/testing/cgi_route.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/cicd/fake_ci_server_test.h"
#include "scripts/cicd/job.h"
#include "scripts/cicd/real_world_test.h"
#include "scripts/cicd/worker.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

constexpr std::string_view kRepoPath = "/acme/site.git";
constexpr std::string_view kJobID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kCredential = "credential-0123456789";

// Runs `command` in `dir` with sh; fails the test when it fails.
void Sh(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// Waits (in real time, at most 20 s) until `done` holds.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

json::Value Body(const testing::FakeCIServer::Call& call) {
  Expected<json::Value> body = json::Parse(call.body);
  VORN_CHECK(body.has_value(), "a body that is no JSON");
  return std::move(*body);
}
std::string Text(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr && v->IfString() ? std::string(*v->IfString()) : "<none>";
}
std::optional<bool> Flag(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr ? v->IfBool() : std::nullopt;
}

// A bare repository whose one commit holds the test and deploy scripts, the git stand-in and
// the program stand-in on PATH, the CI server and a worker with its root.
class ExecuteTest : public ::testing::Test {
 protected:
  explicit ExecuteTest(clock::Clock* clock = nullptr)
      : world_(clock), path_(Bin()), worker_(world_.outside()) {
    const std::string src = temp_.path() + "/src";
    vorn::testing::WriteFile(src + "/ci/test.vorn",
                             "echo tested\necho \"password=${VORN_ENCRYPT_PASSWORD-unset}\"\n");
    vorn::testing::WriteFile(src + "/ci/deploy.vorn",
                             "echo \"deploying with $VORN_ENCRYPT_PASSWORD\"\n");
    // Prints "started", then "ticked" once T/tick exists, and ends with "waited" once T/go
    // exists; T/started and T/ticked mark what it printed.
    const std::string t = "'" + temp_.path() + "/";
    vorn::testing::WriteFile(src + "/ci/wait.vorn",
                             "echo started; : >" + t + "started'\n"
                             "while [ ! -e " + t + "go' ]; do\n"
                             "  if [ -e " + t + "tick' ] && [ ! -e " + t + "ticked' ]; then\n"
                             "    echo ticked; : >" + t + "ticked'\n"
                             "  fi\n"
                             "  sleep 0.05\n"
                             "done\n"
                             "echo waited\n");
    vorn::testing::WriteFile(src + "/ci/deploy-wait.vorn",
                             "echo \"cred=$VORN_ENCRYPT_PASSWORD\"\n"
                             "while [ ! -e " + t + "go' ]; do sleep 0.05; done\n");
    vorn::testing::WriteFile(src + "/herd/fix.vorn", "echo fix\n");
    vorn::testing::WriteFile(
        src + "/herd/project.json",
        R"({"ci":{"scripts":[{"id":"fix","label":"Fix","path":"herd/fix.vorn","execution":"once"}]}})");
    Sh(temp_.path(), "mkdir -p git/acme && git init -q --bare git/acme/site.git");
    Sh(src, "git init -q . && git add . && git -c user.email=ci@test -c user.name=ci commit -qm one"
            " && git push -q ../git/acme/site.git HEAD:refs/heads/main");
    Expected<std::unique_ptr<net::testing::FakeHttpsServer>> git =
        net::testing::FakeHttpsServer::Start();
    VORN_CHECK(git.has_value(), "cannot start the git server");
    git_ = std::move(*git);
    net::testing::RouteGitFetch(*git_, std::string(kRepoPath),
                                net::testing::GitHttpBackend(temp_.path() + "/git"));
    repo_url_ = git_->Url(kRepoPath);
    vorn::testing::WriteFile(temp_.path() + "/git-ca.pem", git_->certificate_pem());
    git_ca_.emplace("GIT_SSL_CAINFO", temp_.path() + "/git-ca.pem");
    commit_ = Capture(src, "git rev-parse HEAD");
    stdfs::create_directories(root());
    worker_.Server = server_.origin();
    worker_.ID = "4b1c1b7e-5c53-4c0e-8d67-6f8a4cbb9a01";
    worker_.Token = "token-secret";
    worker_.Root = root();
    worker_.Vorn = temp_.path() + "/bin/fake-vorn";
    worker_.Client = &server_.client();
  }

  std::string root() const { return temp_.path() + "/root"; }
  void Release() const { vorn::testing::WriteFile(temp_.path() + "/go", ""); }
  // Waits until the waiting script printed what `mark` stands for, and a moment more for its
  // output to reach the live log.
  void AwaitMark(const std::string& mark) const;

  // The job, with `extra` members ("," first) after the usual ones.
  Job MakeJob(const std::string& extra = "", const std::string& test = "ci/test.vorn",
              const std::string& commit = "") const {
    const std::string text =
        R"({"id":")" + std::string(kJobID) + R"(","commit":")" +
        (commit.empty() ? commit_ : commit) + R"(","repository_url":")" +
        repo_url_ + R"(","test_script":")" + test +
        R"(","deploy_script":"ci/deploy.vorn","timeout_seconds":600,"lease":"lease-secret")" +
        extra + "}";
    Expected<Job> job = Job::UnmarshalJSON(text);
    VORN_CHECK(job.has_value(), "a test job that does not decode");
    return std::move(*job);
  }
  std::vector<std::string> RunEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("run-")) names.push_back(name);
    }
    return names;
  }

  vorn::testing::ScopedTempDir temp_;
  testing::RealWorld world_;
  const testing::FakeDocker docker_;
  testing::ScopedPath path_;
  testing::FakeCIServer server_;
  Worker worker_;
  std::unique_ptr<net::testing::FakeHttpsServer> git_;
  std::optional<testing::ScopedEnv> git_ca_;
  std::string repo_url_;
  std::string commit_;

 private:
  std::string Bin() {
    const std::string bin = temp_.path() + "/bin";
    // run:script runs its file; remote:project:script records its arguments in T/project-args,
    // prints the credential and writes the result of a stopped run.
    vorn::testing::WriteFile(
        bin + "/fake-vorn",
        "#!/bin/sh\n"
        "if [ \"$1\" = remote:project:script ]; then\n"
        "  printf '%s\\n' \"$@\" >'" + temp_.path() + "/project-args'\n"
        "  for a; do case $a in --result-file=*) f=${a#--result-file=};; --run=*) r=${a#--run=};; esac; done\n"
        "  printf '{\"run_id\":\"%s\",\"state\":\"stopped\"}' \"$r\" >\"$f\"\n"
        "  echo \"project ran with $VORN_ENCRYPT_PASSWORD\"; exit 0\n"
        "fi\n"
        "[ \"$1\" = run:script ] || exit 2\nexec sh \"${2#--path=}\"\n");
    ::chmod((bin + "/fake-vorn").c_str(), 0755);
    return bin;
  }
  static std::string Capture(const std::string& dir, const std::string& command) {
    const std::string out = dir + "/../captured";
    const std::string line = "cd '" + dir + "' && " + command + " >'" + out + "'";
    VORN_CHECK(std::system(line.c_str()) == 0, "a capture that failed");
    std::string text = vorn::testing::ReadFile(out);
    stdfs::remove(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};


void ExecuteTest::AwaitMark(const std::string& mark) const {
  ASSERT_TRUE(Eventually([&] { return stdfs::exists(temp_.path() + "/" + mark); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST_F(ExecuteTest, TestsDeploysAndRemovesTheRun) {
  server_.Set("test-result", {.body = R"({"status":"deploying"})"});
  server_.Set("secret", {.body = R"({"secret":")" + std::string(kCredential) + R"("})"});
  ASSERT_THAT(worker_.execute(Context::Background(), MakeJob()), IsOk());

  const auto tested = server_.calls("test-result");
  ASSERT_EQ(tested.size(), 1u);
  const json::Value test = Body(tested[0]);
  EXPECT_EQ(Flag(test, "success"), true);
  EXPECT_EQ(Text(test, "run_id"), kJobID);
  EXPECT_EQ(Text(test, "lease"), "lease-secret");
  // The checkout's output and the test's, which does not see the credential's variable.
  EXPECT_THAT(Text(test, "log"), HasSubstr("tested\npassword=unset\n"));
  EXPECT_EQ(test.Find("cleanup_complete"), nullptr);

  const auto secret = server_.calls("secret");
  ASSERT_EQ(secret.size(), 1u);
  EXPECT_EQ(Text(Body(secret[0]), "lease"), "lease-secret");
  const auto deployed = server_.calls("deploy-result");
  ASSERT_EQ(deployed.size(), 1u);
  const json::Value deploy = Body(deployed[0]);
  EXPECT_EQ(Flag(deploy, "success"), true);
  EXPECT_EQ(Flag(deploy, "cleanup_complete"), true);
  EXPECT_EQ(Text(deploy, "log"), "deploying with [REDACTED]\n");
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
  // The checkout came over HTTPS from the repository's server.
  EXPECT_TRUE(repo_url_.starts_with("https://127.0.0.1:"));
  EXPECT_GE(git_->requests().size(), 2u);
}

TEST_F(ExecuteTest, FailuresBeforeDeployAreReportedAsFailedTests) {
  struct Case {
    std::string name;
    Job job;
    std::string log_ends;
  };
  const Case cases[] = {
      {"missing commit", MakeJob("", "ci/test.vorn", std::string(40, 'a')),
       "\nRepository preparation failed"},
      {"no test script", MakeJob("", ""), "Invalid script path"},
      {"a declared deploy script the project does not declare",
       MakeJob(R"(,"pipeline":{"deploy":{"id":"d","label":"D","path":"ci/missing.vorn"}})"),
       "Invalid declared deployment script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Set("test-result", {.body = R"({"status":"deploying"})"});
    const std::size_t before = server_.calls("test-result").size();
    ASSERT_THAT(worker_.execute(Context::Background(), c.job), IsOk());
    const auto reports = server_.calls("test-result");
    ASSERT_EQ(reports.size(), before + 1);
    const json::Value report = Body(reports.back());
    EXPECT_EQ(Flag(report, "success"), false);
    EXPECT_EQ(Flag(report, "cleanup_complete"), true);
    EXPECT_TRUE(Text(report, "log").ends_with(c.log_ends)) << Text(report, "log");
    EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
  }
  // A failed preparation ends the job with its report; after a failed test the server's
  // answer decides, and here it lets the job deploy.
  EXPECT_EQ(server_.calls("secret").size(), 1u);
}

TEST_F(ExecuteTest, RefusedJobsStartNothing) {
  struct Case {
    std::string name;
    std::string extra;
    std::string want;
  };
  const Case cases[] = {
      {"time limit 29", R"(,"timeout_seconds":29)", "invalid CI job"},
      {"time limit 7201", R"(,"timeout_seconds":7201)", "invalid CI job"},
      {"upper-case commit", R"(,"commit":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")",
       "invalid CI job"},
      {"upper-case id", R"(,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E")", "invalid CI job"},
      {"http repository", R"(,"repository_url":"http://git.test/a.git")",
       "invalid repository URL"},
      {"user information", R"(,"repository_url":"https://me@git.test/a.git")",
       "invalid repository URL"},
      {"query", R"(,"repository_url":"https://git.test/a.git?x=1")", "invalid repository URL"},
      {"project script without stage",
       R"(,"project_script":{"id":"fix","label":"Fix","path":"herd/fix.vorn","execution":"once"})",
       "invalid project script job"},
      {"project script with null stage",
       R"(,"stage":null,"project_script":{"id":"fix","label":"Fix","path":"herd/fix.vorn",)"
       R"("execution":"once"})",
       "invalid project script job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(worker_.execute(Context::Background(), MakeJob(c.extra)), ErrorIs(c.want));
  }
  EXPECT_TRUE(server_.calls().empty());
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

TEST_F(ExecuteTest, AConflictingTestResultIsSentAgainAfterTheCleanup) {
  server_.OnCall([&](const testing::FakeCIServer::Call& call) {
    if (call.action == "test-result") server_.Set("test-result", {.body = R"({"status":"done"})"});
  });
  server_.Set("test-result", {.status = 409});
  ASSERT_THAT(worker_.execute(Context::Background(), MakeJob()), IsOk());
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(Flag(Body(reports[0]), "success"), true);
  EXPECT_EQ(Body(reports[0]).Find("cleanup_complete"), nullptr);
  EXPECT_EQ(Flag(Body(reports[1]), "success"), false);
  EXPECT_EQ(Flag(Body(reports[1]), "cleanup_complete"), true);
  EXPECT_TRUE(server_.calls("secret").empty());
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

TEST_F(ExecuteTest, AHeartbeatThatCancelsKillsTheScript) {
  server_.Set("heartbeat", {.body = R"({"cancel":true})"});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_THAT(worker_.execute(Context::Background(), MakeJob("", "ci/wait.vorn")), IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Flag(Body(reports[0]), "success"), false);
  EXPECT_THAT(Text(Body(reports[0]), "log"), Not(HasSubstr("waited")));
  ASSERT_FALSE(server_.calls("heartbeat").empty());
  EXPECT_EQ(Text(Body(server_.calls("heartbeat")[0]), "lease"), "lease-secret");
}

TEST_F(ExecuteTest, AnInterruptLetsTheRunningJobFinishAndReport) {
  const std::string job = R"({"job":{"id":")" + std::string(kJobID) + R"(","commit":")" +
                          commit_ + R"(","repository_url":")" + repo_url_ +
                          R"(","test_script":"ci/wait.vorn","timeout_seconds":600,"lease":"l"}})";
  server_.Set("claim", {.body = job});
  server_.OnCall([&](const testing::FakeCIServer::Call& call) {
    if (call.action == "claim") server_.Set("claim", {.body = R"({"job":null})"});
  });
  const auto [ctx, cancel] = Context::Background().WithCancel();
  Status ran = Ok();
  std::jthread loop([&, ctx = ctx] { ran = worker_.Run(ctx); });
  ASSERT_TRUE(Eventually([&] { return !RunEntries().empty(); }));
  cancel.Cancel();
  Release();
  loop.join();
  EXPECT_THAT(ran, ErrorIs("context canceled"));
  EXPECT_EQ(server_.calls("claim").size(), 1u);
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Flag(Body(reports[0]), "success"), true);
  EXPECT_THAT(Text(Body(reports[0]), "log"), HasSubstr("waited"));
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

TEST_F(ExecuteTest, AProjectScriptJobRunsTheScriptRemotelyWithoutValues) {
  server_.Set("test-result", {.body = R"({"status":"deploying"})"});
  server_.Set("secret", {.body = R"({"secret":")" + std::string(kCredential) + R"("})"});
  ASSERT_THAT(worker_.execute(Context::Background(),
                              MakeJob(R"(,"stage":{"stage":"prod"},"project_script":)"
                                      R"({"id":"fix","label":"Fix","path":"herd/fix.vorn","execution":"once"})",
                                      "")),
              IsOk());
  EXPECT_THAT(vorn::testing::ReadFile(temp_.path() + "/project-args"),
              ::testing::StartsWith("remote:project:script\n--id=fix\n--run=" +
                                    std::string(kJobID) +
                                    "\n--stage=prod\n--arguments-json=null\n--result-file="));
  // Its test is the declaration's check: nothing runs, the output is empty.
  const auto tested = server_.calls("test-result");
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(Flag(Body(tested[0]), "success"), true);
  EXPECT_EQ(Flag(Body(tested[0]), "remote_started"), false);
  const auto deployed = server_.calls("deploy-result");
  ASSERT_EQ(deployed.size(), 1u);
  const json::Value deploy = Body(deployed[0]);
  EXPECT_EQ(Flag(deploy, "success"), true);
  EXPECT_EQ(Flag(deploy, "remote_started"), false);
  EXPECT_EQ(Text(deploy, "log"), "project ran with [REDACTED]\n");
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

TEST_F(ExecuteTest, AnInfrastructureJobShowsOnlyItsSafeLines) {
  const std::string contract = R"(,"infrastructure":{"branch":"main","operation":"deploy",)"
                               R"("schema":1,"stage":"prod","commit":")" + commit_ +
                               R"(","scripts":{"prepare":"ci/test.vorn"}})";
  std::thread release([&] {
    Eventually([&] { return !server_.calls("heartbeat").empty(); });
    Release();
  });
  ASSERT_THAT(worker_.execute(Context::Background(), MakeJob(contract, "ci/wait.vorn")), IsOk());
  release.join();
  const json::Value beat = Body(server_.calls("heartbeat")[0]);
  const json::Value* progress = beat.Find("progress");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(Text(*progress, "log"), "Infrastructure testing in progress");
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 1u);
  const json::Value report = Body(reports[0]);
  EXPECT_EQ(Flag(report, "success"), true);
  EXPECT_THAT(Text(report, "log"),
              ::testing::EndsWith(
                  "Infrastructure recipe finished; output withheld to protect stage secrets"));
  EXPECT_THAT(Text(report, "log"), Not(HasSubstr("waited")));
  EXPECT_EQ(Text(report, "phase"), "validate");
  EXPECT_EQ(Flag(report, "remote_started"), false);
}

TEST_F(ExecuteTest, AnOrchestratedStageIsHandedOverCleanedWithoutADeployResult) {
  server_.Set("test-result", {.body = R"({"status":"deploying"})"});
  server_.Set("secret", {.body = R"({"secret":")" + std::string(kCredential) + R"("})"});
  ASSERT_THAT(worker_.execute(Context::Background(),
                              MakeJob(R"(,"stage":{"stage":"prod","delivery":"orchestrator"})")),
              IsOk());
  const auto prepared = server_.calls("prepared");
  ASSERT_EQ(prepared.size(), 1u);
  const json::Value body = Body(prepared[0]);
  EXPECT_EQ(Flag(body, "cleanup_complete"), true);
  EXPECT_EQ(Text(body, "lease"), "lease-secret");
  const json::Value* release = body.Find("prepared");
  ASSERT_NE(release, nullptr);
  EXPECT_NE(Text(*release, "archive"), "<none>");
  EXPECT_TRUE(server_.calls("deploy-result").empty());
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

TEST_F(ExecuteTest, TheCredentialIsHiddenFromLiveProgress) {
  server_.Set("test-result", {.body = R"({"status":"deploying"})"});
  server_.Set("secret", {.body = R"({"secret":")" + std::string(kCredential) + R"("})"});
  std::optional<json::Value> seen;
  std::thread release([&] {
    Eventually([&] {
      for (const auto& call : server_.calls("heartbeat")) {
        json::Value body = Body(call);
        const json::Value* progress = body.Find("progress");
        if (progress != nullptr && Text(*progress, "stage") == "deploying" &&
            Text(*progress, "log").find("cred=") != std::string::npos) {
          seen = std::move(body);
          return true;
        }
      }
      return false;
    });
    Release();
  });
  ASSERT_THAT(worker_.execute(Context::Background(),
                              MakeJob(R"(,"deploy_script":"ci/deploy-wait.vorn")")),
              IsOk());
  release.join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(Text(*seen->Find("progress"), "log"), "cred=[REDACTED]\n");
  for (const auto& call : server_.calls()) {
    EXPECT_THAT(call.body, Not(HasSubstr(kCredential))) << call.action;
  }
}

// The fake clock comes first, so that the world is built on it.
struct FakeClockHolder {
  clock::FakeClock clock_;
};

// The same world on a fake clock that only the test moves.
class FakeClockTest : private FakeClockHolder, public ExecuteTest {
 protected:
  FakeClockTest() : ExecuteTest(&clock_) {}
  ~FakeClockTest() override {
    Release();
    if (task_.joinable()) task_.join();
  }

  // Runs the job on a thread of its own until Finish.
  void Start(Job job) {
    job_ = std::move(job);
    task_ = std::jthread([this] { result_ = worker_.execute(Context::Background(), job_); });
  }
  Status Finish() {
    task_.join();
    return result_;
  }
  // One heartbeat: the clock moved 2 s once the heartbeat waits, and its call seen.
  void Beat() {
    const std::size_t before = server_.calls("heartbeat").size();
    ASSERT_TRUE(clock_.AwaitWaiters(1));
    clock_.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(Eventually([&] { return server_.calls("heartbeat").size() > before; }));
  }
  clock::FakeClock& clock() { return clock_; }

  Job job_;
  Status result_ = Ok();
  std::jthread task_;
};

TEST_F(FakeClockTest, HeartbeatsFailingForAMinuteCancelTheJob) {
  server_.Set("heartbeat", {.status = 503});
  Start(MakeJob("", "ci/wait.vorn"));
  // The failures up to 58 s after the start are tolerated, the one at 60 s is not.
  for (int i = 0; i < 30; ++i) Beat();
  ASSERT_THAT(Finish(), IsOk());
  EXPECT_EQ(server_.calls("heartbeat").size(), 30u);
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Flag(Body(reports[0]), "success"), false);
  EXPECT_EQ(Flag(Body(reports[0]), "cleanup_complete"), true);
  EXPECT_THAT(Text(Body(reports[0]), "log"), Not(HasSubstr("waited")));
}

TEST_F(FakeClockTest, AnUnchangedLiveLogIsSentOnce) {
  Start(MakeJob("", "ci/wait.vorn"));
  AwaitMark("started");
  Beat();
  Beat();
  vorn::testing::WriteFile(temp_.path() + "/tick", "");
  AwaitMark("ticked");
  Beat();
  const auto beats = server_.calls("heartbeat");
  ASSERT_EQ(beats.size(), 3u);
  const json::Value first_body = Body(beats[0]);
  const json::Value* first = first_body.Find("progress");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Text(*first, "stage"), "testing");
  EXPECT_THAT(Text(*first, "log"), HasSubstr("started\n"));
  EXPECT_EQ(Body(beats[1]).Find("progress"), nullptr);
  const json::Value third_body = Body(beats[2]);
  const json::Value* third = third_body.Find("progress");
  ASSERT_NE(third, nullptr);
  EXPECT_THAT(Text(*third, "log"), HasSubstr("started\nticked\n"));
  Release();
  ASSERT_THAT(Finish(), IsOk());
}

TEST_F(FakeClockTest, ProgressRefusedWith400IsOffForTheRestOfTheJob) {
  server_.Set("heartbeat", {.status = 400});
  server_.OnCall([&](const testing::FakeCIServer::Call& call) {
    if (call.action == "heartbeat") server_.Set("heartbeat", {});
  });
  Start(MakeJob("", "ci/wait.vorn"));
  AwaitMark("started");
  Beat();
  ASSERT_TRUE(Eventually([&] { return server_.calls("heartbeat").size() == 2; }));
  vorn::testing::WriteFile(temp_.path() + "/tick", "");
  AwaitMark("ticked");
  Beat();
  Release();
  ASSERT_THAT(Finish(), IsOk());
  const auto beats = server_.calls("heartbeat");
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_NE(Body(beats[0]).Find("progress"), nullptr);
  EXPECT_EQ(Body(beats[1]).Find("progress"), nullptr);
  EXPECT_EQ(Body(beats[2]).Find("progress"), nullptr);
  EXPECT_EQ(Flag(Body(server_.calls("test-result")[0]), "success"), true);
}

TEST_F(FakeClockTest, AClaimOfNoJobWaitsFiveSeconds) {
  server_.Set("claim", {.body = R"({"job":null})"});
  const auto [ctx, cancel] = Context::Background().WithCancel();
  Status ran = Ok();
  std::jthread loop([&, ctx = ctx] { ran = worker_.Run(ctx); });
  ASSERT_TRUE(clock().AwaitWaiters(1));
  EXPECT_EQ(server_.calls("claim").size(), 1u);
  clock().Advance(std::chrono::seconds(5));
  ASSERT_TRUE(Eventually([&] { return server_.calls("claim").size() == 2; }));
  ASSERT_TRUE(clock().AwaitWaiters(1));
  cancel.Cancel();
  loop.join();
  EXPECT_THAT(ran, ErrorIs("context canceled"));
  EXPECT_EQ(clock().sleeps(), (std::vector<clock::Clock::Duration>{std::chrono::seconds(5),
                                                                  std::chrono::seconds(5)}));
  EXPECT_EQ(Text(Body(server_.calls("claim")[0]), "run_id"), "");
}

TEST_F(FakeClockTest, AFailedClaimEndsTheLoopAndASecondWorkerIsRefused) {
  server_.Set("claim", {.status = 503});
  EXPECT_THAT(worker_.Run(Context::Background()), ErrorIs("CI API claim: HTTP 503"));
  EXPECT_EQ(server_.calls("claim").size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(root().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  Expected<std::unique_ptr<fs::FileLock>> held = worker_.lockRoot();
  ASSERT_TRUE(held.has_value() && *held != nullptr);
  EXPECT_THAT(worker_.Run(Context::Background()),
              ErrorIs("CI work directory " + root() + " is in use by another worker"));
  EXPECT_EQ(server_.calls("claim").size(), 1u);
}

}  // namespace
}  // namespace vorn::cicd
