/*
 * Turns contract definitions into the Go and TypeScript sources of a generated application.
 * GeneratePortableTypes drives the flow: it builds a registry from the model, fills in missing
 * storage, checks and encodes the result, then renders templates over small data records and
 * requests the files from the generator. ContractColumnType and PortableZodShape both walk the
 * registry and share one limit, so definitions that refer to themselves still come to an end.
 * Storage has to be complete before the registry is encoded, because the Go and the TypeScript
 * registry embed the same JSON text.
 */
#include "scripts/scommands/genc/commands/portable_types.h"

#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/contract_json.h"
#include "platform/gosem/strconv.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/scommands/genc/commands/skeleton.h"
#include "scripts/scommands/genc/commands/value_editor.h"
#include "scripts/scommands/genc/commands/value_kinds.h"

namespace vorn::commands {

namespace detail {

// Adds a slash only where the text so far does not already end in one: {"out/", "app", "x.go"}
// gives "out/app/x.go". A leading slash of a later part is kept as it is, so parts after the first
// are passed without one.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) {
    // Skipping empty parts keeps an empty output directory from turning the path into an absolute
    // one.
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(part);
  }
  return out;
}

}  // namespace detail

using detail::JoinPath;

// Follows Base from contract to contract until a kind with a column type of its own turns up. The
// walk is a loop with its own copy of the identifier, so neither a long chain nor a cycle of bases
// can exhaust the stack.
std::string ContractColumnType(const typecontract::Registry& registry, std::string_view id) {
  std::string current(id);
  // The look-up that finds the final kind counts too: 39 simple contracts on top of short_text
  // take exactly 40 look-ups and give TEXT, while a 40th contract on top ends in JSONB.
  for (int step = 0; step < kMaxContractLookups; ++step) {
    const typecontract::Type* type = registry.Find(current);
    if (type == nullptr) return "JSONB";
    const std::string_view kind = type->Kind;
    if (kind == typecontract::kKindBool) return "BOOLEAN";
    if (kind == typecontract::kKindDate) return "DATE";
    if (kind == typecontract::kKindEnum || kind == typecontract::kKindShortText) return "TEXT";
    if (kind == typecontract::kKindNumber) return "DOUBLE PRECISION";
    if (kind == typecontract::kKindInteger || kind == typecontract::kKindQuantity ||
        kind == typecontract::kKindStockQuantity) {
      return "BIGINT";
    }
    if (kind == typecontract::kKindInstant) return "TIMESTAMP WITH TIME ZONE";
    // Only simple and implemented contracts defer to a base; objects, lists and unknown kinds have
    // no single scalar column and stop here.
    if (kind != typecontract::kKindSimple && kind != typecontract::kKindImplemented) return "JSONB";
    current = type->Base;
  }
  return "JSONB";
}

// Builds the expression recursively. List elements, object fields and bases each add one to depth,
// so a chain of simple contracts uses up the same allowance as real nesting.
std::string PortableZodShape(const typecontract::Registry& registry, std::string_view id,
                             int depth) {
  // Tested before the look-up, so depth 40 is still rendered and depth 41 is not. This is what
  // ends the recursion for a contract that contains itself.
  if (depth > kMaxContractLookups) return "z.never()";
  // Stands in for a missing contract: its kind matches none of the branches below, so control
  // falls through to "z.unknown()" without a separate null case.
  static const typecontract::Type kEmpty;
  const typecontract::Type* found = registry.Find(id);
  const typecontract::Type& type = found == nullptr ? kEmpty : *found;
  const std::string_view kind = type.Kind;
  if (kind == typecontract::kKindBool) return "z.boolean()";
  if (kind == typecontract::kKindDate || kind == typecontract::kKindInstant ||
      kind == typecontract::kKindShortText) {
    return "z.string()";
  }
  if (kind == typecontract::kKindNumber) {
    return "z.number().min(-Number.MAX_SAFE_INTEGER).max(Number.MAX_SAFE_INTEGER)";
  }
  if (kind == typecontract::kKindInteger || kind == typecontract::kKindQuantity ||
      kind == typecontract::kKindStockQuantity) {
    return "z.number().int().safe()";
  }
  // Options keep their registry order, and an enum without options yields "z.enum([] as const)".
  if (kind == typecontract::kKindEnum) {
    std::string out = "z.enum([";
    for (std::size_t i = 0; i < type.Options.size(); ++i) {
      if (i > 0) out += ',';
      out += json::Quote(type.Options[i].Value);
    }
    return out + "] as const)";
  }
  if (kind == typecontract::kKindList) {
    return "z.array(" + PortableZodShape(registry, type.ElementType, depth + 1) + ")";
  }
  // Fields keep their registry order, and strict() makes zod reject keys the contract does not
  // name.
  if (kind == typecontract::kKindObject) {
    std::string out = "z.object({";
    for (std::size_t i = 0; i < type.Fields.size(); ++i) {
      const typecontract::Field& field = type.Fields[i];
      if (i > 0) out += ',';
      out += json::Quote(field.Name);
      out += ':';
      out += PortableZodShape(registry, field.Type, depth + 1);
      // The two flags are independent: nullable admits null, optional admits an absent key. A
      // field that is nullable and not required gets ".nullable().optional()".
      if (field.Nullable) out += ".nullable()";
      if (!field.Required) out += ".optional()";
    }
    return out + "}).strict()";
  }
  if (kind == typecontract::kKindSimple || kind == typecontract::kKindImplemented) {
    return PortableZodShape(registry, type.Base, depth + 1);
  }
  return "z.unknown()";
}

