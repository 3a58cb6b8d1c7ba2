#pragma once
// The walk over the node trees of a portable view that the reference checks share, and the
// position prefix of their messages.
//
// The walk keeps its pending nodes on an explicit stack, so a tree of any depth is walked
// without deep recursion; a node met a second time (a tree that holds itself, or one node held
// in two lists) is not entered again, so the walk always ends.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The enclosing handle of a top-level node of a screen's content.
inline constexpr std::size_t kNoEnclosingNode = static_cast<std::size_t>(-1);

/// Visits every node of the document depth first, each before its children: the screens in
/// order, within a screen its content nodes in order, within a node its slots in byte order of
/// their names and the nodes of one slot in order. `visit(screen, node, enclosing)` returns the
/// handle its children are visited with; `enclosing` is the handle returned for the node's
/// parent, or kNoEnclosingNode at the top of a screen. Absent nodes in a list are skipped.
template <class Visit>
void WalkPortableNodes(const PortableDocument& document, Visit&& visit) {
  struct Pending {
    const PortableNode* node;
    std::size_t enclosing;
  };
  std::vector<Pending> pending;
  std::unordered_set<const PortableNode*> reached;
  const auto push = [&pending](const PortableNodes& nodes, std::size_t enclosing) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      if (*it) pending.push_back({it->get(), enclosing});
    }
  };
  for (const PortableScreen& screen : document.Screens) {
    if (!screen.Content) continue;
    push(*screen.Content, kNoEnclosingNode);
    while (!pending.empty()) {
      const Pending next = pending.back();
      pending.pop_back();
      if (!reached.insert(next.node).second) continue;
      const std::size_t handle = visit(screen, *next.node, next.enclosing);
      for (auto slot = next.node->Slots.rbegin(); slot != next.node->Slots.rend(); ++slot) {
        push(slot->second, handle);
      }
    }
  }
}

/// The node id a literal reference property holds: its value when that is a text matching
/// IdentifierPattern; nothing for any other value.
[[nodiscard]] std::optional<std::string_view> LiteralNodeID(const json::Value& value);

/// "component %s at line %d: %s" with the line the document records under "component:" and
/// `id`, or "component %s: %s" when it records none.
[[nodiscard]] Error ComponentError(const PortableDocument& document, std::string_view id,
                                   std::string_view reason);

}  // namespace vorn::viewdocument
