#pragma once
// The management surfaces of an application model (one per crud, my_crud and personal_row_crud
// module and one per nested CRUD child), their native summaries, the names every generated
// artefact of a surface takes, and the writers of the declaration text generated from them.
//
// Every record here is a plain value: the operations only read it, so templates may call them
// from several generation workers at once.

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/record.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/modeldocument/document.h"
#include "scripts/viewdocument/encode.h"

namespace vorn::viewdocument {

// ---- summaries ----------------------------------------------------------------------------------

/// The filter of a native counter: a model query condition with its field in camel case and
/// without relation or value source.
struct FoundationSummaryCondition {
  std::string Operator;
  std::string Field;
  std::string Value;
  std::vector<std::string> Values;
  std::vector<FoundationSummaryCondition> Conditions;
};

/// One native counter of an entity: a single number ("count") or one per time bucket
/// ("series").
struct FoundationSummary {
  /// The counter's name as the model writes it (snake case).
  std::string Name;
  /// The camel-case form of Name: the property of the result record.
  std::string Field;
  std::string Label;
  /// "count" or "series".
  std::string Kind;
  std::optional<FoundationSummaryCondition> Condition;
  /// Series only: the camel-case name of the counter's time property.
  std::string Timestamp;
};

const json::Record<FoundationSummaryCondition>& FoundationSummaryConditionJson();
const json::Record<FoundationSummary>& FoundationSummaryJson();
void BindRecord(gotemplate::Binding<FoundationSummaryCondition>& b);
void BindRecord(gotemplate::Binding<FoundationSummary>& b);

/// `condition` converted (nullopt for nullopt): operator, value and values kept, the field in
/// camel case, the nested conditions converted in order. Raises vorn::Panic for a field that
/// does not begin with a letter (model fields always do).
[[nodiscard]] std::optional<FoundationSummaryCondition> SummaryCondition(
    const std::optional<gentypes::EntityModuleQueryCondition>& condition);

/// The counters of every "summary_cards" module of `entity` (by key or by type), every
/// sub-module of type "top_box_counter" a count and of type "top_box_time_bucket_counter" a
/// series, sorted by kind, then name in byte order. Errors (kInvalidArgument, no partial list):
/// "duplicate %s summary %s.%s" (kind, entity snake name, counter) and "missing native summary
/// timestamp %s.%s" (entity snake name, counter) for a series without a "time" map entry
/// "timestamp".
[[nodiscard]] Expected<std::vector<FoundationSummary>> FoundationSummaries(
    const gentypes::Structure& entity);

// ---- surfaces -----------------------------------------------------------------------------------

/// A field lookup named in the foundation's configuration. Not serialised.
struct FoundationLookup {
  /// The ModelName of the target field on the manager's surface.
  std::string Field;
  /// "{catalogue}.{type}".
  std::string Type;
  /// "{service}.{method}".
  std::string Operation;
};

/// The media provider of a foundation. Not serialised.
struct FoundationMedia {
  std::string Catalogue;
  std::string Service;
};

/// The block editor provider of a foundation. Not serialised.
struct FoundationBlockEditor {
  std::string Catalogue;
  std::string Service;
};

/// One field of a surface's list or persist fields.
struct FoundationField {
  bool Unique = false;
  bool Nullable = false;
  /// Role-typed properties: the snake names of every role of the model, sorted.
  std::vector<std::string> Options;
  /// Camel-case name; a relation's is its camel-case name followed by "Id".
  std::string Name;
  /// Snake-case name of the property or relation.
  std::string ModelName;
  /// Snake-case name of the property's type; "id" for a relation.
  std::string Type;
  /// An explicit portable type; never serialised.
  std::string PortableType;
  bool Required = false;
  bool System = false;
  /// Relations only: snake name of the target entity.
  std::string Relation;
  std::shared_ptr<const gentypes::PropertyGroup> Group;
  /// Snake names of the roles that may read the field, sorted.
  std::vector<std::string> ReadRoles;
  /// Snake names of the roles that may write the field, sorted.
  std::vector<std::string> WriteRoles;

