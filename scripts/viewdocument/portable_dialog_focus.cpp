/*
 * Turns a dialog's focus property into the node id it names, rewrites that id when nodes are
 * renamed, and rejects a document whose focus references do not hold. The renaming works on
 * property text, while the check reads JSON values held by the nodes. The check has two passes:
 * Positions walks the whole document first, recording a Location for each node and counting ids,
 * and only then are the dialogs judged in walk order until one fails. Positions keeps pointers and
 * views into the document, which must outlive it and stay unchanged meanwhile.
 */
#include "scripts/viewdocument/portable_dialog_focus.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/json/unmarshal.h"
#include "scripts/viewdocument/portable_node_walk.h"

namespace vorn::viewdocument {

std::pair<std::string, bool> PortableDialogFocusReference(std::string_view property,
                                                          std::string_view value) {
  if (property != "returnFocus" && property != "returnFocusDialog") {
    return {std::string(value), false};
  }
  // Quoted and bare spellings both give save: the quoted one decodes to a string, the bare one is
  // not JSON and falls through. JSON of another kind, such as 5, also stays as its own text.
  const Expected<json::Value> decoded = json::Unmarshal(value);
  if (decoded && decoded->is_string()) return {std::string(*decoded->IfString()), true};
  return {std::string(value), true};
}

std::string RemapPortableDialogFocusReference(std::string_view component_type,
                                              std::string_view property, std::string_view value,
                                              const PortableRenameMap& renames) {
  if (component_type != "core.dialog") return std::string(value);
  const auto [id, focus] = PortableDialogFocusReference(property, value);
  if (!focus) return std::string(value);
  const auto renamed = renames.find(id);
  return renamed == renames.end() ? std::string(value) : renamed->second;
}

}  // namespace vorn::viewdocument

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kReturnFocus = "returnFocus";
constexpr std::string_view kReturnFocusDialog = "returnFocusDialog";

// Where one node sits. The enclosing dialogs are the chain through `modal`, innermost first.
struct Location {
  const PortableNode* node;
  std::string_view screen;
  // The location of the innermost enclosing core.dialog (for a dialog, the one around it), or
  // kNoEnclosingNode outside every dialog.
  std::size_t modal;
  // Set on a core.collection itself and, through Add, on everything beneath it.
  bool repeated;
};

class Positions {
 public:
  explicit Positions(const PortableDocument& document) {
    // Add returns the index of the node it stored, and the walk hands it back as `enclosing` for
    // the nodes inside, so a parent is stored before its children.
    WalkPortableNodes(document, std::bind_front(&Positions::Add, this));
  }

  // The dialogs in the order they were reached.
  const std::vector<std::size_t>& dialogs() const { return dialogs_; }
  const Location& at(std::size_t i) const { return locations_[i]; }

  std::optional<std::string> Reason(const Location& closing) const;

 private:
  std::size_t Add(const PortableScreen& screen, const PortableNode& node, std::size_t enclosing);
  // The last location reached with `id`, or nothing.
  const Location* Find(std::string_view id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : &locations_[found->second];
  }
  std::size_t Count(std::string_view id) const {
    const auto found = counts_.find(id);
    return found == counts_.end() ? 0 : found->second;
  }
  std::string_view ModalID(const Location& location) const {
    return location.modal == kNoEnclosingNode ? std::string_view()
                                              : locations_[location.modal].node->ID;
  }
  bool InsideDialog(const Location& location, std::string_view dialog) const;
  std::optional<std::string> ReturnDialogReason(const Location& closing, const Location& target,
                                                const json::Value& value) const;
  bool ReturnChainCycles(const Location& closing, std::string_view first) const;

  std::vector<Location> locations_;
  std::map<std::string_view, std::size_t> index_;
  std::map<std::string_view, std::size_t> counts_;
  std::vector<std::size_t> dialogs_;
};

std::size_t Positions::Add(const PortableScreen& screen, const PortableNode& node,
                           std::size_t enclosing) {
  Location location{.node = &node,
                    .screen = screen.ID,
                    .modal = kNoEnclosingNode,
                    .repeated = node.Type == "core.collection"};
  if (enclosing != kNoEnclosingNode) {
    // A reference into `locations_`, so its fields are copied out before the push_back below can
    // move the storage.
    const Location& parent = locations_[enclosing];
    // One step is enough because the parent's own `modal` is already settled: for a button in a
    // card in dialog a, the card got a from its parent and the button copies it.
    location.modal = parent.node->Type == "core.dialog" ? enclosing : parent.modal;
    location.repeated = location.repeated || parent.repeated;
  }
  locations_.push_back(location);
  const std::size_t at = locations_.size() - 1;
  // A duplicate id replaces the earlier entry, so Find alone cannot prove which node was meant;
  // the checks on a reference consult Count as well.
  index_.insert_or_assign(node.ID, at);
  ++counts_[node.ID];
  if (node.Type == "core.dialog") dialogs_.push_back(at);
  return at;
}

