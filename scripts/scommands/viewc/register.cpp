/*
 * Binds three command names to two classes: both format commands are FormatCommand objects, told
 * apart by the flag given at construction, each name owning its own instance.
 */
#include "scripts/scommands/viewc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/viewc/format.h"
#include "scripts/scommands/viewc/validate.h"

namespace vorn::viewc {

void RegisterCommands(terminal::Terminal& terminal) {
  terminal.SetCommand(std::string(ValidateCommand::kInfo.name),
                      std::make_shared<ValidateCommand>());
  terminal.SetCommand("view:format", std::make_shared<FormatCommand>(false));
  terminal.SetCommand("format", std::make_shared<FormatCommand>(true));
}

}  // namespace vorn::viewc
