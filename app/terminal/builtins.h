#pragma once
// The built-in script commands every terminal of a dialect with built-ins carries.

#include <iosfwd>

#include "app/terminal/runners.h"

namespace vorn::clock {
class Clock;
}

namespace vorn::terminal {

class Terminal;

/// What the built-in commands are registered with; every reference must outlive them.
struct Builtins {
  BlockRunner& blocks;       // runs the nested blocks of the flow and guarded-block commands
  CommandLineRunner& lines;  // runs the prompt's command lines
  std::istream& in;          // the prompt's input and output
  std::ostream& out;
  clock::Clock& clock;  // on which flow:retry and run:lock wait
};

/// Registers the built-in commands on `terminal`, in their fixed order.
void RegisterBuiltins(Terminal& terminal, const Builtins& with);

}  // namespace vorn::terminal
