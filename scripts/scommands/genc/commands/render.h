#pragma once
// The recipe terminal's commands: the six render commands, which render a text template
// (--body at once, --tmpl on a writer thread) into a file through the writer operation of
// their mode, and the other recipe commands of a runtime's terminal.

#include <string>
#include <string_view>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "scripts/gencommon/app_gen.h"

namespace vorn::commands {

class Runtime;

/// The description of every render command.
inline constexpr std::string_view kRenderShortDesc = "Generate a file from a text/template template";

/// Hands `render` to the writer operation of `mode` (once, gen, force, go-once, go-gen,
/// go-force: GenOnce, Gen or ForceGen), formatted as Go first for the go- modes.
void ApplyRenderMode(const Context& ctx, const Runtime& runtime, std::string_view mode,
                     const std::string& out_path, gencommon::GenFN render);

/// Registers the recipe commands of `runtime` in `terminal` in registration order: the full
/// table, or the views-only one.
void RegisterRecipeCommands(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
