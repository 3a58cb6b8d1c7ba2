/*
 * Binds one shared command, built from `world` alone, to the name mcp.
 */
#include "scripts/scommands/mcpc/register.h"

#include <memory>

#include "scripts/scommands/mcpc/mcp_command.h"

namespace vorn::mcpc {

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  terminal.SetCommand("mcp", std::make_shared<Command>(world));
}

}  // namespace vorn::mcpc
