#pragma once
// flow:retry: the built-in command that retries a failing script block a bounded number of
// times.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/terminal/block_command.h"
#include "platform/clock/clock.h"

namespace vorn::terminal {

struct FlowRetryOptions {
  int64_t attempts = 0;
  std::chrono::nanoseconds delay{0};
  std::string body;
};

/// flow:retry --attempts=N [--delay=D] --body=SCRIPT: runs the body until it succeeds, at
/// most N times, waiting D on `clock` after each failed attempt but the last. The runner
/// and the clock must outlive the command.
class FlowRetryCommand : public BlockCommand<FlowRetryCommand, FlowRetryOptions> {
 public:
  static constexpr CommandInfo kInfo{
      .name = "flow:retry", .short_desc = "Retry a failing block a bounded number of times"};
  static constexpr auto kBlockOptions = kFlowBlockOptions;
  static OptionFields<FlowRetryOptions> DescribeOptions();

  FlowRetryCommand(BlockRunner& runner, clock::Clock& clock)
      : BlockCommand(runner), clock_(&clock) {}

  std::string Doc() const override;
  /// "failed after %d attempts: %w" with the last attempt's error when every attempt failed.
  /// A cancelled context stops the command before the next attempt and interrupts a delay,
  /// with the context's error.
  Status Run(const Context& ctx) override;

 protected:
  /// After the required --body ("--body is required": empty after trimming): "--attempts must
  /// be positive and --delay nonnegative".
  Status Validate() override;

 private:
  clock::Clock* clock_;
};

}  // namespace vorn::terminal
