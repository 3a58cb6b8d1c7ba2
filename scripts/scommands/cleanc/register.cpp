/*
 * Registers clean under the name in its kInfo; `warnings` is kept by pointer and must outlive the
 * registered command.
 */
#include "scripts/scommands/cleanc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/cleanc/clean.h"

namespace vorn::cleanc {

void RegisterCommands(terminal::Terminal& terminal, const sservices::VornCLIServices& services,
                      std::ostream& warnings) {
  terminal.SetCommand(std::string(GenCodeCommand::kInfo.name),
                      std::make_shared<GenCodeCommand>(services, warnings));
}

}  // namespace vorn::cleanc
