/*
 * Turns layout text into screens of nested nodes, exposed properties and the behavior of nodes.
 * ParseLayout reads the declarations once and walks them in passes over one shared builder: it
 * declares the nodes, links children to parents, applies properties and behavior, builds the
 * screens, and checks that no node is left over. A node may therefore be used above the line that
 * declares it, while order still counts among declarations of one kind. Screens and exposed
 * properties go straight into the caller's document as the passes run, whereas the behavior is
 * handed over only at the end.
 */
#include "scripts/viewdocument/layout.h"

#include <map>
#include <set>
#include <utility>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

// One declared attachment of a node, kept in declaration order.
struct Position {
  std::string ID;
  // Empty together with Slot for a node without a parent. CollectChildren refuses a parent without
  // a slot.
  std::string Parent;
  std::string Slot;
};

// The properties that have their own commands and may not be set by prop:set.
bool ReservedProperty(std::string_view name) {
  // These are written by bind:legacy, on:ui and override:set, which make their own checks for
  // duplicates.
  return name == "model_bindings" || name == "action" || name == "overrides";
}

// The object property `name` of `node`, made an empty object when absent.
json::Value& ObjectProperty(Node& node, std::string_view name) {
  auto found = node.Props.find(name);
  if (found == node.Props.end())
    found = node.Props.emplace(std::string(name), json::Object{}).first;
  // Callers use Find and Add on the result, so a value of another kind gives way to an empty
  // object.
  if (!found->second.is_object()) found->second = json::Object{};
  return found->second;
}

// A decimal integer of 0 or more, an optional sign before the digits.
Expected<std::int64_t> ActionValue(std::string_view text) {
  const Expected<std::int64_t> value = gosem::ParseInt(text, 10, 64);
  // "+5" gives 5 and "-0" gives 0, while "-1", an empty text and a number beyond 64 bits are
  // refused.
  if (!value || *value < 0) return FailInvalid("invalid UI action value");
  return *value;
}

// The working state of one ParseLayout call.
class LayoutBuilder {
 public:
  // Holds the document by reference, so it must outlive the builder.
  LayoutBuilder(Document& document, std::vector<State> states) : document_(document) {
    behavior_.State = std::move(states);
  }

  Status Declare(const Declaration& declaration) {
    const std::string id(declaration.Arg("id"));
    const std::string_view type = declaration.Arg("type");
    if (!Matches(IdentifierPattern(), id) || nodes_.contains(id) || type.empty()) {
      return FailInvalid("invalid or duplicate node {}", gosem::Quote(id));
    }
    nodes_.emplace(id, Node{.ID = id, .Type = std::string(type)});
    // nodes_ is sorted by id, so this list is what preserves the declaration order that children
    // later appear in.
    positions_.push_back({.ID = id,
                          .Parent = std::string(declaration.Arg("parent")),
                          .Slot = std::string(declaration.Arg("slot"))});
    return Ok();
  }

  // Runs once all nodes are declared, because a child may stand above its parent in the text.
  // Cycles are not looked for here; they come to light in Build or CheckAllPlaced.
  Status CollectChildren() {
    for (const Position& position : positions_) {
      if (position.Parent.empty() && position.Slot.empty()) continue;
      if (!nodes_.contains(position.Parent) || position.Slot.empty()) {
        return FailInvalid("invalid parent or slot for {}", position.ID);
      }
      children_[position.Parent][position.Slot].push_back(position.ID);
    }
    return Ok();
  }

  // Must run before any AddScreen: Build moves nodes out of nodes_, and a property set after that
  // would not reach the finished tree.
  Status Apply(const Declaration& declaration) {
    const std::string_view id = declaration.Arg("node");
    const auto found = nodes_.find(id);
    if (found == nodes_.end()) {
      return FailInvalid("{}: unknown node {}", declaration.Name, gosem::Quote(id));
    }
    Node& node = found->second;
    const std::string_view command = declaration.Name;
    if (command == "on:ui") return SetAction(node, declaration);
    if (command == "bind:add") return Bind(node, declaration);
    if (command == "prop:set") return SetProperty(node, declaration);
    if (command == "override:set") return Override(node, declaration);
    if (command == "bind:legacy") return BindLegacy(node, declaration);
    // The member pointer picks the condition to fill, so both commands share one duplicate check.
    // A node may have one of each.
    if (command == "visible:when") return When(node, declaration, &NodeBehavior::Visible);
    if (command == "enabled:when") return When(node, declaration, &NodeBehavior::Enabled);
    if (command == "expose:add") {
      document_.Exposed.push_back(
          {.NodeID = node.ID, .Property = std::string(declaration.Arg("prop"))});
    }
    return Ok();
  }

