#pragma once
// The navigation a link or parameter-transition action performs: its navigation command, and
// the check of what a parameter transition may do besides navigating.

#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The argument `name` of `command` as written; the empty text when it is not written.
[[nodiscard]] std::string_view PortableCommandArgument(const PortableCommand& command,
                                                       std::string_view name);

/// Whether the property "intent" of `node` is the text `intent`.
[[nodiscard]] bool HasPortableIntent(const PortableNode& node, std::string_view intent);

/// The navigation command of the core.action `node` of `document`, from its "activate" event
/// list (none counts as empty). With intent "parameter-transition": the first command, a
/// navigation:replace-parameters without blocks in a view whose context destination has a
/// path ("parameter transition %s requires a first typed parameter navigation to its published
/// current view"), the commands after it passing CheckPortableTransitionEffects. Otherwise, for
/// intent "link", the one command of the list when it is a navigate with a destination or a
/// navigation:replace-parameters; anything else fails with "link action %s requires one
/// destination or parameter navigation". Messages name the node id. The command belongs to
/// `node`.
[[nodiscard]] Expected<const PortableCommand*> PortableActionNavigationEffect(
    const PortableDocument& document, const PortableNode& node);

/// Checks that `commands` of the parameter transition `node` change only the view's own state:
/// the allowed commands pass, action:use expands a known action not in `in_use` ("parameter
/// transition %s has an unknown or cyclic local action"), resource:load needs a declared
/// resource over a read operation with no transport or a json or subscription one ("parameter
/// transition %s requires an ordinary read resource"), every other command fails with
/// "parameter transition %s forbids effect %s"; each command's parsed blocks follow in byte
/// order of their names. An action that passed is not walked again within the call. `in_use`
/// is as it was when the call returns. Never recurses.
[[nodiscard]] Status CheckPortableTransitionEffects(const PortableDocument& document,
                                                    std::span<const PortableCommand> commands,
                                                    const PortableNode& node,
                                                    PortableActionsInUse& in_use);

}  // namespace vorn::viewdocument
