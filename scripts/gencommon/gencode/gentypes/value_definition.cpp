#include "scripts/gencommon/gencode/gentypes/value_definition.h"

#include "platform/json/fields.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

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
  if (value.is_null()) return columns;
  const json::Array* elements = value.IfArray();
  if (elements == nullptr) {
    return Fail(json::CannotUnmarshal(json::KindName(value.kind()), "[]gentypes.TypeColumn"));
  }
  columns.reserve(elements->size());
  for (const json::Value& element : *elements) {
    VORN_ASSIGN_OR_RETURN(TypeColumn column, TypeColumnJson().Read(element), "");
    columns.push_back(std::move(column));
  }
  return columns;
}

}  // namespace vorn::gentypes
