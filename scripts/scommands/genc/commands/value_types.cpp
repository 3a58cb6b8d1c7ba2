#include "scripts/scommands/genc/commands/value_types.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/gosem/strconv.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/portable_registry.h"
#include "scripts/gencommon/gencode/gentypes/value_check.h"

namespace vorn::commands {

using detail::JoinPath;
using detail::Substitute;

namespace {

bool HasContract(const gentypes::Type& type) {
  return type.Extension && type.Extension->Contract;
}

bool HasLiveContract(const gentypes::Type& type) {
  return HasContract(type) && type.Extension->Contract->Kind != typecontract::kKindImplemented;
}

/// Value types and types with a live contract have generated schema modules of their own.
bool HasOwnSchema(const gentypes::Type& type) { return type.Value || HasLiveContract(type); }

gentypes::Type Resolve(const appdef::Model& model, std::string_view name) {
  const gentypes::Type* found = model.LookupType(name);
  return found == nullptr ? gentypes::Type{} : *found;
}

bool IsBuiltin(const gentypes::Type& type, gentypes::BuiltinType which) {
  return type == gentypes::Builtin(which);
}

std::string GoTypeOf(std::string_view reference, const gentypes::Type& type) {
  if (type.Extension) return "local_" + std::string(reference) + "." + type.Extension->GoName;
  const std::string& snake = type.Name.SnakeCase;
  if (snake == "id") return "types.ID";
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

std::string SchemaOf(const gentypes::Type& type) {
  return TSNameOf(type) + (HasOwnSchema(type) ? "ValueSchema" : "Schema");
}

gencommon::GenFN Bytes(std::string content) {
  return [content = std::move(content)](const std::string&) -> Expected<std::string> {
    return content;
  };
}

/// Replaces the first occurrence of `target` in `text`; nothing when there is none.
void ReplaceFirst(std::string& text, std::string_view target, std::string_view replacement) {
  const std::size_t at = text.find(target);
  if (at != std::string::npos) text.replace(at, target.size(), replacement);
}

/// Replaces every occurrence of `module` that stands as a whole quoted module specifier.
void ReplaceModule(std::string& text, std::string_view module, std::string_view replacement) {
  for (const char quote : {'\'', '"'}) {
    const std::string from = quote + std::string(module) + quote;
    const std::string to = quote + std::string(replacement) + quote;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
}

}  // namespace

// ---- value columns ----------------------------------------------------------------------------

static void WithValueColumns(std::vector<gentypes::Structure>& entities,
                             const typecontract::Registry& registry) {
  for (gentypes::Structure& entity : entities) {
    for (auto& [name, property] : entity.Properties) {
      const gentypes::Type& type = property.Type;
      if (!type.Extension || (!type.Value && !type.Extension->Contract)) continue;
      auto extension = std::make_shared<gentypes::TypeExtension>(*type.Extension);
      const typecontract::Type* contract = extension->Contract.get();
      if (!type.Value && contract != nullptr && !contract->Storage &&
          extension->Columns.size() == 1) {
        extension->Columns[0].SQL = ContractColumnType(registry, contract->ID);
      }
      for (std::size_t j = 0; j < extension->Columns.size(); ++j) {
        bool nullable = true;
        if (property.Flags.Required) {
          nullable = contract != nullptr && contract->Storage &&
                     j < contract->Storage->Columns.size() &&
                     contract->Storage->Columns[j].Nullable;
        }
        extension->Columns[j].Nullable = nullable;
      }
      property.Type.Extension = std::move(extension);
    }
  }
}

appdef::Model ModelWithValueColumns(const appdef::Model& model) {
  typecontract::Registry registry;
  if (auto built = gentypes::PortableRegistry(model.Types); built) registry = std::move(*built);
  appdef::Model out = model;
  WithValueColumns(out.Entities, registry);
  WithValueColumns(out.BaseEntities, registry);
  return out;
}

// ---- Go sources -------------------------------------------------------------------------------

std::map<std::string, gentypes::Type, std::less<>> ValueReferences(const appdef::Model& model,
                                                                   const gentypes::Type& type) {
  std::map<std::string, gentypes::Type, std::less<>> out;
  if (!type.Value) return out;
  if (type.Value->Kind == "list") {
    out.emplace(type.Value->ElementType, Resolve(model, type.Value->ElementType));
    return out;
  }
  for (const gentypes::ValueField& field : type.Value->Fields) {
    if (!out.contains(field.Type)) out.emplace(field.Type, Resolve(model, field.Type));
  }
  return out;
}

static constexpr std::string_view kValueFunctions = R"go(
type $[P] struct { Data *$[P]Data; invalid error;nullFields map[string]bool }

func Unmarshal$[P](value any) $[P] {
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
data, err := json.Marshal(v.Data)
if err != nil || v.Data == nil || len(v.nullFields) == 0 {
return data, err
}
var fields map[string]json.RawMessage
if err := json.Unmarshal(data, &fields); err != nil {
return nil, err
}
for key := range v.nullFields {
if _, ok := fields[key]; !ok {
fields[key] = json.RawMessage("null")
}
}
return json.Marshal(fields)
}

func(v *$[P])UnmarshalJSON(data []byte)error {
*v = $[P]{}
if bytes.Equal(bytes.TrimSpace(data), []byte("null")) {
return nil
}
decoder := json.NewDecoder(bytes.NewReader(data))
decoder.DisallowUnknownFields()
value := new($[P]Data)
if err := decoder.Decode(value); err != nil {
v.invalid = err
return err
}
if _, err := decoder.Token(); err != io.EOF {
v.invalid = fmt.Errorf("trailing JSON")
return v.invalid
}
v.Data = value
$[kind]if err := v.Validate(); err != nil {
v.invalid = err
return err
}
return nil
}

func(v $[P])Validate()error {
if v.invalid != nil {
return v.invalid
}
if v.Data == nil {
return nil
}
$[required]return validate(reflect.ValueOf(v.Data))
}

func(v $[P])Valid()types.I18NErrors {
if v.Validate() != nil {
return types.I18NErrors{types.IncorrectErr}
}
return nil
}

func(v *$[P])Clean() {
if v != nil && v.Data != nil {
clean(reflect.ValueOf(v.Data))
}
}

func(v $[P])IsZero()bool { return v.Data == nil }

func(v *$[P])Empty()bool { return v == nil || v.Data == nil }

func(v $[P])String()string {
raw, _ := v.MarshalJSON()
return string(raw)
}

func(v $[P])Value()(driver.Value,error) {
if err := v.Validate(); err != nil {
return nil, err
}
if v.Data == nil {
return nil, nil
}
raw, err := v.MarshalJSON()
if err != nil {
return nil, err
}
return raw, nil
}

func(v *$[P])Scan(value any)error {
switch value := value.(type) {
case nil:
*v = $[P]{}
return nil
case []byte:
return v.UnmarshalJSON(value)
case string:
return v.UnmarshalJSON([]byte(value))
}
return fmt.Errorf("invalid JSONB value")
}

func(v $[P])Values()[]any {
return []any{v}
}

func(v *$[P])Pointers()[]any {
return []any{v}
}

func $[P]Cols(name string)[]string {
return []string{name + "_value"}
}

// validate retains builtin semantic validation for scalar leaves.
func validate(v reflect.Value)error {
if !v.IsValid() {
return nil
}
if (v.Kind() == reflect.Pointer || v.Kind() == reflect.Interface) && v.IsNil() {
return nil
}
if v.CanInterface() {
if leaf, ok := v.Interface().(interface{ Valid() types.I18NErrors }); ok {
if len(leaf.Valid()) > 0 {
return fmt.Errorf("invalid field value")
}
return nil
}
}
switch v.Kind() {
case reflect.Pointer, reflect.Interface:
return validate(v.Elem())
case reflect.Struct:
for i := 0; i < v.NumField(); i++ {
if err := validate(v.Field(i)); err != nil {
return fmt.Errorf("%s: %w", v.Type().Field(i).Name, err)
}
}
case reflect.Slice, reflect.Array:
for i := 0; i < v.Len(); i++ {
if err := validate(v.Index(i)); err != nil {
return fmt.Errorf("%d: %w", i, err)
}
}
}
return nil
}

func clean(v reflect.Value) {
if !v.IsValid() {
return
}
if (v.Kind() == reflect.Pointer || v.Kind() == reflect.Interface) && v.IsNil() {
return
}
if v.CanInterface() {
if leaf, ok := v.Interface().(interface{ Clean() }); ok {
leaf.Clean()
return
}
}
if v.Kind() != reflect.Pointer && v.CanAddr() && v.Addr().CanInterface() {
if leaf, ok := v.Addr().Interface().(interface{ Clean() }); ok {
leaf.Clean()
return
}
}
switch v.Kind() {
case reflect.Pointer, reflect.Interface:
clean(v.Elem())
case reflect.Struct:
for i := 0; i < v.NumField(); i++ {
clean(v.Field(i))
}
case reflect.Slice, reflect.Array:
for i := 0; i < v.Len(); i++ {
clean(v.Index(i))
}
}
}

type Required$[P] struct{$[P]}

func UnmarshalRequired$[P](value any)Required$[P] {
return Required$[P]{Unmarshal$[P](value)}
}

func(v Required$[P])Valid()types.I18NErrors {
if v.Data == nil {
return types.I18NErrors{types.IncorrectErr}
}
return v.$[P].Valid()
}

func(v Required$[P])Value()(driver.Value,error) {
if v.Data == nil {
return nil, fmt.Errorf("required value")
}
return v.$[P].Value()
}

func(v Required$[P])Values()[]any {
return []any{v}
}

func(v *Required$[P])Pointers()[]any {
return []any{v}
}
)go";

static constexpr std::string_view kListStep = R"go(var items []json.RawMessage
if err := json.Unmarshal(data, &items); err != nil {
v.invalid = err
return err
}
for i, item := range items {
if bytes.Equal(bytes.TrimSpace(item), []byte("null")) {
v.invalid = fmt.Errorf("null list element at %d", i)
return v.invalid
}
}
)go";

static std::string KindStep(const gentypes::ValueDefinition& value) {
  if (value.Kind == "list") return std::string(kListStep);
  std::string out;
  for (const gentypes::ValueField& field : value.Fields) {
    if (!field.Nullable) continue;
    if (out.empty()) {
      out =
          "var raw map[string]json.RawMessage\n"
          "if err := json.Unmarshal(data, &raw); err != nil {\nreturn err\n}\n"
          "v.nullFields = map[string]bool{}\n";
    }
    const std::string key = gosem::Quote(gencomm::NameFromUnderscore(field.Name).CamelCase);
    out += "if field, ok := raw[" + key +
           "]; ok && bytes.Equal(bytes.TrimSpace(field), []byte(\"null\")) {\nv.nullFields[" + key +
           "] = true\n}\n";
  }
  return out;
}

static std::string RequiredChecks(const gentypes::ValueDefinition& value) {
  std::string out;
  if (value.Kind == "list") return out;
  for (const gentypes::ValueField& field : value.Fields) {
    if (!field.Required) continue;
    const gencomm::Name name = gencomm::NameFromUnderscore(field.Name);
    std::string condition = "v.Data." + name.PascalCase + "==nil";
    if (field.Nullable) condition += "&&!v.nullFields[" + gosem::Quote(name.CamelCase) + "]";
    out += "if " + condition + "{return fmt.Errorf(" +
           gosem::Quote("required field " + name.CamelCase) + ")}\n";
  }
  return out;
}

Expected<std::string> ValueGoSource(const appdef::Model& model, const gentypes::Type& type,
                                    const GoFormatFn& format) {
  const std::string& pascal = type.Name.PascalCase;
  const auto references = ValueReferences(model, type);
  std::string out = "// Code generated by Vorn. DO NOT EDIT.\npackage " + type.Name.SnakeCase +
                    "\n\nimport(\n\"bytes\"\n\"database/sql/driver\"\n\"encoding/json\"\n"
                    "\"fmt\"\n\"reflect\"\n\"io\"\ntypes " +
                    gosem::Quote(model.GO.Prefix + "/app/types") + "\n";
  for (const auto& [name, referenced] : references) {
    if (referenced.Extension) {
      out += "local_" + name + " " + gosem::Quote(referenced.Extension->GoPackage) + "\n";
    }
  }
  out += ")\n\n";
  const gentypes::ValueDefinition empty;
  const gentypes::ValueDefinition& value = type.Value ? *type.Value : empty;
  if (value.Kind == "list") {
    const auto it = references.find(value.ElementType);
    out += "type " + pascal + "Data []" +
           GoTypeOf(value.ElementType, it == references.end() ? gentypes::Type{} : it->second) +
           "\n";
  } else {
    out += "type " + pascal + "Data struct{\n";
    for (const gentypes::ValueField& field : value.Fields) {
      const gencomm::Name name = gencomm::NameFromUnderscore(field.Name);
      out += name.PascalCase + " *" + GoTypeOf(field.Type, references.at(field.Type)) + " `json:" +
             gosem::Quote(name.CamelCase + ",omitempty") + "`\n";
    }
    out += "}\n";
  }
  out += Substitute(kValueFunctions,
                    {{"P", pascal}, {"kind", KindStep(value)}, {"required", RequiredChecks(value)}});
  out = WithValueContract(std::move(out), model, type);
  auto formatted = format(out);
  if (!formatted) return Fail(Wrapf(formatted.error(), "generate value {}", type.Name.SnakeCase));
  return std::move(*formatted);
}

static constexpr std::string_view kContractUnmarshal = R"go(func(v *$[P])UnmarshalJSON(data []byte)error {
var plain any
if err := json.Unmarshal(data, &plain); err != nil {
*v = $[P]{invalid: err}
return err
}
normalized, err := json.Marshal(contracts.Registry.Normalize($[id], plain))
if err != nil {
*v = $[P]{invalid: err}
return err
}
data = normalized
)go";

