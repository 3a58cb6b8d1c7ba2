/*
 * Exercises the launcher against real programs and reads back what the kernel shows of them: exit
 * statuses, pipe contents, /proc entries and pidfds. Many tests go through Shell, which wraps a
 * script in a Command, then compare the Expected<Result> that Run returns, where a failed child
 * appears as an ExitStatus inside the error. Tests of cancellation hang a ToWriter on standard
 * output, so that the child's own first output triggers the cancel at a known point of its life.
 * Timing checks bracket Run with steady_clock readings and compare them with grace_period or
 * wait_delay. HolderOfAChild and ChildrenEndWithAKilledParent form a pair: the second runs this
 * same binary again, filtered to the first, and kills it.
 */
#include "platform/process/posix_process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/process_env.h"
#include "platform/process/detached.h"
#include "platform/process/exit_status.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::process {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;

// The script is one argument after "-c", so tests can find its text again as args[1]. Inside it
// `$$` is the pid of the launched process itself, which is how tests learn the child's pid.
Command Shell(std::string script) {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// A fatal assertion here only leaves this helper, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop the test as well.
void WriteExecutable(const std::string& path, const std::string& text, mode_t mode = 0755) {
  // The stream is a temporary: it is flushed and closed at the end of this statement. Linux
  // refuses to execute a file that is still open for writing, so a stream kept open could make the
  // launch fail.
  std::ofstream(path, std::ios::binary) << text;
  // chmod sets the exact bits whatever the umask is, which a mode given at creation would not.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// True when `pid` is no child of ours any more: reaped, so no zombie is left behind.
bool Reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Waits up to `limit` for the process behind `pidfd` to end.
bool Ended(int pidfd, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process terminates, and this works for processes that are
  // not our children, where waitpid would fail.
  pollfd fd{pidfd, POLLIN, 0};
  // A timeout gives 0 and an error gives -1, so both count as not ended.
  return poll(&fd, 1, static_cast<int>(limit.count())) == 1;
}

// A child ended by a signal has code -1 and the signal's number, while a plain exit has its code
// and signal 0. The scripts signal `$$`, so it is the launched shell itself that dies and not some
// child of it.
TEST(PosixProcessLauncher, ReportsExitStatusLikeGo) {
  struct Case {
    std::string name;
    Command command;
    std::string want_error;  // empty: success
    int want_code;
    int want_signal;
  };
  const Command true_command{.program = "/bin/true"};
  const Command false_command{.program = "/bin/false"};
  const Case cases[] = {
      {"true", true_command, "", 0, 0},
      {"false", false_command, "exit status 1", 1, 0},
      {"exit 3", Shell("exit 3"), "exit status 3", 3, 0},
      {"exit 255", Shell("exit 255"), "exit status 255", 255, 0},
      {"killed", Shell("kill -KILL $$"), "signal: killed", -1, SIGKILL},
      {"terminated", Shell("kill -TERM $$"), "signal: terminated", -1, SIGTERM},
      {"interrupt", Shell("kill -INT $$"), "signal: interrupt", -1, SIGINT},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Result> result = launcher.Run(Context::Background(), c.command);
    // A successful run has no error to look into, so the remaining checks apply to failures only.
    if (c.want_error.empty()) {
      ASSERT_THAT(result, IsOk());
      EXPECT_EQ(result->exit_code, 0);
      continue;
    }
    ASSERT_THAT(result, ErrorIs(c.want_error));
    // As gives a null pointer when the error holds no ExitStatus, hence the check before it is
    // read.
    const auto* status = result.error().As<ExitStatus>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code, c.want_code);
    EXPECT_EQ(status->signal, c.want_signal);
  }
}

TEST(PosixProcessLauncher, CapturesBothStreams) {
  PosixProcessLauncher launcher;
  const Expected<Result> result =
      launcher.Run(Context::Background(), Shell("printf 'to out'; printf 'to err' >&2"));
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout, "to out");
  EXPECT_EQ(result->captured_stderr, "to err");
  EXPECT_FALSE(result->stdout_truncated);
  EXPECT_FALSE(result->stderr_truncated);
}

// With an error there is no Result to hold the output, so the text read before exit 4 has to
// travel in the ExitStatus.
TEST(PosixProcessLauncher, FailedChildKeepsItsOutputInTheError) {
  PosixProcessLauncher launcher;
  const Expected<Result> result =
      launcher.Run(Context::Background(), Shell("echo partial; echo broken >&2; exit 4"));
  ASSERT_THAT(result, ErrorIs("exit status 4"));
  const auto* status = result.error().As<ExitStatus>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->captured_stdout, "partial\n");
  EXPECT_EQ(status->captured_stderr, "broken\n");
}

// Under kReturnAnyExit a nonzero code is a value: exit 5 comes back as a Result with exit_code 5
// where the default policy would give the error "exit status 5".
TEST(PosixProcessLauncher, ReturnAnyExitPolicyGivesTheCode) {
  PosixProcessLauncher launcher;
  Command command = Shell("echo seen; exit 5");
  command.exit_policy = ExitPolicy::kReturnAnyExit;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 5);
  EXPECT_EQ(result->captured_stdout, "seen\n");

  // A signal is no exit status: still an error.
  command = Shell("kill -KILL $$");
  command.exit_policy = ExitPolicy::kReturnAnyExit;
  EXPECT_THAT(launcher.Run(Context::Background(), command), ErrorIs("signal: killed"));
}

