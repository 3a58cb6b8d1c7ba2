/*
 * Builds and derives entities, and reads them back in a stable order. Entries enter either one at
 * a time through the adding methods, which raise on a taken name, or in bulk through a derivation,
 * which works on a copy and settles clashes by mode. Both paths register each new key in Keys
 * before filling the map, which is how a property and a relation are kept from sharing a name.
 * Constraints and the label are checked against the maps, so the fields they name must be added
 * first. The bindings at the end expose the records and the reading methods to templates.
 */
#include "scripts/gencommon/gencode/gentypes/structure.h"

#include <fmt/format.h>

#include <utility>

#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"

namespace vorn::gentypes {
namespace {

// Decides what happens when a given entry meets one of the same kind and InnerName: replace it,
// raise, or keep the held one.
enum class Derivation { kOverwrite, kExtend, kComplete };

bool ByInnerName(const auto& a, const auto& b) { return a.Name.InnerName < b.Name.InnerName; }

// Applies one given entry to `held` (the map of its kind) the way `mode` derives: `kind` names
// the kind in the extension failure, `source` is the receiver's PascalCase name.
template <class Map, class Entry>
void Apply(Derivation mode, Map& held, gencomm::SymbolSet& keys, const Entry& entry,
           std::string_view kind, std::string_view source) {
  // The lookup sees entries added earlier in the same call too. If two given properties share an
  // InnerName, kOverwrite ends with the last, kComplete with the first, and kExtend raises even
  // when the source held neither.
  const auto it = held.find(entry.Name.InnerName);
  if (it != held.end()) {
    switch (mode) {
      case Derivation::kOverwrite:
        // Keys is left alone because the held entry was registered when it was added, and the map
        // key stays the same.
        it->second = entry;
        return;
      case Derivation::kExtend:
        throw Panic(fmt::format("{} {} is duplicated in extension of {} structure", kind,
                                entry.Name.CamelCase, source));
      case Derivation::kComplete:
        return;
    }
  }
  // The lookup above covers one kind only. Keys spans both, so this call raises when the other
  // kind holds the name, and it does so before the map changes.
  keys.Add(entry.Name.Key);
  held.emplace(entry.Name.InnerName, entry);
}

Structure Derive(const Structure& source, Derivation mode, std::string_view name,
                 std::span<const Property> properties, std::span<const Relation> relations) {
  // Everything not overridden comes along with the copy, including Doc, Label, constraints and
  // modules. Derivation never removes an entry, so a label or constraint that was valid in the
  // source still finds its fields. A raise discards only this copy.
  Structure derived = source;
  derived.Name = gencomm::NameFromUnderscore(name);
  for (const Property& p : properties) {
    Apply(mode, derived.Properties, derived.Keys, p, "property", source.Name.PascalCase);
  }
  for (const Relation& r : relations) {
    Apply(mode, derived.Relations, derived.Keys, r, "relation", source.Name.PascalCase);
  }
  return derived;
}

// The prefix keeps the kinds apart in one set: "email" becomes "property:email" or
// "relation:email".
std::string FieldPair(bool is_relation, std::string_view inner_name) {
  return std::string(is_relation ? "relation:" : "property:") + std::string(inner_name);
}

}  // namespace

Structure NewStructure(std::string_view name, std::span<const Property> properties) {
  Structure s;
  // The name must be set before the properties are added, because the duplicate message quotes it.
  s.Name = gencomm::NameFromUnderscore(name);
  s.AddProperties(properties);
  return s;
}

void Structure::AddProperty(Property property) {
  if (Properties.contains(property.Name.InnerName)) {
    throw Panic(fmt::format("name {} is duplicated for {} structure", property.Name.CamelCase,
                            Name.PascalCase));
  }
  // Raises if a relation holds the key; coming before the insertion, it leaves Properties
  // unchanged in that case.
  Keys.Add(property.Name.Key);
  // The key is copied out first, since the property that holds it is moved in the next statement.
  std::string key = property.Name.InnerName;
  Properties.emplace(std::move(key), std::move(property));
}

void Structure::AddProperties(std::span<const Property> properties) {
  // Not all or nothing: when one property raises, those before it stay added.
  for (const Property& p : properties) AddProperty(p);
}

void Structure::AddRelation(Relation relation) {
  if (Relations.contains(relation.Name.InnerName)) {
    throw Panic(fmt::format("name {} of relation is duplicated for {} structure",
                            relation.Name.CamelCase, Name.PascalCase));
  }
  // Same order as for properties: a clash with a property raises here, before Relations changes.
  Keys.Add(relation.Name.Key);
  std::string key = relation.Name.InnerName;
  Relations.emplace(std::move(key), std::move(relation));
}

void Structure::AddRelations(std::span<const Relation> relations) {
  for (const Relation& r : relations) AddRelation(r);
}

Status Structure::AddUniqueConstraint(std::span<const std::string> fields) {
  if (fields.size() < 2) {
    return FailInvalid("unique constraint on {} must contain at least two fields", Name.PascalCase);
  }
  // The constraint is built aside and appended only after the last field passes, so a failure
  // midway leaves UniqueConstraints as it was.
  UniqueConstraint constraint;
  std::set<std::string, std::less<>> seen;
  for (const std::string& field : fields) {
    gencomm::Name name = gencomm::NameFromUnderscore(field);
    // Repeats are judged after name conversion, so two spellings that give the same InnerName
    // count as one field given twice.
    if (!seen.insert(name.InnerName).second) {
      return FailInvalid("unique constraint field {} is duplicated", gosem::Quote(field));
    }
    const bool is_property = Properties.contains(name.InnerName);
    const bool is_relation = Relations.contains(name.InnerName);
    if (!is_property && !is_relation) {
      return FailInvalid("unique constraint field {} does not exist on {}", gosem::Quote(field),
                         Name.PascalCase);
    }
    constraint.Fields.push_back(UniqueConstraintField{std::move(name), is_relation});
  }
  UniqueConstraints.push_back(std::move(constraint));
  return {};
}

Status Structure::SetLabel(std::string_view key) {
  // Unlike constraint fields, the key is not converted, so callers must pass the InnerName itself.
  // An empty key skips the lookup and clears the label; a failed lookup keeps the old one.
  if (!key.empty() && !Properties.contains(key) && !Relations.contains(key)) {
    return FailInvalid("label field {} not found in {} structure", gosem::Quote(key),
                       Name.InnerName);
  }
  Label = std::string(key);
  return {};
}

Structure Structure::NewOverwrited(std::string_view name, std::span<const Property> properties,
                                   std::span<const Relation> relations) const {
  return Derive(*this, Derivation::kOverwrite, name, properties, relations);
}

Structure Structure::NewExtended(std::string_view name, std::span<const Property> properties,
                                 std::span<const Relation> relations) const {
  return Derive(*this, Derivation::kExtend, name, properties, relations);
}

Structure Structure::NewCompleted(std::string_view name, std::span<const Property> properties,
                                  std::span<const Relation> relations) const {
  return Derive(*this, Derivation::kComplete, name, properties, relations);
}

bool Structure::HasUniqueConstraint(std::span<const UniqueConstraintField> fields) const {
  std::set<std::string, std::less<>> given;
  for (const auto& f : fields) given.insert(FieldPair(f.IsRelation, f.Name.InnerName));
  return std::ranges::any_of(UniqueConstraints, [&](const UniqueConstraint& c) {
    // Constraint fields are distinct, so equal sizes plus containment mean the same set. Repeats
    // in the argument cannot cause a false match: a, a, b has size 3 but yields two pairs, too few
    // to cover a three-field constraint.
    return c.Fields.size() == fields.size() &&
           std::ranges::all_of(c.Fields, [&](const UniqueConstraintField& f) {
             return given.contains(FieldPair(f.IsRelation, f.Name.InnerName));
           });
  });
}

// Compares property names, not their types. It scans because the map is keyed by InnerName rather
// than SnakeCase.
bool Structure::HasType(std::string_view snake_name) const {
  return std::ranges::any_of(
      Properties, [&](const auto& entry) { return entry.second.Name.SnakeCase == snake_name; });
}

Property Structure::LabelProperty() const {
  if (Label.empty()) throw Panic(fmt::format("Label is not defined for entity {}", Name.Key));
  // A label may name a relation, which SetLabel accepts, so a miss here is normal and gives an
  // empty Property instead of raising.
  const auto it = Properties.find(Label);
  return it == Properties.end() ? Property{} : it->second;
}

std::vector<Property> Structure::ListProperties() const {
  std::vector<Property> listed;
  for (const auto& group : SimpleGroups(Properties)) {
    for (const Property& p : group) {
      if (p.Flags.List) listed.push_back(p);
    }
  }
  return listed;
}

std::vector<gentypes::Type> Structure::UniquePropertyTypes() const {
  std::map<std::string, const gentypes::Type*, std::less<>> by_name;
  // The first insertion wins, so when several properties share a type name, the type comes from
  // the one with the lowest InnerName. The pointers refer into Properties, which does not change
  // during the call.
  for (const auto& [key, p] : Properties) by_name.emplace(p.Type.Name.InnerName, &p.Type);
  std::vector<gentypes::Type> types;
  types.reserve(by_name.size());
  for (const auto& [name, type] : by_name) types.push_back(*type);
  return types;
}

std::vector<std::vector<Property>> SimpleGroups(const PropertyMap& properties) {
  // With keys "age", "id" and "name" the result is {id}, {age, name}. Without "id" the first group
  // is still present but empty, so positions stay fixed.
  const std::vector<std::string> id_group[] = {{"id"}};
  return GroupAndOrder(properties, id_group, ByInnerName<Property, Property>);
}

std::vector<std::vector<Relation>> SimpleRelationGroups(const RelationMap& relations) {
  const std::vector<std::string> id_group[] = {{"id"}};
  return GroupAndOrder(relations, id_group, ByInnerName<Relation, Relation>);
}

std::vector<Property> PersistProperties(std::span<const Property> properties,
                                        const Structure& structure) {
  std::vector<Property> kept;
  std::set<std::string, std::less<>> seen;
  std::set<std::string, std::less<>> groups;
  for (const Property& p : properties) {
    if (!seen.insert(p.Name.InnerName).second) continue;
    // Only groups of the given properties are collected, so a checkbox is not pulled in for a
    // group the form leaves out.
    if (p.Group != nullptr) groups.insert(p.Group->Name.InnerName);
    kept.push_back(p);
  }
  // Properties iterates by InnerName, the order the checkboxes are appended in.
  for (const auto& [key, p] : structure.Properties) {
    if (p.Group == nullptr || p.Group->Checkbox.empty()) continue;
    // The checkbox property must itself belong to the group: for a group with snake name
    // "address", only its member "address_checkbox" passes.
    if (p.Name.SnakeCase != p.Group->Name.SnakeCase + "_checkbox") continue;
    if (!groups.contains(p.Group->Name.InnerName)) continue;
    // Skips a checkbox that was already among the given properties, which keeps its earlier
    // position.
    if (seen.insert(p.Name.InnerName).second) kept.push_back(p);
  }
  return kept;
}

const Structure& RelationTarget(const Relation& relation) {
  // One shared empty structure stands in for a null target, so a reference can be returned without
  // dangling. A reference to a real target lasts only while something still owns that target.
  static const NoDestructor<Structure> kNone;
  return relation.To != nullptr ? *relation.To : *kNone;
}

}  // namespace vorn::gentypes

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<PropertyFlags>& b) {
  // Bound names are plain strings, so renaming a C++ member does not change the name given here.
  b.Name("gentypes.PropertyFlags")
      .Field("Required", &PropertyFlags::Required)
      .Field("Unique", &PropertyFlags::Unique)
      .Field("System", &PropertyFlags::System)
      .Field("List", &PropertyFlags::List);
}

