/*
 * Tests the prune command at two levels. DockerPruneTest parses and runs it with a recording
 * runner, so no ssh process starts, and compares the remote command lines, the written text and
 * the control directories left behind. DockerPruneFakeHostTest runs the same command through real
 * processes against a fake ssh host and counts logins. Both go through Parse first, so the
 * defaults and the option checks are covered as in real use.
 */
#include "scripts/scommands/deployc/docker_prune_command.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/outside/testing/fake_outside.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/deployc/ssh_transport.h"
#include "scripts/scommands/deployc/testing/fake_host.h"
#include "scripts/scommands/deployc/testing/recording_runner.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The full notice is compared, so a change of its wording in the command must be made here too.
constexpr const char* kInspection =
    "Inspection only. Use --apply to prune old dangling images and unused build cache; this "
    "affects the shared Docker daemon on the deployment host.\n";

// The command over the real disk, a project directory of its own and a temporary directory
// for the control directories; the runner is given by each test.
class DockerPruneTest : public ::testing::Test {
 protected:
  // The project directory is handed over through the context, so the process itself never changes
  // directory. TMPDIR points at a directory of the test's own, which lets ControlDirsLeft count
  // only what this test created.
  DockerPruneTest() {
    outside_.env.set("TMPDIR", tmp_.path());
    ctx_ = terminal::WithWorkingDirectory(
        terminal::WithFileSystem(Context::Background(), *disk_), project_.path());
  }
  // The tests set this variable in the real process environment, not in the fake one; without the
  // removal it would leak into the next test.
  ~DockerPruneTest() override { ::unsetenv("VORN_DEPLOY_SSH_DEST"); }

  // Parses a copy of the registered command without running it. The decoder sees a single
  // environment variable, the one for the keep time, and only when a test has filled
  // keep_hours_env_.
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(const DockerPruneCommand& registered,
                                                           const std::vector<std::string>& args) {
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
        .set_name = "remote:docker:prune",
        .prefix = "VORN",
        .env = [this](std::string_view name) -> std::optional<std::string> {
          // The name is the prefix, an underscore and the option in capitals, with its hyphen
          // kept.
          if (name == "VORN_KEEP-HOURS") return keep_hours_env_;
          return std::nullopt;
        }});
    return registered.Parse(decoder, args);
  }
  Status ParseAndRun(CommandRunner& runner, const std::vector<std::string>& args,
                     bool with_output = true) {
    // The runner lives on the test's stack, so the shared pointer gets a deleter that does
    // nothing. Without it the pointer would delete an object it does not own.
    const DockerPruneCommand registered(
        24, with_output ? out_writer_ : nullptr,
        std::shared_ptr<CommandRunner>(&runner, [](CommandRunner*) {}), world_);
    Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse(registered, args);
    // A parse error is returned as a Status, so a caller sees parse and run failures in the same
    // form.
    if (!parsed) return Fail(parsed.error());
    return (*parsed)->Run(ctx_);
  }
  // The remote words of the recorded ssh commands, after "--" and the destination.
  static std::vector<std::string> RemoteLines(const std::vector<PlannedCommand>& commands) {
    std::vector<std::string> lines;
    for (const PlannedCommand& command : commands) {
      const auto dash = std::find(command.Args.begin(), command.Args.end(), "--");
      std::string line;
      // Joins the words with single spaces: arguments ending in "--", "h", "df", "-h", "/" become
      // "df -h /". This is for comparison only, the command itself keeps the words apart.
      for (auto it = dash + 2; it < command.Args.end(); ++it) {
        line += (line.empty() ? "" : " ") + *it;
      }
      lines.push_back(line);
    }
    return lines;
  }
  // Counts the directories named vorn-ssh- followed by a suffix in TMPDIR. Zero after a run means
  // the session was closed and cleaned up.
  int ControlDirsLeft() const {
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      if (entry.path().filename().string().starts_with("vorn-ssh-")) ++left;
    }
    return left;
  }

  // Declaration order matters from here on: world_ refers to disk_ and outside_, and out_writer_
  // writes into out_, so each must be declared after what it uses.
  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  outside::testing::FakeOutside outside_;
  const outside::Outside world_ = outside_.WithDisk(*disk_);
  vorn::testing::ScopedTempDir project_{"vorn-project"};
  vorn::testing::ScopedTempDir tmp_{"vorn-tmp"};
  std::string out_;
  std::shared_ptr<ByteWriter> out_writer_ = std::make_shared<StringWriter>(out_);
  // Empty by default, which the decoder sees as a variable that is not set.
  std::optional<std::string> keep_hours_env_;
  Context ctx_ = Context::Background();
};

