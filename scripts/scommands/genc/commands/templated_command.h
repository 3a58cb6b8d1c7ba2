#pragma once
// gen:translate:json: the recipe terminal's translate:json with every argument rendered as an
// inline template over the runtime's template data before the command parses it.

#include <memory>

#include "app/terminal/command.h"
#include "app/terminal/terminal.h"

namespace vorn::commands {

class Runtime;

/// A command whose arguments are rendered first, then parsed by `wrapped`; its help and
/// description are the wrapped command's.
std::shared_ptr<const terminal::Command> NewTemplatedCommand(
    Runtime& runtime, std::shared_ptr<const terminal::Command> wrapped);

/// Registers gen:translate:json over the translate:json already registered in `terminal`.
void AddTemplatedTranslateCommand(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
