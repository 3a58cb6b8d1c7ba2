#pragma once
// The model type catalogue: every type that a project's model documents make available to the
// view layer (the built-in generation types, the declared value, contract and implemented
// types, every entity as an object type with the fields it inherits, and placeholders for
// relation targets nobody declares), computed from the documents alone.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/document.h"

namespace vorn::modeldocument {

/// Walks along the bases of one entity stop beyond this many entities in progress.
inline constexpr std::size_t kMaxEntityInheritance = 40;
/// Property groups nest at most this deep.
inline constexpr int kMaxPropertyGroupNesting = 30;
/// The most fields all entity entries of one catalogue hold together, inherited ones counted
/// in every entity that inherits them.
inline constexpr std::size_t kMaxCatalogueFields = 100000;

/// One catalogue entry.
struct TypeDescription {
  /// The type, or an entity it inherits from, is not declared.
  bool Unresolved = false;
  /// The built-in type's snake-case name, the declared name, or "entity:" and the entity name.
  std::string Name;
  /// "builtin", "list", "object" or "extension".
  std::string Kind;
  /// Fields of object types and entities, names in camelCase.
  std::vector<gentypes::ValueField> Fields;
  /// Element type of a list type.
  std::string ElementType;
  /// The extension of contract and implemented types, and of value types with a contract;
  /// shared with nothing outside the catalogue that made it.
  std::shared_ptr<gentypes::TypeExtension> Implementation;
};

/// {"unresolved", "name", "kind", "fields", "element_type", "implementation"} in that order;
/// "unresolved" only when set, "fields", "element_type" and "implementation" only when not
/// empty. Fails as the extension's JSON does (a constraint value that is not finite).
[[nodiscard]] Expected<json::Value> ToJson(const TypeDescription& description);

/// Templates see modeldocument.TypeDescription, members under the names above in record order;
/// Implementation is a pointer, nil when absent.
void BindRecord(gotemplate::Binding<TypeDescription>& b);

/// The catalogue of `documents` (in load order), sorted by Name in ascending byte order;
/// entries with equal names keep their order (built-ins, declared types in document order,
/// entities, unresolved targets). The first failure ends it with no list (kInvalidArgument
/// unless passed on from a part): "duplicate type %s", "builtin type collision %s", "invalid
/// value field", "contract storage requires a subterminal", "type %s columns: %w", "invalid
/// entity name", "invalid relation name", "entity inheritance cycle", "invalid property",
/// "invalid property group", "property groups too deep", "type catalogue exceeds 100000
/// entity fields" (beyond kMaxCatalogueFields), "name first char must be a letter
/// for name '%s'" for a type name that cannot be a generation type's name, and the errors of
/// the type option check, the field body reader, the contract body readers, the implemented
/// contract binding and the value and portable type checks, unchanged. The bodies are read
/// under `ctx`, the caller's.
[[nodiscard]] Expected<std::vector<TypeDescription>> Catalogue(const Context& ctx,
                                                               std::span<const Document> documents);

/// The value fields projected from the "properties" members of an entity declaration (names
/// not yet in camelCase): each "add" a field (name, lower-cased type, required when
/// "required" is "true", doc), each "group" the fields of its body with the group's name and
/// "_" before theirs. Errors: "invalid property", "invalid property group", "property groups
/// too deep" (beyond kMaxPropertyGroupNesting) and those of Parse for a group body.
[[nodiscard]] Expected<std::vector<gentypes::ValueField>> EntityProperties(
    const Context& ctx, const Declaration& entity);

}  // namespace vorn::modeldocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::modeldocument::TypeDescription);
