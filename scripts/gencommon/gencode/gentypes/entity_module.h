#pragma once
// Entity modules: the definition of a module type (which lists, field maps, typed variables,
// nested collections and queries an instance needs) and one module attached to an entity, with
// those slots filled by the entity's own properties, relations, values and query conditions.
//
// Every container here holds its elements by value (a query owns its condition tree), so a copy
// of an EntityModule is independent of its source at every level; only property groups and
// relation targets, which are never changed, stay shared.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

struct EntityModuleFlags {
  /// The list must be supplied.
  bool Required = false;
};

/// One mapped field of a module.
struct RowEntityModuleMapDef {
  /// The instance must map the field.
  bool Required = false;
  /// The entity property used when the instance does not map the field.
  std::string DefaultPropertyName;
  /// The type the mapped property must have; an empty type accepts any.
  gentypes::Type Type;
};

struct EntityModuleMapDef {
  TextMap<RowEntityModuleMapDef> Field;
  /// An instance may add fields of its own beyond those defined.
  bool Extendable = false;
};

struct EntityModuleRelationMapDef {
  TextMap<RowEntityModuleMapDef> Field;
};

struct EntityModuleVarFlags {
  bool Required = false;
};

/// One typed variable; its flags are embedded, so templates read `.Required` on it directly.
struct EntityModuleVarDef {
  gentypes::Type Type;
  std::string Default;
  /// A default was declared (it may be the empty text).
  bool HasDefault = false;
  gentypes::EntityModuleVarFlags EntityModuleVarFlags;
};

struct EntityModuleCollectionDef {
  /// The module types allowed in the collection.
  std::vector<std::string> Types;
  /// The collection must not be empty.
  bool Required = false;
};

struct EntityModuleQueryDef {
  bool Required = false;
};

/// The definition of one entity module type, kept under its type name.
struct EntityModuleDef {
  TextMap<EntityModuleFlags> PropertyList;
  TextMap<EntityModuleFlags> RelationList;
  TextMap<EntityModuleMapDef> PropertyMap;
  TextMap<EntityModuleRelationMapDef> RelationMap;
  TextMap<EntityModuleVarDef> PropertyVars;
  TextMap<EntityModuleCollectionDef> Modules;
  /// Keyed by query contract: "for", "list", "count", "value" or "series".
  TextMap<EntityModuleQueryDef> Queries;
  /// An instance must name an owner relation.
  bool OwnerRelationRequired = false;
  /// An instance may declare nested CRUD children.
  bool ChildrenAllowed = false;
};

/// A variable's value: its type and the value's cleaned text.
struct EntityModuleValue {
  gentypes::Type Type;
  std::string Value;
};

/// One node of a query condition tree.
struct EntityModuleQueryCondition {
  /// "and", "or" (operands in Conditions), "eq", "notnull", "gte", "lt" or "in".
  std::string Operator;
  std::string Field;
  std::string Relation;
  std::string Value;
  /// The values of "in".
  std::vector<std::string> Values;
  /// "literal" (Value is the value) or "context" (Value names a value of the request context).
  std::string ValueSource;
  std::vector<EntityModuleQueryCondition> Conditions;
};

struct EntityModuleQuery {
  /// The root of the condition tree, owned by the query; empty when the query has none.
  std::optional<EntityModuleQueryCondition> Where;
};

/// One nested CRUD child as declared.
struct EntityCRUDChild {
  /// The child's alias.
  std::string Name;
  /// The child entity's name.
  std::string Entity;
  /// The relation on the child entity that points to its parent.
  std::string Relation;
  /// Keyed by "list" or "persist": lists of field names.
  TextMap<std::vector<std::string>> PropertyList;
  TextMap<std::vector<std::string>> RelationList;
  TextMap<EntityCRUDChild> Children;
};

/// One entity module attached to an entity, kept in the entity's Modules under its key.
struct EntityModule {
  /// The key of its EntityModuleDef, such as "crud" or "my_crud".
  std::string Type;
  TextMap<std::vector<gentypes::Property>> PropertyList;
  TextMap<std::vector<gentypes::Relation>> RelationList;
  TextMap<TextMap<gentypes::Property>> PropertyMap;
  TextMap<TextMap<gentypes::Relation>> RelationMap;
  /// The module's variables by name.
  TextMap<EntityModuleValue> Property;
  /// Collection name to module name to nested module.
  TextMap<TextMap<EntityModule>> Modules;
  /// Keyed by query contract.
  TextMap<EntityModuleQuery> Queries;
  /// The entity's relation to the user entity owning each record; empty when there is none.
  std::string OwnerRelation;
  /// The nested CRUD children as declared.
  TextMap<EntityCRUDChild> Children;