namespace {

/// What the skeleton of one natively implemented contract's validator
/// (go/contract_validator.go.tmpl) is rendered over.
struct ValidatorData {
  std::string ID;     // quoted
  std::string Alias;  // the import alias of the implementing package
  std::string Name;   // the implementing Go type
};

/// What the scalar contract type skeleton (go/scalar.go.tmpl) is rendered over.
struct ScalarGoData {
  std::string Package;
  std::string P;
  std::string ID;  // quoted
  std::string Prefix;
};

/// What the registry package skeleton (go/registry.go.tmpl) is rendered over.
struct RegistryGoData {
  std::string Imports;  // one import line each
  std::string Prefix;
  std::string JSON;  // the registry document as a quoted Go string
  std::string Validators;
};

/// What the scalar contract type's schema module skeleton (ts/scalar.ts.tmpl) is rendered over.
struct ScalarTSData {
  std::string P;
  std::string Shape;  // the zod expression of the contract
  std::string Refinement;
};

/// What the registry module skeleton (ts/contracts.ts.tmpl) is rendered over.
struct ContractsTSData {
  std::string Imports;  // the implementing modules, one import line each
  std::string JSON;     // the registry document
  std::string Validators;
};

// The strings are the names a template uses to reach the members, and the compiler does not
// compare them with the template text, so a renamed string needs the same change in the template.
void BindRecord(gotemplate::Binding<ScalarTSData>& b) {
  b.Name("commands.ScalarTSData")
      .Field("P", &ScalarTSData::P)
      .Field("Shape", &ScalarTSData::Shape)
      .Field("Refinement", &ScalarTSData::Refinement);
}

void BindRecord(gotemplate::Binding<ContractsTSData>& b) {
  b.Name("commands.ContractsTSData")
      .Field("Imports", &ContractsTSData::Imports)
      .Field("JSON", &ContractsTSData::JSON)
      .Field("Validators", &ContractsTSData::Validators);
}

void BindRecord(gotemplate::Binding<ValidatorData>& b) {
  b.Name("commands.ValidatorData")
      .Field("ID", &ValidatorData::ID)
      .Field("Alias", &ValidatorData::Alias)
      .Field("Name", &ValidatorData::Name);
}

void BindRecord(gotemplate::Binding<ScalarGoData>& b) {
  b.Name("commands.ScalarGoData")
      .Field("Package", &ScalarGoData::Package)
      .Field("P", &ScalarGoData::P)
      .Field("ID", &ScalarGoData::ID)
      .Field("Prefix", &ScalarGoData::Prefix);
}

void BindRecord(gotemplate::Binding<RegistryGoData>& b) {
  b.Name("commands.RegistryGoData")
      .Field("Imports", &RegistryGoData::Imports)
      .Field("Prefix", &RegistryGoData::Prefix)
      .Field("JSON", &RegistryGoData::JSON)
      .Field("Validators", &RegistryGoData::Validators);
}

}  // namespace

