/*
 * Works out the element type and key type of a state list effect by looking types up in the
 * registry. PortableListTypes first resolves the list type through its bases, then either checks
 * the named key field or lets the elements act as their own key. Both of these routes end in the
 * same scalar test, which resolves the type before judging its kind, while the names returned stay
 * unresolved.
 */
#include "scripts/viewdocument/portable_lists.h"

#include "app/typecontract/patterns.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

bool StandsForBase(std::string_view kind) {
  return kind == typecontract::kKindSimple || kind == typecontract::kKindImplemented;
}

// An identifier that cannot be resolved counts as not scalar, so callers need no null check of
// their own.
bool ResolvesToScalar(const typecontract::Registry& registry, std::string_view id) {
  const typecontract::Type* type = ResolvePortableType(registry, id);
  return type != nullptr && PortableScalarKind(type->Kind);
}

}  // namespace

const typecontract::Type* ResolvePortableType(const typecontract::Registry& registry,
                                              std::string_view id) {
  const typecontract::Type* type = registry.Find(id);
  for (int moves = 0; type != nullptr && StandsForBase(type->Kind); ++moves) {
    // Tested before the move is made, so a chain of exactly 40 moves still resolves and one
    // needing a 41st gives nullptr. It also ends a chain that loops back on itself.
    if (moves == kMaxPortableTypeMoves) return nullptr;
    type = registry.Find(type->Base);
  }
  return type;
}

const typecontract::Field* FirstPortableField(const typecontract::Type* type,
                                              std::string_view name) {
  if (type == nullptr) return nullptr;
  for (const typecontract::Field& field : type->Fields) {
    if (field.Name == name) return &field;
  }
  return nullptr;
}

bool PortableScalarKind(std::string_view kind) {
  return OneOf(kind, {typecontract::kKindBool, typecontract::kKindDate, typecontract::kKindEnum,
                      typecontract::kKindNumber, typecontract::kKindInstant,
                      typecontract::kKindInteger, typecontract::kKindQuantity,
                      typecontract::kKindShortText, typecontract::kKindStockQuantity});
}

Expected<PortableListElement> PortableListTypes(const typecontract::Registry& registry,
                                                std::string_view list_type, std::string_view key,
                                                bool key_required) {
  const typecontract::Type* list = ResolvePortableType(registry, list_type);
  if (list == nullptr || list->Kind != typecontract::kKindList) {
    return FailInvalid("state list effect requires a list");
  }
  const std::string& element = list->ElementType;
  if (!key.empty()) {
    if (!typecontract::IsFieldName(key)) return FailInvalid("invalid state list key");
    // FirstPortableField accepts a null type, so an element type that does not resolve is reported
    // as an unknown key.
    const typecontract::Field* field =
        FirstPortableField(ResolvePortableType(registry, element), key);
    if (field == nullptr) return FailInvalid("unknown state list key {}", key);
    if (!field->Required || field->Nullable) {
      return FailInvalid("state list key must be required and non-nullable");
    }
    if (!ResolvesToScalar(registry, field->Type)) {
      return FailInvalid("state list key must be scalar");
    }
    // A key field typed with an alias is judged by what the alias resolves to, but KeyType keeps
    // the alias name.
    return PortableListElement{.Type = element, .KeyType = field->Type};
  }
  if (!key_required) return PortableListElement{.Type = element, .KeyType = ""};
  if (!ResolvesToScalar(registry, element)) return FailInvalid("state list effect requires a key");
  return PortableListElement{.Type = element, .KeyType = element};
}

}  // namespace vorn::viewdocument
