#pragma once
// The errors of the terminal that more than one place makes or that callers recognise: the
// invocation step's, and the shapes the built-in commands share. Every other text of the
// package is made where it is raised, with the canonical constructors of platform/base
// (FailInvalid and the like), and listed in the doc comment of the operation that fails with
// it.

#include <string_view>

#include "platform/base/error.h"

namespace vorn::terminal {

/// "Unknown command: NAME" (kNotFound): a word that names no registered command, on a command
/// line, after "help", or on a script line.
Error UnknownCommand(std::string_view name);

/// "command NAME is not registered": ReplaceCommand of a name the table does not hold
/// (kNotFound), or of any name once the terminal is closed (given kUnknown there).
Error CommandNotRegistered(std::string_view name, ErrorCode code = ErrorCode::kNotFound);

/// "command panic: VALUE" (kInternal): what a command raised while it parsed or ran.
Error CommandPanic(std::string_view value);

/// "script nesting too deep (over N levels)" (kResourceExhausted), N = kMaxScriptNesting.
Error ScriptNestingTooDeep();

/// "NAME is not available in this build" (kUnimplemented): a command, or a template function,
/// whose implementation this build does not include.
Error NotInThisBuild(std::string_view name);

/// "NAME does not accept positional arguments" (kInvalidArgument).
Error PositionalArgsRefused(std::string_view name);

/// "invalid NAME arguments" (kInvalidArgument): the one refusal of the guarded-block
/// commands, whatever was wrong.
Error InvalidCommandArguments(std::string_view name);

/// "--OPTION is required" (kInvalidArgument): an option that is missing or empty.
Error OptionRequired(std::string_view option);

/// "flattened JSON exceeds N bytes" (kResourceExhausted), N = kMaxFlattenedBytes: the bound
/// of one flattening, and of the prepared elements of flow:for together.
Error FlattenedJSONTooLarge();

}  // namespace vorn::terminal
