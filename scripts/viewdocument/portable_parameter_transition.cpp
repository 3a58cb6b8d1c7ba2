#include "scripts/viewdocument/portable_parameter_transition.h"

namespace vorn::viewdocument {

// Placeholders until the navigation effects land.
Expected<const PortableCommand*> PortableActionNavigationEffect(const PortableDocument&,
                                                                const PortableNode& node) {
  return FailInvalid("link action {} requires one destination or parameter navigation", node.ID);
}

Status CheckPortableTransitionEffects(const PortableDocument&, std::span<const PortableCommand>,
                                      const PortableNode&, PortableActionsInUse&) {
  return Ok();
}

}  // namespace vorn::viewdocument
