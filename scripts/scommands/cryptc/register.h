#pragma once
// The registration of encrypt and decrypt on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::cryptc {

/// Registers encrypt and decrypt over `world` (which must outlive the terminal), with the
/// console's password reader and retry question. Raises vorn::Panic when a name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::cryptc
