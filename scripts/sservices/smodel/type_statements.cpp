/*
 * Turns the options of the type-declaring statements into types of the provider's model. Each of
 * the three Add functions checks the name, refuses one already taken, builds a TypeExtension with
 * its Go, TypeScript and column bindings, and calls AddType as its last step, so a statement that
 * fails adds no type. Local types take their bindings from the options, while contract and value
 * types derive them from the type name and the model's Go prefix. A storage found in a contract
 * then overrides the derived columns. The field tables at the end decide which options a statement
 * offers, and they differ between the variants that share one Add function.
 */
#include "scripts/sservices/smodel/type_statements.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/typecontract/body.h"
#include "app/typecontract/type.h"
#include "app/types/go_json.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/gencommon/gencode/gentypes/value_check.h"
#include "scripts/gencommon/gencode/gentypes/value_fields.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::smodel {
namespace {

// These tests compare ASCII ranges directly, so the result does not depend on the locale and bytes
// outside ASCII belong to no class.
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return IsLower(c) || (c >= 'A' && c <= 'Z'); }

// The columns JSON of type:add: an array of {"suffix", "sql", "nullable"} objects.
Expected<std::vector<gentypes::TypeColumn>> ReadColumns(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value document, types::detail::ReadJson(text), "");
  return gentypes::TypeColumnsFromJson(document);
}

// The bindings that follow from a contract or value type's name and the model's Go prefix.
std::shared_ptr<gentypes::TypeExtension> DerivedExtension(const std::string& name,
                                                          const std::string& go_prefix) {
  // With the prefix "shop", the name "unit_price" gives the package
  // "shop/app/valueobjects/unit_price", the symbol UnitPrice, the schema UnitPriceSchema and a
  // module path ending in "unit-price".
  const gencomm::Name forms = gencomm::NameFromUnderscore(name);
  auto ext = std::make_shared<gentypes::TypeExtension>();
  std::vector<std::string> parts;
  for (const std::string& part : {go_prefix, std::string("app/valueobjects"), name}) {
    // An empty Go prefix is left out, so the package path then begins at "app/valueobjects".
    if (!part.empty()) parts.push_back(part);
  }
  ext->GoPackage = gosem::Clean(gosem::Join(parts));
  ext->GoName = forms.PascalCase;
  ext->TSName = forms.PascalCase;
  ext->TSModule = "@vorn/shared-api/valueobjects/" + forms.KebabCase;
  ext->TSSchema = forms.PascalCase + "Schema";
  ext->FieldModule = "@vorn/ui-kit/valueobjects/" + forms.KebabCase + "-field.component";
  ext->FieldName = forms.PascalCase + "FieldComponent";
  ext->Initial = "null!";
  ext->SearchColumn = "value";
  // One required TEXT column is the default, and its suffix must agree with SearchColumn above.
  // AddValueType puts a JSONB column of the same suffix in its place, and ApplyStorage may replace
  // either.
  ext->Columns = {gentypes::TypeColumn{.Suffix = "value", .SQL = "TEXT", .Nullable = false}};
  return ext;
}

// A storage in the contract replaces the columns, the first one becoming the search column.
void ApplyStorage(const typecontract::Type& contract, gentypes::TypeExtension& ext) {
  // Without a storage the derived columns and search column stay as they are. The callers run this
  // after ParseBody, because the contract has no storage of their making before that.
  if (!contract.Storage) return;
  ext.Columns.clear();
  for (const typecontract::Column& column : contract.Storage->Columns) {
    ext.Columns.push_back(gentypes::TypeColumn{
        .Suffix = column.Suffix, .SQL = column.SQL, .Nullable = column.Nullable});
  }
  // The check keeps front() from being called on an empty vector, which would be undefined.
  if (!ext.Columns.empty()) ext.SearchColumn = ext.Columns.front().Suffix;
}

}  // namespace

// An underscore is refused although Go and TypeScript allow it in identifiers: "TotalV2" passes,
// while "total_v2", "2Total" and the empty text do not.
bool IsSymbolName(std::string_view text) {
  if (text.empty() || !IsLetter(text.front())) return false;
  for (const char c : text) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return true;
}

