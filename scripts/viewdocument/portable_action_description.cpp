/*
 * Records in one walk where the nodes of a document sit, then judges the describedBy reference of
 * the actions in the id index and fails on the first bad one. Add places an enclosing node before
 * the nodes inside it; locations and links refer to each other by position, so both are only ever
 * appended to. Reason reads them after the walk has ended, because an action may name a node
 * reached later. The views and pointers kept here point into the document, which must outlive
 * them.
 */
#include "scripts/viewdocument/portable_action_description.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kDescribedBy = "describedBy";

// One id of a visibility list; the list of a node is the chain ending in its last link.
struct VisibleLink {
  std::string_view id;
  std::size_t previous;
};

// Where one node sits. The enclosing nodes and the visibility list are chains through the
// walk's tables, so a node's position costs the same at every depth.
struct Location {
  const PortableNode* node;
  std::string_view screen;
  // The innermost enclosing core.dialog; empty outside every dialog.
  std::string_view dialog;
  bool repeated;
  // The enclosing node's location, or kNoEnclosingNode.
  std::size_t parent;
  // The last link of the node's own visibility list, and of the list its children inherit.
  std::size_t visible;
  // Differs from visible just for a core.group or core.tab, which governs its children but not
  // itself.
  std::size_t inherited_visible;
};

class Positions {
 public:
  explicit Positions(const PortableDocument& document) {
    WalkPortableNodes(document, std::bind_front(&Positions::Add, this));
  }

  // The node ids in byte order, each with the location of the last node reached with it.
  const std::map<std::string_view, std::size_t>& index() const { return index_; }
  const Location& at(std::size_t i) const { return locations_[i]; }

  std::optional<std::string> Reason(const Location& action) const;

 private:
  std::size_t Add(const PortableScreen& screen, const PortableNode& node, std::size_t enclosing);
  // Appends without touching earlier links, so chains can share a tail: two children of a
  // conditional card c both continue from the link of c.
  std::size_t Link(std::string_view id, std::size_t previous) {
    links_.push_back({id, previous});
    return links_.size() - 1;
  }
  bool Encloses(const Location& location, std::string_view id) const;
  bool SharesVisibility(const Location& action, const Location& target) const;

  std::vector<Location> locations_;
  std::vector<VisibleLink> links_;
  std::map<std::string_view, std::size_t> index_;
};

std::size_t Positions::Add(const PortableScreen& screen, const PortableNode& node,
                           std::size_t enclosing) {
  Location location{.node = &node,
                    .screen = screen.ID,
                    .dialog = {},
                    .repeated = node.Type == "core.collection",
                    .parent = enclosing,
                    .visible = kNoEnclosingNode,
                    .inherited_visible = kNoEnclosingNode};
  if (enclosing != kNoEnclosingNode) {
    // The reference holds only until the push_back below, which may move the locations; what is
    // needed from the parent is copied before that.
    const Location& parent = locations_[enclosing];
    // A dialog is the scope of its children, not of itself: a dialog e directly inside d has scope
    // d, and a text in e has scope e.
    location.dialog =
        parent.node->Type == "core.dialog" ? std::string_view(parent.node->ID) : parent.dialog;
    location.repeated = location.repeated || parent.repeated;
    location.visible = parent.inherited_visible;
  }
  if (node.Conditions.contains("visible")) location.visible = Link(node.ID, location.visible);
  location.inherited_visible = location.visible;
  if (OneOf(node.Type, {"core.group", "core.tab"})) {
    location.inherited_visible = Link(node.ID, location.visible);
  }
  locations_.push_back(location);
  // A repeated id redirects the index to the later node; the earlier location stays, since its
  // children reach it through parent.
  index_.insert_or_assign(node.ID, locations_.size() - 1);
  return locations_.size() - 1;
}

bool Positions::Encloses(const Location& location, std::string_view id) const {
  for (std::size_t at = location.parent; at != kNoEnclosingNode; at = locations_[at].parent) {
    if (locations_[at].node->ID == id) return true;
  }
  return false;
}

bool Positions::SharesVisibility(const Location& action, const Location& target) const {
  std::unordered_set<std::string_view> governing;
  for (std::size_t at = action.visible; at != kNoEnclosingNode; at = links_[at].previous) {
    governing.insert(links_[at].id);
  }
  // One link of the target unknown to the action is enough to refuse, while extra links on the
  // action do no harm: target {c} fits action {c, t}, but target {c, g} does not.
  for (std::size_t at = target.visible; at != kNoEnclosingNode; at = links_[at].previous) {
    if (!governing.contains(links_[at].id)) return false;
  }
  return true;
}

std::optional<std::string> Positions::Reason(const Location& action) const {
  const PortableNode& node = *action.node;
  if (node.Bindings.contains(kDescribedBy)) return "must be a literal node reference";
  const auto property = node.Properties.find(kDescribedBy);
  if (property == node.Properties.end()) return std::nullopt;
  const std::optional<std::string_view> id = LiteralNodeID(property->second);
  if (!id) return "requires a nonempty node ID";
  const auto found = index_.find(*id);
  if (found == index_.end()) return std::string("references an unknown node ").append(*id);
  const Location& target = locations_[found->second];
  if (target.screen != action.screen) return "must reference the same screen";
  // The type test is needed for a dialog beside the action: both have the same scope, as a
  // dialog's own scope starts at its children.
  if (target.dialog != action.dialog || target.node->Type == "core.dialog") {
    return "must remain in the same dialog scope";
  }
  // Comes before the self test, so an action inside a collection that names itself gets this
  // message.
  if (action.repeated || target.repeated) {
    return "cannot reference from or into a collection or repeated item";
  }
  if (*id == node.ID) return "cannot reference itself";
  if (Encloses(action, *id)) return "cannot reference an ancestor containing itself";
  if (!SharesVisibility(action, target)) return "target visibility must be shared by the source";
  return std::nullopt;
}

}  // namespace

Status CheckPortableActionDescriptions(const PortableDocument& document) {
  const Positions positions(document);
  for (const auto& [id, at] : positions.index()) {
    const Location& location = positions.at(at);
    if (location.node->Type != "core.action") continue;
    if (const std::optional<std::string> reason = positions.Reason(location)) {
      return Fail(ComponentError(document, id, std::string(kDescribedBy) + " " + *reason));
    }
  }
  return Ok();
}

}  // namespace vorn::viewdocument
