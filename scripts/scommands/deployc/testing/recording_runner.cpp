/*
 * Stands in for a real command runner: Run stores the command, looks for the first usable answer
 * in the table and plays back its output and exit status. One mutex guards both the record and the
 * countdown of the answers, so commands may come from several threads.
 */
#include "scripts/scommands/deployc/testing/recording_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "platform/base/errno_error.h"
#include "platform/process/exit_status.h"

namespace vorn::deployc::testing {

namespace {

Status WriteFile(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  DescriptorWriter writer(fd, path);
  const Status written = writer.Write(data);
  ::close(fd);
  return written;
}

}  // namespace

std::string RecordingRunner::Line(const PlannedCommand& command) {
  std::string line = command.Name;
  // Name "ssh" with arguments "-p" and "22" gives "ssh -p 22", so a match may span several
  // arguments.
  for (const std::string& arg : command.Args) line += " " + arg;
  return line;
}

Status RecordingRunner::Run(const Context& ctx, const PlannedCommand& command) {
  {
    const std::scoped_lock lock(mu_);
    commands_.push_back(command);
  }
  // Recorded before this check, a command refused by an ended context still shows up in
  // commands().
  VORN_TRY(ctx.Check(), command.Name + " failed");
  const std::string line = Line(command);
  // A copy taken under the lock, so the output below is written without holding it.
  std::optional<RunnerAnswer> found;
  {
    const std::scoped_lock lock(mu_);
    for (RunnerAnswer& answer : answers_) {
      // With times = 2 the first match leaves 1 and the second -1; a third command falls through
      // to later answers.
      if (answer.times < 0 || line.find(answer.match) == std::string::npos) continue;
      // A counted answer's last use leaves it at -1: used up.
      if (answer.times > 0 && --answer.times == 0) answer.times = -1;
      found = answer;
      break;
    }
  }
  if (found) {
    const RunnerAnswer& answer = *found;
    // Output comes before the status, so a failing answer can deliver bytes too.
    if (!answer.stdout_bytes.empty()) {
      if (!command.StdoutPath.empty()) {
        VORN_TRY(WriteFile(command.StdoutPath, answer.stdout_bytes), "");
      } else if (command.Output != nullptr) {
        VORN_TRY(command.Output->Write(answer.stdout_bytes), "");
      }
    }
    if (answer.exit_status == 0) return Ok();
    process::ExitStatus status;
    status.code = answer.exit_status;
    return Fail(Error::Wrap(command.Name + " failed", process::ExitError(std::move(status))));
  }
  return Ok();
}

std::vector<PlannedCommand> RecordingRunner::commands() const {
  const std::scoped_lock lock(mu_);
  return commands_;
}

}  // namespace vorn::deployc::testing
