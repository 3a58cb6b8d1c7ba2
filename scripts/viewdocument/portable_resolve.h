#pragma once
// The typing of a portable view's execution: the working data of one execution check, the
// scope source paths are typed in, the typing operations every typed check shares (the secret
// test, base resolution, source typing and the binding, argument, value and initializer
// checks), and the typed checks of action command lists and conditions.
//
// Every failure is a plain error with the code kInvalidArgument; errors of Path, of the path
// resolver and of PortableListTypes pass through unchanged. Messages are byte strings: a
// synthetic identifier or an empty name is printed as it is. Keyed collections (argument maps,
// record fields) are visited in byte order of their keys. Nothing in the document or its
// catalogue changes.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/typecontract/registry.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The identifier of the synthetic input type of operation `operation`: the byte 0x00,
/// "input:" and the operation name.
[[nodiscard]] std::string PortableSyntheticInputType(std::string_view operation);

/// The working data of one execution check of a portable document. Made by
/// NewPortableExecution; the request groups, the node index, the access names and the earlier
/// states are filled by the check as it runs.
struct PortableExecution {
  /// The document being checked; it outlives this record and is only read.
  const PortableDocument* Document = nullptr;
  /// The resolver of the document's resolution, for every path whose first word the typing
  /// does not handle itself.
  PortablePathResolver Resolve;
  /// A copy of the catalogue's types with the synthetic types added; the catalogue's own
  /// registry is never changed.
  typecontract::Registry Types;
  /// Operation name to its InputType, or to its synthetic input type when it has none.
  NameMap<std::string> InputTypes;
  /// Request name to the operation of its group.
  NameMap<std::string> RequestOperations;
  /// Request name to the form-lock policy of its group.
  NameMap<std::string> RequestFormLocks;
  /// Node id to node, for every node of every screen; the nodes belong to the document.
  NameMap<const PortableNode*> Nodes;
  /// The non-empty names of the document's access entries.
  std::set<std::string, std::less<>> AccessNames;
  /// The states whose initializers have been checked.
  std::set<std::string, std::less<>> EarlierStates;
};

/// The working data of a check of `document` (which must outlive it) with `resolve`: a copy of
/// the catalogue's registry with a synthetic input type for every operation without InputType
/// (kind "object", Fields its Input) and the input type of every operation; the rest empty.
/// `resolve` must not be empty.
[[nodiscard]] PortableExecution NewPortableExecution(const PortableDocument& document,
                                                     PortablePathResolver resolve);

/// The context source paths are typed in: four contract type identifiers, each possibly
/// empty. Passed by value: a step that changes it changes its own copy.
struct ExecutionScope {
  /// The element type of the enclosing core.collection.
  std::string Item;
  /// The result type of the operation whose success commands are checked.
  std::string Result;
  /// The payload type of the event whose commands are checked.
  std::string Event;
  /// The input type of the invoked operation whose outcome commands are checked.
  std::string Input;

  friend auto operator<=>(const ExecutionScope&, const ExecutionScope&) = default;
};

/// How a literal or a source path is held to its expected type.
enum class PortableTyping {
  /// Literals need the type's shape; a source of a base type may feed a refined type.
  kLenient,
  /// Literals must validate; sources must be assignable.
  kStrict,
};

/// Whether a type reachable from `type` (through Base, ElementType and field types) is
/// secret in the working registry; a fresh visited set per call.
[[nodiscard]] bool PortableSecretType(const PortableExecution& execution, std::string_view type);

/// `type` after following Base while the working registry's type has kind "simple" or
/// "implemented"; the first identifier of another kind (an unknown one included) is the
/// result, and a chain that needs more than 40 moves gives the empty identifier.
[[nodiscard]] std::string PortableBaseType(const PortableExecution& execution,
                                           std::string_view type);

/// The contract type of source path `path` in `scope`, by its first word: event, input and
/// result follow the scope's type along the rest ("event is unavailable in %s", "input is
/// unavailable in %s", "result is unavailable in %s" with the whole path when it has none);
/// access gives "bool" for a named access entry ("unknown access %s", the rest); request gives
/// "bool" for pending and unsettled, "short_text" for idempotencyKey and "json_value" for
/// input of a declared request group ("unknown request property %s", the rest); resource
/// needs a declared resource ("unknown resource %s") and a property data, data.…, available,
/// pending, stale or failed ("unknown resource property %s") and then, like every other first
/// word, goes to the path resolver with the scope's item type.
[[nodiscard]] Expected<std::string> PortableSourceType(const PortableExecution& execution,
                                                       std::string_view path,
                                                       const ExecutionScope& scope);

