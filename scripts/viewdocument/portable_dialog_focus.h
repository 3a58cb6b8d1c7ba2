#pragma once
// The two properties of a dialog that name the node focus returns to when it
// closes.

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::viewdocument {

/// For "returnFocus" and "returnFocusDialog": the identifier the value names
/// (the value decoded as a JSON string, or the value text itself when it is not
/// one) and true. For any other property: the value text unchanged and false.
[[nodiscard]] std::pair<std::string, bool> PortableDialogFocusReference(std::string_view property,
                                                                        std::string_view value);

/// Old node identifier to its new one.
using PortableRenameMap = std::map<std::string, std::string, std::less<>>;

/// The value text a focus property keeps when the nodes are renamed through `renames`: the new
/// identifier, as plain text, when `component_type` is "core.dialog", `property` is a focus
/// property and the identifier it names has a new one; otherwise `value` unchanged (JSON quotes
/// included).
[[nodiscard]] std::string RemapPortableDialogFocusReference(std::string_view component_type,
                                                            std::string_view property,
                                                            std::string_view value,
                                                            const PortableRenameMap& renames);

}  // namespace vorn::viewdocument
