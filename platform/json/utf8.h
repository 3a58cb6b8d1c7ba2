#pragma once
// UTF-8 decoding and encoding used inside the JSON package only (not part of its API): the
// decoder follows the rules the reader and writer share, so both treat bad bytes alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::json::detail {

inline constexpr char32_t kReplacementChar = 0xFFFD;

/// One decoded code point and the number of bytes it took.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};

/// Decodes the code point at the start of `s` (which must not be empty). A byte that does not
/// begin a well-formed sequence (overlong forms, surrogates, values above U+10FFFF and truncated
/// sequences included) yields U+FFFD with size 1, so the caller replaces exactly one byte and
/// resynchronises on the next; a well-formed encoding of U+FFFD itself yields size 3.
inline DecodedRune DecodeRune(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const auto continuation = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  constexpr DecodedRune kInvalid{kReplacementChar, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!continuation(1, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 must not be overlong (A0..BF); ED must not encode a surrogate (80..9F).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!continuation(1, lo, hi) || !continuation(2, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 must not be overlong (90..BF); F4 must stay at or below U+10FFFF (80..8F).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(1, lo, hi) || !continuation(2, 0x80, 0xBF) || !continuation(3, 0x80, 0xBF)) {
      return kInvalid;
    }
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                                  (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)),
            4};
  }
  return kInvalid;
}

/// Appends the UTF-8 encoding of `rune`; surrogates and values above U+10FFFF are written as
/// U+FFFD.
inline void AppendRune(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementChar;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

}  // namespace vorn::json::detail
