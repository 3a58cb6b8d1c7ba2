/*
 * Tests run:docker from the command line down to the arguments given to the docker client, without
 * starting docker. A fake launcher records each launch and answers it through a handler; the tests
 * then compare the recorded arguments or the returned error. Later tests replace the handler with
 * one that cancels the context in the middle of a run, to watch how the container is stopped and
 * removed.
 */
#include "scripts/scommands/runc/docker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/scommands/runc/paths.h"
#include "scripts/scommands/runc/register.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

class DockerTest : public terminal::testing::TerminalFixture {
 protected:
  DockerTest() {
    // The commands are registered with outside_, whose launcher is the fake one, so what they
    // launch ends up in launcher_.
    RegisterCommands(*terminal_, outside_);
    // Image inspections find no image; the container exits with exit_code_.
    launcher_.set_handler([this](const process::Command& command) {
      if (!command.args.empty() && command.args[0] == "image") {
        return process::FakeResponse{.exit_code = 1};
      }
      // Read through this at each launch, so a test can set exit_code_ after the fixture is built.
      return process::FakeResponse{.exit_code = exit_code_};
    });
    // Gives the tests a directory to mount, src, and a regular file, src/keep, that must be
    // refused as a mount.
    WriteFile("src/keep", "");
  }
  // The arguments of the last docker run.
  std::vector<std::string> RunArgs() {
    // Searched from the end because a test may run the command more than once; the newest run is
    // the one wanted.
    const std::vector<process::Command> commands = launcher_.commands();
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
      if (!it->args.empty() && it->args[0] == "run") return it->args;
    }
    // Empty when no container was started, which the refusal tests rely on. Tests that index the
    // result need a run first.
    return {};
  }

  // Refers to the launcher inside outside_, not to a copy, so a handler set here answers the
  // registered commands.
  process::FakeProcessLauncher& launcher_ = outside_.launcher;
  int exit_code_ = 0;
};

// Each line has a single fault, so the expected message can come only from the check it names. A
// body of one space counts as missing.
TEST_F(DockerTest, ParseRefusesBadOptionsInOrder) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"run:docker --image i --body x --timeout -1s", "timeouts must be nonnegative"},
      {"run:docker --body x", "--image is required"},
      {"run:docker --image bad//x --body x", "--image \"bad//x\" is not a valid image reference"},
      {"run:docker --image -x --body x", "--image \"-x\" is not a valid image reference"},
      {"run:docker --image i --platform Linux --body x",
       "--platform \"Linux\" must be os/arch[/variant]"},
      {"run:docker --image i --body ' '", "--body is required"},
      {"run:docker --image i --body x --alias Api.vorn.internal",
       "--alias \"Api.vorn.internal\" must be a lowercase name ending in .vorn.internal"},
      {"run:docker --image i --body x "
       "--alias a.vorn.internal,b.vorn.internal,c.vorn.internal,d.vorn.internal,e.vorn.internal",
       "--alias takes at most 4 names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
  // These refusals come before any launch, even that of an image inspection.
  EXPECT_TRUE(launcher_.commands().empty());
}

TEST_F(DockerTest, BuildsTheClientArguments) {
  // The stray blanks and commas are deliberate. " .cache/m:/m, ,v:w" must give two volumes, with
  // the blank entry dropped and the relative container path w turned into /w; --cwd sub is joined
  // to the mount's /app.
  ASSERT_THAT(Run("run:docker --image img:1 --mount src:app --cwd sub --interactive=false "
                  "--volumes ' .cache/m:/m, ,v:w' --ports 8080:80 --env ' A=1 ,' "
                  "--alias a.vorn.internal, --body 'echo \"$1\"' -- x 'y z'"),
              IsOk());
  const std::vector<std::string> args = RunArgs();
  // Guards the index below: args[3] is the container name, after run, --rm and --name. It is
  // copied into the expected list because only its prefix is fixed.
  ASSERT_GE(args.size(), 4u);
  EXPECT_THAT(args[3], StartsWith("vorn-run-"));
  // In sh -c the word after the script becomes $0, so vorn-script fills that place and x arrives
  // as $1. No -i is expected, since the line turns interactive off.
  const std::vector<std::string> want = {
      "run", "--rm", "--name", args[3], "-v", dir_ + "/src:/app", "-w", "/app/sub",
      "--add-host", "host.docker.internal:host-gateway", "-v", dir_ + "/.cache/m:/m", "-v",
      dir_ + "/v:/w", "-p", "8080:80", "--env", "A=1", "--", "img:1", "sh", "-c",
      "echo \"$1\"", "vorn-script", "x", "y z"};
  EXPECT_THAT(args, ElementsAreArray(want));
  // The test didn't create this directory, so the run must have made the missing host side of the
  // volume.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/.cache/m"));
}

