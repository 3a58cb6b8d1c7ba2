#include "scripts/scommands/modulesc/register.h"

#include <string>

#include "scripts/scommands/modulesc/sync.h"

namespace vorn::modulesc {

void RegisterCommands(terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(SyncCommand::kInfo.name), NewSyncCommand());
}

}  // namespace vorn::modulesc
