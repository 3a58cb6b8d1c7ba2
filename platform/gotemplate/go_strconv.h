#pragma once
// Go's strconv conversions that template texts and Go-style messages depend on: quoting and
// unquoting of strings and runes, parsing of Go number literals (base prefixes, underscores)
// and formatting of floating-point numbers in every Go format ('e', 'f', 'g', 'b', 'x', ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::gotemplate {

/// Appends `s` as a double-quoted Go string literal (strconv.Quote); with `ascii_only` every
/// non-ASCII rune is escaped as well (strconv.QuoteToASCII). Invalid bytes become \xNN.
void AppendQuote(std::string& out, std::string_view s, bool ascii_only = false);
/// strconv.Quote of `s`.
std::string Quote(std::string_view s);
/// Appends `r` as a single-quoted Go rune literal (strconv.QuoteRune / QuoteRuneToASCII).
void AppendQuoteRune(std::string& out, char32_t r, bool ascii_only = false);
/// True when `s` can be written as a raw (back-quoted) Go string without change.
bool CanBackquote(std::string_view s);

/// One character decoded from the start of a quoted literal's body.
struct UnquotedChar {
  char32_t value;
  bool multibyte;  // the value is a rune to encode as UTF-8, not a single byte
  std::string_view tail;
};
/// strconv.UnquoteChar: decodes one character or escape sequence of a literal quoted by `quote`.
/// Returns nullopt for invalid syntax.
std::optional<UnquotedChar> UnquoteChar(std::string_view s, char quote);
/// strconv.Unquote of a "…", `…` or '…' literal; nullopt for invalid syntax (Go's
/// strconv.ErrSyntax, whose text is "invalid syntax").
std::optional<std::string> Unquote(std::string_view s);

/// strconv.ParseUint(s, 0, 64): Go integer literal syntax with base prefixes and underscores;
/// nullopt on a syntax error or overflow.
std::optional<std::uint64_t> ParseUint(std::string_view s);
/// strconv.ParseInt(s, 0, 64), with an optional sign.
std::optional<std::int64_t> ParseInt(std::string_view s);
/// strconv.ParseFloat(s, 64): decimal and hexadecimal floating-point literals, underscores
/// between digits, "inf"/"nan"; nullopt on a syntax error or when the value overflows.
std::optional<double> ParseFloat(std::string_view s);

/// strconv.AppendFloat: formats `v` with format byte `fmt` ('e', 'E', 'f', 'g', 'G', 'b', 'x' or
/// 'X'), precision `prec` (-1: the fewest digits that read back exactly) and `bit_size` 32 or 64
/// (32 formats the value as the float32 it holds).
void AppendFloat(std::string& out, double v, char fmt, int prec, int bit_size);

/// Appends `v` in base 2, 8, 10 or 16 (lower-case digits).
void AppendUint(std::string& out, std::uint64_t v, int base = 10);
void AppendInt(std::string& out, std::int64_t v, int base = 10);

}  // namespace vorn::gotemplate
