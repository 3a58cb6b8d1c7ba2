#include "scripts/viewdocument/portable_dialog_focus.h"

#include "platform/json/unmarshal.h"

namespace vorn::viewdocument {

std::pair<std::string, bool> PortableDialogFocusReference(std::string_view property,
                                                          std::string_view value) {
  if (property != "returnFocus" && property != "returnFocusDialog") {
    return {std::string(value), false};
  }
  const Expected<json::Value> decoded = json::Unmarshal(value);
  if (decoded && decoded->is_string()) return {std::string(*decoded->IfString()), true};
  return {std::string(value), true};
}

std::string RemapPortableDialogFocusReference(std::string_view component_type,
                                              std::string_view property, std::string_view value,
                                              const PortableRenameMap& renames) {
  if (component_type != "core.dialog") return std::string(value);
  const auto [id, focus] = PortableDialogFocusReference(property, value);
  if (!focus) return std::string(value);
  const auto renamed = renames.find(id);
  return renamed == renames.end() ? std::string(value) : renamed->second;
}

}  // namespace vorn::viewdocument
