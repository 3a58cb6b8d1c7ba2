/*
 * Answers questions about entities and application modules: which properties and relations a
 * module selects, what its maps hold and which entities have it. Small helpers find a module, by
 * its key (ByKey) or through ModuleForType (ByType, WithType), and pass it to a selection helper;
 * the public functions mostly name the module and the list. Missing data has two outcomes:
 * selectors and Has checks give an empty result or false, while lookups of one named item return
 * an error that says what is not mapped. Public results are copies, so they do not depend on the
 * entity or model they came from.
 */
#include "scripts/scommands/genc/commands/model_funcs.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "platform/gosem/strconv.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/scommands/genc/commands/data.h"

namespace vorn::commands {

namespace {

using gentypes::EntityModule;
using gentypes::Property;
using gentypes::Relation;
using gentypes::Structure;

// Returns a pointer into the map, or null when the key is absent. The pointer holds only as long
// as the map and that entry do, so never pass a temporary map. Keys may be string views if the
// map's comparator accepts them.
template <class Map, class Key>
const typename Map::mapped_type* Find(const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The module found by type, or none.
std::optional<EntityModule> ByType(const Structure& entity, std::string_view type) {
  auto [module, found] = gentypes::ModuleForType(entity, type);
  if (!found) return std::nullopt;
  // The move is spelled out because a structured binding is not moved implicitly on return. The
  // result owns its module, unlike ByKey, which points into the entity.
  return std::move(module);
}

// Copies the "list" properties in their configured order and keeps the first of each inner name:
// id, name, id gives id, name. A null module or a missing list gives an empty result, which lets
// WithType pass null for an entity without the module.
std::vector<Property> ListSelection(const EntityModule* module) {
  std::vector<Property> out;
  if (module == nullptr) return out;
  const auto* list = Find(module->PropertyList, "list");
  if (list == nullptr) return out;
  std::set<std::string, std::less<>> seen;
  for (const Property& p : *list) {
    if (seen.insert(p.Name.InnerName).second) out.push_back(p);
  }
  return out;
}

// Unlike ListSelection it drops no duplicates itself; the configured "persist" list goes to
// PersistProperties together with the entity, and what that returns is the result.
std::vector<Property> PersistSelection(const Structure& entity, const EntityModule* module) {
  if (module == nullptr) return {};
  const auto* list = Find(module->PropertyList, "persist");
  if (list == nullptr) return {};
  return gentypes::PersistProperties(*list, entity);
}

// Copies the named list as configured, with order and any repeated relations kept;
// CRUDConfiguredRelations is where repeats are removed.
std::vector<Relation> RelationSelection(const EntityModule* module, std::string_view name) {
  if (module == nullptr) return {};
  const auto* list = Find(module->RelationList, name);
  return list == nullptr ? std::vector<Relation>{} : *list;
}

// Matches the key under which the module is stored, not its type. The pointer is into the entity,
// which must outlive it.
const EntityModule* ByKey(const Structure& entity, std::string_view key) {
  return Find(entity.Modules, key);
}

// Runs `select` over the module of type `type`, when there is one.
template <class F>
auto WithType(const Structure& entity, std::string_view type, F select) {
  // The module lives in this local variable and is gone when the function returns, so select has
  // to return copies, never a pointer or reference into it. With no such module select still runs
  // and gets null.
  const std::optional<EntityModule> module = ByType(entity, type);
  return select(module ? &*module : nullptr);
}

Error EntityError(std::string message) { return Error(std::move(message)); }

// Application modules are named in messages by their snake-case name.
std::string ModuleName(const gentypes::AppModule& module) {
  return gosem::Quote(module.Name.SnakeCase);
}

}  // namespace

// Calls keep once for each property and returns copies of those it accepts. An empty std::function
// would throw at the first property.
std::vector<Property> SortedProperties(const Structure& entity,
                                       const std::function<bool(const Property&)>& keep) {
  // The map is keyed by inner name, so its order is the result's order.
  std::vector<Property> out;
  for (const auto& [key, property] : entity.Properties) {
    if (keep(property)) out.push_back(property);
  }
  // Sorting by the property's own inner name makes the result independent of the map key; being
  // stable, it leaves equal names in map order.
  std::stable_sort(out.begin(), out.end(), [](const Property& a, const Property& b) {
    return a.Name.InnerName < b.Name.InnerName;
  });
  return out;
}

// Works as SortedProperties does, over the entity's relations: filter first, then a stable sort by
// inner name.
std::vector<Relation> SortedRelationsMatching(const Structure& entity,
                                              const std::function<bool(const Relation&)>& keep) {
  std::vector<Relation> out;
  for (const auto& [key, relation] : entity.Relations) {
    if (keep(relation)) out.push_back(relation);
  }
  std::stable_sort(out.begin(), out.end(), [](const Relation& a, const Relation& b) {
    return a.Name.InnerName < b.Name.InnerName;
  });
  return out;
}

// ---- CRUD selectors -----------------------------------------------------------------------------

std::vector<Property> CRUDListProperties(const Structure& entity) {
  // The two property selectors for CRUD need a module stored under the key "crud" itself, whereas
  // the relation selectors below go through ModuleForType.
  return ListSelection(ByKey(entity, "crud"));
}
std::vector<Property> CRUDPersistProperties(const Structure& entity) {
  return PersistSelection(entity, ByKey(entity, "crud"));
}
std::vector<Relation> CRUDListRelations(const Structure& entity) {
  // WithType hands over only the module, so the lambda supplies the name of the list.
  return WithType(entity, "crud", [](const EntityModule* m) { return RelationSelection(m, "list"); });
}
std::vector<Relation> CRUDPersistRelations(const Structure& entity) {
  return WithType(entity, "crud",
                  [](const EntityModule* m) { return RelationSelection(m, "persist"); });
}
std::vector<Property> CRUDCLIListProperties(const Structure& entity) {
  return WithType(entity, "crud_cli", ListSelection);
}
std::vector<Property> CRUDCLIPersistProperties(const Structure& entity) {
  // PersistSelection also needs the entity, hence the capture. Capturing by reference is enough,
  // because the lambda runs before WithType returns.
  return WithType(entity, "crud_cli",
                  [&](const EntityModule* m) { return PersistSelection(entity, m); });
}
std::vector<Relation> CRUDCLIPersistRelations(const Structure& entity) {
  return WithType(entity, "crud_cli",
                  [](const EntityModule* m) { return RelationSelection(m, "persist"); });
}
std::vector<Property> MyCRUDListProperties(const Structure& entity) {
  return WithType(entity, "my_crud", ListSelection);
}
std::vector<Property> MyCRUDPersistProperties(const Structure& entity) {
  return WithType(entity, "my_crud",
                  [&](const EntityModule* m) { return PersistSelection(entity, m); });
}
std::vector<Property> PersonalRowCRUDPersistProperties(const Structure& entity) {
  return WithType(entity, "personal_row_crud",
                  [&](const EntityModule* m) { return PersistSelection(entity, m); });
}
std::vector<Property> HarnessListProperties(const Structure& entity) {
  return WithType(entity, "harness", ListSelection);
}
std::vector<Property> HarnessPersistProperties(const Structure& entity) {
  return WithType(entity, "harness",
                  [&](const EntityModule* m) { return PersistSelection(entity, m); });
}

// Looks at the properties the crud_cli module persists, not at those it only lists, and compares
// the snake-case type name exactly. Without the module the selection is empty and the answer is
// false.
bool HasCRUDCLIType(const Structure& entity, std::string_view type) {
  for (const Property& p : CRUDCLIPersistProperties(entity)) {
    if (p.Type.Name.SnakeCase == type) return true;
  }
  return false;
}

// Merges the relations of "list" and "persist", each paired with its target, and sorts them by
// name. With list owner, tag and persist tag, city, the loop collects owner, tag, city, and the
// result is city, owner, tag.
std::vector<CRUDRelationData> CRUDConfiguredRelations(const Structure& entity) {
  std::vector<CRUDRelationData> out;
  const std::optional<EntityModule> module = ByType(entity, "crud");
  if (!module) return out;
  std::set<std::string, std::less<>> seen;
  for (const std::string_view list : {"list", "persist"}) {
    const auto* relations = Find(module->RelationList, list);
    if (relations == nullptr) continue;
    for (const Relation& r : *relations) {
      // The set spans both lists, so a relation named in both is taken once, from "list", which is
      // read first.
      if (!seen.insert(r.Name.InnerName).second) continue;
      out.push_back({r, gentypes::RelationTarget(r)});
    }
  }
  // A plain sort gives a fixed order here, since the inner names are already unique.
  std::sort(out.begin(), out.end(), [](const CRUDRelationData& a, const CRUDRelationData& b) {
    return a.Relation.Name.InnerName < b.Relation.Name.InnerName;
  });
  return out;
}

// Keeps one relation per target entity, the first by relation name. If author and editor both
// point to user, only author's entry remains. The entries can be moved out because the vector in
// the loop is a temporary that nothing else uses.
std::vector<CRUDRelationData> CRUDRelationTargets(const Structure& entity) {
  std::vector<CRUDRelationData> out;
  std::set<std::string, std::less<>> seen;
  for (CRUDRelationData& data : CRUDConfiguredRelations(entity)) {
    if (seen.insert(data.Target.Name.InnerName).second) out.push_back(std::move(data));
  }
  return out;
}

// A relation back to the entity itself gets the entity's own alias, so user pointing to user gives
// "usermodel", while a relation to city gives "cityrelationmodel". Identity is decided by inner
// name, the text is built from the snake-case name.
std::string CRUDRelationModelAlias(const Structure& entity, const CRUDRelationData& data) {
  if (data.Target.Name.InnerName == entity.Name.InnerName) return entity.Name.SnakeCase + "model";
  return data.Target.Name.SnakeCase + "relationmodel";
}

// ---- module mappings ----------------------------------------------------------------------------

namespace {

// The error-returning form of ByKey. On success the pointer is into the entity and is not owned by
// the caller.
Expected<const EntityModule*> EntityModuleByKey(const Structure& entity, std::string_view key) {
  const EntityModule* module = ByKey(entity, key);
  if (module == nullptr) {
    return Fail(EntityError("entity " + gosem::Quote(entity.Name.PascalCase) +
                            " does not have module " + gosem::Quote(key)));
  }
  return module;
}

// Looks up the map, then the field in it. Null stands for either one missing, so the callers'
// messages name both as map.field and do not say which was absent.
const Property* MappedProperty(const gentypes::TextMap<gentypes::TextMap<Property>>& maps,
                               std::string_view map, std::string_view field) {
  const auto* fields = Find(maps, map);
  return fields == nullptr ? nullptr : Find(*fields, field);
}

}  // namespace

// Fails in two separate ways: the entity has no module under this key, or the module has no such
// map or field. The property is returned as a copy.
Expected<Property> ModuleProperty(const Structure& entity, std::string_view module,
                                  std::string_view map, std::string_view field) {
  VORN_ASSIGN_OR_RETURN(const EntityModule* found, EntityModuleByKey(entity, module), "");
  const Property* p = MappedProperty(found->PropertyMap, map, field);
  if (p == nullptr) {
    return Fail(EntityError("entity " + gosem::Quote(entity.Name.PascalCase) + " module " +
                            gosem::Quote(module) + " does not map " + std::string(map) + "." +
                            std::string(field)));
  }
  return *p;
}

Expected<gotemplate::Value> ModuleValue(const Structure& entity, std::string_view module,
                                        std::string_view name) {
  VORN_ASSIGN_OR_RETURN(const EntityModule* found, EntityModuleByKey(entity, module), "");
  const auto* value = Find(found->Property, name);
  if (value == nullptr) {
    return Fail(EntityError("entity " + gosem::Quote(entity.Name.PascalCase) + " module " +
                            gosem::Quote(module) + " does not define property " +
                            gosem::Quote(name)));
  }
  // The configured text is passed on as a template string, whatever it looks like. An empty text
  // still counts as defined, because only a missing name is an error.
  return gotemplate::Value::String(value->Value);
}

// Does the same lookups as ModuleProperty, so it is true exactly when that call would succeed.
// Change the two together, or a template that asks first could still fail.
bool HasModuleMapping(const Structure& entity, std::string_view module, std::string_view map,
                      std::string_view field) {
  const EntityModule* found = ByKey(entity, module);
  return found != nullptr && MappedProperty(found->PropertyMap, map, field) != nullptr;
}

// Pairs with ModuleValue in the same way; it tells whether the name is defined, not whether its
// text is non-empty.
bool HasModuleValue(const Structure& entity, std::string_view module, std::string_view name) {
  const EntityModule* found = ByKey(entity, module);
  return found != nullptr && Find(found->Property, name) != nullptr;
}

// The type has to match exactly. The result is ordered by each module's inner name, which need not
// be the order of the declared names that key the map.
std::vector<gentypes::AppModule> AppModulesByType(const appdef::Model& model,
                                                  std::string_view type) {
  std::vector<gentypes::AppModule> out;
  // The model's map runs in declared-name order; a stable sort keeps it among equal names.
  for (const auto& [declared, module] : model.AppModules) {
    if (module.Type == type) out.push_back(module);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const gentypes::AppModule& a, const gentypes::AppModule& b) {
                     return a.Name.InnerName < b.Name.InnerName;
                   });
  return out;
}

// An inner name wins over a snake-case name wherever it stands in the map. Asked for "order_feed",
// the function returns the module with that inner name even if one with that snake-case name came
// earlier, so the fallback is used only after the whole loop.
Expected<gentypes::AppModule> AppModuleByName(const appdef::Model& model, std::string_view name) {
  const gentypes::AppModule* by_snake = nullptr;
  for (const auto& [declared, module] : model.AppModules) {
    if (module.Name.InnerName == name) return module;
    // Keeps the first snake-case match in map order; later ones are ignored. The pointer is into
    // the model's map, which does not change here.
    if (by_snake == nullptr && module.Name.SnakeCase == name) by_snake = &module;
  }
  if (by_snake != nullptr) return *by_snake;
  return Fail(Error("application module " + gosem::Quote(name) + " does not exist"));
}

// Returns a copy of the entity mapped to the role. The role must match a key exactly, and a
// missing one is an error, not an empty structure.
Expected<Structure> AppModuleEntity(const gentypes::AppModule& module, std::string_view role) {
  const Structure* entity = Find(module.Entities, role);
  if (entity == nullptr) {
    return Fail(Error("application module " + ModuleName(module) + " does not map entity role " +
                      gosem::Quote(role)));
  }
  return *entity;
}

// A missing map and a missing field give the same error, naming both as map.field.
// HasAppModuleProperty asks the same question without an error.
Expected<Property> LookupAppModuleProperty(const gentypes::AppModule& module, std::string_view map,
                                           std::string_view field) {
  const Property* p = MappedProperty(module.PropertyMap, map, field);
  if (p == nullptr) {
    return Fail(Error("application module " + ModuleName(module) + " does not map " +
                      std::string(map) + "." + std::string(field)));
  }
  return *p;
}

bool HasAppModuleProperty(const gentypes::AppModule& module, std::string_view map,
                          std::string_view field) {
  return MappedProperty(module.PropertyMap, map, field) != nullptr;
}

// A map the module does not have gives an empty list, not an error, so a template can loop over it
// without asking first.
std::vector<AppModuleProperty> AppModuleProperties(const gentypes::AppModule& module,
                                                   std::string_view map) {
  std::vector<AppModuleProperty> out;
  const auto* fields = Find(module.PropertyMap, map);
  if (fields == nullptr) return out;
  // The field map is ordered by field name.
  for (const auto& [name, property] : *fields) out.push_back({name, property});
  return out;
}

Expected<Relation> AppModuleRelation(const gentypes::AppModule& module, std::string_view map,
                                     std::string_view field) {
  // The same two-step lookup as MappedProperty, written out because that helper takes maps of
  // properties and this one holds relations.
  const auto* fields = Find(module.RelationMap, map);
  const Relation* r = fields == nullptr ? nullptr : Find(*fields, field);
  if (r == nullptr) {
    return Fail(Error("application module " + ModuleName(module) + " does not map " +
                      std::string(map) + "." + std::string(field)));
  }
  return *r;
}

// The counterpart of ModuleValue for application modules, with the same rule: an empty text is a
// value, a missing name is an error.
Expected<gotemplate::Value> AppModuleValue(const gentypes::AppModule& module,
                                           std::string_view name) {
  const auto* value = Find(module.Property, name);
  if (value == nullptr) {
    return Fail(Error("application module " + ModuleName(module) + " does not define value " +
                      gosem::Quote(name)));
  }
  return gotemplate::Value::String(value->Value);
}

// Returns the text mapped to the role as it stands; it does not check here that an application
// module of that name exists.
Expected<std::string> AppModuleRef(const gentypes::AppModule& module, std::string_view role) {
  const std::string* ref = Find(module.Modules, role);
  if (ref == nullptr) {
    return Fail(Error("application module " + ModuleName(module) + " does not map module role " +
                      gosem::Quote(role)));
  }
  return *ref;
}

// ---- entity module membership ------------------------------------------------------------------

namespace {

// Joins the groups one after another and keeps the order inside each. It sorts nothing itself, so
// the order of the result rests entirely on the groups it is given.
template <class V>
std::vector<V> IDFirst(const std::vector<std::vector<V>>& groups) {
  std::vector<V> out;
  for (const auto& group : groups) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// ModuleForType returns the module together with a found flag; only the flag is used here.
bool HasModuleOfType(const Structure& entity, std::string_view type) {
  return gentypes::ModuleForType(entity, type).second;
}

}  // namespace

std::vector<Property> Properties(const Structure& entity) {
  return IDFirst(gentypes::SimpleGroups(entity.Properties));
}

std::vector<Relation> Relations(const Structure& entity) {
  return IDFirst(gentypes::SimpleRelationGroups(entity.Relations));
}

// Searches all properties of the entity, whether or not a module selects them, which makes it
// wider than HasCRUDCLIType.
bool HasType(const Structure& entity, std::string_view type) {
  for (const auto& [key, p] : entity.Properties) {
    if (p.Type.Name.SnakeCase == type) return true;
  }
  return false;
}

// Having the module is not enough: at least one of its "list" and "details" lists must hold a
// property. An empty "list" with one property in "details" gives true, two empty lists give false.
bool HasSSR(const Structure& entity) {
  const EntityModule* module = ByKey(entity, "ssr");
  if (module == nullptr) return false;
  for (const std::string_view list : {"list", "details"}) {
    const auto* properties = Find(module->PropertyList, list);
    if (properties != nullptr && !properties->empty()) return true;
  }
  return false;
}

// Asks by key, as CRUDListProperties does, while the checks below ask through ModuleForType.
bool HasCRUD(const Structure& entity) { return ByKey(entity, "crud") != nullptr; }
bool HasCRUDCLI(const Structure& entity) { return HasModuleOfType(entity, "crud_cli"); }
bool HasMyCRUD(const Structure& entity) { return HasModuleOfType(entity, "my_crud"); }
bool HasPersonalRowCRUD(const Structure& entity) {
  return HasModuleOfType(entity, "personal_row_crud");
}
bool HasTraffic(const Structure& entity) { return HasModuleOfType(entity, "traffic"); }
bool HasHarness(const Structure& entity) { return HasModuleOfType(entity, "harness"); }

// This and the functions below differ only in the module name they pass; how it is matched and in
// what order entities come back is decided in EntitiesWithModule.
std::vector<Structure> CRUDEntities(const appdef::Model& model) {
  return EntitiesWithModule(model.Entities, "crud");
}
std::vector<Structure> CRUDCLIEntities(const appdef::Model& model) {
  return EntitiesWithModule(model.Entities, "crud_cli");
}
std::vector<Structure> MyCRUDEntities(const appdef::Model& model) {
  return EntitiesWithModule(model.Entities, "my_crud");
}
std::vector<Structure> PersonalRowCRUDEntities(const appdef::Model& model) {
  return EntitiesWithModule(model.Entities, "personal_row_crud");
}
std::vector<Structure> TrafficEntities(const appdef::Model& model) {
  return EntitiesWithModule(model.Entities, "traffic");
}
std::vector<Structure> HarnessEntities(const appdef::Model& model) {
  return EntitiesWithModule(model.Entities, "harness");
}

// Pairs each field name of one traffic map with its property. An entity without the module and a
// module without the map both give an empty list.
std::vector<AppModuleProperty> TrafficModuleProperties(const Structure& entity,
                                                       std::string_view map) {
  std::vector<AppModuleProperty> out;
  // A local copy of the module, so the entries are copied into the result before it goes away.
  const std::optional<EntityModule> module = ByType(entity, "traffic");
  if (!module) return out;
  const auto* fields = Find(module->PropertyMap, map);
  if (fields == nullptr) return out;
  // The field map is ordered by field name.
  for (const auto& [name, property] : *fields) out.push_back({name, property});
  return out;
}

// Does for the relation maps what TrafficModuleProperties does for the property maps, with the
// same empty results and the entries in map order.
std::vector<ModuleRelationMapping> TrafficModuleRelations(const Structure& entity,
                                                          std::string_view map) {
  std::vector<ModuleRelationMapping> out;
  const std::optional<EntityModule> module = ByType(entity, "traffic");
  if (!module) return out;
  const auto* fields = Find(module->RelationMap, map);
  if (fields == nullptr) return out;
  for (const auto& [name, relation] : *fields) out.push_back({name, relation});
  return out;
}

}  // namespace vorn::commands
