#pragma once
// The registration of the deployment commands on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::deployc {

/// Registers deploy, with the restart policy "unless-stopped", over the world's disk.
/// `world` must outlive the terminal. Raises vorn::Panic when a name is already registered.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::deployc