static constexpr std::string_view kContractValues = R"go(func(v $[P])Values()[]any {
raw, err := json.Marshal(v)
if err != nil {
return []any{invalidColumn{err}}
}
var plain any
if err := json.Unmarshal(raw, &plain); err != nil {
return []any{invalidColumn{err}}
}
values, err := contracts.Registry.ColumnValues($[id], plain)
if err != nil {
return []any{invalidColumn{err}}
}
return values
}
)go";

static constexpr std::string_view kContractPointers = R"go(func(v *$[P])Pointers()[]any {
return contracts.Registry.ColumnTargets($[id], func(value any) error {
raw, err := json.Marshal(value)
if err != nil {
return err
}
var fresh $[P]
if err := fresh.UnmarshalJSON(raw); err != nil {
return err
}
*v = fresh
return nil
})
}
)go";

static constexpr std::string_view kContractCols = R"go(var cols []string
if t, ok := contracts.Registry[$[id]]; ok && t.Storage != nil {
for _, column := range t.Storage.Columns {
cols = append(cols, name+"_"+column.Suffix)
}
}
return cols
)go";

static constexpr std::string_view kContractRequiredValues = R"go(func(v Required$[P])Values()[]any {
if v.Data == nil {
return []any{invalidColumn{fmt.Errorf("required value")}}
}
return v.$[P].Values()
}
)go";

