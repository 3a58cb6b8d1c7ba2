#include "platform/gosem/utf8.h"

#include <algorithm>
#include <cstdint>

#include "platform/gosem/unicode_tables.h"

namespace vorn::gosem {
namespace {

using unicode_tables::CaseRange;
using unicode_tables::CategoryRun;
using C = UnicodeCategory;

bool InGroup(C c, C first, C last) { return c >= first && c <= last; }

// The range holding `r`, or null when `r` maps to itself.
const CaseRange* CaseRangeOf(char32_t r) {
  const CaseRange* const begin = unicode_tables::kCaseRanges;
  const CaseRange* const end = begin + unicode_tables::kCaseRangeCount;
  const CaseRange* it =
      std::lower_bound(begin, end, r, [](const CaseRange& x, char32_t v) { return x.hi < v; });
  return it != end && it->lo <= r ? it : nullptr;
}

// `r` mapped to upper case when `upper`, else to lower case.
char32_t MapCase(char32_t r, bool upper) {
  const CaseRange* range = CaseRangeOf(r);
  if (range == nullptr) return r;
  if (range->alternate) {
    const char32_t offset = r - range->lo;
    return range->lo + (upper ? offset & ~char32_t{1} : offset | 1);
  }
  return static_cast<char32_t>(static_cast<std::int32_t>(r) +
                               (upper ? range->upper : range->lower));
}

}  // namespace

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
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    if (d.size == 1) return false;  // a valid sequence past ASCII is at least two bytes
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return true;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += static_cast<std::size_t>(DecodeRune(s.substr(i)).size);
    }
  }
  return count;
}

UnicodeCategory CategoryOf(char32_t r) {
  if (r < 0x100) return unicode_tables::kLatin1Categories[r];
  if (r > kMaxRune) return C::kCn;
  const CategoryRun* const begin = unicode_tables::kCategoryRuns;
  const CategoryRun* const end = begin + unicode_tables::kCategoryRunCount;
  // The last run starting at or before r; the first run starts at 0, so there is one.
  const CategoryRun* it =
      std::upper_bound(begin, end, r, [](char32_t v, const CategoryRun& x) { return v < x.start; });
  return (it - 1)->category;
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  return InGroup(CategoryOf(r), C::kLu, C::kLo);
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return CategoryOf(r) == C::kNd;
}

bool IsNumber(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return InGroup(CategoryOf(r), C::kNd, C::kNo);
}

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
  return InGroup(CategoryOf(r), C::kZs, C::kZp);
}

bool IsUpper(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z';
  return CategoryOf(r) == C::kLu;
}

bool IsLower(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z';
  return CategoryOf(r) == C::kLl;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return InGroup(CategoryOf(r), C::kLu, C::kSo);
}

bool IsGraphic(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return InGroup(CategoryOf(r), C::kLu, C::kZs);
}

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - ('a' - 'A') : r;
  return MapCase(r, true);
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  return MapCase(r, false);
}

}  // namespace vorn::gosem
