// docker:logs, docker:inspect and docker:exec through the terminal, docker faked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/scommands/runc/docker_exec.h"
#include "scripts/scommands/runc/docker_inspect.h"
#include "scripts/scommands/runc/docker_logs.h"
#include "scripts/scommands/runc/register.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

// Drives the docker commands through a terminal whose launcher is a fake. A test runs a command
// line, the launcher records the process it was asked to start, and Last and Ran read that record
// back. The handler answers with the current exit_code_, so a test can make docker fail.
class DiagnosticsTest : public terminal::testing::TerminalFixture {
 protected:
  DiagnosticsTest() {
    RegisterCommands(*terminal_, outside_);
    // The handler captures this and reads exit_code_ when a command runs, so a value set in a test
    // body still takes effect.
    launcher_.set_handler(
        [this](const process::Command&) { return process::FakeResponse{.exit_code = exit_code_}; });
  }
  // The last run.
  process::Command Last() {
    const std::vector<process::Command> commands = launcher_.commands();
    // With no run yet this is an empty Command, so a comparison fails on its contents instead of
    // reading past an empty vector.
    return commands.empty() ? process::Command{} : commands.back();
  }
  // The program and arguments of the last run.
  std::vector<std::string> Ran() {
    const process::Command last = Last();
    std::vector<std::string> words = {last.program};
    words.insert(words.end(), last.args.begin(), last.args.end());
    return words;
  }

  process::FakeProcessLauncher& launcher_ = outside_.launcher;
  int exit_code_ = 0;
};

// The cases pin what goes into the arguments. 90m is printed as 1h30m0s, and a line without --tail
// or --since gets 200 and 30m0s. With --ssh the whole docker command becomes a single ssh
// argument, each word in single quotes, because the remote shell splits it again. For docker:exec
// the first -- is consumed, so "--command=ls -- -la" ends in "ls", "-la", and the quoted 'echo hi'
// stays one word.
TEST_F(DiagnosticsTest, CommandLines) {
  const struct {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"docker:logs --container=web --since=90m",
       {"docker", "logs", "--timestamps", "--tail", "200", "--since", "1h30m0s", "--", "web"}},
      {"docker:logs --container=web --context=ctx1 --tail=5 --since=1h30m "
       "--docker-path=/usr/local/bin/docker",
       {"/usr/local/bin/docker", "--context", "ctx1", "logs", "--timestamps", "--tail", "5",
        "--since", "1h30m0s", "--", "web"}},
      {"docker:logs --container=web --since=500ms",
       {"docker", "logs", "--timestamps", "--tail", "200", "--since", "500ms", "--", "web"}},
      {"docker:logs --container=web --ssh=deploy@host",
       {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=20",
        "-T", "--", "deploy@host",
        "'docker' 'logs' '--timestamps' '--tail' '200' '--since' '30m0s' '--' 'web'"}},
      {"docker:inspect --container=web",
       {"docker", "inspect", "--format", std::string(kInspectFormat), "--", "web"}},
      {"docker:exec --container=web --command=ls -- -la",
       {"docker", "exec", "--", "web", "ls", "-la"}},
      {"docker:exec --container=web --command=sh x -c 'echo hi'",
       {"docker", "exec", "--", "web", "sh", "x", "-c", "echo hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The launcher keeps its record across the cases, so each case is measured against the count
    // before it.
    const std::size_t before = launcher_.commands().size();
    // A failed line must end the test here, since Last would otherwise return the command of an
    // earlier case.
    ASSERT_THAT(Run(c.line), IsOk());
    EXPECT_EQ(launcher_.commands().size(), before + 1);
    EXPECT_THAT(Ran(), ElementsAreArray(c.want));
    const process::Command run = Last();
    // Inherit means that docker writes straight to the tool's own streams and nothing is captured.
    EXPECT_TRUE(std::holds_alternative<process::Inherit>(run.stdout_to));
    EXPECT_TRUE(std::holds_alternative<process::Inherit>(run.stderr_to));
  }
}

// One line without spaces but those of the template actions: each key with the engine's JSON
// action for its field, in this order; the container's environment is not among them.
TEST(InspectFormat, NamesTheFieldsWithoutTheEnvironment) {
  const std::pair<const char*, const char*> fields[] = {
      {"id", ".Id"},
      {"state", ".State"},
      {"image", ".Config.Image"},
      {"user", ".Config.User"},
      {"workingDir", ".Config.WorkingDir"},
      {"labels", ".Config.Labels"},
      {"hostConfig", ".HostConfig"},
      {"apparmor", ".AppArmorProfile"},
      {"mounts", ".Mounts"},
  };
  std::string want = "{";
  for (const auto& [key, path] : fields) {
    // The size is 1 while want holds just the opening brace, so the first field gets no comma
    // before it. After one round want is {"id":{{json .Id}}.
    if (want.size() > 1) want += ",";
    want += std::string("\"") + key + "\":{{json " + path + "}}";
  }
  want += "}";
  EXPECT_EQ(kInspectFormat, want);
  // The comparison above already fixes the text. This check keeps the environment out even if
  // someone extends the field list and the format together.
  EXPECT_EQ(kInspectFormat.find("Env"), std::string_view::npos);
}

// Each line breaks one rule. 7d is refused although it would equal the 168h limit, because the
// duration syntax has no day unit. A --command that starts with a dash is reported as if it were
// absent.
TEST_F(DiagnosticsTest, BadInputIsRefusedBeforeDockerRuns) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"docker:logs --container=web --tail=0", "--tail must be between 1 and 10000"},
      {"docker:logs --container=web --since=7d",
       "--since must be a positive duration no greater than 168h"},
      {"docker:logs --container=web extra", "unexpected positional arguments"},
      {"docker:logs --container=web --nosuch=1", "flag provided but not defined: -nosuch"},
      {"docker:logs", "--container must be an exact container name or ID"},
      {"docker:inspect --container=web extra", "unexpected positional arguments"},
      {"docker:inspect --container=web --tail=5", "flag provided but not defined: -tail"},
      {"docker:inspect --container=a/b", "--container must be an exact container name or ID"},
      {"docker:exec --container=web", "--command is required"},
      {"docker:exec --container=web --command=-x", "--command is required"},
      {"docker:exec --container=web --ssh=deploy@host:22 --command=ls", "--ssh must be user@host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
  // One check after the loop is enough: the record is shared, so a launch in one of the cases
  // would show up here.
  EXPECT_TRUE(launcher_.commands().empty());
}

