#pragma once
// The option keys of a module statement line, found before the line's options are decoded
// (module statements declare one option per key they find), and the recognition of the
// "type:variable" keys that declare module variables.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::moduleaddc {

/// The keys of `args` (the words after the statement name) in the order of their first
/// appearance, each once. Only words that begin with "--" count; a word's key is its text
/// after the dashes up to the first "=" (all of it when there is none). Without prefixes a key
/// is taken when it holds a colon; with prefixes, when it begins with one of them and is longer
/// than that prefix. Keys are neither trimmed nor case-folded.
std::vector<std::string> ModuleKeys(std::span<const std::string> args,
                                    std::span<const std::string_view> prefixes);

/// The (type name, variable name) pair of a property variable key: a key that does not begin
/// with "property:" and splits at its colons into exactly two parts, neither blank. The parts
/// come as written (not trimmed); nothing for any other key.
std::optional<std::pair<std::string, std::string>> PropertyVariableKey(std::string_view key);

}  // namespace vorn::moduleaddc
