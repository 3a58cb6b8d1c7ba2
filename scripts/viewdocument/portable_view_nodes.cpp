// Screen and node resolution: screen ids and texts, node identity and limits, the structural
// rules of tabs, anchors and actions, the field and component rules, and text messages.

#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

// Placeholders until node resolution lands: every screen and node passes unchanged.
bool PortableStaticDisplay(const PortableNode&) { return true; }

Status CheckPortableTextMessages(const PortableResolutionPass&, const NameMap<PortableText>&,
                                 std::string_view) {
  return Ok();
}

Status CheckPortablePresentation(const PortableResolutionPass&, std::string_view,
                                 std::string_view, std::set<std::string, std::less<>>&) {
  return Ok();
}

Status ResolvePortableNode(PortableResolutionPass&, PortableNode&, std::string_view, int) {
  return Ok();
}

Status ResolvePortableScreen(PortableResolutionPass&, PortableScreen&) { return Ok(); }

}  // namespace vorn::viewdocument
