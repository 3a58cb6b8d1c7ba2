#pragma once
// flow:if: the built-in command that runs one of two script blocks by a test.

#include <string>

#include "app/terminal/block_command.h"

namespace vorn::terminal {

struct FlowIfOptions {
  std::string test;  // eq, ne, exists, env-set or arg-set
  std::string left;
  std::string right;
  std::string path;
  std::string env_name;  // --name
  std::string then;
  std::string otherwise;  // --else
};

/// flow:if --test=... [--then=SCRIPT] [--else=SCRIPT]: eq and ne compare --left and --right
/// byte for byte, exists asks whether --path (inside the working directory) exists, env-set
/// whether the running script sees the variable --name (also when empty), arg-set whether the
/// running script has the named argument --name. Runs --then when the test holds, else
/// --else; an empty branch does nothing.
class FlowIfCommand : public BlockCommand<FlowIfCommand, FlowIfOptions> {
 public:
  static constexpr CommandInfo kInfo{.name = "flow:if",
                                     .short_desc = "Run one conditional script block"};
  static constexpr auto kBlockOptions = kFlowBlockOptions;
  static OptionFields<FlowIfOptions> DescribeOptions();

  explicit FlowIfCommand(BlockRunner& runner) : BlockCommand(runner) {}

  /// A fixed text: the four forms of the test.
  std::string Doc() const override;
  /// The error of the test (path resolution or the file system for exists) or of the block
  /// run, unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// In order: "unknown --test %q", "--path is required" (exists), "--name must be a script
  /// argument name" (arg-set), "--name must be an environment identifier" (env-set), "--then
  /// or --else is required" (both empty after trimming white space).
  Status Validate() override;

 private:
  [[nodiscard]] Expected<bool> Test(const Context& ctx) const;
};

}  // namespace vorn::terminal
