/*
 * Declares, record by record, which JSON key belongs to which C++ member, then hands the same
 * tables to the template bindings. Data flows one way: a table function builds its json::Record,
 * and the matching BindRecord takes its template fields from that table through GoFields(). A
 * member added to a table therefore reaches the JSON and the templates together. Tables of nested
 * records are passed into the tables that contain them, from Column up through Storage to Type.
 * ConstraintCode stands apart and turns a constraint kind into a finding code.
 */
#include "app/typecontract/type.h"

#include "app/typecontract/contract_json.h"
#include "platform/json/fields.h"
#include "platform/json/template_value.h"

namespace vorn::typecontract {

// Edits its own copy, so the kind passed in stays as it was. "min-length" gives "min_length",
// while "required" has no dash and comes out equal to kCodeRequired. The kind is not checked
// against kConstraintKinds, and an empty one gives an empty code.
std::string ConstraintCode(std::string_view constraint_kind) {
  std::string code(constraint_kind);
  for (char& c : code) {
    if (c == '-') c = '_';
  }
  return code;
}

const json::Record<Field>& FieldJson() {
  // A function-local static is built on the first call, once even with several threads, and the
  // returned reference stays good for later calls. The other tables rely on the same pattern,
  // which also spares them any initialisation order between source files.
  static const json::Record<Field> table =
      json::Fields<Field>("typecontract.Field")
          .Text("name", &Field::Name)
          .Text("type", &Field::Type)
          .OptionalText("labelKey", &Field::LabelKey)
          .OptionalText("helpKey", &Field::HelpKey)
          .Bool("required", &Field::Required, json::kOmitEmpty)
          .Bool("nullable", &Field::Nullable, json::kOmitEmpty);
  return table;
}

// Text instead of OptionalText is what keeps both keys in the output when a string is empty.
const json::Record<Option>& OptionJson() {
  static const json::Record<Option> table = json::Fields<Option>("typecontract.Option")
                                                .Text("value", &Option::Value)
                                                .Text("labelKey", &Option::LabelKey);
  return table;
}

// Number carries no omit flag, so a bound of 0 stays visible: a min-value rule of 0 is written
// with "value" 0 and does not look like a rule whose bound was lost.
const json::Record<Constraint>& ConstraintJson() {
  static const json::Record<Constraint> table = json::Fields<Constraint>("typecontract.Constraint")
                                                    .Text("kind", &Constraint::Kind)
                                                    .Number("value", &Constraint::Value)
                                                    .OptionalText("left", &Constraint::Left)
                                                    .OptionalText("right", &Constraint::Right)
                                                    .Text("messageKey", &Constraint::MessageKey);
  return table;
}

const json::Record<Presentation>& PresentationJson() {
  static const json::Record<Presentation> table =
      json::Fields<Presentation>("typecontract.Presentation")
          .Text("component", &Presentation::Component)
          .Text("valueProperty", &Presentation::ValueProperty)
          .Any("properties", &Presentation::Properties, json::kOmitEmpty);
  return table;
}

// Go names the member declared just before it, so the two calls must stay together. It appears in
// these tables where capitalising the key's first letter would not give the C++ name: "sql" would
// become Sql, not SQL, whereas "suffix" gives Suffix without help.
const json::Record<Column>& ColumnJson() {
  static const json::Record<Column> table =
      json::Fields<Column>("typecontract.Column")
          .Text("suffix", &Column::Suffix)
          .Text("path", &Column::Path)
          .Text("sql", &Column::SQL)
          .Go("SQL")
          .Bool("nullable", &Column::Nullable, json::kOmitEmpty);
  return table;
}

// The two lists treat emptiness differently. A jsonb storage with neither list filled is written
// with "strategy" and "columns": null, and has no "searchPaths" key at all.
const json::Record<Storage>& StorageJson() {
  static const json::Record<Storage> table =
      json::Fields<Storage>("typecontract.Storage")
          .Text("strategy", &Storage::Strategy)
          .List("columns", &Storage::Columns, ColumnJson(), json::Empty::kNull)
          .List("searchPaths", &Storage::SearchPaths, json::kOmitEmpty);
  return table;
}

const json::Record<Implementation>& ImplementationJson() {
  static const json::Record<Implementation> table =
      json::Fields<Implementation>("typecontract.Implementation")
          .OptionalText("goPackage", &Implementation::GoPackage)
          .OptionalText("goName", &Implementation::GoName)
          .OptionalText("tsModule", &Implementation::TSModule)
          .Go("TSModule")
          .OptionalText("tsName", &Implementation::TSName)
          .Go("TSName")
          .OptionalText("tsSchema", &Implementation::TSSchema)
          .Go("TSSchema")
          .OptionalText("fieldModule", &Implementation::FieldModule)
          .OptionalText("fieldName", &Implementation::FieldName);
  return table;
}

// The first call also builds the tables of the nested records, since they are arguments here. None
// of them may call back to TypeJson: entering a static's initialisation again while it runs is
// undefined behaviour. Types refer to one another by identifier strings (Base, ElementType,
// Field::Type), so the tables need no such cycle.
const json::Record<Type>& TypeJson() {
  static const json::Record<Type> table =
      json::Fields<Type>("typecontract.Type")
          .Text("id", &Type::ID)
          .Go("ID")
          .OptionalText("modelName", &Type::ModelName)
          .Text("kind", &Type::Kind)
          .OptionalText("base", &Type::Base)
          .List("fields", &Type::Fields, FieldJson(), json::kOmitEmpty)
          .OptionalText("elementType", &Type::ElementType)
          .List("options", &Type::Options, OptionJson(), json::kOmitEmpty)
          .List("constraints", &Type::Constraints, ConstraintJson(), json::kOmitEmpty)
          .Map("presentations", &Type::Presentations, PresentationJson(), json::kOmitEmpty)
          .Map("errors", &Type::Errors, json::kOmitEmpty)
          .Object("storage", &Type::Storage, StorageJson(), json::kOmitEmpty)
          .Object("implementation", &Type::Implementation, ImplementationJson(), json::kOmitEmpty)
          .OptionalText("nativeValidation", &Type::NativeValidation)
          .List("normalization", &Type::Normalization, json::kOmitEmpty);
  return table;
}

// Parameters has no omit flag, unlike Properties of a presentation, so its key stays when the map
// is empty. A finding read through this table gets no MessageKey from the JSON.
const json::Record<Error>& ErrorJson() {
  static const json::Record<Error> table = json::Fields<Error>("typecontract.Error")
                                               .Text("typeId", &Error::TypeID)
                                               .Go("TypeID")
                                               .Text("path", &Error::Path)
                                               .Text("code", &Error::Code)
                                               .Any("parameters", &Error::Parameters);
  return table;
}

// Overloads are told apart by the record type in Binding, and each must pair that type with its
// own table. Field names are not repeated here, so a renamed key or member is changed in the table
// alone.
void BindRecord(gotemplate::Binding<Field>& b) {
  b.Name("typecontract.Field").Package("app/typecontract")
      .Json(json::RecordJsonText<Field>())
      .Fields(FieldJson().GoFields());
}

void BindRecord(gotemplate::Binding<Option>& b) {
  b.Name("typecontract.Option").Package("app/typecontract")
      .Json(json::RecordJsonText<Option>())
      .Fields(OptionJson().GoFields());
}

void BindRecord(gotemplate::Binding<Constraint>& b) {
  b.Name("typecontract.Constraint").Package("app/typecontract")
      .Json(json::RecordJsonText<Constraint>())
      .Fields(ConstraintJson().GoFields());
}

// Properties holds free-form JSON values, so it goes through json::TemplateMember to reach
// templates in Go's view. The accessor name must match the member name that templates use.
void BindRecord(gotemplate::Binding<Presentation>& b) {
  b.Name("typecontract.Presentation").Package("app/typecontract")
      .Json(json::RecordJsonText<Presentation>())
      .Fields(PresentationJson().GoFields())
      .Accessor("Properties", json::TemplateMember(&Presentation::Properties));
}

void BindRecord(gotemplate::Binding<Column>& b) {
  b.Name("typecontract.Column").Package("app/typecontract")
      .Json(json::RecordJsonText<Column>())
      .Fields(ColumnJson().GoFields());
}

void BindRecord(gotemplate::Binding<Storage>& b) {
  b.Name("typecontract.Storage").Package("app/typecontract")
      .Json(json::RecordJsonText<Storage>())
      .Fields(StorageJson().GoFields());
}

void BindRecord(gotemplate::Binding<Implementation>& b) {
  b.Name("typecontract.Implementation")
      .Json(json::RecordJsonText<Implementation>())
      .Package("app/typecontract")
      .Fields(ImplementationJson().GoFields());
}

void BindRecord(gotemplate::Binding<Type>& b) {
  b.Name("typecontract.Type").Package("app/typecontract")
      .Json(json::RecordJsonText<Type>())
      .Fields(TypeJson().GoFields());
}

// MessageKey is added by hand because ErrorJson leaves it out: templates can read it although the
// JSON never shows it. Adding it after the table's fields keeps it last, as in the struct.
void BindRecord(gotemplate::Binding<Error>& b) {
  b.Name("typecontract.Error")
      .Json(json::RecordJsonText<Error>())
      .Fields(ErrorJson().GoFields())
      .Accessor("Parameters", json::TemplateMember(&Error::Parameters))
      .Field("MessageKey", &Error::MessageKey);
}

}  // namespace vorn::typecontract

// These lines stand outside the namespace, with qualified names, and pair one for one with the
// VORN_GOTEMPLATE_EXTERN_RECORD lines that end type.h. A new record needs a line in both places,
// besides its table and its BindRecord.
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Field);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Option);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Constraint);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Presentation);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Column);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Storage);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Implementation);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Type);
VORN_GOTEMPLATE_RECORD(vorn::typecontract::Error);
