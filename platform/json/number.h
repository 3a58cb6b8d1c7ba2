#pragma once
// Number text as Go's encoding/json writes and checks it: the shortest text of a double, the
// decimal text of integers, and the test that a text is one JSON number literal.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::json {

/// The text encoding/json writes for a float64: the shortest decimal that reads back as the same
/// double, in plain notation for magnitudes in [1e-6, 1e21) and zero ("-0" for negative zero),
/// in exponent notation otherwise with a sign and at least one exponent digit ("1e+21", "1e-7",
/// "5e-324"). NaN and the infinities fail with kInvalidArgument and
/// "json: unsupported value: NaN" (or "+Inf", "-Inf").
[[nodiscard]] Expected<std::string> FormatFloat(double value);

/// As FormatFloat for a float32: the shortest decimal that reads back as the same float, plain
/// for magnitudes in [1e-6, 1e21) as a float compares them, exponent form otherwise ("1e+21",
/// "1e-7"). NaN and the infinities fail as for FormatFloat.
[[nodiscard]] Expected<std::string> FormatFloat32(float value);

/// The decimal text of an integer ("-42", "18446744073709551615").
std::string FormatInt(std::int64_t value);
std::string FormatUint(std::uint64_t value);

/// True when `text`, whole, is a number by the JSON grammar: an optional minus, an integer part
/// without leading zeros, an optional fraction with at least one digit, an optional exponent
/// with at least one digit. No white space, no "+" in front, no "NaN".
bool IsNumberLiteral(std::string_view text);

}  // namespace vorn::json
