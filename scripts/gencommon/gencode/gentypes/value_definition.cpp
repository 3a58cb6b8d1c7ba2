/*
 * Describes the members of value fields and value definitions in one table each and derives JSON
 * writing, JSON reading and the template bindings from it. The ToJson and FromJson functions and
 * the BindRecord overloads all go through these tables, so a change to a table reaches all three
 * uses. The reader for column lists is written by hand around the record for a single column.
 */
#include "scripts/gencommon/gencode/gentypes/value_definition.h"

#include "platform/json/fields.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

// The table is a static local: it is built on the first call, and the returned reference stays
// valid for later callers. Flags marked kOmitEmpty are left out of the JSON when false.
const json::Record<ValueField>& ValueFieldJson() {
  static const json::Record<ValueField> table =
      json::Fields<ValueField>("gentypes.ValueField")
          .Text("name", &ValueField::Name)
          .Text("type", &ValueField::Type)
          .Bool("required", &ValueField::Required, json::kOmitEmpty)
          .Bool("nullable", &ValueField::Nullable, json::kOmitEmpty)
          .OptionalText("labelKey", &ValueField::LabelKey)
          .OptionalText("helpKey", &ValueField::HelpKey)
          .OptionalText("doc", &ValueField::Doc)
          .Bool("relation", &ValueField::Relation, json::kOmitEmpty);
  return table;
}

const json::Record<ValueDefinition>& ValueDefinitionJson() {
  // Building this table calls ValueFieldJson, so the field table exists first whatever the order
  // of use. The element type is stored under the key element_type but has ElementType as its Go
  // name.
  static const json::Record<ValueDefinition> table =
      json::Fields<ValueDefinition>("gentypes.ValueDefinition")
          .Text("kind", &ValueDefinition::Kind)
          .List("fields", &ValueDefinition::Fields, ValueFieldJson(), json::kOmitEmpty)
          .OptionalText("element_type", &ValueDefinition::ElementType)
          .Go("ElementType");
  return table;
}

json::Value ToJson(const ValueField& field) { return ValueFieldJson().Write(field); }

json::Value ToJson(const ValueDefinition& definition) {
  return ValueDefinitionJson().Write(definition);
}

Expected<ValueField> ValueFieldFromJson(const json::Value& value) {
  return ValueFieldJson().Read(value);
}

Expected<ValueDefinition> ValueDefinitionFromJson(const json::Value& value) {
  return ValueDefinitionJson().Read(value);
}

// Beside the value records' readers. A []TypeColumn read by Go: each item a fresh record, null
// for no list.
Expected<std::vector<TypeColumn>> TypeColumnsFromJson(const json::Value& value) {
  std::vector<TypeColumn> columns;
  // Must come before the array test, which would otherwise turn null into an error instead of an
  // empty list.
  if (value.is_null()) return columns;
  const json::Array* elements = value.IfArray();
  if (elements == nullptr) {
    return Fail(json::CannotUnmarshal(json::KindName(value.kind()), "[]gentypes.TypeColumn"));
  }
  columns.reserve(elements->size());
  for (const json::Value& element : *elements) {
    // The first bad element ends the read with its error, and the columns read so far are dropped.
    VORN_ASSIGN_OR_RETURN(TypeColumn column, TypeColumnJson().Read(element), "");
    columns.push_back(std::move(column));
  }
  return columns;
}

void BindRecord(gotemplate::Binding<ValueField>& b) {
  b.Name("gentypes.ValueField")
      .Package("scripts/gencommon/gencode/gentypes")
      .Fields(ValueFieldJson().GoFields());
}

void BindRecord(gotemplate::Binding<ValueDefinition>& b) {
  b.Name("gentypes.ValueDefinition").Fields(ValueDefinitionJson().GoFields());
}

}  // namespace vorn::gentypes

// Placed outside the namespace, which is why the type names are written in full.
VORN_GOTEMPLATE_RECORD(vorn::gentypes::ValueField);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::ValueDefinition);
