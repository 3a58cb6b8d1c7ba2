/*
 * Looks up the entities and modules that dashboard widgets and links name in an application model,
 * and turns them into paths, keys, conditions and Go source text. The type, mask, property and
 * scope functions start from DashboardModule and treat its null as an empty answer, while sources
 * go through DashboardEntity. Navigation items and search entities reach DashboardEntity as a
 * widget holding little more than Entity and Module. A row scope is built as a condition tree
 * first and written as a literal in a second call. No state is kept between calls; pointers handed
 * out point into the model.
 */
#include "scripts/scommands/genc/commands/dashboard_funcs.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "platform/gosem/strconv.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/model_funcs.h"

namespace vorn::commands {

namespace {

using gentypes::AppModule;
using gentypes::DashboardWidget;
using gentypes::EntityModule;
using gentypes::Property;
using gentypes::Relation;
using gentypes::Structure;
using Condition = gentypes::EntityModuleQueryCondition;

// "entity.key" split at its one dot; false for any other number of dots.
struct ModuleRef {
  // Both are views into the text that was split, so a ModuleRef must not outlive that text.
  std::string_view entity, key;
};
// Leaves `out` untouched on false. Either part may be empty: "a." splits into "a" and "".
bool SplitModule(std::string_view text, ModuleRef& out) {
  const std::size_t dot = text.find('.');
  // The second search starts just after the first dot. In "a.b.c" the first dot is at 1 and the
  // search from 2 finds another at 3, so the text is refused.
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) {
    return false;
  }
  out = {text.substr(0, dot), text.substr(dot + 1)};
  return true;
}

// Scans in the model's order, so a later entity with the same snake-case name is hidden by the
// first. The pointer refers to the element in the model, not to a copy.
const Structure* FirstEntity(const appdef::Model& model, std::string_view snake_name) {
  for (const Structure& entity : model.Entities) {
    if (entity.Name.SnakeCase == snake_name) return &entity;
  }
  return nullptr;
}

// DashboardEntityRoutePath tests the same two types to choose a path prefix, so a further owner
// type has to be added there as well.
bool IsOwnerModuleType(std::string_view type) {
  return type == "my_crud" || type == "personal_row_crud";
}

// Replaces every dot, however many there are: "a.b.c" becomes "a_b_c".
std::string Dotless(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '.', '_');
  return out;
}

// The sort is stable because inner names can repeat; DashboardUnlinkedSettings relies on equal
// names staying in the order they were added.
template <class V>
void SortByInnerName(std::vector<V>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const V& a, const V& b) { return a.Name.InnerName < b.Name.InnerName; });
}

}  // namespace

// ---- dashboards -------------------------------------------------------------------------------

Expected<Structure> DashboardEntity(const appdef::Model& model, const DashboardWidget& widget) {
  // A set Entity settles the source: Module is not tried when that entity is unknown. When Module
  // does not split either, the source stays empty and the error quotes "".
  std::string_view source = widget.Entity;
  ModuleRef ref;
  if (source.empty() && SplitModule(widget.Module, ref)) source = ref.entity;
  const Structure* entity = FirstEntity(model, source);
  if (entity == nullptr) {
    return Fail(Error("dashboard widget " + gosem::Quote(widget.Name) + " has unknown source " +
                          gosem::Quote(source),
                      ErrorCode::kNotFound));
  }
  // The caller gets a copy and may move from it, as DashboardEntities does.
  return *entity;
}

// Goes by the Module text alone. A widget with Entity "order" and Module "note.mine" has order as
// its source but takes its module from note.
const EntityModule* DashboardModule(const appdef::Model& model, const DashboardWidget& widget) {
  ModuleRef ref;
  if (widget.Module.empty() || !SplitModule(widget.Module, ref)) return nullptr;
  // Only the first entity of the name is tried.
  const Structure* entity = FirstEntity(model, ref.entity);
  if (entity == nullptr) return nullptr;
  const auto it = entity->Modules.find(ref.key);
  return it == entity->Modules.end() ? nullptr : &it->second;
}

