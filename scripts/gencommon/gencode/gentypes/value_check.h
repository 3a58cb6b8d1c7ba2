#pragma once
// The checks of value types: one value definition on its own, every value type of a model
// with the graph of the types their fields and elements refer to, and that graph alone
// (no unknown names, no cycles, no chain of more than 40 references).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"

namespace vorn::gentypes {

/// The most fields an object value type holds.
inline constexpr std::size_t kMaxValueFields = 200;
/// The longest chain of references from one value type down to a type without any.
inline constexpr int kMaxValueTypeNesting = 40;

/// A type name to the names of the types it refers to, in order and with repetitions.
using ValueGraph = std::map<std::string, std::vector<std::string>, std::less<>>;

/// Checks one definition, stopping at the first fault (every error kInvalidArgument); no
/// definition passes:
/// - a list needs a valid element type name and no fields: "invalid list element type";
/// - an object needs 1 to 200 fields and no element type: "object requires 1–200 fields"
///   (an en dash); a field whose name or type is not a valid name (IsValueName), which is a
///   relation, or which is named constructor or prototype: "invalid value field %q"; a field
///   whose name equals an earlier one's once letters and digits alone are kept in lower case
///   (first_name and firstname): "duplicate value field %q" naming the later one;
/// - any other kind: "invalid value type kind".
[[nodiscard]] Status ValidateValueDefinition(const ValueDefinition* definition);

/// Checks every value type of `types` (name to type) with ValidateValueDefinition, a failure
/// wrapped as "<name>: <cause>", then the graph of their references with ValidateValueGraph:
/// the types of `types` are its nodes (those without a value definition refer to nothing),
/// and so is each referenced name that is not one of them but a built-in type
/// (LookupBuiltinType). Types are taken in ascending byte order of their names.
[[nodiscard]] Status ValidateValueTypes(const TypeTable& types);

/// Walks `graph` depth first from each name in ascending byte order; the first fault ends the
/// walk (every error kInvalidArgument, naming the type being visited):
/// - a name that is not a node: "unknown value type %q";
/// - a name reached again along its own references: "value type cycle at %q";
/// - a name more than 40 references below the name the walk started from (its own chain
///   counted): "value type nesting exceeds 40 at %q".
/// Each node's depth is computed once, so the walk is linear in the size of the graph.
[[nodiscard]] Status ValidateValueGraph(const ValueGraph& graph);

}  // namespace vorn::gentypes
