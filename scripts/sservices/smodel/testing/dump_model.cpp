/*
 * Turns an application model into indented JSON text with sorted keys and a final newline.
 * `DumpModel` hands the model to one tree of field tables, in which the table of the whole model
 * nests those for types, entities, module definitions and application modules. The shared tables
 * are built on first use inside their function and then returned by reference, so they can be used
 * in several places. Where a record refers to another, a computed member mostly writes just its
 * snake name, which keeps the output short and free of endless loops. A function with a deduced
 * return type has to stand above its first use, so the order of the functions matters.
 */
#include "scripts/sservices/smodel/testing/dump_model.h"

#include <string>
#include <vector>

#include "app/typecontract/type.h"
#include "platform/json/fields.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::smodel::testing {
namespace {

// The dump's tables: every member under its Go field name, left out when it is written blank
// (Empty::kOmitBlank); a named record inside a definition is its snake name. The tables are
// write-only; the dump sorts every key at the end, so their order does not matter.

using gentypes::TextMap;
using json::Empty;

// The start of every table here. Nested records need their own `Dump<...>()` too, since this is
// where the rule for blanks is set. For the reader of a dump, a missing key therefore means a
// blank value, not a member that was forgotten.
template <class T>
json::Fields<T, json::Uses::kWrite> Dump() {
  return json::Fields<T, json::Uses::kWrite>("dump").DefaultEmpty(Empty::kOmitBlank);
}

// Works for any record with a `Name.SnakeCase`. The return type is spelled out because a plain
// `auto` would copy the string; the reference is good for as long as the record is.
constexpr auto kSnakeName = [](const auto& record) -> const std::string& {
  return record.Name.SnakeCase;
};
// For records whose `Type` member is itself a record with a name. Modules, widgets and sections
// hold their type as plain text and use `.Text("Type", ...)` instead.
constexpr auto kTypeName = [](const auto& record) -> const std::string& {
  return record.Type.Name.SnakeCase;
};

// Keeps the order and any duplicates of the list, and drops everything about an item except its
// snake name.
template <class R>
std::vector<std::string> Names(const std::vector<R>& items) {
  std::vector<std::string> out;
  for (const R& item : items) out.push_back(item.Name.SnakeCase);
  return out;
}

// The key stays as it is and just the value is reduced, since the two can differ: a key `title`
// that maps to a property named `product_name` becomes `title: product_name`.
template <class R>
TextMap<std::string> NameMap(const TextMap<R>& items) {
  TextMap<std::string> out;
  for (const auto& [key, item] : items) out.emplace(key, item.Name.SnakeCase);
  return out;
}

// Applies `Names` to each list of the map. An empty list still gets its key in the result.
template <class R>
TextMap<std::vector<std::string>> NameLists(const TextMap<std::vector<R>>& lists) {
  TextMap<std::vector<std::string>> out;
  for (const auto& [key, list] : lists) out.emplace(key, Names(list));
  return out;
}

// The same reduction one level deeper: both the outer and the inner keys are kept, and the records
// at the bottom become names.
template <class R>
TextMap<TextMap<std::string>> NameMaps(const TextMap<TextMap<R>>& maps) {
  TextMap<TextMap<std::string>> out;
  for (const auto& [key, map] : maps) out.emplace(key, NameMap(map));
  return out;
}

// ---- types -----------------------------------------------------------------------------------

const auto& TypeDump() {
  using gentypes::TypeColumn;
  using gentypes::TypeExtension;
  using gentypes::ValueDefinition;
  using gentypes::ValueField;
  // A static local is built once, on the first call, even if several threads arrive together, and
  // it lives until the program ends; that makes it valid to return by reference. The contract is
  // described by `typecontract::TypeJson()`, so a change to its members is made there and not
  // here.
  static const auto fields =
      Dump<gentypes::Type>()
          .Computed("Name", kSnakeName)
          .Object("Extension", &gentypes::Type::Extension,
                  Dump<TypeExtension>()
                      .Object("Contract", &TypeExtension::Contract, typecontract::TypeJson())
                      .Text("GoPackage", &TypeExtension::GoPackage)
                      .Text("GoName", &TypeExtension::GoName)
                      .Text("TSModule", &TypeExtension::TSModule)
                      .Text("TSName", &TypeExtension::TSName)
                      .Text("TSSchema", &TypeExtension::TSSchema)
                      .Text("FieldModule", &TypeExtension::FieldModule)
                      .Text("FieldName", &TypeExtension::FieldName)
                      .Text("Initial", &TypeExtension::Initial)
                      .Text("SearchColumn", &TypeExtension::SearchColumn)
                      .List("Columns", &TypeExtension::Columns,
                            Dump<TypeColumn>()
                                .Text("Suffix", &TypeColumn::Suffix)
                                .Text("SQL", &TypeColumn::SQL)
                                .Bool("Nullable", &TypeColumn::Nullable)))
          .Object("Value", &gentypes::Type::Value,
                  Dump<ValueDefinition>()
                      .Text("Kind", &ValueDefinition::Kind)
                      .List("Fields", &ValueDefinition::Fields,
                            Dump<ValueField>()
                                .Text("Name", &ValueField::Name)
                                .Text("Type", &ValueField::Type)
                                .Bool("Required", &ValueField::Required)
                                .Bool("Nullable", &ValueField::Nullable)
                                .Text("LabelKey", &ValueField::LabelKey)
                                .Text("HelpKey", &ValueField::HelpKey)
                                .Text("Doc", &ValueField::Doc)
                                .Bool("Relation", &ValueField::Relation))
                      .Text("ElementType", &ValueDefinition::ElementType));
  return fields;
}

// ---- entities --------------------------------------------------------------------------------

const auto& PermsDump() {
  // The members hold lists of full records. `Names` returns a new vector for each, so the lambdas
  // return by value, unlike `kSnakeName`, which can refer to a string inside the record.
  static const auto fields =
      Dump<gentypes::NodePermissions>()
          .Computed("R", [](const gentypes::NodePermissions& p) { return Names(p.R); })
          .Computed("RW", [](const gentypes::NodePermissions& p) { return Names(p.RW); });
  return fields;
}

const auto& PropertyDump() {
  using gentypes::Property;
  using gentypes::PropertyFlags;
  using gentypes::PropertyGroup;
  // The type is written as a name alone, because a full definition under every property would
  // repeat it many times. The permissions table is shared with relations, so both have the same
  // shape in the dump.
  static const auto fields = Dump<Property>()
                                 .Computed("Name", kSnakeName)
                                 .Computed("Type", kTypeName)
                                 .Text("Doc", &Property::Doc)
                                 .Object("Flags", &Property::Flags,
                                         Dump<PropertyFlags>()
                                             .Bool("Required", &PropertyFlags::Required)
                                             .Bool("Unique", &PropertyFlags::Unique)
                                             .Bool("System", &PropertyFlags::System)
                                             .Bool("List", &PropertyFlags::List))
                                 .Object("Perms", &Property::Perms, PermsDump())
                                 .Object("Group", &Property::Group,
                                         Dump<PropertyGroup>()
                                             .Computed("Name", kSnakeName)
                                             .Text("Label", &PropertyGroup::Label)
                                             .Text("Checkbox", &PropertyGroup::Checkbox)
                                             .Bool("Optional", &PropertyGroup::Optional));
  return fields;
}

const auto& RelationDump() {
  using gentypes::Relation;
  using gentypes::RelationFlags;
  // Relations can form a circle, for example a product that points to its category and a category
  // that points back; writing the target entity in full would then never end. `To` is a pointer
  // that may be null, and the lambda turns that into an empty string, which is left out as blank.
  static const auto fields =
      Dump<Relation>()
          .Computed("Name", kSnakeName)
          .Text("Doc", &Relation::Doc)
          .Object("Flags", &Relation::Flags,
                  Dump<RelationFlags>()
                      .Bool("OnRemove", &RelationFlags::OnRemove)
                      .Bool("System", &RelationFlags::System)
                      .Bool("Required", &RelationFlags::Required))
          // The target entity by its name: the entity itself is dumped where it is declared.
          .Computed("To",
                    [](const Relation& r) { return r.To ? r.To->Name.SnakeCase : std::string(); })
          .Object("Perms", &Relation::Perms, PermsDump());
  return fields;
}

// The return type is written out because the function names itself in its own body, and a deduced
// type is not yet known at that point. `ChildDump` and `ModuleDump` do this for the same reason.
const json::Record<gentypes::EntityModuleQueryCondition>& ConditionDump() {
  using gentypes::EntityModuleQueryCondition;
  // `ConditionDump` is passed at the end without brackets. Calling it there would enter the
  // function again while `fields` is still being built, which is undefined behaviour. Passed as a
  // function, it can be called later, when the table is complete, so conditions may nest to any
  // depth: an outer condition holding an inner one with two more is written as three levels.
  static const auto fields =
      Dump<EntityModuleQueryCondition>()
          .Text("Operator", &EntityModuleQueryCondition::Operator)
          .Text("Field", &EntityModuleQueryCondition::Field)
          .Text("Relation", &EntityModuleQueryCondition::Relation)
          .Text("Value", &EntityModuleQueryCondition::Value)
          .List("Values", &EntityModuleQueryCondition::Values)
          .Text("ValueSource", &EntityModuleQueryCondition::ValueSource)
          .List("Conditions", &EntityModuleQueryCondition::Conditions, ConditionDump);
  return fields;
}

const auto& QueryDump() {
  // The call with brackets is fine here, since the table for conditions does not depend on this
  // one and is finished when the call returns.
  static const auto fields = Dump<gentypes::EntityModuleQuery>().Object(
      "Where", &gentypes::EntityModuleQuery::Where, ConditionDump());
  return fields;
}

// A child can hold children, so this table refers to itself in the same way as the one for
// conditions.
const json::Record<gentypes::EntityCRUDChild>& ChildDump() {
  using gentypes::EntityCRUDChild;
  // The two lists hold plain values and need no table or helper. In `ModuleDump` the members with
  // the same names hold records, which is why they go through `NameLists` there.
  static const auto fields = Dump<EntityCRUDChild>()
                                 .Text("Name", &EntityCRUDChild::Name)
                                 .Text("Entity", &EntityCRUDChild::Entity)
                                 .Text("Relation", &EntityCRUDChild::Relation)
                                 .Map("PropertyList", &EntityCRUDChild::PropertyList)
                                 .Map("RelationList", &EntityCRUDChild::RelationList)
                                 .Map("Children", &EntityCRUDChild::Children, ChildDump);
  return fields;
}

// Used for the `Property` map of entity modules and of application modules alike; a change here
// shows in both.
const auto& ModuleValueDump() {
  static const auto fields = Dump<gentypes::EntityModuleValue>()
                                 .Computed("Type", kTypeName)
                                 .Text("Value", &gentypes::EntityModuleValue::Value);
  return fields;
}

// Describes a module placed on an entity, as opposed to `ModuleDefDump`, which describes what a
// module type accepts.
const json::Record<gentypes::EntityModule>& ModuleDump() {
  using gentypes::EntityModule;
  // The lists and maps of properties and relations are reduced to names, because the records
  // themselves are already written under the entity that owns them. `Modules` takes the function
  // itself, as modules nest in modules.
  static const auto fields =
      Dump<EntityModule>()
          .Text("Type", &EntityModule::Type)
          .Computed("PropertyList", [](const EntityModule& m) { return NameLists(m.PropertyList); })
          .Computed("RelationList", [](const EntityModule& m) { return NameLists(m.RelationList); })
          .Computed("PropertyMap", [](const EntityModule& m) { return NameMaps(m.PropertyMap); })
          .Computed("RelationMap", [](const EntityModule& m) { return NameMaps(m.RelationMap); })
          .Map("Property", &EntityModule::Property, ModuleValueDump())
          .Map("Modules", &EntityModule::Modules, ModuleDump)
          .Map("Queries", &EntityModule::Queries, QueryDump())
          .Text("OwnerRelation", &EntityModule::OwnerRelation)
          .Map("Children", &EntityModule::Children, ChildDump);
  return fields;
}

const auto& EntityDump() {
  using gentypes::Structure;
  using gentypes::UniqueConstraintField;
  // The same table serves entities, base entities and the fields of a settings form, so a member
  // added here appears in all three.
  static const auto fields =
      Dump<Structure>()
          .Computed("Name", kSnakeName)
          .Text("Doc", &Structure::Doc)
          .Text("Label", &Structure::Label)
          .Map("Properties", &Structure::Properties, PropertyDump())
          .Map("Relations", &Structure::Relations, RelationDump())
          // A constraint is the list of its fields.
          .Computed("UniqueConstraints",
                    [](const Structure& e) {
                      // The constraint record is unwrapped, so the dump shows a list of lists: a
                      // constraint over a property `sku` and a relation `owner` becomes one inner
                      // list with two entries, the second marked by `IsRelation`. The table after
                      // the lambda describes those inner entries, not the constraints.
                      std::vector<std::vector<UniqueConstraintField>> out;
                      // Copies the fields in their order; constraints are neither sorted nor
                      // merged.
                      for (const auto& c : e.UniqueConstraints) out.push_back(c.Fields);
                      return out;
                    },
                    Dump<UniqueConstraintField>()
                        .Computed("Name", kSnakeName)
                        .Bool("IsRelation", &UniqueConstraintField::IsRelation))
          .Map("Modules", &Structure::Modules, ModuleDump);
  return fields;
}

// ---- module definitions ----------------------------------------------------------------------

// A record whose one member is its Required flag.
template <class T>
auto RequiredDump() {
  // Works for any type with a direct boolean member `Required`. It returns a new table by value on
  // each call, which is cheap enough since the callers use it while building their own static
  // tables, so once per place.
  return Dump<T>().Bool("Required", &T::Required);
}

// Shared by the property maps and the relation maps of entity module definitions. The relation
// maps of application modules have a different record and are described where they are used.
const auto& MapFieldsDump() {
  using gentypes::RowEntityModuleMapDef;
  static const auto fields =
      Dump<RowEntityModuleMapDef>()
          .Bool("Required", &RowEntityModuleMapDef::Required)
          .Text("DefaultPropertyName", &RowEntityModuleMapDef::DefaultPropertyName)
          .Computed("Type", kTypeName);
  return fields;
}

const auto& MapDefDump() {
  using gentypes::EntityModuleMapDef;
  // `Extendable` belongs to the map as a whole, while `Required` is set for each field inside it.
  // The table is used by both kinds of module definition.
  static const auto fields = Dump<EntityModuleMapDef>()
                                 .Map("Field", &EntityModuleMapDef::Field, MapFieldsDump())
                                 .Bool("Extendable", &EntityModuleMapDef::Extendable);
  return fields;
}

const auto& VarDefDump() {
  using gentypes::EntityModuleVarDef;
  // `HasDefault` is written next to `Default` because an empty default is left out as blank;
  // without the flag, a variable with an empty default and one with no default would look the
  // same.
  static const auto fields =
      Dump<EntityModuleVarDef>()
          .Computed("Type", kTypeName)
          .Text("Default", &EntityModuleVarDef::Default)
          .Bool("HasDefault", &EntityModuleVarDef::HasDefault)
          .Computed("Required", [](const EntityModuleVarDef& v) {
            // The flag sits one record deeper, where a pointer to a direct member cannot reach.
            // The lambda lifts it to the level of `Type` and `Default`, so the dump shows no
            // separate flags record.
            return v.EntityModuleVarFlags.Required;
          });
  return fields;
}

const auto& ModuleDefDump() {
  using gentypes::EntityModuleCollectionDef;
  using gentypes::EntityModuleDef;
  using gentypes::EntityModuleRelationMapDef;
  // `Modules` describes a collection here, with a list of the module types it refers to, whereas
  // an application module definition has a single type per reference. The map fields of
  // `RelationMap` reuse `MapFieldsDump`, but the map itself has no `Extendable` entry in this
  // table.
  static const auto fields =
      Dump<EntityModuleDef>()
          .Map("PropertyList", &EntityModuleDef::PropertyList,
               RequiredDump<gentypes::EntityModuleFlags>())
          .Map("RelationList", &EntityModuleDef::RelationList,
               RequiredDump<gentypes::EntityModuleFlags>())
          .Map("PropertyMap", &EntityModuleDef::PropertyMap, MapDefDump())
          .Map("RelationMap", &EntityModuleDef::RelationMap,
               Dump<EntityModuleRelationMapDef>().Map("Field", &EntityModuleRelationMapDef::Field,
                                                      MapFieldsDump()))
          .Map("PropertyVars", &EntityModuleDef::PropertyVars, VarDefDump())
          .Map("Modules", &EntityModuleDef::Modules,
               Dump<EntityModuleCollectionDef>()
                   .List("Types", &EntityModuleCollectionDef::Types)
                   .Bool("Required", &EntityModuleCollectionDef::Required))
          .Map("Queries", &EntityModuleDef::Queries, RequiredDump<gentypes::EntityModuleQueryDef>())
          .Bool("OwnerRelationRequired", &EntityModuleDef::OwnerRelationRequired)
          .Bool("ChildrenAllowed", &EntityModuleDef::ChildrenAllowed);
  return fields;
}

const auto& AppModuleDefDump() {
  using gentypes::AppModuleDef;
  using gentypes::AppModuleRefDef;
  using gentypes::AppModuleRelationFieldDef;
  using gentypes::AppModuleRelationMapDef;
  // Property maps and variables have the same shape as in entity module definitions and reuse
  // their tables. Relation maps do not: their fields carry a default relation name and the role of
  // the target entity instead of a type, so they are spelled out here.
  static const auto fields =
      Dump<AppModuleDef>()
          .Map("Entities", &AppModuleDef::Entities, RequiredDump<gentypes::AppModuleEntityDef>())
          .Map("PropertyMap", &AppModuleDef::PropertyMap, MapDefDump())
          .Map("RelationMap", &AppModuleDef::RelationMap,
               Dump<AppModuleRelationMapDef>().Map(
                   "Field", &AppModuleRelationMapDef::Field,
                   Dump<AppModuleRelationFieldDef>()
                       .Bool("Required", &AppModuleRelationFieldDef::Required)
                       .Text("DefaultRelationName", &AppModuleRelationFieldDef::DefaultRelationName)
                       .Text("TargetEntityRole", &AppModuleRelationFieldDef::TargetEntityRole)))
          .Map("PropertyVars", &AppModuleDef::PropertyVars, VarDefDump())
          .Map("Modules", &AppModuleDef::Modules,
               Dump<AppModuleRefDef>()
                   .Text("Type", &AppModuleRefDef::Type)
                   .Bool("Required", &AppModuleRefDef::Required))
          .Bool("Dashboard", &AppModuleDef::Dashboard)
          .Bool("Settings", &AppModuleDef::Settings);
  return fields;
}

// ---- application modules ---------------------------------------------------------------------

const auto& WidgetDump() {
  using gentypes::DashboardSearchEntity;
  using gentypes::DashboardWidget;
  // One record serves widgets of every type, so a dump shows just the members that a given widget
  // has filled. Entities and modules are held as text in this record, which is why no name helper
  // is needed. The `Query` member reuses the table of the module queries, so its conditions can
  // nest here as well.
  static const auto fields =
      Dump<DashboardWidget>()
          .Text("Name", &DashboardWidget::Name)
          .Text("Label", &DashboardWidget::Label)
          .Text("Type", &DashboardWidget::Type)
          .Text("Entity", &DashboardWidget::Entity)
          .Text("Module", &DashboardWidget::Module)
          .Text("Aggregate", &DashboardWidget::Aggregate)
          .Text("Field", &DashboardWidget::Field)
          .Text("Chart", &DashboardWidget::Chart)
          .Text("GroupBy", &DashboardWidget::GroupBy)
          .Text("Bucket", &DashboardWidget::Bucket)
          .List("Fields", &DashboardWidget::Fields)
          .Int("Limit", &DashboardWidget::Limit)
          .Text("OrderBy", &DashboardWidget::OrderBy)
          .Object("Query", &DashboardWidget::Query, QueryDump())
          .List("Entities", &DashboardWidget::Entities,
                Dump<DashboardSearchEntity>()
                    .Text("Entity", &DashboardSearchEntity::Entity)
                    .Text("Module", &DashboardSearchEntity::Module)
                    .List("Fields", &DashboardSearchEntity::Fields)
                    .Int("Limit", &DashboardSearchEntity::Limit));
  return fields;
}

const auto& DashboardDump() {
  using gentypes::Dashboard;
  using gentypes::DashboardNavigationGroup;
  using gentypes::DashboardNavigationItem;
  using gentypes::DashboardSection;
  // Navigation goes from groups to items, and sections go from sections to widgets. These are
  // lists, not maps, so their order is part of the dump: sorting keys at the end does not move the
  // entries of a list, and swapping two groups changes the output.
  static const auto fields =
      Dump<Dashboard>()
          .Text("Route", &Dashboard::Route)
          .List("Navigation", &Dashboard::Navigation,
                Dump<DashboardNavigationGroup>()
                    .Text("Name", &DashboardNavigationGroup::Name)
                    .Text("Label", &DashboardNavigationGroup::Label)
                    .List("Roles", &DashboardNavigationGroup::Roles)
                    .List("Items", &DashboardNavigationGroup::Items,
                          Dump<DashboardNavigationItem>()
                              .Text("Label", &DashboardNavigationItem::Label)
                              .Text("Entity", &DashboardNavigationItem::Entity)
                              .Text("Module", &DashboardNavigationItem::Module)
                              .Text("AppModule", &DashboardNavigationItem::AppModule)
                              .Text("Action", &DashboardNavigationItem::Action)))
          .List("Sections", &Dashboard::Sections,
                Dump<DashboardSection>()
                    .Text("Name", &DashboardSection::Name)
                    .Text("Type", &DashboardSection::Type)
                    .List("Roles", &DashboardSection::Roles)
                    .List("Widgets", &DashboardSection::Widgets, WidgetDump()));
  return fields;
}

const auto& AppModuleDump() {
  using gentypes::AppModule;
  // `Entities` maps a key to an entity and is reduced to names, so an entity used by several
  // modules is not written again under each. `Modules` has no table because its values are written
  // as they are. The settings form is the exception to the names: its fields are written out in
  // full, in the shape used for the model's own entities.
  static const auto fields =
      Dump<AppModule>()
          .Computed("Name", kSnakeName)
          .Text("Type", &AppModule::Type)
          .Computed("Entities", [](const AppModule& m) { return NameMap(m.Entities); })
          .Computed("PropertyMap", [](const AppModule& m) { return NameMaps(m.PropertyMap); })
          .Computed("RelationMap", [](const AppModule& m) { return NameMaps(m.RelationMap); })
          .Map("Property", &AppModule::Property, ModuleValueDump())
          .Map("Modules", &AppModule::Modules)
          .Object("Dashboard", &AppModule::Dashboard, DashboardDump())
          // The form's fields as an entity.
          .Object("Settings", &AppModule::Settings,
                  Dump<gentypes::SettingsForm>().Object("Fields", &gentypes::SettingsForm::Fields,
                                                        EntityDump()));
  return fields;
}

// ---- the model -------------------------------------------------------------------------------

const auto& ModelDump() {
  using appdef::Model;
  using gentypes::Role;
  // Stands last because it needs the tables above. `Terminal` occurs twice, once inside `AppDef`
  // and once on the model; they are separate records of different types, so a difference between
  // the two prefixes is visible in the dump. Maps such as `Types` come out by key, while lists
  // such as `Roles.All` keep their order, including entries with the same name.
  static const auto fields =
      Dump<Model>()
          .List("MethodDeclarations", &Model::MethodDeclarations)
          .Map("Types", &Model::Types, TypeDump())
          .Object("AppDef", &Model::AppDef,
                  Dump<core::AppDef>()
                      .Text("Name", &core::AppDef::Name)
                      .Text("Version", &core::AppDef::Version)
                      .Object("Terminal", &core::AppDef::Terminal,
                              Dump<core::TerminalDef>().Text("EnvPrefix",
                                                             &core::TerminalDef::EnvPrefix)))
          .Text("OutDir", &Model::OutDir)
          .Object("GO", &Model::GO, Dump<scommon::GODef>().Text("Prefix", &scommon::GODef::Prefix))
          .Object("Terminal", &Model::Terminal,
                  Dump<scommon::TerminalDef>().Text("EnvPrefix", &scommon::TerminalDef::EnvPrefix))
          .Text("DefaultLanguage", &Model::DefaultLanguage)
          .List("SupportedLanguages", &Model::SupportedLanguages)
          .Object("Roles", &Model::Roles,
                  Dump<gentypes::Roles>().List(
                      "All", &gentypes::Roles::All,
                      Dump<Role>()
                          .Computed("Name", kSnakeName)
                          .Object("Flags", &Role::Flags,
                                  Dump<gentypes::RoleFlags>().Bool("Super",
                                                                   &gentypes::RoleFlags::Super))))
          // Entities keep their order of declaration.
          .List("Entities", &Model::Entities, EntityDump())
          .List("BaseEntities", &Model::BaseEntities, EntityDump())
          .Map("ModuleDefs", &Model::ModuleDefs, ModuleDefDump())
          .Map("AppModuleDefs", &Model::AppModuleDefs, AppModuleDefDump())
          .Map("AppModules", &Model::AppModules, AppModuleDump());
  return fields;
}

}  // namespace

// Fails when a value cannot be written: the error from `TryWrite` is returned and no partial text
// is produced.
Expected<std::string> DumpModel(const appdef::Model& model) {
  VORN_ASSIGN_OR_RETURN(json::Value out, ModelDump().TryWrite(model), "");
  // Has to come before the text is made. A relation, whose table lists Name, Doc, Flags, To and
  // Perms, is written as Doc, Flags, Name, Perms and To. Moving a line within a table therefore
  // leaves the dump unchanged, while renaming a key can move it.
  out.SortKeysDeep();
  return json::WriteIndented(out) + "\n";
}

}  // namespace vorn::smodel::testing
