// Screen and node resolution: screen ids and texts, node identity and limits, the structural
// rules of tabs, anchors and actions, the field and component rules, and text messages.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/portable_parameter_transition.h"
#include "scripts/viewdocument/portable_view.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// The deepest nesting of a node below its screen's content, and the most nodes of a document.
constexpr int kMaxNodeDepth = 40;
constexpr int kMaxNodes = 5000;
// The most Base links followed to the root of a contract type.
constexpr int kMaxBaseLinks = 40;

constexpr std::string_view kField = "field";

// The types a component node may have.
constexpr std::array<std::string_view, 17> kComponentTypes = {
    "core.stack", "core.navigation", "core.group",          "core.heading",    "core.text",
    "core.value", "core.form",       "core.action",         "core.collection", "core.pagination",
    "core.chart", "core.dialog",     "core.resource-state", "core.tabs",       "core.tab",
    "core.code",  "core.anchor"};
// The text roles of a field node.
constexpr std::array<std::string_view, 5> kFieldTextRoles = {
    "label", "help", "placeholder", "accessibility-label", "accessibility-description"};
// The properties of a component node that take only a literal value.
constexpr std::array<std::string_view, 12> kStaticProperties = {
    "intent", "emphasis", "variant",           "icon",     "iconPosition",     "fullWidth",
    "format", "keyField", "primaryLabelField", "resource", "validationTiming", "level"};
// The bindings of a field node that report the state of its value rather than set it.
constexpr std::array<std::string_view, 4> kAuxiliaryBindings = {"loading", "failed", "busy",
                                                                "sample"};
// The component types that may sit in a link's content (besides fields in display mode).
constexpr std::array<std::string_view, 3> kStaticDisplayTypes = {"core.text", "core.heading",
                                                                 "core.stack"};
// The root kinds of a chart's value field.
constexpr std::array<std::string_view, 4> kChartValueKinds = {"number", "integer", "quantity",
                                                              "stock_quantity"};
constexpr std::array<std::string_view, 3> kValidationTimings = {"on-blur", "on-change",
                                                                "on-submit"};

bool Lists(const OptionalList<std::string>& list, std::string_view name) {
  return list && OneOf(name, *list);
}

// The type reached from `id` by following Base until a type without one; none for an unknown
// type on the way or a chain longer than kMaxBaseLinks links.
const typecontract::Type* RootType(const typecontract::Registry& types, std::string_view id) {
  const typecontract::Type* type = types.Find(id);
  for (int links = 0; type != nullptr && !type->Base.empty(); ++links) {
    if (links == kMaxBaseLinks) return nullptr;
    type = types.Find(type->Base);
  }
  return type;
}

// The kind of the root type of `id`; empty when it has none.
std::string_view RootKind(const typecontract::Registry& types, std::string_view id) {
  const typecontract::Type* root = RootType(types, id);
  return root == nullptr ? std::string_view() : std::string_view(root->Kind);
}

bool IsText(const json::Value* value, std::string_view text) {
  return value != nullptr && value->IfString() == text;
}

bool IsSet(const NameMap<json::Value>& properties, std::string_view name) {
  const auto it = properties.find(name);
  return it != properties.end() && !it->second.is_null();
}

// Whether `value` is a whole number from 1 to 6.
bool IsHeadingLevel(const json::Value& value) {
  if (!value.is_number()) return false;
  const Expected<double> level = value.AsDouble();
  return level && *level >= 1 && *level <= 6 && std::trunc(*level) == *level;
}

// The present nodes of slot `name` of `node`.
std::vector<PortableNode*> SlotNodes(const PortableNode& node, std::string_view name) {
  std::vector<PortableNode*> nodes;
  const auto slot = node.Slots.find(name);
  if (slot == node.Slots.end()) return nodes;
  for (const std::shared_ptr<PortableNode>& child : slot->second) {
    if (child) nodes.push_back(child.get());
  }
  return nodes;
}

