/*
 * Walks a dotted path segment by segment: the state gives the first type, and each field found
 * gives the type in which the next segment is looked up. Only the last field's flag is returned.
 */
#include "scripts/viewdocument/portable_state_paths.h"

#include <algorithm>

#include "scripts/viewdocument/portable_lists.h"

namespace vorn::viewdocument {

bool PortableStateAllowsNull(const typecontract::Registry& registry,
                             std::span<const PortableState> states, std::string_view path) {
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view name = path.substr(0, dot);
  std::string_view fields = path.substr(dot + 1);

  const auto state = std::ranges::find(states, name, &PortableState::Name);
  // An unknown state has the empty identifier, which resolves to no usable type.
  std::string_view current = state == states.end() ? std::string_view() : state->Type;
  while (true) {
    // On the last segment next is npos, so substr takes all that is left; "home.street" gives
    // "home" first, then "street".
    const std::size_t next = fields.find('.');
    const typecontract::Field* field =
        FirstPortableField(ResolvePortableType(registry, current), fields.substr(0, next));
    if (field == nullptr) return false;
    if (next == std::string_view::npos) return field->Nullable;
    current = field->Type;
    fields.remove_prefix(next + 1);
  }
}

}  // namespace vorn::viewdocument
