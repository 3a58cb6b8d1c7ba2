// worker:ai:run (its --check, and its service) through the test build's binary, signed in to the fake account service
// on the compiled-in loopback origin, with fake_codex as `codex` and the fake tool as `docker`
// first on PATH, the fake Engine as the Docker socket and a static program as the runner
// binary: the session line, the lanes, the Codex sign-in and sandbox, the Docker sandbox and
// the worker's identity below the start directory; and the service, claiming from the fake
// worker API, publishing an execute run to the forge's test server (Git over HTTP and its
// pull-request routes).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/rfc3339.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/account/store.h"
#include "scripts/sservices/account/testing/cli_fixture.h"
#include "scripts/sservices/aiworker/forge.h"
#include "scripts/sservices/aiworker/testing/fake_worker_api.h"
#include "scripts/sservices/aiworker/testing/git_http_server.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

using account::testing::CliFixture;
using ::testing::HasSubstr;
using vorn::testing::IsOk;

class AIWorkerCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
    ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
    if (const std::optional<std::string> why = account::testing::OriginMismatch()) {
      GTEST_SKIP() << *why;
    }
    Expected<std::unique_ptr<CliFixture>> fixture = CliFixture::Start(*program);
    ASSERT_THAT(fixture, IsOk());
    cli_ = std::move(*fixture);
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    // fake_codex answers as codex, the fake tool as docker (for its daemon's architecture).
    bin_ = cli_->root() + "/tools/bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(VORN_FAKE_CODEX, bin_ + "/codex");
    std::filesystem::copy_file(VORN_FAKE_TOOL, bin_ + "/docker");
    std::ofstream(cli_->root() + "/tools/docker.answers") << "0 x86_64\n0 x86_64\n";
    std::filesystem::create_directories(cli_->root() + "/start");
    auto engine = orchestrator::testing::FakeEngine::Start(cli_->root() + "/docker.sock");
    ASSERT_THAT(engine, IsOk());
    engine_ = std::move(*engine);
    // A static program stands for the runner binary.
    runner_ = cli_->root() + "/runner";
    std::ofstream(cli_->root() + "/runner.c") << "int main(void) { return 0; }\n";
    ASSERT_EQ(std::system(("cc -static -o " + runner_ + " " + cli_->root() + "/runner.c").c_str()),
              0);
  }

  // A desktop login whose session ends `valid_for` from now.
  void SignIn(std::chrono::seconds valid_for) {
    expires_ = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch() + valid_for)
                   .count();
    const account::Store store(*disk_, clock_, cli_->store_dir());
    ASSERT_THAT(cli_->service().SignIn(store, "user", expires_), IsOk());
  }

  process::Result Vorn(std::vector<std::string> args, std::string codex_mode = "") {
    args.push_back("--runner-binary=" + runner_);
    args.push_back("--docker-socket=" + engine_->socket_path());
    Expected<process::Result> result =
        cli_->Run(std::move(args),
                  {{"PATH", bin_ + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")},
                   {"FAKE_CODEX", codex_mode},
                   {"FAKE_CODEX_LOG", cli_->root() + "/tools/codex.log"}},
                  "", cli_->root() + "/start");
    EXPECT_THAT(result, IsOk());
    return result ? *result : process::Result{};
  }

  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // The worker's id, from the identity a check makes first.
  std::string CheckedWorkerID() {
    std::ofstream(cli_->root() + "/tools/docker.answers") << "0 x86_64\n0 x86_64\n0 x86_64\n";
    EXPECT_EQ(Vorn({"worker:ai:run", "--check"}).exit_code, 0);
    const std::string workers = cli_->root() + "/start/vornworker/.workers";
    std::string id;
    for (const auto& entry : std::filesystem::directory_iterator(workers)) {
      Expected<json::Value> identity = json::Parse(Read(entry.path()));
      EXPECT_THAT(identity, IsOk());
      if (identity) id = std::string(*identity->Find("worker_id")->IfString());
    }
    return id;
  }

  // worker:ai:run as a service with `env` added, its process id written where Interrupt
  // finds it.
  std::unique_ptr<process::Child> Serve(std::vector<process::EnvVar> env = {}) {
    std::filesystem::create_directories(cli_->root() + "/tmp");
    env.push_back({"PATH", bin_ + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")});
    env.push_back({"FAKE_CODEX_LOG", cli_->root() + "/tools/codex.log"});
    env.push_back({"TMPDIR", cli_->root() + "/tmp"});
    process::Command vorn = cli_->Vorn(
        {"worker:ai:run", "--drain-timeout=1m", "--runner-binary=" + runner_,
         "--docker-socket=" + engine_->socket_path()},
        std::move(env), cli_->root() + "/start");
    vorn.args.insert(vorn.args.begin(),
                     {"-c", "echo $$ >'" + PidFile() + "'; exec \"$0\" \"$@\"", vorn.program});
    vorn.program = "/bin/sh";
    Expected<std::unique_ptr<process::Child>> child =
        cli_->launcher().Start(Context::Background(), vorn);
    EXPECT_THAT(child, IsOk());
    return child ? std::move(*child) : nullptr;
  }
  std::string PidFile() const { return cli_->root() + "/vorn.pid"; }

  // Interrupts the service and waits for its end.
  process::Result Interrupt(process::Child& child) {
    int pid = 0;
    std::ifstream(PidFile()) >> pid;
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    EXPECT_EQ(::kill(pid, SIGINT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);  // the worker may have ended already
    const Expected<process::Result> ended = child.Wait(Context::Background());
    EXPECT_THAT(ended, IsOk());
    return ended ? *ended : process::Result{};
  }

  // Waits up to 30 s for `done`.
  static void Await(const std::function<bool()>& done) {
    for (int i = 0; i < 1500 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A shell command of the fixture, with a neutral Git identity and no user configuration.
  std::string Sh(const std::string& script) {
    process::Command c;
    c.program = "/bin/sh";
    c.args = {"-c", script};
    c.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "t"},
             {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "t"},
             {"GIT_COMMITTER_EMAIL", "t@x"}};
    Expected<process::Result> r = cli_->launcher().Run(Context::Background(), c);
    EXPECT_THAT(r, IsOk()) << script;
    if (!r) return "";
    EXPECT_EQ(r->exit_code, 0) << script << ": " << r->captured_stderr;
    std::string out = r->captured_stdout;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::unique_ptr<CliFixture> cli_;
  std::unique_ptr<fs::FileSystem> disk_;
  clock::SystemClock clock_;
  std::string bin_;
  std::string runner_;
  std::unique_ptr<orchestrator::testing::FakeEngine> engine_;
  std::int64_t expires_ = 0;
};

TEST_F(AIWorkerCliTest, CheckReportsTheSessionTheLanesTheCodexChecksAndTheSandbox) {
  SignIn(std::chrono::hours(36));
  const process::Result r = Vorn({"worker:ai:run", "--check"});
  EXPECT_EQ(r.exit_code, 0) << r.captured_stderr;
  const std::string expiry = gosem::FormatRfc3339(gosem::Time{.unix_seconds = expires_});
  EXPECT_EQ(r.captured_stdout,
            "vorn: signed in as account-1; session expires " + expiry + " (in 1 days)\n"
            "codex: 1 execution and 4 planning lanes (" + bin_ + "/codex)\n"
            "codex: signed in\n"
            "codex: filesystem sandbox is ready\n"
            "sandbox: Docker and the runner binary are ready\n");
  EXPECT_THAT(Read(cli_->root() + "/tools/codex.log"),
              HasSubstr("method initialize\nmethod thread/start\nmethod thread/start\n"));
  EXPECT_THAT(Read(cli_->root() + "/tools/docker.log"),
              HasSubstr("[info]\n[--format]\n[{{.Architecture}}]\n"));
  // The Engine was asked for its version and the helper image.
  std::vector<std::string> calls;
  for (const auto& request : engine_->requests()) calls.push_back(request.target);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "/version");

  // The worker's identity, private, below the start directory and nowhere else; the Codex
  // sandbox's tree is gone.
  std::vector<std::string> root_entries;
  for (const auto& entry : std::filesystem::directory_iterator(cli_->root() + "/start/vornworker")) {
    root_entries.push_back(entry.path().filename());
  }
  EXPECT_THAT(root_entries, ::testing::ElementsAre(".workers"));
  const std::string workers = cli_->root() + "/start/vornworker/.workers";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(workers)) files.push_back(entry);
  ASSERT_EQ(files.size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(Read(files[0]), ::testing::StartsWith("{\"worker_id\":\""));
  std::vector<std::string> start;
  for (const auto& entry : std::filesystem::directory_iterator(cli_->root() + "/start")) {
    start.push_back(entry.path().filename());
  }
  EXPECT_THAT(start, ::testing::ElementsAre("vornworker"));
  // A second start keeps the identity.
  const std::string id = Read(files[0]);
  EXPECT_EQ(Vorn({"worker:ai:run", "--check"}).exit_code, 0);
  EXPECT_EQ(Read(files[0]), id);
}

TEST_F(AIWorkerCliTest, TheSandboxChecksStopTheStart) {
  SignIn(std::chrono::hours(3));
  // A daemon of another architecture.
  std::ofstream(cli_->root() + "/tools/docker.answers") << "0 s390x\n";
  process::Result r = Vorn({"worker:ai:run", "--check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, HasSubstr("the AI worker runs scripts in Docker: unsupported "
                                           "Docker architecture \"s390x\""));
  // A Codex whose sandbox refuses the execute profile.
  std::ofstream(cli_->root() + "/tools/docker.answers") << "0 x86_64\n";
  r = Vorn({"worker:ai:run", "--check"}, "reject-execute");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, HasSubstr("codex filesystem sandbox rejected the execute profile"));
  EXPECT_THAT(r.captured_stdout, ::testing::Not(HasSubstr("filesystem sandbox is ready")));
  // An Engine too old.
  std::ofstream(cli_->root() + "/tools/docker.answers") << "0 x86_64\n";
  engine_->AnswerWith(orchestrator::testing::Endpoint::kVersion, 200,
                      R"({"ApiVersion":"1.41"})");
  r = Vorn({"worker:ai:run", "--check"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, HasSubstr("Docker API version 1.41 is older than 1.45"));
  EXPECT_THAT(r.captured_stdout, HasSubstr("codex: filesystem sandbox is ready\n"));
  EXPECT_THAT(r.captured_stdout, ::testing::Not(HasSubstr("sandbox: Docker")));
}

TEST_F(AIWorkerCliTest, ACodexThatIsNotSignedInStopsTheCheckWithItsOutput) {
  SignIn(std::chrono::hours(3));
  const process::Result r = Vorn({"worker:ai:run", "--check"}, "logged-out");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stdout, HasSubstr("(in 0 days)"));
  EXPECT_THAT(r.captured_stdout, ::testing::Not(HasSubstr("codex: signed in")));
  EXPECT_THAT(r.captured_stderr,
              HasSubstr("codex is not signed in (run codex login): Not logged in\n"));
}

// The service through the binary: it registers, reports its presence, claims a run whose
// failure reaches the server, and an interrupt drains it to a clean end.
TEST_F(AIWorkerCliTest, ServesARunAndDrainsOnAnInterrupt) {
  SignIn(std::chrono::hours(3));
  // A check first makes the worker's identity, which the fake worker API answers for.
  const std::string id = CheckedWorkerID();
  ASSERT_FALSE(id.empty());
  aiworker::testing::FakeWorkerApi api(cli_->service(), id);
  constexpr char kRun[] = "3c4d5e6f-0000-4000-8000-000000000003";
  api.AddRun(aiworker::Run{.ID = kRun, .TaskID = "task-1", .Kind = "plan",
                           .Project = {.Origin = "https://git.example.com"}},
             aiworker::GitProfile{.Username = "task-user", .Token = "GIT-secret", .HasToken = true});

  const std::unique_ptr<process::Child> child = Serve();
  ASSERT_NE(child, nullptr);

  // The run's failure reaches the server, and the presence is reported again after the run.
  const auto presences = [&] {
    int n = 0;
    for (const auto& call : api.calls()) n += call.target.ends_with("/" + id + "/heartbeat");
    return n;
  };
  Await([&] { return !api.events(kRun).empty() && presences() >= 2; });
  const std::vector<aiworker::Update> events = api.events(kRun);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Status, "failed");
  EXPECT_EQ(events[0].Error, "worker_operation_failed");
  EXPECT_GE(presences(), 2);  // the one at the start and the one after the run

  const process::Result ended = Interrupt(*child);
  EXPECT_EQ(ended.exit_code, 0) << ended.captured_stderr;
  const std::string out = ended.captured_stdout;
  EXPECT_THAT(out, HasSubstr("Vorn AI worker "));
  EXPECT_THAT(out, HasSubstr("(" + id + "): starting task service\n"));
  EXPECT_THAT(out, HasSubstr("Worker " + id + " connected. Checkouts: "));
  EXPECT_THAT(out, HasSubstr("Task task-1: plan by codex (" + std::string(kRun) + ")"));
  EXPECT_THAT(out, HasSubstr("Stopping"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("GIT-secret")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr(api.lease(kRun))));
  // The run's private Git home is gone.
  EXPECT_TRUE(std::filesystem::is_empty(cli_->root() + "/tmp"));
}


// The main road through the binary: an execute run claimed from the worker API, whose agent
// edits a file and answers a valid outcome, is committed, pushed to the forge and proposed,
// completes, and has its published checkout retired.
TEST_F(AIWorkerCliTest, AnExecuteRunIsPublishedToTheForgeAndCompleted) {
  SignIn(std::chrono::hours(3));
  const std::string id = CheckedWorkerID();
  ASSERT_FALSE(id.empty());

  // The forge: owner/name with one commit on main, served by Git over HTTP, and its
  // pull-request routes.
  const std::string forge = cli_->root() + "/forge";
  const std::string bare = forge + "/owner/name.git";
  Sh("git init --quiet --bare -b main " + bare + " && git init --quiet -b main " +
     cli_->root() + "/seed && cd " + cli_->root() + "/seed && echo hello >README && git add -A" +
     " && git commit --quiet -m seed && git push --quiet " + bare + " main");
  Expected<std::unique_ptr<aiworker::testing::GitHttpServer>> started =
      aiworker::testing::GitHttpServer::Start(forge);
  ASSERT_THAT(started, IsOk());
  aiworker::testing::GitHttpServer& server = **started;
  server.Serve("owner/name");
  constexpr char kPulls[] = "/api/v1/repos/owner/name/pulls";
  const std::string pull_url = server.Origin() + "/owner/name/pulls/5";
  const std::string pull = json::WriteCompact(aiworker::PullRequestJson().Write(
      aiworker::PullRequest{.Number = 5, .State = "open", .URL = pull_url}));
  server.Route(std::string(kPulls) + "?state=open&limit=50&page=1&sort=newest", {.body = "[]"});
  server.Route(kPulls, {.status = 201, .body = pull});
  server.Route(std::string(kPulls) + "/5", {.body = pull});

  // The agent writes greeting.txt and reports the work completed.
  const std::string script = cli_->root() + "/tools/codex.script";
  std::ofstream(script) << json::WriteCompact(json::Value(json::Object{
                               {"write", json::Value(json::Object{{"path", "greeting.txt"},
                                                                  {"content", "hello\n"}})},
                               {"text", R"({"status":"completed","summary":"Added a greeting.",)"
                                        R"("questions":[]})"}}))
                        << "\n";

  aiworker::testing::FakeWorkerApi api(cli_->service(), id);
  constexpr char kRun[] = "3c4d5e6f-0000-4000-8000-000000000005";
  constexpr char kBranch[] = "vorn/task-1";
  aiworker::Run run;
  run.ID = kRun;
  run.TaskID = "task-1";
  run.WorkID = "6d0c7b1a-2e3f-4a5b-8c9d-000000000001";  // names the checkout's lock
  run.Kind = "execute";
  run.Branch = kBranch;
  run.Prompt = "Add a greeting";
  run.Plan = "1. Write greeting.txt";
  run.Project = {.Origin = server.Origin(), .Repository = "owner/name", .Base = "main"};
  api.AddRun(run, aiworker::GitProfile{.AuthorName = "Vorn Worker",
                                       .AuthorEmail = "worker@example.test"});

  const std::unique_ptr<process::Child> child = Serve({{"FAKE_CODEX_SCRIPT", script}});
  ASSERT_NE(child, nullptr);
  const auto ended_run = [&] {
    const std::vector<aiworker::Update> events = api.events(kRun);
    return !events.empty() &&
           (events.back().Kind == "completed" || events.back().Status == "failed");
  };
  Await(ended_run);
  // The checkout is retired after the last event, on a budget of its own that the interrupt
  // does not cut short.
  const process::Result ended = Interrupt(*child);
  EXPECT_EQ(ended.exit_code, 0) << ended.captured_stderr;

  const std::string subject = Sh("git -C " + bare + " log -1 --format=%s " + kBranch);
  EXPECT_EQ(subject, std::string("Complete board task (") + kRun + ")");
  EXPECT_EQ(Sh("git -C " + bare + " show " + std::string(kBranch) + ":greeting.txt"), "hello");
  const std::string head = Sh("git -C " + bare + " rev-parse " + kBranch);

  std::vector<std::string> kinds;
  for (const aiworker::Update& update : api.events(kRun)) kinds.push_back(update.Kind);
  ASSERT_GE(kinds.size(), 5u) << ended.captured_stdout;
  EXPECT_THAT(std::vector<std::string>(kinds.end() - 5, kinds.end()),
              ::testing::ElementsAre("diff", "repository_state", "pushed", "pushed", "completed"))
      << ended.captured_stdout;
  const aiworker::Update completed = api.events(kRun).back();
  EXPECT_EQ(completed.Status, "completed");
  EXPECT_EQ(completed.Commit, head);
  EXPECT_EQ(completed.PR, 5);
  EXPECT_EQ(completed.PRURL, pull_url);

  std::vector<net::testing::FakeRequest> posts;
  for (const net::testing::FakeRequest& request : server.requests()) {
    if (request.method == "POST" && request.target == kPulls) posts.push_back(request);
  }
  ASSERT_EQ(posts.size(), 1u);
  Expected<json::Value> proposed = json::Parse(posts[0].body);
  ASSERT_THAT(proposed, IsOk());
  EXPECT_EQ(*proposed->Find("title"), json::Value(std::string("VornCMS: ") + kBranch));
  EXPECT_THAT(std::string(*proposed->Find("body")->IfString()),
              HasSubstr(std::string("<!-- vorn-run:") + kRun + " -->"));

  const std::string out = ended.captured_stdout;
  EXPECT_THAT(out, HasSubstr("Task task-1: execute by codex (" + std::string(kRun) + ")"));
  EXPECT_THAT(out, HasSubstr(std::string("Retired published checkout ") + kBranch +
                             ", including its generated caches"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr(api.lease(kRun))));
  // The checkout is gone, and with it the run's private Git home.
  EXPECT_FALSE(std::filesystem::exists(cli_->root() + "/start/vornworker/" + id +
                                       "/owner%2Fname/vorn%2Ftask-1"));
  EXPECT_TRUE(std::filesystem::is_empty(cli_->root() + "/tmp"));
}

}  // namespace
}  // namespace vorn::workerc
