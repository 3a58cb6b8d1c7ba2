#pragma once
// The records of project scripts: Script (one script declared in herd/project.json, or one
// invocation of it), ScriptArgument (one typed argument) and Result (the outcome of one
// execution), with their JSON tables. Members are named by their JSON keys.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.h"

namespace vorn::projectscript {

/// The most bytes of herd/project.json that are read.
inline constexpr std::size_t kMaxProjectFileBytes = 1 << 20;
/// The most scripts one project declares.
inline constexpr std::size_t kMaxScripts = 64;
/// The most arguments of one script.
inline constexpr std::size_t kMaxArguments = 32;
/// The largest `min` and `max`, and the smallest negated: 2^53 - 1.
inline constexpr std::int64_t kMaxIntegerMagnitude = (std::int64_t{1} << 53) - 1;
/// The largest `min_length` and `max_length`, and the most characters of a value or option.
inline constexpr std::int64_t kMaxValueCharacters = 4096;
/// The most bytes of all defaults of a script, and of all effective values of an invocation.
inline constexpr std::size_t kMaxTotalValueBytes = 16384;

/// One typed argument of a script.
struct ScriptArgument {
  std::string name;
  std::string label;
  std::string description;
  /// "string", "integer", "boolean" or "choice".
  std::string type;
  bool required = false;
  /// The JSON key `default` (a C++ keyword). Absent differs from present, even from "".
  std::optional<std::string> default_value;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  std::optional<std::int64_t> min_length;
  std::optional<std::int64_t> max_length;
  std::vector<std::string> options;

  friend bool operator==(const ScriptArgument&, const ScriptArgument&) = default;
};

/// One declared project script, or (with `values`) one invocation of it.
struct Script {
  std::vector<ScriptArgument> arguments;
  /// Argument name to value; only an invocation carries any.
  std::map<std::string, std::string> values;
  std::string id;
  std::string label;
  /// A project-relative path, or a module script path starting with "@".
  std::string path;
  /// "once" or "all"; carried unchanged.
  std::string execution;

  friend bool operator==(const Script&, const Script&) = default;
};

/// The outcome record of one project-script execution.
struct Result {
  std::string run_id;
  /// "stopped" when the clean-up of the execution was confirmed, "unknown" when it was not.
  std::string state;

  friend bool operator==(const Result&, const Result&) = default;
};

/// The JSON tables, members in field order. Written: `arguments` and `values` left out when
/// empty; `description`, `required` (false) and `options` left out when empty; `default`,
/// `min`, `max`, `min_length` and `max_length` left out when absent (a present "" or 0 is
/// written). Read as Go's encoding/json reads a struct (json::Record::Read): exact, then
/// case-insensitive member match, unknown members ignored, a value of the wrong kind a Go
/// decoding error (kInvalidArgument).
const json::Record<ScriptArgument>& ScriptArgumentJson();
const json::Record<Script>& ScriptJson();
const json::Record<Result>& ResultJson();

}  // namespace vorn::projectscript
