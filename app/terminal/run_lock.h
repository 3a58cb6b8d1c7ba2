#pragma once
// run:lock: the built-in command that runs a script block while an operating-system file lock
// is held.

#include <chrono>
#include <string>

#include "app/terminal/block_command.h"
#include "platform/clock/clock.h"

namespace vorn::terminal {

/// How often run:lock tries a busy lock again until its --timeout.
inline constexpr std::chrono::milliseconds kLockPollInterval{25};

struct RunLockOptions {
  std::string body;
  std::string path;
  std::chrono::nanoseconds timeout{0};
};

/// run:lock --path=FILE [--timeout=D] --body=SCRIPT. The runner and the clock must outlive
/// the command.
class RunLockCommand : public BlockCommand<RunLockCommand, RunLockOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "run:lock",
                                     .short_desc = "Execute a guarded Vorn block",
                                     .positional = PositionalArgs::kSome};
  static constexpr auto kBlockOptions = kGuardBlockOptions;
  static OptionFields<RunLockOptions> DescribeOptions();

  RunLockCommand(BlockRunner& runner, clock::Clock& clock) : BlockCommand(runner), clock_(&clock) {}

  /// A fixed text, without the generated header.
  std::string Doc() const override;
  /// Opens or creates the lock file (mode 0600, never truncated, written or removed) inside
  /// the working directory, takes an exclusive advisory lock on it, retrying a busy lock
  /// every kLockPollInterval of `clock` until --timeout ("lock is busy", kUnavailable, when
  /// the timeout is zero or has passed; the context's error when it is cancelled first),
  /// runs the body and releases the lock and closes the file on every way out.
  Status Run(const Context& ctx) override;

 protected:
  /// "invalid run:lock arguments" for an empty --body (not trimmed), a positional argument, a
  /// negative --timeout or no --path.
  Status Validate() override;

 private:
  clock::Clock* clock_;
};

}  // namespace vorn::terminal
