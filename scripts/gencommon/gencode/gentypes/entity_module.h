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

void BindRecord(gotemplate::Binding<EntityModuleFlags>& b);
void BindRecord(gotemplate::Binding<RowEntityModuleMapDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleMapDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleRelationMapDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleVarFlags>& b);
void BindRecord(gotemplate::Binding<EntityModuleVarDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleCollectionDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleQueryDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleDef>& b);
void BindRecord(gotemplate::Binding<EntityModuleValue>& b);
void BindRecord(gotemplate::Binding<EntityModuleQueryCondition>& b);
void BindRecord(gotemplate::Binding<EntityModuleQuery>& b);
void BindRecord(gotemplate::Binding<EntityCRUDChild>& b);
void BindRecord(gotemplate::Binding<EntityModule>& b);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleFlags);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::RowEntityModuleMapDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleMapDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleRelationMapDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleVarFlags);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleVarDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleCollectionDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleQueryDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleDef);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleValue);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleQueryCondition);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModuleQuery);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityCRUDChild);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::EntityModule);
