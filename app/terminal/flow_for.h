#pragma once
// flow:for: the built-in command that runs a script block for each item of a JSON array.

#include <string>

#include "app/terminal/block_command.h"

namespace vorn::terminal {

struct FlowForOptions {
  std::string variable;  // --var
  std::string items;
  std::string body;
};

/// flow:for --var=NAME --items=JSON --body=SCRIPT: runs the body once per element of the
/// array, a string bound to NAME, an object or array flattened under NAME as data:load
/// flattens it.
class FlowForCommand : public BlockCommand<FlowForCommand, FlowForOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "flow:for",
                                     .short_desc = "Run a block for each item of a JSON array"};
  static constexpr auto kBlockOptions = kFlowBlockOptions;
  static OptionFields<FlowForOptions> DescribeOptions();

  explicit FlowForCommand(BlockRunner& runner) : BlockCommand(runner) {}

  std::string Doc() const override;
  /// Prepares the variables of every element before the first block runs: "--items must be
  /// a JSON array", "--items must contain only strings, objects or arrays", "--items: %w" for
  /// an object that cannot be flattened; together they are held to kMaxFlattenedBytes
  /// ("--items: flattened JSON exceeds N bytes", kResourceExhausted). A block's failure stops
  /// the loop with "iteration %d (%s=%q): %w"; a cancelled context stops it before the next
  /// block with the context's error.
  Status Run(const Context& ctx) override;

 protected:
  /// After the required --body ("--body is required": empty after trimming): "--var must be a
  /// non-reserved identifier" (not an identifier, or host).
  Status Validate() override;
};

}  // namespace vorn::terminal
