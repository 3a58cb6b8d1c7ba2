#pragma once
// gen:wait: waits for every render queued so far in the run's file writer and reports the
// failures collected since the run began.

#include "app/terminal/terminal.h"

namespace vorn::commands {

class Runtime;

/// Registers gen:wait, bound to `runtime`.
void AddWaitCommand(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
