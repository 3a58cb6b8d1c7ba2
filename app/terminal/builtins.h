#pragma once
// The built-in script commands every full terminal carries.

namespace vorn::terminal {

class Terminal;

/// Registers the built-in commands on a full terminal, in their fixed order.
void RegisterBuiltins(Terminal& terminal);

}  // namespace vorn::terminal
