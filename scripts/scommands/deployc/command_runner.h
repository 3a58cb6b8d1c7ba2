#pragma once
// Planned commands and their runner: the one record that describes an outside program run
// (PlannedCommand), the described step that wraps it (PlanStep), the injectable runner
// (CommandRunner) with its production form over the process launcher (OSCommandRunner), and
// the connection-retry policy that ssh, scp and rsync run under.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::clock {
class Clock;
}
namespace vorn::process {
class ProcessLauncher;
}

namespace vorn::deployc {

/// One program to run; a plain value that builders return and callers adjust.
struct PlannedCommand {
  /// When set (not owned; it must outlive the run), receives both the standard output and
  /// the standard error of the program.
  ByteWriter* Output = nullptr;
  /// The program, looked up on the local search path.
  std::string Name;
  /// The arguments, passed as they are (no shell).
  std::vector<std::string> Args;
  /// The working directory; empty: the tool's own.
  std::string Dir;
  /// Environment overrides "NAME=value"; empty: the tool's environment unchanged.
  std::vector<std::string> Env;
  /// When not empty, fed to standard input.
  std::string Stdin;
  /// When not empty, a local file opened for reading and fed to standard input.
  std::string StdinPath;
  /// When not empty, a local file that receives standard output (created or truncated, 0600).
  std::string StdoutPath;
  /// When true, the program reads the tool's own standard input (interactive logins).
  bool Interactive = false;

  friend bool operator==(const PlannedCommand&, const PlannedCommand&) = default;
};

/// A described command: `Description` is a short capitalised phrase ("Show Docker disk
/// usage") that is printed before the command runs and names its failure.
struct PlanStep {
  std::string Description;
  PlannedCommand Command;

  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

/// Runs planned commands; every effect of a deployment command outside the tool goes
/// through one.
class CommandRunner {
 public:
  virtual ~CommandRunner();
  /// Runs `command` to completion; its failure as RunPlannedCommand words it.
  [[nodiscard]] virtual Status Run(const Context& ctx, const PlannedCommand& command) = 0;
};

/// The production runner: ssh, scp and rsync run under RunSSHWithRetry with their standard
/// error copied to the tool's standard error and to a fresh StderrTail per attempt (the retry
/// notices go to the tool's standard error as well); any other program runs once with the
/// tool's standard error. It keeps nothing between runs and may be shared across threads.
class OSCommandRunner final : public CommandRunner {
 public:
  /// `launcher` and `clock` (not owned) must outlive the runner.
  OSCommandRunner(process::ProcessLauncher& launcher, clock::Clock& clock)
      : launcher_(&launcher), clock_(&clock) {}
  [[nodiscard]] Status Run(const Context& ctx, const PlannedCommand& command) override;

 private:
  process::ProcessLauncher* launcher_;
  clock::Clock* clock_;
};

/// A byte buffer that keeps the last kBytes bytes written to it.
class StderrTail final : public ByteWriter {
 public:
  static constexpr std::size_t kBytes = 8192;
  /// Appends `chunk` and drops all but the last kBytes bytes; never fails.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  const std::string& String() const { return data_; }

 private:
  std::string data_;
};

/// `base` without the entries whose name (the text before the first "=") an override of
/// the form "NAME=value" names (exact comparison; base entries without "=" always stay), in
/// base order, followed by every override in its given order.
std::vector<std::string> EnvironmentWithOverrides(const std::vector<std::string>& base,
                                                  const std::vector<std::string>& overrides);

/// Runs `command` once through `launcher` and waits for it. Standard output is the tool's own;
/// standard error goes to `errors`, or to the tool's own standard error (an operating-system
/// file) when `errors` is null; both go to `command.Output` instead when it is set. When
/// `errors` is a writer (a tee or a buffer), the output pipes are waited for at most 5 seconds
/// after the program ended, so a descendant that holds them open (an SSH master left by
/// ControlPersist) cannot hold the run; that alone is no failure. The input is `Interactive`
/// (the tool's), else `Stdin`, else the file `StdinPath`, else nothing. The process group is
/// killed when `ctx` ends. Fails with "open command input %q: %w", "open command output %q:
/// %w" or "%s failed: %w" (the program name and the launcher's error, whose
/// process::ExitStatus stays in the chain so the tool exits with the child's status).
[[nodiscard]] Status RunPlannedCommand(const Context& ctx, process::ProcessLauncher& launcher,
                                       ByteWriter* errors, const PlannedCommand& command);

/// Runs `step`: writes "DESCRIPTION...\n" to `out` when it is given, then the command
/// through `runner`. A failure reads "description in lower case: " and the runner's error;
/// a failing write to `out` is returned as it is.
[[nodiscard]] Status RunPlanStep(const Context& ctx, CommandRunner& runner, ByteWriter* out,
                                 const PlanStep& step);

/// One run of a program whose standard error goes to the given writer.
using SSHAttempt = std::function<Status(ByteWriter& errors)>;

/// The retry policy of ssh, scp and rsync: runs `attempt` with a fresh StderrTail; when it
/// fails with SSHConnectionFailed, writes "%s could not connect; retrying in %s (retry %d of
/// %d)...\n" to `notices` and waits 2 s, 5 s, then 10 s on `clock` before the next, at most
/// 4 attempts. Returns the last attempt's result; a context that ends during a wait returns
/// the previous attempt's error at once.
[[nodiscard]] Status RunSSHWithRetry(const Context& ctx, clock::Clock& clock,
                                     std::string_view program, ByteWriter& notices,
                                     const SSHAttempt& attempt);

/// True when `error` carries a process::ExitStatus of 255 and a line of `stderr_text`
/// (white space trimmed) begins with "ssh: connect to host ", "kex_exchange_identification:"
/// or "ssh_exchange_identification:", or ends with "during banner exchange".
bool SSHConnectionFailed(const Error& error, std::string_view stderr_text);

}  // namespace vorn::deployc
