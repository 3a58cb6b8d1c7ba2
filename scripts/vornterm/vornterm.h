#pragma once
// The tool's top-level command table (RegisterCommands), the start-up application services,
// and the untrusted start (WithUntrusted); the language resolver of the translation commands
// has a header of its own, included here for the command table's users.

#include <memory>
#include <string>

#include "app/core/app_def.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/smodel/provider.h"
#include "scripts/vornterm/module_languages.h"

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

/// Builds the start-up application services; registers no command.
[[nodiscard]] Status RegisterAppCommands(const Context& ctx, terminal::Terminal& terminal);

/// The untrusted context of the tool's start: only allow-listed commands and names the
/// terminal did not register at this moment may run; the overlay receives a valid
/// VORN_SANDBOX_NETWORK, a non-empty VORN_ARTIFACTS_DIR and then the variables of the
/// project's Dev and Private env files of `directory`, read through a root confined to it
/// (an unreadable, malformed or escaping file fails the start with the reader's error).
[[nodiscard]] Expected<Context> WithUntrusted(const Context& ctx,
                                              const terminal::Terminal& terminal,
                                              const std::string& directory);

}  // namespace vorn::vornterm
