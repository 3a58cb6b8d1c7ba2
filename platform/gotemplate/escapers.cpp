/*
 * Turns template arguments into one string and rewrites it for HTML, JavaScript or a URL query.
 * Each escaper makes a single pass into a new string and keeps no state between calls. The HTML
 * and query forms work byte by byte, while the JavaScript form decodes whole runes once it leaves
 * ASCII.
 */
#include "platform/gotemplate/escapers.h"

#include <cstdio>
#include <vector>

#include "platform/gosem/utf8.h"
#include "platform/gotemplate/gofmt_printf.h"

namespace vorn::gotemplate::internal {

std::string EvalArgs(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) return std::string(args[0].AsString());
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const Value& arg : args) {
    Value v = arg.Concrete();
    // Only one pointer level is followed. A nil pointer is left as it is unless its kind is
    // kInvalid, which the next line replaces.
    if (v.kind() == Kind::kPointer && !v.IsNil()) v = v.Elem();
    if (v.kind() == Kind::kInvalid) v = Value::StringView("<no value>");
    printable.push_back(std::move(v));
  }
  return Sprint(printable);
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '\0': out += "\uFFFD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // Existing entities are not recognised, so escaping twice turns < into &lt; and then into
      // &amp;lt;.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::string JsEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
          break;
      }
      ++i;
      continue;
    }
    const gosem::DecodedRune r = gosem::DecodeRune(s.substr(i));
    if (gosem::IsPrint(r.rune)) {
      out.append(s.substr(i, static_cast<std::size_t>(r.size)));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r.rune));
      out += buf;
    }
    // Advances by the whole decoded rune, so its continuation bytes are not visited again.
    i += static_cast<std::size_t>(r.size);
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed, and c
    // >> 4 would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      // A literal plus falls to the branch below and becomes %2B, which keeps it distinct from a
      // space. Multi-byte characters are encoded per byte, so é in UTF-8 gives %C3%A9.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace vorn::gotemplate::internal
