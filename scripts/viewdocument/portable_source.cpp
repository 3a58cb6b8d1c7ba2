#include "scripts/viewdocument/portable_source.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "platform/gosem/duration.h"

namespace vorn::viewdocument {
namespace {

// The options whose values hold nested declarations, in the order they are walked.
constexpr std::array<std::string_view, 8> kNestedOptions = {
    "body", "content", "success", "error", "unknown", "condition", "then", "else"};

using OptionViews = std::map<std::string_view, std::string_view, std::less<>>;

// The `--name=value` options of a declaration, views into its words.
OptionViews OptionsOf(const terminal::DeclarationSyntax& declaration) {
  OptionViews options;
  for (std::size_t i = 1; i < declaration.Arguments.size(); ++i) {
    std::string_view word = declaration.Arguments[i];
    if (word.starts_with("--")) word.remove_prefix(2);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) continue;
    options.insert_or_assign(word.substr(0, equals), word.substr(equals + 1));
  }
  return options;
}

std::string_view OptionOf(const OptionViews& options, std::string_view name) {
  const auto it = options.find(name);
  return it == options.end() ? std::string_view() : it->second;
}

// The key a declaration is located under, or "" when it names nothing that is located.
std::string KeyOf(std::string_view command, const OptionViews& options) {
  if (command == "screen:add") return "screen:" + std::string(OptionOf(options, "id"));
  if (command == "component:add" || command == "field:add") {
    return "component:" + std::string(OptionOf(options, "id"));
  }
  if (command == "state:add" || command == "resource:add" || command == "action:define") {
    std::string key(command);
    key += ':';
    key += OptionOf(options, "name");
    return key;
  }
  return "";
}

void WalkLocations(std::string_view text, std::string_view label, int first_line, int depth,
                   NameMap<PortableSourcePosition>& locations) {
  if (depth > kMaxSourceLocationDepth) return;
  Expected<std::vector<terminal::DeclarationSyntax>> declarations =
      terminal::ParseDeclarationsString(text, label, first_line);
  if (!declarations) return;
  for (const terminal::DeclarationSyntax& declaration : *declarations) {
    if (declaration.Arguments.empty()) continue;
    const OptionViews options = OptionsOf(declaration);
    std::string key = KeyOf(declaration.Arguments.front(), options);
    if (!key.empty()) {
      locations.insert_or_assign(std::move(key),
                                 PortableSourcePosition{.Line = declaration.Source.Line});
    }
    for (std::string_view name : kNestedOptions) {
      const std::string_view value = OptionOf(options, name);
      if (value.empty()) continue;
      const auto recorded = declaration.ArgumentSources.find(std::string(name));
      const terminal::SourceLocation& from = recorded == declaration.ArgumentSources.end()
                                                 ? declaration.Source
                                                 : recorded->second;
      WalkLocations(value, from.Path, from.Line, depth + 1, locations);
    }
  }
}

}  // namespace

NameMap<PortableSourcePosition> PortableSourceLocations(std::string_view text) {
  NameMap<PortableSourcePosition> locations;
  WalkLocations(text, "<view>", 1, 0, locations);
  return locations;
}

Expected<std::string> PortableDebounce(std::string_view text) {
  if (text.empty()) return std::string();
  const Expected<std::chrono::nanoseconds> delay = gosem::ParseDuration(text);
  if (!delay || delay->count() < 0 || delay->count() > kMaxDebounceNanoseconds) {
    return FailInvalid("invalid debounce {}", text);
  }
  return std::to_string(std::chrono::floor<std::chrono::milliseconds>(*delay).count()) + "ms";
}

}  // namespace vorn::viewdocument
