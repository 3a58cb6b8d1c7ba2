// The checks of a compiled view document: a portable document compiled again and resolved, a
// legacy one checked screen by screen and node by node against the component catalogue, and
// the shape of legacy node trees with component instances expanded.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/strings.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/model_data.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_source.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {
namespace {

// These limits apply to legacy documents. All are inclusive: exactly 100 screens or a node at
// depth 40 pass, and one more fails.
constexpr std::size_t kMaxScreens = 100;
constexpr int kMaxNodes = 5000;
constexpr int kMaxNodeDepth = 40;
constexpr std::size_t kMaxNodeIDBytes = 100;
// Measured on the encoded JSON, so quotes and escapes count. A plain text of 255,998 letters plus
// its two quotes is exactly at the limit.
constexpr std::size_t kMaxPropertyBytes = 256'000;
constexpr std::size_t kMaxRecords = 100;
constexpr std::size_t kMaxRecordKeys = 50;
// The hierarchy walk counts separately. With expansion on, it visits a component's nodes again for
// each instance and nests them below it, so both figures can exceed those of the document itself.
constexpr int kMaxHierarchyDepth = 60;
constexpr int kMaxHierarchyNodes = 20'000;

bool OneOf(std::string_view value, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, value) != names.end();
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// A number that is a whole number from `low` to `high`.
bool WholeNumberIn(const json::Value& value, double low, double high) {
  if (!value.is_number()) return false;
  const Expected<double> number = value.AsDouble();
  // 12.5 truncates to 12 and is refused, while 12.0 passes as 12. A number that cannot be read as
  // a double fails as well.
  return number && std::trunc(*number) == *number && *number >= low && *number <= high;
}

// Accepts a list of flat objects whose fields are text, number, boolean or null. An empty list and
// empty records pass.
bool IsRecordList(const json::Value& value) {
  const json::Array* records = value.IfArray();
  if (records == nullptr || records->size() > kMaxRecords) return false;
  for (const json::Value& record : *records) {
    const json::Object* members = record.IfObject();
    if (members == nullptr || members->size() > kMaxRecordKeys) return false;
    for (const json::Member& member : *members) {
      // These keys reach the prototype machinery of JavaScript objects, so a record may not carry
      // them as data.
      if (OneOf(member.key, {"__proto__", "constructor", "prototype"})) return false;
      const json::Value& field = member.value;
      if (!field.is_string() && !field.is_number() && !field.is_bool() && !field.is_null()) {
        return false;
      }
    }
  }
  return true;
}

bool IsOutletName(const json::Value& value) {
  const std::optional<std::string_view> name = value.IfString();
  if (!name || !Matches(IdentifierPattern(), *name)) return false;
  // The pattern sees the name as written. Only this copy has its hyphens turned into underscores
  // for the data key rule, so "order-lines" is tested as "order_lines" and the document keeps its
  // hyphen.
  std::string key(*name);
  std::ranges::replace(key, '-', '_');
  return SafeDataKey(key);
}

// The rule of property `name` of `node`, past its membership and size checks.
Status CheckPropertyValue(const Node& node, std::string_view name, const json::Value& value) {
  // Each branch sets `valid` and may replace the general error code. A name that no branch handles
  // keeps `true` and passes with whatever value it has.
  bool valid = true;
  std::string_view code = "invalid_property_type";
  if (OneOf(name, {"text", "label", "binding", "src", "alt", "variant", "size", "align",
                   "component_id"})) {
    valid = value.is_string();
  } else if (OneOf(name, {"span", "columns"})) {
    valid = WholeNumberIn(value, 1, 12);
  } else if (name == "pages") {
    valid = WholeNumberIn(value, 1, 1'000'000);
    code = "invalid_page_count";
  } else if (name == "wrap") {
    valid = value.is_bool();
  } else if (name == "value") {
    valid = value.is_string() || value.is_number();
  } else if (OneOf(name, {"action", "overrides"})) {
    valid = value.is_object();
  } else if (name == "options") {
    const json::Array* options = value.IfArray();
    // An empty list passes, because all_of holds for no elements.
    valid = options != nullptr && std::ranges::all_of(*options, &json::Value::is_string);
    code = "invalid_options";
  } else if (name == "records") {
    valid = IsRecordList(value);
    code = "invalid_records";
  } else if (name == "name") {
    valid = IsOutletName(value);
    code = "invalid_outlet_name";
  } else if (name == "data") {
    // A literal `data` value is refused whatever it holds.
    return FailInvalid("outlet data requires a typed binding");
  } else if (name == "model_bindings") {
    return ValidateModelBindings(node, value);
  }
  if (!valid) return FailInvalid(std::string(code));
  return Ok();
}

// The length of `value` as Go's encoder writes it: compact, HTML characters escaped.
std::size_t EncodedLength(const json::Value& value) {
  // If the value cannot be decoded, the result is one byte over the limit, so the caller's size
  // test refuses it as property_too_large.
  Expected<json::Value> decoded = DigestValue(value);
  return decoded ? DigestText(*decoded).size() : kMaxPropertyBytes + 1;
}

// The node checks of a legacy document: every node once, the document's ids and node count.
class LegacyNodeCheck {
 public:
  // Checks a node and then its children, depth first, stopping at the first error. Screen roots
  // start at depth 0. The count and the id map carry over between calls, so one object has to
  // serve all screens of a document for ids to be unique across them.
  Status Check(const Node& node, int depth) {
    ++count_;
    if (count_ > kMaxNodes || depth > kMaxNodeDepth || node.ID.empty() ||
        node.ID.size() > kMaxNodeIDBytes || nodes_.contains(node.ID)) {
      return FailInvalid("invalid_node");
    }
    // The map stores pointers into the document's trees, so the trees must not be moved or changed
    // while nodes() is in use.
    nodes_.emplace(node.ID, &node);
    const Definition* definition = FindComponent(node.Type);
    if (definition == nullptr) return FailInvalid("unknown_component");
    for (const auto& [name, value] : node.Props) {
      // Membership comes first, then size, then the value's own rule. An oversized list of options
      // therefore reports property_too_large, not invalid_options.
      if (!Contains(definition->Properties, name)) return FailInvalid("invalid_property");
      if (EncodedLength(value) > kMaxPropertyBytes) return FailInvalid("property_too_large");
      VORN_TRY(CheckPropertyValue(node, name, value), "");
    }
    if (node.Type == "instance") {
      const json::Value* component = Named(node.Props, "component_id");
      const std::optional<std::string_view> id =
          component == nullptr ? std::nullopt : component->IfString();
      // A component_id that is present has already been checked to be text, so this catches the
      // absent and the empty one. Whether the component exists is a question for HierarchyWalk.
      if (!id || id->empty()) return FailInvalid("component_required");
    }
    if (node.Type == "outlet") {
      // The loop above sees only properties that are set, so a missing name has to be looked for
      // separately.
      const json::Value* name = Named(node.Props, "name");
      if (name == nullptr || name->is_null()) return FailInvalid("outlet_name_required");
    }
    for (const auto& [slot, children] : node.Slots) {
      // The slot name is checked even when the slot holds no children.
      if (!Contains(definition->Slots, slot)) return FailInvalid("invalid_slot");
      for (const Node& child : children) VORN_TRY(Check(child, depth + 1), "");
    }
    return Ok();
  }

