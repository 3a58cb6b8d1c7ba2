/*
 * Checks the command runner from its pure helpers up to OSCommandRunner, mostly with real child
 * processes in temporary directories. The table tests feed the environment merge, the tail buffer
 * and the connection check with plain values. RunPlannedCommandTest starts ordinary shell programs
 * and collects their output in a string. ScriptedSSHTest places a fake ssh first on PATH and pairs
 * it with a fake clock, so the retry policy runs in full without real waiting. Several tests
 * change state of the whole process, such as PATH, the umask or descriptor 0, and put it back at
 * the end.
 */
#include "scripts/scommands/deployc/command_runner.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/process_env.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/gosem/strings.h"
#include "platform/process/exit_status.h"
#include "platform/process/posix_process_launcher.h"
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
using namespace std::chrono_literals;

TEST(EnvironmentWithOverrides, ReplacesOverriddenKeysAndAppendsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> base;
    std::vector<std::string> overrides;
    std::vector<std::string> want;
  };
  // In the row about the first "=", both "A=1=2" and "A==3" have the name "A", so the single
  // override "A=b=c" removes the two of them.
  const Case cases[] = {
      {"no overrides", {"A=1", "PATH=/bin"}, {}, {"A=1", "PATH=/bin"}},
      {"replaced and new",
       {"A=1", "PATH=/bin", "B=2"},
       {"PATH=/x", "NEW=1"},
       {"A=1", "B=2", "PATH=/x", "NEW=1"}},
      {"an override without = removes nothing", {"A=1", "B=2"}, {"A"}, {"A=1", "B=2", "A"}},
      {"base entries without = stay", {"odd", "A=1"}, {"odd=x", "A=2"}, {"odd", "odd=x", "A=2"}},
      {"keys compare exactly", {"path=/y", "PATH=/bin"}, {"PATH=/x"}, {"path=/y", "PATH=/x"}},
      {"the key ends at the first =", {"A=1=2", "A==3"}, {"A=b=c"}, {"A=b=c"}},
      {"repeated overrides all stay", {"A=1"}, {"A=2", "A=3"}, {"A=2", "A=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnvironmentWithOverrides(c.base, c.overrides), c.want);
  }
}

TEST(StderrTail, KeepsTheLastBytes) {
  StderrTail tail;
  ASSERT_THAT(tail.Write("abc"), IsOk());
  EXPECT_EQ(tail.String(), "abc");
  // This chunk has exactly kBytes bytes and so replaces "abc" instead of being appended to it.
  ASSERT_THAT(tail.Write(std::string(StderrTail::kBytes, 'x')), IsOk());
  ASSERT_THAT(tail.Write("end"), IsOk());
  EXPECT_EQ(tail.String().size(), StderrTail::kBytes);
  // The three new bytes push out three of the "x" bytes at the front: the size stays at kBytes and
  // the end reads "xxend".
  EXPECT_TRUE(tail.String().ends_with("xxend"));
  // The chunk is kBytes + 6 bytes long. Its first 6 bytes are dropped, which leaves kBytes - 1
  // times "y" and the final "z".
  ASSERT_THAT(tail.Write(std::string(StderrTail::kBytes + 5, 'y') + "z"), IsOk());
  EXPECT_EQ(tail.String(), std::string(StderrTail::kBytes - 1, 'y') + "z");
}

process::ExitStatus Exited(int code) {
  process::ExitStatus status;
  status.code = code;
  return status;
}
// The status is wrapped in the same way as RunPlannedCommand wraps it, so the check has to find it
// through the error chain and not at the top.
Error ExitedWith(int code) {
  return Error::Wrap("ssh failed", process::ExitError(Exited(code)));
}

TEST(SSHConnectionFailed, NeedsExit255AndAConnectionLine) {
  struct Case {
    const char* name;
    Error error;
    std::string stderr_text;
    bool want;
  };
  // The rows that expect false each break one condition: the exit code, the presence of a status,
  // the presence of a known line, or its place at the start of the line. The banner row carries
  // "\r\n" and so depends on the trimming.
  const Case cases[] = {
      {"connect", ExitedWith(255), "ssh: connect to host h port 22: Connection refused\n", true},
      {"kex", ExitedWith(255), "kex_exchange_identification: read: Connection reset\n", true},
      {"old identification", ExitedWith(255), "ssh_exchange_identification: closed\n", true},
      {"banner", ExitedWith(255),
       "Connection timed out during banner exchange\r\nConnection to h port 22 timed out", true},
      {"indented among others", ExitedWith(255),
       "warning: something\n   ssh: connect to host h port 1: refused  \n", true},
      {"authentication refused", ExitedWith(255), "root@h: Permission denied (publickey).\n",
       false},
      {"exit 1 after a connect line", ExitedWith(1), "ssh: connect to host h port 22: x\n", false},
      {"the remote command's own 255", ExitedWith(255), "", false},
      {"no exit status", Error("ssh failed: context canceled"),
       "ssh: connect to host h port 22: x", false},
      {"the line must begin with it", ExitedWith(255), "note: ssh: connect to host h\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SSHConnectionFailed(c.error, c.stderr_text), c.want);
  }
}

// Real children through the process's own launcher, in a temporary directory.
class RunPlannedCommandTest : public ::testing::Test {
 protected:
  // Without `errors` the child writes to the test's own standard error, unless the command has an
  // Output.
  Status Run(const PlannedCommand& command, ByteWriter* errors = nullptr) {
    return RunPlannedCommand(Context::Background(), launcher_, errors, command);
  }
  // Both streams of the script end in `output_`, in the order in which the script writes them,
  // unless a test redirects one of them.
  PlannedCommand Shell(std::string script) {
    return PlannedCommand{.Output = &output_writer_, .Name = "sh", .Args = {"-c", script}};
  }

  process::PosixProcessLauncher launcher_;
  vorn::testing::ScopedTempDir temp_{"vorn-runner"};
  const std::string dir_ = temp_.path();
  // Must stay declared before `output_writer_`, which is built from it; members are initialised in
  // the order of their declaration.
  std::string output_;
  StringWriter output_writer_{output_};
};

TEST_F(RunPlannedCommandTest, EnvironmentIsInheritedOrOverridden) {
  // Set in the test process itself, since a command without overrides passes the tool's
  // environment on as it is.
  ASSERT_EQ(::setenv("VORN_RUNNER_TEST", "inherited", 1), 0);
  PlannedCommand command{.Output = &output_writer_, .Name = "env"};
  ASSERT_THAT(Run(command), IsOk());
  EXPECT_THAT(output_, HasSubstr("VORN_RUNNER_TEST=inherited\n"));

  // The program is found on the tool's PATH although the child's PATH is /x.
  output_.clear();
  // PATH replaces an inherited variable, NEW adds one, and BARE has no "=" and must not reach the
  // child.
  command.Env = {"PATH=/x", "NEW=1", "BARE"};
  ASSERT_THAT(Run(command), IsOk());
  std::vector<std::string> want;
  for (const std::string& entry : EnvironmentWithOverrides(ProcessEnvironment(), command.Env)) {
    if (entry != "BARE") want.push_back(entry);
  }
  std::vector<std::string> got;
  for (std::string_view line : gosem::SplitString(output_, "\n")) {
    if (!line.empty()) got.emplace_back(line);
  }
  // Comparing whole lists also checks the order: the inherited variables first, then PATH and NEW
  // at the end.
  EXPECT_EQ(got, want);
  ASSERT_EQ(::unsetenv("VORN_RUNNER_TEST"), 0);
}

TEST_F(RunPlannedCommandTest, InputPrecedence) {
  vorn::testing::WriteFile(dir_ + "/in", "from file");
  vorn::testing::WriteFile(dir_ + "/tty", "from the tool");
  // The tool's own standard input, for the interactive case.
  const int saved = ::dup(0);
  // The file stands in for a terminal. An interactive command inherits descriptor 0, so that
  // descriptor of the test process is what has to be replaced.
  const int tty = ::open((dir_ + "/tty").c_str(), O_RDONLY);
  ASSERT_GE(tty, 0);
  ASSERT_EQ(::dup2(tty, 0), 0);
  ::close(tty);
  struct Case {
    const char* name;
    std::string stdin_text;
    bool from_file;
    bool interactive;
    std::string want;
  };
  // Each source is tried alone and then against the weaker ones. The three sources hold different
  // texts, so the output shows which one was used.
  const Case cases[] = {
      {"nothing", "", false, false, ""},
      {"the text", "text", false, false, "text"},
      {"the file", "", true, false, "from file"},
      {"the text over the file", "text", true, false, "text"},
      {"interactive over both", "text", true, true, "from the tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A child shares the read position of an inherited descriptor, so a `cat` that read it to the
    // end would leave nothing for a later reader. Every row therefore starts at the beginning of
    // the file.
    ASSERT_EQ(::lseek(0, 0, SEEK_SET), 0);
    output_.clear();
    PlannedCommand command = Shell("cat");
    command.Stdin = c.stdin_text;
    if (c.from_file) command.StdinPath = dir_ + "/in";
    command.Interactive = c.interactive;
    EXPECT_THAT(Run(command), IsOk());
    EXPECT_EQ(output_, c.want);
  }
  // Gives the test process its original standard input back for the tests that follow.
  ASSERT_EQ(::dup2(saved, 0), 0);
  ::close(saved);
}

TEST_F(RunPlannedCommandTest, StdoutPathTakesStandardOutputOnly) {
  // A umask of 022 lets a wrong mode show: a file created with 0644 would stay 0644 and fail the
  // check below, while under 077 it would become 0600 and pass.
  const mode_t old_umask = ::umask(022);
  PlannedCommand command = Shell("echo out; echo err >&2");
  command.StdoutPath = dir_ + "/out";
  // The old content is longer than "out\n", so its rest would still be in the file if opening did
  // not truncate it.
  vorn::testing::WriteFile(command.StdoutPath, "an older and longer content\n");
  ::chmod(command.StdoutPath.c_str(), 0600);
  ASSERT_THAT(Run(command), IsOk());
  EXPECT_EQ(vorn::testing::ReadFile(command.StdoutPath), "out\n");
  // Output is set as well, but loses standard output to the file and keeps only standard error.
  EXPECT_EQ(output_, "err\n");

  // The second run uses a path that does not exist yet, because the mode matters when the file is
  // created.
  command.StdoutPath = dir_ + "/new";
  ASSERT_THAT(Run(command), IsOk());
  struct stat st {};
  ASSERT_EQ(::stat(command.StdoutPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ::umask(old_umask);
}

TEST_F(RunPlannedCommandTest, FilesThatCannotBeOpened) {
  PlannedCommand command = Shell("echo never");
  command.StdinPath = dir_ + "/missing";
  EXPECT_THAT(Run(command), ErrorIs("open command input \"" + dir_ + "/missing\": open " + dir_ +
                                    "/missing: no such file or directory"));
  // The input has to open this time, or the command would fail before it reaches the output path.
  vorn::testing::WriteFile(dir_ + "/in", "x");
  command.StdinPath = dir_ + "/in";
  command.StdoutPath = dir_ + "/no/such/out";
  EXPECT_THAT(Run(command), ErrorIs("open command output \"" + dir_ + "/no/such/out\": open " +
                                    dir_ + "/no/such/out: no such file or directory"));
  // The script would have printed "never"; an empty output shows that neither failure started it.
  EXPECT_EQ(output_, "");
}

TEST_F(RunPlannedCommandTest, AFailedProgramKeepsItsExitStatus) {
  const Status ran = Run(Shell("exit 3"));
  ASSERT_THAT(ran, ErrorIs("sh failed: exit status 3"));
  // The status must be reachable through the "sh failed" wrapping, since the retry check and the
  // tool's own exit code both depend on it.
  const auto* status = ran.error().As<process::ExitStatus>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(status->ExitCode(), 3);

  // Here the search on PATH fails, so no child is started, yet the error has the same "NAME
  // failed: " form as one from a program that ran.
  EXPECT_THAT(Run(PlannedCommand{.Name = "vorn-no-such-program"}),
              ErrorIs("vorn-no-such-program failed: exec: \"vorn-no-such-program\": executable "
                      "file not found in $PATH"));
}

TEST_F(RunPlannedCommandTest, CancellationKillsTheProgram) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The pause gives `sleep` time to start, so that the cancellation meets a running program.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(200ms);
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const Status ran = RunPlannedCommand(ctx, launcher_, nullptr,
                                       PlannedCommand{.Name = "sleep", .Args = {"30"}});
  const auto took = std::chrono::steady_clock::now() - start;
  // The join comes before the assertions: a failed ASSERT leaves the function, and destroying a
  // thread that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(ran.has_value());
  EXPECT_THAT(ran.error().message(), ::testing::StartsWith("sleep failed: "));
  // Far below the 30 seconds the program asked for, so the run can only have ended early through
  // the cancellation.
  EXPECT_LT(took, 5s);
}

TEST_F(RunPlannedCommandTest, ADescendantHoldingStandardErrorDoesNotHoldTheRun) {
  std::string errors;
  StringWriter errors_writer(errors);
  const auto start = std::chrono::steady_clock::now();
  // The shell exits at once with 0, but the background `sleep` has inherited the pipe behind
  // `errors_writer` and keeps it open for 30 seconds.
  const Status ran = Run(PlannedCommand{.Name = "sh", .Args = {"-c", "echo started >&2; sleep 30 & exit 0"}},
                         &errors_writer);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(ran, IsOk());
  EXPECT_EQ(errors, "started\n");
  // The lower bound shows that the run did wait for the pipe, close to the 5 seconds of the wait
  // delay; the upper bound shows that it did not wait for `sleep` to end. The margins allow for a
  // slow machine.
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 15s);
}

TEST(RunPlanStep, PrintsTheDescriptionAndNamesTheFailure) {
  // A command that matches "fail" gets exit status 4 and the others succeed, so no program is
  // started here.
  testing::RecordingRunner runner({{.match = "fail", .exit_status = 4}});
  std::string out;
  StringWriter writer(out);
  const PlanStep ok{.Description = "Show Docker disk usage", .Command = {.Name = "ssh"}};
  ASSERT_THAT(RunPlanStep(Context::Background(), runner, &writer, ok), IsOk());
  // The capital "Ä" checks that lowering the description also works outside ASCII, while the
  // printed line keeps its capitals.
  const PlanStep failing{.Description = "Upload ÄRGER File",
                         .Command = {.Name = "scp", .Args = {"fail"}}};
  EXPECT_THAT(RunPlanStep(Context::Background(), runner, &writer, failing),
              ErrorIs("upload ärger file: scp failed: exit status 4"));
  EXPECT_EQ(out, "Show Docker disk usage...\nUpload ÄRGER File...\n");
  EXPECT_THAT(RunPlanStep(Context::Background(), runner, nullptr, ok), IsOk());
  // Two steps with a writer and one without: the failing step counts too, as it did reach the
  // runner.
  EXPECT_EQ(runner.commands().size(), 3u);
}

// A scripted ssh in a directory of its own: every run appends a line to its count file, then
// the script prints `stderr_line` to standard error and exits with `status`.
class ScriptedSSHTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripted directory goes in front, so a search for "ssh" finds the script first, while
    // the script can still find the ordinary programs.
    ASSERT_EQ(::setenv("PATH", (dir_ + "/bin:" + path_.value_or("/usr/bin:/bin")).c_str(), 1), 0);
  }
  void TearDown() override { ::setenv("PATH", path_.value_or("/usr/bin:/bin").c_str(), 1); }
  void Script(std::string_view stderr_line, int status) {
    // The text is placed between single quotes in the script, so `stderr_line` must not contain
    // one itself. The count line comes first and is appended, which makes each start leave one
    // line whatever the exit status is.
    vorn::testing::WriteFile(
        dir_ + "/bin/ssh",
        "#!/bin/sh\necho run >>\"" + dir_ + "/count\"\nprintf '%s\\n' '" +
            std::string(stderr_line) + "' >&2\nexit " + std::to_string(status) + "\n");
    // The search on PATH accepts only executable files, so the script needs its execute bits.
    ASSERT_EQ(::chmod((dir_ + "/bin/ssh").c_str(), 0755), 0);
  }
  int Attempts() const {
    const std::string count = vorn::testing::ReadFile(dir_ + "/count");
    return static_cast<int>(std::count(count.begin(), count.end(), '\n'));
  }
  Status RunWithRetry(const Context& ctx) {
    const PlannedCommand command{.Name = "ssh"};
    // The tail is passed on directly, without the copy to standard error that OSCommandRunner
    // adds, and the notices go to a string that the tests can compare.
    return RunSSHWithRetry(ctx, clock_, "ssh", notices_writer_, [&](ByteWriter& tail) {
      return RunPlannedCommand(ctx, launcher_, &tail, command);
    });
  }

  process::PosixProcessLauncher launcher_;
  clock::FakeClock clock_;
  vorn::testing::ScopedTempDir temp_{"vorn-retry"};
  const std::string dir_ = temp_.path();
  std::string notices_;
  StringWriter notices_writer_{notices_};
  // Read while the fixture is constructed, before SetUp changes PATH, so TearDown can restore the
  // value from before the test.
  const std::optional<std::string> path_ = LookupProcessEnv("PATH");
};

TEST_F(ScriptedSSHTest, ConnectionFailuresAreRetriedThreeTimes) {
  Script("ssh: connect to host h port 22: Connection refused", 255);
  // Sleeping moves the fake clock forward by itself, so the 17 seconds of waits take no real time.
  clock_.set_advance_on_sleep(true);
  EXPECT_THAT(RunWithRetry(Context::Background()), ErrorIs("ssh failed: exit status 255"));
  // One first attempt and three retries; the last failure is returned without a further wait or
  // notice.
  EXPECT_EQ(Attempts(), 4);
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 5s, 10s));
  EXPECT_EQ(notices_,
            "ssh could not connect; retrying in 2s (retry 1 of 3)...\n"
            "ssh could not connect; retrying in 5s (retry 2 of 3)...\n"
            "ssh could not connect; retrying in 10s (retry 3 of 3)...\n");
}

