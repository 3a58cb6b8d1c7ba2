#pragma once
// The registration of version, build:info, version:set and version:bump on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::versionc {

/// Registers the four commands over `world` (which must outlive the terminal). Raises
/// vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::versionc
