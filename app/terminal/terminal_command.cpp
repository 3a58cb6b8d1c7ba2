/*
 * Declares the strict flag and passes its decoded value, with the stored runner and streams, to
 * the prompt loop, whose status becomes the command's own.
 */
#include "app/terminal/terminal_command.h"

#include "app/terminal/interactive.h"

namespace vorn::terminal {

OptionFields<TerminalOptions> TerminalCommand::DescribeOptions() {
  return OptionFields<TerminalOptions>().Option("Strict", &TerminalOptions::strict, "strict",
                                                "stop the terminal session on command error");
}

Status TerminalCommand::Run(const Context& ctx) {
  return RunInteractiveOn(*runner_, ctx, *in_, *out_, options().strict);
}

}  // namespace vorn::terminal
