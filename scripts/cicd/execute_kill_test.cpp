// The CI worker killed with SIGKILL in the middle of a job, at the points of a run where it
// holds something (its run directory, a container of the run, a script, a call to the server),
// and then started again on the same root: the root's lock is free, the start's sweep leaves
// no run directory and no container of the run, and the job was reported at most once (a job
// never reported goes back to the server when its lease lapses); the restart reports nothing.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "scripts/cicd/execute_fixture_test.h"

namespace vorn::cicd {
namespace {

class ExecuteKillTest : public ExecuteTest {
 protected:
  // How the death comes: once the run directory exists (during the checkout), once `mark`
  // exists below the test's directory, or once the server receives `action`.
  struct Point {
    std::string name;
    std::string test_script;
    bool at_checkout = false;
    std::string mark;
    std::string action;
    bool run_left = true;  // false: the worker cleans up before it reports
  };

  ~ExecuteKillTest() override { Kill(); }

  void Kill() {
    const pid_t child = child_.exchange(0);
    if (child > 0) ::kill(-child, SIGKILL);
  }

  // Runs the job in a child process (a process group of its own, as the worker and all it
  // started die together when the machine goes down) until `point` kills it.
  void RunKilledAt(const Point& point) {
    if (!point.action.empty()) {
      server_.OnCall([this, action = point.action](const testing::FakeCIServer::Call& call) {
        if (call.action == action) Kill();
      });
    }
    const Job job = MakeJob("", point.test_script);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setpgid(0, 0);
      const Status done = worker_.execute(Context::Background(), job);
      ::_exit(done ? 0 : 1);
    }
    ::setpgid(child, child);
    child_ = child;
    if (point.at_checkout) {
      ASSERT_TRUE(Eventually([&] { return !RunEntries().empty(); }));
      Kill();
    }
    if (!point.mark.empty()) {
      ASSERT_TRUE(Eventually([&] { return stdfs::exists(temp_.path() + "/" + point.mark); }));
      Kill();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the job ended before its kill point";
    server_.OnCall([](const testing::FakeCIServer::Call&) {});
  }

  std::atomic<pid_t> child_ = 0;  // the job's process while it runs
};

TEST_F(ExecuteKillTest, TheRestartSweepLeavesNothingAndReportsNothing) {
  const std::vector<Point> points = {
      {.name = "the checkout", .test_script = "ci/wait.vorn", .at_checkout = true},
      {.name = "running the test script", .test_script = "ci/wait.vorn", .mark = "started"},
      {.name = "a heartbeat", .test_script = "ci/wait.vorn", .action = "heartbeat"},
      {.name = "the test result sent", .test_script = "ci/test.vorn", .action = "test-result"},
      {.name = "the credential fetched", .test_script = "ci/test.vorn", .action = "secret"},
      {.name = "the deploy result sent",
       .test_script = "ci/test.vorn",
       .action = "deploy-result",
       .run_left = false},
  };
  server_.Set("test-result", {.body = R"({"status":"deploying"})"});
  server_.Set("secret", {.body = R"({"secret":")" + std::string(kCredential) + R"("})"});
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    stdfs::remove(temp_.path() + "/started");
    // A container one of the run's scripts started, still there when the worker dies.
    docker_.Write("docker.ps", "0123456789abcdef\n");
    const std::size_t tested = server_.calls("test-result").size();
    const std::size_t deployed = server_.calls("deploy-result").size();
    ASSERT_NO_FATAL_FAILURE(RunKilledAt(point));
    ASSERT_EQ(RunEntries().size(), point.run_left ? 1u : 0u);
    const std::size_t calls = server_.calls().size();

    Worker restarted(world_.outside());
    restarted.Root = root();
    restarted.Server = worker_.Server;
    restarted.ID = worker_.ID;
    restarted.Token = worker_.Token;
    restarted.Client = worker_.Client;
    std::string log;
    StringWriter log_writer(log);
    restarted.Log = &log_writer;
    const Expected<std::unique_ptr<fs::FileLock>> lock = restarted.lockRoot();
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    restarted.sweep();
    EXPECT_THAT(RunEntries(), ::testing::IsEmpty()) << log;
    EXPECT_EQ(docker_.Read("docker.ps"), "");
    EXPECT_TRUE(stdfs::exists(root() + "/.vorn-ci.lock"));
    // At most one report of each kind, and none from the restart.
    EXPECT_LE(server_.calls("test-result").size(), tested + 1);
    EXPECT_LE(server_.calls("deploy-result").size(), deployed + 1);
    EXPECT_EQ(server_.calls().size(), calls);
  }
}

}  // namespace
}  // namespace vorn::cicd