void BindRecord(gotemplate::Binding<PropertyGroup>& b) {
  b.Name("gentypes.PropertyGroup")
      .Field("Name", &PropertyGroup::Name)
      .Field("Label", &PropertyGroup::Label)
      .Field("Checkbox", &PropertyGroup::Checkbox)
      .Field("Optional", &PropertyGroup::Optional);
}

void BindRecord(gotemplate::Binding<Property>& b) {
  b.Name("gentypes.Property")
      .Field("Name", &Property::Name)
      .Field("Type", &Property::Type)
      .Field("Doc", &Property::Doc)
      .Field("Flags", &Property::Flags)
      .Field("Perms", &Property::Perms)
      .Field("Group", &Property::Group);
}

void BindRecord(gotemplate::Binding<RelationFlags>& b) {
  b.Name("gentypes.RelationFlags")
      .Field("OnRemove", &RelationFlags::OnRemove)
      .Field("System", &RelationFlags::System)
      .Field("Required", &RelationFlags::Required);
}

void BindRecord(gotemplate::Binding<Relation>& b) {
  b.Name("gentypes.Relation")
      .Field("Name", &Relation::Name)
      .Field("Doc", &Relation::Doc)
      .Field("Flags", &Relation::Flags)
      .Field("To", [](const Relation& r) -> const Structure& { return RelationTarget(r); })
      .Field("Perms", &Relation::Perms);
}

