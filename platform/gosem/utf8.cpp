#include "platform/gosem/utf8.h"

#include <cstdint>

#include <utf8proc.h>

namespace vorn::gosem {
namespace {

constexpr char32_t kSurrogateMin = 0xD800;
constexpr char32_t kSurrogateMax = 0xDFFF;

// A continuation byte is 10xxxxxx; the first continuation of some lead bytes has a narrower
// range, which is what excludes overlong forms, surrogates and values past U+10FFFF.
bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

utf8proc_category_t Category(char32_t r) {
  if (r > kMaxRune) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

bool IsCategoryL(utf8proc_category_t c) {
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}
bool IsCategoryM(utf8proc_category_t c) {
  return c >= UTF8PROC_CATEGORY_MN && c <= UTF8PROC_CATEGORY_ME;
}
bool IsCategoryN(utf8proc_category_t c) {
  return c >= UTF8PROC_CATEGORY_ND && c <= UTF8PROC_CATEGORY_NO;
}
bool IsCategoryP(utf8proc_category_t c) {
  return c >= UTF8PROC_CATEGORY_PC && c <= UTF8PROC_CATEGORY_PO;
}
bool IsCategoryS(utf8proc_category_t c) {
  return c >= UTF8PROC_CATEGORY_SM && c <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune kInvalid{kRuneError, 1};

  int size = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t rune = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b0 == 0xED) hi = 0x9F;  // surrogate halves
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kInvalid;  // stray continuation byte, C0/C1 overlong lead, or F5..FF
  }
  if (s.size() < static_cast<std::size_t>(size)) return kInvalid;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (!InRange(b1, lo, hi)) return kInvalid;
  rune = (rune << 6) | (b1 & 0x3F);
  for (int i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!InRange(b, 0x80, 0xBF)) return kInvalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, size};
}

bool ValidRune(char32_t r) {
  return r <= kMaxRune && !(r >= kSurrogateMin && r <= kSurrogateMax);
}

void EncodeRune(std::string& out, char32_t r) {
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

bool ValidString(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.size == 1 && d.rune == kRuneError) return false;
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  while (!s.empty()) {
    s.remove_prefix(static_cast<std::size_t>(DecodeRune(s).size));
    ++count;
  }
  return count;
}

bool IsLetter(char32_t r) { return IsCategoryL(Category(r)); }

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}

bool IsNumber(char32_t r) { return IsCategoryN(Category(r)); }

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (r < 0x100) return false;
  const utf8proc_category_t c = Category(r);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

bool IsUpper(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LU; }

bool IsLower(char32_t r) { return Category(r) == UTF8PROC_CATEGORY_LL; }

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  const utf8proc_category_t c = Category(r);
  return IsCategoryL(c) || IsCategoryM(c) || IsCategoryN(c) || IsCategoryP(c) || IsCategoryS(c);
}

bool IsGraphic(char32_t r) { return IsPrint(r) || Category(r) == UTF8PROC_CATEGORY_ZS; }

char32_t ToUpper(char32_t r) {
  if (r > kMaxRune) return r;
  // utf8proc upper-cases the sharp s to U+1E9E; Unicode's simple mapping (and Go) keep it.
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToLower(char32_t r) {
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

}  // namespace vorn::gosem
