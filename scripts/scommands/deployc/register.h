#pragma once
// The registration of the deployment commands on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::deployc {

/// Registers deploy, with the restart policy "unless-stopped", over the world's disk;
/// remote:docker:prune, keeping 24 hours, writing to the world's output and running its
/// programs through one OSCommandRunner over the world's launcher and clock; remote:upload
/// on the same runner; remote:project:script over the world alone; and
/// db:migration:generate, which runs run:docker on `terminal` and prints on its output.
/// `world` and `terminal` must outlive the commands. Raises vorn::Panic when a name is already registered.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::deployc
