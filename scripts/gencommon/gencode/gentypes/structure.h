#pragma once
// Entities of the generation model: a Structure with its typed properties, relations to other
// entities, unique constraints and label field, the three ways of deriving one entity from
// another, and the ordered views generators read (properties "id" first, then by name).

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gencomm/iterator.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gencomm/symbol_set.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

struct Structure;
struct EntityModule;

struct PropertyFlags {
  /// The property must have a value.
  bool Required = false;
  /// Its value is unique among the entity's records.
  bool Unique = false;
  /// Set by the application, not edited by users.
  bool System = false;
  /// Shown in entity lists.
  bool List = false;
};

/// Related properties shown together. A group with a Checkbox label has, among the entity's
/// properties, a required bool property named with the group's snake name and "_checkbox".
struct PropertyGroup {
  gencomm::Name Name;
  /// The group's title.
  std::string Label;
  /// The label of the checkbox that shows the group; empty for a group without one.
  std::string Checkbox;
  /// The group starts closed.
  bool Optional = false;
};

struct Property {
  gencomm::Name Name;
  gentypes::Type Type;
  std::string Doc;
  PropertyFlags Flags;
  NodePermissions Perms;
  /// The group the property belongs to, or null; the properties of one group share the record.
  std::shared_ptr<const PropertyGroup> Group;
};

struct RelationFlags {
  /// The target is removed when the record is deleted.
  bool OnRemove = false;
  bool System = false;
  bool Required = false;
};

struct Relation {
  gencomm::Name Name;
  std::string Doc;
  RelationFlags Flags;
  /// The target entity as it stood when the relation was made (a copy of it: later changes to
  /// the target in the model never reach it). Null only in a default-constructed relation.
  std::shared_ptr<const Structure> To;
  NodePermissions Perms;
};

struct UniqueConstraintField {
  /// Built from the field as written in the constraint, not copied from the property.
  gencomm::Name Name;
  /// The field is a relation; otherwise a property.
  bool IsRelation = false;
};

/// Fields whose values are unique together: at least two, none twice, in the order given.
struct UniqueConstraint {
  std::vector<UniqueConstraintField> Fields;
};

using PropertyMap = std::map<std::string, Property, std::less<>>;
using RelationMap = std::map<std::string, Relation, std::less<>>;
using PropertyMapIterator = gencomm::MapIterator<PropertyMap>;
using RelationMapIterator = gencomm::MapIterator<RelationMap>;

/// One entity. Every entry of Properties and Relations is stored under its own InnerName and its
/// Key is in Keys, so a property and a relation never share a name. A copy owns its keys, maps
/// and constraints; copies share only the immutable targets of relations and property groups.
struct Structure {
  gencomm::Name Name;
  /// Optional English description.
  std::string Doc;
  /// The InnerName of the property or relation that labels a record; empty when none is set.
  std::string Label;
  gencomm::SymbolSet Keys;
  PropertyMap Properties;
  RelationMap Relations;
  /// In the order they were added.
  std::vector<UniqueConstraint> UniqueConstraints;
  /// The entity modules attached to the entity, by module key.
  std::map<std::string, EntityModule, std::less<>> Modules;

  /// Raises vorn::Panic with "name %s is duplicated for %s structure" for a property name that
  /// is taken, and with "duplicate value detected: %q" for a name a relation holds.
  void AddProperty(Property property);
  void AddProperties(std::span<const Property> properties);
  /// Raises vorn::Panic with "name %s of relation is duplicated for %s structure" for a relation
  /// name that is taken, and with "duplicate value detected: %q" for a name a property holds.
  void AddRelation(Relation relation);
  void AddRelations(std::span<const Relation> relations);

  /// Appends a constraint over the named properties and relations. Fails (changing nothing)
  /// for fewer than two names, a name given twice (by InnerName) or a name the entity does not
  /// hold; raises vorn::Panic for a name that does not start with a letter.
  [[nodiscard]] Status AddUniqueConstraint(std::span<const std::string> fields);
  /// Sets Label to `key`, an inner name looked up exactly as given; the empty key clears it.
  [[nodiscard]] Status SetLabel(std::string_view key);

