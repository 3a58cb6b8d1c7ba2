#include "scripts/scommands/deployc/project_script_command.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/filecrypto/archive.h"
#include "app/terminal/arg_decoder.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/clock/clock.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/deployc/testing/fake_host.h"
#include "scripts/sservices/projectscript/errors.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

constexpr std::string_view kRun = "0123abcd-0000-4000-8000-00000000abcd";
constexpr std::string_view kStopped =
    R"({"run_id":"0123abcd-0000-4000-8000-00000000abcd","state":"stopped"})";
constexpr std::string_view kUnknown =
    R"({"run_id":"0123abcd-0000-4000-8000-00000000abcd","state":"unknown"})";

// `text` padded with blanks inside the object to exactly `size` bytes.
std::string PaddedTo(std::string text, std::size_t size) {
  text.insert(1, size - text.size(), ' ');
  return text;
}

TEST(DecodeProjectScriptArguments, AnObjectOfTextsOrNull) {
  using Values = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    std::optional<Values> want;  // nullopt: refused
  };
  const Case cases[] = {
      {"{}", Values{}},
      {"null", Values{}},
      {R"({"name":"a b","other":""})", Values{{"name", "a b"}, {"other", ""}}},
      {R"({"a":"x","a":"y"})", Values{{"a", "y"}}},
      {R"({"a":null})", Values{{"a", ""}}},
      {PaddedTo(R"({"a":"x"})", kMaxProjectScriptArgumentsBytes), Values{{"a", "x"}}},
      {PaddedTo(R"({"a":"x"})", kMaxProjectScriptArgumentsBytes + 1), std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"({"a":true})", std::nullopt},
      {R"({"a":["x"]})", std::nullopt},
      {R"({"a":{"b":"c"}})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("a")", std::nullopt},
      {"", std::nullopt},
      {"{} {}", std::nullopt},
      {R"({"a":"x")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const Expected<Values> got = DecodeProjectScriptArguments(c.text);
    if (c.want) {
      EXPECT_THAT(got, ::vorn::testing::HasValue(*c.want));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(projectscript::ErrInvalidProjectScriptArguments()));
    }
  }
}

TEST(ProjectScriptRemoteWords, PathsStayUnquotedAndValuesAreQuoted) {
  const ProjectScriptPaths paths = ProjectScriptLayout(DeployCredentials{}, "shop.example.com",
                                                       kRun);
  EXPECT_EQ(paths.Site, "~/deploy/shop.example.com");
  EXPECT_EQ(paths.Container, "vorn-script-" + std::string(kRun));
  EXPECT_EQ(paths.RunDir, "~/deploy/shop.example.com/.project-scripts/" + std::string(kRun));
  EXPECT_EQ(paths.Snapshot, paths.RunDir + "/project.tar");

  const std::string site = "~/deploy/shop.example.com";
  EXPECT_THAT(
      ProjectScriptRunWords(paths, "shop.example.com", "scripts/it's.vorn",
                            {"--name=a b;'$x", "--n=1"}),
      ElementsAreArray(std::vector<std::string>{
          "docker", "compose", "--project-name", "shop-example-com", "--project-directory", site,
          "--env-file", site + "/.env", "--file", site + "/compose.yaml", "run", "--rm",
          "--no-deps", "--name", paths.Container, "--volume",
          paths.RunDir + ":/vorn-project:ro", "--workdir", "/vorn-project", "app", "run:script",
          "'--path=scripts/it'\"'\"'s.vorn'", "--", "'--name=a b;'\"'\"'$x'", "'--n=1'"}));
  // Without argument words there is no "--".
  const std::vector<std::string> bare =
      ProjectScriptRunWords(paths, "shop.example.com", "scripts/seed.vorn", {});
  EXPECT_EQ(bare.size(), 22u);
  EXPECT_EQ(bare.back(), "'--path=scripts/seed.vorn'");
}

TEST(ProjectScriptRemoteWords, TheCleanupExpandsTheHomeOfTheDefaultRoot) {
  EXPECT_EQ(ProjectScriptCleanupScript(
                ProjectScriptLayout(DeployCredentials{}, "shop.example.com", kRun)),
            "docker rm -f 'vorn-script-0123abcd-0000-4000-8000-00000000abcd' >/dev/null 2>&1; "
            "ids=$(docker ps -aq --filter name=^/vorn-script-0123abcd-0000-4000-8000-00000000abcd$)"
            " && test -z \"$ids\" && rm -rf "
            "\"$HOME\"/'deploy/shop.example.com/.project-scripts/"
            "0123abcd-0000-4000-8000-00000000abcd'");
  EXPECT_THAT(ProjectScriptCleanupScript(ProjectScriptLayout(
                  DeployCredentials{.RemoteRoot = "/srv/deploy"}, "shop.example.com", kRun)),
              ::testing::EndsWith(" && rm -rf '/srv/deploy/shop.example.com/.project-scripts/"
                                  "0123abcd-0000-4000-8000-00000000abcd'"));
}

