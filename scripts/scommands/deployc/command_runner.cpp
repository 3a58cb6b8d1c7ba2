/*
 * Runs a planned command as a child process and turns its failure into a worded error that keeps
 * the exit status in its chain. OSCommandRunner::Run picks the path by program name: host programs
 * go through RunSSHWithRetry, which calls RunPlannedCommand once per attempt, and others go to
 * RunPlannedCommand directly. The retry decision depends on the child's standard error, which a
 * TeeWriter copies into a StderrTail that SSHConnectionFailed then reads. A command whose Output
 * is set takes that text away, so its tail stays empty and its first failure is final.
 */
#include "scripts/scommands/deployc/command_runner.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/strconv.h"
#include "platform/process/command.h"
#include "platform/process/exit_status.h"
#include "platform/process/look_path.h"
#include "platform/process/process_launcher.h"
#include "platform/process/stream_file.h"

namespace vorn::deployc {

namespace {

using namespace std::chrono_literals;

// Once a program whose standard error goes to a writer has ended, its pipes are closed at
// most this long after, whoever still holds them.
constexpr std::chrono::seconds kWaitDelay{5};

// The length of this array sets the number of retries, so three delays mean up to four attempts. A
// new entry changes both the limit and the total shown in the notices.
constexpr std::array<std::chrono::seconds, 3> kRetryDelays{2s, 5s, 10s};

// The programs that reach the deployment host and so run under the retry policy.
bool ReachesHost(std::string_view name) {
  // The whole name is compared, so a program given by path, such as "/usr/bin/ssh", does not match
  // and runs once.
  return name == "ssh" || name == "scp" || name == "rsync";
}

// The standard error of a host program: the tool's own and the attempt's tail. The tail comes
// first so that a failing standard error never hides what the connection test reads.
class TeeWriter final : public ByteWriter {
 public:
  TeeWriter(ByteWriter& first, ByteWriter& second) : first_(&first), second_(&second) {}
  [[nodiscard]] Status Write(std::string_view chunk) override {
    // A failure here returns before the second writer sees the chunk.
    VORN_TRY(first_->Write(chunk), "");
    return second_->Write(chunk);
  }

