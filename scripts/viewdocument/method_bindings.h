#pragma once
// The parsers of the small nested texts that options of portable view and catalogue sources
// hold (literals, value trees, value initializers, argument lists, conditions and action
// command lists), the --call shortcut of node events, and the test for a method published for
// the web.
//
// Each parser checks structure and naming only; resolution decides whether what they name
// exists and fits. Every failure is a bare message (callers add positions); errors of the
// declaration reader pass through unchanged; no partial record is returned. Command blocks,
// conditions, value trees and initializers nest at most 40 levels.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// How deeply command blocks, condition operands, value trees and value initializers nest:
/// the text a parser is handed is level 1, each nested text it reads recursively one more
/// (a field's or item's --initial, a condition's --condition, a command's block). A text at
/// level 41 fails with "command nesting exceeds 40", "condition nesting exceeds 40" or "value
/// nesting exceeds 40" (code kInvalidArgument), so deep input costs no more stack than this.
inline constexpr int kMaxPortableNesting = 40;

/// The literal an option text holds; never fails: "null" is null, "true" and "false" the
/// booleans, a text that is one strict JSON value that value (numbers as doubles), anything
/// else (the empty text, "007", "1e400", "True") the text itself.
[[nodiscard]] json::Value PortableLiteral(std::string_view text);

/// A value tree: one literal, from, record or list declaration, record fields (value, bind,
/// field) and list items (value, bind, item) nested through --fields, --items and --initial.
/// Kind is the command name, From its --from and Value the literal of its --value (the empty
/// text for every kind but literal); a bound entry has only Kind and From.
/// Errors (kInvalidArgument): "one value required" (not exactly one declaration), "invalid
/// value field" (a record entry name that is not a field name), "duplicate field", "value
/// nesting exceeds 40", and those of the declaration reader unchanged.
[[nodiscard]] Expected<PortableValue> PortableValueTree(std::string_view text);

/// A value initializer: a value tree that binds nothing, as a plain value (a record an object
/// with its members sorted by key, a list an array). Errors (kInvalidArgument): "expected one
/// value initializer", "initializer from must use initial-from" (a from at the top), "invalid
/// record field", "duplicate record field", "value nesting exceeds 40", and those of the
/// declaration reader unchanged.
[[nodiscard]] Expected<json::Value> PortableValueInitializer(std::string_view text);

/// An argument list of bind, value and field entries: argument name to binding (an empty text
/// gives an empty map). A bind's fallback is the literal of a --fallback-value that is present
/// (also empty), replaced by the empty list when --fallback is "empty". Errors
/// (kInvalidArgument): "invalid argument %q" and "duplicate argument %s" (the name), those of
/// PortableValueTree for a field's --initial, and those of the declaration reader unchanged.
[[nodiscard]] Expected<NameMap<PortableBinding>> PortableArguments(std::string_view text);

/// The condition carried by the options of a declaration (if, visible:when, enabled:when):
/// the block form when --condition is non-empty, else the plain form as an "equals".
[[nodiscard]] Expected<PortableCondition> PortableConditionOf(const NameMap<std::string>& options);

/// An action command list, in source order (empty for a text without declarations).
[[nodiscard]] Expected<std::vector<PortableCommand>> PortableCommands(std::string_view text);

/// The --call shortcut of a node event: the event's options and the id of the node that
/// carries it give one invoke command, with the option method added.
[[nodiscard]] Expected<std::vector<PortableCommand>> CompileMethodEvent(
    const NameMap<std::string>& options, std::string_view node_id);

/// True when `reference` is a service name and a method name joined by the first "." and that
/// method of the catalogue's services is published for the web.
[[nodiscard]] bool IsPublicMethod(const PortableCatalogue& catalogue, std::string_view reference);

}  // namespace vorn::viewdocument