// The fixed seed yields the same bytes on each run, so a failure can be repeated. The range 0 to
// 255 includes NUL and newline, which would expose code that treats the stream as text.
std::string RandomText(std::size_t size) {
  std::mt19937 gen(42);
  // The distribution is over int because the standard does not allow it for character types; the
  // cast below narrows each value.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(byte(gen));
  return text;
}

// A child that fills one pipe while the launcher might be blocked on the other, or on
// writing its input, would hang a launcher that does not serve all of them at once.
TEST(PosixProcessLauncher, DrainsLargeOutputOnBothPipesWithoutDeadlock) {
  // 6 * 1024 * 1024 is the 6291456 written in the scripts, far above the 64 KiB a Linux pipe holds
  // by default. The child therefore blocks in write until someone reads.
  constexpr std::size_t kSize = 6 * 1024 * 1024;
  struct Case {
    std::string name;
    std::string script;
    std::size_t want_out;
    std::size_t want_err;
  };
  // The first two scripts fill one stream completely before touching the other, so a launcher that
  // read the streams one after the other would pass one case and hang in the other. The third
  // writes to both together, and its `wait` keeps the shell alive until the background head is
  // done.
  const Case cases[] = {
      {"stderr first", "head -c 6291456 /dev/zero >&2; head -c 6291456 /dev/zero", kSize, kSize},
      {"stdout first", "head -c 6291456 /dev/zero; head -c 6291456 /dev/zero >&2", kSize, kSize},
      {"both at once", "head -c 6291456 /dev/zero & head -c 6291456 /dev/zero >&2; wait", kSize,
       kSize},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Result> result = launcher.Run(Context::Background(), Shell(c.script));
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->captured_stdout, std::string(c.want_out, '\0'));
    EXPECT_EQ(result->captured_stderr, std::string(c.want_err, '\0'));
  }
}

TEST(PosixProcessLauncher, FeedsLargeInputWhileDrainingBothOutputs) {
  const std::string input = RandomText(6 * 1024 * 1024);
  // tee sends its input to both outputs, so input, stdout and stderr are all under way at once. If
  // the launcher wrote the whole input before reading, tee would block on its full outputs and
  // stop reading.
  Command command = Shell("tee /dev/stderr");
  command.stdin_from = StringInput{input};
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of random bytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(result->captured_stdout == input) << "stdout differs";
  EXPECT_TRUE(result->captured_stderr == input) << "stderr differs";
}

TEST(PosixProcessLauncher, StandardInputSources) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // The text is 17 bytes long and fits in the pipe's buffer, so this write completes although
  // nobody reads yet.
  ASSERT_EQ(write(fds[1], "from a descriptor", 17), 17);
  // cat sees end of file only when no write end is left. With this one still open the descriptor
  // case would wait forever.
  close(fds[1]);
  struct Case {
    std::string name;
    Input input;
    std::string want;
  };
  const Case cases[] = {
      {"string", StringInput{"line one\nline two"}, "line one\nline two"},
      {"empty string", StringInput{""}, ""},
      {"none", NoInput{}, ""},
      {"descriptor", Fd{fds[0]}, "from a descriptor"},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cat with no arguments copies standard input to standard output, so the captured text is
    // exactly what the child was fed. For the empty and absent inputs it must meet end of file at
    // once instead of waiting.
    Command command{.program = "cat"};
    command.stdin_from = c.input;
    const Expected<Result> result = launcher.Run(Context::Background(), command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->captured_stdout, c.want);
  }
  // The caller's descriptor is the caller's: still open.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  close(fds[0]);
}

TEST(PosixProcessLauncher, ChildThatIgnoresItsInputIsNoError) {
  Command command{.program = "/bin/true"};
  // 8 MiB cannot fit in the pipe, and /bin/true exits without reading. The launcher is thus left
  // with unsent input and no reader, a broken pipe that must neither fail the run nor kill this
  // process with SIGPIPE.
  command.stdin_from = StringInput{std::string(8 * 1024 * 1024, 'x')};
  PosixProcessLauncher launcher;
  EXPECT_THAT(launcher.Run(Context::Background(), command), IsOk());
}

TEST(PosixProcessLauncher, Environment) {
  struct Case {
    std::string name;
    Command command;
    EnvBase base;
    std::vector<EnvVar> env;
    std::string want;
  };
  const Command env_program{.program = "env"};  // found on our PATH: the child has none
  // `env` prints the environment it received, so the kEmpty cases compare all of it. Entries apply
  // in order: A=1 then A=2 leaves A=2, and A=1 followed by nullopt leaves nothing. `${HOME+home}`
  // prints "home" only when HOME is set, so that case needs HOME in the environment of the test
  // run; `${HOME-unset}` tells a removed variable from an empty one.
  const Case cases[] = {
      {"explicit list",
       env_program,
       EnvBase::kEmpty,
       {{"FOO", "bar"}, {"EMPTY", ""}},
       "FOO=bar\nEMPTY=\n"},
      {"nothing at all", env_program, EnvBase::kEmpty, {}, ""},
      {"later entry wins", env_program, EnvBase::kEmpty, {{"A", "1"}, {"A", "2"}}, "A=2\n"},
      {"set then removed", env_program, EnvBase::kEmpty, {{"A", "1"}, {"A", std::nullopt}}, ""},
      {"inherit plus override",
       Shell("echo \"$VORN_PROBE ${HOME+home}\""),
       EnvBase::kInherit,
       {{"VORN_PROBE", "set"}},
       "set home\n"},
      {"inherit minus one",
       Shell("echo \"${HOME-unset}\""),
       EnvBase::kInherit,
       {{"HOME", std::nullopt}},
       "unset\n"},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command command = c.command;
    command.env_base = c.base;
    command.env = c.env;
    const Expected<Result> result = launcher.Run(Context::Background(), command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->captured_stdout, c.want);
  }
}

