#pragma once
// ProcessLauncher: the interface through which vorn runs child programs, and the Result of a
// run. PosixProcessLauncher is the real one; FakeProcessLauncher (testing/) scripts results.

#include <string>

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
};

}  // namespace vorn::process
