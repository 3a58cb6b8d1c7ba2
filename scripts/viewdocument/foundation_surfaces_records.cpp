// The management surfaces' records as JSON writes them and as templates see them, with the
// model records a surface carries.

#include <string>

#include "platform/json/fields.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/foundation_access.h"
#include "scripts/viewdocument/foundation_read.h"

namespace vorn::viewdocument {

// ---- JSON of the model records a surface carries ------------------------------------------------
// The model's own records have no JSON form of their own; these are Go's default encodings of
// them (field names as keys, nil lists as null).

static const json::Record<gencomm::Name>& NameJson() {
  // Built on the first call and shared afterwards, so the tables that embed it do not depend on
  // initialisation order across files. No key here is omitted when its text is empty.
  static const json::Record<gencomm::Name> table =
      json::Fields<gencomm::Name>("gencomm.Name")
          .Text("Key", &gencomm::Name::Key)
          .Text("InnerName", &gencomm::Name::InnerName)
          .Text("CamelCase", &gencomm::Name::CamelCase)
          .Text("PascalCase", &gencomm::Name::PascalCase)
          .Text("SnakeCase", &gencomm::Name::SnakeCase)
          .Text("KebabCase", &gencomm::Name::KebabCase)
          .Text("ScreamingSnakeCase", &gencomm::Name::ScreamingSnakeCase);
  return table;
}

// Name is an object inside the object, so NameJson's table is complete before this one is stored.
// A group that is written carries all four keys; leaving out an empty group is up to the field
// table.
static const json::Record<gentypes::PropertyGroup>& PropertyGroupJson() {
  static const json::Record<gentypes::PropertyGroup> table =
      json::Fields<gentypes::PropertyGroup>("gentypes.PropertyGroup")
          .Object("Name", &gentypes::PropertyGroup::Name, NameJson())
          .Text("Label", &gentypes::PropertyGroup::Label)
          .Text("Checkbox", &gentypes::PropertyGroup::Checkbox)
          .Bool("Optional", &gentypes::PropertyGroup::Optional);
  return table;
}

// Conditions can nest, so the table refers to itself. It passes the function QueryConditionJson,
// not its result: calling it here would re-enter the initialisation of the same static, which C++
// leaves undefined. Both lists write null when empty, unlike a surface's persist list, which
// writes [].
static const json::Record<gentypes::EntityModuleQueryCondition>& QueryConditionJson() {
  using C = gentypes::EntityModuleQueryCondition;
  static const json::Record<C> table = json::Fields<C>("gentypes.EntityModuleQueryCondition")
                                           .Text("Operator", &C::Operator)
                                           .Text("Field", &C::Field)
                                           .Text("Relation", &C::Relation)
                                           .Text("Value", &C::Value)
                                           .List("Values", &C::Values, json::Empty::kNull)
                                           .Text("ValueSource", &C::ValueSource)
                                           .List("Conditions", &C::Conditions, QueryConditionJson,
                                                 json::Empty::kNull);
  return table;
}

// ---- JSON and template forms --------------------------------------------------------------------

const json::Record<FoundationField>& FoundationFieldJson() {
  using F = FoundationField;
  // Keys are written in the order of these calls, so moving a line changes the output. Unique,
  // nullable, options, relation and group vanish when empty, while the role lists are written
  // regardless: a password gets "readRoles":[] rather than no key. PortableType has no entry here
  // and reaches templates through BindRecord.
  static const json::Record<F> table =
      json::Fields<F>("viewdocument.FoundationField")
          .Bool("unique", &F::Unique, json::kOmitEmpty)
          .Bool("nullable", &F::Nullable, json::kOmitEmpty)
          .List("options", &F::Options, json::kOmitEmpty)
          .Text("name", &F::Name)
          .Text("modelName", &F::ModelName)
          .Text("type", &F::Type)
          .Bool("required", &F::Required)
          .Bool("system", &F::System)
          .Text("relation", &F::Relation, json::kOmitEmpty)
          .Object("group", &F::Group, PropertyGroupJson(), json::kOmitEmpty)
          .List("readRoles", &F::ReadRoles)
          .List("writeRoles", &F::WriteRoles);
  return table;
}

const json::Record<FoundationContext>& FoundationContextJson() {
  using C = FoundationContext;
  // There is one entry for each parent above a surface. For comments below post it reads surface
  // foundation.post.crud, name postId, entity post, relation post.
  static const json::Record<C> table = json::Fields<C>("viewdocument.FoundationContext")
                                           .Text("surface", &C::Surface, json::kOmitEmpty)
                                           .Text("name", &C::Name)
                                           .Text("entity", &C::Entity)
                                           .Text("relation", &C::Relation, json::kOmitEmpty);
  return table;
}

const json::Record<FoundationSurface>& FoundationSurfaceJson() {
  using S = FoundationSurface;
  // Children are written as IDs, not as nested objects, so the table needs no recursion and a
  // reader joins surfaces by id. Members without an entry, such as Structure, RootStructure and
  // Nested, stay out of the JSON. readOnly is written even when false, credentialWrites just when
  // true.
  static const json::Record<S> table =
      json::Fields<S>("viewdocument.FoundationSurface")
          .Text("labelField", &S::LabelField, json::kOmitEmpty)
          .Text("id", &S::ID)
          .Go("ID")
          .Text("entity", &S::Entity)
          .Text("module", &S::Module)
          .Text("kind", &S::Kind)
          .Text("root", &S::Root, json::kOmitEmpty)
          .Text("parent", &S::Parent, json::kOmitEmpty)
          .Text("ownerRelation", &S::OwnerRelation, json::kOmitEmpty)
          .Object("scope", &S::Scope, QueryConditionJson(), json::kOmitEmpty)
          .Text("path", &S::Path)
          .List("context", &S::Context, FoundationContextJson(), json::kOmitEmpty)
          // A personal surface's list is a copy of its persist fields that stays absent when
          // there are none.
          .Computed(
              "list",
              [](const S& s) -> std::optional<std::vector<FoundationField>> {
                // Null and [] differ here: a personal surface without fields writes "list":null,
                // while a crud surface without fields writes "list":[].
                if (s.Kind == "personal_row_crud" && s.List.empty()) return std::nullopt;
                return s.List;
              },
              FoundationFieldJson())
          .List("persist", &S::Persist, FoundationFieldJson())
          .List("children", &S::Children, json::kOmitEmpty)
          .Bool("readOnly", &S::ReadOnly)
          .Bool("credentialWrites", &S::CredentialWrites, json::kOmitEmpty)
          .Text("maskPolicy", &S::MaskPolicy)
          // Only nested surfaces have access roles; a top-level surface writes null.
          .Computed("accessRoles",
                    [](const S& s) -> std::optional<std::vector<std::string>> {
                      // Goes by kind, not by emptiness, so a nested surface that no role may
                      // access still writes [] and stays distinct from a top-level one.
                      if (s.Kind != "nested_crud") return std::nullopt;
                      return s.AccessRoles;
                    })
          .List("summaries", &S::Summaries, FoundationSummaryJson(), json::kOmitEmpty)
          .List("summaryRoles", &S::SummaryRoles, json::kOmitEmpty);
  return table;
}

const json::Record<FoundationNavigation>& FoundationNavigationJson() {
  using N = FoundationNavigation;
  static const json::Record<N> table = json::Fields<N>("viewdocument.FoundationNavigation")
                                           .Text("entity", &N::Entity)
                                           .Text("destination", &N::Destination);
  return table;
}

const json::Record<GeneratedFoundation>& GeneratedFoundationJson() {
  using G = GeneratedFoundation;
  // Sources and navigation are omitted when empty, surfaces is not. Each surface follows
  // FoundationSurfaceJson, including its rules for null.
  static const json::Record<G> table =
      json::Fields<G>("viewdocument.GeneratedFoundation")
          .List("sources", &G::Sources, json::kOmitEmpty)
          .Text("catalogue", &G::Catalogue)
          .Map("views", &G::Views)
          .List("surfaces", &G::Surfaces, FoundationSurfaceJson())
          .List("navigation", &G::Navigation, FoundationNavigationJson(), json::kOmitEmpty)
          .Text("configHash", &G::ConfigHash)
          .Text("webModule", &G::WebModule)
          .Text("mockModule", &G::MockModule);
  return table;
}

// Lookups have no JSON table here, so their fields are bound by hand: a field added to the struct
// stays invisible to templates until it is listed.
void BindRecord(gotemplate::Binding<FoundationLookup>& b) {
  b.Name("viewdocument.FoundationLookup")
      .Field("Field", &FoundationLookup::Field)
      .Field("Type", &FoundationLookup::Type)
      .Field("Operation", &FoundationLookup::Operation);
}

// Bound by hand like the lookups; templates reach this record through a surface's Media field.
void BindRecord(gotemplate::Binding<FoundationMedia>& b) {
  b.Name("viewdocument.FoundationMedia")
      .Field("Catalogue", &FoundationMedia::Catalogue)
      .Field("Service", &FoundationMedia::Service);
}

// Templates reach this record through a surface's BlockEditor field.
void BindRecord(gotemplate::Binding<FoundationBlockEditor>& b) {
  b.Name("viewdocument.FoundationBlockEditor")
      .Field("Catalogue", &FoundationBlockEditor::Catalogue)
      .Field("Service", &FoundationBlockEditor::Service);
}

// Taking the fields from the JSON table keeps both views in step: a key added there appears in
// templates too. What JSON leaves out is added by hand: PortableType, the contract type that
// prefers it, and IsMedia, a free function that templates call like a method.
void BindRecord(gotemplate::Binding<FoundationField>& b) {
  b.Name("viewdocument.FoundationField")
      .Fields(FoundationFieldJson().GoFields())
      .Field("PortableType", &FoundationField::PortableType)
      .Method("ContractType", &FoundationField::ContractType)
      .Method("IsMedia", &IsMedia);
}

void BindRecord(gotemplate::Binding<FoundationContext>& b) {
  b.Name("viewdocument.FoundationContext").Fields(FoundationContextJson().GoFields());
}

// The members that JSON writes by a rule of their own or never writes follow the written ones.
void BindRecord(gotemplate::Binding<FoundationSurface>& b) {
  using S = FoundationSurface;
  // List and AccessRoles are computed entries in JSON, so they are bound here to the members
  // themselves: a template sees an empty list where JSON writes null. The fields from BlockEditor
  // to Nested have no JSON entry at all. Methods may be member functions or free functions; both
  // kinds are bound the same way.
  b.Name("viewdocument.FoundationSurface")
      .Fields(FoundationSurfaceJson().GoFields())
      .Field("List", &S::List)
      .Field("AccessRoles", &S::AccessRoles)
      .Field("BlockEditor", &S::BlockEditor)
      .Field("Media", &S::Media)
      .Field("Lookups", &S::Lookups)
      .Field("Structure", &S::Structure)
      .Field("RootStructure", &S::RootStructure)
      .Field("Nested", &S::Nested)
      .Method("APIPackageEntity", &S::APIPackageEntity)
      .Method("APIPackagePath", &S::APIPackagePath)
      .Method("ContractName", &S::ContractName)
      .Method("FactoryName", &S::FactoryName)
      .Method("NativeServiceName", &S::NativeServiceName)
      .Method("ServiceName", &S::ServiceName)
      .Method("UsesFieldMasks", &UsesFieldMasks)
      .Method("ListPermission", &ListPermission)
      .Method("RecordPermission", &RecordPermission)
      .Method("CreatePermission", &CreatePermission)
      .Method("FieldPermissions", &FieldPermissions)
      .Method("Writers", &Writers)
      .Method("WritableFields", &WritableFields)
      .Method("CredentialCreateRoles", &CredentialCreateRoles)
      .Method("MediaTargets", &MediaTargets)
      .Method("SummaryDefinitions", &SummaryDefinitions);
}

void BindRecord(gotemplate::Binding<FoundationNavigation>& b) {
  b.Name("viewdocument.FoundationNavigation").Fields(FoundationNavigationJson().GoFields());
}

void BindRecord(gotemplate::Binding<GeneratedFoundation>& b) {
  // The fields come from the JSON table alone, so a member left out of it would be missing in
  // templates as well.
  b.Name("viewdocument.GeneratedFoundation").Fields(GeneratedFoundationJson().GoFields());
}

// ---- fields -------------------------------------------------------------------------------------

}  // namespace vorn::viewdocument

// These stand outside the namespace, hence the full names. There is one for each BindRecord
// overload above, so a new record type needs both.
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationLookup);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationMedia);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationBlockEditor);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationField);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationContext);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationSurface);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationNavigation);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::GeneratedFoundation);
