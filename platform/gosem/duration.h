#pragma once
// Durations in the text form of Go's time package: ParseDuration ("1h30m", "1.5s", "-300ms")
// and FormatDuration, which prints what Go's Duration.String() prints ("1h30m0s", "1.5µs").

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gosem {

/// Parses a possibly signed sequence of decimal numbers, each with an optional fraction and a
/// unit: "ns", "us" (or "µs", "μs"), "ms", "s", "m", "h"; "0" alone needs no unit. Fails with
/// kInvalidArgument and Go's message: `time: invalid duration "x"` (bad syntax or a value
/// outside ±292 years), `time: missing unit in duration "1"`, or
/// `time: unknown unit "d" in duration "1d"`.
[[nodiscard]] Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text);

/// Hours, minutes and seconds with the fraction of a second trimmed of trailing zeros
/// ("1h30m0s", "2m3.5s", "1s"), or below one second a single unit ns, µs (U+00B5) or ms
/// ("999ns", "1.234µs"); zero is "0s" and negative values lead with "-".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace vorn::gosem