// Tests both edges of the range and the first value beyond each. In the case "--apply now" the
// word is not taken as the option's value, since Apply is a flag; it is left over as a positional
// argument.
TEST_F(DockerPruneTest, ParseChecksTheOptions) {
  const DockerPruneCommand registered(24, nullptr, std::make_shared<testing::RecordingRunner>(),
                                      world_);
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{}, ""},
      {{"--apply"}, ""},
      {{"--keep-hours=1"}, ""},
      {{"--keep-hours", "8760", "--apply"}, ""},
      {{"--keep-hours=0"}, "--keep-hours must be between 1 and 8760"},
      {{"--keep-hours=-1"}, "--keep-hours must be between 1 and 8760"},
      {{"--keep-hours=8761"}, "--keep-hours must be between 1 and 8760"},
      {{"--apply", "now"}, "remote:docker:prune accepts no positional arguments"},
      {{"now"}, "remote:docker:prune accepts no positional arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse(registered, c.args);
    if (c.error.empty()) {
      EXPECT_THAT(parsed, IsOk());
    } else {
      EXPECT_THAT(parsed, ErrorIs(c.error));
    }
  }
  // A value from the environment that is not a number is handled differently from a bad argument:
  // Parse panics instead of returning an error.
  keep_hours_env_ = "abc";
  EXPECT_THROW(static_cast<void>(Parse(registered, {})), Panic);
}

// Without --apply exactly two commands run, and neither of them prunes.
TEST_F(DockerPruneTest, InspectionRunsTheTwoReports) {
  ::setenv("VORN_DEPLOY_SSH_DEST", "deploy@host.test", 1);
  testing::RecordingRunner runner;
  ASSERT_THAT(ParseAndRun(runner, {}), IsOk());
  const std::vector<PlannedCommand> commands = runner.commands();
  EXPECT_THAT(RemoteLines(commands), ElementsAre("df -h /", "docker system df"));
  EXPECT_EQ(out_, std::string(kInspection) +
                      "Show deployment host disk usage...\nShow Docker disk usage...\n");
  // Stops the test here if nothing was recorded, because the next line reads the first command.
  ASSERT_FALSE(commands.empty());
  // Shows that the command goes through the shared connection and that its control directory was
  // made under the TMPDIR of the given world.
  EXPECT_THAT(commands[0].Args[3], ::testing::StartsWith("ControlPath=" + tmp_.path() +
                                                          "/vorn-ssh-"));
  EXPECT_EQ(ControlDirsLeft(), 0);
}

// ElementsAre also checks the order: reports, image prune, cache prune, reports. The value 48
// differs from the default 24, so the test proves that the option reaches both filters and the
// notice.
TEST_F(DockerPruneTest, ApplyPrunesBetweenTwoReports) {
  ::setenv("VORN_DEPLOY_SSH_DEST", "deploy@host.test", 1);
  testing::RecordingRunner runner;
  ASSERT_THAT(ParseAndRun(runner, {"--apply", "--keep-hours=48"}), IsOk());
  EXPECT_THAT(RemoteLines(runner.commands()),
              ElementsAre("df -h /", "docker system df",
                          "docker image prune --force --filter until=48h",
                          "docker builder prune --all --force --filter until=48h --keep-storage 2GB",
                          "df -h /", "docker system df"));
  EXPECT_EQ(out_,
            "Pruning the deployment host's Docker daemon: dangling images and unused build cache "
            "older than 48h; keep 2 GB of build cache. Containers, volumes and worker state are "
            "preserved.\n"
            "Show deployment host disk usage...\nShow Docker disk usage...\n"
            "Prune old dangling Docker images...\nPrune old unused Docker build cache...\n"
            "Show deployment host disk usage...\nShow Docker disk usage...\n");
}

// A null writer silences the notice and the step lines, but must not skip any command.
TEST_F(DockerPruneTest, WithoutOutputTheCommandsStillRun) {
  ::setenv("VORN_DEPLOY_SSH_DEST", "h", 1);
  testing::RecordingRunner runner;
  ASSERT_THAT(ParseAndRun(runner, {"--apply"}, false), IsOk());
  // Two reports, two prunes and two reports again.
  EXPECT_EQ(runner.commands().size(), 6u);
  EXPECT_EQ(out_, "");
}

// The reports come first for this reason too: a host that fails the first one is left unchanged.
TEST_F(DockerPruneTest, AFailingReportStopsBeforeAnyPrune) {
  ::setenv("VORN_DEPLOY_SSH_DEST", "h", 1);
  // Exit status 255 is what ssh itself returns when the connection fails, as opposed to the status
  // of the remote command.
  testing::RecordingRunner runner({{.match = "df -h /", .exit_status = 255}});
  const Status ran = ParseAndRun(runner, {"--apply"});
  EXPECT_THAT(ran, ErrorIs("show deployment host disk usage: ssh failed: exit status 255"));
  ASSERT_FALSE(ran.has_value());
  // The exit status must survive as a detail of the error, not only as text in its message.
  ASSERT_NE(ran.error().As<ExitCodeDetail>(), nullptr);
  EXPECT_EQ(ran.error().As<ExitCodeDetail>()->ExitCode(), 255);
  // Only the failing command was recorded, so not even the second report ran; the control
  // directory is still removed.
  EXPECT_EQ(runner.commands().size(), 1u);
  EXPECT_EQ(ControlDirsLeft(), 0);
}

