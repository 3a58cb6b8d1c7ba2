/*
 * Checks the nested crud children that entities declare, before anything relies on the hierarchy.
 * ValidateNestedCRUD indexes the entities by inner name and starts a walk at each one whose crud
 * module has children. ValidateChildren and ValidateChild then call each other down the levels,
 * sharing a path of the entities now open, which serves to find cycles and to bound the depth. The
 * first problem found ends the check and is returned.
 */
#include "scripts/sservices/smodel/nested_crud_check.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/sservices/smodel/relation_list.h"

namespace vorn::smodel {
namespace {

using gentypes::EntityCRUDChild;
using gentypes::Structure;
using gentypes::TextMap;

using EntitiesByName = std::map<std::string, const Structure*, std::less<>>;
using Path = std::set<std::string, std::less<>>;

constexpr std::array<std::string_view, 2> kMasks = {"list", "persist"};

// The inner name a stored name stands for (letters and digits, lower-cased). Computed without
// NameFromUnderscore, so a stored name that does not start with a letter simply matches
// nothing instead of raising.
std::string InnerName(std::string_view name) { return NormalizeEntityLookupName(name); }

std::optional<gentypes::EntityModule> CrudModule(const Structure& entity) {
  auto [module, found] = gentypes::ModuleForType(entity, "crud");
  // The move is spelled out because a structured binding is not moved implicitly on return.
  if (!found) return std::nullopt;
  return std::move(module);
}

// The names of one mask: the child's own when it gives the mask, else the inner names of the
// crud module's entries; nullopt when neither has it.
template <class Entry>
std::optional<std::vector<std::string>> MaskNames(const TextMap<std::vector<std::string>>& given,
                                                  const TextMap<std::vector<Entry>>* fallback,
                                                  std::string_view mask) {
  // A mask the child gives wins even when its list is empty; the two sources are not merged.
  if (const auto it = given.find(mask); it != given.end()) return it->second;
  if (fallback == nullptr) return std::nullopt;
  std::vector<std::string> names;
  // With a crud module that lacks this mask the result is an empty list and not nullopt.
  // ValidateChildMasks refuses both for properties, and for relations both mean there is nothing
  // to check.
  if (const auto it = fallback->find(mask); it != fallback->end()) {
    for (const Entry& entry : it->second) names.push_back(entry.Name.InnerName);
  }
  return names;
}

// The relation names of the "list" and "persist" masks that apply to the child; a mask
// neither the child nor its entity's crud module has is absent.
std::map<std::string, std::vector<std::string>> EffectiveRelationNames(
    const EntityCRUDChild& child, const std::optional<gentypes::EntityModule>& crud) {
  std::map<std::string, std::vector<std::string>> masks;
  for (const std::string_view mask : kMasks) {
    auto names = MaskNames(child.RelationList, crud ? &crud->RelationList : nullptr, mask);
    if (names) masks.emplace(mask, std::move(*names));
  }
  return masks;
}

// The fallback is chosen mask by mask: a child that gives "list" but not "persist" is checked with
// its own list and the crud module's persist names. Property lists are required, relation lists
// are optional.
Status ValidateChildMasks(std::string_view child_name, const Structure& parent,
                          const Structure& entity, const EntityCRUDChild& child,
                          const std::optional<gentypes::EntityModule>& crud) {
  const std::string& p = parent.Name.SnakeCase;
  for (const std::string_view mask : kMasks) {
    const auto names = MaskNames(child.PropertyList, crud ? &crud->PropertyList : nullptr, mask);
    if (!names || names->empty()) {
      return FailInvalid("entity {} child {} requires property list {} or a child crud fallback",
                         gosem::Quoted(p), gosem::Quoted(child_name), gosem::Quoted(mask));
    }
    for (const std::string& name : *names) {
      if (!entity.Properties.contains(InnerName(name))) {
        return FailInvalid("entity {} child {} property {} does not exist on {}", gosem::Quoted(p),
                           gosem::Quoted(child_name), gosem::Quoted(name),
                           gosem::Quoted(entity.Name.SnakeCase));
      }
    }
  }
  const std::string scope = InnerName(child.Relation);
  for (const auto& [mask, names] : EffectiveRelationNames(child, crud)) {
    for (const std::string& name : names) {
      const std::string inner = InnerName(name);
      // The scope relation is the one that ties the child to its parent, so it may not also be a
      // configurable field. Inner names are compared, so "parent_id" and "ParentID" count as the
      // same relation.
      if (inner == scope) {
        return FailInvalid(
            "entity {} child {} scope relation {} cannot be configured as a relation field",
            gosem::Quoted(p), gosem::Quoted(child_name), gosem::Quoted(name));
      }
      const auto it = entity.Relations.find(inner);
      if (it == entity.Relations.end()) {
        return FailInvalid("entity {} child {} relation {} does not exist on {}", gosem::Quoted(p),
                           gosem::Quoted(child_name), gosem::Quoted(name),
                           gosem::Quoted(entity.Name.SnakeCase));
      }
      const Structure& target = gentypes::RelationTarget(it->second);
      if (target.Label.empty()) {
        return FailInvalid("entity {} child {} relation {} target {} requires a label",
                           gosem::Quoted(p), gosem::Quoted(child_name), gosem::Quoted(name),
                           gosem::Quoted(target.Name.SnakeCase));
      }
    }
  }
  return Ok();
}

// Declared ahead because ValidateChild and ValidateChildren call each other.
Status ValidateChildren(const TextMap<EntityCRUDChild>& children, const EntitiesByName& entities,
                        Path& path, const Structure& parent);

Status ValidateChild(std::string_view child_name, const EntityCRUDChild& child,
                     const EntitiesByName& entities, Path& path, const Structure& parent) {
  const std::string& p = parent.Name.SnakeCase;
  const std::string_view trimmed = gosem::TrimSpace(child_name);
  // Trimming serves the test only, so " new " is refused as well and the message quotes the name
  // as given. Case counts: "New" passes.
  if (trimmed.empty() || trimmed == "new" || trimmed == "relation-options") {
    return FailInvalid("entity {} has invalid nested crud child name {}", gosem::Quoted(p),
                       gosem::Quoted(child_name));
  }
  const auto found = entities.find(InnerName(child.Entity));
  if (found == entities.end()) {
    return FailInvalid("entity {} child {} references missing entity {}", gosem::Quoted(p),
                       gosem::Quoted(child_name), gosem::Quoted(child.Entity));
  }
  const Structure& entity = *found->second;
  const auto scope = entity.Relations.find(InnerName(child.Relation));
  if (scope == entity.Relations.end()) {
    return FailInvalid("entity {} child {} references missing relation {} on {}", gosem::Quoted(p),
                       gosem::Quoted(child_name), gosem::Quoted(child.Relation),
                       gosem::Quoted(entity.Name.SnakeCase));
  }
  const Structure& target = gentypes::RelationTarget(scope->second);
  // The relation must lead from the child's entity back to the entity it is nested under; one that
  // exists but points elsewhere is refused.
  if (target.Name.InnerName != parent.Name.InnerName) {
    return FailInvalid("entity {} child {} relation {} targets {}, want {}", gosem::Quoted(p),
                       gosem::Quoted(child_name), gosem::Quoted(scope->second.Name.SnakeCase),
                       gosem::Quoted(target.Name.SnakeCase), gosem::Quoted(p));
  }
  const std::optional<gentypes::EntityModule> crud = CrudModule(entity);
  VORN_TRY(ValidateChildMasks(child_name, parent, entity, child, crud), "");
  // The path holds the parent and its ancestors, so an entity nested directly under itself is
  // refused too, even if nothing is declared below it. This also ends recursion through the crud
  // fallback below, where two entities could name each other as children forever.
  if (path.contains(entity.Name.InnerName)) {
    return FailInvalid("nested crud hierarchy contains a cycle through {}",
                       gosem::Quoted(entity.Name.SnakeCase));
  }
  // The child's own children take the place of those in its entity's crud module, which are used
  // only when it has none. `below` may point into the local `crud`, which stays alive through the
  // recursive call.
  const TextMap<EntityCRUDChild>* below = &child.Children;
  if (below->empty() && crud) below = &crud->Children;
  if (below->empty()) return Ok();
  return ValidateChildren(*below, entities, path, entity);
}

// One level: the parent is on the path while its children are checked.
Status ValidateChildren(const TextMap<EntityCRUDChild>& children, const EntitiesByName& entities,
                        Path& path, const Structure& parent) {
  // The path's size is the number of levels already open, with the starting entity as the first.
  if (path.size() >= kMaxNestedCRUDDepth) {
    return Fail(
        Error(fmt::format("nested crud hierarchy too deep (over {} levels)", kMaxNestedCRUDDepth),
              ErrorCode::kResourceExhausted));
  }
  path.insert(parent.Name.InnerName);
  Status status = Ok();
  for (const auto& [name, child] : children) {
    status = ValidateChild(name, child, entities, path, parent);
    // Leaving by break and not by return lets the erase below run after a failure too.
    if (!status) break;
  }
  // Removing the parent lets sibling branches reuse an entity: under A, both B and C may nest D.
  // The cycle check keeps an entity from being inserted twice, so this takes out just what this
  // level added.
  path.erase(parent.Name.InnerName);
  return status;
}

}  // namespace

Status ValidateNestedCRUD(const appdef::Model& model) {
  EntitiesByName entities;
  // The map points into `model`, which must stay unchanged during the check. Of two entities with
  // the same inner name the later one is kept.
  for (const Structure& entity : model.Entities) entities[entity.Name.InnerName] = &entity;
  for (const Structure& entity : model.Entities) {
    const std::optional<gentypes::EntityModule> crud = CrudModule(entity);
    // An entity skipped here is still checked when another one names it as a child.
    if (!crud || crud->Children.empty()) continue;
    Path path;
    VORN_TRY(ValidateChildren(crud->Children, entities, path, entity), "");
  }
  return Ok();
}

}  // namespace vorn::smodel
