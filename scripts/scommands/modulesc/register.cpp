/*
 * Puts the sync command on the terminal under the name its own kInfo declares, bound to the given
 * world.
 */
#include "scripts/scommands/modulesc/register.h"

#include <string>

#include "scripts/scommands/modulesc/sync.h"

namespace vorn::modulesc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(SyncCommand::kInfo.name), NewSyncCommand(world));
}

}  // namespace vorn::modulesc