// The anchor rule: a literal local target, recorded for the document's check of targets.
Status CheckAnchor(PortableResolution& tables, const PortableNode& node) {
  const auto target = node.Properties.find("target");
  const std::optional<std::string_view> text =
      target == node.Properties.end() ? std::nullopt : target->second.IfString();
  const auto bound = node.Bindings.find("target");
  if (!text || text->empty() || (bound != node.Bindings.end() && !bound->second.From.empty())) {
    return FailInvalid("anchor requires a literal local target");
  }
  tables.AnchorTargets.emplace_back(*text);
  return Ok();
}

// The rules of a core.action: content only in a named link and only of static display, an
// icon for an icon position, and a literal target only on a link to a published destination.
Status CheckAction(const PortableResolutionPass& pass, const PortableNode& node) {
  const std::vector<PortableNode*> content = SlotNodes(node, "content");
  if (!content.empty()) {
    const auto intent = node.Properties.find("intent");
    const json::Value* value = intent == node.Properties.end() ? nullptr : &intent->second;
    if (!IsText(value, "link") && !IsText(value, "parameter-transition")) {
      return FailInvalid("action content requires a named navigation link");
    }
    for (const PortableNode* child : content) {
      if (!PortableStaticDisplay(*child)) {
        return FailInvalid("navigation link content must be noninteractive display");
      }
    }
  }
  if (IsSet(node.Properties, "iconPosition") && !IsSet(node.Properties, "icon")) {
    return FailInvalid("action iconPosition requires an icon");
  }
  if (node.Bindings.contains("target")) return FailInvalid("link target must be literal");
  if (!node.Properties.contains("target")) return Ok();
  const PortableDocument& document = pass.Document;
  VORN_ASSIGN_OR_RETURN(const PortableCommand* navigation,
                        PortableActionNavigationEffect(document, node), "");
  std::string_view destination = document.Context;
  if (navigation->Name != "navigation:replace-parameters") {
    const auto argument = navigation->Arguments.find("destination");
    destination = argument == navigation->Arguments.end() ? std::string_view()
                                                          : std::string_view(argument->second);
  }
  const auto found = document.Catalogue->Destinations.find(destination);
  if (found == document.Catalogue->Destinations.end() || found->second.Path.empty()) {
    return FailInvalid("target requires a published navigation link");
  }
  return Ok();
}

// The rules of a node's own structure that hold whatever its kind: tabs, tab, anchor and
// action.
Status CheckStructure(PortableResolutionPass& pass, const PortableNode& node) {
  PortableResolution& tables = pass.Tables;
  if (node.Type == "core.tabs") {
    for (const PortableNode* child : SlotNodes(node, "content")) {
      if (child->Type != "core.tab") return FailInvalid("tabs content requires tab children");
      tables.TabChildren.insert(child->ID);
    }
  }
  if (node.Type == "core.tab" && !tables.TabChildren.contains(node.ID)) {
    return FailInvalid("tab requires a direct tabs parent");
  }
  if (node.Type == "core.anchor") return CheckAnchor(tables, node);
  if (node.Type == "core.action") return CheckAction(pass, node);
  return Ok();
}

// What the rules of a node's kind give the rest of its resolution.
struct NodeScope {
  // The text roles the node may have.
  std::vector<std::string_view> text_roles;
  // The item type the node's children resolve item paths against.
  std::string item_type;
};

