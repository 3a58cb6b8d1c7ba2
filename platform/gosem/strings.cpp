#include "platform/gosem/strings.h"

#include "platform/gosem/utf8.h"

namespace vorn::gosem {
namespace {

bool IsAsciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Byte length of the white space character (Go's unicode.IsSpace) that starts `s`, or 0.
std::size_t LeadingSpaceLength(std::string_view s) {
  const auto b = static_cast<unsigned char>(s.front());
  if (b < 0x80) return IsAsciiSpace(b) ? 1 : 0;
  const DecodedRune d = DecodeRune(s);
  return d.size > 1 && IsSpace(d.rune) ? static_cast<std::size_t>(d.size) : 0;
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
  const DecodedRune d = DecodeRune(s.substr(start));
  const bool whole = d.size > 1 && start + static_cast<std::size_t>(d.size) == s.size();
  return whole && IsSpace(d.rune) ? static_cast<std::size_t>(d.size) : 0;
}

template <class S>
std::string JoinAll(std::span<const S> elements, std::string_view sep) {
  std::string out;
  if (elements.empty()) return out;
  std::size_t size = sep.size() * (elements.size() - 1);
  for (const S& e : elements) size += e.size();
  out.reserve(size);
  out.append(elements.front());
  for (std::size_t i = 1; i < elements.size(); ++i) out.append(sep).append(elements[i]);
  return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = LeadingSpaceLength(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = TrailingSpaceLength(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> SplitString(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  if (sep.empty()) {
    // Go's explode: each sequence but the last is a piece, an invalid one as U+FFFD; the
    // last piece is whatever remains, as it is.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::size_t count = RuneCount(s);
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const DecodedRune d = DecodeRune(s);
      const auto size = static_cast<std::size_t>(d.size);
      pieces.push_back(d.rune == kRuneError ? kReplacement : s.substr(0, size));
      s.remove_prefix(size);
    }
    if (count > 0) pieces.push_back(s);
    return pieces;
  }
  for (;;) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    pieces.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  pieces.push_back(s);
  return pieces;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;  // where the current piece began
  bool in_piece = false;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t space = LeadingSpaceLength(s.substr(at));
    if (space > 0) {
      if (in_piece) pieces.push_back(s.substr(start, at - start));
      in_piece = false;
      at += space;
      continue;
    }
    if (!in_piece) start = at;
    in_piece = true;
    // Step over the whole sequence (or the one invalid byte), so a continuation byte is never
    // read as the start of a character.
    const DecodedRune d = DecodeRune(s.substr(at));
    at += static_cast<std::size_t>(d.size);
  }
  if (in_piece) pieces.push_back(s.substr(start));
  return pieces;
}

std::string JoinStrings(std::span<const std::string_view> elements, std::string_view sep) {
  return JoinAll(elements, sep);
}

std::string JoinStrings(std::span<const std::string> elements, std::string_view sep) {
  return JoinAll(elements, sep);
}

}  // namespace vorn::gosem
