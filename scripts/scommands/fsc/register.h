#pragma once
// The commands of the local file tools: fs:build.

#include <iosfwd>
#include <memory>

#include "app/terminal/terminal.h"
#include "platform/gofmt/formatter.h"

namespace vorn::fsc {

/// Registers fs:build; `formatter` and `log` must outlive the terminal.
void RegisterCommands(terminal::Terminal& terminal, const gofmt::Formatter& formatter,
                      std::ostream& log);
/// Registers fs:build, which keeps `formatter` alive; `log` must outlive the terminal.
void RegisterCommands(terminal::Terminal& terminal,
                      std::shared_ptr<const gofmt::Formatter> formatter, std::ostream& log);

}  // namespace vorn::fsc
