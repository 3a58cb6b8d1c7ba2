#pragma once
// UTF-8 decoding and encoding with Go's rules (unicode/utf8), and the Unicode character
// classes and simple case mappings of Go's unicode package.
//
// The classes are answered from utf8proc's tables, which may follow a newer Unicode version
// than a given Go release: a code point assigned only in the newer version is a letter, symbol
// and so on here while the older Go release still treats it as unassigned.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::gosem {

/// U+FFFD, returned for every byte sequence that is not valid UTF-8.
inline constexpr char32_t kRuneError = 0xFFFD;
/// The largest Unicode code point.
inline constexpr char32_t kMaxRune = 0x10FFFF;

/// One decoded code point and the number of bytes it occupied.
struct DecodedRune {
  char32_t rune = kRuneError;
  /// 0 for empty input; 1 for an invalid sequence (then rune is kRuneError); 1 to 4 otherwise.
  int size = 0;

  friend bool operator==(const DecodedRune&, const DecodedRune&) = default;
};

/// Decodes the first code point of `s`. Overlong forms, surrogate halves (U+D800..U+DFFF),
/// values above U+10FFFF and truncated sequences are invalid: {kRuneError, 1}. Empty input
/// gives {kRuneError, 0}.
DecodedRune DecodeRune(std::string_view s);

/// True for a Unicode scalar value: at most U+10FFFF and not a surrogate half.
bool ValidRune(char32_t r);

/// Appends the UTF-8 form of `r` to `out`; an invalid rune (see ValidRune) appends U+FFFD.
void EncodeRune(std::string& out, char32_t r);

/// True when all of `s` is valid UTF-8.
bool ValidString(std::string_view s);

/// The number of code points in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

/// Category L (Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t r);
/// Category Nd.
bool IsDigit(char32_t r);
/// Category N (Nd, Nl, No).
bool IsNumber(char32_t r);
/// Go's unicode.IsSpace: '\t', '\n', '\v', '\f', '\r', ' ', U+0085, U+00A0 and the Unicode
/// White_Space characters (categories Zs, Zl, Zp).
bool IsSpace(char32_t r);
/// Category Lu.
bool IsUpper(char32_t r);
/// Category Ll.
bool IsLower(char32_t r);
/// Letters, marks, numbers, punctuation, symbols and the ASCII space; no other space.
bool IsPrint(char32_t r);
/// IsPrint plus the other space separators (category Zs).
bool IsGraphic(char32_t r);
/// The simple (one code point) upper-case mapping; `r` itself when it has none.
char32_t ToUpper(char32_t r);
/// The simple (one code point) lower-case mapping; `r` itself when it has none.
char32_t ToLower(char32_t r);

}  // namespace vorn::gosem
