#pragma once
// ExitStatus: the error detail that says how a child process ended when it did not succeed,
// and ExitError, which builds the error a failed child is reported with.

#include <string>

#include "platform/base/error.h"

namespace vorn::process {

/// Carried by the error of a child that exited with a non-zero status or was killed by a
/// signal; found with `error.As<ExitStatus>()`. As an ExitCodeDetail it makes the tool exit
/// with `code`.
struct ExitStatus : ExitCodeDetail {
  /// The exit status, or -1 when a signal ended the child (exiting with -1 gives status 255,
  /// as it does for a Go program).
  int code = 0;
  /// The signal that ended the child, 0 when it exited.
  int signal = 0;
  bool core_dumped = false;
  /// Whatever the child wrote to captured streams before it ended (empty for other sinks).
  std::string captured_stdout;
  std::string captured_stderr;

  ~ExitStatus() override;
  int ExitCode() const override { return code; }
};

/// The text of an ended child's status, as Go's os.ProcessState prints it: "exit status 3",
/// "signal: killed", "signal: segmentation fault (core dumped)".
std::string DescribeExit(const ExitStatus& status);

/// An error (code kUnknown) whose message is DescribeExit(status) and which carries `status`.
Error ExitError(ExitStatus status);

}  // namespace vorn::process
