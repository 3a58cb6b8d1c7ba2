#include "scripts/scommands/templatec/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/templatec/template_command.h"

namespace vorn::templatec {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  for (const std::string_view action : kActions) {
    auto command = std::make_shared<Command>(world, std::string(action));
    std::string name = command->CommandName();
    terminal.SetCommand(std::move(name), std::move(command));
  }
}

}  // namespace vorn::templatec
