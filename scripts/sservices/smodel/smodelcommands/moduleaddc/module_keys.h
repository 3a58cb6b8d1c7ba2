#pragma once
// The recognition of the "type:variable" keys that declare module variables (the keys
// themselves are keyed options, terminal::WrittenOptions::Keys).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::moduleaddc {

/// The (type name, variable name) pair of a property variable key: a key that does not begin
/// with "property:" and splits at its colons into exactly two parts, neither blank. The parts
/// come as written (not trimmed); nothing for any other key.
std::optional<std::pair<std::string, std::string>> PropertyVariableKey(std::string_view key);

}  // namespace vorn::moduleaddc