TEST(PosixProcessLauncher, ProgramIsLookedUpOnTheChildsPath) {
  ScopedTempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteExecutable(dir.path() + "/vorn-probe", "#!/bin/sh\necho probe\n"));
  PosixProcessLauncher launcher;

  Command command{.program = "vorn-probe"};
  // The directory that does not exist comes first, so the search must go on past an entry that
  // fails. The probe is found only if the PATH given to the child is the one searched.
  command.env = {{"PATH", "/nonexistent:" + dir.path()}};
  const Expected<Result> found = launcher.Run(Context::Background(), command);
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(found->captured_stdout, "probe\n");

  // Our own PATH does not have it.
  const Expected<Result> missing =
      launcher.Run(Context::Background(), Command{.program = "vorn-probe"});
  EXPECT_THAT(missing, ErrorIs("exec: \"vorn-probe\": executable file not found in $PATH"));
  EXPECT_THAT(missing, HasError(ErrorCode::kNotFound));
}

TEST(PosixProcessLauncher, ProgramsThatCannotStart) {
  ScopedTempDir dir;
  // Mode 0644 has no execute bit for anyone, so exec is refused even when the tests run as root.
  ASSERT_NO_FATAL_FAILURE(WriteExecutable(dir.path() + "/plain", "echo never\n", 0644));
  // Executable, but with neither a binary header nor a "#!" line. A shell, or execvp, would fall
  // back to running it with sh; here the kernel's format error has to come through.
  ASSERT_NO_FATAL_FAILURE(
      WriteExecutable(dir.path() + "/garbage", "echo no interpreter line\n", 0755));
  struct Case {
    std::string program;
    std::string want;
    ErrorCode want_code;
  };
  // The wording depends on the slash. A name without one, the empty name included, is searched for
  // on PATH and fails as "exec: ... not found in $PATH"; a name with one is executed directly and
  // fails as "fork/exec" with the system's reason.
  const Case cases[] = {
      {"vorn-no-such-program", "exec: \"vorn-no-such-program\": executable file not found in $PATH",
       ErrorCode::kNotFound},
      {"", "exec: \"\": executable file not found in $PATH", ErrorCode::kNotFound},
      {"/nonexistent/prog", "fork/exec /nonexistent/prog: no such file or directory",
       ErrorCode::kNotFound},
      {dir.path() + "/plain", "fork/exec " + dir.path() + "/plain: permission denied",
       ErrorCode::kPermissionDenied},
      {dir.path() + "/garbage", "fork/exec " + dir.path() + "/garbage: exec format error",
       ErrorCode::kUnknown},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Expected<Result> result =
        launcher.Run(Context::Background(), Command{.program = c.program});
    EXPECT_THAT(result, ErrorIs(c.want));
    EXPECT_THAT(result, HasError(c.want_code));
  }
}

TEST(PosixProcessLauncher, WorkingDirectory) {
  ScopedTempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteExecutable(dir.path() + "/here", "#!/bin/sh\necho here\n"));
  PosixProcessLauncher launcher;

  Command pwd{.program = "pwd"};
  pwd.dir = dir.path();
  const Expected<Result> result = launcher.Run(Context::Background(), pwd);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout, dir.path() + "\n");

  // A relative program path is relative to the working directory.
  Command relative{.program = "./here"};
  relative.dir = dir.path();
  const Expected<Result> ran = launcher.Run(Context::Background(), relative);
  ASSERT_THAT(ran, IsOk());
  EXPECT_EQ(ran->captured_stdout, "here\n");

  struct Case {
    std::string dir;
    std::string want;
  };
  // The program is valid in both cases, so the message must name chdir and the directory. "here"
  // exists but is a regular file, which separates "not a directory" from "no such file or
  // directory".
  const Case bad[] = {
      {dir.path() + "/missing", "chdir " + dir.path() + "/missing: no such file or directory"},
      {dir.path() + "/here", "chdir " + dir.path() + "/here: not a directory"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.dir);
    Command command{.program = "/bin/true"};
    command.dir = c.dir;
    EXPECT_THAT(launcher.Run(Context::Background(), command), ErrorIs(c.want));
  }
}

