#pragma once
// run:scope: the built-in command that runs a script block with environment overrides.

#include <string>
#include <vector>

#include "app/terminal/block_command.h"

namespace vorn::terminal {

struct RunScopeOptions {
  std::vector<std::string> env;  // NAME=value, repeatable
  std::string env_file;
  std::vector<std::string> env_prefixes;  // --env-prefix, repeatable
  std::string body;
};

/// run:scope [--env-file=PATH --env-prefix=PREFIX ...] [--env=NAME=value ...] --body=SCRIPT:
/// runs the body in a scope that takes the --env-file entries under the listed prefixes and
/// then the --env entries as overrides, and hides the inherited variables under the prefixes.
class RunScopeCommand : public BlockCommand<RunScopeCommand, RunScopeOptions> {
 public:
  static constexpr CommandInfo kInfo{
      .name = "run:scope", .short_desc = "Run a block with isolated environment overrides"};
  static constexpr auto kBlockOptions = kFlowBlockOptions;
  static OptionFields<RunScopeOptions> DescribeOptions();

  explicit RunScopeCommand(BlockRunner& runner) : BlockCommand(runner) {}

  std::string Doc() const override;
  /// "--env-file: %w" when the file cannot be read (it is read bounded, as every env file);
  /// otherwise the block's error, unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// After the required --body ("--body is required": empty after trimming), in order:
  /// "--env-file and --env-prefix must be used together", "--env-prefix must be an environment name
  /// prefix", "--env must be NAME=value".
  Status Validate() override;
};

}  // namespace vorn::terminal