  /// The type the generated catalogue uses: PortableType when set, "instant" for created_at
  /// and modified_at, "foundation.role" for role, else Type.
  [[nodiscard]] std::string ContractType() const;
};

/// One link of a nested surface's chain of enclosing surfaces.
struct FoundationContext {
  /// ID of the enclosing surface.
  std::string Surface;
  /// The route parameter carrying the enclosing record's id: its entity's camel name + "Id".
  std::string Name;
  std::string Entity;
  /// Snake name of the child's relation to the enclosing entity.
  std::string Relation;
};

/// One management surface. Kinds: "crud", "my_crud", "personal_row_crud", "nested_crud";
/// mask policies: "role", "owner", "personal".
struct FoundationSurface {
  std::string LabelField;
  /// "foundation." + entity snake name + "." + module key; a nested surface's is its parent's
  /// + "." + the child's alias.
  std::string ID;
  std::string Entity;
  std::string Module;
  std::string Kind;
  /// Nested only: snake name of the top-level entity.
  std::string Root;
  /// Nested only: ID of the enclosing surface.
  std::string Parent;
  std::string OwnerRelation;
  /// The condition of the module's query named "for".
  std::optional<gentypes::EntityModuleQueryCondition> Scope;
  std::string Path;
  std::vector<FoundationContext> Context;
  /// Written as null for a personal_row_crud surface without fields, else as a list.
  std::vector<FoundationField> List;
  std::vector<FoundationField> Persist;
  std::vector<std::string> Children;
  bool ReadOnly = false;
  bool CredentialWrites = false;
  std::optional<FoundationBlockEditor> BlockEditor;
  std::optional<FoundationMedia> Media;
  std::vector<FoundationLookup> Lookups;
  std::string MaskPolicy;
  /// Nested only: the roles that may read the top-level entity. Written as null on top-level
  /// surfaces, as a list (maybe empty) on nested ones.
  std::vector<std::string> AccessRoles;
  std::vector<FoundationSummary> Summaries;
  std::vector<std::string> SummaryRoles;
  gentypes::Structure Structure;
  /// Nested only: the top-level entity.
  gentypes::Structure RootStructure;
  /// Nested only: the resolved child with its ancestors and children.
  std::shared_ptr<const gentypes::CRUDChild> Nested;