static constexpr std::string_view kContractRequiredPointers = R"go(func(v *Required$[P])Pointers()[]any {
return contracts.Registry.ColumnTargets($[id], func(value any) error {
if value == nil {
return fmt.Errorf("required value")
}
raw, err := json.Marshal(value)
if err != nil {
return err
}
var fresh $[P]
if err := fresh.UnmarshalJSON(raw); err != nil {
return err
}
v.$[P] = fresh
return nil
})
}
)go";

static constexpr std::string_view kContractAppendix = R"go(
func(v $[P])ContractErrors()[]typecontract.Error {
if v.Data == nil {
return nil
}
invalid := []typecontract.Error{{TypeID: $[id], Code: "invalid"}}
raw, err := json.Marshal(v.Data)
if err != nil {
return invalid
}
var plain any
if err := json.Unmarshal(raw, &plain); err != nil {
return invalid
}
return contracts.Validate($[id], plain, "")
}

type invalidColumn struct{error}

func(v invalidColumn)Value()(driver.Value,error) {
return nil, v.error
}
)go";

std::string WithValueContract(std::string source, const appdef::Model& model,
                              const gentypes::Type& type) {
  if (!HasLiveContract(type)) return source;
  const std::string& p = type.Name.PascalCase;
  const std::string id = gosem::Quote(type.Extension->Contract->ID);
  const auto fill = [&](std::string_view text) {
    return Substitute(text, {{"P", p}, {"id", id}});
  };
  const std::string prefix = model.GO.Prefix;
  // 1. the registry package and the contract records
  ReplaceFirst(source, "import(\n",
               "import(\ncontracts " + gosem::Quote(prefix + "/app/valueobjects/contracts") +
                   "\ntypecontract " + gosem::Quote(prefix + "/app/typecontract") + "\n");
  // 2. the contract's findings fail validation first
  ReplaceFirst(source, fill("func(v $[P])Validate()error {\n"),
               fill("func(v $[P])Validate()error {\nif errs := v.ContractErrors(); len(errs) > 0 "
                    "{\nreturn fmt.Errorf(\"invalid value: %v\", errs)\n}\n"));
  // 3. decoding starts from the normalised value
  ReplaceFirst(source, fill("func(v *$[P])UnmarshalJSON(data []byte)error {\n"),
               fill(kContractUnmarshal));
  // 4.-6. the registry's columns
  ReplaceFirst(source, fill("func(v $[P])Values()[]any {\nreturn []any{v}\n}\n"),
               fill(kContractValues));
  ReplaceFirst(source, fill("func(v *$[P])Pointers()[]any {\nreturn []any{v}\n}\n"),
               fill(kContractPointers));
  ReplaceFirst(source, "return []string{name + \"_value\"}\n", fill(kContractCols));
  // 7.-8. the Required wrapper's columns
  ReplaceFirst(source, fill("func(v Required$[P])Values()[]any {\nreturn []any{v}\n}\n"),
               fill(kContractRequiredValues));
  ReplaceFirst(source, fill("func(v *Required$[P])Pointers()[]any {\nreturn []any{v}\n}\n"),
               fill(kContractRequiredPointers));
  // 9. the contract findings and the failing column value
  source += fill(kContractAppendix);
  return source;
}

