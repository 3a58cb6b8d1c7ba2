#pragma once
// The two properties of a dialog that name the node focus returns to when it
// closes.

#include <string>
#include <string_view>
#include <utility>

namespace vorn::viewdocument {

/// For "returnFocus" and "returnFocusDialog": the identifier the value names
/// (the value decoded as a JSON string, or the value text itself when it is not
/// one) and true. For any other property: the value text unchanged and false.
[[nodiscard]] std::pair<std::string, bool> PortableDialogFocusReference(std::string_view property,
                                                                        std::string_view value);

}  // namespace vorn::viewdocument
