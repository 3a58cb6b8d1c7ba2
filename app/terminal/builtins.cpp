/*
 * Fills a terminal's command table with the built-in commands, handing each the runners, streams
 * or clock it works with. The table holds them as shared values, and parsing a line copies the
 * registered value along with its collaborators.
 */
#include "app/terminal/builtins.h"

#include <memory>

#include "app/terminal/args_allow.h"
#include "app/terminal/data_load.h"
#include "app/terminal/flow_for.h"
#include "app/terminal/flow_if.h"
#include "app/terminal/flow_retry.h"
#include "app/terminal/flow_try.h"
#include "app/terminal/run_lock.h"
#include "app/terminal/run_scope.h"
#include "app/terminal/terminal.h"
#include "app/terminal/terminal_command.h"

namespace vorn::terminal {

namespace {

// Registers a command under the name its type declares.
template <class C, class... Args>
void Register(Terminal& terminal, Args&&... args) {
  // Forwarding keeps the members of Builtins as lvalue references, so a command's constructor
  // receives the caller's own runner, stream or clock and not a copy.
  terminal.SetCommand(std::string(C::kInfo.name), std::make_shared<C>(std::forward<Args>(args)...));
}

}  // namespace

void RegisterBuiltins(Terminal& terminal, const Builtins& with) {
  Register<TerminalCommand>(terminal, with.lines, with.in, with.out);
  Register<FlowIfCommand>(terminal, with.blocks);
  Register<FlowForCommand>(terminal, with.blocks);
  Register<FlowRetryCommand>(terminal, with.blocks, with.clock);
  Register<RunScopeCommand>(terminal, with.blocks);
  Register<FlowTryCommand>(terminal, with.blocks);
  Register<RunLockCommand>(terminal, with.blocks, with.clock);
  Register<ArgsAllowCommand>(terminal);
  Register<DataLoadCommand>(terminal);
}

}  // namespace vorn::terminal
