#include "app/terminal/flow_try.h"

#include <optional>
#include <utility>
#include <vector>

namespace vorn::terminal {

OptionFields<FlowTryOptions> FlowTryCommand::DescribeOptions() {
  using O = FlowTryOptions;
  return OptionFields<O>()
      .Option("body", &O::body, "body", "Vorn block")
      .Option("catch", &O::catch_block, "catch", "failure cleanup")
      .Option("finally", &O::finally_block, "finally", "unconditional cleanup");
}

std::string FlowTryCommand::Doc() const {
  return "flow:try --body=SCRIPT [--catch=SCRIPT] [--finally=SCRIPT]\n"
         "Runs catch on failure and finally always, preserving the original error. Cancellation "
         "cleanup has a shared 30s budget.\n";
}

Status FlowTryCommand::Validate() {
  if (options().body.empty() || !args().empty()) {
    return Fail(InvalidCommandArguments(kInfo.name));
  }
  return Ok();
}

Status FlowTryCommand::Run(const Context& ctx) {
  FlowTryOptions& o = options();
  std::vector<Error> errors;
  const Status body = RunBlock(ctx, "body", std::move(o.body));
  if (!body) errors.push_back(body.error());

  // The clean-up runs in the command's context while that is live. Once it is cancelled the
  // clean-up moves to a detached context (values kept) with its own deadline; the one made
  // first serves catch and finally both, so they share a single budget.
  std::optional<std::pair<Context, Canceller>> detached;
  const auto cleanup_context = [&]() -> const Context& {
    if (!detached && ctx.Done()) detached.emplace(ctx.WithoutCancel().WithTimeout(kCleanupBudget));
    return detached ? detached->first : ctx;
  };

  if (!body && !o.catch_block.empty()) {
    const Status caught = RunBlock(cleanup_context(), "catch", std::move(o.catch_block));
    if (!caught) errors.push_back(caught.error());
  }
  if (!o.finally_block.empty()) {
    const Status final_result = RunBlock(cleanup_context(), "finally", std::move(o.finally_block));
    if (!final_result) errors.push_back(final_result.error());
  }
  if (detached) detached->second.Cancel();
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

}  // namespace vorn::terminal
