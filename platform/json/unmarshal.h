#pragma once
// Reading JSON as Go's json.Unmarshal does, for formats whose errors carry Go's texts: the
// syntax errors without their position, and the decoding into an interface{} value (numbers as
// float64, objects as maps).

#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::json {

/// One JSON value as json.Unmarshal checks it: the text must hold exactly one value. A syntax
/// error fails with kInvalidArgument and Go's text, without the offset ("unexpected end of
/// JSON input", "invalid character 'x' looking for beginning of value", "invalid character '2'
/// after top-level value"). Numbers keep their text and duplicate keys are kept, as Parse
/// gives them.
[[nodiscard]] Expected<Value> Unmarshal(std::string_view text);

/// The value json.Unmarshal stores into an interface{}: as Unmarshal, then every number is a
/// float64 (its text Go's for that double: "1.50" is 1.5, "-0" stays -0) and every object a
/// map (of a repeated key the last value stays; members sorted by key in byte order). A
/// number beyond the range of a double fails with kInvalidArgument and "json: cannot unmarshal
/// number 1e400 into Go value of type float64" (the first such number in text order).
[[nodiscard]] Expected<Value> UnmarshalAny(std::string_view text);

}  // namespace vorn::json
