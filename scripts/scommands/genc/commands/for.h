#pragma once
// gen:for: runs a nested recipe once for every item of a list or map of the template data,
// each in a child runtime of its own whose output directory is --out or --dir-output.

#include "app/terminal/terminal.h"
#include "platform/gotemplate/value.h"

namespace vorn::commands {

class Runtime;

/// Registers gen:for, bound to `runtime`.
void AddForCommand(Runtime& runtime, terminal::Terminal& terminal);

/// The runtime's current template data as a value that keeps the runtime alive: the start of
/// every --data path.
gotemplate::Value CurrentDataValue(const Runtime& runtime);

}  // namespace vorn::commands
