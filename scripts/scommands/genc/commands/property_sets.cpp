/*
 * Selects an entity's properties and relations for the generator's templates, and derives the
 * routes and field lists of its server-side rendered pages. A plain selector hands a predicate to
 * SortedProperties or SortedRelationsMatching; the list and details selectors ask the entity's ssr
 * module first and use their predicate only when it names nothing. The page selections append
 * several lists and then drop later repeats, so the order of appending is the order of the result.
 * Nothing is kept between calls: the exported functions return copies, while the file-local
 * lookups return pointers into the entity and must not outlive it.
 */
#include "scripts/scommands/genc/commands/property_sets.h"

#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/scommands/genc/commands/model_funcs.h"

namespace vorn::commands {

namespace {

using gentypes::Builtin;
using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::Property;
using gentypes::Relation;
using gentypes::Role;
using gentypes::Structure;

bool Is(const gentypes::Type& type, BuiltinType which) { return type == Builtin(which); }

bool IsAny(const gentypes::Type& type, std::initializer_list<BuiltinType> which) {
  for (const BuiltinType b : which) {
    if (Is(type, b)) return true;
  }
  return false;
}

const EntityModule* ModuleByKey(const Structure& entity, std::string_view key) {
  const auto it = entity.Modules.find(key);
  return it == entity.Modules.end() ? nullptr : &it->second;
}

// Takes a null module so that the result of ModuleByKey can be passed straight in. A list that
// exists but is empty comes back as a non-null pointer, so callers that care must test for both.
const std::vector<Property>* PropertyListOf(const EntityModule* module, std::string_view name) {
  if (module == nullptr) return nullptr;
  const auto it = module->PropertyList.find(name);
  return it == module->PropertyList.end() ? nullptr : &it->second;
}

// The ssr module's variable `name` as text, when the module has it.
const std::string* SSRVariable(const Structure& entity, std::string_view name) {
  const EntityModule* module = ModuleByKey(entity, "ssr");
  if (module == nullptr) return nullptr;
  const auto it = module->Property.find(name);
  return it == module->Property.end() ? nullptr : &it->second.Value;
}

// The variable's text when it is set (not blank after trimming); else null.
const std::string* SetSSRVariable(const Structure& entity, std::string_view name) {
  const std::string* value = SSRVariable(entity, name);
  if (value == nullptr || gosem::TrimSpace(*value).empty()) return nullptr;
  return value;
}

// `list` with each inner name once, at its first place.
std::vector<Property> UniqueList(std::span<const Property> list) {
  std::vector<Property> out;
  std::set<std::string, std::less<>> seen;
  for (const Property& p : list) {
    // The second member is false for a name already seen, so the names a, b, a give a, b and the
    // first record for a wins even if the later one differs.
    if (seen.insert(p.Name.InnerName).second) out.push_back(p);
  }
  return out;
}

// The ssr list of `name` when it exists and is not empty, each inner name once; else the
// properties `fallback` selects.
template <class F>
std::vector<Property> SSRListOr(const Structure& entity, std::string_view name, F fallback) {
  const std::vector<Property>* list = PropertyListOf(ModuleByKey(entity, "ssr"), name);
  // An empty ssr list counts as no list at all, so it cannot be used to select nothing; the
  // fallback then decides.
  if (list != nullptr && !list->empty()) return UniqueList(*list);
  return SortedProperties(entity, fallback);
}

// The role's writable selectors ask this before anything else and return nothing when it holds,
// whatever the single permissions say.
bool ReadOnly(const Structure& entity) {
  return gentypes::ModuleForType(entity, "read_only").second;
}

// The first property of the built-in type by inner name.
std::optional<Property> FirstOfType(const Structure& entity, BuiltinType which) {
  // The map runs in inner-name order.
  for (const auto& [key, p] : entity.Properties) {
    if (Is(p.Type, which)) return p;
  }
  return std::nullopt;
}

// Returns the ssr list exactly as configured, repeats included and without the flag-based fallback
// of SSRListOr. An entity without the list gives an empty vector, and the page selections then
// consist of what they add themselves.
std::vector<Property> SSRList(const Structure& entity, bool details) {
  const std::vector<Property>* list =
      PropertyListOf(ModuleByKey(entity, "ssr"), details ? "details" : "list");
  return list == nullptr ? std::vector<Property>{} : *list;
}

// Looks at the configured route only. The default route of SSRRoute holds {slug} and no {lang}, so
// false is also right when no route is configured. A true result implies that the ssr module
// exists.
bool RouteHasLanguage(const Structure& entity) {
  const std::string* route = SSRVariable(entity, "route");
  return route != nullptr && route->find("{lang}") != std::string::npos;
}

}  // namespace

// An unset label and a label that names no property fail with different messages. The lookup key
// is the inner name under which Properties is ordered.
Expected<Property> LabelProperty(const Structure& entity) {
  if (entity.Label.empty()) {
    return Fail("entity " + gosem::Quote(entity.Name.PascalCase) + " has no label property");
  }
  const auto it = entity.Properties.find(entity.Label);
  if (it == entity.Properties.end()) {
    return Fail("label property " + gosem::Quote(entity.Label) + " not found in entity " +
                gosem::Quote(entity.Name.PascalCase));
  }
  return it->second;
}

std::vector<Property> ReadableProperties(const Structure& entity) {
  return SortedProperties(entity, [](const Property&) { return true; });
}

std::vector<Property> WritableProperties(const Structure& entity) {
  // Goes by type alone: a system property of another type stays in this list, unlike in
  // RoleWritableProperties.
  return SortedProperties(entity, [](const Property& p) {
    return !IsAny(p.Type, {BuiltinType::kID, BuiltinType::kCreatedAt, BuiltinType::kModifiedAt});
  });
}

std::vector<Property> ListProperties(const Structure& entity) {
  return SSRListOr(entity, "list", [](const Property& p) { return p.Flags.List; });
}

std::vector<Property> DetailsProperties(const Structure& entity) {
  // The fallback shows everything that is not flagged as system, whereas the fallback of
  // ListProperties needs a property to opt in through its List flag.
  return SSRListOr(entity, "details", [](const Property& p) { return !p.Flags.System; });
}

std::vector<Property> SystemProperties(const Structure& entity) {
  return SortedProperties(entity, [](const Property& p) { return p.Flags.System; });
}

std::vector<Relation> SystemRelations(const Structure& entity) {
  return SortedRelationsMatching(entity, [](const Relation& r) { return r.Flags.System; });
}

std::vector<Property> RoleProperties(const Structure& entity, const Role& role) {
  return SortedProperties(entity, [&](const Property& p) {
    return p.Perms.CanRead(role) || p.Perms.CanWrite(role);
  });
}

std::vector<Property> RoleReadableProperties(const Structure& entity, const Role& role) {
  return SortedProperties(entity, [&](const Property& p) { return p.Perms.CanRead(role); });
}

std::vector<Property> RoleWritableProperties(const Structure& entity, const Role& role) {
  if (ReadOnly(entity)) return {};
  // A system property is left out even when the role holds write permission for it.
  return SortedProperties(
      entity, [&](const Property& p) { return !p.Flags.System && p.Perms.CanWrite(role); });
}

std::vector<Relation> RoleRelations(const Structure& entity, const Role& role) {
  return SortedRelationsMatching(entity, [&](const Relation& r) {
    return r.Perms.CanRead(role) || r.Perms.CanWrite(role);
  });
}

std::vector<Relation> RoleReadableRelations(const Structure& entity, const Role& role) {
  return SortedRelationsMatching(entity, [&](const Relation& r) { return r.Perms.CanRead(role); });
}

std::vector<Relation> RoleWritableRelations(const Structure& entity, const Role& role) {
  if (ReadOnly(entity)) return {};
  // The same rule as for properties: the system flag outweighs the role's write permission.
  return SortedRelationsMatching(
      entity, [&](const Relation& r) { return !r.Flags.System && r.Perms.CanWrite(role); });
}

bool RoleHasAccess(const Structure& entity, const Role& role) {
  // Decided before the permissions are read, so a super role has access even to an entity without
  // properties or relations.
  if (role.Flags.Super) return true;
  for (const auto& [key, p] : entity.Properties) {
    // Neither the system flag nor a read_only module is considered here, so a role can have access
    // while its writable lists are empty.
    if (p.Perms.CanRead(role) || p.Perms.CanWrite(role)) return true;
  }
  for (const auto& [key, r] : entity.Relations) {
    if (r.Perms.CanRead(role) || r.Perms.CanWrite(role)) return true;
  }
  return false;
}

std::vector<Property> NonIDProperties(const Structure& entity) {
  return SortedProperties(entity, [](const Property& p) { return !Is(p.Type, BuiltinType::kID); });
}

std::vector<Relation> SortedRelations(const Structure& entity) {
  return SortedRelationsMatching(entity, [](const Relation&) { return true; });
}

std::vector<Property> EntityStringProperties(const Structure& entity) {
  return SortedProperties(entity, [](const Property& p) {
    return IsAny(p.Type, {BuiltinType::kNiceName, BuiltinType::kUsername, BuiltinType::kEmail});
  });
}

std::vector<Property> EntityUUIDProperties(const Structure& entity) {
  return SortedProperties(entity, [](const Property& p) { return Is(p.Type, BuiltinType::kID); });
}

// ---- server-side rendering ----------------------------------------------------------------------

std::string SSRRoute(const Structure& entity) {
  // Blankness is judged on the trimmed text, but the text is returned untrimmed. Without a route,
  // the snake name blog_post gives "/blog_posts/{slug}".
  if (const std::string* route = SetSSRVariable(entity, "route")) return *route;
  return "/" + entity.Name.SnakeCase + "s/{slug}";
}

std::string SSRListRoute(const Structure& entity) {
  if (const std::string* route = SetSSRVariable(entity, "route-list")) return *route;
  return "/" + entity.Name.SnakeCase + "s";
}

std::string SSREntityListRoute(const std::vector<Structure>& entities, std::string_view name) {
  for (const Structure& entity : entities) {
    if (entity.Name.InnerName == name) return SSRListRoute(entity);
  }
  // Reached when no entity has that inner name. The name is used as passed, with only an "s"
  // added: "author" gives "/authors".
  return "/" + std::string(name) + "s";
}

bool SSRRouteHasParameter(const Structure& entity, std::string_view parameter) {
  const std::string* route = SSRVariable(entity, "route");
  // The braces are part of the search text, so asking for "id" does not match a route that holds
  // only "{slug_id}".
  return route != nullptr && route->find("{" + std::string(parameter) + "}") != std::string::npos;
}

Expected<Property> SSRRouteLanguageProperty(const Structure& entity) {
  // The empty record is a success and means that there is nothing to fill in; a caller must tell
  // it from a real property before using its fields.
  if (!RouteHasLanguage(entity)) return Property{};
  const EntityModule* module = ModuleByKey(entity, "ssr");
  // The module is dereferenced without a null check because RouteHasLanguage has already found a
  // route in it. An explicit filter mapping comes before the search by type, which lets an entity
  // with several language properties choose one.
  if (const auto filter = module->PropertyMap.find("filter"); filter != module->PropertyMap.end()) {
    if (const auto lang = filter->second.find("lang"); lang != filter->second.end()) {
      return lang->second;
    }
  }
  if (std::optional<Property> language = FirstOfType(entity, BuiltinType::kLanguage)) {
    return *std::move(language);
  }
  return Fail("entity " + gosem::Quote(entity.Name.PascalCase) +
              " SSR route includes {lang} but has no language property");
}

std::vector<Property> SEOProperties(const Structure& entity) {
  std::vector<Property> all;
  const EntityModule* module = ModuleByKey(entity, "seo");
  if (module == nullptr) return all;
  // The order of the result comes from these two fixed lists and not from the maps, so it stays
  // the same however the module was written. Groups and fields that are not mapped are skipped.
  for (const std::string_view group : {"meta", "og", "jsonld"}) {
    const auto fields = module->PropertyMap.find(group);
    if (fields == module->PropertyMap.end()) continue;
    for (const std::string_view field : {"slug", "title", "description", "image"}) {
      const auto it = fields->second.find(field);
      if (it != fields->second.end()) all.push_back(it->second);
    }
  }
  // A property mapped as the title of both meta and og stays once, at its place in meta.
  return UniqueList(all);
}

std::vector<Property> SSRProperties(const Structure& entity, bool details) {
  std::vector<Property> all = SSRList(entity, details);
  if (RouteHasLanguage(entity)) {
    if (std::optional<Property> language = FirstOfType(entity, BuiltinType::kLanguage)) {
      all.push_back(*std::move(language));
    }
  }
  const std::vector<Property> seo = SEOProperties(entity);
  all.insert(all.end(), seo.begin(), seo.end());
  // Asks the whole entity and not the list gathered so far, so an image property brings in the ID
  // even when the page does not list that image.
  if (FirstOfType(entity, BuiltinType::kImage)) {
    if (std::optional<Property> id = FirstOfType(entity, BuiltinType::kID)) {
      all.push_back(*std::move(id));
    }
  }
  // Runs after all the parts are joined, so a property that is both listed and mapped for seo
  // keeps its earlier place in the list.
  return UniqueList(all);
}

std::vector<Property> SSRRenderedProperties(const Structure& entity, bool details) {
  std::vector<Property> all = SSRList(entity, details);
  const std::vector<Property> seo = SEOProperties(entity);
  all.insert(all.end(), seo.begin(), seo.end());
  // Filters after the join so that an image mapped by the seo module is dropped along with the
  // listed ones.
  std::erase_if(all, [](const Property& p) {
    return IsAny(p.Type, {BuiltinType::kBlockContent, BuiltinType::kFileSet, BuiltinType::kImage});
  });
  return UniqueList(all);
}

std::vector<Property> SSRBlockContentProperties(const Structure& entity) {
  // Works on the details list only, and an entity that has none gives an empty result.
  std::vector<Property> out = SSRList(entity, true);
  std::erase_if(out, [](const Property& p) { return !Is(p.Type, BuiltinType::kBlockContent); });
  return out;
}

}  // namespace vorn::commands