// Collects four texts in one pass, so the alias a contract gets in the Go import is also the one
// its validator and its TypeScript entry use.
PortableAdapters PortableImplementedAdapters(const typecontract::Registry& registry) {
  PortableAdapters out;
  int n = 0;
  for (const auto& [id, type] : registry.types()) {
    // Contracts left out here do not consume a number, because n advances only below; the aliases
    // therefore stay consecutive.
    if (type.Kind != typecontract::kKindImplemented || !type.Implementation) continue;
    const typecontract::Implementation& impl = *type.Implementation;
    const std::string alias = "PortableNative" + std::to_string(n++);
    const std::string quoted = gosem::Quote(id);
    // Imports are separated by semicolons here; GeneratePortableTypes turns them into line breaks
    // before rendering.
    out.GoImports += alias + " " + gosem::Quote(impl.GoPackage) + ";";
    const ValidatorData validator{.ID = quoted, .Alias = alias, .Name = impl.GoName};
    out.GoValidators +=
        RenderSkeleton("go/contract_validator.go.tmpl", gotemplate::Value::Borrow(validator));
    out.TSImports += "import {" + impl.TSSchema + " as " + alias + "} from " +
                     gosem::Quote(impl.TSModule) + ";\n";
    out.TSValidators += quoted + ":portableZodValidator(" + quoted + "," + alias + "),";
  }
  return out;
}

// A type without a contract is tolerated and rendered with an empty identifier, unlike in
// PortableScalarTSSource.
Expected<std::string> PortableScalarGoSource(const appdef::Model& model,
                                             const gentypes::Type& type,
                                             const GoFormatFn& format) {
  const std::string id =
      type.Extension && type.Extension->Contract ? type.Extension->Contract->ID : "";
  const ScalarGoData data{.Package = type.Name.SnakeCase,
                          .P = type.Name.PascalCase,
                          .ID = gosem::Quote(id),
                          .Prefix = model.GO.Prefix};
  return format(RenderSkeleton("go/scalar.go.tmpl", gotemplate::Value::Borrow(data)));
}

// The identifier is pasted unchanged into two call sites of the emitted code, so it must already
// be a complete string literal. The transform comes last, so the refinement sees the value before
// it is normalised.
std::string ContractRefinement(std::string_view quoted_id) {
  const std::string id(quoted_id);
  // A path such as "lines.0.sku" becomes ['lines','0','sku']. The empty path needs its own case
  // because ''.split('.') yields [''], which would point at a field with an empty name instead of
  // the value itself.
  return ".superRefine((value,ctx)=>{for(const error of modelTypeErrors(" + id +
         ",value)){ctx.addIssue({code:'custom',path:error.path?error.path.split('.'):[],message:"
         "error.code,params:{portable:error}})}})" +
         ".transform(value=>modelTypeNormalize(" + id + ",value))";
}

// Requires a type whose Extension and Contract are set; both are dereferenced without a test.
// GeneratePortableTypes ensures this by filtering with IsScalarContractType.
std::string PortableScalarTSSource(const typecontract::Registry& registry,
                                   const gentypes::Type& type) {
  const std::string& id = type.Extension->Contract->ID;
  const ScalarTSData data{.P = type.Name.PascalCase,
                          .Shape = PortableZodShape(registry, id, 0),
                          .Refinement = ContractRefinement(json::Quote(id))};
  return RenderSkeleton("ts/scalar.ts.tmpl", gotemplate::Value::Borrow(data));
}

// HasContract has to stay first, since the last operand reaches through Extension and Contract.
static bool IsScalarContractType(const gentypes::Type& type) {
  return HasContract(type) && !type.Value &&
         type.Extension->Contract->Kind != typecontract::kKindImplemented;
}

// Wraps finished text as a generator function that ignores its argument. The closure owns the text
// and returns a copy, so it does not depend on the caller's locals and can be called repeatedly.
static gencommon::GenFN Bytes(std::string content) {
  return [content = std::move(content)](const std::string&) -> Expected<std::string> {
    return content;
  };
}

