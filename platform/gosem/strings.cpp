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

std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view replacement) {
  std::string out;
  if (old.empty()) {
    // Go inserts the replacement before every UTF-8 sequence and once at the end.
    out.reserve(s.size() + replacement.size() * (RuneCount(s) + 1));
    out.append(replacement);
    while (!s.empty()) {
      const auto size = static_cast<std::size_t>(DecodeRune(s).size);
      out.append(s.substr(0, size)).append(replacement);
      s.remove_prefix(size);
    }
    return out;
  }
  out.reserve(s.size());
  for (std::size_t at = s.find(old); at != std::string_view::npos; at = s.find(old)) {
    out.append(s.substr(0, at)).append(replacement);
    s.remove_prefix(at + old.size());
  }
  out.append(s);
  return out;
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

std::string JoinStrings(std::span<const std::string_view> elements, std::string_view sep) {
  return JoinAll(elements, sep);
}

std::string JoinStrings(std::span<const std::string> elements, std::string_view sep) {
  return JoinAll(elements, sep);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> pieces;
  while (!s.empty()) {
    std::size_t n = LeadingSpaceLength(s);
    if (n > 0) {
      s.remove_prefix(n);
      continue;
    }
    std::size_t end = 0;
    while (end < s.size() && LeadingSpaceLength(s.substr(end)) == 0) {
      end += static_cast<std::size_t>(DecodeRune(s.substr(end)).size);
    }
    pieces.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return pieces;
}

// Go's strings.Map over a case mapping: a text that is all ASCII maps byte by byte; otherwise
// every code point is mapped and re-encoded, which turns invalid bytes into U+FFFD as Go does.
static std::string MapCase(std::string_view s, char32_t (*mapping)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    const char32_t mapped = mapping(d.rune);
    if (mapped < 0x80) {
      out.push_back(static_cast<char>(mapped));
    } else {
      EncodeRune(out, mapped);
    }
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return out;
}

std::string ToLowerString(std::string_view s) { return MapCase(s, ToLower); }

std::string ToUpperString(std::string_view s) { return MapCase(s, ToUpper); }

}  // namespace vorn::gosem