std::vector<Property> DashboardModuleProperties(const appdef::Model& model,
                                                const DashboardWidget& widget) {
  std::vector<Property> out;
  const EntityModule* module = DashboardModule(model, widget);
  if (module == nullptr) return out;
  // Shared by all the lists, so a property repeated within a list or across lists is kept once, as
  // the earliest list holds it.
  std::set<std::string, std::less<>> seen;
  // The lists in ascending name order, the map's own order.
  for (const auto& [name, list] : module->PropertyList) {
    for (const Property& p : list) {
      if (seen.insert(p.Name.InnerName).second) out.push_back(p);
    }
  }
  SortByInnerName(out);
  return out;
}

std::string DashboardModuleType(const appdef::Model& model, const DashboardWidget& widget) {
  const EntityModule* module = DashboardModule(model, widget);
  return module == nullptr ? std::string() : module->Type;
}

bool DashboardModuleUsesOwnMask(const appdef::Model& model, const DashboardWidget& widget) {
  const EntityModule* module = DashboardModule(model, widget);
  return module != nullptr && IsOwnerModuleType(module->Type);
}

// Tests a condition before its children and stops at the first match. All four fields must agree:
// "user.id" with the value source "literal" is not the owner test.
bool ConditionContainsOwnerScope(std::span<const Condition> conditions, std::string_view relation) {
  for (const Condition& c : conditions) {
    if (c.Operator == "eq" && c.Relation == relation && c.ValueSource == "context" &&
        c.Value == "user.id") {
      return true;
    }
    if (ConditionContainsOwnerScope(c.Conditions, relation)) return true;
  }
  return false;
}

std::shared_ptr<const Condition> DashboardScope(const appdef::Model& model,
                                                const DashboardWidget& widget) {
  const EntityModule* module = DashboardModule(model, widget);
  if (module == nullptr) return nullptr;
  // Ends up with no, one or two conditions, and that number decides the shape of the result.
  std::vector<Condition> parts;
  if (const auto it = module->Queries.find("for");
      it != module->Queries.end() && it->second.Where) {
    // Copied, because the condition belongs to the model and the part is moved from further down.
    parts.push_back(*it->second.Where);
  }
  // Has to run after the "for" condition is added, since it searches that condition for an
  // existing owner test. With no "for" condition the list is empty and the owner test is added.
  if (!module->OwnerRelation.empty() &&
      !ConditionContainsOwnerScope(parts, module->OwnerRelation)) {
    parts.push_back({.Operator = "eq",
                     .Relation = module->OwnerRelation,
                     .Value = "user.id",
                     .ValueSource = "context"});
  }
  if (parts.empty()) return nullptr;
  // A lone part is returned bare, not as an "and" with one child.
  if (parts.size() == 1) return std::make_shared<const Condition>(std::move(parts[0]));
  return std::make_shared<const Condition>(
      Condition{.Operator = "and", .Conditions = std::move(parts)});
}

// Only the outermost condition gets the "&"; nested ones are elements of a slice of values and use
// the value form.
std::string DashboardConditionLiteral(const Condition* condition) {
  if (condition == nullptr) return "nil";
  return "&" + DashboardConditionValueLiteral(*condition);
}

// Writes all seven fields in a fixed order, empty ones too, and calls itself for nested
// conditions.
std::string DashboardConditionValueLiteral(const Condition& c) {
  std::string out = "dashboard.Condition{Operator:" + gosem::Quote(c.Operator) +
                    ",Field:" + gosem::Quote(c.Field) + ",Relation:" + gosem::Quote(c.Relation) +
                    ",Value:" + gosem::Quote(c.Value) + ",Values:[]string{";
  for (std::size_t i = 0; i < c.Values.size(); ++i) {
    if (i > 0) out += ',';
    out += gosem::Quote(c.Values[i]);
  }
  // Context repeats the value only when it comes from the context: the owner test writes "user.id"
  // as both Value and Context, a literal "x" writes an empty Context.
  out += "},Context:" + gosem::Quote(c.ValueSource == "context" ? c.Value : std::string()) +
         ",Conditions:[]dashboard.Condition{";
  for (std::size_t i = 0; i < c.Conditions.size(); ++i) {
    if (i > 0) out += ',';
    out += DashboardConditionValueLiteral(c.Conditions[i]);
  }
  return out + "}}";
}

