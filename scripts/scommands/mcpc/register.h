#pragma once
// The registration of mcp on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::mcpc {

/// Registers mcp over `world` (which must outlive the terminal). Raises vorn::Panic when the
/// name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::mcpc
