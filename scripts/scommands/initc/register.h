#pragma once
// The registration of init on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::initc {

/// Registers init over `world` (which must outlive the terminal), its templates resolved
/// through the registry client of the build's account origin. Raises vorn::Panic when the
/// name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::initc
