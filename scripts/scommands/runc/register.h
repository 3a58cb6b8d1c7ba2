#pragma once
// The commands of the local run tooling: run:docker, run:script, run:parallel, docker:logs,
// docker:inspect, docker:exec, docker:drop-fs-cache, env:load, watch:changes, the Compose commands,
// docker:build and docker:tag.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"

namespace vorn::runc {

/// Registers the commands over the outside world; run:script, run:parallel and watch:changes
/// run their scripts on `terminal` (the main terminal). `world` and `terminal` outlive the
/// commands.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::runc