// Script volumes resolve like run:script paths: against the module of a module's script;
// mounts and volumes always against the working directory.
TEST_F(DockerTest, ScriptVolumesOfAModuleScriptResolveInTheModule) {
  const std::string shop = dir_ + "/.vorn/modules/shop";
  // A cache directory exists in both the module and the working directory, so only the path in the
  // arguments shows which one was chosen.
  WriteFile(".vorn/modules/shop/cache/keep", "");
  WriteFile("cache/keep", "");
  const std::string line =
      "run:docker --image i --body x --mount src --volumes cache:/v --script-volumes "
      "cache:/c,@/cache:/p";
  // With the module root set, cache:/c resolves in the module, while the @/ prefix in @/cache:/p
  // leads back to the working directory. --mount src without a container path lands on /workspace.
  ASSERT_THAT(terminal_->RunCommandsStringAt(WithModuleRoot(ctx_, shop), line, {"t.vorn", 1}),
              IsOk());
  std::vector<std::string> args = RunArgs();
  EXPECT_THAT(args, ::testing::Contains(dir_ + "/src:/workspace"));
  EXPECT_THAT(args, ::testing::Contains(dir_ + "/cache:/v"));
  EXPECT_THAT(args, ::testing::Contains(shop + "/cache:/c"));
  EXPECT_THAT(args, ::testing::Contains(dir_ + "/cache:/p"));
  // The same line without a module root: now cache:/c resolves in the working directory too.
  ASSERT_THAT(Run(line), IsOk());
  EXPECT_THAT(RunArgs(), ::testing::Contains(dir_ + "/cache:/c"));
}

TEST_F(DockerTest, UntrustedRunsBindPortsToLoopbackAndInspectNothing) {
  // The predicate accepts everything, so the run goes ahead and the test sees only how its
  // arguments change.
  ctx_ = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  ASSERT_THAT(Run("run:docker --image img --ports 0.0.0.0:53:53/udp --cwd /tmp --body x"), IsOk());
  // The single launch is the docker run itself; the image inspection is left out.
  EXPECT_EQ(launcher_.commands().size(), 1u);
  const std::vector<std::string> args = RunArgs();
  EXPECT_THAT(args, ::testing::Contains("host.docker.internal:127.0.0.1"));
  EXPECT_THAT(args, ::testing::Contains("127.0.0.1:53:53/udp"));
  EXPECT_THAT(args, ::testing::Contains("/tmp"));
  EXPECT_THAT(args, ::testing::Contains("-i"));
}

TEST_F(DockerTest, RefusesBadMountsAndEntries) {
  // The --env-pass case needs VORN_TEST_SURELY_UNSET to be absent from the environment the tests
  // run in.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"run:docker --image i --body x --mount src:", "mount container path cannot be empty"},
      {"run:docker --image i --body x --mount nosuch", "mount path \"nosuch\" is invalid: "},
      {"run:docker --image i --body x --mount src/keep", "mount path \"src/keep\" must be a directory"},
      {"run:docker --image i --body x --volumes v", "volume \"v\" must use host:container format"},
      {"run:docker --image i --body x --volumes :w", "volume host path cannot be empty"},
      {"run:docker --image i --body x --volumes v:", "volume container path cannot be empty"},
      {"run:docker --image i --body x --ports 0:80", "--ports entry \"0:80\" has an invalid port"},
      {"run:docker --image i --body x --ports 80",
       "--ports entry \"80\" must be [127.0.0.1:]host:container[/tcp|/udp]"},
      {"run:docker --image i --body x --env FOO",
       "environment variable \"FOO\" must use NAME=value format"},
      {"run:docker --image i --body x --env-pass 1X", "invalid --env-pass name"},
      {"run:docker --image i --body x --env-pass VORN_TEST_SURELY_UNSET",
       "required environment variable VORN_TEST_SURELY_UNSET is missing"},
      {"run:docker --image i --body x --stdout-file .", "invalid --stdout-file"},
      {"run:docker --image i --body x --stdout-file ..",
       "path \"..\" must be within the current working directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
  // Asks only that no container was started; unlike the parse test, it leaves room for other
  // launches.
  EXPECT_TRUE(RunArgs().empty());
}

TEST_F(DockerTest, AFailedContainerKeepsItsExitStatusAndMasksEnvironmentValues) {
  exit_code_ = 7;
  // The value must be masked in the error while its name stays readable: SECRET=hunter2 is shown
  // as SECRET=***.
  const Status status = Run("run:docker --image img --env SECRET=hunter2 --body x");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("command docker run --rm --name vorn-run-"));
  EXPECT_THAT(status.error().message(), HasSubstr("--env SECRET=*** -- img sh -c x failed: "));
  EXPECT_THAT(status.error().message(), ::testing::Not(HasSubstr("hunter2")));
  // The container's status travels as a typed detail of the error, so callers get 7 without
  // parsing the message.
  const ExitCodeDetail* exit = status.error().As<ExitCodeDetail>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->ExitCode(), 7);
}

