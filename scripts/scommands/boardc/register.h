#pragma once
// The registration of the board and task commands on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::boardc {

/// Registers board:list, board:show and the nine task: commands over `world` (which must
/// outlive the terminal); each builds the account client of `world` when it runs. Raises
/// vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::boardc
