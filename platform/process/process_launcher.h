#pragma once
// ProcessLauncher: the interface through which vorn runs child programs, the Result of a run
// and Child, a program left running to talk to. PosixProcessLauncher is the real one;
// FakeProcessLauncher (testing/) scripts results.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/command.h"

namespace vorn::process {

/// How a child that was run to the end fared.
struct Result {
  /// 0, or with ExitPolicy::kReturnAnyExit the child's exit status.
  int exit_code = 0;
  /// The child's output, for streams sent to Capture (empty otherwise).
  std::string captured_stdout;
  std::string captured_stderr;
  /// True when a Capture limit dropped part of the stream.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
};

/// An output stream of a started child.
enum class Stream { kStdout, kStderr };

/// What a started Child holds of an output stream that is not read, at most: past it, reading
/// the pipe pauses (the child waits on a full pipe, nothing is lost) until Read takes some, and
/// once Wait was called the rest is read and dropped. Capture::limit_bytes sets another bound.
inline constexpr std::size_t kChildOutputBytes = 1 << 20;

/// A child program that Start left running: its standard input is a pipe that Write feeds;
/// its standard output and error, where the Command sends them to Capture, are pipes that
/// Read takes from (other outputs go where the Command says, as for Run). It runs in a process
/// group of its own until it ends or the context it was started with ends: the group then
/// gets SIGTERM and, after Command::grace_period, SIGKILL, and the child is reaped, as Run
/// does, once an operation sees it: one that is waiting at once, otherwise the next one (the
/// child of a Child that is asked nothing more runs on until the Child is destroyed).
/// Meanwhile every operation also reads both captured outputs into their bounded buffers, so
/// a child that writes much to one stream while another is read does not stall.
///
/// One operation at a time: a Child is not for concurrent use, though each operation may
/// come from any thread. Every blocking operation stops when its own `ctx` ends, with that
/// context's error, and leaves the child running; when the context of Start ended, the child
/// is terminated and reaped first and the operation fails with that context's error, as
/// every later one does.
class Child {
 public:
  /// A child that is still running is killed with its whole process group (SIGKILL) and
  /// reaped; what it wrote and was not read is dropped.
  virtual ~Child();

  /// Writes all of `data` to the child's standard input, waiting while its pipe is full (a
  /// child that reads no more until its output, held at the bound, is taken keeps it waiting
  /// until a context ends: take its output between writes). Fails with "writing standard input: broken pipe" (an ErrnoDetail with EPIPE; this
  /// process gets no SIGPIPE) when nobody reads the pipe any more (the child exited or closed
  /// it), "writing standard input: file already closed" (kFailedPrecondition) after
  /// CloseInput or Wait, "writing standard input: <reason>" for any other failure of the
  /// pipe, and as every operation does when a context ends.
  [[nodiscard]] virtual Status Write(const Context& ctx, std::string_view data) = 0;

  /// Closes the child's standard input, so that it reads end of file. Closing again does
  /// nothing.
  virtual void CloseInput() = 0;

  /// What the child wrote next to `stream`: at least one byte and at most `max_bytes`,
  /// waiting until some is there; "" at the end of the stream (every process that held the
  /// pipe closed it), for a stream the Command does not capture, after Wait (which reports
  /// what was not read), and at once for a `max_bytes` of 0. Fails with "reading standard
  /// output: <reason>" (or "standard error") when the pipe fails, and as every operation does
  /// when a context ends.
  [[nodiscard]] virtual Expected<std::string> Read(const Context& ctx, Stream stream,
                                                   std::size_t max_bytes) = 0;

  /// Closes standard input and waits for the child to end, its captured outputs drained as
  /// Run drains them (Command::wait_delay applies), and reports how it ended as Run does: a
  /// Result whose captured streams hold what Read did not take (at most the bound, the rest
  /// dropped and the Result saying so), or an ExitError carrying ExitStatus (ExitPolicy
  /// applies). Fails as every operation does when a context ends; once the child has ended,
  /// every later call gives the same answer.
  [[nodiscard]] virtual Expected<Result> Wait(const Context& ctx) = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher();

  /// Runs `command` to its end and returns how it ended. Blocks the calling thread; safe to
  /// call from several threads at once.
  ///
  /// Fails with:
  /// - the context's own error (kCancelled / kDeadlineExceeded) when the context ends before
  ///   the child does: the child's whole process group is terminated and reaped first;
  /// - an ExitError ("exit status 3", "signal: killed") carrying ExitStatus when the child
  ///   exits non-zero (see ExitPolicy) or is killed by a signal;
  /// - kNotFound `exec: "name": executable file not found in $PATH` when the program is not
  ///   on the PATH, and "fork/exec <path>: <reason>" when it cannot be started;
  /// - "chdir <dir>: <reason>" or "open <path>: <reason>" when the working directory or an
  ///   output file is unusable;
  /// - the error of a ToWriter sink that failed.
  [[nodiscard]] virtual Expected<Result> Run(const Context& ctx, const Command& command) = 0;

  /// Starts `command` and returns the running child (see Child) without waiting for it; the
  /// child is terminated once `ctx` ends. Its standard input is always a pipe that
  /// Child::Write feeds. Safe to call from several threads at once.
  ///
  /// Fails as Run fails before a child runs (`ctx`'s error when it has ended already; the
  /// program not found or not started; the working directory or an output file unusable),
  /// and with "a started child takes standard input from Write, not from the command"
  /// (kInvalidArgument) when `stdin_from` is not NoInput, and "<stream> of a started child
  /// cannot go to a writer" (kInvalidArgument) for an output sent to a ToWriter, which only
  /// Run's own thread could serve.
  [[nodiscard]] virtual Expected<std::unique_ptr<Child>> Start(const Context& ctx,
                                                               const Command& command) = 0;
};

}  // namespace vorn::process
