#pragma once
// Small text checks shared by the script parser, the script scope and the built-in script
// commands: white-space trimming with the Unicode white-space set, and the name shapes they
// accept.

#include <string_view>

namespace vorn::terminal {

/// `text` without leading and trailing Unicode white space (the set of gosem::IsSpace), as
/// Go's strings.TrimSpace gives it: an invalid UTF-8 byte is not space. The view points into
/// `text`.
std::string_view TrimSpace(std::string_view text);

/// True for [a-zA-Z_][a-zA-Z0-9_]*: variable, environment and JSON member names.
bool IsIdentifier(std::string_view name);

/// True for [a-zA-Z_][a-zA-Z0-9_-]*: the names of script arguments (--name).
bool IsScriptArgumentName(std::string_view name);

}  // namespace vorn::terminal