  const NameMap<const Node*>& nodes() const { return nodes_; }

 private:
  static const json::Value* Named(const NameMap<json::Value>& map, std::string_view name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }

  int count_ = 0;
  NameMap<const Node*> nodes_;
};

// Returns an empty view both for a missing value and for one that is not text, so callers handle
// the two alike. The view points into `value`.
std::string_view TextOr(const json::Value* value) {
  if (value == nullptr) return {};
  return value->IfString().value_or(std::string_view());
}

// An exposure must name a known node and one of four properties that the node's component also
// has. The property need not be set on the node.
Status CheckExposures(const Document& document, const NameMap<const Node*>& nodes) {
  for (const Exposure& exposure : document.Exposed) {
    const auto node = nodes.find(exposure.NodeID);
    const Definition* definition =
        node == nodes.end() ? nullptr : FindComponent(node->second->Type);
    if (definition == nullptr || !OneOf(exposure.Property, {"text", "src", "alt", "label"}) ||
        !Contains(definition->Properties, exposure.Property)) {
      return FailInvalid("invalid_exposure");
    }
  }
  return Ok();
}

// Needs the map of the whole document, because an action may target a node on a later screen.
Status CheckActions(const Document& document, const NameMap<const Node*>& nodes) {
  const auto node_type = [&nodes](std::string_view id) -> std::string_view {
    const auto node = nodes.find(id);
    return node == nodes.end() ? std::string_view() : std::string_view(node->second->Type);
  };
  for (const auto& [id, node] : nodes) {
    const auto action = node->Props.find("action");
    if (action == node->Props.end() || !action->second.is_object()) continue;
    // A missing or non-text type becomes empty, matches no branch and ends as invalid_action.
    const std::string_view type = TextOr(action->second.Find("type"));
    const std::string_view target = TextOr(action->second.Find("target"));
    bool fits = true;
    if (type == "navigate") {
      // Only navigate looks among the screens. The other targets are node ids, so opening "home"
      // fails when "home" is just a screen.
      fits = std::ranges::any_of(document.Screens,
                                 [target](const Screen& screen) { return screen.ID == target; });
    } else if (type == "open") {
      fits = node_type(target) == "modal";
    } else if (type == "tab") {
      fits = OneOf(node_type(target), {"tabs", "view-switch"});
    } else if (type == "toggle") {
      fits = node_type(target) == "accordion";
    } else if (type != "close") {
      // "close" skips this branch with `fits` still true, so its target is never looked at.
      return FailInvalid("invalid_action");
    }
    if (!fits) return FailInvalid("invalid_action_target");
  }
  return Ok();
}

Status ValidatePortablePart(std::string_view kind, const SourceReader& reader,
                            Document& document) {
  if (document.Format != kPortableFormat || !document.Portable || kind != "mockup") {
    return FailInvalid("invalid portable format");
  }
  PortableDocument& portable = *document.Portable;
  if (!portable.Source.empty()) {
    // A kept source takes precedence over the compiled content stored beside it. The result is
    // moved into the object that document.Portable points to, so `portable` refers to the new
    // content when it is resolved below.
    VORN_ASSIGN_OR_RETURN(View compiled,
                          ParsePortableWithReader(portable.Source, reader, *portable.Catalogue), "");
    if (compiled.Document.Portable) portable = std::move(*compiled.Document.Portable);
  }
  return ResolvePortable(portable);
}

// The walk of ValidateHierarchy over one document's trees and the components it expands.
class HierarchyWalk {
 public:
  HierarchyWalk(const NameMap<Document>* components, ComponentExpansion expansion)
      : components_(components), expansion_(expansion) {}

