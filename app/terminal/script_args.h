#pragma once
// args:allow: the built-in command with which a script refuses every script argument other
// than the options it declares, and the check itself (CheckScriptArgs).

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/option_fields.h"

namespace vorn::terminal {

/// Checks a script's arguments against its declared options, walking them from the first:
/// every argument must be --NAME or --NAME=VALUE with NAME given once; a name in `flags`
/// (which wins over `values`) takes no value; a name in `values` needs a non-empty value
/// after "=", or the next argument when that exists and does not begin with "-" (an empty
/// next argument counts as the value). Fails (kInvalidArgument) with the first violation:
/// "unexpected script argument %q", "script argument --%s is repeated", "script argument
/// --%s does not take a value", "script argument --%s requires a value" or "unknown script
/// argument --%s".
[[nodiscard]] Status CheckScriptArgs(std::span<const std::string> args,
                                     std::span<const std::string> flags,
                                     std::span<const std::string> values);

/// args:allow --flags=a,b --values=c: runs CheckScriptArgs on the running script's
/// arguments; outside a script it checks nothing and succeeds.
class ArgsAllowCommand : public Command, public ParsedCommand {
 public:
  std::string Doc() const override;
  /// Decoder errors first; then "args:allow does not accept positional arguments"; then
  /// "invalid script argument name %q" for the first name of --flags, then of --values, that
  /// is not [a-zA-Z_][a-zA-Z0-9_-]* (the lists are split at commas without trimming).
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const override;
  std::string ShortDesc() const override;
  Status Run(const Context& ctx) override;

 private:
  static const OptionFields<ArgsAllowCommand>& Fields();

  std::vector<std::string> flags_;
  std::vector<std::string> values_;
};

}  // namespace vorn::terminal
