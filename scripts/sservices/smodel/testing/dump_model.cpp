#include "scripts/sservices/smodel/testing/dump_model.h"

#include <string_view>
#include <utility>

#include "app/typecontract/contract_json.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::smodel::testing {
namespace {

// An object that leaves out the fields holding their zero value.
class Record {
 public:
  Record& Text(std::string_view key, std::string_view value) {
    if (!value.empty()) members_.push_back(json::Member{std::string(key), json::Value(value)});
    return *this;
  }
  Record& Flag(std::string_view key, bool value) {
    if (value) members_.push_back(json::Member{std::string(key), json::Value(true)});
    return *this;
  }
  // A nested record or list; an empty one is its zero value.
  Record& Value(std::string_view key, json::Value value) {
    const bool empty = (value.is_object() && value.IfObject()->empty()) ||
                       (value.is_array() && value.IfArray()->empty()) || value.is_null();
    if (!empty) members_.push_back(json::Member{std::string(key), std::move(value)});
    return *this;
  }
  json::Value Done() { return json::Value(std::move(members_)); }

 private:
  json::Object members_;
};

json::Value Texts(const std::vector<std::string>& items) {
  json::Array out;
  for (const std::string& item : items) out.push_back(json::Value(item));
  return json::Value(std::move(out));
}

Expected<json::Value> DumpType(const gentypes::Type& type) {
  Record record;
  record.Text("Name", type.Name.SnakeCase);
  if (const auto& ext = type.Extension) {
    Record e;
    if (ext->Contract) {
      VORN_ASSIGN_OR_RETURN(json::Value contract, typecontract::ToJson(*ext->Contract), "");
      e.Value("Contract", std::move(contract));
    }
    json::Array columns;
    for (const gentypes::TypeColumn& column : ext->Columns) {
      columns.push_back(Record()
                            .Text("Suffix", column.Suffix)
                            .Text("SQL", column.SQL)
                            .Flag("Nullable", column.Nullable)
                            .Done());
    }
    e.Text("GoPackage", ext->GoPackage)
        .Text("GoName", ext->GoName)
        .Text("TSModule", ext->TSModule)
        .Text("TSName", ext->TSName)
        .Text("TSSchema", ext->TSSchema)
        .Text("FieldModule", ext->FieldModule)
        .Text("FieldName", ext->FieldName)
        .Text("Initial", ext->Initial)
        .Text("SearchColumn", ext->SearchColumn)
        .Value("Columns", json::Value(std::move(columns)));
    record.Value("Extension", e.Done());
  }
  if (const auto& value = type.Value) {
    json::Array fields;
    for (const gentypes::ValueField& field : value->Fields) {
      fields.push_back(Record()
                           .Text("Name", field.Name)
                           .Text("Type", field.Type)
                           .Flag("Required", field.Required)
                           .Flag("Nullable", field.Nullable)
                           .Text("LabelKey", field.LabelKey)
                           .Text("HelpKey", field.HelpKey)
                           .Text("Doc", field.Doc)
                           .Flag("Relation", field.Relation)
                           .Done());
    }
    record.Value("Value", Record()
                              .Text("Kind", value->Kind)
                              .Value("Fields", json::Value(std::move(fields)))
                              .Text("ElementType", value->ElementType)
                              .Done());
  }
  return record.Done();
}

}  // namespace

Expected<std::string> DumpModel(const appdef::Model& model) {
  Record root;
  root.Value("MethodDeclarations", Texts(model.MethodDeclarations));
  json::Object types;
  for (const auto& [name, type] : model.Types) {
    VORN_ASSIGN_OR_RETURN(json::Value dumped, DumpType(type), "");
    types.push_back(json::Member{name, std::move(dumped)});
  }
  root.Value("Types", json::Value(std::move(types)));
  root.Value("AppDef", Record()
                           .Text("Name", model.AppDef.Name)
                           .Text("Version", model.AppDef.Version)
                           .Value("Terminal", Record()
                                                  .Text("EnvPrefix", model.AppDef.Terminal.EnvPrefix)
                                                  .Done())
                           .Done());
  root.Text("OutDir", model.OutDir);
  root.Value("GO", Record().Text("Prefix", model.GO.Prefix).Done());
  root.Value("Terminal", Record().Text("EnvPrefix", model.Terminal.EnvPrefix).Done());
  root.Text("DefaultLanguage", model.DefaultLanguage);
  root.Value("SupportedLanguages", Texts(model.SupportedLanguages));
  json::Array roles;
  for (const gentypes::Role& role : model.Roles.All) {
    roles.push_back(Record()
                        .Text("Name", role.Name.SnakeCase)
                        .Value("Flags", Record().Flag("Super", role.Flags.Super).Done())
                        .Done());
  }
  root.Value("Roles", Record().Value("All", json::Value(std::move(roles))).Done());
  // Entities, entity and application modules are written by the statements that build them.
  json::Array entities;
  for (const gentypes::Structure& entity : model.Entities) {
    entities.push_back(Record().Text("Name", entity.Name.SnakeCase).Done());
  }
  root.Value("Entities", json::Value(std::move(entities)));
  json::Value out = root.Done();
  out.SortKeysDeep();
  return json::WriteIndented(out) + "\n";
}

}  // namespace vorn::smodel::testing
