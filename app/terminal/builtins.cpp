#include "app/terminal/builtins.h"

#include "app/terminal/terminal.h"

namespace vorn::terminal {

// TODO: terminal, flow:if, flow:for, flow:retry, run:scope, flow:try, run:lock, args:allow and
// data:load land with the script runners (issue 4).
void RegisterBuiltins(Terminal& /*terminal*/) {}

}  // namespace vorn::terminal