TEST(PosixProcessLauncher, OutputToFiles) {
  ScopedTempDir dir;
  const std::string log = dir.path() + "/log.txt";
  struct Case {
    std::string script;
    ToFile::Mode mode;
    std::string want;
  };
  // The cases share one log file and must run in this order: the second expects the lines of the
  // first to be there still, and the third shows kTruncate dropping all three.
  const Case cases[] = {
      {"echo one; echo two >&2", ToFile::Mode::kAppend, "one\ntwo\n"},
      {"echo three", ToFile::Mode::kAppend, "one\ntwo\nthree\n"},
      {"echo four", ToFile::Mode::kTruncate, "four\n"},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Command command = Shell(c.script);
    command.stdout_to = ToFile{log, c.mode};
    // Standard error appends to the file that standard output also has open. Append mode puts each
    // write at the current end, so "two" lands after "one" instead of over it.
    command.stderr_to = ToFile{log, ToFile::Mode::kAppend};
    const Expected<Result> result = launcher.Run(Context::Background(), command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->captured_stdout, "");
    EXPECT_EQ(ReadFile(log), c.want);
  }

  Command command = Shell("echo lost");
  // The parent directory is missing, so opening the target fails, and the error names the open and
  // its path rather than the shell.
  command.stdout_to = ToFile{dir.path() + "/no/such/dir/out"};
  EXPECT_THAT(launcher.Run(Context::Background(), command),
              ErrorIs("open " + dir.path() + "/no/such/dir/out: no such file or directory"));
}

// Reads what is in the pipe behind `read_fd` once its writers are gone.
std::string Drain(int read_fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  // read returns 0 only when every write end is closed. A caller that still holds one would block
  // here, so it must close its own copy first.
  while ((n = read(read_fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST(PosixProcessLauncher, OutputsThatAreNotCaptured) {
  PosixProcessLauncher launcher;
  Command command = Shell("echo gone; echo gone too >&2");
  command.stdout_to = Discard{};
  command.stderr_to = Discard{};
  const Expected<Result> discarded = launcher.Run(Context::Background(), command);
  ASSERT_THAT(discarded, IsOk());
  EXPECT_EQ(discarded->captured_stdout, "");
  EXPECT_EQ(discarded->captured_stderr, "");

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  command = Shell("echo to descriptor");
  // An Fd is lent to the launcher: the same fds[1] is used again after this run and closed by the
  // test itself.
  command.stdout_to = Fd{fds[1]};
  ASSERT_THAT(launcher.Run(Context::Background(), command), IsOk());

  // Our own standard error, pointed at the same pipe for the duration of the run.
  const int saved_stderr = dup(STDERR_FILENO);
  ASSERT_GE(saved_stderr, 0);
  ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  command = Shell("echo to our stderr >&2");
  command.stderr_to = Inherit{};
  const Expected<Result> inherited = launcher.Run(Context::Background(), command);
  // Restored before any assertion, so that failure messages reach the real standard error. This
  // also drops the pipe's write end that descriptor 2 stood for; otherwise Drain would never see
  // end of file.
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  // The last write end in this process. The short lines of both runs have waited in the pipe's
  // buffer until now.
  close(fds[1]);
  ASSERT_THAT(inherited, IsOk());
  EXPECT_EQ(inherited->captured_stderr, "");
  EXPECT_EQ(Drain(fds[0]), "to descriptor\nto our stderr\n");
  close(fds[0]);
}

TEST(PosixProcessLauncher, WriterReceivesOutputInOrder) {
  std::string received;
  int calls = 0;
  // `-An` drops the offsets and `-v` stops od from folding repeated lines into "*", so the length
  // of the output depends only on the number of bytes and not on their random values.
  Command command = Shell("head -c 3000000 /dev/urandom | od -An -tx1 -v");
  command.stdout_to = ToWriter{[&](std::string_view chunk) {
    received.append(chunk);
    ++calls;
    return Ok();
  }};
  command.stderr_to = Capture{};
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout, "");
  // od prints 16 bytes per 49-byte line.
  EXPECT_EQ(received.size(), 3000000 / 16 * 49);
  // More than one call shows that output is handed over as it arrives instead of being collected
  // first.
  EXPECT_GT(calls, 1);
}

TEST(PosixProcessLauncher, FailingWriterStopsTheRun) {
  Command command{.program = "yes"};  // never ends by itself
  // The writer fails on its first chunk. As `yes` writes forever, Run can return only by ending
  // the child, and it must report the writer's error with its code, not the signal that ended the
  // child.
  command.stdout_to = ToWriter{
      [](std::string_view) -> Status { return Fail("disk full", ErrorCode::kResourceExhausted); }};
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  EXPECT_THAT(result, ErrorIs("disk full"));
  EXPECT_THAT(result, HasError(ErrorCode::kResourceExhausted));
}

TEST(PosixProcessLauncher, CaptureLimitTruncates) {
  Command command = Shell("head -c 100000 /dev/zero; head -c 10 /dev/zero >&2");
  // 100000 bytes against a limit of 1000 keep the first 1000 and set the flag. Below, 10 bytes
  // against a limit of 10 fit exactly and must not count as truncated.
  command.stdout_to = Capture{.limit_bytes = 1000};
  command.stderr_to = Capture{.limit_bytes = 10};
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout.size(), 1000u);
  EXPECT_TRUE(result->stdout_truncated);
  EXPECT_EQ(result->captured_stderr.size(), 10u);
  EXPECT_FALSE(result->stderr_truncated);
}

// The pids a child prints, one per line, as they arrive.
std::vector<pid_t> ParsePids(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline reaches end of file when the last line has no newline yet, and such a line is left
    // out because its number may be incomplete. For "123\n45" the result is just 123; the 45 may
    // turn out to be 4567 when the next chunk comes.
    if (!in.eof()) pids.push_back(static_cast<pid_t>(std::stol(line)));
  }
  return pids;
}

// The process group of a live process, from /proc/<pid>/stat (after the parenthesised name:
// state, ppid, pgrp).
pid_t GroupOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Searches for the last parenthesis because a process name may itself contain spaces and
  // parentheses. After "12 (a) b)" the fields continue with the state.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  // If a field is missing, pgrp keeps the value 0, which matches no real group in the comparison.
  rest >> state >> ppid >> pgrp;
  return pgrp;
}

