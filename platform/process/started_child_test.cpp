// Children left running by PosixProcessLauncher::Start, against real programs: cat for the
// round trip of standard input and output, sh for standard error and exit statuses, and
// children that ignore their input for cancellation.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/errno_error.h"
#include "platform/process/exit_status.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"

namespace vorn::process {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using std::chrono::steady_clock;

// Runs real children through Start and checks what Read, Write, CloseInput and Wait report while a
// child lives and after it ends. The helpers come first: one makes shell commands, one starts a
// child or aborts, and others collect output, read a pid and check for reaping. Two contexts
// matter throughout. The one given to Start bounds the child's life, while the one given to an
// operation bounds that call alone, so tests pass the background context wherever the other is
// under test. Scripts print a line once their setup is done, and tests read that line before they
// act.
Command Shell(std::string script) {
  return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

// The launcher is a local that is gone on return, so the tests also rely on a Child outliving the
// launcher that started it.
std::unique_ptr<Child> StartOrDie(const Context& ctx, const Command& command) {
  PosixProcessLauncher launcher;
  Expected<std::unique_ptr<Child>> child = launcher.Start(ctx, command);
  VORN_CHECK(child.has_value(), "the child did not start");
  return std::move(*child);
}

// Reads `stream` until it holds `want` bytes or ends.
std::string ReadBytes(Child& child, Stream stream, std::size_t want) {
  std::string got;
  while (got.size() < want) {
    // Asks only for the bytes still missing, so output past `want` stays with the child for a
    // later Read or for Wait.
    Expected<std::string> chunk = child.Read(Context::Background(), stream, want - got.size());
    // An error ends the loop just as the end of the stream does. The caller then gets a short
    // string, and its comparison fails.
    if (!chunk || chunk->empty()) break;
    got += *chunk;
  }
  return got;
}

// The pid a child printed on its first line ("echo $$").
pid_t ReadPid(Child& child) {
  std::string line;
  while (!line.ends_with('\n')) {
    // Takes one byte at a time so that nothing after the newline is consumed. A stream that ends
    // or fails before the newline gives -1, which callers rule out before using the pid.
    Expected<std::string> chunk = child.Read(Context::Background(), Stream::kStdout, 1);
    if (!chunk || chunk->empty()) return -1;
    line += *chunk;
  }
  return static_cast<pid_t>(std::stol(line));
}

// The failure of `got`, if any, as a Status.
template <class T>
Status Outcome(const Expected<T>& got) {
  // Dropping the value lets the results of Read and Wait, which differ in type, be checked through
  // one variable.
  if (!got) return Fail(got.error());
  return Ok();
}

// True when `pid` is no child of ours any more: reaped, so no zombie is left behind.
bool Reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(StartedChild, CatEchoesWhatItIsWritten) {
  const std::unique_ptr<Child> cat = StartOrDie(Context::Background(), Command{.program = "cat"});
  // The second round shows that the child is still running and reading after it has answered once.
  for (const std::string line : {"first line\n", "second\n"}) {
    SCOPED_TRACE(line);
    ASSERT_THAT(cat->Write(Context::Background(), line), IsOk());
    EXPECT_EQ(ReadBytes(*cat, Stream::kStdout, line.size()), line);
  }
  cat->CloseInput();
  // Closing a second time must be harmless.
  cat->CloseInput();
  // With its input closed, cat reaches the end and exits, so the empty string here means end of
  // output, not a lack of data so far.
  EXPECT_THAT(cat->Read(Context::Background(), Stream::kStdout, 10), HasValue(""));
  const Expected<Result> result = cat->Wait(Context::Background());
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 0);
  // Both lines were already taken by Read, and Wait reports only what is left.
  EXPECT_EQ(result->captured_stdout, "");
  EXPECT_THAT(cat->Write(Context::Background(), "late"),
              ErrorIs("writing standard input: file already closed"));
}

TEST(StartedChild, WaitClosesTheInputAndKeepsWhatWasNotRead) {
  const std::unique_ptr<Child> cat = StartOrDie(Context::Background(), Command{.program = "cat"});
  ASSERT_THAT(cat->Write(Context::Background(), "never read\n"), IsOk());
  // The input is still open here. Unless Wait closed it, cat would go on waiting for more and this
  // call would not return.
  const Expected<Result> result = cat->Wait(Context::Background());
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->captured_stdout, "never read\n");
  EXPECT_FALSE(result->stdout_truncated);
  // The same answer again; what it reported is not there to read.
  EXPECT_EQ(cat->Wait(Context::Background())->captured_stdout, "never read\n");
  EXPECT_THAT(cat->Read(Context::Background(), Stream::kStdout, 10), HasValue(""));
}

