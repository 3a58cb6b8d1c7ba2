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
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {

/// The enclosing handle of a top-level node of a screen's content.
inline constexpr std::size_t kNoEnclosingNode = static_cast<std::size_t>(-1);

/// A node waiting in a walk, with what its parent hands down to it.
template <class Carried>
struct PendingPortableNode {
  const PortableNode* node;
  Carried carried;
};

/// Adds `nodes` to `pending`, each carrying `carried`, so that they are taken in list order
/// from the back. Absent nodes are skipped.
template <class Carried>
void PushPortableNodes(std::vector<PendingPortableNode<Carried>>& pending,
                       const PortableNodes& nodes, const Carried& carried) {
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (*it) pending.push_back({it->get(), carried});
  }
}

/// Visits the pending nodes and every node below them depth first, each before its children
/// (slots in byte order of their names, the nodes of one slot in order). `visit(node, carried)`
/// gives what the node's children carry, or the failure that ends the walk. A node already in
/// `reached` is not entered again.
template <class Carried, class Visit>
Status WalkPortableTree(std::vector<PendingPortableNode<Carried>> pending,
                        std::unordered_set<const PortableNode*>& reached, Visit&& visit) {
  while (!pending.empty()) {
    PendingPortableNode<Carried> next = std::move(pending.back());
    pending.pop_back();
    if (!reached.insert(next.node).second) continue;
    Expected<Carried> below = visit(*next.node, next.carried);
    if (!below) return Fail(std::move(below.error()));
    for (auto slot = next.node->Slots.rbegin(); slot != next.node->Slots.rend(); ++slot) {
      PushPortableNodes(pending, slot->second, *below);
    }
  }
  return Ok();
}

/// WalkPortableTree over a walk of its own: each node of the pending trees is visited once.
template <class Carried, class Visit>
Status WalkPortableTree(std::vector<PendingPortableNode<Carried>> pending, Visit&& visit) {
  std::unordered_set<const PortableNode*> reached;
  return WalkPortableTree(std::move(pending), reached, std::forward<Visit>(visit));
}

/// Visits every node of the document depth first, each before its children: the screens in
/// order, within a screen its content nodes in order, within a node its slots in byte order of
/// their names and the nodes of one slot in order. `visit(screen, node, enclosing)` returns the
/// handle its children are visited with; `enclosing` is the handle returned for the node's
/// parent, or kNoEnclosingNode at the top of a screen. Absent nodes in a list are skipped.
template <class Visit>
void WalkPortableNodes(const PortableDocument& document, Visit&& visit) {
  std::unordered_set<const PortableNode*> reached;
  for (const PortableScreen& screen : document.Screens) {
    if (!screen.Content) continue;
    std::vector<PendingPortableNode<std::size_t>> pending;
    PushPortableNodes(pending, *screen.Content, kNoEnclosingNode);
    const Status walked = WalkPortableTree(
        std::move(pending), reached,
        [&](const PortableNode& node, std::size_t enclosing) -> Expected<std::size_t> {
          return visit(screen, node, enclosing);
        });
    static_cast<void>(walked);  // the visit never fails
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