// Climbs by enclosing dialog and compares ids; a dialog is not inside itself. Each `modal` index
// is smaller than the index it belongs to, so the climb ends.
bool Positions::InsideDialog(const Location& location, std::string_view dialog) const {
  for (std::size_t at = location.modal; at != kNoEnclosingNode; at = locations_[at].modal) {
    if (locations_[at].node->ID == dialog) return true;
  }
  return false;
}

// Walks the return dialogs from `first`, each named by the one before, until one names no
// known node; true when it meets the closing dialog or a dialog a second time.
bool Positions::ReturnChainCycles(const Location& closing, std::string_view first) const {
  // Seeded with the closing dialog, so d to a to d is caught when d is inserted again. Each round
  // adds a new id or returns, which bounds the loop even when the cycle leaves out the closing
  // dialog.
  std::unordered_set<std::string_view> met{closing.node->ID};
  for (std::string_view at = first;;) {
    if (!met.insert(at).second) return true;
    // Find cannot be null here: the caller resolved `first`, and each later id passes the test
    // below before it becomes `at`.
    const PortableNode& dialog = *Find(at)->node;
    const auto next = dialog.Properties.find(kReturnFocusDialog);
    if (next == dialog.Properties.end()) return false;
    const std::optional<std::string_view> id = next->second.IfString();
    if (!id || Find(*id) == nullptr) return false;
    at = *id;
  }
}

// The order matters: bindings come first, so a bound property is reported even beside a literal
// one, and uniqueness comes before the tests that read `target`, which is merely the last node
// with that id.
std::optional<std::string> Positions::Reason(const Location& closing) const {
  const PortableNode& dialog = *closing.node;
  if (dialog.Bindings.contains(kReturnFocus)) return "must be a literal node reference";
  if (dialog.Bindings.contains(kReturnFocusDialog)) {
    return "returnFocusDialog must be a literal dialog reference";
  }
  const auto focus = dialog.Properties.find(kReturnFocus);
  const auto return_dialog = dialog.Properties.find(kReturnFocusDialog);
  if (focus == dialog.Properties.end()) {
    if (return_dialog != dialog.Properties.end()) {
      return "returnFocusDialog requires a returnFocus target";
    }
    return std::nullopt;
  }
  const std::optional<std::string_view> id = LiteralNodeID(focus->second);
  if (!id) return "requires a nonempty node ID";
  const Location* target = Find(*id);
  if (target == nullptr) return std::string("references an unknown node ").append(*id);
  if (Count(*id) != 1) return "requires a unique target node";
  if (target->screen != closing.screen) return "must reference the same screen";
  if (target->repeated) return "cannot reference a collection or repeated item";
  if (target->node->Type == "core.dialog") return "cannot reference a dialog as the target";
  if (return_dialog == dialog.Properties.end()) {
    if (target->modal != kNoEnclosingNode) return "must reference a node outside every dialog";
    return std::nullopt;
  }
  return ReturnDialogReason(closing, *target, return_dialog->second);
}

std::optional<std::string> Positions::ReturnDialogReason(const Location& closing,
                                                         const Location& target,
                                                         const json::Value& value) const {
  const std::optional<std::string_view> id = LiteralNodeID(value);
  if (!id) return "returnFocusDialog requires a nonempty dialog ID";
  const Location* found = Find(*id);
  if (found == nullptr) {
    return std::string("returnFocusDialog references an unknown node ").append(*id);
  }
  if (Count(*id) != 1 || found->node->Type != "core.dialog") {
    return "returnFocusDialog must reference a unique core.dialog";
  }
  if (found->screen != closing.screen) return "returnFocusDialog must reference the same screen";
  // Reason has already ruled out a repeated target. A repeated closing dialog is refused only
  // here, so without a return dialog it passes.
  if (closing.repeated || found->repeated) {
    return "returnFocusDialog cannot cross a collection or repeated item";
  }
  if (*id == closing.node->ID) return "returnFocusDialog cannot reference the closing dialog";
  if (InsideDialog(*found, closing.node->ID)) {
    return "returnFocusDialog cannot reference a descendant of the closing dialog";
  }
  // Only the innermost dialog counts: with b in e and e in a, naming a fails.
  if (ModalID(target) != *id) return "target must belong directly to returnFocusDialog";
  if (ReturnChainCycles(closing, *id)) return "returnFocusDialog references form a cycle";
  return std::nullopt;
}

}  // namespace

Status CheckPortableDialogReturnFocus(const PortableDocument& document) {
  const Positions positions(document);
  for (const std::size_t at : positions.dialogs()) {
    const Location& closing = positions.at(at);
    if (const std::optional<std::string> reason = positions.Reason(closing)) {
      return Fail(
          ComponentError(document, closing.node->ID, std::string(kReturnFocus) + " " + *reason));
    }
  }
  return Ok();
}

}  // namespace vorn::viewdocument
