#pragma once
// The layout block of a legacy tree view: its node, property, binding, condition and screen
// declarations turned into the screens and exposures of the view's document and the node
// entries of its behaviour.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/document.h"

namespace vorn::viewdocument {

/// The deepest node of a screen tree below its root.
inline constexpr int kMaxLayoutTreeDepth = 40;

/// Reads `text` against LegacyLayoutCommands and builds the screens: nodes are declared first,
/// then attached to their parents (children keep the order of their node:add lines, wherever
/// their parents are declared), then the node commands are applied, then each screen:add
/// builds its tree (slots in byte order of their names); every declared node must be placed in
/// exactly one screen tree. Screens and exposures are appended to `document` (on failure those
/// appended so far stay); the result is a Behavior holding `states` and an entry for every node
/// given a binding or a condition. The first fault ends the call: the reader's errors
/// unchanged, Literal's errors unchanged, "invalid or duplicate node %q", "invalid parent or
/// slot for %s", "%s: unknown node %q", "duplicate UI action on %s", "invalid UI action
/// value", "duplicate binding %s.%s", "invalid --write-back", "invalid or repeated property
/// %s.%s", "invalid or repeated override %s", "duplicate legacy binding", "duplicate condition
/// on %s", "invalid screen %q: %v" (over "invalid or repeated node %q in screen tree", "invalid
/// screen id" or "blank screen title") and "layout contains unattached nodes"; every error
/// kInvalidArgument unless passed on.
[[nodiscard]] Expected<Behavior> ParseLayout(Document& document, std::string_view text,
                                             std::vector<State> states);

}  // namespace vorn::viewdocument
