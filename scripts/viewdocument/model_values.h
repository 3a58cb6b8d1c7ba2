#pragma once
// Model values in view sources: the lookup of a "model." reference in a catalogue, the type of
// a state initializer's source path, and the pass that writes every model value a view source
// refers to into it as a JSON literal, typing the states declared without a type on the way.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

/// Nested declaration blocks CompileModelSource reads: levels 0 to 40.
inline constexpr int kMaxModelValueNesting = 40;
/// The most bytes one rewritten level of CompileModelSource may hold.
inline constexpr std::size_t kMaxModelValueBytes = 2 * 1024 * 1024;

/// The model value `reference` names: "model." followed by a name of the catalogue's Values
/// (the name may hold further dots). Fails with "unknown model value %s" (the whole reference,
/// kInvalidArgument). The pointer is into `catalogue`, never null on success; the catalogue is
/// only read.
[[nodiscard]] Expected<const PortableModelValue*> ModelValue(const PortableCatalogue& catalogue,
                                                             std::string_view reference);

/// The contract type at source path `path`: a model reference's type; for "state.<name>[.<inner
/// path>]" the type `state_types` records for the name, for "context.<parameter>[.<inner
/// path>]" the type of the last parameter of that name of the catalogue destination
/// `context_destination`, each followed along the inner path by Registry::Path (whose errors,
/// such as "unknown path %s.%s", come back unchanged). Errors (kInvalidArgument): those of
/// ModelValue; "cannot infer state type from %s" (the whole path) for another head, an unknown
/// state, no context destination or no such parameter. Only reads its arguments.
[[nodiscard]] Expected<std::string> InitialSourceType(const NameMap<std::string>& state_types,
                                                      std::string_view context_destination,
                                                      std::string_view path,
                                                      const PortableCatalogue& catalogue);

/// `source` with every model value it refers to written in as a JSON literal, and every state:add
/// without a --type given the type of its --initial-from. A reference may stand in the
/// --initial-from of state:add (which becomes --initial-value), the --from of state:set (which
/// becomes --value) and the --from of a bind or from entry (which becomes a value or literal
/// entry with --value); the value's type must fit a state's type (PortableAssignable). Each level
/// of nested declarations (DeclarationSubterminal) is read as definition nodes, typed in a
/// first walk and rewritten in a second; a level where something changed is written again with
/// every declaration's options sorted (EncodeDefinitionNode), any other level keeps its text, and
/// a source where nothing changed comes back as it was, its buffer moved, not copied.
///
/// Errors (kInvalidArgument unless the reader or the value encoding gives its own), the first
/// one ends the pass: those of DefinitionNodesAt (label "<view>", line 1 of each level),
/// ModelValue and InitialSourceType; "model value nesting exceeds 40" (a nested block at level
/// 41); "state %s requires type for a literal or record initializer"; "binding needs one value
/// source"; "model value %s is not assignable to %s"; "state:set needs one value source"; "state
/// needs one initializer"; "model values are supported in state initializers, assignments and
/// value bindings, not %s" (the command); "expanded model values exceed 2 MiB" (a rewritten level
/// beyond kMaxModelValueBytes).
[[nodiscard]] Expected<std::string> CompileModelSource(std::string source,
                                                       const PortableCatalogue& catalogue);

}  // namespace vorn::viewdocument
