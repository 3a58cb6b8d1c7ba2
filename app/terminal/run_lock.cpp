#include "app/terminal/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "app/terminal/working_dir.h"
#include "platform/base/errno_error.h"

namespace vorn::terminal {
namespace {

enum class LockAttempt { kTaken, kBusy };

// One non-blocking attempt at an exclusive advisory lock on the whole file. flock(2) locks
// belong to the open file description, so another open of the same file (in this process or
// another) finds the lock busy, and closing the descriptor releases it at the latest.
Expected<LockAttempt> TryFileLock(int fd) {
#if defined(__unix__) || defined(__APPLE__)
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kTaken;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockAttempt::kBusy;
    return Fail(ErrnoError("flock", "", errno));
  }
#else
  static_cast<void>(fd);
  return Fail("run:lock is unsupported on this platform", ErrorCode::kUnimplemented);
#endif
}

void ReleaseFileLock(int fd) {
#if defined(__unix__) || defined(__APPLE__)
  // Unlocking an fd we locked cannot fail in a way we could act on; closing releases it too.
  ::flock(fd, LOCK_UN);
#else
  static_cast<void>(fd);
#endif
}

// Releases a taken lock when it goes out of scope.
class HeldLock {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { ReleaseFileLock(fd_); }

 private:
  int fd_;
};

}  // namespace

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
  // Declared in this order so that leaving the function releases the lock, closes the lock
  // file and closes the directory handle, in that order.
  VORN_ASSIGN_OR_RETURN(const WorkingRoot working, OpenWorkingRoot(ctx, o.path), "");
  VORN_ASSIGN_OR_RETURN(const confined::UniqueFd file,
                        working.root.OpenFile(working.rel, O_RDWR | O_CREAT, 0600), "");
  const auto deadline = clock_->DeadlineAfter(o.timeout);
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const LockAttempt attempt, TryFileLock(file.get()), "");
    if (attempt == LockAttempt::kTaken) break;
    if (o.timeout.count() == 0 || clock_->MonotonicNow() >= deadline) {
      return Fail("lock is busy", ErrorCode::kUnavailable);
    }
    VORN_TRY(clock_->SleepFor(ctx, kLockPollInterval), "");
  }
  const HeldLock held(file.get());
  return RunBlock(ctx, "body", std::move(o.body));
}

}  // namespace vorn::terminal
