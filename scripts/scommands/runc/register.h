#pragma once
// The commands of the local run tooling: run:docker.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::runc {

/// Registers run:docker over the outside world, which must outlive the terminal.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::runc
