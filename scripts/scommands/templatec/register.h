#pragma once
// The registration of the template commands on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::templatec {

/// Registers template:init, template:validate, template:version, template:publish,
/// template:list, template:show and template:pull over `world` (which must outlive the
/// terminal). Raises vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::templatec
