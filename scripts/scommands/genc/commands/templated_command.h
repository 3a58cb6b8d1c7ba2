#pragma once
// gen:translate:json: the recipe terminal's translate:json with every argument rendered as an
// inline template over the runtime's template data before the command parses it.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/terminal.h"
#include "platform/base/error.h"

namespace vorn::commands {

class Runtime;

/// `args` each rendered as an inline template over the runtime's template data, under the
/// context commands get while a line is parsed; the first failing render ends it.
Expected<std::vector<std::string>> RenderArguments(const Runtime& runtime,
                                                   std::span<const std::string> args);

/// A command whose arguments are rendered first, then parsed by `wrapped`; its help and
/// description are the wrapped command's.
std::shared_ptr<const terminal::Command> NewTemplatedCommand(
    Runtime& runtime, std::shared_ptr<const terminal::Command> wrapped);

/// Registers gen:translate:json over the translate:json already registered in `terminal`.
void AddTemplatedTranslateCommand(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
