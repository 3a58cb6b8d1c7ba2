#include "scripts/scommands/boardc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/boardc/board_command.h"

namespace vorn::boardc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  for (const std::string_view action : kActions) {
    terminal.SetCommand(std::string(action), std::make_shared<Command>(world, std::string(action)));
  }
}

}  // namespace vorn::boardc
