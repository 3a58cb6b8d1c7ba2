#pragma once
// The registration of the scheduler command on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::schedulerc {

/// Registers scheduler over the outside world (its clock, and the world of the private
/// terminal that holds the state lock), which must outlive the terminal. Raises vorn::Panic
/// when the name is already registered.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::schedulerc
