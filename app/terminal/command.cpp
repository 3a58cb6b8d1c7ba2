/*
 * Defines the virtual destructors that let commands be deleted through their interfaces.
 */
#include "app/terminal/command.h"

namespace vorn::terminal {

ParsedCommand::~ParsedCommand() = default;
Command::~Command() = default;
DeferredScriptCommand::~DeferredScriptCommand() = default;

}  // namespace vorn::terminal