  /// Copies named `name` with the given properties, then relations, applied by InnerName: a held
  /// entry of the same kind is replaced (NewOverwrited), is refused with a raised failure
  /// (NewExtended) or stays (NewCompleted); a new one is added. A name that the other kind
  /// holds raises "duplicate value detected: %q". The receiver is left unchanged.
  Structure NewOverwrited(std::string_view name, std::span<const Property> properties,
                          std::span<const Relation> relations) const;
  Structure NewExtended(std::string_view name, std::span<const Property> properties,
                        std::span<const Relation> relations) const;
  Structure NewCompleted(std::string_view name, std::span<const Property> properties,
                         std::span<const Relation> relations) const;

  /// Whether some constraint holds exactly these fields (kind and InnerName), in any order.
  bool HasUniqueConstraint(std::span<const UniqueConstraintField> fields) const;
  /// Whether some property's snake name is `snake_name`.
  bool HasType(std::string_view snake_name) const;
  /// The property named by Label; an empty Property when the label names a relation. Raises
  /// vorn::Panic with "Label is not defined for entity %s" when no label is set.
  Property LabelProperty() const;
  /// The properties flagged List: "id" first, then by InnerName.
  std::vector<Property> ListProperties() const;
  /// One type for each distinct type InnerName among the properties, sorted by it.
  std::vector<gentypes::Type> UniquePropertyTypes() const;
  /// Walks over Properties and Relations; the structure must outlive the iterator.
  PropertyMapIterator PropertyIterator() const { return PropertyMapIterator(Properties); }
  RelationMapIterator RelationIterator() const { return RelationMapIterator(Relations); }
};

/// NewStructure: a structure named NameFromUnderscore(name) (which raises vorn::Panic for a
/// name that does not start with a letter) holding `properties`, added in order.
Structure NewStructure(std::string_view name, std::span<const Property> properties = {});

/// For each key group in order, the entries of `entries` it lists (a key listed twice adds its
/// entry twice) sorted by `less`, also when empty; then every entry no group listed, sorted.
/// The result has one group more than `key_groups`.
template <class V, class Less>
std::vector<std::vector<V>> GroupAndOrder(const std::map<std::string, V, std::less<>>& entries,
                                          std::span<const std::vector<std::string>> key_groups,
                                          Less less) {
  std::vector<std::vector<V>> groups;
  groups.reserve(key_groups.size() + 1);
  std::set<std::string, std::less<>> used;
  for (const auto& keys : key_groups) {
    std::vector<V> group;
    for (const auto& key : keys) {
      const auto it = entries.find(key);
      if (it == entries.end()) continue;
      group.push_back(it->second);
      used.insert(key);
    }
    std::sort(group.begin(), group.end(), less);
    groups.push_back(std::move(group));
  }
  std::vector<V> rest;
  for (const auto& [key, value] : entries) {
    if (!used.contains(key)) rest.push_back(value);
  }
  std::sort(rest.begin(), rest.end(), less);
  groups.push_back(std::move(rest));
  return groups;
}

/// Two groups: the property stored under "id" (or none), then the others by InnerName.
std::vector<std::vector<Property>> SimpleGroups(const PropertyMap& properties);
/// Two groups: the relation stored under "id" (or none), then the others by InnerName.
std::vector<std::vector<Relation>> SimpleRelationGroups(const RelationMap& relations);

/// The properties a form saves: `properties` without repeats (by InnerName), then the checkbox
/// property of every checkbox group one of them belongs to, unless it was already given.
std::vector<Property> PersistProperties(std::span<const Property> properties,
                                        const Structure& structure);

}  // namespace vorn::gentypes

// Completes EntityModule, which Structure holds by value.
#include "scripts/gencommon/gencode/gentypes/entity_module.h"

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<PropertyFlags>& b);
void BindRecord(gotemplate::Binding<PropertyGroup>& b);
void BindRecord(gotemplate::Binding<Property>& b);
void BindRecord(gotemplate::Binding<RelationFlags>& b);

/// The target of a relation as a Structure value (Go holds it by value); an empty structure
/// for a relation without one.
const Structure& RelationTarget(const Relation& relation);

void BindRecord(gotemplate::Binding<Relation>& b);
void BindRecord(gotemplate::Binding<UniqueConstraintField>& b);
void BindRecord(gotemplate::Binding<UniqueConstraint>& b);
void BindRecord(gotemplate::Binding<Structure>& b);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::PropertyFlags);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::PropertyGroup);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Property);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::RelationFlags);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Relation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::UniqueConstraintField);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::UniqueConstraint);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::Structure);
