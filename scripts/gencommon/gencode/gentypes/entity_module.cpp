/*
 * Implements the look-up of a module's variables and its deep copy, and describes every entity
 * module record to the template engine. The look-up and the copy work purely on values: results
 * are copies that stay valid when the module changes. Each BindRecord overload gives one record
 * the type name and the field names that templates see, and the macros at the end pair with the
 * extern lines of the header. A new record therefore needs its overload, its header lines and its
 * macro together.
 */
#include "scripts/gencommon/gencode/gentypes/entity_module.h"

namespace vorn::gentypes {

// Returns a copy, so the result does not depend on the lifetime of `values`. The flag is needed to
// tell a missing name from a stored value whose type and text are empty.
std::pair<EntityModuleValue, bool> FindModuleValue(const TextMap<EntityModuleValue>& values,
                                                   std::string_view name) {
  // TextMap compares with std::less<>, so the string_view is looked up directly, without building
  // a std::string.
  const auto it = values.find(name);
  if (it == values.end()) return {EntityModuleValue{}, false};
  return {it->second, true};
}

std::pair<EntityModuleValue, bool> EntityModule::Value(std::string_view name) const {
  // Inside the class, Property means the member map of variables, not the type gentypes::Property.
  return FindModuleValue(Property, name);
}

// Relies on the implicit copy constructor. A member added later that holds changeable data through
// a shared pointer would be shared by both copies, and this body would then have to copy it
// itself. ModuleForType depends on the independence when it refreshes fields on a clone.
EntityModule EntityModule::Clone() const {
  // Every level is held by value, so the copy already has new maps and lists throughout: the
  // nested modules, each query's condition tree (nodes, Values, Conditions) and the children
  // with their lists, to any depth.
  return *this;
}

}  // namespace vorn::gentypes

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<EntityModuleFlags>& b) {
  // The strings are what templates use and are separate from the C++ names: renaming a member
  // leaves templates working as long as its string stays, while changing a string breaks every
  // template that reads it.
  b.Name("gentypes.EntityModuleFlags").Field("Required", &EntityModuleFlags::Required);
}

void BindRecord(gotemplate::Binding<RowEntityModuleMapDef>& b) {
  b.Name("gentypes.RowEntityModuleMapDef")
      .Field("Required", &RowEntityModuleMapDef::Required)
      .Field("DefaultPropertyName", &RowEntityModuleMapDef::DefaultPropertyName)
      .Field("Type", &RowEntityModuleMapDef::Type);
}

void BindRecord(gotemplate::Binding<EntityModuleMapDef>& b) {
  b.Name("gentypes.EntityModuleMapDef")
      .Field("Field", &EntityModuleMapDef::Field)
      .Field("Extendable", &EntityModuleMapDef::Extendable);
}

void BindRecord(gotemplate::Binding<EntityModuleRelationMapDef>& b) {
  // The rows have the same record type as those of EntityModuleMapDef, so a template reads both
  // kinds of map in the same way.
  b.Name("gentypes.EntityModuleRelationMapDef").Field("Field", &EntityModuleRelationMapDef::Field);
}

void BindRecord(gotemplate::Binding<EntityModuleVarFlags>& b) {
  b.Name("gentypes.EntityModuleVarFlags").Field("Required", &EntityModuleVarFlags::Required);
}

void BindRecord(gotemplate::Binding<EntityModuleVarDef>& b) {
  // The flag can be read in two ways, as .Required and as .EntityModuleVarFlags.Required. The
  // first goes through a function because the member lies one record deeper than a member pointer
  // of EntityModuleVarDef can name.
  b.Name("gentypes.EntityModuleVarDef")
      .Field("Type", &EntityModuleVarDef::Type)
      .Field("Default", &EntityModuleVarDef::Default)
      .Field("HasDefault", &EntityModuleVarDef::HasDefault)
      .Field("EntityModuleVarFlags", &EntityModuleVarDef::EntityModuleVarFlags)
      // The embedded record's field, promoted as Go promotes it.
      .Method("Required",
              [](const EntityModuleVarDef& d) { return d.EntityModuleVarFlags.Required; });
}

void BindRecord(gotemplate::Binding<EntityModuleCollectionDef>& b) {
  b.Name("gentypes.EntityModuleCollectionDef")
      .Field("Types", &EntityModuleCollectionDef::Types)
      .Field("Required", &EntityModuleCollectionDef::Required);
}

