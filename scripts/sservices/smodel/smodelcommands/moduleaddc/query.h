#pragma once
// Queries of entity modules: a small block of statements (where:and, where:or and their
// aliases andWhere and orWhere, eq, in, lt, gte, notnull) read into one condition tree over
// the properties and relations of one entity, every name and literal checked against the
// entity, its property types and the model's roles.
//
//   eq --relation=author --value:context=user.id
//
//   where:or --conditions=<<END
//   eq --field=status --value=active
//   notnull --field=published_at
//   END

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::moduleaddc {

/// The collector of one query block: the entity and roles its statements check against and
/// the conditions appended so far, in statement order. `entity` and `roles` are borrowed from
/// the caller and must outlive the block's run.
struct QueryBuilder {
  const gentypes::Structure* entity = nullptr;
  std::span<const gentypes::Role> roles;
  std::vector<gentypes::EntityModuleQueryCondition> conditions;
};

/// Reads the query block `text`, its lines located from `location` (an invalid location
/// puts none before the errors), against `entity` and `roles`. A blank text is no query
/// (nullopt, no error). The first failing statement ends the read with its error, located at
/// its line (lines of nested --conditions blocks are located where that value begins); a
/// block that leaves other than one top-level condition fails with "query requires exactly
/// one root condition, got %d". A name that does not begin with a letter fails as "command
/// panic: name first char must be a letter for name '%s'".
[[nodiscard]] Expected<std::optional<gentypes::EntityModuleQueryCondition>> ParseQueryAt(
    const Context& ctx, std::string_view text, const terminal::SourceLocation& location,
    const gentypes::Structure& entity, std::span<const gentypes::Role> roles);

/// ParseQueryAt without a location, for queries that are not read from a script line of their
/// own.
[[nodiscard]] Expected<std::optional<gentypes::EntityModuleQueryCondition>> ParseQueryForEntity(
    const Context& ctx, const gentypes::Structure& entity, std::span<const gentypes::Role> roles,
    std::string_view text);

}  // namespace vorn::moduleaddc
