#include "app/terminal/builtin_text.h"

#include "platform/gosem/utf8.h"

namespace vorn::terminal {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The size of the white-space rune that ends `text`, or 0. The rune starts at the last byte
// that is not a UTF-8 continuation byte, at most four bytes from the end.
std::size_t TrailingSpaceSize(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const std::string_view tail = text.substr(start);
  const gosem::DecodedRune r = gosem::DecodeRune(tail);
  if (static_cast<std::size_t>(r.size) != tail.size() || r.rune == gosem::kRuneError) return 0;
  return gosem::IsSpace(r.rune) ? tail.size() : 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const gosem::DecodedRune r = gosem::DecodeRune(text);
    if (r.size == 1 && r.rune == gosem::kRuneError) break;  // an invalid byte is not space
    if (!gosem::IsSpace(r.rune)) break;
    text.remove_prefix(static_cast<std::size_t>(r.size));
  }
  while (!text.empty()) {
    const std::size_t size = TrailingSpaceSize(text);
    if (size == 0) break;
    text.remove_suffix(size);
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
