#pragma once
// The start-up application services (RegisterAppCommands) and the untrusted start
// (WithUntrusted) of the tool; the command table and the language resolver of the translation
// commands have headers of their own, included here for the start-up sequence.

#include <string>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/vornterm/command_table.h"
#include "scripts/vornterm/module_languages.h"

namespace vorn::vornterm {

/// Builds the start-up application services over the outside world; registers no command.
[[nodiscard]] Status RegisterAppCommands(const Context& ctx, terminal::Terminal& terminal,
                                         const outside::Outside& world);

/// The untrusted context of the tool's start: only allow-listed commands and names the
/// terminal did not register at this moment may run; the overlay receives a valid
/// VORN_SANDBOX_NETWORK, a non-empty VORN_ARTIFACTS_DIR and then the variables of the
/// project's Dev and Private env files of `directory`, read through the context's file system
/// confined to it (an unreadable, malformed or escaping file fails the start with the
/// reader's error).
[[nodiscard]] Expected<Context> WithUntrusted(const Context& ctx,
                                              const terminal::Terminal& terminal,
                                              const std::string& directory);

}  // namespace vorn::vornterm