// The rules of a field node: its mode and path, the presentation its value type selects (both
// written into the node), its auxiliary bindings and its properties.
Expected<NodeScope> ResolveField(PortableResolutionPass& pass, PortableNode& node,
                                 std::string_view item_type) {
  if (node.Mode != typecontract::kModeEdit && node.Mode != typecontract::kModeDisplay) {
    return FailInvalid("invalid field mode");
  }
  if (node.Mode == typecontract::kModeEdit && !node.From.starts_with("state.")) {
    return FailInvalid("field edit requires writable state");
  }
  const PortableCatalogue& catalogue = *pass.Document.Catalogue;
  VORN_ASSIGN_OR_RETURN(std::string value_type, pass.Resolve(node.From, item_type), "");
  VORN_ASSIGN_OR_RETURN(typecontract::Presentation presentation,
                        catalogue.Types.Presentation(value_type, node.Mode, node.Variant), "");
  const auto component = catalogue.Components.find(presentation.Component);
  if (component == catalogue.Components.end()) {
    return FailInvalid("missing presentation {}", presentation.Component);
  }
  node.ValueType = value_type;
  node.Presentation = std::make_shared<const typecontract::Presentation>(presentation);
  const typecontract::Presentation& chosen = *node.Presentation;
  const PortableComponent& control = component->second;

  for (const auto& [name, binding] : node.Bindings) {
    if (!Lists(control.Properties, name) || name == chosen.ValueProperty ||
        !(binding.Mode.empty() || binding.Mode == "one-way")) {
      return FailInvalid("unsupported auxiliary binding {}", name);
    }
    if (chosen.Properties.contains(name)) {
      return FailInvalid("duplicate presentation input and binding {}", name);
    }
    if (control.Inputs.contains(name)) continue;
    if (!OneOf(name, kAuxiliaryBindings)) {
      return FailInvalid("unsupported auxiliary binding {}", name);
    }
    const Expected<std::string> state = pass.Resolve(binding.From, item_type);
    if (!state || *state != typecontract::kKindBool) {
      return FailInvalid("auxiliary binding {} requires bool", name);
    }
  }
  if (chosen.Component.starts_with("core.")) {
    std::set<std::string, std::less<>> visited;
    VORN_TRY(CheckPortablePresentation(pass, value_type, node.Mode, visited), "");
  }
  for (const auto& [name, value] : node.Properties) {
    if (name == "readOnly") {
      if (!value.is_bool()) return FailInvalid("readOnly requires boolean");
    } else if (name == "level") {
      if (!IsHeadingLevel(value) || node.Mode != typecontract::kModeDisplay ||
          node.Variant != "heading") {
        return FailInvalid("invalid heading level");
      }
    } else {
      return FailInvalid("field presentation property {} belongs to its type", name);
    }
  }
  return NodeScope{.text_roles = {kFieldTextRoles.begin(), kFieldTextRoles.end()},
                   .item_type = std::move(value_type)};
}

// The checks of a collection's or chart's items binding of type `type`; a collection's children
// resolve item paths against the list's element type.
Status CheckItems(const PortableResolutionPass& pass, const PortableNode& node,
                  std::string_view type, NodeScope& scope) {
  const typecontract::Registry& types = pass.Document.Catalogue->Types;
  const typecontract::Type* root = RootType(types, type);
  const bool list = root != nullptr && root->Kind == typecontract::kKindList;
  if (node.Type == "core.collection") {
    if (!list) return FailInvalid("collection requires list");
    scope.item_type = root->ElementType;
    return Ok();
  }
  if (!list) return FailInvalid("chart requires a list");
  VORN_ASSIGN_OR_RETURN(const std::string label, types.Path(root->ElementType, "label"), "");
  VORN_ASSIGN_OR_RETURN(const std::string value, types.Path(root->ElementType, "value"), "");
  if (RootKind(types, label) != typecontract::kKindShortText ||
      !OneOf(RootKind(types, value), kChartValueKinds)) {
    return FailInvalid("invalid chart item fields");
  }
  return Ok();
}