TEST(PosixProcessLauncher, CancellationEndsTheWholeProcessTree) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The shell prints its own pid and those of two background children, then waits.
  Command command = Shell("echo $$; sleep 100 & echo $!; sleep 100 & echo $!; wait");
  std::string printed;
  std::vector<int> pidfds;
  pid_t leader = 0;
  // The writer runs inside the launcher's loop on the thread that called Run, so it can change
  // these locals without a lock.
  command.stdout_to = ToWriter{[&](std::string_view chunk) -> Status {
    printed.append(chunk);
    const std::vector<pid_t> pids = ParsePids(printed);
    // Chunks may split the three lines anywhere, so all text so far is parsed again each time. The
    // check for empty pidfds makes the block run once even if more output follows.
    if (pids.size() == 3 && pidfds.empty()) {
      leader = pids[0];
      for (const pid_t pid : pids) {
        EXPECT_EQ(GroupOf(pid), leader) << "pid " << pid;
        // Opened before the cancel, while the processes are alive. A pidfd stays tied to its
        // process, whereas the bare pid could be given to another one after the kill.
        pidfds.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      }
      cancel.Cancel();
    }
    return Ok();
  }};
  PosixProcessLauncher launcher;
  const auto start = std::chrono::steady_clock::now();
  const Expected<Result> result = launcher.Run(ctx, command);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_THAT(result, HasError(ErrorCode::kCancelled));
  EXPECT_TRUE(result.error().Is(ErrCanceled()));
  // The child did die of a signal, but the caller asked for the cancellation, so the error must be
  // the context's and carry no ExitStatus.
  EXPECT_EQ(result.error().As<ExitStatus>(), nullptr);
  EXPECT_NE(leader, getpgrp());
  EXPECT_LT(elapsed, command.grace_period) << "SIGTERM alone should have ended the tree";
  ASSERT_EQ(pidfds.size(), 3u);
  for (const int pidfd : pidfds) {
    ASSERT_GE(pidfd, 0);
    EXPECT_TRUE(Ended(pidfd, std::chrono::seconds(5)));
    close(pidfd);
  }
  // Checked for the leader only: the two sleeps are children of the shell and are reaped by
  // whoever adopts them.
  EXPECT_TRUE(Reaped(leader));
}

TEST(PosixProcessLauncher, ChildIgnoringTermIsKilledAfterTheGracePeriod) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  // SIG_IGN is inherited: neither the shell nor sleep reacts to SIGTERM.
  Command command = Shell("trap '' TERM; echo ready; sleep 100");
  command.grace_period = std::chrono::milliseconds(300);
  // Cancels on "ready", which the shell prints after setting the trap. An earlier SIGTERM would
  // end it by default action and the grace period would go untested.
  command.stdout_to = ToWriter{[&](std::string_view) -> Status {
    cancel.Cancel();
    return Ok();
  }};
  PosixProcessLauncher launcher;
  const auto start = std::chrono::steady_clock::now();
  const Expected<Result> result = launcher.Run(ctx, command);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(!result && result.error().Is(ErrCanceled()));
  // At least 300 ms shows that SIGKILL did not come early; under 5 seconds shows that it came at
  // all, since the sleep alone would last 100.
  EXPECT_GE(elapsed, command.grace_period);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(PosixProcessLauncher, DeadlineEndsTheChild) {
  // The deadline of 200 ms is far shorter than the sleep of 100 seconds, so nothing but the
  // context can end this run in time.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(ctx, Shell("sleep 100"));
  ASSERT_THAT(result, HasError(ErrorCode::kDeadlineExceeded));
  EXPECT_TRUE(result.error().Is(ErrDeadlineExceeded()));
  EXPECT_EQ(result.error().message(), "context deadline exceeded");
}

TEST(PosixProcessLauncher, ContextEndsAPipeHeldOpenAfterTheChildExited) {
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  PosixProcessLauncher launcher;
  // The shell exits at once; its background child keeps standard output open.
  const Expected<Result> result = launcher.Run(ctx, Shell("sleep 100 & echo started"));
  EXPECT_THAT(result, HasError(ErrorCode::kDeadlineExceeded));
}