 private:
  ByteWriter* first_;
  ByteWriter* second_;
};

// The returned output refers to `writer`, which therefore has to stay alive until the launcher has
// finished the run.
process::Output ToWriter(ByteWriter& writer) { return process::ToWriter{ChunksTo(writer)}; }

}  // namespace

CommandRunner::~CommandRunner() = default;

Status StderrTail::Write(std::string_view chunk) {
  // A chunk this large replaces everything held, so the older bytes need not be looked at.
  if (chunk.size() >= kBytes) {
    data_.assign(chunk.substr(chunk.size() - kBytes));
    return Ok();
  }
  data_.append(chunk);
  // With 8192 bytes held, writing "end" makes 8195 and the first 3 are dropped. Before this trim
  // the buffer stays below twice kBytes, because larger chunks took the branch above.
  if (data_.size() > kBytes) data_.erase(0, data_.size() - kBytes);
  return Ok();
}

std::vector<std::string> EnvironmentWithOverrides(const std::vector<std::string>& base,
                                                  const std::vector<std::string>& overrides) {
  // The set holds views into `overrides`, whose strings are not changed while it is in use.
  std::set<std::string_view, std::less<>> keys;
  for (const std::string& entry : overrides) {
    const std::size_t eq = entry.find('=');
    // An override without "=" adds no name here, so it removes nothing from the base, yet it is
    // still appended at the end.
    if (eq != std::string::npos) keys.insert(std::string_view(entry).substr(0, eq));
  }
  std::vector<std::string> env;
  env.reserve(base.size() + overrides.size());
  for (const std::string& entry : base) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && keys.contains(std::string_view(entry).substr(0, eq))) {
      continue;
    }
    env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

Status RunPlannedCommand(const Context& ctx, process::ProcessLauncher& launcher,
                         ByteWriter* errors, const PlannedCommand& command) {
  // The message uses the name from the plan, even after the search below has put a full path into
  // `child.program`.
  const auto failed = [&](const Error& cause) {
    return Fail(Error::Wrap(command.Name + " failed", cause));
  };
  process::Command child{.program = command.Name, .args = command.Args, .dir = command.Dir};
  // The program is found on the tool's own search path, whatever PATH the overrides give it.
  if (command.Name.find('/') == std::string::npos) {
    Expected<std::string> found =
        process::LookPath(command.Name, LookupProcessEnv("PATH").value_or(""));
    if (!found) return failed(found.error());
    child.program = std::move(*found);
  }
  // The merged list already contains the tool's own variables, so the child starts from an empty
  // environment and gets just what is listed.
  if (!command.Env.empty()) {
    child.env_base = process::EnvBase::kEmpty;
    for (const std::string& entry : EnvironmentWithOverrides(ProcessEnvironment(), command.Env)) {
      // An entry without a name cannot be given to a child as a variable; the launcher's
      // environment holds only NAME=value entries.
      const std::size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      // The split is at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
      child.env.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
  }

  // The assignments from here on run from the weakest choice to the strongest, and a later one
  // replaces an earlier one. With both Output and StdoutPath set, standard output ends in the file
  // while standard error stays with Output.
  child.stdout_to = process::Inherit{};
  child.stderr_to = process::Inherit{};
  if (errors != nullptr) {
    child.stderr_to = ToWriter(*errors);
    child.wait_delay = kWaitDelay;
  }
  if (command.Output != nullptr) {
    child.stdout_to = ToWriter(*command.Output);
    child.stderr_to = ToWriter(*command.Output);
  }

  // Declared at function level, as is `output` below, because `child` receives just the descriptor
  // number and the file has to stay open until launcher.Run returns.
  std::optional<process::StreamFile> input;
  if (!command.StdinPath.empty()) {
    // The file is opened even if Stdin or Interactive takes its place further down, so a missing
    // file fails the command in any case. Opening it before the output file means that such a
    // failure leaves an existing output file untouched.
    Expected<process::StreamFile> opened = process::StreamFile::OpenForReading(command.StdinPath);
    if (!opened) {
      return Fail(Error::Wrap(
          fmt::format("open command input {}", gosem::Quote(command.StdinPath)), opened.error()));
    }
    input.emplace(std::move(*opened));
    child.stdin_from = process::Fd{input->fd()};
  }
  std::optional<process::StreamFile> output;
  if (!command.StdoutPath.empty()) {
    Expected<process::StreamFile> created = process::StreamFile::Create(command.StdoutPath, 0600);
    if (!created) {
      input.reset();
      return Fail(Error::Wrap(
          fmt::format("open command output {}", gosem::Quote(command.StdoutPath)),
          created.error()));
    }
    output.emplace(std::move(*created));
    child.stdout_to = process::Fd{output->fd()};
  }
  // These two lines must stay after the StdinPath block and in this order, as they give text
  // precedence over the file and the tool's own input precedence over both.
  if (!command.Stdin.empty()) child.stdin_from = process::StringInput{command.Stdin};
  if (command.Interactive) child.stdin_from = process::Inherit{};

  // A program that exited successfully while a descendant held its pipes is reported as
  // that exit once the wait delay closed them, so only real failures reach this.
  const Expected<process::Result> ran = launcher.Run(ctx, child);
  if (!ran) return failed(ran.error());
  return Ok();
}

Status RunPlanStep(const Context& ctx, CommandRunner& runner, ByteWriter* out,
                   const PlanStep& step) {
  // If the description cannot be written, the function returns here and the command is not
  // started.
  if (out != nullptr) VORN_TRY(out->Write(step.Description + "...\n"), "");
  const Status ran = runner.Run(ctx, step.Command);
  if (!ran) return Fail(Error::Wrap(gosem::ToLowerString(step.Description), ran.error()));
  return Ok();
}

Status RunSSHWithRetry(const Context& ctx, clock::Clock& clock, std::string_view program,
                       ByteWriter& notices, const SSHAttempt& attempt) {
  for (std::size_t retry = 0;; ++retry) {
    StderrTail tail;
    Status result = attempt(tail);
    // The order of the tests matters: `result.error()` is read only after a failure, and the size
    // check ends the loop before `kRetryDelays[retry]` could go out of range. With retry at 0, 1
    // and 2 the waits are 2, 5 and 10 seconds; at 3 the result is returned.
    if (result || retry == kRetryDelays.size() ||
        !SSHConnectionFailed(result.error(), tail.String())) {
      return result;
    }
    const std::chrono::seconds delay = kRetryDelays[retry];
    IgnoreError(notices.Write(fmt::format(
                    "{} could not connect; retrying in {} (retry {} of {})...\n", program,
                    gosem::FormatDuration(delay), retry + 1, kRetryDelays.size())),
                "a notice that cannot be shown does not change the retry");
    // When the wait is cut short, the caller gets the connection error, which says more than the
    // cancellation would.
    if (!clock.SleepFor(ctx, delay)) return result;
  }
}

bool SSHConnectionFailed(const Error& error, std::string_view stderr_text) {
  const process::ExitStatus* exit = error.As<process::ExitStatus>();
  // ssh exits with 255 for its own errors, but also when the remote command itself ends with 255.
  // The status alone is therefore not enough, and the lines below must confirm that no connection
  // came about.
  if (exit == nullptr || exit->signal != 0 || exit->code != 255) return false;
  for (const std::string_view raw : gosem::SplitString(stderr_text, "\n")) {
    // Trimming also removes the carriage return that ssh can put before the newline; with it left
    // on, the ends_with test below would miss "during banner exchange\r".
    const std::string_view line = gosem::TrimSpace(raw);
    if (line.starts_with("ssh: connect to host ") ||
        line.starts_with("kex_exchange_identification:") ||
        line.starts_with("ssh_exchange_identification:") ||
        line.ends_with("during banner exchange")) {
      return true;
    }
  }
  return false;
}

Status OSCommandRunner::Run(const Context& ctx, const PlannedCommand& command) {
  if (!ReachesHost(command.Name)) return RunPlannedCommand(ctx, *launcher_, nullptr, command);
  DescriptorWriter tool_stderr(2, "standard error");
  return RunSSHWithRetry(ctx, *clock_, command.Name, tool_stderr, [&](ByteWriter& tail) {
    // The tee is built anew for each attempt because each one brings its own tail. Passing a
    // writer also makes RunPlannedCommand set the wait delay.
    TeeWriter errors(tail, tool_stderr);
    return RunPlannedCommand(ctx, *launcher_, &errors, command);
  });
}

}  // namespace vorn::deployc
