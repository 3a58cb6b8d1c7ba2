#pragma once
// The registration of the machine-role commands on a terminal: pairing and joining, the
// orchestrator and the gateway, the confirmed reconciliation, the preparation of a
// checkout's scheduled jobs, and the local AI worker.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

/// Registers the six commands over `world` (which must outlive the terminal), join asking for a
/// secret at `world`'s console. Raises vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::workerc
