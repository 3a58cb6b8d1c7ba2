#include "scripts/scommands/initc/register.h"

#include <memory>
#include <string>

#include "scripts/scommands/initc/init_command.h"

namespace vorn::initc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand(
      std::string(Command::kInfo.name),
      std::make_shared<Command>(world, [&world](const Context& ctx, std::string_view reference) {
        return resolveTemplate(ctx, world, reference);
      }));
}

}  // namespace vorn::initc
