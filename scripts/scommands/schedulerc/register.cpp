/*
 * Puts the scheduler command on a terminal under its declared name, built over the given outside
 * world.
 */
#include "scripts/scommands/schedulerc/register.h"

#include <string>

#include "scripts/scommands/schedulerc/scheduler_command.h"

namespace vorn::schedulerc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(Command::kInfo.name), NewCommand(world));
}

}  // namespace vorn::schedulerc
