#pragma once
// Reading the JSON input of UnmarshalJSON with the wording of Go's encoding/json, shared by the
// value types of this package (not meant for other packages).

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::types::detail {

/// One JSON value, as json.Unmarshal reads it: a syntax error fails with Go's text and no
/// position ("invalid character 'x' looking for beginning of value", "unexpected end of JSON
/// input"), code kInvalidArgument.
[[nodiscard]] Expected<json::Value> ReadJson(std::string_view text);

/// "json: cannot unmarshal <kind> into Go value of type <go_type>" (kInvalidArgument).
Error CannotUnmarshal(const json::Value& got, std::string_view go_type);

/// The JSON literal null as std::nullopt, a JSON string as its text; any other value fails as
/// json.Unmarshal into a Go string does.
[[nodiscard]] Expected<std::optional<std::string>> ReadStringOrNull(std::string_view text);

}  // namespace vorn::types::detail
