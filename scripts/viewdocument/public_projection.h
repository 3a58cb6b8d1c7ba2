#pragma once
// The renderer projection: the trimmed view a renderer of the generated application receives
// for one compiled portable view. Its catalogue holds only the entries the view can reach,
// stripped of what only the back end or the compiler uses; compile-time data is left out and
// action commands keep only their structured form. The public form, for views that visitors
// reach without a session, also refuses what such a visitor must never get.

#include <string_view>
#include <vector>

#include "app/typecontract/registry.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The most nested levels the secret check reads; a value nested deeper counts as unsafe.
inline constexpr int kMaxPublicSecretDepth = 40;

/// The plain projection of `view`, which is never changed (the result may share unchanged
/// nested values with it). Errors: "renderer projection requires portable-ui"; "missing
/// accessible context for view %s"; "sensitive renderer state %s must start empty"; "renderer
/// state %s contains a nonempty secret"; "public view %s references non-public operation %s"
/// (an operation reached through a resource or an invoke that the view's catalogue lacks).
[[nodiscard]] Expected<View> RendererProjection(const View& view);

/// The public projection of `view`: as RendererProjection, and besides: only destinations of
/// access "public" or "guest" are kept, an operation of another access than "public" fails, no
/// operation keeps its sample, a required access entry fails with "public view cannot require a
/// session permission", the publication keeps only its public and guest routes, and
/// components without messages pull in no messages by their prefix.
[[nodiscard]] Expected<View> PublicProjection(const View& view);

/// The common body of both forms.
[[nodiscard]] Expected<View> RendererProjectionOf(bool public_form, const View& view);

/// Compacts the fresh projected document in place: the commands of its actions, resources,
/// screen events and node events replaced by RendererCommands copies, its node trees copied.
void CompactRendererEffects(PortableDocument& document);

/// Copies of `commands` (nested blocks too) without the argument texts that a block, a
/// condition or an inputs map already carries.
[[nodiscard]] std::vector<PortableCommand> RendererCommands(
    const std::vector<PortableCommand>& commands);

/// Whether `value` is empty: null, false, 0, "", or a list or map of empty values only.
[[nodiscard]] bool EmptyPublicInitial(const json::Value& value);

/// The literal value a value tree starts with: null for none and for a "from" tree, a list or
/// map of the converted items or fields, the literal's value otherwise.
[[nodiscard]] json::Value PublicInitialTree(const PortableValue* tree);

/// Whether `value`, read as a value of type `type_id` of `types`, holds no non-empty secret (a
/// type whose native validation is "password" or that is presented by "core.secret-field").
/// Beyond depth kMaxPublicSecretDepth the value counts as unsafe.
[[nodiscard]] bool SafePublicSecrets(const typecontract::Registry& types, std::string_view type_id,
                                     const json::Value& value, int depth);

}  // namespace vorn::viewdocument