TEST_F(DiagnosticsTest, UntrustedContextsAreRefused) {
  // The predicate answers true to whatever it is asked. The lines below are well formed, so the
  // refusal comes from the context and not from their options.
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"docker:logs --container=web", "container diagnostics require a trusted recipe"},
      {"docker:inspect --container=web", "container diagnostics require a trusted recipe"},
      {"docker:exec --container=web --command=ls",
       "existing-container execution requires a trusted recipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(terminal_->RunCommandsString(untrusted, c.line), ErrorContains(c.error));
  }
  EXPECT_TRUE(launcher_.commands().empty());
}

TEST_F(DiagnosticsTest, AFailedDockerKeepsItsExitStatus) {
  // Set before Run, since the handler reads it at launch.
  exit_code_ = 3;
  const Status status = Run("docker:logs --container=web");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              HasSubstr("command docker logs --timestamps --tail 200 --since 30m0s -- web failed: "
                        "exit status 3"));
  // The exit status must survive the wrapping of the message as a typed detail, which callers can
  // read without parsing text.
  const ExitCodeDetail* exit = status.error().As<ExitCodeDetail>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->ExitCode(), 3);
}

// A launcher that notes the deadline each run's context has on the world's clock.
class DeadlineLauncher final : public process::ProcessLauncher {
 public:
  explicit DeadlineLauncher(const clock::FakeClock& clock) : clock_(clock) {}
  Expected<process::Result> Run(const Context& ctx, const process::Command&) override {
    const auto deadline = ctx.DeadlineOn(clock_);
    // A run without a deadline is noted as the largest duration, so the equality check in the test
    // fails for it.
    left.push_back(deadline ? *deadline - clock_.MonotonicNow() : Context::Clock::duration::max());
    return process::Result{};
  }
  Expected<std::unique_ptr<process::Child>> Start(const Context&,
                                                  const process::Command&) override {
    // The commands under test are expected to go through Run, so one that used Start would fail
    // its line.
    return Fail("not started");
  }
  std::vector<Context::Clock::duration> left;

 private:
  const clock::FakeClock& clock_;
};

TEST_F(DiagnosticsTest, EveryRunHasSixtySeconds) {
  DeadlineLauncher launcher(clock_);
  const outside::Outside& fake = outside_.outside();
  // The same world as the fixture's, field by field, with the launcher replaced by the one that
  // notes deadlines.
  const outside::Outside world{.disk = fake.disk,
                               .clock = fake.clock,
                               .launcher = launcher,
                               .http = fake.http,
                               .random = fake.random,
                               .in = fake.in,
                               .out = fake.out,
                               .err = fake.err,
                               .env = fake.env,
                               .console = fake.console};
  // Registered under short names of their own, bound to the new world; the docker: commands keep
  // the recording fake.
  terminal_->SetCommand("logs", std::make_shared<DockerLogsCommand>(world));
  terminal_->SetCommand("inspect", std::make_shared<ContainerInspectCommand>(world));
  terminal_->SetCommand("exec", std::make_shared<ContainerExecCommand>(world));
  ASSERT_THAT(
      Run("logs --container=web\ninspect --container=web\nexec --container=web --command=ls"),
      IsOk());
  ASSERT_EQ(launcher.left.size(), 3u);
  // Exact equality works because the clock is a fake that nothing in this test moves between
  // setting a deadline and reading it.
  for (const auto left : launcher.left) EXPECT_EQ(left, std::chrono::seconds(60));
}

}  // namespace
}  // namespace vorn::runc
