/*
 * Builds the script text of a definition from its raw options, once Parse has accepted them.
 */
#include <string>
#include <utility>

#include "app/terminal/syntax/declaration_writer.h"
#include "scripts/methodcontract/methodcontract.h"

namespace vorn::methodcontract {

Expected<std::string> Declaration(const Context& ctx, std::string_view kind,
                                  const OptionMap& options) {
  // The parsed container is dropped: the call is here for its errors, so no text is built from
  // options that break a rule.
  VORN_TRY(Parse(ctx, kind, options), "");
  const auto value = [&options](std::string_view name) {
    const auto it = options.find(name);
    return it == options.end() ? std::string_view() : std::string_view(it->second);
  };
  std::string out(kind);
  out.append(":define");
  for (const std::string_view name : {"name", "doc", "body"})
    terminal::AppendDeclarationOption(out, name, value(name), kHeredocMarker);
  // An empty and a missing model look alike here, and neither is written.
  if (const std::string_view model = value("model"); !model.empty()) {
    terminal::AppendDeclarationOption(out, "model", model, kHeredocMarker);
  }
  out.push_back('\n');
  return out;
}

}  // namespace vorn::methodcontract
