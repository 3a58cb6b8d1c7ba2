/*
 * Builds the gen command with a shared Go formatter and sets it on the terminal under the name
 * from the command's own kInfo, so the two names cannot differ.
 */
#include "scripts/scommands/genc/register.h"

#include <memory>
#include <string>

#include "platform/gofmt/formatter.h"
#include "scripts/scommands/genc/gen.h"

namespace vorn::genc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world,
                      const sservices::VornCLIServices& services) {
  terminal.SetCommand(std::string(GenCodeCommand::kInfo.name),
                      std::make_shared<GenCodeCommand>(
                          services, std::make_shared<const gofmt::Formatter>(world.launcher),
                          world));
}

}  // namespace vorn::genc
