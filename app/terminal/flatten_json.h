#pragma once
// FlattenJSON: a JSON value as dotted script variables ({{cfg.db.port}}, {{cfg.list.0}}), the
// form in which data:load and flow:for hand JSON to script lines.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::json {
class Value;
}

namespace vorn::terminal {

/// Dotted variable name to its text.
using FlatVariables = std::map<std::string, std::string>;

/// The most bytes (names and values together) one flattening may produce. Every container
/// also binds its own compact JSON, so deep nesting multiplies the input; the limit keeps a
/// hostile data file from exhausting memory.
inline constexpr std::size_t kMaxFlattenedBytes = 64 * 1024 * 1024;

/// Reads one JSON value from `data` and flattens it under `prefix`:
/// - a string binds `prefix` to the string; a number to its literal text as written ("1.50"
///   stays "1.50"); true and false to "true" and "false"; null to the empty text;
/// - an object binds `prefix.KEY` for each member (flattened in turn) and `prefix` to the
///   object's compact JSON; an array does the same with the positions 0, 1, …
/// Compact JSON has no white space, object keys in byte order (of a repeated key the last
/// member counts), numbers as written, and <, > and & in strings as \u003c, \u003e, \u0026.
///
/// Errors (kInvalidArgument), nothing returned: "invalid JSON: <reader's error>";
/// "invalid JSON: trailing data" when anything but white space follows the value;
/// "key \"K\" in P is not an identifier" for a member name K not matching
/// [a-zA-Z_][a-zA-Z0-9_]* inside the object named P; "flattened JSON exceeds N bytes"
/// (kResourceExhausted) past kMaxFlattenedBytes.
[[nodiscard]] Expected<FlatVariables> FlattenJSON(std::string_view prefix, std::string_view data);

/// Flattens an already decoded value as FlattenJSON does (its keys are sorted and repeated
/// keys dropped first, as decoding into a map does).
[[nodiscard]] Expected<FlatVariables> FlattenJSONValue(std::string_view prefix, json::Value value);

}  // namespace vorn::terminal
