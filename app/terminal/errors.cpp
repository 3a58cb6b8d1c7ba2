/*
 * Each function formats its text and returns the Error by value, leaving it to the caller to fail
 * with it; three take their code from InvalidArgument and the others name it.
 */
#include "app/terminal/errors.h"

#include <fmt/format.h>

#include "app/terminal/flatten_json.h"
#include "app/terminal/terminal.h"

namespace vorn::terminal {

Error UnknownCommand(std::string_view name) {
  return Error(fmt::format("Unknown command: {}", name), ErrorCode::kNotFound);
}

Error CommandNotRegistered(std::string_view name, ErrorCode code) {
  return Error(fmt::format("command {} is not registered", name), code);
}

Error NotInThisBuild(std::string_view name) {
  return Error(fmt::format("{} is not available in this build", name), ErrorCode::kUnimplemented);
}

Error CommandPanic(std::string_view value) {
  return Error(fmt::format("command panic: {}", value), ErrorCode::kInternal);
}

Error ScriptNestingTooDeep() {
  return Error(fmt::format("script nesting too deep (over {} levels)", kMaxScriptNesting),
               ErrorCode::kResourceExhausted);
}

Error PositionalArgsRefused(std::string_view name) {
  return InvalidArgument("{} does not accept positional arguments", name);
}

Error InvalidCommandArguments(std::string_view name) {
  // The text does not say which argument was wrong: "x" gives "invalid x arguments".
  return InvalidArgument("invalid {} arguments", name);
}

Error OptionRequired(std::string_view option) {
  // The option is passed without dashes: "path" gives "--path is required".
  return InvalidArgument("--{} is required", option);
}

Error FlattenedJSONTooLarge() {
  // The bound is printed as a plain number of bytes, 64 * 1024 * 1024 = 67108864.
  return Error(fmt::format("flattened JSON exceeds {} bytes", kMaxFlattenedBytes),
               ErrorCode::kResourceExhausted);
}

}  // namespace vorn::terminal