TEST(PosixProcessLauncher, WaitDelayEndsAPipeHeldOpenAfterTheChildExited) {
  // The shell prints its background child's pid and exits 3 at once; the child keeps both
  // output pipes open.
  Command command = Shell("sleep 100 & echo $!; echo err >&2; exit 3");
  // Without this policy exit 3 would be an error, and the test could not show that giving up on
  // the pipes still yields the child's own code and output.
  command.exit_policy = ExitPolicy::kReturnAnyExit;
  command.wait_delay = std::chrono::milliseconds(100);
  PosixProcessLauncher launcher;
  const auto start = std::chrono::steady_clock::now();
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->captured_stderr, "err\n");
  // The lower bound shows that the pipes were given the whole delay after the exit; the upper one
  // shows that the run did not wait for the 100 second sleep.
  EXPECT_GE(elapsed, *command.wait_delay);
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  const std::vector<pid_t> pids = ParsePids(result->captured_stdout);
  ASSERT_EQ(pids.size(), 1u);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pids[0], 0));
  if (pidfd >= 0) {  // already gone when it cannot be opened
    EXPECT_TRUE(Ended(pidfd, std::chrono::seconds(5))) << "the background child lives on";
    close(pidfd);
  }
}

TEST(PosixProcessLauncher, WaitDelayDoesNotCutOutputThatEnds) {
  // Output that ends with the child is read whole however short the delay.
  Command command = Shell("head -c 300000 /dev/zero; echo done >&2");
  command.wait_delay = std::chrono::milliseconds(1);
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(Context::Background(), command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout.size(), 300000u);
  EXPECT_EQ(result->captured_stderr, "done\n");
}

TEST(PosixProcessLauncher, WaitDelayShortensTheGracePeriod) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  Command command = Shell("trap '' TERM; echo ready; sleep 100");
  // The shell ignores SIGTERM, so SIGKILL has to end it. Finishing sooner than grace_period shows
  // that the shorter wait_delay of 100 ms set the moment.
  command.wait_delay = std::chrono::milliseconds(100);
  command.stdout_to = ToWriter{[&](std::string_view) -> Status {
    cancel.Cancel();
    return Ok();
  }};
  PosixProcessLauncher launcher;
  const auto start = std::chrono::steady_clock::now();
  const Expected<Result> result = launcher.Run(ctx, command);
  EXPECT_TRUE(!result && result.error().Is(ErrCanceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, command.grace_period);
}

TEST(PosixProcessLauncher, StoppedChildIsStillTerminated) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  Command command = Shell("echo $$; kill -STOP $$");
  std::string printed;
  command.stdout_to = ToWriter{[&](std::string_view chunk) -> Status {
    printed.append(chunk);
    const std::vector<pid_t> pids = ParsePids(printed);
    // Without a complete line the pid is not known yet, so the writer returns and waits for the
    // next chunk.
    if (pids.size() != 1) return Ok();
    // Cancel only once the shell has stopped itself: SIGTERM alone would wait for a SIGCONT.
    siginfo_t info{};
    // Blocks until the shell has stopped. WNOWAIT leaves that state change unconsumed, so the
    // launcher's own waiting on the same child is not disturbed.
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pids[0]), &info, WSTOPPED | WNOWAIT), 0);
    cancel.Cancel();
    return Ok();
  }};
  PosixProcessLauncher launcher;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(launcher.Run(ctx, command), HasError(ErrorCode::kCancelled));
  // A stopped process acts on SIGTERM only once it is continued. Ending within the grace period
  // means that it did not take the later SIGKILL.
  EXPECT_LT(std::chrono::steady_clock::now() - start, command.grace_period);
}

TEST(PosixProcessLauncher, EndedContextStartsNothing) {
  ScopedTempDir dir;
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Cancelled before Run is called, so the file that the script would create shows whether a child
  // was started.
  cancel.Cancel();
  PosixProcessLauncher launcher;
  const Expected<Result> result = launcher.Run(ctx, Shell("touch " + dir.path() + "/ran"));
  EXPECT_THAT(result, HasError(ErrorCode::kCancelled));
  EXPECT_NE(access((dir.path() + "/ran").c_str(), F_OK), 0);
}

TEST(PosixProcessLauncher, ChildIsReaped) {
  PosixProcessLauncher launcher;
  // The three ways to end (success, nonzero exit, signal) must all leave no zombie. Each script
  // prints its pid first, as the Result may be replaced by an error.
  const Command commands[] = {Shell("echo $$"), Shell("echo $$; exit 7"),
                              Shell("echo $$; kill -KILL $$")};
  for (const Command& command : commands) {
    SCOPED_TRACE(command.args[1]);
    std::string printed;
    Command probe = command;
    probe.stdout_to = ToWriter{[&](std::string_view chunk) -> Status {
      printed.append(chunk);
      return Ok();
    }};
    // The last two commands fail by design, and their pid comes through the writer, so the outcome
    // of Run is not needed.
    IgnoreError(launcher.Run(Context::Background(), probe), "only the reaping is checked");
    const std::vector<pid_t> pids = ParsePids(printed);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(Reaped(pids[0]));
  }
}

