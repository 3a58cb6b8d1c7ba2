#include "scripts/scommands/fsc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/fsc/build.h"

namespace vorn::fsc {

void RegisterCommands(terminal::Terminal& terminal, const gofmt::Formatter& formatter,
                      std::ostream& log) {
  terminal.SetCommand(std::string(BuildCommand::kInfo.name),
                      std::make_shared<BuildCommand>(formatter, log));
}

}  // namespace vorn::fsc
