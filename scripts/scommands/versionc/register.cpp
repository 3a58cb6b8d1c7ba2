/*
 * Puts the four version commands on a terminal, each under the name in its own kInfo; all of them
 * keep a pointer to the same world rather than a copy of it.
 */
#include "scripts/scommands/versionc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/versionc/version_commands.h"

namespace vorn::versionc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(ShowCommand::kInfo.name), std::make_shared<ShowCommand>(world));
  terminal.SetCommand(std::string(BuildInfoCommand::kInfo.name),
                      std::make_shared<BuildInfoCommand>(world));
  terminal.SetCommand(std::string(SetCommand::kInfo.name), std::make_shared<SetCommand>(world));
  terminal.SetCommand(std::string(BumpCommand::kInfo.name), std::make_shared<BumpCommand>(world));
}

}  // namespace vorn::versionc
