#pragma once
// gen:scope: runs a nested recipe, inline or from a project file, in a child runtime whose
// output directory lies below the current one; and the runner of such nested recipes.

#include <string_view>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::commands {

class Runtime;

/// Registers gen:scope, bound to `runtime` (views-only terminals only).
void AddScopeCommand(Runtime& runtime, terminal::Terminal& terminal);

/// Runs a nested recipe on the runtime's recipe terminal: the project-relative ".vorn" file
/// `script` when it is given ("expected a project-relative .vorn script, got %q"; "generated
/// path %q must stay inside the project: %w" when it leaves the project), else `body`.
[[nodiscard]] Status RunScopedRecipe(const Context& ctx, Runtime& runtime,
                                     std::string_view script, std::string_view body);

}  // namespace vorn::commands
