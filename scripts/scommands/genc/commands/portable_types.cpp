#include "scripts/scommands/genc/commands/portable_types.h"

#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/contract_json.h"
#include "platform/gosem/strconv.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/scommands/genc/commands/value_types.h"

namespace vorn::commands {

namespace detail {

std::string Substitute(std::string_view text,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> vars) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("$[", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(']', open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view key = text.substr(open + 2, close - open - 2);
    const std::pair<std::string_view, std::string_view>* found = nullptr;
    for (const auto& var : vars) {
      if (var.first == key) found = &var;
    }
    out.append(text.substr(at, open - at));
    if (found == nullptr) {
      out.append(text.substr(open, close + 1 - open));
    } else {
      out.append(found->second);
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(part);
  }
  return out;
}

}  // namespace detail

using detail::JoinPath;
using detail::Substitute;

std::string ContractColumnType(const typecontract::Registry& registry, std::string_view id) {
  std::string current(id);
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
    if (kind != typecontract::kKindSimple && kind != typecontract::kKindImplemented) return "JSONB";
    current = type->Base;
  }
  return "JSONB";
}

std::string PortableZodShape(const typecontract::Registry& registry, std::string_view id,
                             int depth) {
  if (depth > kMaxContractLookups) return "z.never()";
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
  if (kind == typecontract::kKindObject) {
    std::string out = "z.object({";
    for (std::size_t i = 0; i < type.Fields.size(); ++i) {
      const typecontract::Field& field = type.Fields[i];
      if (i > 0) out += ',';
      out += json::Quote(field.Name);
      out += ':';
      out += PortableZodShape(registry, field.Type, depth + 1);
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

static constexpr std::string_view kGoValidatorEntry = R"go($[id]: func(value any, path string) []typecontract.Error {
var native $[alias].$[name]
invalid := []typecontract.Error{{TypeID: $[id], Path: path, Code: "incorrect", Parameters: map[string]any{}}}
raw, err := json.Marshal(value)
if err != nil {
return invalid
}
if err := json.Unmarshal(raw, &native); err != nil {
if failure, ok := err.(interface{ ContractErrors() []typecontract.Error }); ok {
return typecontract.PrefixErrors($[id], path, failure.ContractErrors())
}
return invalid
}
if contract, ok := any(native).(interface{ ContractErrors() []typecontract.Error }); ok {
return typecontract.PrefixErrors($[id], path, contract.ContractErrors())
}
if len(native.Valid()) > 0 {
return invalid
}
return nil
},
)go";

PortableAdapters PortableImplementedAdapters(const typecontract::Registry& registry) {
  PortableAdapters out;
  int n = 0;
  for (const auto& [id, type] : registry.types()) {
    if (type.Kind != typecontract::kKindImplemented || !type.Implementation) continue;
    const typecontract::Implementation& impl = *type.Implementation;
    const std::string alias = "PortableNative" + std::to_string(n++);
    const std::string quoted = gosem::Quote(id);
    out.GoImports += alias + " " + gosem::Quote(impl.GoPackage) + ";";
    out.GoValidators +=
        Substitute(kGoValidatorEntry, {{"id", quoted}, {"alias", alias}, {"name", impl.GoName}});
    out.TSImports += "import {" + impl.TSSchema + " as " + alias + "} from " +
                     gosem::Quote(impl.TSModule) + ";\n";
    out.TSValidators += quoted + ":portableZodValidator(" + quoted + "," + alias + "),";
  }
  return out;
}

static constexpr std::string_view kScalarGoSource = R"go(// Code generated by Vorn. DO NOT EDIT.
package $[pkg]

import (
"database/sql/driver"
"encoding/json"
"fmt"

typecontract "$[prefix]/app/typecontract"
types "$[prefix]/app/types"
contracts "$[prefix]/app/valueobjects/contracts"
)

type $[P] struct{Data any;invalid error}

func Unmarshal$[P](value any)$[P] {
var v $[P]
raw, err := json.Marshal(value)
if err != nil {
v.invalid = err
return v
}
if err := v.UnmarshalJSON(raw); err != nil {
v.invalid = err
}
return v
}

func(v $[P])MarshalJSON()([]byte,error) {
if v.invalid != nil {
return nil, v.invalid
}
return json.Marshal(v.Data)
}

func(v *$[P])UnmarshalJSON(raw []byte)error {
var value any
if err := json.Unmarshal(raw, &value); err != nil {
v.invalid = err
return err
}
value = contracts.Registry.Normalize($[id], value)
if value != nil {
if errs := contracts.Validate($[id], value, ""); len(errs) > 0 {
v.invalid = fmt.Errorf("invalid value: %v", errs)
return v.invalid
}
}
v.Data = value
v.invalid = nil
return nil
}

func(v $[P])ContractErrors()[]typecontract.Error {
if v.Data == nil {
return nil
}
return contracts.Validate($[id], v.Data, "")
}

func(v $[P])Validate()error {
if v.invalid != nil {
return v.invalid
}
if errs := v.ContractErrors(); len(errs) > 0 {
return fmt.Errorf("invalid value: %v", errs)
}
return nil
}

func(v $[P])Valid()types.I18NErrors {
if v.Validate() != nil {
return types.I18NErrors{types.IncorrectErr}
}
return nil
}

func(v *$[P])Clean() {
if v != nil {
v.Data = contracts.Registry.Normalize($[id], v.Data)
}
}

func(v $[P])IsZero()bool { return v.Data == nil }

func(v *$[P])Empty()bool { return v == nil || v.Data == nil }

func(v $[P])String()string {
raw, _ := v.MarshalJSON()
return string(raw)
}

func(v $[P])Values()[]any {
values, err := contracts.Registry.ColumnValues($[id], v.Data)
if v.invalid != nil {
err = v.invalid
}
if err != nil {
return []any{invalidColumn{err}}
}
return values
}

type invalidColumn struct{error}
func(v invalidColumn)Value()(driver.Value,error){return nil,v.error}

func(v *$[P])Pointers()[]any {
return contracts.Registry.ColumnTargets($[id], func(value any) error {
raw, err := json.Marshal(value)
if err != nil {
return err
}
return v.UnmarshalJSON(raw)
})
}

func $[P]Cols(name string)[]string {
var cols []string
if t, ok := contracts.Registry[$[id]]; ok && t.Storage != nil {
for _, column := range t.Storage.Columns {
cols = append(cols, name+"_"+column.Suffix)
}
}
return cols
}

func(v $[P])Value()(driver.Value,error) {
values := v.Values()
if len(values) != 1 {
return nil, fmt.Errorf("multicolumn value requires Values")
}
if invalid, ok := values[0].(invalidColumn); ok {
return nil, invalid.error
}
return values[0], nil
}

func(v *$[P])Scan(value any)error {
targets := v.Pointers()
if len(targets) != 1 {
return fmt.Errorf("multicolumn value requires Pointers")
}
scanner, ok := targets[0].(interface{ Scan(any) error })
if !ok {
return fmt.Errorf("invalid scan target")
}
return scanner.Scan(value)
}

type Required$[P] struct{$[P]}

func UnmarshalRequired$[P](value any)Required$[P] { return Required$[P]{Unmarshal$[P](value)} }

func(v Required$[P])Valid()types.I18NErrors {
if v.Data == nil {
return types.I18NErrors{types.IncorrectErr}
}
return v.$[P].Valid()
}

func(v Required$[P])Values()[]any {
if v.Data == nil {
return []any{invalidColumn{fmt.Errorf("required value")}}
}
return v.$[P].Values()
}

func(v Required$[P])Value()(driver.Value,error) {
if v.Data == nil {
return nil, fmt.Errorf("required value")
}
return v.$[P].Value()
}

func(v *Required$[P])Pointers()[]any {
return contracts.Registry.ColumnTargets($[id], func(value any) error {
if value == nil {
return fmt.Errorf("required value")
}
raw, err := json.Marshal(value)
if err != nil {
return err
}
return v.$[P].UnmarshalJSON(raw)
})
}
)go";

Expected<std::string> PortableScalarGoSource(const appdef::Model& model,
                                             const gentypes::Type& type,
                                             const GoFormatFn& format) {
  const std::string id =
      type.Extension && type.Extension->Contract ? type.Extension->Contract->ID : "";
  const std::string source = Substitute(kScalarGoSource, {{"pkg", type.Name.SnakeCase},
                                                          {"P", type.Name.PascalCase},
                                                          {"id", gosem::Quote(id)},
                                                          {"prefix", model.GO.Prefix}});
  return format(source);
}

std::string PortableScalarTSSource(const typecontract::Registry& registry,
                                   const gentypes::Type& type) {
  const std::string& pascal = type.Name.PascalCase;
  const std::string id = json::Quote(type.Extension->Contract->ID);
  std::string out = "// Code generated by Vorn. DO NOT EDIT.\n";
  out += "import * as z from 'zod';\n";
  out += "import {modelTypeErrors,modelTypeNormalize} from './contracts';\n";
  out += "export const " + pascal + "ValueSchema=" +
         PortableZodShape(registry, type.Extension->Contract->ID, 0) + ContractRefinement(id) +
         ";\n";
  out += "export const " + pascal + "Schema=" + pascal + "ValueSchema.nullable();\n";
  out += "export type " + pascal + "=z.infer<typeof " + pascal + "Schema>;\n";
  return out;
}

static bool HasContract(const gentypes::Type& type) {
  return type.Extension && type.Extension->Contract;
}

static bool IsScalarContractType(const gentypes::Type& type) {
  return HasContract(type) && !type.Value &&
         type.Extension->Contract->Kind != typecontract::kKindImplemented;
}

static gencommon::GenFN Bytes(std::string content) {
  return [content = std::move(content)](const std::string&) -> Expected<std::string> {
    return content;
  };
}

static constexpr std::string_view kGoRegistry = R"go(// Code generated by Vorn. DO NOT EDIT.
package contracts

import (
$[imports]"encoding/json"
typecontract "$[prefix]/app/typecontract"
)

var Registry=func()typecontract.Registry{var r typecontract.Registry;if err:=json.Unmarshal([]byte($[json]),&r);err!=nil{panic(err)};if err:=r.Check();err!=nil{panic(err)};return r}()

var Validators=typecontract.Validators{
$[validators]}

func Validate(id string,value any,path string)[]typecontract.Error{return Registry.ValidateWith(id,value,path,Validators)}
)go";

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
    if (entry == nullptr || entry->Storage) continue;
    typecontract::Type stored = *entry;
    const bool value_type = type.Value != nullptr;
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
  if (Status checked = registry.Check(); !checked) return checked;
  VORN_ASSIGN_OR_RETURN(const std::string registry_json, typecontract::ContractJson(registry), "");
  const PortableAdapters adapters = PortableImplementedAdapters(registry);

  std::string imports = adapters.GoImports;
  for (char& c : imports) {
    if (c == ';') c = '\n';
  }
  VORN_ASSIGN_OR_RETURN(
      const std::string go_registry,
      format(Substitute(kGoRegistry, {{"imports", imports},
                                      {"prefix", model.GO.Prefix},
                                      {"json", gosem::Quote(registry_json)},
                                      {"validators", adapters.GoValidators}})),
      "");
  gen.ForceGen(JoinPath({model.OutDir, "app/valueobjects/contracts/registry.gen.go"}),
               Bytes(go_registry));

  std::string ts = "// Code generated by Vorn. DO NOT EDIT.\n";
  ts += "import {portableValidate,portableNormalize,portableZodValidator,type PortableType} from "
        "'../portable/values';\n";
  ts += adapters.TSImports + "\n";
  ts += "export const portableModelTypes=" + registry_json + " as Record<string,PortableType>;\n";
  ts += "const validators={" + adapters.TSValidators + "};\n";
  ts += "export function modelTypeErrors(typeId:string,value:unknown){return "
        "portableValidate(portableModelTypes,typeId,value,'',false,0,validators);}\n";
  ts += "export function modelTypeNormalize<T>(typeId:string,value:T):T{return "
        "portableNormalize(portableModelTypes,typeId,value) as T;}\n";
  gen.ForceGen(JoinPath({model.OutDir, "web/projects/shared-api/src/lib/valueobjects/contracts.ts"}),
               Bytes(std::move(ts)));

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