TEST(StartedChild, ReportsStandardErrorAndExitLikeRun) {
  struct Case {
    std::string script;
    ExitPolicy policy;
    std::string want_error;  // empty: a Result
    int want_code;
  };
  // The exit policy decides only about exit codes: status 3 is an error under one policy and a
  // Result under the other. Death by a signal is an error even under kReturnAnyExit, with -1 as
  // the code.
  const Case cases[] = {
      {"echo out; echo err >&2", ExitPolicy::kNonZeroIsError, "", 0},
      {"echo out; echo err >&2; exit 3", ExitPolicy::kNonZeroIsError, "exit status 3", 3},
      {"echo out; echo err >&2; exit 3", ExitPolicy::kReturnAnyExit, "", 3},
      {"echo out; echo err >&2; kill -TERM $$", ExitPolicy::kReturnAnyExit,
       "signal: terminated", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Command command = Shell(c.script);
    command.exit_policy = c.policy;
    const std::unique_ptr<Child> child = StartOrDie(Context::Background(), command);
    // Takes exactly the four bytes of "err\n" and leaves standard output alone. That is why Wait
    // later reports "out\n" but an empty standard error.
    EXPECT_EQ(ReadBytes(*child, Stream::kStderr, 4), "err\n");
    const Expected<Result> result = child->Wait(Context::Background());
    if (c.want_error.empty()) {
      ASSERT_THAT(result, IsOk());
      EXPECT_EQ(result->exit_code, c.want_code);
      EXPECT_EQ(result->captured_stdout, "out\n");
      EXPECT_EQ(result->captured_stderr, "");
      continue;
    }
    ASSERT_THAT(result, ErrorIs(c.want_error));
    // The error carries the exit status as a detail, so the unread output is not lost when the run
    // counts as failed.
    const auto* status = result.error().As<ExitStatus>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code, c.want_code);
    EXPECT_EQ(status->captured_stdout, "out\n");
  }
}

