#include "scripts/gencommon/gencode/gentypes/value_definition.h"

#include <utility>

#include "platform/json/fields.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {
namespace {

// `path` is the JSON key path of the member ("fields.name"), `record` the Go name of the
// record that holds it, as Go reports them.
Error WrongKind(const json::Value& got, std::string_view record, std::string_view path,
                std::string_view go_type) {
  return InvalidArgument("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                         json::KindName(got.kind()), record, path, go_type);
}

// The whole value is of the wrong kind for the record `go_type`.
Error WrongTopKind(const json::Value& got, std::string_view go_type) {
  return InvalidArgument("json: cannot unmarshal {} into Go value of type {}", json::KindName(got.kind()),
                         go_type);
}

Status ReadString(const json::Value& object, std::string_view key, std::string_view record,
                  std::string_view path, std::string& out) {
  const json::Value* member = object.FindFold(key);
  if (member == nullptr || member->is_null()) return {};
  const std::optional<std::string_view> text = member->IfString();
  if (!text) return std::unexpected(WrongKind(*member, record, path, "string"));
  out = std::string(*text);
  return {};
}

Status ReadBool(const json::Value& object, std::string_view key, std::string_view record,
                std::string_view path, bool& out) {
  const json::Value* member = object.FindFold(key);
  if (member == nullptr || member->is_null()) return {};
  const std::optional<bool> flag = member->IfBool();
  if (!flag) return std::unexpected(WrongKind(*member, record, path, "bool"));
  out = *flag;
  return {};
}

// `prefix` is the key path of the field list ("fields.") when the field is read as an
// element of a definition, empty when it is read on its own.
Expected<ValueField> ReadField(const json::Value& value, std::string_view prefix) {
  ValueField field;
  if (value.is_null()) return field;
  if (!value.is_object()) {
    if (prefix.empty()) {
      return std::unexpected(WrongTopKind(value, "gentypes.ValueField"));
    }
    return std::unexpected(WrongKind(value, "ValueDefinition", "fields", "gentypes.ValueField"));
  }
  const auto path = [&](std::string_view key) { return std::string(prefix) + std::string(key); };
  VORN_TRY(ReadString(value, "name", "ValueField", path("name"), field.Name), "");
  VORN_TRY(ReadString(value, "type", "ValueField", path("type"), field.Type), "");
  VORN_TRY(ReadBool(value, "required", "ValueField", path("required"), field.Required), "");
  VORN_TRY(ReadBool(value, "nullable", "ValueField", path("nullable"), field.Nullable), "");
  VORN_TRY(ReadString(value, "labelKey", "ValueField", path("labelKey"), field.LabelKey), "");
  VORN_TRY(ReadString(value, "helpKey", "ValueField", path("helpKey"), field.HelpKey), "");
  VORN_TRY(ReadString(value, "doc", "ValueField", path("doc"), field.Doc), "");
  VORN_TRY(ReadBool(value, "relation", "ValueField", path("relation"), field.Relation), "");
  return field;
}

}  // namespace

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

Expected<ValueField> ValueFieldFromJson(const json::Value& value) { return ReadField(value, ""); }

Expected<ValueDefinition> ValueDefinitionFromJson(const json::Value& value) {
  ValueDefinition definition;
  if (value.is_null()) return definition;
  if (!value.is_object()) {
    return std::unexpected(WrongTopKind(value, "gentypes.ValueDefinition"));
  }
  VORN_TRY(ReadString(value, "kind", "ValueDefinition", "kind", definition.Kind), "");
  const json::Value* fields = value.FindFold("fields");
  if (fields != nullptr && !fields->is_null()) {
    const json::Array* elements = fields->IfArray();
    if (elements == nullptr) {
      return std::unexpected(
          WrongKind(*fields, "ValueDefinition", "fields", "[]gentypes.ValueField"));
    }
    definition.Fields.reserve(elements->size());
    for (const json::Value& element : *elements) {
      VORN_ASSIGN_OR_RETURN(ValueField field, ReadField(element, "fields."), "");
      definition.Fields.push_back(std::move(field));
    }
  }
  VORN_TRY(ReadString(value, "element_type", "ValueDefinition", "element_type",
                      definition.ElementType), "");
  return definition;
}

// Beside the value records' readers, whose Go decoding helpers it shares.
Expected<std::vector<TypeColumn>> TypeColumnsFromJson(const json::Value& value) {
  std::vector<TypeColumn> columns;
  if (value.is_null()) return columns;
  const json::Array* elements = value.IfArray();
  if (elements == nullptr) return std::unexpected(WrongTopKind(value, "[]gentypes.TypeColumn"));
  columns.reserve(elements->size());
  for (const json::Value& element : *elements) {
    TypeColumn column;
    if (!element.is_null()) {
      if (!element.is_object()) {
        return std::unexpected(WrongTopKind(element, "gentypes.TypeColumn"));
      }
      VORN_TRY(ReadString(element, "suffix", "TypeColumn", "suffix", column.Suffix), "");
      VORN_TRY(ReadString(element, "sql", "TypeColumn", "sql", column.SQL), "");
      VORN_TRY(ReadBool(element, "nullable", "TypeColumn", "nullable", column.Nullable), "");
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

void BindRecord(gotemplate::Binding<ValueField>& b) {
  b.Name("gentypes.ValueField").Fields(ValueFieldJson().GoFields());
}

void BindRecord(gotemplate::Binding<ValueDefinition>& b) {
  b.Name("gentypes.ValueDefinition").Fields(ValueDefinitionJson().GoFields());
}

}  // namespace vorn::gentypes
