#pragma once
// The model template functions that query entities, their modules and the application modules:
// the CRUD property and relation selectors, the entity and application module mappings, module
// membership, and the property sets built on them. Pure functions over model records: they never
// change what they are given and return new lists, so any number of threads may call them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/value.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"

namespace vorn::commands {

// ---- shared selections --------------------------------------------------------------------------

/// The entity's properties for which `keep` is true, by inner name.
std::vector<gentypes::Property> SortedProperties(
    const gentypes::Structure& entity, const std::function<bool(const gentypes::Property&)>& keep);
/// The entity's relations for which `keep` is true, by inner name.
std::vector<gentypes::Relation> SortedRelationsMatching(
    const gentypes::Structure& entity, const std::function<bool(const gentypes::Relation&)>& keep);

// ---- CRUD property and relation selectors -------------------------------------------------------
// The list selections keep each inner name once, at its first place; the persist selections go
// through PersistProperties; relation lists come as stored. A missing module gives an empty list.

std::vector<gentypes::Property> CRUDListProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> CRUDPersistProperties(const gentypes::Structure& entity);
std::vector<gentypes::Relation> CRUDListRelations(const gentypes::Structure& entity);
std::vector<gentypes::Relation> CRUDPersistRelations(const gentypes::Structure& entity);
std::vector<gentypes::Property> CRUDCLIListProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> CRUDCLIPersistProperties(const gentypes::Structure& entity);
std::vector<gentypes::Relation> CRUDCLIPersistRelations(const gentypes::Structure& entity);
std::vector<gentypes::Property> MyCRUDListProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> MyCRUDPersistProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> PersonalRowCRUDPersistProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> HarnessListProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> HarnessPersistProperties(const gentypes::Structure& entity);
/// Whether a persisted property of the crud_cli module has a type of snake-case name `type`.
bool HasCRUDCLIType(const gentypes::Structure& entity, std::string_view type);
/// The relations of the crud module's "list" then "persist" lists, each inner name once, with
/// their targets, by relation inner name.
std::vector<CRUDRelationData> CRUDConfiguredRelations(const gentypes::Structure& entity);
/// The first of CRUDConfiguredRelations for each target inner name.
std::vector<CRUDRelationData> CRUDRelationTargets(const gentypes::Structure& entity);
/// "<snake>model" for a relation of the entity to itself, else "<target snake>relationmodel".
std::string CRUDRelationModelAlias(const gentypes::Structure& entity, const CRUDRelationData& data);

// ---- entity and application module mappings -----------------------------------------------------
// Exact, case-sensitive lookups; the failing forms name what is missing.

Expected<gentypes::Property> ModuleProperty(const gentypes::Structure& entity,
                                            std::string_view module, std::string_view map,
                                            std::string_view field);
Expected<gotemplate::Value> ModuleValue(const gentypes::Structure& entity, std::string_view module,
                                        std::string_view name);
bool HasModuleMapping(const gentypes::Structure& entity, std::string_view module,
                      std::string_view map, std::string_view field);
bool HasModuleValue(const gentypes::Structure& entity, std::string_view module,
                    std::string_view name);
/// The model's application modules of type `type`, by inner name, then by declared name.
std::vector<gentypes::AppModule> AppModulesByType(const appdef::Model& model,
                                                  std::string_view type);
/// The module whose inner name is `name`, else the first by declared name whose snake-case
/// name is `name`.
Expected<gentypes::AppModule> AppModuleByName(const appdef::Model& model, std::string_view name);
Expected<gentypes::Structure> AppModuleEntity(const gentypes::AppModule& module,
                                              std::string_view role);
/// appModuleProperty (named apart from the record of the same name).
Expected<gentypes::Property> LookupAppModuleProperty(const gentypes::AppModule& module,
                                                     std::string_view map,
                                                     std::string_view field);
bool HasAppModuleProperty(const gentypes::AppModule& module, std::string_view map,
                          std::string_view field);
/// The fields of the property map `map`, by field name; empty for an unknown map.
std::vector<AppModuleProperty> AppModuleProperties(const gentypes::AppModule& module,
                                                             std::string_view map);
Expected<gentypes::Relation> AppModuleRelation(const gentypes::AppModule& module,
                                               std::string_view map, std::string_view field);
Expected<gotemplate::Value> AppModuleValue(const gentypes::AppModule& module,
                                           std::string_view name);
Expected<std::string> AppModuleRef(const gentypes::AppModule& module, std::string_view role);

// ---- entity module membership ------------------------------------------------------------------

/// The "id" property first, then the others by inner name.
std::vector<gentypes::Property> Properties(const gentypes::Structure& entity);
/// The "id" relation first, then the others by inner name.
std::vector<gentypes::Relation> Relations(const gentypes::Structure& entity);
/// Whether some property's type has the snake-case name `type`.
bool HasType(const gentypes::Structure& entity, std::string_view type);
/// The module under the key "ssr" has a non-empty "list" or "details" property list.
bool HasSSR(const gentypes::Structure& entity);
/// A module is stored under the key "crud".
bool HasCRUD(const gentypes::Structure& entity);
/// Whether ModuleForType finds a module of the type.
bool HasCRUDCLI(const gentypes::Structure& entity);
bool HasMyCRUD(const gentypes::Structure& entity);
bool HasPersonalRowCRUD(const gentypes::Structure& entity);
bool HasTraffic(const gentypes::Structure& entity);
bool HasHarness(const gentypes::Structure& entity);
/// The model's entities carrying the module, in model order.
std::vector<gentypes::Structure> CRUDEntities(const appdef::Model& model);
std::vector<gentypes::Structure> CRUDCLIEntities(const appdef::Model& model);
std::vector<gentypes::Structure> MyCRUDEntities(const appdef::Model& model);
std::vector<gentypes::Structure> PersonalRowCRUDEntities(const appdef::Model& model);
std::vector<gentypes::Structure> TrafficEntities(const appdef::Model& model);
std::vector<gentypes::Structure> HarnessEntities(const appdef::Model& model);
/// The fields of the traffic module's property or relation map `map`, by field name.
std::vector<AppModuleProperty> TrafficModuleProperties(const gentypes::Structure& entity,
                                                       std::string_view map);
std::vector<ModuleRelationMapping> TrafficModuleRelations(const gentypes::Structure& entity,
                                                          std::string_view map);

}  // namespace vorn::commands
