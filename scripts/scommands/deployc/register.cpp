#include "scripts/scommands/deployc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/deployc/deploy_command.h"

namespace vorn::deployc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(DeployCommand::kInfo.name),
                      std::make_shared<DeployCommand>(world.disk, "unless-stopped"));
}

}  // namespace vorn::deployc