// The rules of a component node: its type, its properties, bindings and slots against the
// catalogue's component of that type.
Expected<NodeScope> ResolveComponent(PortableResolutionPass& pass, const PortableNode& node,
                                     std::string_view item_type) {
  const std::string& type = node.Type;
  if (!OneOf(type, kComponentTypes)) {
    return FailInvalid("value components are selected by their type through field:add: {}", type);
  }
  const PortableCatalogue& catalogue = *pass.Document.Catalogue;
  const auto found = catalogue.Components.find(type);
  if (found == catalogue.Components.end()) return FailInvalid("unknown component {}", type);
  const PortableComponent& component = found->second;

  for (const auto& [name, value] : node.Properties) {
    VORN_TRY(ValidatePortableProperty(type, name, value), "");
    const bool form_timing = type == "core.form" && name == "validationTiming";
    if (!form_timing && !Lists(component.Properties, name)) {
      return FailInvalid("unknown property {}.{}", type, name);
    }
  }
  // Every binding of the node itself, a collection's items included, resolves item paths
  // against the incoming item type; only the children see what the items binding gives.
  NodeScope scope{.item_type = std::string(item_type)};
  for (const auto& [name, binding] : node.Bindings) {
    if (OneOf(name, kStaticProperties)) {
      return FailInvalid("property {} requires a static value", name);
    }
    const std::string& mode = binding.Mode;
    if (!mode.empty() && mode != "one-way" && mode != "two-way") {
      return FailInvalid("unknown binding mode {}", mode);
    }
    const bool two_way = mode == "two-way";
    if (two_way && !(name == "value" && (type == "core.form" || type == "core.pagination"))) {
      return FailInvalid("component {} cannot write property {}", type, name);
    }
    if (node.Properties.contains(name)) return FailInvalid("duplicate property and binding");
    if (!Lists(component.Properties, name)) return FailInvalid("unknown binding {}", name);
    if (two_way && !binding.From.starts_with("state.")) {
      return FailInvalid("two-way requires state");
    }
    VORN_ASSIGN_OR_RETURN(const std::string bound, pass.Resolve(binding.From, item_type), "");
    const std::vector<std::string> kinds = PortablePropertyKinds(type, name);
    const std::string_view kind = RootKind(catalogue.Types, bound);
    if (!kinds.empty() && !OneOf(kind, kinds)) {
      return FailInvalid("binding {} has incompatible property type {}", name, kind);
    }
    if (name == "items" && (type == "core.collection" || type == "core.chart")) {
      VORN_TRY(CheckItems(pass, node, bound, scope), "");
    }
  }
  for (const auto& [name, nodes] : node.Slots) {
    if (!Lists(component.Slots, name)) return FailInvalid("unknown slot {}", name);
  }
  if (component.TextRoles) {
    scope.text_roles.assign(component.TextRoles->begin(), component.TextRoles->end());
  }
  return scope;
}

// Node resolution of `node` without its position: identity and limits, the structural rules,
// the rules of its kind, the common tail and its children.
Status ResolveNodeHere(PortableResolutionPass& pass, PortableNode& node, std::string_view item_type,
                       int depth) {
  PortableResolution& tables = pass.Tables;
  ++tables.NodeCounter;
  if (depth > kMaxNodeDepth || tables.NodeCounter > kMaxNodes ||
      !Matches(IdentifierPattern(), node.ID) || !tables.NodeIDs.insert(node.ID).second) {
    return FailInvalid("invalid or duplicate component {}", node.ID);
  }
  VORN_TRY(CheckStructure(pass, node), "");
  const bool field = node.Type == kField;
  VORN_ASSIGN_OR_RETURN(
      const NodeScope scope,
      field ? ResolveField(pass, node, item_type) : ResolveComponent(pass, node, item_type), "");
  for (const auto& [role, text] : node.Texts) {
    if (!OneOf(role, scope.text_roles)) {
      return FailInvalid("unknown text role {} for {}", role, node.Type);
    }
  }
  if (node.Type == "core.form") {
    const auto timing = node.Properties.find("validationTiming");
    if (timing != node.Properties.end()) {
      const std::optional<std::string_view> text = timing->second.IfString();
      if (!text || !OneOf(*text, kValidationTimings)) {
        return FailInvalid("invalid validation timing");
      }
    }
  }
  VORN_TRY(CheckPortableTextMessages(pass, node.Texts, node.ValueType), "");
  for (const auto& [name, nodes] : node.Slots) {
    for (const std::shared_ptr<PortableNode>& child : nodes) {
      if (child) VORN_TRY(ResolvePortableNode(pass, *child, scope.item_type, depth + 1), "");
    }
  }
  return Ok();
}

}  // namespace

bool PortableStaticDisplay(const PortableNode& node) {
  struct Nothing {};
  std::vector<PendingPortableNode<Nothing>> pending = {{&node, Nothing{}}};
  const Status walked = WalkPortableTree(
      std::move(pending), [](const PortableNode& at, Nothing) -> Expected<Nothing> {
        const bool display = at.Type == kField ? at.Mode == typecontract::kModeDisplay
                                               : OneOf(at.Type, kStaticDisplayTypes);
        if (!at.Events.empty() || !display) return FailInvalid("interactive node");
        return Nothing{};
      });
  return walked.has_value();
}