Expected<std::unique_ptr<terminal::ParsedCommand>> ParseWith(
    const ProjectScriptCommand& registered, const std::vector<std::string>& args) {
  terminal::ArgDecoder decoder(
      terminal::ArgDecoderOptions{.set_name = "remote:project:script", .prefix = "VORN"});
  return registered.Parse(decoder, args);
}

TEST(ProjectScriptCommand, ParseChecksTheStageTheIdAndTheRunId) {
  outside::testing::FakeOutside fakes;
  const ProjectScriptCommand registered(fakes);
  const std::string run = "--run=" + std::string(kRun);
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  const Case cases[] = {
      {{"--id=seed", run, "--stage=prod"}, true},
      {{"--id", "s_2-x", run, "--stage", "a"}, true},
      {{"--id=seed", run, "--stage="}, false},
      {{"--id=seed", run}, false},
      {{"--id=seed", "--run=0123ABCD-0000-4000-8000-00000000ABCD", "--stage=prod"}, false},
      {{"--id=seed", "--run=0123abcd-0000-4000-8000-00000000abc", "--stage=prod"}, false},
      {{"--id=Seed", run, "--stage=prod"}, false},
      {{"--id=1seed", run, "--stage=prod"}, false},
      {{run, "--stage=prod"}, false},
      {{"--id=seed", run, "--stage=" + std::string(49, 'a')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto parsed = ParseWith(registered, c.args);
    if (c.accepted) {
      EXPECT_THAT(parsed, IsOk());
    } else {
      EXPECT_THAT(parsed, ErrorIs("invalid project script request"));
    }
  }
  EXPECT_EQ(registered.Doc(),
            "\nCommand: remote:project:script\nDescription: Run a declared script in an existing "
            "application stage\n\n");
}

// A git project with script `seed` (one optional string argument `name`) and stage `prod`,
// whose archive holds its runtime values and the fake host's credentials; the command over
// the real disk, launcher and clock.
class ProjectScriptTest : public testing::FakeHostSuite {
 protected:
  static constexpr std::string_view kPassword = "correct horse battery";

  void SetUp() override {
    ASSERT_NE(Host(), nullptr) << StartFailure();
    fakes_.env.set("TMPDIR", tmp_.path());
    WriteProjectFile("herd/project.json",
                     R"({"ci":{"scripts":[{"id":"seed","label":"Seed","path":"scripts/seed.vorn",)"
                     R"("arguments":[{"name":"name","label":"Name","type":"string"}]}]}})");
    WriteProjectFile("scripts/seed.vorn", "echo committed\n");
    WriteProjectFile("herd/deploy.json",
                     R"({"stages":{"prod":{"secret_archive":"s.vornenc",)"
                     R"("scope":"shop.example.com","env_file":"env/prod.env"}}})");
    WriteProjectFile("env/prod.env", "VORN_DB_PASSWORD=top-secret-value\n");
    WriteProjectFile("env/deploy.local.env",
                     "VORN_DEPLOY_SSH_DEST=127.0.0.1\nVORN_DEPLOY_SSH_PORT=" +
                         std::to_string(Host()->server().port()) + "\n");
    const std::vector<std::string> files = {"env/prod.env", "env/deploy.local.env"};
    ASSERT_THAT(filecrypto::EncryptInContext(BaseContext(), terminal::testing::RealOutside(),
                                             project_.path(), files, "s.vornenc", {}, kPassword),
                IsOk());
    // Only the archive holds them.
    std::filesystem::remove(project_.path() + "/env/prod.env");
    std::filesystem::remove(project_.path() + "/env/deploy.local.env");
    Git({"init", "-q"});
    Git({"add", "-A"});
    Commit();

    vorn::testing::WriteFile(site() + "/.env", "VORN_APP_SECRET=another-secret-1\n");
    vorn::testing::WriteFile(Host()->root() + "/docker.run-output",
                             "db=top-secret-value\nboth=top-secret-valueanother-secret-1 done\n");
  }
  void TearDown() override {
    if (Host() == nullptr) return;
    for (const char* name : {"docker.log", "docker.run-output", "docker.run-status", "docker.ps",
                             "docker.sleep", "docker.running"}) {
      std::filesystem::remove(Host()->root() + "/" + name);
    }
    std::filesystem::remove_all(Host()->home() + "/deploy");
  }

  void WriteProjectFile(const std::string& rel, const std::string& content) {
    vorn::testing::WriteFile(project_.path() + "/" + rel, content);
  }
  void Git(std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", project_.path(), "-c", "user.name=t", "-c",
                               "user.email=t@example.com", "-c", "commit.gpgsign=false"});
    ASSERT_THAT(testing::RunTestTool(args, tmp_.path() + "/git.log"), IsOk());
  }
  void Commit() { Git({"commit", "-q", "-m", "change"}); }

  std::string site() const { return Host()->home() + "/deploy/shop.example.com"; }
  std::string run_dir() const { return site() + "/.project-scripts/" + std::string(kRun); }
  std::string result_path() const { return tmp_.path() + "/r.json"; }
  std::string DockerLog() const {
    const std::string path = Host()->docker_log();
    return std::filesystem::exists(path) ? vorn::testing::ReadFile(path) : "";
  }

  Context BaseContext() const {
    return terminal::WithWorkingDirectory(
        terminal::WithFileSystem(Context::Background(), *disk_), project_.path());
  }
  Context WithPassword(const Context& ctx) const {
    return terminal::WithScriptEnvironment(ctx, {{"VORN_ENCRYPT_PASSWORD", std::string(kPassword)}});
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--id=seed", "--run=" + std::string(kRun), "--stage=prod",
                                     "--stage-archive=s.vornenc",
                                     "--result-file=" + result_path()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  Status Run(const std::vector<std::string>& args, std::optional<Context> ctx = std::nullopt) {
    const ProjectScriptCommand registered(world_);
    Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = ParseWith(registered, args);
    if (!parsed) return Fail(parsed.error());
    return (*parsed)->Run(ctx ? *ctx : WithPassword(BaseContext()));
  }

  // Nothing local is left: no work or control directory, no stage secrets.
  void ExpectNothingLocalLeft() const {
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("vorn-"))
          << entry.path().filename();
    }
    const std::string secrets = project_.path() + "/.tmp/deploy";
    if (std::filesystem::exists(secrets)) {
      EXPECT_TRUE(std::filesystem::is_empty(secrets));
    }
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  outside::testing::FakeOutside fakes_;
  process::PosixProcessLauncher launcher_;
  clock::SystemClock clock_;
  std::ostringstream out_;
  const outside::Outside world_{.disk = *disk_,
                                .clock = clock_,
                                .launcher = launcher_,
                                .http = fakes_.http,
                                .random = fakes_.random,
                                .in = fakes_.in,
                                .out = out_,
                                .err = fakes_.err,
                                .env = fakes_.env,
                                .console = fakes_.console};
  vorn::testing::ScopedTempDir project_{"vorn-project"};
  vorn::testing::ScopedTempDir tmp_{"vorn-tmp"};
};