  /// The variable stored under `name` and true; an empty value and false when it is missing.
  std::pair<EntityModuleValue, bool> Value(std::string_view name) const;
  /// A deep copy: new maps and lists at every level, nested modules, condition trees and
  /// children included. Property groups and relation targets stay shared.
  EntityModule Clone() const;
};

/// The value stored under `name` in `values` and true; an empty value and false when missing.
std::pair<EntityModuleValue, bool> FindModuleValue(const TextMap<EntityModuleValue>& values,
                                                   std::string_view name);

// ---- template bindings ------------------------------------------------------------------------

inline void BindRecord(gotemplate::Binding<EntityModuleFlags>& b) {
  b.Name("gentypes.EntityModuleFlags").Field("Required", &EntityModuleFlags::Required);
}

inline void BindRecord(gotemplate::Binding<RowEntityModuleMapDef>& b) {
  b.Name("gentypes.RowEntityModuleMapDef")
      .Field("Required", &RowEntityModuleMapDef::Required)
      .Field("DefaultPropertyName", &RowEntityModuleMapDef::DefaultPropertyName)
      .Field("Type", &RowEntityModuleMapDef::Type);
}

inline void BindRecord(gotemplate::Binding<EntityModuleMapDef>& b) {
  b.Name("gentypes.EntityModuleMapDef")
      .Field("Field", &EntityModuleMapDef::Field)
      .Field("Extendable", &EntityModuleMapDef::Extendable);
}

inline void BindRecord(gotemplate::Binding<EntityModuleRelationMapDef>& b) {
  b.Name("gentypes.EntityModuleRelationMapDef").Field("Field", &EntityModuleRelationMapDef::Field);
}

inline void BindRecord(gotemplate::Binding<EntityModuleVarFlags>& b) {
  b.Name("gentypes.EntityModuleVarFlags").Field("Required", &EntityModuleVarFlags::Required);
}

inline void BindRecord(gotemplate::Binding<EntityModuleVarDef>& b) {
  b.Name("gentypes.EntityModuleVarDef")
      .Field("Type", &EntityModuleVarDef::Type)
      .Field("Default", &EntityModuleVarDef::Default)
      .Field("HasDefault", &EntityModuleVarDef::HasDefault)
      .Field("EntityModuleVarFlags", &EntityModuleVarDef::EntityModuleVarFlags)
      // The embedded record's field, promoted as Go promotes it.
      .Method("Required",
              [](const EntityModuleVarDef& d) { return d.EntityModuleVarFlags.Required; });
}

inline void BindRecord(gotemplate::Binding<EntityModuleCollectionDef>& b) {
  b.Name("gentypes.EntityModuleCollectionDef")
      .Field("Types", &EntityModuleCollectionDef::Types)
      .Field("Required", &EntityModuleCollectionDef::Required);
}

inline void BindRecord(gotemplate::Binding<EntityModuleQueryDef>& b) {
  b.Name("gentypes.EntityModuleQueryDef").Field("Required", &EntityModuleQueryDef::Required);
}

inline void BindRecord(gotemplate::Binding<EntityModuleDef>& b) {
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

inline void BindRecord(gotemplate::Binding<EntityModuleValue>& b) {
  b.Name("gentypes.EntityModuleValue")
      .Field("Type", &EntityModuleValue::Type)
      .Field("Value", &EntityModuleValue::Value);
}

inline void BindRecord(gotemplate::Binding<EntityModuleQueryCondition>& b) {
  b.Name("gentypes.EntityModuleQueryCondition")
      .Field("Operator", &EntityModuleQueryCondition::Operator)
      .Field("Field", &EntityModuleQueryCondition::Field)
      .Field("Relation", &EntityModuleQueryCondition::Relation)
      .Field("Value", &EntityModuleQueryCondition::Value)
      .Field("Values", &EntityModuleQueryCondition::Values)
      .Field("ValueSource", &EntityModuleQueryCondition::ValueSource)
      .Field("Conditions", &EntityModuleQueryCondition::Conditions);
}

inline void BindRecord(gotemplate::Binding<EntityModuleQuery>& b) {
  b.Name("gentypes.EntityModuleQuery").Field("Where", &EntityModuleQuery::Where);
}

inline void BindRecord(gotemplate::Binding<EntityCRUDChild>& b) {
  b.Name("gentypes.EntityCRUDChild")
      .Field("Name", &EntityCRUDChild::Name)
      .Field("Entity", &EntityCRUDChild::Entity)
      .Field("Relation", &EntityCRUDChild::Relation)
      .Field("PropertyList", &EntityCRUDChild::PropertyList)
      .Field("RelationList", &EntityCRUDChild::RelationList)
      .Field("Children", &EntityCRUDChild::Children);
}

inline void BindRecord(gotemplate::Binding<EntityModule>& b) {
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
