#pragma once
// UTF-8 decoding and encoding with Go's rules (unicode/utf8), and the Unicode character
// classes and simple case mappings of Go's unicode package.
//
// The classes come from tables generated from Go 1.19's unicode package (Unicode 13.0.0, see
// testdata/unicodegen), so they agree with Go 1.19 for every code point: one assigned only by
// a later Unicode version is unassigned here as it is there.

#include <cstddef>
#include <cstdint>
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

/// Decodes the first code point of `s` (Go's utf8.DecodeRuneInString). Overlong forms,
/// surrogate halves (U+D800..U+DFFF), values above U+10FFFF and truncated sequences are
/// invalid: {kRuneError, 1}. Empty input gives {kRuneError, 0}. Inline, with ASCII as the
/// likely case, because lexers and escapers call it for every character.
inline DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) [[likely]] return {b0, 1};
  // The payload of the continuation byte at `i`, or -1 when there is none.
  auto cont = [&](std::size_t i) -> int {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 < 0) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 needs A0..BF next (no overlong form below U+0800); ED needs 80..9F (no surrogate).
    const int c1 = cont(1);
    if (c1 < 0 || (b0 == 0xE0 && c1 < 0x20) || (b0 == 0xED && c1 >= 0x20)) return {kRuneError, 1};
    const int c2 = cont(2);
    if (c2 < 0) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 needs 90..BF next (no overlong form below U+10000); F4 needs 80..8F (U+10FFFF at most).
    const int c1 = cont(1);
    if (c1 < 0 || (b0 == 0xF0 && c1 < 0x10) || (b0 == 0xF4 && c1 >= 0x10)) return {kRuneError, 1};
    const int c2 = cont(2);
    if (c2 < 0) return {kRuneError, 1};
    const int c3 = cont(3);
    if (c3 < 0) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
  }
  return {kRuneError, 1};  // a continuation byte, a C0/C1 overlong lead, or F5..FF
}

/// Decodes the last code point of `s` (Go's utf8.DecodeLastRuneInString), with the results
/// DecodeRune gives for the same bytes: {kRuneError, 1} when the end is not a whole valid
/// sequence, {kRuneError, 0} for empty input.
inline DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) [[likely]] return {last, 1};
  // A sequence is at most four bytes: its lead byte, if any, is among the last four.
  const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  std::size_t start = s.size() - 1;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const DecodedRune d = DecodeRune(s.substr(start));
  if (start + static_cast<std::size_t>(d.size) != s.size()) return {kRuneError, 1};
  return d;
}

/// True for a Unicode scalar value: at most U+10FFFF and not a surrogate half.
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

/// Appends the UTF-8 form of `r` to `out` (Go's utf8.AppendRune); an invalid rune (see
/// ValidRune) appends U+FFFD.
void EncodeRune(std::string& out, char32_t r);

/// True when all of `s` is valid UTF-8.
bool ValidString(std::string_view s);

/// The number of code points in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

/// The Unicode general categories, by their two-letter names; kCn for a code point Unicode
/// 13.0 leaves unassigned and for any value above U+10FFFF. The order groups the letters,
/// marks, numbers, punctuation, symbols, separators and others.
enum class UnicodeCategory : std::uint8_t {
  kCn,
  kLu, kLl, kLt, kLm, kLo,
  kMn, kMc, kMe,
  kNd, kNl, kNo,
  kPc, kPd, kPs, kPe, kPi, kPf, kPo,
  kSm, kSc, kSk, kSo,
  kZs, kZl, kZp,
  kCc, kCf, kCo, kCs,
};

/// The general category of `r` as Go 1.19's unicode tables give it.
UnicodeCategory CategoryOf(char32_t r);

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
