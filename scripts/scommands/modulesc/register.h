#pragma once
// The registration of the top-level module command, modules:sync, on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::modulesc {

/// Registers modules:sync over the outside world, which must outlive the terminal. Raises
/// vorn::Panic when the name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::modulesc
