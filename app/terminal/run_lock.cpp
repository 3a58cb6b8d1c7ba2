/*
 * Runs a script block under a file lock, polling while the lock is busy. Run relies on the checks
 * in Validate, opens the working directory, takes the lock and calls RunBlock while `held` is
 * still in scope.
 */
#include "app/terminal/run_lock.h"

#include <memory>

#include "app/terminal/working_dir.h"
#include "platform/fs/file_system.h"

namespace vorn::terminal {

OptionFields<RunLockOptions> RunLockCommand::DescribeOptions() {
  using O = RunLockOptions;
  return OptionFields<O>()
      .Option("body", &O::body, "body", "Vorn block")
      .Option("path", &O::path, "path", "project-relative lock file")
      .Option("timeout", &O::timeout, "timeout", "maximum lock wait");
}

std::string RunLockCommand::Doc() const {
  return "run:lock --path=FILE [--timeout=0s] --body=SCRIPT\n"
         "Holds an OS lock through the entire block, including cleanup; never remove the lock "
         "file.\n";
}

Status RunLockCommand::Validate() {
  const RunLockOptions& o = options();
  if (o.body.empty() || !args().empty() || o.timeout.count() < 0 || o.path.empty()) {
    return Fail(InvalidCommandArguments(kInfo.name));
  }
  return Ok();
}

Status RunLockCommand::Run(const Context& ctx) {
  RunLockOptions& o = options();
  // Declared in this order so that leaving the function releases the lock (closing the lock
  // file) before it closes the working directory.
  VORN_ASSIGN_OR_RETURN(const WorkingDir working, OpenWorkingDir(ctx, o.path), "");
  // Fixed before the first attempt, so time spent on attempts counts towards the timeout as well
  // as the sleeps.
  const auto deadline = clock_->DeadlineAfter(o.timeout);
  std::unique_ptr<fs::FileLock> held;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(held, working.dir->TryLockFile(working.rel, 0600), "");
    // A null lock without an error means busy and is retried; a real error has already returned.
    if (held != nullptr) break;
    // Tested after an attempt, so a zero timeout still tries once. With 30ms and instant attempts,
    // tries fall at 0, 25 and 50ms, and the last one fails.
    if (o.timeout.count() == 0 || clock_->MonotonicNow() >= deadline) {
      return Fail("lock is busy", ErrorCode::kUnavailable);
    }
    VORN_TRY(clock_->SleepFor(ctx, kLockPollInterval), "");
  }
  return RunBlock(ctx, "body", std::move(o.body));
}

}  // namespace vorn::terminal