std::string DashboardFieldIdentifier(const Property& property) {
  // Either test is enough: a property named id counts whatever its type, and one of the built-in
  // ID type whatever its name.
  if (property.Name.SnakeCase == "id" ||
      property.Type == gentypes::Builtin(gentypes::BuiltinType::kID)) {
    return "IDField";
  }
  return property.Name.PascalCase + "Field";
}

std::string DashboardEntityRoutePath(std::string_view entity, std::string_view module,
                                     const appdef::Model& model) {
  if (!entity.empty()) return "/admin/" + gencomm::NameFromUnderscore(entity).KebabCase;
  ModuleRef ref;
  if (!SplitModule(module, ref)) return "";
  // Unlike DashboardModule, this goes on to later entities of the same name when one lacks the key
  // or holds it with another type.
  for (const Structure& candidate : model.Entities) {
    if (candidate.Name.SnakeCase != ref.entity) continue;
    const auto it = candidate.Modules.find(ref.key);
    if (it == candidate.Modules.end()) continue;
    if (it->second.Type == "my_crud") return "/my/" + candidate.Name.KebabCase;
    if (it->second.Type == "personal_row_crud") return "/personal/" + candidate.Name.KebabCase;
  }
  return "";
}

std::string DashboardNavigationPath(const appdef::Model& model,
                                    const gentypes::DashboardNavigationItem& item) {
  // The path is formed from the text alone; whether the model has such a module is not checked.
  if (!item.AppModule.empty()) {
    return "/settings/" + gencomm::NameFromUnderscore(item.AppModule).KebabCase;
  }
  return DashboardEntityRoutePath(item.Entity, item.Module, model);
}

std::string DashboardSearchEntityPath(const appdef::Model& model,
                                      const gentypes::DashboardSearchEntity& search) {
  return DashboardEntityRoutePath(search.Entity, search.Module, model);
}

std::string DashboardNavigationItemKey(const gentypes::DashboardNavigationItem& item) {
  // AppModule is tested first, as in DashboardNavigationPath, so key and path describe the same
  // target. An entity text is returned exactly as written.
  if (!item.AppModule.empty()) return Dotless(item.AppModule);
  if (!item.Entity.empty()) return item.Entity;
  if (!item.Module.empty()) return Dotless(item.Module);
  if (!item.Action.empty()) return Dotless(item.Action);
  return "item";
}

Expected<Structure> DashboardNavigationEntity(const appdef::Model& model,
                                              const gentypes::DashboardNavigationItem& item) {
  return DashboardEntity(model, DashboardWidget{.Entity = item.Entity, .Module = item.Module});
}

DashboardWidget DashboardSearchEntityWidget(std::string_view name,
                                            const gentypes::DashboardSearchEntity& search) {
  return DashboardWidget{
      .Name = std::string(name), .Entity = search.Entity, .Module = search.Module};
}

std::vector<Structure> DashboardEntities(const appdef::Model& model) {
  // The key gives both the order of the result and its uniqueness; try_emplace keeps the first
  // entity found under an inner name.
  std::map<std::string, Structure, std::less<>> found;
  const auto add = [&](const DashboardWidget& widget) {
    Expected<Structure> entity = DashboardEntity(model, widget);
    // Sources that name no entity add nothing.
    if (entity) found.try_emplace(entity->Name.InnerName, std::move(*entity));
  };
  for (const auto& [declared, module] : model.AppModules) {
    if (module.Type != "dashboard" || !module.Dashboard) continue;
    for (const auto& group : module.Dashboard->Navigation) {
      for (const auto& item : group.Items) {
        // Only the Entity of a navigation item counts here; an item that has just a Module is
        // passed over.
        if (!item.Entity.empty()) add(DashboardWidget{.Entity = item.Entity});
      }
    }
    for (const auto& section : module.Dashboard->Sections) {
      for (const DashboardWidget& widget : section.Widgets) {
        add(widget);
        for (const auto& search : widget.Entities) {
          add(DashboardSearchEntityWidget(widget.Name, search));
        }
      }
    }
  }
  std::vector<Structure> out;
  out.reserve(found.size());
  for (auto& [inner, entity] : found) out.push_back(std::move(entity));
  return out;
}

