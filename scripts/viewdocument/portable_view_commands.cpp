// Action command resolution: the rule of each command against the catalogue and the names the
// view declares, the nested blocks, named actions, and the command walk over node trees.

#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

// Placeholders until command resolution lands: every list passes.
Status ResolvePortableCommands(PortableResolutionPass&, std::span<const PortableCommand>,
                               PortableActionsInUse&) {
  return Ok();
}

Status ResolvePortableNodeCommands(PortableResolutionPass&, const PortableNode&) { return Ok(); }

}  // namespace vorn::viewdocument
