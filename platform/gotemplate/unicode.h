#pragma once
// Rune classification and UTF-8 coding with the exact definitions of Go 1.19 (Unicode 13): the
// template lexer, the Go-style quoting and the fmt printer depend on them agreeing with Go.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::gotemplate {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

/// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);
/// Go's unicode.IsLetter.
bool IsLetter(char32_t r);
/// Go's unicode.IsDigit (decimal digits of every script).
bool IsDigit(char32_t r);
/// Go's unicode.IsSpace.
bool IsSpace(char32_t r);

/// A rune decoded from UTF-8 and the number of bytes it took.
struct DecodedRune {
  char32_t rune;
  int size;
};

/// True when `r` is a Unicode scalar value (not a surrogate, at most U+10FFFF).
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

/// Decodes the first rune of `s` as Go's utf8.DecodeRuneInString does: an empty text gives
/// (RuneError, 0); an invalid or overlong encoding gives (RuneError, 1).
inline DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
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
    const int c1 = cont(1);
    if (c1 < 0 || (b0 == 0xE0 && c1 < 0x20) || (b0 == 0xED && c1 >= 0x20)) return {kRuneError, 1};
    const int c2 = cont(2);
    if (c2 < 0) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1);
    if (c1 < 0 || (b0 == 0xF0 && c1 < 0x10) || (b0 == 0xF4 && c1 >= 0x10)) return {kRuneError, 1};
    const int c2 = cont(2);
    if (c2 < 0) return {kRuneError, 1};
    const int c3 = cont(3);
    if (c3 < 0) return {kRuneError, 1};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
  }
  return {kRuneError, 1};
}

/// Decodes the last rune of `s` (Go's utf8.DecodeLastRuneInString).
inline DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1};
  // A rune is at most four bytes: find the start byte within the last four.
  const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  std::size_t start = s.size() - 1;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const DecodedRune r = DecodeRune(s.substr(start));
  if (start + static_cast<std::size_t>(r.size) != s.size()) return {kRuneError, 1};
  return r;
}

/// Appends the UTF-8 encoding of `r`; a rune that is not valid is written as U+FFFD.
inline void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

/// The number of runes in `s`, each invalid byte counting as one (Go's utf8.RuneCountInString).
inline std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += static_cast<std::size_t>(DecodeRune(s.substr(i)).size);
    }
  }
  return n;
}

/// True when `s` is entirely valid UTF-8.
inline bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) return false;
    i += static_cast<std::size_t>(r.size);
  }
  return true;
}

}  // namespace vorn::gotemplate
