#pragma once
// The %v text of Go's fmt package for the plain values the tool prints: strings, booleans,
// integers, floating-point numbers, lists of strings and string-to-string maps.

#include <concepts>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vorn::gosem {

/// The text itself.
std::string FormatV(std::string_view s);
inline std::string FormatV(const char* s) { return std::string(s); }
/// "true" or "false".
std::string FormatV(bool b);
/// Decimal, with "-" when negative. char types print as numbers, as bytes and runes do in Go.
std::string FormatV(int64_t v);
std::string FormatV(uint64_t v);
template <std::signed_integral T>
  requires(!std::same_as<T, int64_t>)
std::string FormatV(T v) {
  return FormatV(static_cast<int64_t>(v));
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, uint64_t> && !std::same_as<T, bool>)
std::string FormatV(T v) {
  return FormatV(static_cast<uint64_t>(v));
}
/// The shortest digits that read back as `v`, in exponent form when the exponent is below -4
/// or at least 6 ("1e+06", "1.5e-05", "123456", "0.0001"); "+Inf", "-Inf", "NaN"; "-0".
std::string FormatV(double v);
/// As for double, with the shortest digits of a float.
std::string FormatV(float v);
/// "[a b c]": the items separated by single spaces; "[]" when empty.
std::string FormatV(std::span<const std::string> items);
/// "map[k1:v1 k2:v2]" in key order; "map[]" when empty.
std::string FormatV(const std::map<std::string, std::string>& entries);

}  // namespace vorn::gosem
