#pragma once
// The registration of gen on a terminal.

#include "app/terminal/terminal.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/vorn_cli_services.h"

namespace vorn::genc {

/// Registers gen with the tool's services; Go sources are formatted by the gofmt on PATH, run
/// through the outside world's launcher; the writer's warnings go to its standard error.
/// `world` must outlive the terminal. Raises vorn::Panic when the name is taken.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world,
                      const sservices::VornCLIServices& services);

}  // namespace vorn::genc