TEST_F(ScriptedSSHTest, OtherFailuresAreFinal) {
  struct Case {
    const char* name;
    const char* line;
    int status;
    const char* want;
  };
  // The first row has the right status with the wrong text, the second the right text with the
  // wrong status. Neither may be retried.
  const Case cases[] = {
      {"authentication", "root@h: Permission denied (publickey).", 255,
       "ssh failed: exit status 255"},
      {"exit 1 after a connect line", "ssh: connect to host h port 22: refused", 1,
       "ssh failed: exit status 1"},
  };
  clock_.set_advance_on_sleep(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir_ + "/count").c_str());
    // Rewritten for every row; the count file is removed just before, because the script only ever
    // appends to it.
    Script(c.line, c.status);
    EXPECT_THAT(RunWithRetry(Context::Background()), ErrorIs(c.want));
    EXPECT_EQ(Attempts(), 1);
  }
  EXPECT_EQ(notices_, "");
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(ScriptedSSHTest, CancellationDuringAWaitReturnsThePreviousError) {
  Script("ssh: connect to host h port 22: Connection refused", 255);
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread canceller([&] {
    // The fake clock does not advance by itself in this test, so the first wait blocks. The
    // cancellation is sent once that wait is seen, which places it between the first attempt and
    // the second without depending on timing.
    if (clock_.AwaitWaiters(1)) cancel.Cancel();
  });
  EXPECT_THAT(RunWithRetry(ctx), ErrorIs("ssh failed: exit status 255"));
  canceller.join();
  EXPECT_EQ(Attempts(), 1);
  // The notice is written before the wait, so it appears although the announced retry does not
  // take place.
  EXPECT_EQ(notices_, "ssh could not connect; retrying in 2s (retry 1 of 3)...\n");
}

