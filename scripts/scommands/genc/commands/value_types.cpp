/*
 * Turns the value and contract types of an application model into SQL column settings, Go
 * packages, TypeScript schema modules and rewritten template imports. Each source is built in two
 * stages: the type and what it refers to are flattened into a plain record of ready-made strings,
 * then a template skeleton is rendered over that record. ValueReferences feeds both languages, so
 * a type's Go and TypeScript sources rest on the same name-ordered set of referenced types. The
 * generation step validates first, then requests files from the generator one type at a time, so
 * the order of its steps decides what exists after an error. The column pass is separate: it edits
 * copies of the entities and leaves the shared type table alone.
 */
#include "scripts/scommands/genc/commands/value_types.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/gencommon/gencode/gentypes/value_check.h"
#include "scripts/scommands/genc/commands/skeleton.h"
#include "scripts/scommands/genc/commands/value_kinds.h"

namespace vorn::commands {

using detail::JoinPath;

namespace {

// An unknown name gives a default-constructed type, which has neither an extension nor a value
// definition, so the naming helpers below take their built-in branches for it. The result is a
// copy and does not depend on the model's table afterwards.
gentypes::Type Resolve(const appdef::Model& model, std::string_view name) {
  const gentypes::Type* found = model.LookupType(name);
  return found == nullptr ? gentypes::Type{} : *found;
}

bool IsBuiltin(const gentypes::Type& type, gentypes::BuiltinType which) {
  return type == gentypes::Builtin(which);
}

// The extension is tested first, so a type with one is always reached through its own package
// alias. That alias is "local_" plus the reference name, the same name that ValueGoRecord puts in
// GoImport::Name; if the two differed, the Go source would use a package it does not import. A
// field of type short_text has no extension and becomes types.ShortText.
std::string GoTypeOf(std::string_view reference, const gentypes::Type& type) {
  if (type.Extension) return "local_" + std::string(reference) + "." + type.Extension->GoName;
  const std::string& snake = type.Name.SnakeCase;
  if (snake == "id") return "types.ID";
  // Both timestamps share one Go type, so the Pascal-case fallback at the end would name types of
  // their own for them.
  if (snake == "created_at" || snake == "modified_at") return "types.Time";
  if (IsBuiltin(type, gentypes::BuiltinType::kJsonValue)) return "types.JsonValue";
  if (IsBuiltin(type, gentypes::BuiltinType::kSeoDescription)) return "types.SEODescription";
  if (IsBuiltin(type, gentypes::BuiltinType::kSku)) return "types.SKU";
  return "types." + type.Name.PascalCase;
}

std::string TSNameOf(const gentypes::Type& type) {
  if (type.Extension) return type.Extension->TSName;
  if (IsBuiltin(type, gentypes::BuiltinType::kJsonValue)) return "JsonValue";
  if (IsBuiltin(type, gentypes::BuiltinType::kSeoDescription)) return "SEODescription";
  if (IsBuiltin(type, gentypes::BuiltinType::kSku)) return "SKU";
  return type.Name.PascalCase;
}

// The result has to equal the name that SchemaImport imports for the same type. For address, which
// has its own schema, both give AddressValueSchema; for the built-in email both give EmailSchema.
// For an extension without its own schema the import uses TSSchema, so TSSchema must read as
// TSName plus "Schema".
std::string SchemaOf(const gentypes::Type& type) {
  return TSNameOf(type) + (HasOwnSchema(type) ? "ValueSchema" : "Schema");
}

// The text is moved into the closure, so the generator may call it after the loop variable that
// held the text is gone. Each call returns a copy and ignores its argument, so repeated calls give
// the same content.
gencommon::GenFN Bytes(std::string content) {
  return [content = std::move(content)](const std::string&) -> Expected<std::string> {
    return content;
  };
}

/// Replaces every occurrence of `module` that stands as a whole quoted module specifier.
void ReplaceModule(std::string& text, std::string_view module, std::string_view replacement) {
  // The quotes are part of the search text on both sides, so replacing '.../address' leaves
  // '.../address-line' and '.../address-field.component' as they are. Each quote style is a pass
  // of its own, and the replacement keeps the style it found.
  for (const char quote : {'\'', '"'}) {
    text = gosem::ReplaceAll(text, quote + std::string(module) + quote,
                             quote + std::string(replacement) + quote);
  }
}

}  // namespace

// ---- value columns ----------------------------------------------------------------------------

static void WithValueColumns(std::vector<gentypes::Structure>& entities,
                             const typecontract::Registry& registry) {
  for (gentypes::Structure& entity : entities) {
    for (auto& [name, property] : entity.Properties) {
      const gentypes::Type& type = property.Type;
      // Built-in types have no extension, and an extension with neither a value definition nor a
      // contract keeps the columns it has.
      if (!type.Extension || (!type.Value && !type.Extension->Contract)) continue;
      // The extension is shared with the model's type table and with other properties of the same
      // type. Writing to a copy lets a required and an optional property of one type end up with
      // different nullability.
      auto extension = std::make_shared<gentypes::TypeExtension>(*type.Extension);
      const typecontract::Type* contract = extension->Contract.get();
      // Only a type that is purely a contract, without a value definition or storage of its own,
      // takes its SQL type from the registry. The column count is checked because the contract
      // column type describes one column; an integer contract gives BIGINT here.
      if (!type.Value && contract != nullptr && !contract->Storage &&
          extension->Columns.size() == 1) {
        extension->Columns[0].SQL = ContractColumnType(registry, contract->ID);
      }
      for (std::size_t j = 0; j < extension->Columns.size(); ++j) {
        bool nullable = true;
        // An optional property keeps every column nullable, because all of them are null when the
        // property is absent. For a required one the contract's storage decides: with a plain
        // amount and a nullable note, the flags are false and true.
        if (property.Flags.Required) {
          nullable = contract != nullptr && contract->Storage &&
                     j < contract->Storage->Columns.size() &&
                     contract->Storage->Columns[j].Nullable;
        }
        extension->Columns[j].Nullable = nullable;
      }
      // `type` refers to this same property, so the swap comes last, after the flags and the old
      // extension have been read.
      property.Type.Extension = std::move(extension);
    }
  }
}

appdef::Model ModelWithValueColumns(const appdef::Model& model) {
  typecontract::Registry registry;
  // A failed build is dropped on purpose of the fallback: the registry stays empty, and
  // ContractColumnType then answers without knowing the contract. Nullability does not use the
  // registry and is still set.
  if (auto built = gentypes::PortableRegistry(model.Types); built) registry = std::move(*built);
  // Copying the model copies the entity lists, yet the extensions inside are still the shared
  // ones; WithValueColumns replaces those it changes.
  appdef::Model out = model;
  WithValueColumns(out.Entities, registry);
  WithValueColumns(out.BaseEntities, registry);
  return out;
}

// ---- Go sources -------------------------------------------------------------------------------

std::map<std::string, gentypes::Type, std::less<>> ValueReferences(const appdef::Model& model,
                                                                   const gentypes::Type& type) {
  std::map<std::string, gentypes::Type, std::less<>> out;
  // A type with only a contract refers to nothing, so its sources get no imports from here.
  if (!type.Value) return out;
  if (type.Value->Kind == "list") {
    out.emplace(type.Value->ElementType, Resolve(model, type.Value->ElementType));
    return out;
  }
  for (const gentypes::ValueField& field : type.Value->Fields) {
    // Two fields of one type give one entry, and so one import. The map is ordered by name, which
    // keeps the generated import lines in the same order whatever the order of the fields.
    if (!out.contains(field.Type)) out.emplace(field.Type, Resolve(model, field.Type));
  }
  return out;
}

namespace {

struct GoImport {
  std::string Name;  // the referenced type's name, after "local_"
  std::string Path;  // the quoted package path
};

struct GoField {
  std::string Name;  // Pascal case
  std::string Type;  // the Go type the pointer points to
  std::string Tag;   // the quoted json tag
};

/// A required field's check: the quoted camel-case key when the field may also be null.
struct RequiredCheck {
  std::string Name;
  std::string NullKey;
  std::string Message;  // quoted
};

/// What the value package skeleton (go/value.go.tmpl) is rendered over.
struct ValueGoData {
  std::string Package;
  std::string P;
  std::string TypesImport;
  std::vector<GoImport> Imports;
  bool List = false;
  std::string ElementType;
  std::vector<GoField> Fields;
  std::vector<std::string> NullableKeys;  // quoted
  std::vector<RequiredCheck> Required;
  // A live contract: decoding, validation and columns go through the registry package.
  bool Contract = false;
  std::string ID;  // quoted
  std::string ContractsImport;
  std::string TypecontractImport;
};

// The bound names are plain strings beside the member pointers. Renaming a member does not rename
// what a template sees, and a new member stays out of a template's reach until it is bound.
void BindRecord(gotemplate::Binding<GoImport>& b) {
  b.Name("commands.GoImport").Field("Name", &GoImport::Name).Field("Path", &GoImport::Path);
}

void BindRecord(gotemplate::Binding<GoField>& b) {
  b.Name("commands.GoField")
      .Field("Name", &GoField::Name)
      .Field("Type", &GoField::Type)
      .Field("Tag", &GoField::Tag);
}

void BindRecord(gotemplate::Binding<RequiredCheck>& b) {
  b.Name("commands.RequiredCheck")
      .Field("Name", &RequiredCheck::Name)
      .Field("NullKey", &RequiredCheck::NullKey)
      .Field("Message", &RequiredCheck::Message);
}

void BindRecord(gotemplate::Binding<ValueGoData>& b) {
  b.Name("commands.ValueGoData")
      .Field("Package", &ValueGoData::Package)
      .Field("P", &ValueGoData::P)
      .Field("TypesImport", &ValueGoData::TypesImport)
      .Field("Imports", &ValueGoData::Imports)
      .Field("List", &ValueGoData::List)
      .Field("ElementType", &ValueGoData::ElementType)
      .Field("Fields", &ValueGoData::Fields)
      .Field("NullableKeys", &ValueGoData::NullableKeys)
      .Field("Required", &ValueGoData::Required)
      .Field("Contract", &ValueGoData::Contract)
      .Field("ID", &ValueGoData::ID)
      .Field("ContractsImport", &ValueGoData::ContractsImport)
      .Field("TypecontractImport", &ValueGoData::TypecontractImport);
}

// Every string that needs quotes in the Go source is quoted here.
ValueGoData ValueGoRecord(const appdef::Model& model, const gentypes::Type& type) {
  const auto references = ValueReferences(model, type);
  const std::string& prefix = model.GO.Prefix;
  ValueGoData data{.Package = type.Name.SnakeCase,
                   .P = type.Name.PascalCase,
                   .TypesImport = gosem::Quote(prefix + "/app/types")};
  for (const auto& [name, referenced] : references) {
    // Types without an extension all come from the one types package in TypesImport, so only
    // extensions add an import.
    if (referenced.Extension) {
      data.Imports.push_back({name, gosem::Quote(referenced.Extension->GoPackage)});
    }
  }
  // A type without a value definition is treated as an object without fields. `empty` is a named
  // local because `value` may refer to it for the rest of the function.
  const gentypes::ValueDefinition empty;
  const gentypes::ValueDefinition& value = type.Value ? *type.Value : empty;
  if (value.Kind == "list") {
    const auto it = references.find(value.ElementType);
    data.List = true;
    data.ElementType =
        GoTypeOf(value.ElementType, it == references.end() ? gentypes::Type{} : it->second);
  } else {
    for (const gentypes::ValueField& field : value.Fields) {
      const gencomm::Name name = gencomm::NameFromUnderscore(field.Name);
      const std::string key = gosem::Quote(name.CamelCase);
      // `at` finds its entry because ValueReferences entered the type of every field when the kind
      // is not a list. For a field zip_code of type short_text this adds ZipCode, types.ShortText
      // and the tag "zipCode,omitempty".
      data.Fields.push_back({name.PascalCase, GoTypeOf(field.Type, references.at(field.Type)),
                             gosem::Quote(name.CamelCase + ",omitempty")});
      if (field.Nullable) data.NullableKeys.push_back(key);
      if (field.Required) {
        // A field that is required and nullable must be present but may be null, so its key goes
        // along for the template to tell null from missing. A required field that is not nullable
        // has an empty NullKey.
        data.Required.push_back({name.PascalCase, field.Nullable ? key : "",
                                 gosem::Quote("required field " + name.CamelCase)});
      }
    }
  }
  // The contract's identifier is read only behind this check, since the extension and its contract
  // are pointers that may be unset.
  if (HasLiveContract(type)) {
    data.Contract = true;
    data.ID = gosem::Quote(type.Extension->Contract->ID);
    data.ContractsImport = gosem::Quote(prefix + "/app/valueobjects/contracts");
    data.TypecontractImport = gosem::Quote(prefix + "/app/typecontract");
  }
  return data;
}

}  // namespace

Expected<std::string> ValueGoSource(const appdef::Model& model, const gentypes::Type& type,
                                    const GoFormatFn& format) {
  // The record stays a named local, because the template value only borrows it while the skeleton
  // is rendered.
  const ValueGoData data = ValueGoRecord(model, type);
  auto formatted = format(RenderSkeleton("go/value.go.tmpl", gotemplate::Value::Borrow(data)));
  if (!formatted) return Fail(Wrapf(formatted.error(), "generate value {}", type.Name.SnakeCase));
  return std::move(*formatted);
}

// ---- TypeScript sources -----------------------------------------------------------------------

namespace {

struct TSImport {
  std::string Schema;
  std::string Module;  // quoted
};

struct TSField {
  std::string Name;  // camel case
  std::string Schema;
  bool Nullable = false;
  bool Required = false;
};

/// What the schema module skeleton (ts/value.ts.tmpl) is rendered over.
struct ValueTSData {
  std::string P;
  bool Contract = false;
  std::vector<TSImport> Imports;
  bool List = false;
  std::string Element;  // a list's element schema
  std::vector<TSField> Fields;
  std::string Refinement;  // the contract's checks, empty without a live contract
};

void BindRecord(gotemplate::Binding<TSImport>& b) {
  b.Name("commands.TSImport").Field("Schema", &TSImport::Schema).Field("Module", &TSImport::Module);
}

void BindRecord(gotemplate::Binding<TSField>& b) {
  b.Name("commands.TSField")
      .Field("Name", &TSField::Name)
      .Field("Schema", &TSField::Schema)
      .Field("Nullable", &TSField::Nullable)
      .Field("Required", &TSField::Required);
}

void BindRecord(gotemplate::Binding<ValueTSData>& b) {
  b.Name("commands.ValueTSData")
      .Field("P", &ValueTSData::P)
      .Field("Contract", &ValueTSData::Contract)
      .Field("Imports", &ValueTSData::Imports)
      .Field("List", &ValueTSData::List)
      .Field("Element", &ValueTSData::Element)
      .Field("Fields", &ValueTSData::Fields)
      .Field("Refinement", &ValueTSData::Refinement);
}

// The module depends on where the schema lives. A built-in comes from the common types module, a
// type with its own schema from its sibling file, such as "./address", and another extension from
// the module it names itself.
TSImport SchemaImport(const gentypes::Type& referenced) {
  if (!referenced.Extension) return {TSNameOf(referenced) + "Schema", gosem::Quote("../../types")};
  if (HasOwnSchema(referenced)) {
    return {referenced.Name.PascalCase + "ValueSchema",
            gosem::Quote("./" + referenced.Name.KebabCase)};
  }
  return {referenced.Extension->TSSchema, gosem::Quote(referenced.Extension->TSModule)};
}

}  // namespace

std::string ValueTSSource(const appdef::Model& model, const gentypes::Type& type) {
  ValueTSData data{.P = type.Name.PascalCase, .Contract = HasLiveContract(type)};
  const auto references = ValueReferences(model, type);
  // Unlike the Go record, built-in types are imported one by one too, since each has a separate
  // schema name.
  for (const auto& [name, referenced] : references) {
    data.Imports.push_back(SchemaImport(referenced));
  }
  const gentypes::ValueDefinition empty;
  const gentypes::ValueDefinition& value = type.Value ? *type.Value : empty;
  if (value.Kind == "list") {
    const auto it = references.find(value.ElementType);
    data.List = true;
    data.Element = SchemaOf(it == references.end() ? gentypes::Type{} : it->second);
  } else {
    for (const gentypes::ValueField& field : value.Fields) {
      // The two flags are independent and the template combines them: nullable without required
      // gives .nullable().optional(), and both together give .nullable() alone.
      data.Fields.push_back({gencomm::NameFromUnderscore(field.Name).CamelCase,
                             SchemaOf(references.at(field.Type)), field.Nullable, field.Required});
    }
  }
  if (data.Contract) {
    data.Refinement = ContractRefinement(gosem::Quote(type.Extension->Contract->ID));
  }
  return RenderSkeleton("ts/value.ts.tmpl", gotemplate::Value::Borrow(data));
}

// ---- rendered templates -----------------------------------------------------------------------

std::string RenderValueImports(std::string text, std::string_view template_name,
                               const appdef::Model& model) {
  // The directory has to be a whole path part. "ts/app/page.ts.tmpl" and "module/ts/x" qualify,
  // while "charts/x" does not, although it contains "ts/".
  if (!template_name.starts_with("ts/") && template_name.find("/ts/") == std::string_view::npos) {
    return text;
  }
  const bool shared_model = template_name.find("ts/shared-api/model/") != std::string_view::npos;
  const bool ui_forms = template_name.find("ts/ui-kit/forms/") != std::string_view::npos;
  const bool shared_api = template_name.ends_with("ts/shared-api/src/public-api-gen.ts.tmpl");
  const bool ui_kit = template_name.ends_with("ts/ui-kit/src/public-api-gen.ts.tmpl");
  for (const auto& [name, type] : model.Types) {
    if (!HasOwnSchema(type) || !type.Extension) continue;
    const std::string& kebab = type.Name.KebabCase;
    // With an empty module the search text would be a bare pair of quotes, and every empty string
    // literal in the template would be rewritten.
    if (!type.Extension->TSModule.empty()) {
      // A model file inside shared-api reaches the schema by relative path; other templates go
      // through the package's public entry point.
      ReplaceModule(text, type.Extension->TSModule,
                    shared_model ? "../../valueobjects/" + kebab : "@vorn/shared-api");
    }
    if (ui_forms && !type.Extension->FieldModule.empty()) {
      ReplaceModule(text, type.Extension->FieldModule,
                    "../../valueobjects/" + kebab + "-field.component");
    }
    // The line break comes first, so the text needs none at its end: "x" becomes "x", then one
    // export line for each type, in the order of the type table.
    if (shared_api) text += "\nexport * from './lib/valueobjects/" + kebab + "';";
    if (ui_kit) text += "\nexport * from './lib/valueobjects/" + kebab + "-field.component';";
  }
  return text;
}

// ---- the generation step ----------------------------------------------------------------------

Status GenerateValueTypes(gencommon::AppGen& gen, const appdef::Model& model,
                          const GoFormatFn& format) {
  // Validation comes before the first request, so an invalid model leaves no files at all.
  VORN_TRY(gentypes::ValidateValueTypes(model.Types), "");
  VORN_TRY(GeneratePortableTypes(gen, model, format), "");
  const std::string editor_path =
      JoinPath({model.OutDir, "web/projects/ui-kit/src/lib/valueobjects/value-editor.component.ts"});
  bool editor = false;
  for (const auto& [name, type] : model.Types) {
    if (HasContract(type)) editor = true;
  }
  // A contract on any type is enough to need the editor. Requesting it here, before the loop,
  // means it is still requested when a later value type fails.
  if (editor) gen.ForceGen(editor_path, Bytes(std::string(ValueEditorComponent())));
  bool any_value = false;
  for (const auto& [name, type] : model.Types) {
    if (!type.Value) continue;
    any_value = true;
    // This is the only one of the three sources that can fail, and it is built before any of the
    // type's files is requested. A failing type therefore leaves none of its own files, while
    // those of earlier types remain.
    VORN_ASSIGN_OR_RETURN(std::string go, ValueGoSource(model, type, format), "");
    std::string ts = ValueTSSource(model, type);
    std::string field = ValueFieldSource(model, type);
    gen.ForceGen(JoinPath({model.OutDir, "app/valueobjects", name, "value.gen.go"}),
                 Bytes(std::move(go)));
    // The Go directory uses the table's name and the web files use kebab case: id_list gives
    // id_list/value.gen.go but id-list.ts.
    gen.ForceGen(JoinPath({model.OutDir, "web/projects/shared-api/src/lib/valueobjects",
                           type.Name.KebabCase + ".ts"}),
                 Bytes(std::move(ts)));
    gen.ForceGen(JoinPath({model.OutDir, "web/projects/ui-kit/src/lib/valueobjects",
                           type.Name.KebabCase + "-field.component.ts"}),
                 Bytes(std::move(field)));
  }
  // This covers models that have value types but no contracts. The test on `editor` keeps the file
  // from being requested twice, and an error in the loop returns before this point.
  if (!editor && any_value) gen.ForceGen(editor_path, Bytes(std::string(ValueEditorComponent())));
  return {};
}

}  // namespace vorn::commands
