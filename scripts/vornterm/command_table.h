#pragma once
// The tool's top-level command table (RegisterCommands): every command package's registration,
// called in the table's order, and the commands whose packages are not part of this build.

#include <memory>

#include "app/core/app_def.h"
#include "app/terminal/terminal.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::vornterm {

/// Registers every top-level command of the tool on `terminal`, after its built-in commands.
/// `identity` is the tool's name, version and environment prefix; `model` is the run's one
/// model provider, shared by the commands that load the application model. Commands whose
/// packages are not part of this build are registered under their real names, descriptions
/// and, where it is a fixed text, help, and fail with "NAME is not available in this build"
/// when run. A name that is already registered raises vorn::Panic (the table holds distinct
/// names).
void RegisterCommands(const core::AppDef& identity, std::shared_ptr<smodel::Provider> model,
                      terminal::Terminal& terminal);

}  // namespace vorn::vornterm
