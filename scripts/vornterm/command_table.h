#pragma once
// The tool's top-level command table (RegisterCommands): every command package's registration,
// called in the table's order, and the commands whose packages are not part of this build.

#include <memory>

#include "app/core/app_def.h"
#include "app/terminal/terminal.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::fs {
class ConfinedFileSystem;
}

namespace vorn::vornterm {

/// The whole disk ("/") as one file system, opened on the first call and kept for the
/// process: the start-up and the commands that reach files outside the run's context share it.
/// An open that fails returns its error (and the next call tries again).
[[nodiscard]] Expected<fs::ConfinedFileSystem*> ProcessDisk();

/// Registers every top-level command of the tool on `terminal`, after its built-in commands.
/// `identity` is the tool's name, version and environment prefix; `model` is the run's one
/// model provider, shared by the commands that load the application model. Commands whose
/// packages are not part of this build are registered under their real names, descriptions
/// and, where it is a fixed text, help, and fail with "NAME is not available in this build"
/// when run. A name that is already registered raises vorn::Panic (the table holds distinct
/// names). Every package's registration is handed `world`, which must outlive the terminal.
void RegisterCommands(const core::AppDef& identity, std::shared_ptr<smodel::Provider> model,
                      terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::vornterm
