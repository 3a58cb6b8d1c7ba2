#pragma once
// The registration of worker:orchestrator:pair and worker:orchestrator:join on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

/// Registers both commands over `world` (which must outlive the terminal), join asking for a
/// secret at `world`'s console. Raises vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::workerc