  // The tree is built before the id and title are looked at, so a faulty tree is what the
  // message names when both are at fault.
  Status AddScreen(const Declaration& declaration) {
    const std::string_view id = declaration.Arg("id");
    const std::string_view title = declaration.Arg("title");
    // The root starts at depth 0. Any node id is taken as a root, but one that also hangs below a
    // parent can be placed only once.
    Expected<Node> root = Build(declaration.Arg("root"), 0);
    if (!root)
      return FailInvalid("invalid screen {}: {}", gosem::Quote(id), root.error().message());
    if (!Matches(IdentifierPattern(), id)) {
      return FailInvalid("invalid screen {}: invalid screen id", gosem::Quote(id));
    }
    if (gosem::TrimSpace(title).empty()) {
      return FailInvalid("invalid screen {}: blank screen title", gosem::Quote(id));
    }
    document_.Screens.push_back(
        {.ID = std::string(id), .Title = std::string(title), .Root = std::move(*root)});
    return Ok();
  }

  Status CheckAllPlaced() const {
    // placed_ holds only ids found in nodes_, so equal sizes mean equal sets. Two nodes that are
    // each other's parent and that no screen names are caught here.
    if (placed_.size() != nodes_.size()) return FailInvalid("layout contains unattached nodes");
    return Ok();
  }

  // Leaves the builder without its behavior, so it is called last.
  Behavior TakeBehavior() { return std::move(behavior_); }

 private:
  Status SetAction(Node& node, const Declaration& declaration) {
    if (node.Props.contains("action")) return FailInvalid("duplicate UI action on {}", node.ID);
    // Members are added in name order, target, type, value, which matches the sorted objects the
    // other commands produce.
    json::Object action{{"target", json::Value(declaration.Arg("target"))},
                        {"type", json::Value(declaration.Arg("action"))}};
    // Asks whether the argument is present, not whether it is empty, so an empty value is an error
    // and is not silently dropped.
    if (declaration.Arguments.contains("value")) {
      VORN_ASSIGN_OR_RETURN(const std::int64_t value, ActionValue(declaration.Arg("value")), "");
      action.push_back({"value", json::Value(value)});
    }
    node.Props.emplace("action", std::move(action));
    return Ok();
  }

  Status Bind(const Node& node, const Declaration& declaration) {
    const std::string_view property = declaration.Arg("prop");
    // Looks up with find, because operator[] would create an empty behavior entry for a node even
    // when the declaration is refused.
    const auto entry = behavior_.Nodes.find(node.ID);
    if (entry != behavior_.Nodes.end() && entry->second.Bindings.contains(property)) {
      return FailInvalid("duplicate binding {}.{}", node.ID, property);
    }
    const std::string_view write_back = declaration.Arg("write-back");
    // An absent or empty argument means false. Other spellings such as "yes" are refused.
    if (!write_back.empty() && write_back != "true" && write_back != "false") {
      return FailInvalid("invalid --write-back");
    }
    behavior_.Nodes[node.ID].Bindings.emplace(
        std::string(property),
        Binding{.From = std::string(declaration.Arg("from")), .WriteBack = write_back == "true"});
    return Ok();
  }

  static Status SetProperty(Node& node, const Declaration& declaration) {
    // The value is decoded first, so when both the value and the name are faulty the error is
    // about the value.
    VORN_ASSIGN_OR_RETURN(json::Value value, Literal(declaration.Arg("value-json")), "");
    const std::string_view name = declaration.Arg("name");
    if (node.Props.contains(name) || ReservedProperty(name)) {
      return FailInvalid("invalid or repeated property {}.{}", node.ID, name);
    }
    node.Props.emplace(std::string(name), std::move(value));
    return Ok();
  }

  static Status Override(Node& node, const Declaration& declaration) {
    VORN_ASSIGN_OR_RETURN(json::Value value, Literal(declaration.Arg("value-json")), "");
    json::Value& overrides = ObjectProperty(node, "overrides");
    const std::string_view target = declaration.Arg("target");
    const std::string_view property = declaration.Arg("prop");
    // Target "title" with property "text" gives the key "title:text", and one node holds at most
    // one value per key.
    std::string key = std::string(target) + ":" + std::string(property);
    if (overrides.Find(key) != nullptr || !Matches(IdentifierPattern(), target) ||
        property.empty()) {
      return FailInvalid("invalid or repeated override {}", key);
    }
    overrides.Add(std::move(key), std::move(value));
    // Sorting after each addition makes the object independent of the order in which overrides
    // were declared.
    overrides.SortMembers();
    return Ok();
  }

