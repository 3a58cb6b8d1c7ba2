#pragma once
// The model template functions that select an entity's properties and relations for a surface:
// the label, the writable, listed, detail and system fields, what one role may read or write,
// and the routes and property selections of the server-side rendered pages.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

// ---- property sets and role access --------------------------------------------------------------
// Lists by inner name unless the ssr module names them.

/// The property the entity's Label names; fails when there is no label or it names none.
Expected<gentypes::Property> LabelProperty(const gentypes::Structure& entity);
std::vector<gentypes::Property> ReadableProperties(const gentypes::Structure& entity);
/// Without the properties of the built-in types ID, created_at and modified_at.
std::vector<gentypes::Property> WritableProperties(const gentypes::Structure& entity);
/// The ssr module's non-empty "list" (each inner name once), else the List-flagged properties.
std::vector<gentypes::Property> ListProperties(const gentypes::Structure& entity);
/// The ssr module's non-empty "details" (each inner name once), else the non-system properties.
std::vector<gentypes::Property> DetailsProperties(const gentypes::Structure& entity);
std::vector<gentypes::Property> SystemProperties(const gentypes::Structure& entity);
std::vector<gentypes::Relation> SystemRelations(const gentypes::Structure& entity);
std::vector<gentypes::Property> RoleProperties(const gentypes::Structure& entity,
                                               const gentypes::Role& role);
std::vector<gentypes::Property> RoleReadableProperties(const gentypes::Structure& entity,
                                                       const gentypes::Role& role);
/// Empty on an entity with a read_only module; else the non-system properties the role writes.
std::vector<gentypes::Property> RoleWritableProperties(const gentypes::Structure& entity,
                                                       const gentypes::Role& role);
std::vector<gentypes::Relation> RoleRelations(const gentypes::Structure& entity,
                                              const gentypes::Role& role);
std::vector<gentypes::Relation> RoleReadableRelations(const gentypes::Structure& entity,
                                                      const gentypes::Role& role);
std::vector<gentypes::Relation> RoleWritableRelations(const gentypes::Structure& entity,
                                                      const gentypes::Role& role);
/// A super role, or a role that may read or write some property or relation.
bool RoleHasAccess(const gentypes::Structure& entity, const gentypes::Role& role);
std::vector<gentypes::Property> NonIDProperties(const gentypes::Structure& entity);
std::vector<gentypes::Relation> SortedRelations(const gentypes::Structure& entity);
/// The properties of the built-in types nice_name, username and email.
std::vector<gentypes::Property> EntityStringProperties(const gentypes::Structure& entity);
/// The properties of the built-in type ID.
std::vector<gentypes::Property> EntityUUIDProperties(const gentypes::Structure& entity);

// ---- server-side rendering ----------------------------------------------------------------------

/// The ssr module's "route" when set (not blank), as written; else "/<snake>s/{slug}".
std::string SSRRoute(const gentypes::Structure& entity);
/// The ssr module's "route-list" when set, as written; else "/<snake>s".
std::string SSRListRoute(const gentypes::Structure& entity);
/// SSRListRoute of the first entity of inner name `name`; else "/<name>s".
std::string SSREntityListRoute(const std::vector<gentypes::Structure>& entities,
                               std::string_view name);
/// Whether the ssr module's "route" (set or not) holds "{<parameter>}".
bool SSRRouteHasParameter(const gentypes::Structure& entity, std::string_view parameter);
/// The property that fills {lang} of the detail route: an empty record when the route has none;
/// the ssr module's filter.lang mapping, else the first language property by inner name; fails
/// when there is none.
Expected<gentypes::Property> SSRRouteLanguageProperty(const gentypes::Structure& entity);
/// The properties the seo module maps: meta, og, jsonld, each slug, title, description, image,
/// each inner name once.
std::vector<gentypes::Property> SEOProperties(const gentypes::Structure& entity);
/// The ssr list (details or list), a language property for a {lang} route, the seo properties
/// and, when the entity has an image, its ID property; each inner name once.
std::vector<gentypes::Property> SSRProperties(const gentypes::Structure& entity, bool details);
/// The ssr list and the seo properties without block-content, file-set and image properties,
/// each inner name once.
std::vector<gentypes::Property> SSRRenderedProperties(const gentypes::Structure& entity,
                                                      bool details);
/// The block-content properties of the ssr "details" list, repeats kept.
std::vector<gentypes::Property> SSRBlockContentProperties(const gentypes::Structure& entity);

}  // namespace vorn::commands