// ---- TypeScript sources -----------------------------------------------------------------------

std::string ContractRefinement(std::string_view quoted_id) {
  const std::string id(quoted_id);
  return ".superRefine((value,ctx)=>{for(const error of modelTypeErrors(" + id +
         ",value)){ctx.addIssue({code:'custom',path:error.path?error.path.split('.'):[],message:"
         "error.code,params:{portable:error}})}})" +
         ".transform(value=>modelTypeNormalize(" + id + ",value))";
}

std::string ValueTSSource(const appdef::Model& model, const gentypes::Type& type) {
  const std::string& pascal = type.Name.PascalCase;
  const bool live = HasLiveContract(type);
  std::string out = "// Code generated by Vorn. DO NOT EDIT.\nimport * as z from 'zod';\n";
  if (live) out += "import {modelTypeErrors,modelTypeNormalize} from './contracts';\n";
  const auto references = ValueReferences(model, type);
  for (const auto& [name, referenced] : references) {
    std::string schema;
    std::string module;
    if (!referenced.Extension) {
      schema = TSNameOf(referenced) + "Schema";
      module = "../../types";
    } else if (HasOwnSchema(referenced)) {
      schema = referenced.Name.PascalCase + "ValueSchema";
      module = "./" + referenced.Name.KebabCase;
    } else {
      schema = referenced.Extension->TSSchema;
      module = referenced.Extension->TSModule;
    }
    out += "import { " + schema + " } from " + gosem::Quote(module) + ";\n";
  }
  out += "export const " + pascal + "ValueSchema = ";
  const gentypes::ValueDefinition empty;
  const gentypes::ValueDefinition& value = type.Value ? *type.Value : empty;
  if (value.Kind == "list") {
    const auto it = references.find(value.ElementType);
    out += "z.array(" + SchemaOf(it == references.end() ? gentypes::Type{} : it->second) + ")";
  } else {
    out += "z.object({\n";
    for (const gentypes::ValueField& field : value.Fields) {
      out += gencomm::NameFromUnderscore(field.Name).CamelCase + ": " +
             SchemaOf(references.at(field.Type));
      if (field.Nullable) out += ".nullable()";
      if (!field.Required) out += ".optional()";
      out += ",\n";
    }
    out += "}).strict()";
  }
  if (live) out += ContractRefinement(gosem::Quote(type.Extension->Contract->ID));
  out += ";\n";
  out += "export const " + pascal + "Schema=" + pascal + "ValueSchema.nullable();\n";
  out += "export type " + pascal + " = z.infer<typeof " + pascal + "Schema>;\n";
  return out;
}