/// Checks `binding` against type `expected`: a tree by the value check; a source path when its
/// type is assignable (PortableAssignable) or, in lenient typing, one of the bases of
/// `expected` through simple and implemented types ("binding %s has type %s; expected %s");
/// a literal by the type's representation (lenient) or full validation (strict) ("invalid
/// literal for %s").
[[nodiscard]] Status CheckPortableBinding(const PortableExecution& execution,
                                          const PortableBinding& binding, std::string_view expected,
                                          PortableTyping typing, const ExecutionScope& scope);

/// Checks argument bindings against contract fields, strict typing: each binding needs a field
/// of its name ("unknown argument %s"), passes as null for a nullable field, else is checked
/// against the field's type; then each required field needs a binding or an entry of
/// `defaults` (nullptr for none) ("missing argument %s").
[[nodiscard]] Status CheckPortableArguments(const PortableExecution& execution,
                                            const NameMap<PortableBinding>& arguments,
                                            std::span<const Field> fields,
                                            const NameMap<json::Value>* defaults,
                                            const ExecutionScope& scope);

/// Checks value tree `value` (nullptr for none: "missing value for %s") against type
/// `expected`: from and literal values as bindings; a list against a list type ("list requires
/// list type") item by item; a record against an object type ("record requires object %s"),
/// its entries against the fields ("unknown value field %s"; a literal null passes for a
/// nullable field), then every required field ("missing value field %s"); any other kind
/// "invalid initializer kind".
[[nodiscard]] Status CheckPortableValue(const PortableExecution& execution,
                                        const PortableValue* value, std::string_view expected,
                                        PortableTyping typing, const ExecutionScope& scope);

/// The rule for what a state initializer may read: every from path of the tree needs two
/// parts or more and must start with context, or with state and one of the earlier states
/// ("initializer requires context or earlier state: %s").
[[nodiscard]] Status CheckPortableInitializerSource(const PortableExecution& execution,
                                                    const PortableValue& value);

/// The named actions of one top-level command list (a screen or node event, a resource's
/// Success or Error): those being expanded on the current path of action:use, and each pair of
/// an action and the scope it passed in. Each top-level list gets a fresh one; nested blocks
/// and expanded actions share it.
struct PortableVisitedActions {
  std::set<std::string, std::less<>> Expanding;
  /// Within one list the scope's types do not change, so an action that passed in a scope
  /// passes there again and is not typed anew: a chain of actions each using the next twice
  /// costs one check per action, not 2^n.
  std::set<std::pair<std::string, ExecutionScope>, std::less<>> Passed;
};

/// Types each command of `commands` in order, in `scope`, the first failure ending the check.
/// The state commands first type "state." and their name option through the path resolver
/// (its error unchanged). invoke checks its arguments, then its "success" block with the
/// operation's result and input type and its "error" and "unknown" blocks with an empty result
/// and the input type; every other command has its own rule and then its blocks walked in
/// byte order of their names in `scope`. action:use expands the named action with the same
/// scope ("action cycle %s" when it is already being expanded). Messages: "secret destination
/// argument %s cannot be serialized", "invalid parameter history %s", "list move requires %s",
/// "action cycle %s", "expected dialog %s", "expected form %s", "unknown resource %s",
/// "request lifecycle operation is not invoked by this view", "if requires a typed condition",
/// those of the typing operations, of the condition check and of PortableListTypes unchanged.
[[nodiscard]] Status CheckPortableCommands(const PortableExecution& execution,
                                           std::span<const PortableCommand> commands,
                                           PortableVisitedActions& visited,
                                           const ExecutionScope& scope);

/// Types `condition` (nullptr passes) in `scope`: equals, includes and present type their
/// source ("includes requires list: %w" around the error of PortableListTypes), then the other
/// source (lenient) or the literal's representation ("condition value type mismatch for %s");
/// the form conditions need a core.form node ("condition requires a known form %s") and the
/// equality ones a source fitting the form's value ("%s condition requires a typed source");
/// all, any and not check their operands ("invalid condition operands"); any other kind
/// "unknown condition".
[[nodiscard]] Status CheckPortableCondition(const PortableExecution& execution,
                                            const PortableCondition* condition,
                                            const ExecutionScope& scope);

}  // namespace vorn::viewdocument