// Restores the signal mask and the SIGPIPE disposition this test changes.
class SignalStateGuard {
 public:
  SignalStateGuard() {
    // With a null new mask the call changes nothing and just stores the current one; the first
    // argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    sigaction(SIGPIPE, nullptr, &sigpipe_);
  }
  // Runs on leaving the test's scope, also when an ASSERT returns early. The mask belongs to the
  // calling thread and the disposition to the whole process, so later tests would otherwise
  // inherit both.
  ~SignalStateGuard() {
    sigaction(SIGPIPE, &sigpipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  sigset_t mask_;
  // The word struct is required, since sigaction is also the name of a function.
  struct sigaction sigpipe_;
};

std::string StatusLine(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the key match whole: "Cpus_allowed" does not pick up the line
    // "Cpus_allowed_list:".
    if (line.starts_with(key + ":")) return line;
  }
  return "";
}

TEST(PosixProcessLauncher, ChildStartsWithCleanSignalStateAndOwnGroup) {
  // Declared before the changes below, so it saves the state as it was before them.
  const SignalStateGuard guard;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // Blocked signals and ignored ones normally survive fork and exec. The child can show a clean
  // state only if the launcher resets both.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, nullptr), 0);

  PosixProcessLauncher launcher;
  // cat is started directly, so /proc/self is the launched process. A shell in between could
  // change signal state of its own.
  const Expected<Result> status =
      launcher.Run(Context::Background(), Command{.program = "cat", .args = {"/proc/self/status"}});
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(StatusLine(status->captured_stdout, "SigBlk"), "SigBlk:\t0000000000000000");
  // glibc's posix_spawn (and so its system() and popen()) leaves its two reserved signals,
  // 32 and 33, ignored in every child; every signal a program can use is at its default.
  const std::string ignored = StatusLine(status->captured_stdout, "SigIgn");
  ASSERT_TRUE(ignored.starts_with("SigIgn:\t")) << ignored;
  // "SigIgn:\t" is 8 characters, and the rest is a hexadecimal mask in which signal n is bit n -
  // 1. Signals 32 and 33 are thus bits 31 and 32, together 0x180000000.
  const unsigned long long mask = std::stoull(ignored.substr(8), nullptr, 16);
  constexpr unsigned long long kGlibcReserved = (1ULL << 31) | (1ULL << 32);
  EXPECT_EQ(mask & ~kGlibcReserved, 0u) << ignored;

  const Expected<Result> stat =
      launcher.Run(Context::Background(), Command{.program = "cat", .args = {"/proc/self/stat"}});
  ASSERT_THAT(stat, IsOk());
  std::istringstream fields(stat->captured_stdout);
  pid_t pid = 0;
  // The pid is the first field of stat. The group is read after the last parenthesis, as in
  // GroupOf, from a process that has already ended by now.
  fields >> pid;
  std::istringstream rest(stat->captured_stdout.substr(stat->captured_stdout.rfind(')') + 1));
  std::string state;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  rest >> state >> ppid >> pgrp;
  EXPECT_EQ(pgrp, pid) << "the child leads its own group";
}

TEST(PosixProcessLauncher, OnlyStandardDescriptorsReachTheChild) {
  // A descriptor opened without O_CLOEXEC, as a careless library would.
  const int leaked = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 60);
  ASSERT_GE(leaked, 60);
  PosixProcessLauncher launcher;
  const std::string probe = "/proc/self/fd/" + std::to_string(leaked);
  const Expected<Result> result =
      launcher.Run(Context::Background(),
                   Shell("test -e " + probe +
                         " && echo open || echo closed; test -e /proc/self/fd/2 && echo 2"));
  close(leaked);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout, "closed\n2\n");
}

TEST(PosixProcessLauncher, RejectsMalformedCommands) {
  struct Case {
    std::string name;
    Command command;
    std::string want;
  };
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and be
  // just "a". Arguments are counted from 1 after the program, so this one is argument 2.
  Command nul_arg{.program = "/bin/echo", .args = {"ok", std::string("a\0b", 3)}};
  Command nul_value{.program = "/bin/true"};
  nul_value.env = {{"X", std::string("a\0b", 3)}};
  Command bad_name{.program = "/bin/true"};
  // A name with "=" cannot be represented: "A=B" with value "c" would reach the child as A with
  // the value "B=c".
  bad_name.env = {{"A=B", "c"}};
  Command empty_name{.program = "/bin/true"};
  empty_name.env = {{"", "c"}};
  Command no_writer{.program = "/bin/true"};
  // A ToWriter holding no function has nowhere to send output, so it is rejected like the other
  // malformed commands.
  no_writer.stdout_to = ToWriter{};
  const Case cases[] = {
      {"nul in argument", nul_arg, "exec: \"/bin/echo\": argument 2 contains a NUL byte"},
      {"nul in value", nul_value, "exec: \"/bin/true\": the value of \"X\" contains a NUL byte"},
      {"= in name", bad_name, "invalid environment variable name \"A=B\""},
      {"empty name", empty_name, "invalid environment variable name \"\""},
      {"writer without function", no_writer,
       "standard output goes to a writer without a write function"},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Result> result = launcher.Run(Context::Background(), c.command);
    EXPECT_THAT(result, ErrorIs(c.want));
    EXPECT_THAT(result, HasError(ErrorCode::kInvalidArgument));
  }
}

