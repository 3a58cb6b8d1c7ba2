// Worker::execute and Worker::Run against the loopback CI server, with real git checkouts over
// HTTPS of a bare repository in the test's directory (git http-backend behind the fake HTTPS
// server, whose certificate git trusts through GIT_SSL_CAINFO) and a stand-in for this
// program that runs run:script's file with sh.

#include "scripts/cicd/execute_fixture_test.h"

namespace vorn::cicd {
namespace {

// The two prepared answers carry the job through both halves: the status "deploying" lets it go on
// after the test, and the secret call hands over the credential that the deploy script then sees
// as VORN_ENCRYPT_PASSWORD.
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
  // The run is still needed for the deploy at this point, so the test report carries no
  // cleanup_complete member at all; the deploy report below is the one that claims it.
  EXPECT_EQ(test.Find("cleanup_complete"), nullptr);

  const auto secret = server_.calls("secret");
  ASSERT_EQ(secret.size(), 1u);
  EXPECT_EQ(Text(Body(secret[0]), "lease"), "lease-secret");
  const auto deployed = server_.calls("deploy-result");
  ASSERT_EQ(deployed.size(), 1u);
  const json::Value deploy = Body(deployed[0]);
  EXPECT_EQ(Flag(deploy, "success"), true);
  EXPECT_EQ(Flag(deploy, "cleanup_complete"), true);
  // The whole log is compared, so it holds the deploy script's output and nothing of the checkout
  // or the test. The script echoed credential-0123456789, which must come out as [REDACTED].
  EXPECT_EQ(Text(deploy, "log"), "deploying with [REDACTED]\n");
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
  // The checkout came over HTTPS from the repository's server.
  EXPECT_TRUE(repo_url_.starts_with("https://127.0.0.1:"));
  // A git fetch over smart HTTP takes at least two requests, one for the refs and one for the
  // pack.
  EXPECT_GE(git_->requests().size(), 2u);
}

TEST_F(ExecuteTest, FailuresBeforeDeployAreReportedAsFailedTests) {
  struct Case {
    std::string name;
    Job job;
    std::string log_ends;
  };
  // Forty times 'a' has the form of a commit hash, so that job is accepted and fails only when the
  // checkout looks for the commit. An empty test script likewise gets past the job's validation
  // and ends in a report, not in an error from execute.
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
    // The server keeps its calls from case to case, so each case is measured against the count
    // before it and must add exactly one report.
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

// A refused job shows up as an error returned by execute, unlike the failures above, which execute
// reports to the server while itself returning OK.
TEST_F(ExecuteTest, RefusedJobsStartNothing) {
  struct Case {
    std::string name;
    std::string extra;
    std::string want;
  };
  // MakeJob appends the extra members after the usual ones, so most cases repeat a key and count
  // on the later value winning: "timeout_seconds":600 followed by "timeout_seconds":29 decodes as
  // 29. The last two cases add a project script instead, once with the stage left out and once
  // with it null, and both must be refused alike.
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
  // Checked once after the loop, since no case may make a call or leave a run directory behind.
  EXPECT_TRUE(server_.calls().empty());
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

TEST_F(ExecuteTest, AConflictingTestResultIsSentAgainAfterTheCleanup) {
  // The first report still gets the 409 set below; the callback only changes what the next one is
  // answered. Without the change the repeated report would meet the conflict again.
  server_.OnCall([&](const testing::FakeCIServer::Call& call) {
    if (call.action == "test-result") server_.Set("test-result", {.body = R"({"status":"done"})"});
  });
  server_.Set("test-result", {.status = 409});
  ASSERT_THAT(worker_.execute(Context::Background(), MakeJob()), IsOk());
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(Flag(Body(reports[0]), "success"), true);
  EXPECT_EQ(Body(reports[0]).Find("cleanup_complete"), nullptr);
  // The script passed, yet the second report says success false: after the conflict the run is
  // gone, so the job is closed as failed with its cleanup confirmed. The answer "done" is not
  // "deploying", so no credential is asked for.
  EXPECT_EQ(Flag(Body(reports[1]), "success"), false);
  EXPECT_EQ(Flag(Body(reports[1]), "cleanup_complete"), true);
  EXPECT_TRUE(server_.calls("secret").empty());
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

// Nothing writes T/go here, so ci/wait.vorn would loop on and only the cancellation can end it.
// The bound of 20 s lies far below the job's limit of 600 s, which rules out the timeout as the
// cause.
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
  // Once the job is handed out, later claims would find none, so the same job cannot run twice if
  // the loop claims again.
  server_.OnCall([&](const testing::FakeCIServer::Call& call) {
    if (call.action == "claim") server_.Set("claim", {.body = R"({"job":null})"});
  });
  const auto [ctx, cancel] = Context::Background().WithCancel();
  // Written by the loop's thread and read only after the join below, which is what makes the plain
  // variable enough.
  Status ran = Ok();
  std::jthread loop([&, ctx = ctx] { ran = worker_.Run(ctx); });
  ASSERT_TRUE(Eventually([&] { return !RunEntries().empty(); }));
  // The cancel comes before the release, so the script is certainly still waiting for T/go when
  // the context ends. In the other order the job could finish first and the test would show
  // nothing about an interrupt.
  cancel.Cancel();
  Release();
  loop.join();
  EXPECT_THAT(ran, ErrorIs("context canceled"));
  // The cancelled loop finishes the job it holds but does not claim another.
  EXPECT_EQ(server_.calls("claim").size(), 1u);
  const auto reports = server_.calls("test-result");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Flag(Body(reports[0]), "success"), true);
  EXPECT_THAT(Text(Body(reports[0]), "log"), HasSubstr("waited"));
  EXPECT_THAT(RunEntries(), ::testing::IsEmpty());
}

// The empty test script that fails an ordinary job with "Invalid script path" is accepted here,
// because the job carries a project script together with its stage.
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
  // Holds the script until a heartbeat has arrived, so that there is a progress body to look at.
  // Released earlier, the script could end before the first heartbeat.
  std::thread release([&] {
    Eventually([&] { return !server_.calls("heartbeat").empty(); });
    Release();
  });
  ASSERT_THAT(worker_.execute(Context::Background(), MakeJob(contract, "ci/wait.vorn")), IsOk());
  release.join();
  const json::Value beat = Body(server_.calls("heartbeat")[0]);
  const json::Value* progress = beat.Find("progress");
  ASSERT_NE(progress, nullptr);
  // The script has printed "started" in the meantime, but the live log shows a fixed line in place
  // of any script output.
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

// With the delivery "orchestrator" the job ends with a "prepared" call that describes the release,
// and that call takes over from the deploy result the confirmation of the cleanup.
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
  // The deploy script prints the credential and then waits for T/go, which this thread writes only
  // after a heartbeat of the deploying stage has shown that line. The credential is thus looked
  // for while the script still runs, not just in the final log.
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
  // Goes through the bodies of all calls, reports included, for the raw credential.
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
  // Bases are built in the order they are listed and destroyed in reverse, so the clock exists
  // before ExecuteTest takes its address and outlives the world that uses it. As a member of this
  // class it would be built too late.
  FakeClockTest() : ExecuteTest(&clock_) {}
  // A failed assertion can leave a test before Finish, with the script still waiting for T/go.
  // Writing it first lets the job end, and the join then keeps the thread from using the worker
  // and the server after they are destroyed. After Finish the thread is no longer joinable and is
  // skipped.
  ~FakeClockTest() override {
    Release();
    if (task_.joinable()) task_.join();
  }

  // Runs the job on a thread of its own until Finish.
  void Start(Job job) {
    // Kept in a member because the thread goes on reading the job after Start has returned.
    job_ = std::move(job);
    task_ = std::jthread([this] { result_ = worker_.execute(Context::Background(), job_); });
  }
  Status Finish() {
    // The join must come before result_ is read, since the job's thread writes it. It blocks until
    // the job ends, so a waiting script has to be released or cancelled first.
    task_.join();
    return result_;
  }
  // One heartbeat: the clock moved 2 s once the heartbeat waits, and its call seen.
  void Beat() {
    // Counted before the clock moves, so the awaited call cannot already be in the number. Waiting
    // for a sleeper first keeps the 2 s from passing before the heartbeat has begun its wait.
    const std::size_t before = server_.calls("heartbeat").size();
    ASSERT_TRUE(clock_.AwaitWaiters(1));
    clock_.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(Eventually([&] { return server_.calls("heartbeat").size() > before; }));
  }
  // The holder is a private base, so the test bodies, which are classes derived from this one,
  // cannot name clock_ and reach it through here.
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
  // T/go is never written before this, so Finish returns only because the 30th failure, at 30 x 2
  // s = 60 s, cancelled the job and killed the script.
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
  // Without this wait the first beat could come before "started" is in the live log; the second
  // beat would then see a changed log and send progress again.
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
  // A changed log is sent whole, with the earlier "started" line, not just the part that is new.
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
  // The refused heartbeat is sent again without the clock moving. Its repeat has to be in before
  // the next Beat takes its count, or Beat would take the repeat for its own call.
  ASSERT_TRUE(Eventually([&] { return server_.calls("heartbeat").size() == 2; }));
  // Changes the live log, so that the missing progress in the third call shows it is switched off
  // and not merely unchanged.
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
  // The second wait must have begun before the cancel, or the list of sleeps below might hold one
  // entry instead of two. The cancel then ends that wait although the clock stands still.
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
  // The fixture made the directory with the default mode, so narrowing it to its owner is left to
  // Run.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // This succeeds only if the failed Run gave up its lock. The lock is then held to the end of the
  // test, so the next Run is refused even though it is the same Worker object.
  Expected<std::unique_ptr<fs::FileLock>> held = worker_.lockRoot();
  ASSERT_TRUE(held.has_value() && *held != nullptr);
  EXPECT_THAT(worker_.Run(Context::Background()),
              ErrorIs("CI work directory " + root() + " is in use by another worker"));
  // Still the one call from the first Run: the lock is tried before any job is claimed.
  EXPECT_EQ(server_.calls("claim").size(), 1u);
}

}  // namespace
}  // namespace vorn::cicd
