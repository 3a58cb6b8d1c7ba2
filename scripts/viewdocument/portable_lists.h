#pragma once
// The element and key types of a state list effect, and the walk through simple and implemented
// types to the type they stand for, which the nullable state path test shares.

#include <string>
#include <string_view>

#include "app/typecontract/registry.h"
#include "app/typecontract/type.h"
#include "platform/base/error.h"

namespace vorn::viewdocument {

/// The most base moves ResolvePortableType makes.
inline constexpr int kMaxPortableTypeMoves = 40;

/// The type `id` stands for: while the type reached has kind "simple" or "implemented", its
/// Base, at most 40 moves. nullptr stands for no usable type (no kind, no fields): an identifier
/// on the way that `registry` does not hold, or a chain that needs more than 40 moves. The
/// pointer is into `registry`; the registry is only read.
[[nodiscard]] const typecontract::Type* ResolvePortableType(const typecontract::Registry& registry,
                                                            std::string_view id);

/// The first of the fields of `type` named `name`; nullptr when there is none or `type` is
/// nullptr. The pointer is into `type`.
[[nodiscard]] const typecontract::Field* FirstPortableField(const typecontract::Type* type,
                                                            std::string_view name);

/// Whether `kind` is one of the scalar kinds: "bool", "date", "enum", "number", "instant",
/// "integer", "quantity", "short_text", "stock_quantity".
[[nodiscard]] bool PortableScalarKind(std::string_view kind);

/// The types a state list effect or an "includes" condition works with.
struct PortableListElement {
  /// The list's element type as the list type writes it (not resolved).
  std::string Type;
  /// The type identifying an element: the key field's type as written, the element type itself
  /// when elements serve as their own keys, or empty when no key was asked for.
  std::string KeyType;

  friend bool operator==(const PortableListElement&, const PortableListElement&) = default;
};

/// The element type of list type `list_type` and the type of its key `key` (empty for none);
/// with `key_required` and no key, the elements themselves must be scalars. Errors
/// (kInvalidArgument), first failure first: "state list effect requires a list" (the type does
/// not resolve to a list), "invalid state list key" (a key that is not a field name,
/// "^[a-z][a-zA-Z0-9]*$"), "unknown state list key %s", "state list key must be required and
/// non-nullable", "state list key must be scalar", "state list effect requires a key".
[[nodiscard]] Expected<PortableListElement> PortableListTypes(
    const typecontract::Registry& registry, std::string_view list_type, std::string_view key,
    bool key_required);

}  // namespace vorn::viewdocument
