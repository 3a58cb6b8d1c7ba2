#pragma once
// Small text checks shared by the script parser, the script scope and the built-in script
// commands: the name shapes they accept. (Trimming is gosem::TrimSpace.)

#include <string_view>

namespace vorn::terminal {

/// True for [a-zA-Z_][a-zA-Z0-9_]*: variable, environment and JSON member names.
bool IsIdentifier(std::string_view name);

/// True for [a-zA-Z_][a-zA-Z0-9_-]*: the names of script arguments (--name).
bool IsScriptArgumentName(std::string_view name);

}  // namespace vorn::terminal