// Errors up to and including the formatting of the Go registry return before anything is requested
// from gen. A formatting error in a scalar type returns later, when the registries and any earlier
// types have already been requested.
Status GeneratePortableTypes(gencommon::AppGen& gen, const appdef::Model& model,
                             const GoFormatFn& format) {
  bool any_contract = false;
  for (const auto& [name, type] : model.Types) any_contract = any_contract || HasContract(type);
  if (!any_contract) return {};

  VORN_ASSIGN_OR_RETURN(typecontract::Registry registry, gentypes::PortableRegistry(model.Types),
                        "");
  for (const auto& [name, type] : model.Types) {
    if (!HasContract(type)) continue;
    typecontract::Type* entry = registry.Find(type.Extension->Contract->ID);
    // Storage declared by the contract itself is left untouched; only entries without it get the
    // default below.
    if (entry == nullptr || entry->Storage) continue;
    typecontract::Type stored = *entry;
    const bool value_type = type.Value != nullptr;
    // The default is one column for the whole value, path "$". A value type is stored as JSONB; a
    // scalar over an integer contract uses the columns strategy with a BIGINT column.
    stored.Storage = typecontract::Storage{
        .Strategy = std::string(value_type ? typecontract::kStorageJsonb
                                           : typecontract::kStorageColumns),
        .Columns = {typecontract::Column{
            .Suffix = "value",
            .Path = "$",
            .SQL = value_type ? "JSONB" : ContractColumnType(registry, stored.ID),
        }}};
    registry.Put(std::move(stored));
  }
  // Runs after the defaults are in place, so the check sees the same entries that are encoded
  // next.
  if (Status checked = registry.Check(); !checked) return checked;
  VORN_ASSIGN_OR_RETURN(const std::string registry_json, typecontract::ContractJson(registry), "");
  const PortableAdapters adapters = PortableImplementedAdapters(registry);

  std::string imports = adapters.GoImports;
  // Puts each import on its own line. Every semicolon counts as a separator, so import paths must
  // not contain one.
  for (char& c : imports) {
    if (c == ';') c = '\n';
  }
  const RegistryGoData registry_data{.Imports = std::move(imports),
                                     .Prefix = model.GO.Prefix,
                                     .JSON = gosem::Quote(registry_json),
                                     .Validators = adapters.GoValidators};
  VORN_ASSIGN_OR_RETURN(
      const std::string go_registry,
      format(RenderSkeleton("go/registry.go.tmpl", gotemplate::Value::Borrow(registry_data))), "");
  gen.ForceGen(JoinPath({model.OutDir, "app/valueobjects/contracts/registry.gen.go"}),
               Bytes(go_registry));

  const ContractsTSData contracts{
      .Imports = adapters.TSImports, .JSON = registry_json, .Validators = adapters.TSValidators};
  std::string ts = RenderSkeleton("ts/contracts.ts.tmpl", gotemplate::Value::Borrow(contracts));
  gen.ForceGen(JoinPath({model.OutDir, "web/projects/shared-api/src/lib/valueobjects/contracts.ts"}),
               Bytes(std::move(ts)));

  // Go paths use the snake case name and TypeScript paths the kebab case name: a type named
  // price_list and price-list gives "price_list/value.gen.go", "price-list.ts" and
  // "price-list-field.component.ts". The Go directory thereby matches the package name given to
  // the template.
  for (const auto& [name, type] : model.Types) {
    if (!IsScalarContractType(type)) continue;
    VORN_ASSIGN_OR_RETURN(std::string go, PortableScalarGoSource(model, type, format), "");
    gen.ForceGen(JoinPath({model.OutDir, "app/valueobjects", type.Name.SnakeCase, "value.gen.go"}),
                 Bytes(std::move(go)));
    gen.ForceGen(JoinPath({model.OutDir, "web/projects/shared-api/src/lib/valueobjects",
                           type.Name.KebabCase + ".ts"}),
                 Bytes(PortableScalarTSSource(registry, type)));
    gen.ForceGen(JoinPath({model.OutDir, "web/projects/ui-kit/src/lib/valueobjects",
                           type.Name.KebabCase + "-field.component.ts"}),
                 Bytes(ValueFieldSource(model, type)));
  }
  return {};
}

}  // namespace vorn::commands