  // `node` placed in slot `slot` of `parent` (nullptr for a screen root) below `ancestors`.
  Status Walk(const Node& node, const Node* parent, std::string_view slot,
              const std::vector<std::string>& ancestors, int depth) {
    // Instances count too, and the total runs over all screens and expansions of one walk.
    ++count_;
    if (depth > kMaxHierarchyDepth || count_ > kMaxHierarchyNodes) {
      return FailInvalid("invalid_hierarchy");
    }
    // An instance is not tested against its slot itself. The root of its component stands in its
    // place and meets those rules in Expand.
    if (node.Type == "instance") return Expand(node, parent, slot, ancestors, depth);
    const Definition* definition = FindComponent(node.Type);
    if (definition == nullptr) return FailInvalid("unknown_component");
    // A screen root has no parent, so it skips the slot, child and parent rules.
    if (parent != nullptr) {
      const Definition* outer = FindComponent(parent->Type);
      if (outer == nullptr || !Contains(outer->Slots, slot)) return FailInvalid("invalid_slot");
      const auto accepted = outer->Accepts.find(slot);
      // A slot without an entry in Accepts takes any child type, and a definition without Parents
      // may sit below any parent.
      if (accepted != outer->Accepts.end() && !Contains(accepted->second, node.Type)) {
        return FailInvalid("invalid_slot_child");
      }
      if (definition->Parents && !Contains(*definition->Parents, parent->Type)) {
        return FailInvalid("invalid_parent");
      }
    }
    for (const std::string& forbidden : definition->ForbiddenAncestors) {
      if (Contains(ancestors, forbidden)) return FailInvalid("invalid_hierarchy");
    }
    // Each level extends its own copy, so a node sees the types above it but none of its siblings'
    // types.
    std::vector<std::string> inner = ancestors;
    inner.push_back(node.Type);
    for (const auto& [name, children] : node.Slots) {
      if (!Contains(definition->Slots, name)) return FailInvalid("invalid_slot");
      for (const Node& child : children) VORN_TRY(Walk(child, &node, name, inner, depth + 1), "");
    }
    return Ok();
  }