  /// The kebab-case name from which the surface's types, permissions, destinations and view
  /// file names are formed: "blog-post", "blog-post-my", "blog-post-personal",
  /// "blog-post-comments-reactions".
  [[nodiscard]] std::string ContractName() const;
  /// "foundation" + the Pascal-case names ("foundationBlogPostMy").
  [[nodiscard]] std::string ServiceName() const;
  /// ServiceName without a leading "foundation".
  [[nodiscard]] std::string FactoryName() const;
  /// "MyService", "PersonalService", "Nested…Service"; empty for a plain crud surface.
  [[nodiscard]] std::string NativeServiceName() const;
  /// Root for a nested surface, else Entity.
  [[nodiscard]] std::string APIPackageEntity() const;
  /// "modelapi/", "myapi/" or "personalapi/" + APIPackageEntity + "_api".
  [[nodiscard]] std::string APIPackagePath() const;
};

/// One entry of the shell directory's navigation.
struct FoundationNavigation {
  std::string Entity;
  std::string Destination;
};

/// The result of foundation compilation.
struct GeneratedFoundation {
  std::vector<std::string> Sources;
  std::string Catalogue;
  /// Bare view file name to its source.
  std::map<std::string, std::string, std::less<>> Views;
  std::vector<FoundationSurface> Surfaces;
  std::vector<FoundationNavigation> Navigation;
  std::string ConfigHash;
  std::string WebModule;
  std::string MockModule;
};

/// The JSON tables of the records above. The tables of records that hold a condition tree
/// (surfaces, summaries and what holds them) can fail to write a record that holds itself:
/// write them with TryWrite.
const json::Record<FoundationField>& FoundationFieldJson();
const json::Record<FoundationContext>& FoundationContextJson();
const json::Record<FoundationSurface>& FoundationSurfaceJson();
const json::Record<FoundationNavigation>& FoundationNavigationJson();
const json::Record<GeneratedFoundation>& GeneratedFoundationJson();
void BindRecord(gotemplate::Binding<FoundationLookup>& b);
void BindRecord(gotemplate::Binding<FoundationMedia>& b);
void BindRecord(gotemplate::Binding<FoundationBlockEditor>& b);
void BindRecord(gotemplate::Binding<FoundationField>& b);
void BindRecord(gotemplate::Binding<FoundationContext>& b);
void BindRecord(gotemplate::Binding<FoundationSurface>& b);
void BindRecord(gotemplate::Binding<FoundationNavigation>& b);
void BindRecord(gotemplate::Binding<GeneratedFoundation>& b);

/// The application model of `documents`: every declaration kept but the static imports already
/// read ("resolved_import" run:script and module:model) and a module's build steps
/// ("module_build_declaration" files:copy, module:generate, module:translations), run by
/// smodel::ParseDeclarations under a context that is never cancelled. Its errors come back
/// unchanged ("unexpanded or unsupported model declaration %q", "model declaration %s %s: %w",
/// the checks').
[[nodiscard]] Expected<appdef::Model> ResolveFoundationModel(
    std::span<const modeldocument::Document> documents);

/// FoundationSurfaces of ResolveFoundationModel of `documents`; either step's error unchanged.
[[nodiscard]] Expected<std::vector<FoundationSurface>> ResolveFoundation(
    std::span<const modeldocument::Document> documents);

/// The surfaces of `model`, sorted by ID in byte order: for every entity (model order) and
/// module key (byte order) of kind crud, my_crud or personal_row_crud one surface, and below a
/// crud surface one per nested CRUD child at every level. Errors (no partial list): those of
/// FoundationSummaries, and "foundation route collision %s: %s and %s" (path, the ID holding it,
/// the later ID) for two surfaces on one path (kInvalidArgument).
[[nodiscard]] Expected<std::vector<FoundationSurface>> FoundationSurfaces(
    const appdef::Model& model);

/// The sorted snake names of the roles that can read at least one of the crud module's list and
/// persist properties, the entity's "id" property and the module's list and persist relations.
[[nodiscard]] std::vector<std::string> FoundationRootReadRoles(const appdef::Model& model,
                                                               const gentypes::Structure& entity,
                                                               const gentypes::EntityModule& crud);

/// The fields of one list: the properties, then the relations, a name already made passed
/// over. Read and write roles follow the properties' permissions under the mask policy "role";
/// under any other policy every role reads and writes. Nothing is writable on a read-only
/// surface, nor a system field or the relation named `parent_relation`; a password is read by
/// no role.
[[nodiscard]] std::vector<FoundationField> FoundationFields(
    std::span<const gentypes::Property> properties, std::span<const gentypes::Relation> relations,
    std::string_view mask_policy, bool read_only, const appdef::Model& model,
    const gentypes::Structure& entity, std::string_view parent_relation);

/// The base of the tool names published for a surface: "my_" + Entity for my_crud, the contract
/// name with "_" for "-" for nested_crud, else Entity.
[[nodiscard]] std::string FoundationToolName(const FoundationSurface& surface);

// ---- text writers -------------------------------------------------------------------------------

/// One declaration line: Command of `name` and `options` in the order given, then a line feed.
[[nodiscard]] std::string FoundationCommand(std::string_view name,
                                            std::span<const Option> options);
[[nodiscard]] std::string FoundationCommand(std::string_view name,
                                            std::initializer_list<Option> options);

/// "message:add" of `key` with a body of four "locale:add" lines: en, pl, de, zh.
[[nodiscard]] std::string FoundationMessage(std::string_view key, std::string_view en,
                                            std::string_view pl, std::string_view de,
                                            std::string_view zh);

/// The field lines of a catalogue object type: "add" of id (type id, required), then one "add"
/// per field whose Name was not seen, with its ContractType and "nullable" last when set.
[[nodiscard]] std::string FoundationFieldsDeclaration(std::span<const FoundationField> fields);

/// One labelled "field:add" of a generated view; `mode` is "display" or "edit".
[[nodiscard]] std::string FoundationFieldCommand(std::string_view id, std::string_view from,
                                                 std::string_view mode, std::string_view key);

/// The blank-separated paths of the money fields of `operation`: for "list" the List fields,
/// each as "items.*." + Name + ".value"; for any other operation List then Persist, each as
/// Name + ".value"; a name once.
[[nodiscard]] std::string FoundationMoneyPaths(std::string_view operation,
                                               const FoundationSurface& surface);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationSummaryCondition);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationSummary);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationLookup);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationMedia);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationBlockEditor);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationField);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationContext);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationSurface);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::FoundationNavigation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::GeneratedFoundation);
