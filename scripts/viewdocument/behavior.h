#pragma once
// The behaviour of a legacy tree view: the --actions block (named actions and the node events
// that invoke them, with their mappings and effects) read into the view's Behavior.

#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/document.h"

namespace vorn::viewdocument {

/// Reads the --actions block `text` into `behavior`: Actions is replaced by the block's
/// action:add declarations and each on:invoke is appended to Events, in order. Nothing here
/// checks that nodes, events, actions, payload types or effect targets exist. A reading error
/// leaves `behavior` as it was; a later failure leaves the actions and events read before it.
///
/// Errors, the first failing declaration ending the block: the declaration reader's errors,
/// those of Fields, Literal and Effects unchanged; "invalid or repeated action %q" (a name that
/// is no safe data key or repeats, no --result, an --operation that is no identifier); "action
/// %s requires a text error sample" (an --error-json that is not a JSON string); "invalid
/// refresh flag"; "invalid or repeated mapping %q" (an empty --to or --from, a repeated --to).
[[nodiscard]] Status ParseActions(Behavior& behavior, std::string_view text);

/// The effects of an --on-success or --on-error block in line order: set (--state, --from,
/// --value-json), message (--from, --value-json), and navigate, open and close (--target).
/// Errors: the declaration reader's and Literal's unchanged; "%s requires one value" (the kind)
/// for a set or message with both or neither of --from and --value-json.
[[nodiscard]] Expected<std::vector<Effect>> Effects(std::string_view text);

}  // namespace vorn::viewdocument
