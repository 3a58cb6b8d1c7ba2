/*
 * Puts fs:build into a terminal under the name taken from the command's own kInfo, so the name is
 * kept in one place.
 */
#include "scripts/scommands/fsc/register.h"

#include <memory>
#include <string>
#include <utility>

#include "scripts/scommands/fsc/build.h"

namespace vorn::fsc {

void RegisterCommands(terminal::Terminal& terminal, const gofmt::Formatter& formatter,
                      std::ostream& log) {
  terminal.SetCommand(std::string(BuildCommand::kInfo.name),
                      std::make_shared<BuildCommand>(formatter, log));
}

void RegisterCommands(terminal::Terminal& terminal,
                      std::shared_ptr<const gofmt::Formatter> formatter, std::ostream& log) {
  // Moving the shared pointer picks the constructor that stores it, so the command shares
  // ownership of the formatter.
  terminal.SetCommand(std::string(BuildCommand::kInfo.name),
                      std::make_shared<BuildCommand>(std::move(formatter), log));
}

}  // namespace vorn::fsc
