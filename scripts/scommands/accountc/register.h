#pragma once
// The registration of login and logout on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::accountc {

/// Registers login and logout over `world` (which must outlive the terminal). Raises
/// vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::accountc