// A run whose context ends while the container runs: the container is stopped with the
// grace period (lowered by the caller's DockerStopTimeoutKey, never raised) and removed.
TEST_F(DockerTest, ACancelledRunStopsWithTheSmallerGracePeriodAndRemoves) {
  // The smaller of option and bound wins: 20s with 5s gives 5, with 30s gives 20. Without a bound
  // 1500ms becomes 2, so the fraction isn't cut off. A bound of zero is a real bound and gives 0.
  const struct {
    std::string stop_timeout;
    std::optional<std::chrono::nanoseconds> bound;
    std::string want_time;
  } kCases[] = {
      {"20s", std::chrono::seconds(5), "5"},
      {"20s", std::chrono::seconds(30), "20"},
      {"1500ms", std::nullopt, "2"},
      {"20s", std::chrono::seconds(0), "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stop_timeout + " " + c.want_time);
    // A cancelled context stays cancelled, so each case needs a fresh one.
    auto [run_ctx, cancel] = ctx_.WithCancel();
    // The container "runs" until the context ends: the client then dies of the signal.
    launcher_.set_handler([cancel = cancel](const process::Command& command) {
      if (command.args[0] == "image") return process::FakeResponse{.exit_code = 1};
      if (command.args[0] == "run") {
        cancel.Cancel();
        return process::FakeResponse{.signal = 15};
      }
      return process::FakeResponse{};
    });
    const Context ctx = c.bound ? WithDockerStopTimeout(run_ctx, *c.bound) : run_ctx;
    const Status status = terminal_->RunCommand(
        ctx, std::vector<std::string>{"run:docker", "--image", "img", "--stop-timeout",
                                      c.stop_timeout, "--body", "x"});
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(ErrCanceled()));
    EXPECT_THAT(status.error().message(), HasSubstr("aborted: context canceled"));
    // Positions are counted from the end, as other launches come before the last two. Stop must
    // precede rm, and both are launched after the context was cancelled.
    const std::vector<process::Command> commands = launcher_.commands();
    ASSERT_GE(commands.size(), 3u);
    const std::string name = RunArgs()[3];
    EXPECT_THAT(commands[commands.size() - 2].args,
                ::testing::ElementsAre("stop", "--time", c.want_time, name));
    EXPECT_THAT(commands.back().args, ::testing::ElementsAre("rm", "-f", name));
  }
}

// A removal that fails is a DockerCleanupError that callers find in the joined error.
TEST_F(DockerTest, AFailedRemovalIsADockerCleanupError) {
  auto [run_ctx, cancel] = ctx_.WithCancel();
  // As in the test above, the run is cut short by a cancel, but here rm fails with text on stderr.
  launcher_.set_handler([cancel = cancel](const process::Command& command) {
    if (command.args[0] == "image") return process::FakeResponse{.exit_code = 1};
    if (command.args[0] == "run") {
      cancel.Cancel();
      return process::FakeResponse{.signal = 15};
    }
    if (command.args[0] == "rm") return process::FakeResponse{.exit_code = 1, .stderr_data = "boom\n"};
    return process::FakeResponse{};
  });
  const Status status = terminal_->RunCommand(
      run_ctx, std::vector<std::string>{"run:docker", "--image", "img", "--body", "x"});
  ASSERT_FALSE(status);
  const DockerCleanupError* cleanup = status.error().As<DockerCleanupError>();
  ASSERT_NE(cleanup, nullptr);
  EXPECT_THAT(cleanup->Err.message(), StartsWith("remove docker container \"vorn-run-"));
  // The reason is docker's stderr with its trailing newline removed: "boom\n" ends the message as
  // boom.
  EXPECT_THAT(cleanup->Err.message(), ::testing::EndsWith("\": boom"));
  EXPECT_THAT(status.error().message(), HasSubstr("docker cleanup: remove docker container"));
  // Both causes must stay reachable in the joined error; a failed cleanup may not hide that the
  // run was cancelled.
  EXPECT_TRUE(status.error().Is(cleanup->Err));
  EXPECT_TRUE(status.error().Is(ErrCanceled()));
}

}  // namespace
}  // namespace vorn::runc
