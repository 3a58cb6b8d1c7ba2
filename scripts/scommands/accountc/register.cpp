/*
 * Puts one command object per name on the terminal, login first, each told its action and working
 * over the same world.
 */
#include "scripts/scommands/accountc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/accountc/account_command.h"

namespace vorn::accountc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  for (const char* action : {"login", "logout"}) {
    terminal.SetCommand(action, std::make_shared<Command>(world, action));
  }
}

}  // namespace vorn::accountc