void BindRecord(gotemplate::Binding<UniqueConstraintField>& b) {
  b.Name("gentypes.UniqueConstraintField")
      .Field("Name", &UniqueConstraintField::Name)
      .Field("IsRelation", &UniqueConstraintField::IsRelation);
}

void BindRecord(gotemplate::Binding<UniqueConstraint>& b) {
  b.Name("gentypes.UniqueConstraint").Field("Fields", &UniqueConstraint::Fields);
}

void BindRecord(gotemplate::Binding<Structure>& b) {
  b.Name("gentypes.Structure")
      .Field("Name", &Structure::Name)
      .Field("Doc", &Structure::Doc)
      .Field("Label", &Structure::Label)
      .Field("Keys", &Structure::Keys)
      .Field("Properties", &Structure::Properties)
      .Field("Relations", &Structure::Relations)
      .Field("UniqueConstraints", &Structure::UniqueConstraints)
      .Field("Modules", &Structure::Modules)
      .Method("HasUniqueConstraint",
              [](const Structure& s, gotemplate::Variadic<UniqueConstraintField> fields) {
                // The named vector keeps the arguments alive while the method reads them through a
                // span.
                const std::vector<UniqueConstraintField> given = fields.ToVector();
                return s.HasUniqueConstraint(given);
              })
      .Method("HasType", &Structure::HasType)
      .Method("LabelProperty", &Structure::LabelProperty)
      .Method("ListProperties", &Structure::ListProperties)
      .Method("UniquePropertyTypes", &Structure::UniquePropertyTypes);
}

}  // namespace vorn::gentypes

// These lines match the extern record lines of the header one for one; keep both lists in step.
VORN_GOTEMPLATE_RECORD(vorn::gentypes::PropertyFlags);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::PropertyGroup);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Property);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::RelationFlags);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Relation);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::UniqueConstraintField);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::UniqueConstraint);
VORN_GOTEMPLATE_RECORD(vorn::gentypes::Structure);
