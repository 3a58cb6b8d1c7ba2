#pragma once
// Writing a Value as JSON text by Go's encoding/json rules: json.Marshal (compact),
// json.MarshalIndent (indented) and json.Encoder (a final newline, HTML escaping optional),
// and the quoting of one string as a JSON string literal.

#include <string>
#include <string_view>

#include "platform/json/value.h"

namespace vorn::json {

/// Whether "<", ">" and "&" inside strings are written as \u003c, \u003e and \u0026 so the
/// text can be embedded in HTML (Go's default; json.Encoder.SetEscapeHTML(false) turns it off).
enum class HtmlEscaping { kEscape, kRaw };

/// Compact text has no white space at all; indented text puts every array element and object
/// member on a new line that starts with the prefix and one indent per nesting level, as
/// json.MarshalIndent does (the first line has no prefix).
enum class Layout { kCompact, kIndented };

/// How backspace and form feed inside strings are written: as \u0008 and \u000c (Go 1.19's
/// encoding/json), or as the short escapes \b and \f (what Go writes from 1.22 on, and what
/// texts hashed across platforms, such as a model fingerprint, are defined with).
enum class ControlEscapes { kUnicode, kShort };

struct WriteOptions {
  HtmlEscaping html = HtmlEscaping::kEscape;
  ControlEscapes control = ControlEscapes::kUnicode;
  Layout layout = Layout::kCompact;
  /// Used with Layout::kIndented only.
  std::string prefix;
  std::string indent = "  ";
  /// Appends "\n" after the value, as json.Encoder.Encode does.
  bool final_newline = false;
};

/// Text of `value` under `options`. Strings are written with Go's escapes: \" \\ \n \r \t,
/// other control characters as \u00XX (\b and \f included unless `options.control` asks for
/// the short escapes), U+2028
/// and U+2029 as \u2028 and \u2029, each byte that is not valid UTF-8 as \ufffd, "<" ">" "&"
/// per `options.html`, everything else as raw UTF-8. Numbers are written as their literal
/// text, members in the order the object holds them (see Value::SortKeysDeep for map order).
/// Deeply nested values are written without recursion.
std::string Write(const Value& value, const WriteOptions& options);

/// Compact text, as json.Marshal writes it.
std::string WriteCompact(const Value& value, HtmlEscaping html = HtmlEscaping::kEscape);

/// Indented text, as json.MarshalIndent(value, prefix, indent) writes it ("[]" and "{}" for
/// empty containers, ": " after keys, no final newline).
std::string WriteIndented(const Value& value, std::string_view prefix = "",
                          std::string_view indent = "  ",
                          HtmlEscaping html = HtmlEscaping::kEscape);

/// `text` as a JSON string literal, quotes included, with the escapes Write uses.
std::string Quote(std::string_view text, HtmlEscaping html = HtmlEscaping::kEscape);
/// Appends Quote(text, html) to `out`.
void AppendQuoted(std::string& out, std::string_view text,
                  HtmlEscaping html = HtmlEscaping::kEscape);
/// Appends `text` as a JSON string literal with the escapes Write uses under `options`.
void AppendQuoted(std::string& out, std::string_view text, const WriteOptions& options);

}  // namespace vorn::json
