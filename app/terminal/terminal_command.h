#pragma once
// terminal: the built-in command that starts the interactive prompt (interactive.h) on the
// terminal that registered it.

#include <iosfwd>

#include "app/terminal/command_base.h"
#include "app/terminal/runners.h"

namespace vorn::terminal {

struct TerminalOptions {
  bool strict = true;
};

/// terminal [--strict=false]: the prompt loop on the registering terminal's input and output,
/// as RunInteractiveOn reads them. The runner and the streams must outlive the command.
class TerminalCommand : public CommandBase<TerminalCommand, TerminalOptions> {
 public:
  static constexpr CommandInfo kInfo{
      .name = "terminal",
      .short_desc = "Run commands interactively until 'close', 'exit', or EOF",
      .positional = PositionalArgs::kSome};
  static OptionFields<TerminalOptions> DescribeOptions();

  TerminalCommand(CommandLineRunner& runner, std::istream& in, std::ostream& out)
      : runner_(&runner), in_(&in), out_(&out) {}

  /// Positional arguments are ignored.
  Status Run(const Context& ctx) override;

 private:
  CommandLineRunner* runner_;
  std::istream* in_;
  std::ostream* out_;
};

}  // namespace vorn::terminal
