#include "app/terminal/builtins.h"

#include <memory>

#include "app/terminal/data_load.h"
#include "app/terminal/flow_command.h"
#include "app/terminal/guard_command.h"
#include "app/terminal/interactive.h"
#include "app/terminal/script_args.h"
#include "app/terminal/terminal.h"

namespace vorn::terminal {

void RegisterBuiltins(Terminal& terminal) {
  terminal.SetCommand("terminal", std::make_shared<InteractiveCommand>(terminal));
  for (const char* name : {"flow:if", "flow:for", "flow:retry", "run:scope"}) {
    terminal.SetCommand(name, std::make_shared<FlowCommand>(terminal, name));
  }
  for (const char* name : {"flow:try", "run:lock"}) {
    terminal.SetCommand(name, std::make_shared<GuardCommand>(terminal, name));
  }
  terminal.SetCommand("args:allow", std::make_shared<ArgsAllowCommand>());
  terminal.SetCommand("data:load", std::make_shared<DataLoadCommand>());
}

}  // namespace vorn::terminal