TEST(StartedChild, EndOfItsContextTerminatesAChildThatIgnoresItsInput) {
  struct Case {
    std::string name;
    std::string script;
    bool cancel_while_idle;  // else from another thread while a Read runs
  };
  const Case cases[] = {
      {"ends on SIGTERM, cancelled while reading", "echo $$; exec sleep 100", false},
      {"ends on SIGTERM, cancelled while idle", "echo $$; exec sleep 100", true},
      // SIG_IGN is inherited: only SIGKILL after the grace period ends it.
      {"ignores SIGTERM", "trap '' TERM; echo $$; exec sleep 100", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This context goes to Start alone. The operations below use the background context, so a
    // kCancelled from them can only stem from the child's own context.
    auto [ctx, cancel] = Context::Background().WithCancel();
    Command command = Shell(c.script);
    // The time between SIGTERM and SIGKILL, kept short so that the child ignoring SIGTERM still
    // ends well within the bound checked below.
    command.grace_period = std::chrono::milliseconds(200);
    const std::unique_ptr<Child> child = StartOrDie(ctx, command);
    // `exec` keeps the pid, so the number printed by the shell is also that of sleep. Having read
    // it also proves that the trap, set before the echo, is in place when the cancellation comes.
    const pid_t pid = ReadPid(*child);
    ASSERT_GT(pid, 0);
    // sleep does not read this, so the child has input pending when it is ended.
    ASSERT_THAT(child->Write(Context::Background(), "unread input\n"), IsOk());
    const auto start = steady_clock::now();
    Status ended;
    if (c.cancel_while_idle) {
      cancel.Cancel();
      ended = Outcome(child->Wait(Context::Background()));
    } else {
      // The Read below is waiting when the cancellation comes, or sees it when it starts.
      std::jthread canceller([&cancel] { cancel.Cancel(); });
      ended = Outcome(child->Read(Context::Background(), Stream::kStdout, 10));
    }
    EXPECT_THAT(ended, HasError(ErrorCode::kCancelled));
    // Far below the 100 seconds of the sleep, so passing means the child was ended and did not run
    // out by itself.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    // Checked as soon as the failed operation has returned: by then the child must have been
    // waited for already.
    EXPECT_TRUE(Reaped(pid));
    // Every later operation fails the same way.
    EXPECT_THAT(child->Write(Context::Background(), "x"), HasError(ErrorCode::kCancelled));
    EXPECT_THAT(child->Wait(Context::Background()), HasError(ErrorCode::kCancelled));
  }
}

TEST(StartedChild, DeadlineOfItsContextEndsIt) {
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  const std::unique_ptr<Child> child = StartOrDie(ctx, Command{.program = "cat"});
  // Nothing is written and the input stays open, so cat neither prints nor exits. Only the 200 ms
  // deadline given to Start can end this Read.
  const Expected<std::string> read = child->Read(Context::Background(), Stream::kStdout, 10);
  ASSERT_THAT(read, HasError(ErrorCode::kDeadlineExceeded));
  EXPECT_EQ(read.error().message(), "context deadline exceeded");
}

TEST(StartedChild, EndOfAnOperationsContextLeavesTheChildRunning) {
  const std::unique_ptr<Child> cat = StartOrDie(Context::Background(), Command{.program = "cat"});
  auto [op, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  // The same silent cat as a child whose own context has no deadline: the Read gives up after 100
  // ms, and the Write and Read that follow must still work.
  EXPECT_THAT(cat->Read(op, Stream::kStdout, 10), HasError(ErrorCode::kDeadlineExceeded));
  ASSERT_THAT(cat->Write(Context::Background(), "still here\n"), IsOk());
  EXPECT_EQ(ReadBytes(*cat, Stream::kStdout, 11), "still here\n");
  EXPECT_THAT(cat->Wait(Context::Background()), IsOk());
}

TEST(StartedChild, LargeOutputIsHeldWithinItsBound) {
  // 3 << 20 is 3145728 bytes, far more than the 4096 held in the first part and more than the
  // default bound in the second.
  constexpr std::size_t kTotal = 3 << 20;
  const std::string script = "head -c " + std::to_string(kTotal) + " /dev/zero";
  // Read while it runs: nothing is lost, however little is held.
  {
    Command command = Shell(script);
    command.stdout_to = Capture{.limit_bytes = 4096};
    const std::unique_ptr<Child> child = StartOrDie(Context::Background(), command);
    std::size_t total = 0;
    for (;;) {
      // Asks for 1 MiB but gets at most the 4096 bytes that are held, so the whole output takes at
      // least 768 reads. The total shows that the child is made to wait when the buffer is full
      // and that no output is dropped.
      Expected<std::string> chunk = child->Read(Context::Background(), Stream::kStdout, 1 << 20);
      ASSERT_THAT(chunk, IsOk());
      if (chunk->empty()) break;
      EXPECT_LE(chunk->size(), 4096u);
      total += chunk->size();
    }
    EXPECT_EQ(total, kTotal);
    EXPECT_THAT(child->Wait(Context::Background()), IsOk());
  }
  // Not read: Wait keeps the bound and drops the rest.
  {
    const std::unique_ptr<Child> child = StartOrDie(Context::Background(), Shell(script));
    const Expected<Result> result = child->Wait(Context::Background());
    ASSERT_THAT(result, IsOk());
    // No limit was set on this command, so the default bound for a started child applies, and the
    // flag tells that output went missing.
    EXPECT_EQ(result->captured_stdout.size(), kChildOutputBytes);
    EXPECT_TRUE(result->stdout_truncated);
  }
}

TEST(StartedChild, WritingToAChildThatClosedItsInputIsAnError) {
  const std::unique_ptr<Child> child =
      StartOrDie(Context::Background(), Shell("exec 0<&-; echo closed; exec sleep 100"));
  // The echo runs after the shell has closed descriptor 0, so once this line is read the input is
  // known to have no reader.
  EXPECT_EQ(ReadBytes(*child, Stream::kStdout, 7), "closed\n");
  // Bigger than a pipe: the write cannot land in the buffer before the reader is seen gone.
  const Status written = child->Write(Context::Background(), std::string(1 << 20, 'x'));
  ASSERT_THAT(written, ErrorIs("writing standard input: broken pipe"));
  const auto* detail = written.error().As<ErrnoDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->errno_value, EPIPE);
  // A small write would fit in a pipe, yet it must fail too: the broken input is not tried afresh.
  EXPECT_THAT(child->Write(Context::Background(), "again"),
              ErrorIs("writing standard input: broken pipe"));

  const std::unique_ptr<Child> exited = StartOrDie(Context::Background(), Shell("exit 0"));
  // Waits for the end of standard output, which comes when the shell exits, so the write below
  // meets a child that is gone.
  EXPECT_THAT(exited->Read(Context::Background(), Stream::kStdout, 1), HasValue(""));
  EXPECT_THAT(exited->Write(Context::Background(), std::string(1 << 20, 'x')),
              ErrorIs("writing standard input: broken pipe"));
  // The failed write belongs to the writer. The child itself exited with 0, and Wait reports just
  // that.
  EXPECT_THAT(exited->Wait(Context::Background()), IsOk());
}

// The descriptors this process holds open.
std::size_t OpenDescriptors() {
  // Iterating opens a descriptor of its own, which is counted too. It adds one to each call, so
  // two counts can still be compared.
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST(StartedChild, DestroyingAnUnfinishedChildKillsAndReapsIt) {
  // Taken before the child exists, to be compared with the count after it is destroyed.
  const std::size_t descriptors = OpenDescriptors();
  const auto start = steady_clock::now();
  pid_t pid = -1;
  {
    // Leaving this block without Wait or a cancellation is the point: the destructor alone has to
    // end a child that ignores SIGTERM.
    const std::unique_ptr<Child> child =
        StartOrDie(Context::Background(), Shell("trap '' TERM; echo $$; exec sleep 100"));
    pid = ReadPid(*child);
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(Reaped(pid));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(OpenDescriptors(), descriptors);  // no pipe, pidfd or eventfd left behind
}

TEST(StartedChild, OutputsThatAreNotCapturedReadAsEnded) {
  Command command = Shell("echo dropped; echo kept >&2");
  command.stdout_to = Discard{};
  const std::unique_ptr<Child> child = StartOrDie(Context::Background(), command);
  // A discarded stream reads as ended at once and not as an error, while standard error keeps its
  // default capture and can be read.
  EXPECT_THAT(child->Read(Context::Background(), Stream::kStdout, 10), HasValue(""));
  EXPECT_EQ(ReadBytes(*child, Stream::kStderr, 5), "kept\n");
  EXPECT_THAT(child->Wait(Context::Background()), IsOk());
}

TEST(StartedChild, RefusesWhatOnlyRunCanServe) {
  struct Case {
    std::string name;
    Command command;
    std::string want;
  };
  // Each command breaks one rule only, so the expected message names the rule that refused it.
  Command with_input{.program = "cat", .stdin_from = StringInput{"x"}};
  Command with_writer{.program = "cat"};
  with_writer.stderr_to = ToWriter{[](std::string_view) { return Ok(); }};
  const Case cases[] = {
      {"input", with_input,
       "a started child takes standard input from Write, not from the command"},
      {"writer", with_writer, "standard error of a started child cannot go to a writer"},
      {"missing program", Command{.program = "no-such-program-vorn"},
       "exec: \"no-such-program-vorn\": executable file not found in $PATH"},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(launcher.Start(Context::Background(), c.command), ErrorIs(c.want));
  }
  auto [ended, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  // cat can be started, so only the ended context can be what fails here.
  EXPECT_THAT(launcher.Start(ended, Command{.program = "cat"}), HasError(ErrorCode::kCancelled));
}

}  // namespace
}  // namespace vorn::process
