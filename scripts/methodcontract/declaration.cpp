#include <string>
#include <utility>

#include "scripts/methodcontract/methodcontract.h"

namespace vorn::methodcontract {
namespace {

void AppendQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (const char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// The script reader ends a heredoc at the first line that starts with its delimiter, so the
// marker grows until the value holds it nowhere.
std::string MarkerFor(std::string_view value) {
  std::string marker(kHeredocMarker);
  while (value.find(marker) != std::string_view::npos) marker.push_back('_');
  return marker;
}

void AppendOption(std::string& out, std::string_view name, std::string_view value) {
  out.append(" --").append(name);
  if (value.find_first_of("\r\n") == std::string_view::npos) {
    out.push_back('=');
    AppendQuoted(out, value);
    return;
  }
  const std::string marker = MarkerFor(value);
  // Whatever follows continues the command on the terminator's line.
  out.append("=<<").append(marker).append("\n").append(value).append("\n").append(marker);
}

}  // namespace

Expected<std::string> Declaration(const Context& ctx, std::string_view kind,
                                  const OptionMap& options) {
  VORN_TRY(Parse(ctx, kind, options), "");
  const auto value = [&options](std::string_view name) {
    const auto it = options.find(name);
    return it == options.end() ? std::string_view() : std::string_view(it->second);
  };
  std::string out(kind);
  out.append(":define");
  for (const std::string_view name : {"name", "doc", "body"}) AppendOption(out, name, value(name));
  if (const std::string_view model = value("model"); !model.empty()) {
    AppendOption(out, "model", model);
  }
  out.push_back('\n');
  return out;
}

}  // namespace vorn::methodcontract
