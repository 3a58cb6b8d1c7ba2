#pragma once
// The registration of view:validate, view:format and format on a terminal.

#include "app/terminal/terminal.h"

namespace vorn::viewc {

/// Registers the three commands. Raises vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal);

}  // namespace vorn::viewc