bool IsCatalogIdentity(std::string_view text) {
  // Every dot-separated segment has to stand on its own, starting with a lowercase letter.
  // "shop.unit-price" passes, "shop..price" fails on its empty middle segment and "shop.2nd" on
  // its leading digit.
  for (const std::string_view segment : gosem::SplitString(text, ".")) {
    if (segment.empty() || !IsLower(segment.front())) return false;
    for (const char c : segment) {
      if (!IsLower(c) && !IsDigit(c) && c != '_' && c != '-') return false;
    }
  }
  return true;
}

// The checks run from the name over the bindings to the columns, and the first failure ends the
// statement. A portable type must have a base, and a base selects the contract branch below, so
// its columns do not come from columns JSON.
Status AddLocalType(const Context& ctx, Provider& provider, bool portable,
                    const LocalTypeOptions& o) {
  const std::string quoted = gosem::Quote(o.name);
  if (!gentypes::IsValueName(o.name)) return FailInvalid("invalid local type name {}", quoted);
  if (provider.TypeNameTaken(o.name)) return FailInvalid("type {} already exists", quoted);
  if (portable && o.base.empty()) return FailInvalid("implemented type requires a logical base");
  auto ext = std::make_shared<gentypes::TypeExtension>();
  ext->GoPackage = o.go_package;
  ext->GoName = o.go_name;
  ext->TSModule = o.ts_module;
  ext->TSName = o.ts_name;
  ext->TSSchema = o.ts_schema;
  ext->FieldModule = o.field_module;
  ext->FieldName = o.field_name;
  ext->Initial = o.initial;
  ext->SearchColumn = o.search_column;
  // An initial expression of blanks counts as missing. The four symbols are not tested here
  // because IsSymbolName refuses an empty one in the next step.
  if (ext->GoPackage.empty() || ext->TSModule.empty() || ext->FieldModule.empty() ||
      gosem::TrimSpace(ext->Initial).empty()) {
    return FailInvalid("type {} requires Go, TypeScript, field imports and an initial expression",
                       quoted);
  }
  for (const std::string* symbol : {&ext->GoName, &ext->TSName, &ext->TSSchema, &ext->FieldName}) {
    if (!IsSymbolName(*symbol)) {
      return FailInvalid("type {} has invalid symbol {}", quoted, gosem::Quote(*symbol));
    }
  }
  // Any one of body, base or catalogue id makes this a type with a contract, whose binding
  // receives the extension to complete. Columns JSON is refused in that case so that the columns
  // have a single source.
  if (!o.body.empty() || !o.base.empty() || !o.catalog_id.empty()) {
    if (!o.columns.empty()) {
      return FailInvalid("use storage:set in the type body instead of columns JSON");
    }
    VORN_TRY(gentypes::BindImplementedContract(ctx, o.name, o.catalog_id, o.base, o.body, *ext),
             "");
  } else {
    // The result is taken apart by hand so that the error can carry the type's name.
    Expected<std::vector<gentypes::TypeColumn>> columns = ReadColumns(o.columns);
    if (!columns) return Fail(Wrapf(columns.error(), "type {} columns", quoted));
    ext->Columns = std::move(*columns);
  }
  // From here on the checks cover columns from both branches, so neither source can bypass them.
  if (ext->Columns.empty()) return FailInvalid("type {} requires columns", quoted);
  std::set<std::string, std::less<>> suffixes;
  for (const gentypes::TypeColumn& column : ext->Columns) {
    // The SQL text is a fragment such as "TEXT", so a semicolon, which would end a statement, and
    // a zero byte are refused. With the columns "amount", "currency", "amount", the third fails
    // because its suffix is already in the set.
    if (!gentypes::IsValueName(column.Suffix) || suffixes.contains(column.Suffix) ||
        gosem::TrimSpace(column.SQL).empty() || column.SQL.find(';') != std::string::npos ||
        column.SQL.find('\0') != std::string::npos) {
      return FailInvalid("type {} has invalid or duplicate column {}", quoted,
                         gosem::Quote(column.Suffix));
    }
    suffixes.insert(column.Suffix);
  }
  // This has to follow the loop, since the search column may name any of the columns, including
  // the last.
  if (!suffixes.contains(ext->SearchColumn)) {
    return FailInvalid("type {} requires search-column from its columns", quoted);
  }
  provider.AddType(o.name,
                   gentypes::Type{.Name = gencomm::NameFromUnderscore(o.name), .Extension = ext});
  return Ok();
}

