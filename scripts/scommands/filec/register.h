#pragma once
// The commands of the project file tools: file:render and file:upload.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::filec {

/// Registers file:render and file:upload on `terminal`; `world` must outlive the terminal.
/// Raises vorn::Panic when a name is already registered.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::filec
