#pragma once
// fs:build in recipes: the arguments are rendered as inline templates and parsed by the
// directory build command; in confined runtimes the build's outputs are kept inside the
// application's output directory; the parsed build is queued for the end of the top
// runtime's run.

#include <string>
#include <string_view>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"

namespace vorn::commands {

class Runtime;

/// Registers fs:build, bound to `runtime`.
void AddFilesystemBuildCommand(Runtime& runtime, terminal::Terminal& terminal);

/// The context templates rendered while a line is parsed see: the writer's disk, and the
/// project root as working directory.
Context ParseContext(const Runtime& runtime);

}  // namespace vorn::commands