Status CheckPortableTextMessages(const PortableResolutionPass& pass,
                                 const NameMap<PortableText>& texts, std::string_view type) {
  if (texts.empty()) return Ok();
  const PortableCatalogue& catalogue = *pass.Document.Catalogue;
  const std::map<std::string, double> bounds =
      type.empty() ? std::map<std::string, double>() : catalogue.Types.ConstraintParameters(type);
  for (const auto& [role, text] : texts) {
    const auto message = catalogue.Messages.find(text.Key);
    if (message == catalogue.Messages.end()) return FailInvalid("missing translation {}", text.Key);
    const OptionalList<Field>& parameters = message->second.Parameters;
    if (parameters) {
      for (const Field& parameter : *parameters) {
        if (text.Parameters.contains(parameter.Name)) continue;
        const auto bound = bounds.find(parameter.Name);
        if (bound == bounds.end()) {
          return FailInvalid("missing parameter {} for {}", parameter.Name, text.Key);
        }
        const typecontract::Dynamic number(bound->second);
        if (!catalogue.Types.ValidateWith(parameter.Type, number, "", {}).empty()) {
          return FailInvalid("constraint parameter {} has an incompatible type for {}",
                             parameter.Name, text.Key);
        }
      }
    }
    for (const auto& [name, binding] : text.Parameters) {
      const bool declared = parameters && std::ranges::any_of(*parameters, [&](const Field& f) {
                              return f.Name == name;
                            });
      if (!declared) return FailInvalid("unknown message parameter {}", name);
    }
  }
  return Ok();
}

Status CheckPortablePresentation(const PortableResolutionPass& pass, std::string_view type,
                                 std::string_view mode,
                                 std::set<std::string, std::less<>>& visited) {
  const PortableCatalogue& catalogue = *pass.Document.Catalogue;
  const typecontract::Registry& types = catalogue.Types;
  // The work left, taken from the back: a type to check, or the label key of one field of a
  // checked type, pushed so that they come in the order a recursive check would meet them.
  struct Step {
    std::string_view type;
    const Field* field = nullptr;
  };
  std::vector<Step> pending = {{.type = type}};
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    if (step.field != nullptr) {
      if (step.field->LabelKey.empty()) {
        return FailInvalid("composed field {}.{} requires label-key", step.type, step.field->Name);
      }
      continue;
    }
    if (!visited.emplace(step.type).second) continue;
    VORN_ASSIGN_OR_RETURN(const typecontract::Presentation presentation,
                          types.Presentation(step.type, mode, ""), "");
    if (!catalogue.Components.contains(presentation.Component)) {
      return FailInvalid("missing component {}", presentation.Component);
    }
    if (!presentation.Component.starts_with("core.")) continue;
    const typecontract::Type* root = RootType(types, step.type);
    if (root == nullptr) continue;
    if (!root->ElementType.empty()) pending.push_back({.type = root->ElementType});
    for (auto field = root->Fields.rbegin(); field != root->Fields.rend(); ++field) {
      pending.push_back({.type = field->Type});
      pending.push_back({.type = step.type, .field = &*field});
    }
  }
  return Ok();
}

Status ResolvePortableNode(PortableResolutionPass& pass, PortableNode& node,
                           std::string_view item_type, int depth) {
  Status resolved = ResolveNodeHere(pass, node, item_type, depth);
  if (resolved) return resolved;
  const auto line = pass.Document.SourceLocations.find(std::string("component:").append(node.ID));
  if (line == pass.Document.SourceLocations.end()) return resolved;
  return Fail(Wrapf(resolved.error(), "component {} at line {}", node.ID, line->second.Line));
}

Status ResolvePortableScreen(PortableResolutionPass& pass, PortableScreen& screen) {
  if (!Matches(IdentifierPattern(), screen.ID) || !pass.Tables.ScreenIDs.insert(screen.ID).second) {
    return FailInvalid("invalid screen");
  }
  VORN_TRY(CheckPortableTextMessages(pass, screen.Texts, ""), "");
  if (!screen.Content) return Ok();
  for (const std::shared_ptr<PortableNode>& node : *screen.Content) {
    if (node) VORN_TRY(ResolvePortableNode(pass, *node, "", 0), "");
  }
  return Ok();
}

}  // namespace vorn::viewdocument
