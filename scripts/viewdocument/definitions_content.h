#pragma once
// Content fragments of the definition pass: the forms and dialogs a fragment declares itself
// (CollectContentOwners), and the declaration that takes the place of a content:use, its nodes
// renamed under the use's id and wrapped in one stack component (NamespaceContent).

#include <set>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::viewdocument {

/// Adds to `owners` "form.ID" for every component:add of `--type` "core.form" and "dialog.ID"
/// for every one of `--type` "core.dialog" in `body`, a fragment body at nesting `depth` (0 at
/// the top), and in every nested block of its declarations (DeclarationSubterminal), read with
/// DefinitionNodesAt under the label "<content>". Other types add nothing. Owners found before
/// an error stay in the set.
///
/// Errors: "content nesting exceeds 40" for a block below depth 40 (the top block and 40
/// levels below it are read); DefinitionNodesAt's errors unchanged. The first error ends the
/// walk.
[[nodiscard]] Status CollectContentOwners(std::string_view body,
                                          std::set<std::string, std::less<>>& owners, int depth);

/// The declaration that replaces a content:use with id `use_id` whose fragment expanded to
/// `body`: every component:add and field:add of the fragment, in any slot or depth, gets the id
/// "<use_id>--<id>", every reference to such a node inside the fragment follows (dialog ids,
/// forms, form locks, collection parents, dialog return focus), and the whole is one
/// `component:add --id=<use_id> --type="core.stack"` whose body is one content:set holding the
/// fragment, followed by one line feed. With a non-empty `current`, the component:add of that
/// id and of `--type` "core.action" gains `prop:set --name="current" --value="true"`. Every
/// declaration is written anew with its options sorted by name; comments are not kept.
/// `use_id` is not checked here.
///
/// Errors: "invalid or duplicate fragment node %q" (the id as written) for a node id that is
/// not an identifier (IdentifierPattern) or occurs twice in the fragment; "unknown current
/// action %s" when `current` names no core.action component of the fragment; the errors of
/// PortableEditParse against ContentCommands ("view nesting exceeds 40", a command that is no
/// node content) and of PortableEditReferences unchanged. Nothing is returned with an error.
[[nodiscard]] Expected<std::string> NamespaceContent(std::string_view body,
                                                     std::string_view use_id,
                                                     std::string_view current);

}  // namespace vorn::viewdocument