std::vector<AppModule> DashboardUnlinkedSettings(const appdef::Model& model,
                                                 const AppModule& dashboard) {
  std::set<std::string, std::less<>> linked;
  // Without a dashboard nothing is linked, and every settings module is returned.
  if (dashboard.Dashboard) {
    for (const auto& group : dashboard.Dashboard->Navigation) {
      for (const auto& item : group.Items) linked.insert(item.AppModule);
    }
  }
  std::vector<AppModule> out;
  // Declared-name order first, so that equal inner names keep it.
  for (const auto& [declared, module] : model.AppModules) {
    // The link text is compared with the map key, not with the module's own name forms.
    if (module.Type == "settings" && !linked.contains(declared)) out.push_back(module);
  }
  SortByInnerName(out);
  return out;
}

AppModule DashboardDefault(const appdef::Model& model) {
  const AppModule* best = nullptr;
  // Declared-name order: of equal inner names the first declared wins.
  for (const auto& [declared, module] : model.AppModules) {
    if (module.Type != "dashboard" || !module.Dashboard) continue;
    if (best == nullptr || module.Name.InnerName < best->Name.InnerName) best = &module;
  }
  return best == nullptr ? AppModule{} : *best;
}

// ---- settings ---------------------------------------------------------------------------------

namespace {

bool Lists(const std::vector<gentypes::Role>& roles, std::string_view role) {
  return std::any_of(roles.begin(), roles.end(),
                     [&](const gentypes::Role& r) { return r.Name.SnakeCase == role; });
}

// Write access implies read access, so RW is searched along with R.
bool PermsList(const gentypes::NodePermissions& perms, std::string_view role) {
  return Lists(perms.R, role) || Lists(perms.RW, role);
}

}  // namespace

std::vector<Property> SettingsProperties(const AppModule& module) {
  if (!module.Settings) return {};
  return SortedProperties(module.Settings->Fields, [](const Property&) { return true; });
}

std::vector<Relation> SettingsRelations(const AppModule& module) {
  if (!module.Settings) return {};
  return SortedRelationsMatching(module.Settings->Fields, [](const Relation&) { return true; });
}

std::vector<gentypes::Role> SettingsReadRoles(const gentypes::NodePermissions& perms) {
  std::vector<gentypes::Role> out;
  std::set<std::string, std::less<>> seen;
  // R comes first, so a role in both lists keeps its place and its entry from R.
  for (const auto* list : {&perms.R, &perms.RW}) {
    for (const gentypes::Role& role : *list) {
      if (seen.insert(role.Name.SnakeCase).second) out.push_back(role);
    }
  }
  return out;
}

bool SettingsFieldReadable(const gentypes::SettingsForm& form, std::string_view role) {
  for (const auto& [key, p] : form.Fields.Properties) {
    if (PermsList(p.Perms, role)) return true;
  }
  for (const auto& [key, r] : form.Fields.Relations) {
    if (PermsList(r.Perms, role)) return true;
  }
  return false;
}

bool SettingsReadable(const appdef::Model& model, std::string_view module, std::string_view role) {
  const auto it = model.AppModules.find(module);
  if (it == model.AppModules.end() || !it->second.Settings) return false;
  // Reached only when the module has a form, so a super role does not make a module without one
  // readable. Roles the model does not list still get the field check below.
  for (const gentypes::Role& r : model.Roles.All) {
    if (r.Name.SnakeCase == role && r.Flags.Super) return true;
  }
  return SettingsFieldReadable(*it->second.Settings, role);
}

}  // namespace vorn::commands