static constexpr std::string_view kFieldComponent = R"ts(// Code generated by Vorn. DO NOT EDIT.
import { Component, Input, forwardRef } from '@angular/core';
import {
  AbstractControl,
  ControlValueAccessor,
  NG_VALIDATORS,
  NG_VALUE_ACCESSOR,
  ValidationErrors,
  Validator,
} from '@angular/forms';
import { $[P]Schema } from '@vorn/shared-api';
import { ValueEditorComponent, type ValueNode } from './value-editor.component';

@Component({
  selector: 'vorn-$[kebab]-field',
  standalone: true,
  imports: [ValueEditorComponent],
  providers: [
    { provide: NG_VALUE_ACCESSOR, useExisting: forwardRef(() => $[P]FieldComponent), multi: true },
    { provide: NG_VALIDATORS, useExisting: forwardRef(() => $[P]FieldComponent), multi: true },
  ],
  template: `
    <vorn-value-editor
      [node]="node"
      [label]="label"
      [value]="draft"
      [disabled]="disabled"
      (valueChange)="update($event)"
      (focusout)="onTouched()"
    ></vorn-value-editor>
    @if (error) {
      <p role="alert">{{ error }}</p>
    }
  `,
})
export class $[P]FieldComponent implements ControlValueAccessor, Validator {
  readonly node: ValueNode = $[node];
  @Input() label = '';
  draft: unknown = null;
  disabled = false;
  error = '';
  private onChange: (value: unknown) => void = () => {};
  onTouched: () => void = () => {};
  private onValidatorChange: () => void = () => {};