void BindRecord(gotemplate::Binding<EntityModuleQueryDef>& b) {
  b.Name("gentypes.EntityModuleQueryDef").Field("Required", &EntityModuleQueryDef::Required);
}

void BindRecord(gotemplate::Binding<EntityModuleDef>& b) {
  b.Name("gentypes.EntityModuleDef")
      .Field("PropertyList", &EntityModuleDef::PropertyList)
      .Field("RelationList", &EntityModuleDef::RelationList)
      .Field("PropertyMap", &EntityModuleDef::PropertyMap)
      .Field("RelationMap", &EntityModuleDef::RelationMap)
      .Field("PropertyVars", &EntityModuleDef::PropertyVars)
      .Field("Modules", &EntityModuleDef::Modules)
      .Field("Queries", &EntityModuleDef::Queries)
      .Field("OwnerRelationRequired", &EntityModuleDef::OwnerRelationRequired)
      .Field("ChildrenAllowed", &EntityModuleDef::ChildrenAllowed);
}

void BindRecord(gotemplate::Binding<EntityModuleValue>& b) {
  b.Name("gentypes.EntityModuleValue")
      .Field("Type", &EntityModuleValue::Type)
      .Field("Value", &EntityModuleValue::Value);
}

void BindRecord(gotemplate::Binding<EntityModuleQueryCondition>& b) {
  // Conditions holds further records of this same type, so a template can walk the tree by calling
  // itself on each element until the list is empty.
  b.Name("gentypes.EntityModuleQueryCondition")
      .Field("Operator", &EntityModuleQueryCondition::Operator)
      .Field("Field", &EntityModuleQueryCondition::Field)
      .Field("Relation", &EntityModuleQueryCondition::Relation)
      .Field("Value", &EntityModuleQueryCondition::Value)
      .Field("Values", &EntityModuleQueryCondition::Values)
      .Field("ValueSource", &EntityModuleQueryCondition::ValueSource)
      .Field("Conditions", &EntityModuleQueryCondition::Conditions);
}

void BindRecord(gotemplate::Binding<EntityModuleQuery>& b) {
  // Where is bound as the std::optional itself; nothing here unwraps it or puts a default
  // condition in place of an absent one.
  b.Name("gentypes.EntityModuleQuery").Field("Where", &EntityModuleQuery::Where);
}

void BindRecord(gotemplate::Binding<EntityCRUDChild>& b) {
  // Entity and Relation are plain names at this stage. The fields of the same names on CRUDChild
  // are the resolved records, so templates written for one do not fit the other.
  b.Name("gentypes.EntityCRUDChild")
      .Field("Name", &EntityCRUDChild::Name)
      .Field("Entity", &EntityCRUDChild::Entity)
      .Field("Relation", &EntityCRUDChild::Relation)
      .Field("PropertyList", &EntityCRUDChild::PropertyList)
      .Field("RelationList", &EntityCRUDChild::RelationList)
      .Field("Children", &EntityCRUDChild::Children);
}

void BindRecord(gotemplate::Binding<EntityModule>& b) {
  // Property is the map of variables here as well. The C++ method Value is not bound, so templates
  // read variables from that map, while Clone can be called from a template.
  b.Name("gentypes.EntityModule")
      .Field("Type", &EntityModule::Type)
      .Field("PropertyList", &EntityModule::PropertyList)
      .Field("RelationList", &EntityModule::RelationList)
      .Field("PropertyMap", &EntityModule::PropertyMap)
      .Field("RelationMap", &EntityModule::RelationMap)
      .Field("Property", &EntityModule::Property)
      .Field("Modules", &EntityModule::Modules)
      .Field("Queries", &EntityModule::Queries)
      .Field("OwnerRelation", &EntityModule::OwnerRelation)
      .Field("Children", &EntityModule::Children)
      .Method("Clone", &EntityModule::Clone);
}

}  // namespace vorn::gentypes

// These stand outside the namespace and use full names. Each one matches a
// VORN_GOTEMPLATE_EXTERN_RECORD line in the header, so the two lists have to change together.
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleFlags);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::RowEntityModuleMapDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleMapDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleRelationMapDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleVarFlags);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleVarDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleCollectionDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleQueryDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleDef);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleValue);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleQueryCondition);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModuleQuery);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityCRUDChild);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::EntityModule);
