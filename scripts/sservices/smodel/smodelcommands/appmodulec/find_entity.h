#pragma once
// The entity lookup of application modules, settings forms and dashboards. It differs from the
// lookup of the entity statements: a name matches by inner name or by its exact snake case.

#include <span>
#include <string_view>

#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::appmodulec {

/// The first of `entities` whose inner name is that of NameFromUnderscore(`name`) or whose
/// snake-case name is exactly `name`; null when none matches. The result points into
/// `entities`. Raises vorn::Panic ("name first char must be a letter for name '%s'") for a
/// name that does not begin with a letter.
const gentypes::Structure* FindEntity(std::span<const gentypes::Structure> entities,
                                      std::string_view name);

}  // namespace vorn::appmodulec