  writeValue(value: unknown): void {
    this.draft = value;
    this.error = '';
  }

  registerOnChange(fn: (value: unknown) => void): void {
    this.onChange = fn;
  }

  registerOnTouched(fn: () => void): void {
    this.onTouched = fn;
  }

  registerOnValidatorChange(fn: () => void): void {
    this.onValidatorChange = fn;
  }

  setDisabledState(disabled: boolean): void {
    this.disabled = disabled;
  }

  validate(_control: AbstractControl): ValidationErrors | null {
    return this.error ? { valueType: this.error } : null;
  }

  update(value: unknown): void {
    this.draft = value;
    try {
      const parsed = value === null ? null : $[P]Schema.parse(value);
      this.error = '';
      this.onChange(parsed);
    } catch (e) {
      this.error = String(e);
    }
    this.onValidatorChange();
  }
}
)ts";

std::string ValueFieldSource(const appdef::Model& model, const gentypes::Type& type) {
  const std::string node =
      json::WriteCompact(ValueEditorTree(type.Name.SnakeCase, 0, model));
  return Substitute(kFieldComponent,
                    {{"P", type.Name.PascalCase}, {"kebab", type.Name.KebabCase}, {"node", node}});
}

// ---- the value editor -------------------------------------------------------------------------

static json::Value Node(std::string_view kind, std::string_view type, const json::Value* element,
                        const json::Array* fields) {
  // Keys in ascending byte order: element, fields, kind, type.
  json::Value node{json::Object{}};
  if (element != nullptr) node.Set("element", *element);
  if (fields != nullptr) node.Set("fields", json::Value(*fields));
  node.Set("kind", json::Value(kind));
  node.Set("type", json::Value(type));
  return node;
}

