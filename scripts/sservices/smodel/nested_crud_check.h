#pragma once
// The check of the nested CRUD children declared on entity modules, run on the finished model
// once every model file has run (children may name entities declared later).

#include <cstddef>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"

namespace vorn::smodel {

/// How many parents one path of a nested CRUD tree may have.
inline constexpr std::size_t kMaxNestedCRUDDepth = 200;

/// Checks the children of every entity's crud module (the module under the key "crud", else
/// the first by key whose Type is "crud", as gentypes::ModuleForType takes it) and, below
/// them, the children each child gives or inherits from its own entity's crud module. Entities
/// are found by inner name (a later one of the same inner name wins). Per child, in this
/// order; the first failure is returned (children of one level in key order):
///   "entity %q has invalid nested crud child name %q" (a blank name, "new", "relation-options")
///   "entity %q child %q references missing entity %q"
///   "entity %q child %q references missing relation %q on %q"
///   "entity %q child %q relation %q targets %q, want %q"
///   "entity %q child %q requires property list %q or a child crud fallback" ("list", "persist")
///   "entity %q child %q property %q does not exist on %q"
///   "entity %q child %q scope relation %q cannot be configured as a relation field"
///   "entity %q child %q relation %q does not exist on %q"
///   "entity %q child %q relation %q target %q requires a label"
///   "nested crud hierarchy contains a cycle through %q"
///   "nested crud hierarchy too deep (over 200 levels)" (kMaxNestedCRUDDepth parents on a path)
/// Entities are written by their snake names; child, entity, relation and field names as
/// stored. A property mask the child gives (even empty) is used as it is, else the inner names
/// of the child entity's crud module mask; relation masks likewise, but may be absent.
[[nodiscard]] Status ValidateNestedCRUD(const appdef::Model& model);

}  // namespace vorn::smodel
