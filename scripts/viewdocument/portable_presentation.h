#pragma once
// The screens of a portable view and their content nodes: text roles, layouts, content trees,
// leave guards and screen events, read from a screen:add body. Only the form of each command
// is checked here; resolution checks what the ids, types and sources name.

#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The deepest content level: a screen's content is level 0, each nested slot one deeper.
inline constexpr int kMaxPortableContentDepth = 40;

/// The screen `id` as its body declares it.
[[nodiscard]] Expected<PortableScreen> ParsePortableScreen(std::string_view id,
                                                           std::string_view body);

/// The top-level nodes of a content body read at `depth` (an empty body gives none).
[[nodiscard]] Expected<PortableNodes> ParsePortableContent(std::string_view body, int depth);

/// Checks the options of a node's layout:set.
[[nodiscard]] Status ValidatePortableLayout(const NameMap<std::string>& layout);

/// Checks the options of a screen's layout:set: the illustrated layout, or the node rules.
[[nodiscard]] Status ValidatePortableScreenLayout(const NameMap<std::string>& layout);

}  // namespace vorn::viewdocument