json::Value ValueEditorTree(std::string_view name, int depth, const appdef::Model& model) {
  if (depth > kMaxValueEditorDepth) return Node("string", name, nullptr, nullptr);
  const gentypes::Type type = Resolve(model, name);
  if (HasLiveContract(type) && !type.Value) {
    const typecontract::Type& contract = *type.Extension->Contract;
    if (contract.Kind == typecontract::kKindSimple) {
      return ValueEditorTree(contract.Base, depth + 1, model);
    }
    if (contract.Kind == typecontract::kKindEnum) return Node("string", name, nullptr, nullptr);
  }
  if (type.Value) {
    if (type.Value->Kind == "list") {
      const json::Value element = ValueEditorTree(type.Value->ElementType, depth + 1, model);
      return Node(type.Value->Kind, name, &element, nullptr);
    }
    json::Array fields;
    for (const gentypes::ValueField& field : type.Value->Fields) {
      const json::Value inner = ValueEditorTree(field.Type, depth + 1, model);
      // A field node: the type's node with its name and whether it is required, keys sorted.
      json::Value node{json::Object{}};
      for (const json::Member& member : *inner.IfObject()) {
        if (member.key == "name") continue;
        if (member.key == "kind") {
          node.Set("kind", member.value);
          node.Set("name", json::Value(gencomm::NameFromUnderscore(field.Name).CamelCase));
          node.Set("required", json::Value(field.Required));
          continue;
        }
        node.Set(member.key, member.value);
      }
      fields.push_back(std::move(node));
    }
    return Node(type.Value->Kind, name, nullptr, &fields);
  }
  if (type.Extension) return Node("json", name, nullptr, nullptr);
  if (name == "bool") return Node("boolean", name, nullptr, nullptr);
  if (name == "quantity" || name == "stock_quantity") return Node("number", name, nullptr, nullptr);
  if (name == "image" || name == "money" || name == "file_set" || name == "json_value" ||
      name == "block_content") {
    return Node("json", name, nullptr, nullptr);
  }
  return Node("string", name, nullptr, nullptr);
}

static constexpr std::string_view kValueEditor = R"ts(// Code generated by Vorn. DO NOT EDIT.
import { Component, EventEmitter, Input, Output, forwardRef } from '@angular/core';
import { FormsModule } from '@angular/forms';

export interface ValueNode {
  kind: string;
  type: string;
  name?: string;
  required?: boolean;
  fields?: ValueNode[];
  element?: ValueNode;
}

@Component({
  selector: 'vorn-value-editor',
  standalone: true,
  imports: [FormsModule, forwardRef(() => ValueEditorComponent)],
  template: `
    <fieldset [disabled]="disabled">
      <legend>{{ label || node.name || node.type }}</legend>
      @if ((value === null || value === undefined) && (node.kind === 'object' || node.kind === 'list')) {
        <button type="button" (click)="emit(initial(node))">＋</button>
      } @else {
        @switch (node.kind) {
          @case ('object') {
            @for (field of node.fields ?? []; track field.name) {
              <vorn-value-editor
                [node]="field"
                [label]="fieldLabel(field)"
                [value]="property(field.name)"
                [disabled]="disabled"
                (valueChange)="setProperty(field.name, $event)"
              ></vorn-value-editor>
            }
          }
          @case ('list') {
            @for (item of items(); track $index) {
              <vorn-value-editor
                [node]="node.element!"
                [value]="item"
                [disabled]="disabled"
                (valueChange)="setItem($index, $event)"
              ></vorn-value-editor>
              <button type="button" (click)="removeItem($index)">×</button>
            }
            <button type="button" (click)="addItem()">＋</button>
          }
          @case ('boolean') {
            <input type="checkbox" [checked]="value === true" (change)="emit($any($event.target).checked)" />
          }
          @case ('number') {
            <input type="number" [ngModel]="value" (ngModelChange)="emit($event)" />
          }
          @case ('json') {
            <textarea [ngModel]="jsonText()" (ngModelChange)="setJson($event)"></textarea>
            @if (error) {
              <p role="alert">{{ error }}</p>
            }
          }
          @default {
            <input [type]="inputType()" [ngModel]="value ?? ''" (ngModelChange)="emit($event)" />
          }
        }
      }
    </fieldset>
  `,
})
export class ValueEditorComponent {
  @Input({ required: true }) node!: ValueNode;
  @Input() value: any;
  @Input() label = '';
  @Input() disabled = false;
  @Output() valueChange = new EventEmitter<any>();
  error = '';

  ngOnInit(): void {
    this.emit(this.initial(this.node));
  }

  emit(value: any): void {
    this.valueChange.emit(value);
  }

  fieldLabel(field: ValueNode): string {
    return (field.name || field.type) + (field.required ? ' *' : '');
  }

