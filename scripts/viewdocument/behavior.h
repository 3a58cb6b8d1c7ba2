#pragma once
// The behaviour of a legacy tree view: the --actions block (named actions and the node events
// that invoke them, with their mappings and effects) read into the view's Behavior.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/document.h"

namespace vorn::viewdocument {

struct RuntimeCatalogue;

/// Reads the --actions block `text` into `behavior`: Actions is replaced by the block's
/// action:add declarations and each on:invoke is appended to Events, in order. Nothing here
/// checks that nodes, events, actions, payload types or effect targets exist. Operations are
/// looked up only in a `catalogue` (published views): a found one gives an action without
/// --result its result type, and one without an --input option at all its inputs. A reading
/// error leaves `behavior` as it was; a later failure leaves the actions and events read
/// before it.
///
/// Errors, the first failing declaration ending the block: the declaration reader's errors,
/// those of Fields, Literal and Effects unchanged; "action %s: unknown operation %q", wrapped
/// as "node %s: %w" with the node of the block's first on:invoke of that action when there is
/// one (checked before the action's name); "invalid or repeated action %q" (a name that
/// is no safe data key or repeats, no --result, an --operation that is no identifier); "action
/// %s requires a text error sample" (an --error-json that is not a JSON string); "invalid
/// refresh flag"; "invalid or repeated mapping %q" (an empty --to or --from, a repeated --to).
[[nodiscard]] Status ParseActions(Behavior& behavior, std::string_view text,
                                  const RuntimeCatalogue* catalogue);

/// The effects of an --on-success or --on-error block in line order: set (--state, --from,
/// --value-json), message (--from, --value-json), and navigate, open and close (--target).
/// Errors: the declaration reader's and Literal's unchanged; "%s requires one value" (the kind)
/// for a set or message with both or neither of --from and --value-json.
[[nodiscard]] Expected<std::vector<Effect>> Effects(std::string_view text);

/// The most dot-separated parts a data path may have.
inline constexpr std::size_t kMaxDataPathParts = 40;

/// What the roots of a data path stand for while a behaviour is checked: the type map, the
/// sample sources and the states recorded so far (name to type), and the route context type.
/// The maps are the checker's own and outlive it.
struct DataPathRoots {
  const TypeMap& Types;
  const NameMap<std::string>& Sources;
  const NameMap<std::string>& States;
  std::string_view Route;
};

/// The types the roots "item", "result", "error" and "event" stand for where a path is
/// written; empty where the root has no meaning.
struct DataPathContext {
  std::string Item;
  std::string Result;
  std::string Error;
  std::string Event;
};

/// The type name a data path reaches, or the empty text when it does not resolve: at most 40
/// parts; "$" and "state" take the next part (a safe data key) as a source or state name;
/// "route", "item", "result", "error" and "event" start at their types; every further part is
/// a safe data key naming a field ("value" on a built-in item type keeps that type).
[[nodiscard]] std::string ResolveDataPath(const DataPathRoots& roots,
                                          const DataPathContext& context, std::string_view path);

/// Whether a node of `component_type` may raise `event`: "click" on a button or link, "submit"
/// on a form, "load" on a screen's root node, "change" on an outlet or pagination, "drop" on an
/// outlet.
[[nodiscard]] bool EventAllowed(std::string_view event, std::string_view component_type,
                                bool screen_root);

/// Whether an input component of `component_type` takes a value of the built-in type
/// `value_type`: the text inputs any type but the non-text ones, the toggles "bool", "number"
/// the quantities, "pagination" "stock_quantity". Display components fit nothing here.
[[nodiscard]] bool InputFits(std::string_view component_type, std::string_view value_type);

/// Whether a binding may write its value back: property "value", a component and type that fit
/// by InputFits, and a `from` that names a whole top-level state ("state." and a name).
[[nodiscard]] bool WriteBackAllowed(std::string_view property, std::string_view component_type,
                                    std::string_view value_type, std::string_view from);

/// Whether a node of the component `definition` may bind `property` to the type `described`
/// (empty when the path did not resolve): the definition must list the property and the type
/// be known; "alt", "src", "text" and "label" take built-in types, "data" an object on an
/// outlet, "pages" "stock_quantity" on a pagination, "records" a list, and "value" a built-in
/// type that fits the component by InputFits or any built-in type on "progress", "counter" or
/// "statistic". Every other property is refused.
[[nodiscard]] bool AcceptsBinding(std::string_view property, const Definition& definition,
                                  const modeldocument::TypeDescription& described);

/// Checks the behaviour of a legacy `document` as a whole against `types` (as ParseData built
/// them) and the component catalogue, then sets the behaviour's Types to the sorted closure of
/// the route, the state types, the action results and input types and the event payloads.
/// Without a behaviour it succeeds at once and changes nothing. `data_types` receives, per node
/// with a "data" binding, the type bound to it. Route, states, screens (their trees depth first,
/// a node before its slots, slots by name in byte order), actions by name and events are taken
/// in order; trees of any depth are walked without recursion.
///
/// Errors, the first failure ending the check: "route context must be an object type";
/// "state %s: incompatible source %q" (a From that resolves, among the states declared before,
/// to another type); "state %s: %w" (an initial value that does not fit); "%s.%s: incompatible
/// binding %q"; "%s: invalid write-back target"; "%s: invalid condition on %q"; "%s: conditions
/// require a scalar"; "action %s result: %w"; "action %s input: %w"; "invalid or repeated event
/// %s" (node:event); "%s: pagination payload requires a page: stock_quantity field"; "%s:
/// incompatible mapping for %s"; "%s: missing mapping for %s"; "%s: mapping has undeclared
/// arguments"; "%s: invalid %s effect"; "unknown screen %q"; "unknown modal %q"; TypeClosure's
/// errors of the final closure unchanged.
[[nodiscard]] Status ValidateBehavior(const TypeMap& types, NameMap<std::string>& data_types,
                                      Document& document);

}  // namespace vorn::viewdocument
