#pragma once
// module:add, the one statement of an entity's system block: each line attaches one entity
// module of a defined type to the entity, its lists, maps, variables, collections, children
// and queries checked against the type's definition and the entity.

#include <span>
#include <string_view>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::moduleaddc {

/// Runs the system block `text` (its lines located from `location`) over `entity`: every
/// module:add line adds one module to entity.Modules, which already holds the modules the
/// entity took over from its base. A blank text adds nothing. The first failing line ends the
/// block with its error; the modules of the lines before it stay. `definitions` and `roles`
/// are the model's as they stand.
[[nodiscard]] Status ParseSystemAt(const Context& ctx, std::string_view text,
                                   const terminal::SourceLocation& location,
                                   gentypes::Structure& entity,
                                   const gentypes::TextMap<gentypes::EntityModuleDef>& definitions,
                                   std::span<const gentypes::Role> roles);

}  // namespace vorn::moduleaddc
