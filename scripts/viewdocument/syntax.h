#pragma once
// The declaration helpers the view languages share: reading a block of declarations against a
// table of allowed commands, one JSON literal of an option, and the rule for the path of a
// data sample file.

#include <string_view>

#include "app/typecontract/body.h"
#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::viewdocument {

/// One parsed declaration: the command (`Name`) and its options by name (`Arguments`).
using typecontract::Declaration;
/// A command table: command name to the blank-separated names of the options it accepts.
using CommandTable = typecontract::AllowList;
/// The declarations of a text read against a CommandTable, in text order (an empty text gives
/// none): "command %s is unavailable in this subterminal", "%s: unknown argument %s",
/// "duplicate --%s", "%s: --%s requires a boolean" and the script reader's errors unchanged.
using typecontract::Declarations;

/// The JSON value an option text holds, as Go decodes it without a target type: null, a bool,
/// a number as a double, a text, a list or an object (of a repeated key the last value stays).
/// Anything else, the empty text included, fails with "invalid JSON value: %w" over the
/// reader's failure (a syntax error in Go's words, a number beyond the range of a double).
[[nodiscard]] Expected<json::Value> Literal(std::string_view text);

/// Whether `path` names a file of a tree as Go's io/fs ValidPath judges it: valid UTF-8, and
/// either "." or slash-separated elements none of which is empty, "." or "..", so it is
/// relative and never climbs out of the tree.
[[nodiscard]] bool ValidTreePath(std::string_view path);

/// True for the safe relative path of a JSON sample file: not "." or "..", clean already, not
/// beginning with "/" or "../", without a backslash or a NUL byte, and ending in ".json".
[[nodiscard]] bool SamplePath(std::string_view path);

}  // namespace vorn::viewdocument
