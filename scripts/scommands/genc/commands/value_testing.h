#pragma once
// Test models of value and contract types, declared with the bindings the model language
// gives them, for the tests of the value and contract sources.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/type.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::commands::testing {

inline constexpr std::string_view kPrefix = "example.com/shop";

/// A value type `name` as the model language declares it: the Pascal, kebab and module
/// bindings and one nullable JSONB column "value".
inline gentypes::Type ValueType(std::string_view name, gentypes::ValueDefinition value) {
  const gencomm::Name n = gencomm::NameFromUnderscore(name);
  auto ext = std::make_shared<gentypes::TypeExtension>();
  ext->GoPackage = std::string(kPrefix) + "/app/valueobjects/" + std::string(name);
  ext->GoName = n.PascalCase;
  ext->TSName = n.PascalCase;
  ext->TSModule = "@vorn/shared-api/valueobjects/" + n.KebabCase;
  ext->TSSchema = n.PascalCase + "Schema";
  ext->FieldModule = "@vorn/ui-kit/valueobjects/" + n.KebabCase + "-field.component";
  ext->FieldName = n.PascalCase + "FieldComponent";
  ext->Initial = "null!";
  ext->SearchColumn = "value";
  ext->Columns = {gentypes::TypeColumn{.Suffix = "value", .SQL = "JSONB", .Nullable = true}};
  return gentypes::Type{.Name = n,
                        .Extension = std::move(ext),
                        .Value = std::make_shared<gentypes::ValueDefinition>(std::move(value))};
}

inline gentypes::ValueDefinition Object(std::vector<gentypes::ValueField> fields) {
  return gentypes::ValueDefinition{.Kind = "object", .Fields = std::move(fields)};
}

inline gentypes::ValueDefinition List(std::string element) {
  return gentypes::ValueDefinition{.Kind = "list", .ElementType = std::move(element)};
}

/// The value type with a contract of its own kind, as a declaration with a body gives it.
inline gentypes::Type WithContract(gentypes::Type type, std::string id = "") {
  auto ext = std::make_shared<gentypes::TypeExtension>(*type.Extension);
  auto contract = std::make_shared<typecontract::Type>();
  contract->ID = id.empty() ? type.Name.SnakeCase : id;
  contract->ModelName = type.Name.SnakeCase;
  contract->Kind = type.Value->Kind;
  contract->ElementType = type.Value->ElementType;
  for (const auto& f : type.Value->Fields) {
    contract->Fields.push_back(typecontract::Field{.Name = gencomm::NameFromUnderscore(f.Name).CamelCase,
                                                   .Type = f.Type,
                                                   .LabelKey = f.LabelKey,
                                                   .HelpKey = f.HelpKey,
                                                   .Required = f.Required,
                                                   .Nullable = f.Nullable});
  }
  ext->Contract = std::move(contract);
  type.Extension = std::move(ext);
  return type;
}

/// A contract type `name` (no value definition) with the contract `contract`, whose storage
/// columns, when it has any, replace the one column "value".
inline gentypes::Type ContractType(std::string_view name, typecontract::Type contract) {
  gentypes::Type type = ValueType(name, {});
  type.Value = nullptr;
  if (contract.ID.empty()) contract.ID = std::string(name);
  contract.ModelName = std::string(name);
  if (contract.Storage) {
    type.Extension->Columns.clear();
    for (const auto& c : contract.Storage->Columns) {
      type.Extension->Columns.push_back(
          gentypes::TypeColumn{.Suffix = c.Suffix, .SQL = c.SQL, .Nullable = c.Nullable});
    }
  }
  type.Extension->Contract = std::make_shared<typecontract::Type>(std::move(contract));
  return type;
}

inline appdef::Model ModelOf(std::vector<gentypes::Type> types) {
  appdef::Model model;
  model.GO.Prefix = std::string(kPrefix);
  model.OutDir = "out";
  for (auto& t : types) model.Types[t.Name.SnakeCase] = std::move(t);
  return model;
}

/// The address type of the examples: a required street, an optional zip code.
inline gentypes::Type Address() {
  return ValueType("address", Object({{.Name = "street", .Type = "short_text", .Required = true},
                                      {.Name = "zip_code", .Type = "short_text"}}));
}

}  // namespace vorn::commands::testing