TEST(PosixProcessLauncher, ConcurrentRunsStayApart) {
  PosixProcessLauncher launcher;
  constexpr int kThreads = 8;
  std::vector<std::string> outputs(kThreads);
  {
    // The jthreads join when this block ends, so every output is complete before the comparison
    // below reads it.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // Each thread writes its own element of a vector that keeps its size, so no lock is needed.
      // `i` is captured by value because the loop goes on changing it.
      threads.emplace_back([&launcher, &outputs, i] {
        // tr turns the zero bytes into the thread's own letter, 'a' for thread 0 up to 'h' for
        // thread 7. A byte that strayed between runs would show as a wrong letter.
        Command command = Shell("head -c 200000 /dev/zero | tr '\\0' " + std::string(1, 'a' + i));
        const Expected<Result> result = launcher.Run(Context::Background(), command);
        if (result) outputs[static_cast<std::size_t>(i)] = result->captured_stdout;
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[static_cast<std::size_t>(i)],
              std::string(200000, static_cast<char>('a' + i)));
  }
}

// Not a test of its own: the process that ChildrenEndWithAKilledParent starts and kills. It
// starts a child as VORN_TEST_HOLDER_MODE says (run, start or detached); the child writes
// "PID PARENT" to VORN_TEST_HOLDER_FILE and sleeps.
TEST(PosixProcessLauncher, HolderOfAChild) {
  const std::optional<std::string> mode = LookupProcessEnv("VORN_TEST_HOLDER_MODE");
  const std::optional<std::string> file = LookupProcessEnv("VORN_TEST_HOLDER_FILE");
  // In an ordinary run of all tests the variables are absent and this test skips itself instead of
  // sleeping for a minute.
  if (!mode || !file) GTEST_SKIP() << "started by ChildrenEndWithAKilledParent only";
  // The file is written under another name and then moved, so a watcher that sees it finds both
  // numbers in it. `exec` replaces the shell with sleep under the same pid, so the recorded pid is
  // that of the process that stays.
  const Command child =
      Shell("echo $$ $PPID >" + *file + ".new && mv " + *file + ".new " + *file +
            " && exec sleep 60");
  PosixProcessLauncher launcher;
  std::unique_ptr<Child> started;
  if (*mode == "run") {
    // Run blocks while the child sleeps, so this process is normally killed inside the call.
    ASSERT_THAT(launcher.Run(Context::Background(), child), IsOk());
  } else if (*mode == "start") {
    // Started from a thread that ends at once: the child must not end with it.
    std::thread([&] {
      Expected<std::unique_ptr<Child>> made = launcher.Start(Context::Background(), child);
      // Moved out to the test's scope: destroying the Child with the thread would reap the child
      // and end it for another reason than the one tested.
      if (made) started = std::move(*made);
    }).join();
    ASSERT_NE(started, nullptr);
  } else {
    ASSERT_THAT(StartDetached(launcher, child), IsOk());
  }
  // Keeps the parent alive for the started and detached children until it is killed; the limit of
  // 60 seconds stops it if nobody does.
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Whether `pid` has ended: gone, or dead and waiting for whoever adopted it to reap it.
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // For a process that is gone the file cannot be opened and the text stays empty, which the
  // search below turns into npos.
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  // The state letter follows ") ", hence paren + 2. The npos test must come first, or the substr
  // would be computed from a position that means nothing.
  return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

TEST(PosixProcessLauncher, ChildrenEndWithAKilledParent) {
  struct Case {
    std::string mode;
    bool outlives;
  };
  const Case cases[] = {{"run", false}, {"start", false}, {"detached", true}};
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedTempDir dir("holder");
    const std::string file = dir.path() + "/pids";
    // /proc/self/exe is this test binary, and the filter limits it to the one holder test.
    Command holder{.program = "/proc/self/exe",
                   .args = {"--gtest_filter=PosixProcessLauncher.HolderOfAChild"}};
    holder.env = {{"VORN_TEST_HOLDER_MODE", c.mode}, {"VORN_TEST_HOLDER_FILE", file}};
    holder.stdout_to = Discard{};
    holder.stderr_to = Discard{};
    Expected<std::unique_ptr<Child>> started = launcher.Start(Context::Background(), holder);
    ASSERT_THAT(started, IsOk());
    // Polls for up to 1000 * 10 ms, that is 10 seconds, and stops as soon as the renamed file
    // appears.
    for (int i = 0; i < 1000 && access(file.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t child = 0;
    pid_t parent = 0;
    std::istringstream(ReadFile(file)) >> child >> parent;
    ASSERT_GT(child, 0);
    ASSERT_GT(parent, 0);
    // Leaves time for a child wrongly tied to a short-lived thread to die, which matters in the
    // "start" case, where the starting thread is gone at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ProcessEnded(child)) << "the child runs while its parent does";
    // SIGKILL cannot be caught, so the holder gets no chance to clean up and the child's end must
    // come from the kernel.
    ASSERT_EQ(kill(parent, SIGKILL), 0);
    // Waits for the holder itself and reaps it, so the parent is certainly dead before the child
    // is watched.
    EXPECT_THAT((*started)->Wait(Context::Background()), ErrorIs("signal: killed"));
    // SIGKILL comes at once; one that outlives its parent is given a while to show it does.
    bool ended = false;
    // Up to 30 * 10 ms = 300 ms for a child that should survive and 300 * 10 ms = 3 s for one that
    // should end. The loop stops once ProcessEnded is true, and `ended` keeps the last answer.
    for (int i = 0; i < (c.outlives ? 30 : 300) && !(ended = ProcessEnded(child)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended, !c.outlives);
    // A survivor would sleep on for the rest of its minute, so the test ends it by its pid.
    if (!ended) kill(child, SIGKILL);
  }
}

}  // namespace
}  // namespace vorn::process
