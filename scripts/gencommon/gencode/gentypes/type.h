#pragma once
// Generation types: the type of every property, module variable and mapped field of the
// generation model, either a built-in type known by name or a project type with the code
// bindings of its values (TypeExtension) or the structure of an object or list value
// (ValueDefinition). Distinct from the contract Type of typecontract.

#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"

namespace vorn::gentypes {

/// One SQL column that stores a value: the column of a property is named with the property's
/// snake name, "_" and Suffix.
struct TypeColumn {
  std::string Suffix;
  /// The column's SQL type, such as "TEXT", "JSONB" or "BIGINT".
  std::string SQL;
  bool Nullable = false;

  friend bool operator==(const TypeColumn&, const TypeColumn&) = default;
};

/// The code bindings of a project type. Templates read the members by these names.
struct TypeExtension {
  /// The type contract of a type declared with a contract body, a base or a catalogue
  /// identifier; none otherwise.
  std::shared_ptr<typecontract::Type> Contract;
  /// Go import path and type symbol of the generated value type.
  std::string GoPackage;
  std::string GoName;
  /// TypeScript module, type symbol and Zod schema symbol.
  std::string TSModule;
  std::string TSName;
  std::string TSSchema;
  /// Module and symbol of the Angular field component that edits a value.
  std::string FieldModule;
  std::string FieldName;
  /// TypeScript expression of the initial value.
  std::string Initial;
  /// The Suffix of the column (one of Columns) used for search and sorting.
  std::string SearchColumn;
  /// The columns that store one value, in order.
  std::vector<TypeColumn> Columns;
};

/// A generation type. A built-in type has neither Extension nor Value. Copies share the
/// extension and value records they point to.
struct Type {
  gencomm::Name Name;
  std::shared_ptr<TypeExtension> Extension;
  std::shared_ptr<ValueDefinition> Value;

  /// Same name, and the same extension and value records (by identity).
  friend bool operator==(const Type&, const Type&) = default;
};

/// The seven code bindings of `extension` (Go package and name, TypeScript module, name and
/// schema, field module and name) as the implementation record of a contract type.
typecontract::Implementation ContractImplementation(const TypeExtension& extension);

/// The JSON members of the column and extension records, declared once: ToJson, the column
/// reader and the template bindings go through these tables.
const json::Record<TypeColumn>& TypeColumnJson();
const json::Record<TypeExtension>& TypeExtensionJson();

/// Templates see the records as gentypes.TypeColumn, gentypes.TypeExtension and gentypes.Type;
/// Contract and Value are pointers, nil when absent.
void BindRecord(gotemplate::Binding<TypeColumn>& b);
void BindRecord(gotemplate::Binding<TypeExtension>& b);
void BindRecord(gotemplate::Binding<Type>& b);

/// {"suffix", "sql", "nullable"}, every member always written.
json::Value ToJson(const TypeColumn& column);

/// A JSON list of columns read as Go's encoding/json reads a []TypeColumn: keys matched also
/// without regard to letter case, unknown keys and null values passed over, null for no list.
/// A value of the wrong kind fails with kInvalidArgument and Go's wording ("json: cannot
/// unmarshal number into Go struct field TypeColumn.suffix of type string").
[[nodiscard]] Expected<std::vector<TypeColumn>> TypeColumnsFromJson(const json::Value& value);

/// The members in record order: "contract" (the contract JSON of the contract type) only when
/// there is one, every other member always, "columns" as null when there are none. Fails as
/// the contract JSON does (a constraint value that is not finite).
[[nodiscard]] Expected<json::Value> ToJson(const TypeExtension& extension);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::TypeColumn);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::TypeExtension);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Type);
