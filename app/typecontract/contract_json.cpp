#include "app/typecontract/contract_json.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/digest.h"
#include "platform/json/writer.h"

namespace vorn::typecontract {
namespace {

using json::Member;
using json::Object;

// Appends `key` only when the text is not empty (the optional text members).
void AddText(Object& out, const char* key, const std::string& text) {
  if (!text.empty()) out.push_back(Member{key, json::Value(text)});
}

void AddFlag(Object& out, const char* key, bool flag) {
  if (flag) out.push_back(Member{key, json::Value(true)});
}

// Values handed in as "any JSON value" are written the way Go writes them after decoding, so
// a registry has one contract JSON however its values were built. A number too large for a
// float64 cannot come from a decoded document; it keeps its literal text.
json::Value CanonicalAny(const json::Value& value) {
  Expected<json::Value> normal = NormalizeAny(value);
  if (normal) return std::move(*normal);
  json::Value sorted = value;
  sorted.SortKeysDeep();
  return sorted;
}

json::Value AnyMap(const std::map<std::string, json::Value>& map) {
  Object out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.push_back(Member{key, CanonicalAny(value)});
  return json::Value(std::move(out));
}

json::Value TextMap(const std::map<std::string, std::string>& map) {
  return json::Value::FromMap(map);
}

}  // namespace

json::Value ToJson(const Field& field) {
  Object out;
  out.push_back(Member{"name", json::Value(field.Name)});
  out.push_back(Member{"type", json::Value(field.Type)});
  AddText(out, "labelKey", field.LabelKey);
  AddText(out, "helpKey", field.HelpKey);
  AddFlag(out, "required", field.Required);
  AddFlag(out, "nullable", field.Nullable);
  return json::Value(std::move(out));
}

json::Value ToJson(const Option& option) {
  return json::Value(Object{Member{"value", json::Value(option.Value)},
                            Member{"labelKey", json::Value(option.LabelKey)}});
}

Expected<json::Value> ToJson(const Constraint& constraint) {
  VORN_ASSIGN_OR_RETURN(json::Value value, json::Value::FromDouble(constraint.Value), "");
  Object out;
  out.push_back(Member{"kind", json::Value(constraint.Kind)});
  out.push_back(Member{"value", std::move(value)});
  AddText(out, "left", constraint.Left);
  AddText(out, "right", constraint.Right);
  out.push_back(Member{"messageKey", json::Value(constraint.MessageKey)});
  return json::Value(std::move(out));
}

json::Value ToJson(const Presentation& presentation) {
  Object out;
  out.push_back(Member{"component", json::Value(presentation.Component)});
  out.push_back(Member{"valueProperty", json::Value(presentation.ValueProperty)});
  if (!presentation.Properties.empty()) {
    out.push_back(Member{"properties", AnyMap(presentation.Properties)});
  }
  return json::Value(std::move(out));
}

json::Value ToJson(const Column& column) {
  Object out;
  out.push_back(Member{"suffix", json::Value(column.Suffix)});
  out.push_back(Member{"path", json::Value(column.Path)});
  out.push_back(Member{"sql", json::Value(column.SQL)});
  AddFlag(out, "nullable", column.Nullable);
  return json::Value(std::move(out));
}

json::Value ToJson(const Storage& storage) {
  Object out;
  out.push_back(Member{"strategy", json::Value(storage.Strategy)});
  if (storage.Columns.empty()) {
    out.push_back(Member{"columns", json::Value()});
  } else {
    json::Array columns;
    columns.reserve(storage.Columns.size());
    for (const Column& column : storage.Columns) columns.push_back(ToJson(column));
    out.push_back(Member{"columns", json::Value(std::move(columns))});
  }
  if (!storage.SearchPaths.empty()) {
    out.push_back(Member{"searchPaths", json::Value::FromList(storage.SearchPaths)});
  }
  return json::Value(std::move(out));
}

json::Value ToJson(const Implementation& implementation) {
  Object out;
  AddText(out, "goPackage", implementation.GoPackage);
  AddText(out, "goName", implementation.GoName);
  AddText(out, "tsModule", implementation.TSModule);
  AddText(out, "tsName", implementation.TSName);
  AddText(out, "tsSchema", implementation.TSSchema);
  AddText(out, "fieldModule", implementation.FieldModule);
  AddText(out, "fieldName", implementation.FieldName);
  return json::Value(std::move(out));
}

Expected<json::Value> ToJson(const Type& type) {
  Object out;
  out.push_back(Member{"id", json::Value(type.ID)});
  AddText(out, "modelName", type.ModelName);
  out.push_back(Member{"kind", json::Value(type.Kind)});
  AddText(out, "base", type.Base);
  if (!type.Fields.empty()) {
    json::Array fields;
    fields.reserve(type.Fields.size());
    for (const Field& field : type.Fields) fields.push_back(ToJson(field));
    out.push_back(Member{"fields", json::Value(std::move(fields))});
  }
  AddText(out, "elementType", type.ElementType);
  if (!type.Options.empty()) {
    json::Array options;
    options.reserve(type.Options.size());
    for (const Option& option : type.Options) options.push_back(ToJson(option));
    out.push_back(Member{"options", json::Value(std::move(options))});
  }
  if (!type.Constraints.empty()) {
    json::Array constraints;
    constraints.reserve(type.Constraints.size());
    for (const Constraint& constraint : type.Constraints) {
      VORN_ASSIGN_OR_RETURN(json::Value value, ToJson(constraint), "");
      constraints.push_back(std::move(value));
    }
    out.push_back(Member{"constraints", json::Value(std::move(constraints))});
  }
  if (!type.Presentations.empty()) {
    Object presentations;
    for (const auto& [key, presentation] : type.Presentations) {
      presentations.push_back(Member{key, ToJson(presentation)});
    }
    out.push_back(Member{"presentations", json::Value(std::move(presentations))});
  }
  if (!type.Errors.empty()) out.push_back(Member{"errors", TextMap(type.Errors)});
  if (type.Storage) out.push_back(Member{"storage", ToJson(*type.Storage)});
  if (type.Implementation) {
    out.push_back(Member{"implementation", ToJson(*type.Implementation)});
  }
  AddText(out, "nativeValidation", type.NativeValidation);
  if (!type.Normalization.empty()) {
    out.push_back(Member{"normalization", json::Value::FromList(type.Normalization)});
  }
  return json::Value(std::move(out));
}

json::Value ToJson(const Error& error) {
  return json::Value(Object{
      Member{"typeId", json::Value(error.TypeID)}, Member{"path", json::Value(error.Path)},
      Member{"code", json::Value(error.Code)}, Member{"parameters", AnyMap(error.Parameters)}});
}

Expected<json::Value> ToJson(const Registry& registry) {
  // The registry's map is ordered by std::string comparison, which is byte order.
  Object out;
  for (const auto& [id, type] : registry.types()) {
    VORN_ASSIGN_OR_RETURN(json::Value value, ToJson(type), "");
    out.push_back(Member{id, std::move(value)});
  }
  return json::Value(std::move(out));
}

Expected<std::string> ContractJson(const Registry& registry) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, ToJson(registry), "");
  return json::WriteCompact(value, json::HtmlEscaping::kEscape);
}

Expected<json::Value> NormalizeAny(json::Value value) {
  value.SortKeysDeep();
  // An explicit work list: decoded documents may nest deeper than the stack allows.
  std::vector<json::Value*> pending{&value};
  while (!pending.empty()) {
    json::Value* current = pending.back();
    pending.pop_back();
    if (current->is_number()) {
      Expected<double> number = current->AsDouble();
      if (!number) return Fail(vorn::Error(number.error().message(), ErrorCode::kOutOfRange));
      VORN_ASSIGN_OR_RETURN(*current, json::Value::FromDouble(*number), "");
    } else if (json::Array* elements = current->IfArray()) {
      for (json::Value& element : *elements) pending.push_back(&element);
    } else if (json::Object* members = current->IfObject()) {
      for (json::Member& member : *members) pending.push_back(&member.value);
    }
  }
  return value;
}

std::string Registry::Fingerprint() const {
  const Expected<std::string> text = ContractJson(*this);
  if (!text) throw Panic(text.error());
  return Sha256Hex(*text);
}

}  // namespace vorn::typecontract
