#include "platform/json/raw.h"

#include <cstddef>

#include "platform/json/reader.h"
#include "platform/json/record.h"

namespace vorn::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string literal that opens at `i`, past its closing quote. The text is valid.
std::size_t SkipString(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the value that starts at `i` (not white space). The text is valid, so the
// brackets balance; nesting is counted, not recursed into.
std::size_t SkipValue(std::string_view text, std::size_t i) {
  std::size_t depth = 0;
  do {
    const char c = text[i];
    if (c == '"') {
      i = SkipString(text, i);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++i;
    } else if (depth == 0) {
      // A number or a literal at the top: it runs to the first byte that cannot continue it.
      while (i < text.size() && !IsSpace(text[i]) && text[i] != ',' && text[i] != ']' &&
             text[i] != '}') {
        ++i;
      }
    } else {
      ++i;
    }
  } while (depth > 0 && i < text.size());
  return i;
}

std::size_t SkipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i;
}

// Checks that `text` is one value and returns where it begins; the value's kind tells the
// callers what to split.
Expected<Kind> CheckedKind(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const Value parsed, Parse(text), "");
  return parsed.kind();
}

// The bytes of one quantum of HTML escaping at `i`, or 0 when there is none.
std::size_t HtmlEscapeAt(std::string_view text, std::size_t i, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '<' || c == '>' || c == '&') {
    out.append("\\u00");
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
    return 1;
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) & ~1u) == 0xa8) {
    out.append("\\u202");
    out.push_back(kHex[static_cast<unsigned char>(text[i + 2]) & 0xf]);
    return 3;
  }
  return 0;
}

}  // namespace

Expected<std::string> Compact(std::string_view text, HtmlEscaping html) {
  VORN_TRY(CheckedKind(text), "");
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    if (html == HtmlEscaping::kEscape) {
      if (const std::size_t used = HtmlEscapeAt(text, i, out); used > 0) {
        i += used;
        continue;
      }
    }
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        // The escaped byte is copied with its backslash: "\"" does not end the string.
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      in_string = c != '"';
      ++i;
      continue;
    }
    if (!IsSpace(c)) out.push_back(c);
    in_string = c == '"';
    ++i;
  }
  return out;
}

Expected<std::vector<RawMember>> SplitObject(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const Kind kind, CheckedKind(text), "");
  std::vector<RawMember> members;
  if (kind == Kind::kNull) return members;
  if (kind != Kind::kObject) {
    return Fail(CannotUnmarshal(KindName(kind), "map[string]json.RawMessage"));
  }
  std::size_t i = SkipSpace(text, 0) + 1;  // past "{"
  for (;;) {
    i = SkipSpace(text, i);
    if (text[i] == '}') return members;
    if (text[i] == ',') i = SkipSpace(text, i + 1);
    const std::size_t key_end = SkipString(text, i);
    VORN_ASSIGN_OR_RETURN(const Value key, Parse(text.substr(i, key_end - i)), "");
    i = SkipSpace(text, key_end) + 1;  // past ":"
    i = SkipSpace(text, i);
    const std::size_t value_end = SkipValue(text, i);
    members.push_back(RawMember{std::string(*key.IfString()), text.substr(i, value_end - i)});
    i = value_end;
  }
}

Expected<std::vector<std::string_view>> SplitArray(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const Kind kind, CheckedKind(text), "");
  std::vector<std::string_view> elements;
  if (kind == Kind::kNull) return elements;
  if (kind != Kind::kArray) return Fail(CannotUnmarshal(KindName(kind), "[]json.RawMessage"));
  std::size_t i = SkipSpace(text, 0) + 1;  // past "["
  for (;;) {
    i = SkipSpace(text, i);
    if (text[i] == ']') return elements;
    if (text[i] == ',') i = SkipSpace(text, i + 1);
    const std::size_t end = SkipValue(text, i);
    elements.push_back(text.substr(i, end - i));
    i = end;
  }
}

}  // namespace vorn::json