Status AddContractType(const Context& ctx, Provider& provider, std::string_view kind,
                       const ContractTypeOptions& o) {
  if (!gentypes::IsValueName(o.name)) return FailInvalid("invalid model type name");
  if (provider.TypeNameTaken(o.name)) return FailInvalid("type {} already exists", o.name);
  // A missing catalogue id falls back to the type name, and the fallback passes through the same
  // identity check as a given id.
  const std::string id = o.catalog_id.empty() ? o.name : o.catalog_id;
  if (!IsCatalogIdentity(id)) return FailInvalid("invalid catalog id");
  // Identity, kind, base and enum options are set before ParseBody, which gets the contract with
  // these already in place and works on it further.
  auto contract = std::make_shared<typecontract::Type>();
  contract->ID = id;
  contract->ModelName = o.name;
  contract->Kind = std::string(kind);
  contract->Base = o.base;
  // The base is required for the simple kind; an enum may go without one at this point.
  if (kind == "simple" && o.base.empty()) return FailInvalid("simple type requires base");
  if (kind == "enum") {
    VORN_ASSIGN_OR_RETURN(contract->Options, typecontract::ParseOptions(ctx, o.values), "");
    // The assignment replaces the whole collection, so placing it after ParseBody would drop any
    // entries made there.
    contract->Errors = {{"invalid_option", o.invalid_message_key}};
  }
  VORN_TRY(typecontract::ParseBody(ctx, *contract, o.body), "");
  // The derived bindings come first and ApplyStorage second. In the opposite order the default
  // TEXT column would win over the contract's own storage.
  std::shared_ptr<gentypes::TypeExtension> ext =
      DerivedExtension(o.name, provider.AppModuleModel().GO.Prefix);
  ext->Contract = contract;
  ApplyStorage(*contract, *ext);
  provider.AddType(o.name,
                   gentypes::Type{.Name = gencomm::NameFromUnderscore(o.name), .Extension = ext});
  return Ok();
}

// An object type is described by its fields and a list type by its element type. Both keep a
// ValueDefinition, and a type contract is added when the options call for one.
Status AddValueType(const Context& ctx, Provider& provider, std::string_view kind,
                    const ValueTypeOptions& o) {
  const std::string quoted = gosem::Quote(o.name);
  if (!gentypes::IsValueName(o.name)) return FailInvalid("invalid value type name {}", quoted);
  if (provider.TypeNameTaken(o.name)) return FailInvalid("type {} already exists", quoted);
  auto definition = std::make_shared<gentypes::ValueDefinition>();
  definition->Kind = std::string(kind);
  // Set before the branch below because ValidateValueDefinition looks at the finished definition
  // of a list.
  definition->ElementType = o.element_type;
  if (kind == "object") {
    Expected<std::vector<gentypes::ValueField>> fields = gentypes::ParseValueFields(ctx, o.fields);
    if (!fields) return Fail(Wrapf(fields.error(), "type {} fields", o.name));
    definition->Fields = std::move(*fields);
  } else {
    VORN_TRY(gentypes::ValidateValueDefinition(definition.get()), "");
  }
  std::shared_ptr<gentypes::TypeExtension> ext =
      DerivedExtension(o.name, provider.AppModuleModel().GO.Prefix);
  // The whole value is held in one nullable JSONB column. Its suffix is still "value", so the
  // derived search column stays right, and a contract's storage can still override it further
  // down.
  ext->Columns = {gentypes::TypeColumn{.Suffix = "value", .SQL = "JSONB", .Nullable = true}};
  bool wants_contract = !o.body.empty() || !o.catalog_id.empty();
  for (const gentypes::ValueField& field : definition->Fields) {
    // A field marked as required does not by itself ask for a contract. An object whose fields are
    // plain or required has none unless a body or catalogue id is given; one nullable field, label
    // key or help key is enough to create it. A list has no fields, so its body and catalogue id
    // decide.
    if (field.Nullable || !field.LabelKey.empty() || !field.HelpKey.empty()) wants_contract = true;
  }
  if (wants_contract) {
    auto contract = std::make_shared<typecontract::Type>();
    contract->ID = o.catalog_id.empty() ? o.name : o.catalog_id;
    contract->ModelName = o.name;
    contract->Kind = std::string(kind);
    contract->ElementType = definition->ElementType;
    for (const gentypes::ValueField& field : definition->Fields) {
      // The contract uses camel case for field names, so "unit_price" in the definition becomes
      // "unitPrice" here, while the definition keeps the declared name. The fields are in place
      // before the body is parsed.
      contract->Fields.push_back(typecontract::Field{
          .Name = gencomm::NameFromUnderscore(field.Name).CamelCase,
          .Type = field.Type,
          .LabelKey = field.LabelKey,
          .HelpKey = field.HelpKey,
          .Required = field.Required,
          .Nullable = field.Nullable});
    }
    VORN_TRY(typecontract::ParseBody(ctx, *contract, o.body), "");
    ext->Contract = contract;
    ApplyStorage(*contract, *ext);
  }
  // The definition is stored with or without a contract. It is also what sets these types apart
  // from those of AddContractType, which leave Value unset.
  provider.AddType(o.name, gentypes::Type{.Name = gencomm::NameFromUnderscore(o.name),
                                          .Extension = ext,
                                          .Value = definition});
  return Ok();
}

