#include "scripts/scommands/runc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/runc/docker.h"

namespace vorn::runc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(std::string(DockerCommand::kInfo.name),
                      std::make_shared<DockerCommand>(world));
}

}  // namespace vorn::runc
