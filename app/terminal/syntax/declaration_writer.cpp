/*
 * Writes option values in a form the script reader can turn back into the same text.
 */
#include "app/terminal/syntax/declaration_writer.h"

namespace vorn::terminal {

// With base "EOF", a value holding "EOF_" gives "EOF__": both shorter forms occur in it.
std::string HeredocDelimiter(std::string_view value, std::string_view base) {
  std::string delimiter(base);
  while (value.find(delimiter) != std::string_view::npos) delimiter.push_back('_');
  return delimiter;
}

void AppendDeclarationOption(std::string& out, std::string_view name, std::string_view value,
                             std::string_view heredoc_base) {
  out.append(" --").append(name);
  if (value.find_first_of("\r\n") == std::string_view::npos) {
    out.append("=\"");
    for (const char c : value) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
    return;
  }
  const std::string delimiter = HeredocDelimiter(value, heredoc_base);
  out.append("=<<").append(delimiter).append("\n").append(value).append("\n").append(delimiter);
}

}  // namespace vorn::terminal
