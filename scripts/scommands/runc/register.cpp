#include "scripts/scommands/runc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/runc/docker.h"

namespace vorn::runc {

void RegisterCommands(terminal::Terminal& terminal, process::ProcessLauncher& launcher) {
  terminal.SetCommand(std::string(DockerCommand::kInfo.name),
                      std::make_shared<DockerCommand>(launcher));
}

}  // namespace vorn::runc
