#pragma once
// The tool's top-level command table (RegisterCommands): every command package's registration,
// called in the table's order, and the commands whose packages are not part of this build.

#include <cstddef>
#include <memory>
#include <span>

#include "app/core/app_def.h"
#include "app/terminal/deferred_commands.h"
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

/// Registers every top-level command of the tool on `terminal`, after its built-in commands,
/// as a table made on first use (Terminal::DeferCommands): the names and their lines of the
/// command list come from CommandTable(), and a command package is made when one of its names
/// is first looked up (every package when the whole table is needed).
/// `identity` is the tool's name, version and environment prefix; `model` is the run's one
/// model provider, shared by the commands that load the application model. Commands whose
/// packages are not part of this build are registered under their real names, descriptions
/// and, where it is a fixed text, help, and fail with "NAME is not available in this build"
/// when run. A name that is already registered raises vorn::Panic (the table holds distinct
/// names). Every package's registration is handed `world`, which must outlive the terminal.
void RegisterCommands(const core::AppDef& identity, std::shared_ptr<smodel::Provider> model,
                      terminal::Terminal& terminal, const outside::Outside& world);

/// The rows of RegisterCommands's table, sorted by name: each command's name, its line of the
/// command list and the number of the package (below CommandPackages()) that registers it.
std::span<const terminal::DeferredCommand> CommandTable();
std::size_t CommandPackages();

/// Registers the commands of one package of the table alone, as RegisterCommands's table does
/// on first use (with the same collaborators), on a terminal without that table.
void RegisterCommandPackage(std::size_t package, const core::AppDef& identity,
                            std::shared_ptr<smodel::Provider> model, terminal::Terminal& terminal,
                            const outside::Outside& world);

}  // namespace vorn::vornterm