  inputType(): string {
    if (this.node.type === 'password') return 'password';
    if (this.node.type === 'email') return 'email';
    return 'text';
  }

  property(name: string | undefined): any {
    return this.isObject(this.value) && name !== undefined ? this.value[name] : undefined;
  }

  items(): any[] {
    return Array.isArray(this.value) ? this.value : [];
  }

  jsonText(): string {
    return JSON.stringify(this.value ?? null, null, 2);
  }

  setProperty(name: string | undefined, value: any): void {
    if (name === undefined) return;
    const copy = this.isObject(this.value) ? { ...this.value } : {};
    copy[name] = value;
    this.emit(copy);
  }

  setItem(index: number, value: any): void {
    const copy = [...this.items()];
    copy[index] = value;
    this.emit(copy);
  }

  removeItem(index: number): void {
    this.emit(this.items().filter((_, i) => i !== index));
  }

  addItem(): void {
    this.emit([...this.items(), this.initial(this.node.element!)]);
  }

  setJson(text: string): void {
    try {
      const parsed = JSON.parse(text);
      this.error = '';
      this.emit(parsed);
    } catch (e) {
      this.error = String(e);
      this.emit(undefined);
    }
  }

  initial(node: ValueNode): any {
    switch (node.kind) {
      case 'list':
        return [];
      case 'object':
        return {};
      case 'boolean':
        return false;
      case 'number':
        return 0;
      default:
        return '';
    }
  }

  private isObject(value: any): value is Record<string, any> {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }
}
)ts";

std::string_view ValueEditorComponent() { return kValueEditor; }

// ---- rendered templates -----------------------------------------------------------------------

std::string RenderValueImports(std::string text, std::string_view template_name,
                               const appdef::Model& model) {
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
    if (!type.Extension->TSModule.empty()) {
      ReplaceModule(text, type.Extension->TSModule,
                    shared_model ? "../../valueobjects/" + kebab : "@vorn/shared-api");
    }
    if (ui_forms && !type.Extension->FieldModule.empty()) {
      ReplaceModule(text, type.Extension->FieldModule,
                    "../../valueobjects/" + kebab + "-field.component");
    }
    if (shared_api) text += "\nexport * from './lib/valueobjects/" + kebab + "';";
    if (ui_kit) text += "\nexport * from './lib/valueobjects/" + kebab + "-field.component';";
  }
  return text;
}

// ---- the generation step ----------------------------------------------------------------------

Status GenerateValueTypes(gencommon::AppGen& gen, const appdef::Model& model,
                          const GoFormatFn& format) {
  VORN_TRY(gentypes::ValidateValueTypes(model.Types), "");
  VORN_TRY(GeneratePortableTypes(gen, model, format), "");
  const std::string editor_path =
      JoinPath({model.OutDir, "web/projects/ui-kit/src/lib/valueobjects/value-editor.component.ts"});
  bool editor = false;
  for (const auto& [name, type] : model.Types) {
    if (HasContract(type)) editor = true;
  }
  if (editor) gen.ForceGen(editor_path, Bytes(std::string(kValueEditor)));
  bool any_value = false;
  for (const auto& [name, type] : model.Types) {
    if (!type.Value) continue;
    any_value = true;
    VORN_ASSIGN_OR_RETURN(std::string go, ValueGoSource(model, type, format), "");
    std::string ts = ValueTSSource(model, type);
    std::string field = ValueFieldSource(model, type);
    gen.ForceGen(JoinPath({model.OutDir, "app/valueobjects", name, "value.gen.go"}),
                 Bytes(std::move(go)));
    gen.ForceGen(JoinPath({model.OutDir, "web/projects/shared-api/src/lib/valueobjects",
                           type.Name.KebabCase + ".ts"}),
                 Bytes(std::move(ts)));
    gen.ForceGen(JoinPath({model.OutDir, "web/projects/ui-kit/src/lib/valueobjects",
                           type.Name.KebabCase + "-field.component.ts"}),
                 Bytes(std::move(field)));
  }
  if (!editor && any_value) gen.ForceGen(editor_path, Bytes(std::string(kValueEditor)));
  return {};
}

}  // namespace vorn::commands
