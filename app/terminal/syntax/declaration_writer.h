#pragma once
// The writing side of the declaration syntax: one option of a declaration line, its value
// quoted or, when it spans lines, given as a heredoc whose delimiter the value never holds.
// Every writer of declaration text (view sources, method contracts) writes options through it,
// so what the script reader reads back is the value written.

#include <string>
#include <string_view>

namespace vorn::terminal {

/// The heredoc delimiter of `value`: `base`, with one "_" more for as long as the value holds
/// the delimiter anywhere (the reader ends a heredoc at the first line starting with it).
[[nodiscard]] std::string HeredocDelimiter(std::string_view value, std::string_view base);

/// Appends " --" `name` and the value. A value without carriage return or line feed is written
/// "=" and double-quoted, every backslash and double quote escaped by a backslash (one pass; no
/// other byte is escaped; an empty value is ""). Any other value is written "=<<", the
/// delimiter (HeredocDelimiter with `heredoc_base`), a line feed, the value unchanged, a line
/// feed and the delimiter; whatever is appended next continues the declaration on the
/// delimiter's line.
void AppendDeclarationOption(std::string& out, std::string_view name, std::string_view value,
                             std::string_view heredoc_base);

}  // namespace vorn::terminal