// Three loads that fail: no destination, a destination starting with a dash, which ssh would read
// as an option, and a credentials file with a setting of another name. Each fails before the
// session is opened, so there is no command, no notice and no control directory.
TEST_F(DockerPruneTest, BadCredentialsRunNothing) {
  testing::RecordingRunner runner;
  ::unsetenv("VORN_DEPLOY_SSH_DEST");
  EXPECT_THAT(ParseAndRun(runner, {}), ErrorIs(std::string(kSSHDestRequired)));
  ::setenv("VORN_DEPLOY_SSH_DEST", "-oProxyCommand=x", 1);
  EXPECT_THAT(ParseAndRun(runner, {}), ErrorIs(std::string(kSSHDestRequired)));
  // The project's credentials file is read.
  vorn::testing::WriteFile(project_.path() + "/.deploy.local.env", "PATH=/x\n");
  ::setenv("VORN_DEPLOY_SSH_DEST", "h", 1);
  EXPECT_THAT(ParseAndRun(runner, {}),
              ErrorIs(project_.path() + "/.deploy.local.env may contain only VORN_DEPLOY_* settings"));
  EXPECT_TRUE(runner.commands().empty());
  EXPECT_EQ(out_, "");
  EXPECT_EQ(ControlDirsLeft(), 0);
}

// The production runner against the fake host: one login for all six commands, and the
// closer's exit ends the master.
class DockerPruneFakeHostTest : public testing::FakeHostSuite {
 protected:
  // Ends the test at once with the reason if the fake host did not start; the body uses Host()
  // without checking it.
  void SetUp() override { ASSERT_NE(Host(), nullptr) << StartFailure(); }
};

// Uses the real launcher, so the sharing of the connection is shown by ssh itself and not by the
// recorded arguments.
TEST_F(DockerPruneFakeHostTest, AllCommandsShareOneConnection) {
  std::unique_ptr<fs::FileSystem> disk = terminal::testing::OpenDisk();
  outside::testing::FakeOutside fakes;
  process::PosixProcessLauncher launcher;
  clock::SystemClock clock;
  // Disk, clock and launcher are real because ssh has to run and read files; the other parts are
  // fakes that this command has no need of, apart from the environment it asks for TMPDIR.
  const outside::Outside world{.disk = *disk,
                               .clock = clock,
                               .launcher = launcher,
                               .http = fakes.http,
                               .random = fakes.random,
                               .in = fakes.in,
                               .out = fakes.out,
                               .err = fakes.err,
                               .env = fakes.env,
                               .console = fakes.console};
  vorn::testing::ScopedTempDir project("vorn-project");
  // Here the destination comes from the project's file rather than the process environment, with
  // the port the fake server listens on.
  vorn::testing::WriteFile(project.path() + "/.deploy.local.env",
                           "VORN_DEPLOY_SSH_DEST=127.0.0.1\nVORN_DEPLOY_SSH_PORT=" +
                               std::to_string(Host()->server().port()) + "\n");
  std::string out;
  const DockerPruneCommand registered(24, std::make_shared<StringWriter>(out),
                                      std::make_shared<OSCommandRunner>(launcher, clock), world);
  terminal::ArgDecoder decoder(
      terminal::ArgDecoderOptions{.set_name = "remote:docker:prune", .prefix = "VORN"});
  Expected<std::unique_ptr<terminal::ParsedCommand>> parsed =
      registered.Parse(decoder, std::vector<std::string>{"--apply"});
  ASSERT_THAT(parsed, IsOk());
  // Logins are compared with the count before the run, so earlier logins on the same host do not
  // matter.
  const int before = Host()->server().Logins();
  const Context ctx = terminal::WithWorkingDirectory(
      terminal::WithFileSystem(Context::Background(), *disk), project.path());
  ASSERT_THAT((*parsed)->Run(ctx), IsOk());
  // Six commands with a login each would give before + 6; one login shows that they shared the
  // master connection.
  EXPECT_EQ(Host()->server().Logins(), before + 1);
  // The log holds one argument per line in brackets, so this checks that the words reach docker
  // separately and in order. Substrings are enough, as the log also holds the report commands.
  const std::string log = vorn::testing::ReadFile(Host()->docker_log());
  EXPECT_THAT(log, HasSubstr("[image]\n[prune]\n[--force]\n[--filter]\n[until=24h]\n"));
  EXPECT_THAT(log, HasSubstr("[builder]\n[prune]\n[--all]\n[--force]\n[--filter]\n[until=24h]\n"
                             "[--keep-storage]\n[2GB]\n"));
  // The closer's exit ended the master, and with it the one session.
  EXPECT_TRUE(Host()->server().AwaitAllDisconnected());
}

}  // namespace
}  // namespace vorn::deployc
