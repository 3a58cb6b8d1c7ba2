#pragma once
// Conversions between text and values with the syntax, output and error messages of Go's
// strconv package: Quote, QuoteRune, ParseInt/ParseUint/ParseBool/ParseFloat,
// FormatInt/FormatFloat.
//
// Errors read like Go's *strconv.NumError, e.g.
// `strconv.ParseInt: parsing "12a": invalid syntax`. Their code is kInvalidArgument for bad
// syntax, a bad base or a bad bit size, and kOutOfRange for a value that does not fit.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gosem {

/// A double-quoted Go string literal for `s` (Go's strconv.Quote): printable runes as they
/// are, \a \b \f \n \r \t \v \\ \" escaped, other control and non-printable runes as \xNN,
/// \uXXXX or \UXXXXXXXX, and each byte of invalid UTF-8 as \xNN.
std::string Quote(std::string_view s);
/// A single-quoted Go rune literal for `r` (Go's strconv.QuoteRune), escaped as Quote escapes
/// runes but with \' rather than \" escaped; a surrogate half or a value above U+10FFFF is
/// quoted as U+FFFD.
std::string QuoteRune(char32_t r);

/// Parses a signed integer in `base` (2..36, or 0) that must fit in `bits` bits (1..64; 0
/// means 64). Base 0 takes the base from the prefix: 0x/0X hex, 0b/0B binary, 0o/0O or a
/// leading 0 octal, otherwise decimal; only base 0 allows "_" between digits. An optional
/// "+" or "-" may lead.
[[nodiscard]] Expected<int64_t> ParseInt(std::string_view s, int base, int bits);

/// ParseInt for unsigned values: no sign is accepted.
[[nodiscard]] Expected<uint64_t> ParseUint(std::string_view s, int base, int bits);

/// Accepts 1 t T TRUE true True and 0 f F FALSE false False.
[[nodiscard]] Expected<bool> ParseBool(std::string_view s);

/// Parses a decimal or hexadecimal (0x mantissa with a mandatory p exponent) floating-point
/// number as Go does, with "_" between digits, "inf"/"infinity" (signed) and "nan" in any
/// case. `bits` 32 rounds to single precision; anything else means 64. A value too large for
/// the type is an kOutOfRange error; a value too small rounds to zero without error.
[[nodiscard]] Expected<double> ParseFloat(std::string_view s, int bits);

/// "true" or "false".
std::string FormatBool(bool b);

/// `v` in `base` (2..36, lower-case digits) with a leading "-" when negative.
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);

/// Formats `v` as Go's strconv.FormatFloat. `fmt` is 'e' or 'E' (d.ddde±dd), 'f'
/// (ddd.ddd) or 'g'/'G' (e form for large or small exponents, f form otherwise); `prec` is
/// the number of digits after the point for e and f, the number of significant digits for g,
/// and -1 for the fewest digits that read back to the same value. `bits` 32 formats the value
/// as a float (rounded first), anything else as a double. Infinities are "+Inf"/"-Inf",
/// NaN is "NaN"; an unknown `fmt` gives "%" followed by it.
std::string FormatFloat(double v, char fmt, int prec, int bits);

}  // namespace vorn::gosem
