/*
 * Runs a block again after each failure until it succeeds or the attempts are used up. Only the
 * last error is kept; those of earlier attempts are overwritten.
 */
#include "app/terminal/flow_retry.h"

namespace vorn::terminal {

OptionFields<FlowRetryOptions> FlowRetryCommand::DescribeOptions() {
  using O = FlowRetryOptions;
  return OptionFields<O>()
      .Option("attempts", &O::attempts, "attempts", "maximum attempts, required")
      .Option("delay", &O::delay, "delay", "delay between attempts")
      .Option("body", &O::body, "body", "nested Vorn script")
      .Required(Missing::kBlank);
}

std::string FlowRetryCommand::Doc() const {
  return FlowCommandDoc(kInfo.name, kInfo.short_desc, "--attempts=N [--delay=1s] --body=SCRIPT");
}

Status FlowRetryCommand::Validate() {
  const FlowRetryOptions& o = options();
  if (o.attempts < 1 || o.delay.count() < 0) {
    return FailInvalid("--attempts must be positive and --delay nonnegative");
  }
  return Ok();
}

Status FlowRetryCommand::Run(const Context& ctx) {
  FlowRetryOptions& o = options();
  Status last = Ok();
  for (int64_t attempt = 1; attempt <= o.attempts; ++attempt) {
    VORN_TRY(ctx.Check(), "");
    last = RunBlock(ctx, "body", attempt == o.attempts ? std::move(o.body) : o.body);
    if (last) return Ok();
    // No wait follows the final attempt: --attempts=3 --delay=1s sleeps at most twice.
    if (attempt < o.attempts && o.delay.count() > 0) {
      VORN_TRY(clock_->SleepFor(ctx, o.delay), "");
    }
  }
  // Reached only when the final attempt failed. Validate requires at least one attempt, so last
  // holds an error here, not its initial Ok.
  return Fail(Wrapf(last.error(), "failed after {} attempts", o.attempts));
}

}  // namespace vorn::terminal
