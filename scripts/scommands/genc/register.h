#pragma once
// The registration of gen on a terminal.

#include <iosfwd>

#include "app/terminal/terminal.h"
#include "scripts/sservices/vorn_cli_services.h"

namespace vorn::genc {

/// Registers gen with the tool's services; Go sources are formatted by the gofmt on PATH;
/// the writer's warnings go to `warnings` (not owned; it must outlive the terminal). Raises
/// vorn::Panic when the name is taken.
void RegisterCommands(terminal::Terminal& terminal, const sservices::VornCLIServices& services,
                      std::ostream& warnings);

}  // namespace vorn::genc