  static Status BindLegacy(Node& node, const Declaration& declaration) {
    json::Value& bindings = ObjectProperty(node, "model_bindings");
    const std::string_view property = declaration.Arg("prop");
    if (bindings.Find(property) != nullptr) return FailInvalid("duplicate legacy binding");
    // The source is stored as a plain JSON string among the node's own properties, unlike
    // bind:add, which records it in the behavior.
    bindings.Add(std::string(property), json::Value(declaration.Arg("from")));
    bindings.SortMembers();
    return Ok();
  }

  // Fills the condition that `which` points to, in the behavior and not in the node. As in Bind,
  // the lookup before the write keeps a refused declaration from changing anything.
  Status When(const Node& node, const Declaration& declaration,
              std::optional<Condition> NodeBehavior::*which) {
    VORN_ASSIGN_OR_RETURN(json::Value equals, Literal(declaration.Arg("equals-json")), "");
    const auto entry = behavior_.Nodes.find(node.ID);
    if (entry != behavior_.Nodes.end() && (entry->second.*which).has_value()) {
      return FailInvalid("duplicate condition on {}", node.ID);
    }
    behavior_.Nodes[node.ID].*which =
        Condition{.From = std::string(declaration.Arg("from")), .Equals = std::move(equals)};
    return Ok();
  }

  // The depth bound keeps the recursion within 41 frames; a node is placed once, so the walk
  // never revisits one and ends on every layout.
  Expected<Node> Build(std::string_view id, int depth) {
    const auto found = nodes_.find(id);
    if (depth > kMaxLayoutTreeDepth || found == nodes_.end() || placed_.contains(id)) {
      return FailInvalid("invalid or repeated node {} in screen tree", gosem::Quote(id));
    }
    // Marked before the children are visited, so a cycle is caught at once: with a below b and b
    // below a, Build(a) calls Build(b), whose call of Build(a) finds a already placed.
    placed_.insert(std::string(id));
    // Only the value is moved out. The key stays in nodes_, which CheckAllPlaced relies on when it
    // compares sizes.
    Node node = std::move(found->second);
    const auto slots = children_.find(id);
    if (slots == children_.end()) return node;
    // Slots are visited in name order, and the children within a slot in declaration order.
    for (const auto& [slot, ids] : slots->second) {
      std::vector<Node>& built = node.Slots[slot];
      for (const std::string& child : ids) {
        VORN_ASSIGN_OR_RETURN(Node child_node, Build(child, depth + 1), "");
        built.push_back(std::move(child_node));
      }
    }
    return node;
  }

  Document& document_;
  Behavior behavior_;
  std::map<std::string, Node, std::less<>> nodes_;
  std::vector<Position> positions_;
  // Parent id to slot name to child ids in declaration order.
  std::map<std::string, std::map<std::string, std::vector<std::string>>, std::less<>> children_;
  // Shared by all screens of the layout, so a node used in one screen cannot appear in another.
  std::set<std::string, std::less<>> placed_;
};

}  // namespace

Expected<Behavior> ParseLayout(Document& document, std::string_view text,
                               std::vector<State> states) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                        Declarations(Context::Background(), text, LegacyLayoutCommands()), "");
  // The states pass through unchanged and come back inside the returned behavior.
  LayoutBuilder builder(document, std::move(states));
  for (const Declaration& declaration : declarations) {
    if (declaration.Name == "node:add") VORN_TRY(builder.Declare(declaration), "");
  }
  VORN_TRY(builder.CollectChildren(), "");
  for (const Declaration& declaration : declarations) {
    if (declaration.Name != "node:add" && declaration.Name != "screen:add") {
      VORN_TRY(builder.Apply(declaration), "");
    }
  }
  // Screens come last among the declarations because building them uses up the nodes. They enter
  // the document in declaration order.
  for (const Declaration& declaration : declarations) {
    if (declaration.Name == "screen:add") VORN_TRY(builder.AddScreen(declaration), "");
  }
  VORN_TRY(builder.CheckAllPlaced(), "");
  return builder.TakeBehavior();
}

}  // namespace vorn::viewdocument
