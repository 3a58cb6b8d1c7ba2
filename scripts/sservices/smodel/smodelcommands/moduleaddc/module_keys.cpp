/*
 * Splits a "type:variable" key at its single colon and hands back copies of both halves, or
 * nothing when the key has another shape.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_keys.h"

#include "platform/gosem/strings.h"

namespace vorn::moduleaddc {

std::optional<std::pair<std::string, std::string>> PropertyVariableKey(std::string_view key) {
  // The prefix test is case-sensitive, so "Property:x" is still split.
  if (key.starts_with("property:")) return std::nullopt;
  const std::vector<std::string_view> parts = gosem::SplitString(key, ":");
  if (parts.size() != 2) return std::nullopt;
  if (gosem::TrimSpace(parts[0]).empty() || gosem::TrimSpace(parts[1]).empty()) {
    return std::nullopt;
  }
  return std::pair<std::string, std::string>(parts[0], parts[1]);
}

}  // namespace vorn::moduleaddc
