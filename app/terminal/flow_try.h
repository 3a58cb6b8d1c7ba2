#pragma once
// flow:try: the built-in command that runs a script block with failure and unconditional
// clean-up blocks.

#include <chrono>
#include <string>

#include "app/terminal/block_command.h"

namespace vorn::terminal {

/// How long the clean-up blocks of a cancelled flow:try may run, catch and finally together.
inline constexpr std::chrono::seconds kCleanupBudget{30};

struct FlowTryOptions {
  std::string body;
  std::string catch_block;    // --catch
  std::string finally_block;  // --finally
};

/// flow:try --body=SCRIPT [--catch=SCRIPT] [--finally=SCRIPT].
class FlowTryCommand : public BlockCommand<FlowTryCommand, FlowTryOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "flow:try",
                                     .short_desc = "Execute a guarded Vorn block",
                                     .positional = PositionalArgs::kSome};
  static constexpr auto kBlockOptions = kGuardBlockOptions;
  static OptionFields<FlowTryOptions> DescribeOptions();

  explicit FlowTryCommand(BlockRunner& runner) : BlockCommand(runner) {}

  /// A fixed text, without the generated header.
  std::string Doc() const override;
  /// Runs the body, then the catch block when the body failed, then the finally block; the
  /// result joins whichever of the three errors occurred (one message per line, each still in
  /// the chain), so a successful catch never hides the body's error. When the context is or
  /// becomes cancelled, the clean-up blocks run in a context detached from it that ends
  /// kCleanupBudget after the detachment, one budget for both blocks.
  Status Run(const Context& ctx) override;

 protected:
  /// "invalid flow:try arguments" for an empty --body (not trimmed) or a positional argument.
  Status Validate() override;
};

}  // namespace vorn::terminal
