#pragma once
// The interactive prompt: RunInteractive and its kin, which the built-in command `terminal`
// (terminal_command.h) runs. They read one command at a time from a terminal's input (a
// command may span lines through a heredoc) and run it as a command line, until close, exit or
// the end of the input.

#include <iosfwd>

#include "app/terminal/runners.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

class Terminal;

/// The error rule of a session: no error gives nothing; strict returns the error; otherwise
/// the error's message and a line break are written to `out` and nothing is returned, unless
/// that write fails ("write output: ...", kDataLoss).
[[nodiscard]] Status HandleCommandError(std::ostream& out, const Status& result, bool strict);

/// The prompt loop on `in` and `out`. Writes "> " before the first line of a command and "| "
/// before each further line; blank lines only repeat the prompt; a first line that is exactly
/// close or exit (blanks around allowed) ends the loop, as does the end of the input between
/// commands. Each command runs through Terminal::RunCommand with no script scope; its error
/// goes through HandleCommandError. Fails with "unexpected EOF" when the input ends inside a
/// command, "interactive mode accepts one command at a time" when the lines read hold more
/// than one, the parser's error for other syntax errors, "line too long (over 2097152 bytes)"
/// as soon as a line read exceeds the parser's line limit, "read input: stream failed" or
/// "write output: stream failed" (kDataLoss) when a stream fails, and the context's error when
/// it was cancelled before a command would run. Collecting a command takes time linear in its
/// length.
[[nodiscard]] Status RunInteractiveWithIO(CommandLineRunner& terminal, const Context& ctx,
                                          std::istream& in, std::ostream& out, bool strict);

/// The same loop reading the descriptor `in_fd` (not owned) through a line buffer of 4096
/// bytes. A wait for input ends when the context is cancelled or passes its deadline, and the
/// loop then ends with the context's error; a failed read ends it with "read input: <reason>"
/// (kDataLoss), such as "read input: is a directory".
[[nodiscard]] Status RunInteractiveWithIO(CommandLineRunner& terminal, const Context& ctx,
                                          int in_fd, std::ostream& out, bool strict);

/// The prompt loop on `in` and `out`; when `in` is the process's standard input, its
/// descriptor is read (as by the overload above), so that a signal ends a wait at the prompt.
[[nodiscard]] Status RunInteractiveOn(CommandLineRunner& terminal, const Context& ctx,
                                      std::istream& in, std::ostream& out, bool strict);

/// The prompt loop on the terminal's own input and output, strict. When that input is the
/// process's standard input, its descriptor is read (as by the overload above), so that a
/// signal ends a wait at the prompt.
[[nodiscard]] Status RunInteractive(Terminal& terminal, const Context& ctx);

}  // namespace vorn::terminal