TEST_F(ProjectScriptTest, AFailingScriptIsShownRedactedAndCleanedUp) {
  vorn::testing::WriteFile(Host()->root() + "/docker.run-status", "3");
  const Status ran = Run(Args({R"(--arguments-json={"name":"a b;'$x"})"}));
  EXPECT_THAT(ran, ErrorIs("ssh failed: exit status 3"));
  ASSERT_FALSE(ran.has_value());
  ASSERT_NE(ran.error().As<ExitCodeDetail>(), nullptr);
  EXPECT_EQ(ran.error().As<ExitCodeDetail>()->ExitCode(), 3);

  EXPECT_EQ(out_.str(),
            "project script execution starting\nproject script cleanup confirmed\n"
            "db=[REDACTED]\nboth=[REDACTED] done\n");
  EXPECT_EQ(vorn::testing::ReadFile(result_path()), kStopped);
  EXPECT_EQ(Mode(result_path()), 0600u);
  // Each word reached the container whole.
  EXPECT_THAT(DockerLog(), HasSubstr("[run:script]\n[--path=scripts/seed.vorn]\n[--]\n"
                                     "[--name=a b;'$x]\npwd "));
  EXPECT_THAT(DockerLog(), HasSubstr("[--name]\n[vorn-script-" + std::string(kRun) + "]\n"));
  EXPECT_THAT(DockerLog(), HasSubstr("[rm]\n[-f]\n[vorn-script-" + std::string(kRun) + "]\n"));
  EXPECT_FALSE(std::filesystem::exists(run_dir()));
  EXPECT_TRUE(std::filesystem::is_directory(site() + "/.project-scripts"));
  ExpectNothingLocalLeft();
}

TEST_F(ProjectScriptTest, ASucceedingScriptKeepsOnlyTheBoundedOutput) {
  // An existing result file keeps its mode.
  vorn::testing::WriteFile(result_path(), "an older and longer result text");
  ASSERT_EQ(::chmod(result_path().c_str(), 0640), 0);
  vorn::testing::WriteFile(Host()->root() + "/docker.run-output",
                           "ok\n" + std::string(kProjectScriptOutputBytes, 'x'));
  ASSERT_THAT(Run(Args({"--arguments-json=null"})), IsOk());
  const std::string prefix =
      "project script execution starting\nproject script cleanup confirmed\n";
  const std::string out = out_.str();
  ASSERT_TRUE(out.starts_with(prefix + "ok\nxxx"));
  EXPECT_EQ(out.size(), prefix.size() + kProjectScriptOutputBytes);
  EXPECT_EQ(vorn::testing::ReadFile(result_path()), kStopped);
  EXPECT_EQ(Mode(result_path()), 0640u);
  // No argument words: the path is the last word.
  EXPECT_THAT(DockerLog(), HasSubstr("[run:script]\n[--path=scripts/seed.vorn]\npwd "));
  EXPECT_FALSE(std::filesystem::exists(run_dir()));
  ExpectNothingLocalLeft();

  // Without --result-file nothing is written.
  std::filesystem::remove(result_path());
  std::vector<std::string> args = Args();
  args.pop_back();
  out_.str("");
  ASSERT_THAT(Run(args), IsOk());
  EXPECT_FALSE(std::filesystem::exists(result_path()));
}

TEST_F(ProjectScriptTest, AnUnconfirmedCleanupLeavesTheStateUnknown) {
  // A container of the run's name is still listed, so the run directory is kept: it holds
  // the last commit only.
  vorn::testing::WriteFile(Host()->root() + "/docker.ps", "4f1c2d3e4b5a\n");
  vorn::testing::WriteFile(Host()->root() + "/docker.run-status", "3");
  WriteProjectFile("scripts/seed.vorn", "echo uncommitted\n");
  WriteProjectFile("untracked.txt", "not in the snapshot\n");
  EXPECT_THAT(Run(Args()), ErrorIs("script cleanup unconfirmed: ssh failed: exit status 1"));
  EXPECT_EQ(vorn::testing::ReadFile(result_path()), kUnknown);
  EXPECT_EQ(vorn::testing::ReadFile(run_dir() + "/scripts/seed.vorn"), "echo committed\n");
  EXPECT_FALSE(std::filesystem::exists(run_dir() + "/untracked.txt"));
  EXPECT_TRUE(std::filesystem::exists(run_dir() + "/project.tar"));
  // The output is still shown; the clean-up confirmed nothing.
  EXPECT_EQ(out_.str(),
            "project script execution starting\ndb=[REDACTED]\nboth=[REDACTED] done\n");
  ExpectNothingLocalLeft();
}

TEST_F(ProjectScriptTest, AnInterruptStillCleansUp) {
  vorn::testing::WriteFile(Host()->root() + "/docker.sleep", "60");
  const auto [ctx, cancel] = WithPassword(BaseContext()).WithCancel();
  std::thread interrupter([&, cancel = cancel] {
    // Once the container runs.
    for (int i = 0; i < 600 && !std::filesystem::exists(Host()->root() + "/docker.running");
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cancel.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const Status ran = Run(Args(), ctx);
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
  EXPECT_THAT(ran, Not(IsOk()));
  EXPECT_EQ(vorn::testing::ReadFile(result_path()), kStopped);
  EXPECT_THAT(out_.str(), HasSubstr("project script cleanup confirmed\n"));
  EXPECT_THAT(DockerLog(), HasSubstr("[rm]\n[-f]\n"));
  EXPECT_FALSE(std::filesystem::exists(run_dir()));
  ExpectNothingLocalLeft();
}

TEST_F(ProjectScriptTest, AProjectWithoutStagesUsesItsScopeAndItsOwnCredentials) {
  WriteProjectFile("herd/deploy.json", R"({"scope":"shop.example.com"})");
  WriteProjectFile("env/deploy.local.env",
                   "VORN_DEPLOY_SSH_DEST=127.0.0.1\nVORN_DEPLOY_SSH_PORT=" +
                       std::to_string(Host()->server().port()) + "\n");
  Git({"add", "herd/deploy.json"});
  Commit();
  const std::vector<std::string> args = {"--id=seed", "--run=" + std::string(kRun),
                                         "--stage=any", "--result-file=" + result_path()};
  ASSERT_THAT(Run(args), IsOk());
  // Only the deployed values are known to be secret.
  EXPECT_EQ(out_.str(),
            "project script execution starting\nproject script cleanup confirmed\n"
            "db=top-secret-value\nboth=top-secret-value[REDACTED] done\n");
  EXPECT_THAT(DockerLog(), HasSubstr("[--project-name]\n[shop-example-com]\n"));
  EXPECT_EQ(vorn::testing::ReadFile(result_path()), kStopped);

  // The scope is checked before anything runs on the host.
  WriteProjectFile("herd/deploy.json", R"({"scope":"Shop"})");
  std::filesystem::remove(Host()->docker_log());
  EXPECT_THAT(Run(args), ErrorIs("--scope must be a lowercase DNS name"));
  EXPECT_EQ(DockerLog(), "");
  ExpectNothingLocalLeft();
}

TEST_F(ProjectScriptTest, AResultFileThatCannotBeWrittenIsJoinedToTheError) {
  const std::string missing = tmp_.path() + "/missing/r.json";
  EXPECT_THAT(Run({"--id=other", "--run=" + std::string(kRun), "--stage=prod",
                   "--result-file=" + missing}),
              ErrorIs("project script not declared\nopen " + missing +
                      ": no such file or directory"));
  // Alone when the command succeeded.
  EXPECT_THAT(Run(Args({"--arguments-json=null"})), IsOk());
  EXPECT_THAT(Run({"--id=seed", "--run=" + std::string(kRun), "--stage=prod",
                   "--stage-archive=s.vornenc", "--result-file=" + missing}),
              ErrorIs("open " + missing + ": no such file or directory"));
}

TEST_F(ProjectScriptTest, BadInputFailsBeforeTheScriptRuns) {
  std::filesystem::create_directories(project_.path() + "/sub");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
    std::function<void()> prepare = [] {};
    std::function<void()> undo = [] {};
  };
  const std::string project = project_.path();
  const Case cases[] = {
      {"an undeclared id", {"--id=other"}, "project script not declared"},
      {"a number value", {R"(--arguments-json={"name":1})"}, "invalid project script arguments"},
      {"an undeclared argument", {R"(--arguments-json={"nope":"x"})"},
       "invalid project script arguments"},
      {"arguments over the limit",
       {"--arguments-json=" + PaddedTo(R"({"name":"x"})", kMaxProjectScriptArgumentsBytes + 1)},
       "invalid project script arguments"},
      // At the limit the arguments are read; the stage is what fails.
      {"arguments at the limit, an unknown stage",
       {"--arguments-json=" + PaddedTo(R"({"name":"x"})", kMaxProjectScriptArgumentsBytes),
        "--stage=staging"},
       "unknown deployment stage"},
      {"no herd/deploy.json", {},
       "open " + project + "/herd/deploy.json: no such file or directory",
       [&] { std::filesystem::rename(project + "/herd/deploy.json", project + "/deploy.json"); },
       [&] { std::filesystem::rename(project + "/deploy.json", project + "/herd/deploy.json"); }},
      {"a tracked symbolic link", {}, R"(script snapshot contains non-regular file "link")",
       [&] {
         std::filesystem::create_symlink("scripts/seed.vorn", project + "/link");
         Git({"add", "link"});
       },
       [&] { Git({"rm", "-q", "--cached", "link"}); std::filesystem::remove(project + "/link"); }},
      {"a submodule", {}, R"(script snapshot contains non-regular file "sub")",
       [&] {
         Git({"update-index", "--add", "--cacheinfo",
              "160000,1234567890123456789012345678901234567890,sub"});
       },
       [&] { Git({"rm", "-q", "--cached", "sub"}); }},
      {"a run id used before", {}, "ssh failed: exit status 1",
       [&] { std::filesystem::create_directories(run_dir() + "/old"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::filesystem::remove(result_path());
    std::filesystem::remove(Host()->docker_log());
    std::vector<std::string> args = Args();
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_THAT(Run(args), ErrorIs(c.want));
    EXPECT_EQ(vorn::testing::ReadFile(result_path()), kStopped);
    EXPECT_THAT(DockerLog(), Not(HasSubstr("[compose]")));
    EXPECT_FALSE(std::filesystem::exists(run_dir()));
    ExpectNothingLocalLeft();
    c.undo();
  }
}

}  // namespace
}  // namespace vorn::deployc