TEST_F(ScriptedSSHTest, TheRunnerRetriesHostProgramsUnlessTheirOutputIsTaken) {
  Script("ssh: connect to host h port 22: Connection refused", 255);
  clock_.set_advance_on_sleep(true);
  OSCommandRunner runner(launcher_, clock_);
  // The command has no Output, so its standard error is copied to the tail and the connection line
  // leads to retries.
  EXPECT_THAT(runner.Run(Context::Background(), PlannedCommand{.Name = "ssh"}),
              ErrorIs("ssh failed: exit status 255"));
  EXPECT_EQ(Attempts(), 4);

  // With Output set the standard error never reaches the tail.
  ::unlink((dir_ + "/count").c_str());
  std::string output;
  StringWriter output_writer(output);
  EXPECT_THAT(runner.Run(Context::Background(), PlannedCommand{.Output = &output_writer, .Name = "ssh"}),
              ErrorIs("ssh failed: exit status 255"));
  // The same script and status now give a single attempt, because the line went to `output` and
  // the check saw an empty tail.
  EXPECT_EQ(Attempts(), 1);
  EXPECT_EQ(output, "ssh: connect to host h port 22: Connection refused\n");

  // Other programs run once.
  ::unlink((dir_ + "/count").c_str());
  // The same script named by its path is not one of the host program names, so it runs once
  // despite the connection line.
  EXPECT_THAT(runner.Run(Context::Background(), PlannedCommand{.Name = dir_ + "/bin/ssh"}),
              ErrorIs(dir_ + "/bin/ssh failed: exit status 255"));
  EXPECT_EQ(Attempts(), 1);
  // All three waits come from the first run; the other two added none.
  EXPECT_EQ(clock_.sleeps().size(), 3u);
}

}  // namespace
}  // namespace vorn::deployc
