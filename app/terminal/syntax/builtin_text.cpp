#include "app/terminal/syntax/builtin_text.h"

#include "platform/gosem/utf8.h"

namespace vorn::terminal {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAsciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Byte length of the white space character (Go's unicode.IsSpace) that starts `s`, or 0.
std::size_t LeadingSpaceLength(std::string_view s) {
  const auto b = static_cast<unsigned char>(s.front());
  if (b < 0x80) return IsAsciiSpace(b) ? 1 : 0;
  const gosem::DecodedRune d = gosem::DecodeRune(s);
  return d.size > 1 && gosem::IsSpace(d.rune) ? static_cast<std::size_t>(d.size) : 0;
}

// Byte length of the white space character that ends `s`, or 0. The last character starts at
// the last byte that is not a continuation byte (looking back at most four bytes); when the
// sequence from there is invalid or shorter than the rest, the last byte is invalid UTF-8.
std::size_t TrailingSpaceLength(std::string_view s) {
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return IsAsciiSpace(last) ? 1 : 0;
  std::size_t start = s.size() - 1;
  const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const gosem::DecodedRune d = gosem::DecodeRune(s.substr(start));
  const bool whole = d.size > 1 && start + static_cast<std::size_t>(d.size) == s.size();
  return whole && gosem::IsSpace(d.rune) ? static_cast<std::size_t>(d.size) : 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = LeadingSpaceLength(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = TrailingSpaceLength(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

bool IsIdentifier(std::string_view name) {
  if (name.empty() || !IsNameStart(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!IsNameStart(c) && !IsDigit(c)) return false;
  }
  return true;
}

bool IsScriptArgumentName(std::string_view name) {
  if (name.empty() || !IsNameStart(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!IsNameStart(c) && !IsDigit(c) && c != '-') return false;
  }
  return true;
}

}  // namespace vorn::terminal
