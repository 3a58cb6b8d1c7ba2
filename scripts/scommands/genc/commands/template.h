#pragma once
// gen:tmpl: prints a helper template of the runtime's template set, rendered over a value of
// the template data, to the recipe terminal's standard output.

#include "app/terminal/terminal.h"

namespace vorn::commands {

class Runtime;

/// Registers gen:tmpl, bound to `runtime`.
void AddTemplateCommand(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
