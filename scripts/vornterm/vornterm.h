#pragma once
// The tool's top-level command table and the untrusted start.

#include <string>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::vornterm {

/// Registers every top-level command of the tool on `terminal`.
void RegisterCommands(terminal::Terminal& terminal);

/// Builds the start-up application services; registers no command.
[[nodiscard]] Status RegisterAppCommands(const Context& ctx, terminal::Terminal& terminal);

/// The untrusted context of the tool's start: only allow-listed commands and names the
/// terminal did not register at this moment may run; the overlay receives a valid
/// VORN_SANDBOX_NETWORK, VORN_ARTIFACTS_DIR and the project's env files of `directory`.
[[nodiscard]] Expected<Context> WithUntrusted(const Context& ctx, const terminal::Terminal& terminal,
                                              const std::string& directory);

}  // namespace vorn::vornterm
