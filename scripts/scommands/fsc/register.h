#pragma once
// The commands of the local file tools: fs:build.

#include <iosfwd>

#include "app/terminal/terminal.h"
#include "platform/gofmt/formatter.h"

namespace vorn::fsc {

/// Registers fs:build; `formatter` and `log` must outlive the terminal.
void RegisterCommands(terminal::Terminal& terminal, const gofmt::Formatter& formatter,
                      std::ostream& log);

}  // namespace vorn::fsc
