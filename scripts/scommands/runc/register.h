#pragma once
// The commands of the local run tooling: run:docker.

#include "app/terminal/terminal.h"
#include "platform/process/process_launcher.h"

namespace vorn::runc {

/// Registers run:docker; `launcher` must outlive the terminal.
void RegisterCommands(terminal::Terminal& terminal, process::ProcessLauncher& launcher);

}  // namespace vorn::runc
