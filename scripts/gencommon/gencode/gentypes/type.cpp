/*
 * Describes the column and extension records of a generation type once, in tables that drive both
 * their JSON form and the fields templates see. A member added to a table therefore shows up in
 * both places. The generation type itself has no table and is bound field by field.
 */
#include "scripts/gencommon/gencode/gentypes/type.h"

#include "platform/json/fields.h"

namespace vorn::gentypes {

// The table is built on the first call, once even with concurrent callers, and lives until the
// program ends, so the returned reference can be kept. Go sets the template name of the member
// before it: SQL, where capitalising the key would give Sql.
const json::Record<TypeColumn>& TypeColumnJson() {
  static const json::Record<TypeColumn> table = json::Fields<TypeColumn>("gentypes.TypeColumn")
                                                    .Text("suffix", &TypeColumn::Suffix)
                                                    .Text("sql", &TypeColumn::SQL)
                                                    .Go("SQL")
                                                    .Bool("nullable", &TypeColumn::Nullable);
  return table;
}

// Contract, Initial, SearchColumn and Columns have no counterpart here and are left out.
typecontract::Implementation ContractImplementation(const TypeExtension& extension) {
  return {.GoPackage = extension.GoPackage,
          .GoName = extension.GoName,
          .TSModule = extension.TSModule,
          .TSName = extension.TSName,
          .TSSchema = extension.TSSchema,
          .FieldModule = extension.FieldModule,
          .FieldName = extension.FieldName};
}

// The order of the calls is the order of the JSON members.
const json::Record<TypeExtension>& TypeExtensionJson() {
  static const json::Record<TypeExtension> table =
      json::Fields<TypeExtension>("gentypes.TypeExtension")
          .Object("contract", &TypeExtension::Contract, typecontract::TypeJson(), json::kOmitEmpty)
          .Text("goPackage", &TypeExtension::GoPackage)
          .Text("goName", &TypeExtension::GoName)
          .Text("tsModule", &TypeExtension::TSModule)
          .Go("TSModule")
          .Text("tsName", &TypeExtension::TSName)
          .Go("TSName")
          .Text("tsSchema", &TypeExtension::TSSchema)
          .Go("TSSchema")
          .Text("fieldModule", &TypeExtension::FieldModule)
          .Text("fieldName", &TypeExtension::FieldName)
          .Text("initial", &TypeExtension::Initial)
          .Text("searchColumn", &TypeExtension::SearchColumn)
          .List("columns", &TypeExtension::Columns, TypeColumnJson(), json::Empty::kNull);
  return table;
}

json::Value ToJson(const TypeColumn& column) { return TypeColumnJson().Write(column); }

// Uses TryWrite because writing the nested contract can fail, whereas a column has nothing that
// can.
Expected<json::Value> ToJson(const TypeExtension& extension) {
  return TypeExtensionJson().TryWrite(extension);
}

void BindRecord(gotemplate::Binding<TypeColumn>& b) {
  b.Name("gentypes.TypeColumn")
      .Package("scripts/gencommon/gencode/gentypes")
      .Fields(TypeColumnJson().GoFields());
}

void BindRecord(gotemplate::Binding<TypeExtension>& b) {
  b.Name("gentypes.TypeExtension")
      .Package("scripts/gencommon/gencode/gentypes")
      .Fields(TypeExtensionJson().GoFields());
}

}  // namespace vorn::gentypes

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<Type>& b) {
  // Extension and Value are null for a built-in type, so templates should test them before reading
  // further.
  b.Name("gentypes.Type")
      .Field("Name", &Type::Name)
      .Field("Extension", &Type::Extension)
      .Field("Value", &Type::Value);
}

}  // namespace vorn::gentypes

// Stands outside the namespace, hence the qualified names, and pairs with the extern declarations
// in the header.
VORN_GOTEMPLATE_RECORD(vorn::gentypes::TypeColumn);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::TypeExtension);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Type);
