#pragma once
// Value types of the model: the structure of an object value (named, typed fields) or of a
// list value (one element type), with their JSON form.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace vorn::gentypes {

/// One field of an object value type.
struct ValueField {
  std::string Name;
  /// The field's value type: a built-in generation type, a type of the model or another
  /// value type.
  std::string Type;
  bool Required = false;
  /// An explicit null value is allowed.
  bool Nullable = false;
  /// Translation keys of the composed field label and of the help text.
  std::string LabelKey;
  std::string HelpKey;
  /// English description.
  std::string Doc;
  /// The field refers to an entity instead of holding a value (view model data only).
  bool Relation = false;

  friend bool operator==(const ValueField&, const ValueField&) = default;
};

/// The structure of an object or list value type.
struct ValueDefinition {
  /// "object" or "list".
  std::string Kind;
  /// The fields of an object, in the order of declaration.
  std::vector<ValueField> Fields;
  /// The element type name of a list.
  std::string ElementType;

  friend bool operator==(const ValueDefinition&, const ValueDefinition&) = default;
};

/// The JSON members of the records, declared once: ToJson, the readers and the template
/// bindings go through these tables.
const json::Record<ValueField>& ValueFieldJson();
const json::Record<ValueDefinition>& ValueDefinitionJson();

/// Templates see the records as gentypes.ValueField and gentypes.ValueDefinition.
void BindRecord(gotemplate::Binding<ValueField>& b);
void BindRecord(gotemplate::Binding<ValueDefinition>& b);

/// {"name", "type", "required", "nullable", "labelKey", "helpKey", "doc", "relation"} in that
/// order; "name" and "type" always, the others only when set.
json::Value ToJson(const ValueField& field);
/// {"kind", "fields", "element_type"}; "fields" and "element_type" only when not empty.
json::Value ToJson(const ValueDefinition& definition);

/// The records read from their JSON as Go's encoding/json reads them (json::Record::Read): keys
/// matched also without regard to letter case, unknown keys and null values passed over. The
/// first value of the wrong kind in document order fails with kInvalidArgument and Go's
/// wording ("json: cannot unmarshal number into Go struct field ValueField.name of type
/// string").
[[nodiscard]] Expected<ValueField> ValueFieldFromJson(const json::Value& value);
[[nodiscard]] Expected<ValueDefinition> ValueDefinitionFromJson(const json::Value& value);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::ValueField);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::ValueDefinition);