namespace detail {

std::string TypeStatementDoc(std::string_view name, std::string_view desc) {
  return terminal::GenerateDoc(terminal::DocRecord{}, name, desc);
}

terminal::OptionFields<LocalTypeOptions> LocalTypeFields(bool portable) {
  using O = LocalTypeOptions;
  auto fields = terminal::OptionFields<O>()
                    .Option("Name", &O::name, "name", "application type name")
                    .Option("Doc", &O::doc, "doc", "type documentation")
                    .Option("CatalogID", &O::catalog_id, "catalog-id", "portable catalogue identity")
                    .Option("Base", &O::base, "base", "logical representation type")
                    .Option("Body", &O::body, "body", "type contract subterminal")
                    .Option("GoPackage", &O::go_package, "go-package", "Go import path")
                    .Option("GoName", &O::go_name, "go-name", "Go type symbol")
                    .Option("TSModule", &O::ts_module, "ts-module", "TypeScript module")
                    .Option("TSName", &O::ts_name, "ts-name", "TypeScript type symbol")
                    .Option("TSSchema", &O::ts_schema, "ts-schema", "Zod schema symbol")
                    .Option("FieldModule", &O::field_module, "field-module", "Angular field module")
                    .Option("FieldName", &O::field_name, "field-name", "Angular component symbol")
                    .Option("Initial", &O::initial, "initial", "TypeScript initial expression")
                    .Option("SearchColumn", &O::search_column, "search-column",
                            "scalar column suffix for search and sort");
  // The portable statement has no such option because its required base leads AddLocalType into
  // the branch that refuses columns JSON.
  if (!portable) {
    fields.Option("Columns", &O::columns, "columns", "legacy ordered JSON column definitions");
  }
  return fields;
}

terminal::OptionFields<ContractTypeOptions> ContractTypeFields(bool is_enum) {
  using O = ContractTypeOptions;
  auto fields = terminal::OptionFields<O>()
                    .Option("Name", &O::name, "name", "model type name")
                    .Option("Doc", &O::doc, "doc", "type documentation")
                    .Option("CatalogID", &O::catalog_id, "catalog-id", "stable exported type id")
                    .Option("Base", &O::base, "base", "base logical type")
                    .Option("Body", &O::body, "body", "type contract subterminal");
  // AddContractType reads these two values for the enum kind alone, so the simple statement does
  // not offer them.
  if (is_enum) {
    fields.Option("Values", &O::values, "values", "enum option subterminal")
        .Option("InvalidMessageKey", &O::invalid_message_key, "invalid-message-key",
                "invalid enum message");
  }
  return fields;
}

terminal::OptionFields<ValueTypeOptions> ValueTypeFields(bool is_object) {
  using O = ValueTypeOptions;
  auto fields = terminal::OptionFields<O>()
                    .Option("Name", &O::name, "name", "value type name")
                    .Option("Doc", &O::doc, "doc", "type documentation")
                    .Option("Body", &O::body, "body", "type contract subterminal")
                    .Option("CatalogID", &O::catalog_id, "catalog-id", "stable exported type id");
  // The two variants exclude each other's option: an object gets its shape from fields, a list
  // from the type of its elements.
  if (is_object) {
    fields.Option("Fields", &O::fields, "fields",
                  "field subcommands: add and def (typically a heredoc)");
  } else {
    fields.Option("ElementType", &O::element_type, "element-type", "list element type");
  }
  return fields;
}

}  // namespace detail
}  // namespace vorn::smodel