 private:
  Status Expand(const Node& node, const Node* parent, std::string_view slot,
                const std::vector<std::string>& ancestors, int depth) {
    // With expansion off, an instance passes without its component being looked up.
    if (expansion_ == ComponentExpansion::kOff) return Ok();
    const auto property = node.Props.find("component_id");
    const std::optional<std::string_view> id =
        property == node.Props.end() ? std::nullopt : property->second.IfString();
    const Document* component = nullptr;
    if (id && components_ != nullptr) {
      const auto found = components_->find(*id);
      if (found != components_->end()) component = &found->second;
    }
    // `component` is set only when `id` is, so `*id` is read only after the null test. An id that
    // is still being expanded means a component contains itself, directly or through others.
    if (component == nullptr || expanding_.contains(*id) || component->Screens.size() != 1) {
      return FailInvalid("invalid_hierarchy");
    }
    const std::string name(*id);
    expanding_.insert(name);
    // The component's root inherits the instance's parent, slot and ancestors, so a form component
    // inside a form is caught. The instance itself uses up one level of depth.
    const Status walked = Walk(component->Screens.front().Root, parent, slot, ancestors, depth + 1);
    // Removed on success and failure alike, so that a sibling instance of the same component can
    // be expanded next.
    expanding_.erase(name);
    return walked;
  }

  const NameMap<Document>* components_;
  ComponentExpansion expansion_;
  int count_ = 0;
  std::set<std::string, std::less<>> expanding_;
};

}  // namespace

Status ValidateWithReader(std::string_view kind, const SourceReader& reader, Document& document) {
  // Either sign of a portable document leads to the portable checks, so any non-empty Format, even
  // an unknown one, is never treated as legacy.
  if (!document.Format.empty() || document.Portable) {
    return ValidatePortablePart(kind, reader, document);
  }
  if (kind == "component" && document.ModelData) {
    return FailInvalid("model_sources_require_mockup");
  }
  VORN_TRY(ValidateModelData(document.ModelData ? &*document.ModelData : nullptr), "");
  if (document.Version != 1 || document.Screens.empty() || document.Screens.size() > kMaxScreens ||
      (kind == "component" && document.Screens.size() != 1)) {
    return FailInvalid("invalid_document");
  }
  // The views point at the ids inside `document`, which stays unchanged during the loop.
  std::set<std::string_view> screens;
  LegacyNodeCheck nodes;
  for (const Screen& screen : document.Screens) {
    if (screen.ID.empty() || !screens.insert(screen.ID).second ||
        gosem::TrimSpace(screen.Title).empty()) {
      return FailInvalid("invalid_screen");
    }
    VORN_TRY(nodes.Check(screen.Root, 0), "");
  }
  // Exposures and actions look nodes up by id, so they run once every screen has been registered.
  VORN_TRY(CheckExposures(document, nodes.nodes()), "");
  VORN_TRY(CheckActions(document, nodes.nodes()), "");
  return ValidateHierarchy(nullptr, ComponentExpansion::kOff, document);
}

Status ValidateHierarchy(const NameMap<Document>* components, ComponentExpansion expansion,
                         Document& document) {
  // A portable document is only resolved here; `components` and `expansion` play no part.
  if (document.Portable) return ResolvePortable(*document.Portable);
  // One walk serves all screens, so the node limit covers the document, while depth starts at 0
  // for each screen.
  HierarchyWalk walk(components, expansion);
  for (const Screen& screen : document.Screens) {
    VORN_TRY(walk.Walk(screen.Root, nullptr, "", {}, 0), "");
  }
  return Ok();
}

}  // namespace vorn::viewdocument
