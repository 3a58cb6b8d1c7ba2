#pragma once
// Conversions between text and values with the syntax, output and error messages of Go's
// strconv package: quoting (Quote, QuoteToASCII, QuoteRune, CanBackquote) and unquoting
// (Unquote, UnquoteChar), ParseInt/ParseUint/ParseBool/ParseFloat, FormatInt/FormatFloat and
// their Append forms.
//
// Errors read like Go's *strconv.NumError, e.g.
// `strconv.ParseInt: parsing "12a": invalid syntax`. Their code is kInvalidArgument for bad
// syntax, a bad base or a bad bit size, and kOutOfRange for a value that does not fit. Unquote
// and UnquoteChar fail as with Go's strconv.ErrSyntax: "invalid syntax", kInvalidArgument.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "platform/base/error.h"

namespace vorn::gosem {

/// A double-quoted Go string literal for `s` (Go's strconv.Quote): printable runes as they
/// are, \a \b \f \n \r \t \v \\ \" escaped, other control and non-printable runes as \xNN,
/// \uXXXX or \UXXXXXXXX, and each byte of invalid UTF-8 as \xNN.
std::string Quote(std::string_view s);
/// A text that fmt writes as Quote writes it (Go's %q of a string), the one way a message
/// quotes a name: `FailInvalid("unknown field {}", gosem::Quoted(name))`. It views `text`.
struct Quoted {
  std::string_view text;
};

/// `s` as one word of a POSIX shell: in single quotes, each single quote inside written as
/// the five characters '"'"' (close, a double-quoted quote, open again). Every byte else
/// stays as it is, so the shell reads back exactly `s`.
std::string ShellQuote(std::string_view s);

/// Quote with every rune past ASCII escaped as well (Go's strconv.QuoteToASCII).
std::string QuoteToASCII(std::string_view s);
/// Quote and QuoteToASCII appending to `out` (Go's strconv.AppendQuote, AppendQuoteToASCII).
void AppendQuote(std::string& out, std::string_view s);
void AppendQuoteToASCII(std::string& out, std::string_view s);

/// A single-quoted Go rune literal for `r` (Go's strconv.QuoteRune), escaped as Quote escapes
/// runes but with \' rather than \" escaped; a surrogate half or a value above U+10FFFF is
/// quoted as U+FFFD.
std::string QuoteRune(char32_t r);
/// QuoteRune with a rune past ASCII escaped as well (Go's strconv.QuoteRuneToASCII).
std::string QuoteRuneToASCII(char32_t r);
/// QuoteRune and QuoteRuneToASCII appending to `out`.
void AppendQuoteRune(std::string& out, char32_t r);
void AppendQuoteRuneToASCII(std::string& out, char32_t r);

/// True when `s` can be written as a back-quoted (raw) Go string unchanged: valid UTF-8 with no
/// control character other than tab, no back quote and no byte order mark.
bool CanBackquote(std::string_view s);

/// One character decoded from the start of a quoted literal's body.
struct UnquotedChar {
  char32_t value = 0;
  /// The value is a rune to write as UTF-8; otherwise it is a single byte (from \x or octal).
  bool multibyte = false;
  /// The text after the character.
  std::string_view tail;
};
/// Decodes the first character or escape sequence of the body of a literal delimited by
/// `quote` (Go's strconv.UnquoteChar): \' only when `quote` is '\'', \" only when it is '"',
/// and an unescaped `quote` is an error.
[[nodiscard]] Expected<UnquotedChar> UnquoteChar(std::string_view s, char quote);
/// The value of a Go string or rune literal: "...", `...` (with carriage returns dropped) or
/// '...' holding one character (Go's strconv.Unquote). Unlike Go 1.19, which answers "" for
/// it, the empty rune literal '' is an error: it holds no character.
[[nodiscard]] Expected<std::string> Unquote(std::string_view s);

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

/// `v` in `base` (2..36, lower-case digits) with a leading "-" when negative. A base outside
/// 2..36 raises a Panic, as Go panics.
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
/// FormatInt and FormatUint appending to `out`.
void AppendInt(std::string& out, int64_t v, int base = 10);
void AppendUint(std::string& out, uint64_t v, int base = 10);

/// Formats `v` as Go's strconv.FormatFloat. `fmt` is 'e' or 'E' (d.ddde±dd), 'f'
/// (ddd.ddd), 'g'/'G' (e form for large or small exponents, f form otherwise), 'b'
/// (mantissa "p" binary exponent, both decimal) or 'x'/'X' (hexadecimal mantissa, "p"
/// exponent); `prec` is the number of digits after the point for e, f, x and X, the number
/// of significant digits for g, and -1 for the fewest digits that read back to the same
/// value. `bits` 32 formats the value as a float (rounded first), anything else as a double.
/// Infinities are "+Inf"/"-Inf", NaN is "NaN"; an unknown `fmt` gives "%" followed by it.
std::string FormatFloat(double v, char fmt, int prec, int bits);
/// FormatFloat appending to `out`.
void AppendFloat(std::string& out, double v, char fmt, int prec, int bits);

}  // namespace vorn::gosem

template <>
struct fmt::formatter<vorn::gosem::Quoted> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class FormatContext>
  auto format(const vorn::gosem::Quoted& quoted, FormatContext& ctx) const {
    std::string out;
    vorn::gosem::AppendQuote(out, quoted.text);
    return std::copy(out.begin(), out.end(), ctx.out());
  }
};
