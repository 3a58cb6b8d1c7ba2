#pragma once
// The registration of the top-level module command, modules:sync, on a terminal.

#include "app/terminal/terminal.h"

namespace vorn::modulesc {

/// Registers modules:sync. Raises vorn::Panic when the name is taken.
void RegisterCommands(terminal::Terminal& terminal);

}  // namespace vorn::modulesc
