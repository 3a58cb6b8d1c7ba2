#pragma once
// Whether a nested field of a view state may be set to null.

#include <span>
#include <string_view>

#include "app/typecontract/registry.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// Whether the field that state path `path` ("state.field" or deeper) names is Nullable: the
/// first state of `states` with the path's first segment as its name, then one field per
/// further segment (the first of that name), each type resolved through simple and implemented
/// kinds (ResolvePortableType). No for a bare state name, an unknown state or field, or a type
/// that resolves to no usable type. Only reads its arguments.
[[nodiscard]] bool PortableStateAllowsNull(const typecontract::Registry& registry,
                                           std::span<const PortableState> states,
                                           std::string_view path);

}  // namespace vorn::viewdocument
