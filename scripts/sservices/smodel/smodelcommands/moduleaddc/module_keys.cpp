#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_keys.h"

#include <algorithm>

#include "platform/gosem/strings.h"

namespace vorn::moduleaddc {

static bool TakesKey(std::string_view key, std::span<const std::string_view> prefixes) {
  if (prefixes.empty()) return key.find(':') != std::string_view::npos;
  return std::any_of(prefixes.begin(), prefixes.end(), [key](std::string_view prefix) {
    return key.size() > prefix.size() && key.starts_with(prefix);
  });
}

std::vector<std::string> ModuleKeys(std::span<const std::string> args,
                                    std::span<const std::string_view> prefixes) {
  std::vector<std::string> keys;
  for (const std::string& arg : args) {
    if (!arg.starts_with("--")) continue;
    std::string_view key(arg);
    key.remove_prefix(2);
    key = key.substr(0, key.find('='));
    if (!TakesKey(key, prefixes)) continue;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.emplace_back(key);
  }
  return keys;
}

std::optional<std::pair<std::string, std::string>> PropertyVariableKey(std::string_view key) {
  if (key.starts_with("property:")) return std::nullopt;
  const std::vector<std::string_view> parts = gosem::SplitString(key, ":");
  if (parts.size() != 2) return std::nullopt;
  if (gosem::TrimSpace(parts[0]).empty() || gosem::TrimSpace(parts[1]).empty()) {
    return std::nullopt;
  }
  return std::pair<std::string, std::string>(parts[0], parts[1]);
}

}  // namespace vorn::moduleaddc
