#pragma once
// args:allow: the built-in command with which a script refuses every script argument other
// than the options it declares.

#include <string>
#include <vector>

#include "app/terminal/command_base.h"

namespace vorn::terminal {

struct ArgsAllowOptions {
  std::vector<std::string> flags;   // names that take no value
  std::vector<std::string> values;  // names that need a value
};

/// args:allow --flags=a,b --values=c: runs CheckScriptArgs (script_args.h) on the running
/// script's arguments; outside a script it checks nothing and succeeds.
class ArgsAllowCommand : public CommandBase<ArgsAllowCommand, ArgsAllowOptions> {
 public:
  static constexpr CommandInfo kInfo{
      .name = "args:allow",
      .short_desc = "Reject script arguments other than the declared options"};
  static OptionFields<ArgsAllowOptions> DescribeOptions();

  /// A fixed text: usage and the rules of the check.
  std::string Doc() const override;
  Status Run(const Context& ctx) override;

 protected:
  /// "invalid script argument name %q" for the first name of --flags, then of --values, that
  /// is not [a-zA-Z_][a-zA-Z0-9_-]* (the lists are split at commas without trimming).
  Status Validate() override;
};

}  // namespace vorn::terminal
