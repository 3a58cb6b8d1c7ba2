/*
 * Turns action and event declarations into a Behavior and checks a document's Behavior against its
 * types, sources and screens. ParseActions does only the checks possible from the text; whether an
 * event's action, node and types fit together is left to ValidateBehavior. That call gathers names
 * into one BehaviorCheck as it goes: states first, then the nodes and screens, then actions, and
 * events last, because events look up what the earlier passes stored. ResolveDataPath underlies
 * nearly all of the type checks: it turns a dotted path into a type name, and an empty name means
 * the path leads nowhere.
 */
#include "scripts/viewdocument/behavior.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <utility>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/model_data.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

// Built on each call, as the blocks they read are.
CommandTable MappingCommands() { return {{"map:add", "to from"}}; }

// For set and message, value-json holds a literal and from holds a data path; Effects requires
// exactly one of the two.
CommandTable EffectCommands() {
  return {{"set", "state from value-json"},
          {"message", "from value-json"},
          {"navigate", "target"},
          {"open", "target"},
          {"close", "target"}};
}

// The operation an action names in the runtime catalogue. A missing one is reported on the
// node of the block's first on:invoke of the action, when there is one.
Expected<const RuntimeOperation*> LookUpOperation(const RuntimeCatalogue& catalogue,
                                                  const Declaration& d,
                                                  std::span<const Declaration> block) {
  const std::string_view name = d.Arg("name");
  const std::string_view operation = d.Arg("operation");
  const auto found = catalogue.Operations.find(operation);
  if (found != catalogue.Operations.end()) return &found->second;
  const Error unknown =
      InvalidArgument("action {}: unknown operation {}", name, gosem::Quote(operation));
  // The whole block is searched, so the on:invoke may stand before or after the action it names.
  // The result is a pointer into the catalogue, which must outlive its use.
  const auto invoke = std::ranges::find_if(block, [name](const Declaration& other) {
    return other.Name == "on:invoke" && other.Arg("action") == name;
  });
  if (invoke == block.end()) return Fail(unknown);
  return Fail(Wrapf(unknown, "node {}", invoke->Arg("node")));
}

// Reads one action:add. The actions map must already hold the earlier actions of the block, as
// that is how a repeated name is found. With a catalogue, the operation supplies whatever result
// and input the declaration leaves out.
Expected<Action> ReadAction(const Declaration& d, std::span<const Declaration> block,
                            const NameMap<Action>& actions, const RuntimeCatalogue* catalogue) {
  const std::string_view name = d.Arg("name");
  const std::string_view operation = d.Arg("operation");
  Action action;
  action.Operation = std::string(operation);
  action.Result = std::string(d.Arg("result"));
  // Stays null without a catalogue or without an operation name; the fallbacks below then do not
  // apply.
  const RuntimeOperation* known = nullptr;
  if (catalogue != nullptr && !operation.empty()) {
    VORN_ASSIGN_OR_RETURN(known, LookUpOperation(*catalogue, d, block), "");
    // A declared result wins over the catalogue's. This has to come before the check below, which
    // refuses an action that still has no result type.
    if (action.Result.empty()) action.Result = known->Result;
  }
  if (!SafeDataKey(name) || actions.contains(name) || action.Result.empty() ||
      (!operation.empty() && !Matches(IdentifierPattern(), operation))) {
    return FailInvalid("invalid or repeated action {}", gosem::Quote(name));
  }
  // Tests for presence, not emptiness: an input argument that is written but empty still goes
  // through Fields and does not take the catalogue's input.
  if (known != nullptr && !d.Arguments.contains("input")) {
    action.Input = known->Input;
  } else {
    VORN_ASSIGN_OR_RETURN(action.Input, Fields(d.Arg("input"), false), "");
  }
  VORN_ASSIGN_OR_RETURN(action.Success, Literal(d.Arg("success-json")), "");
  const auto error = Literal(d.Arg("error-json"));
  // A literal that fails to parse and one that is not text both end as nullopt, so they share one
  // message. The view points into error, which must stay alive until the copy below.
  const std::optional<std::string_view> text = error ? error->IfString() : std::nullopt;
  if (!text) return FailInvalid("action {} requires a text error sample", name);
  action.Error = std::string(*text);
  return action;
}

// Reads one event declaration, including its nested map and effect blocks. It does not look up the
// node, action or payload names; CheckEvent does that once the screens and all actions are known.
Expected<Event> ReadEvent(const Declaration& d) {
  VORN_ASSIGN_OR_RETURN(const auto mappings,
                        Declarations(Context::Background(), d.Arg("map"), MappingCommands()), "");
  const std::string_view refresh = d.Arg("refresh");
  // An absent or empty flag counts as false, and spellings other than true and false are refused.
  if (!refresh.empty() && refresh != "true" && refresh != "false") {
    return FailInvalid("invalid refresh flag");
  }
  Event event;
  event.Node = std::string(d.Arg("node"));
  event.EventName = std::string(d.Arg("event"));
  event.Action = std::string(d.Arg("action"));
  event.Payload = std::string(d.Arg("payload"));
  event.Refresh = refresh == "true";
  for (const Declaration& mapping : mappings) {
    const std::string_view to = mapping.Arg("to");
    const std::string_view from = mapping.Arg("from");
    // Map is keyed by the action's input name, so emplace fails on a second mapping to the same
    // input. Two inputs may still read the same path.
    if (to.empty() || from.empty() || !event.Map.emplace(to, from).second) {
      return FailInvalid("invalid or repeated mapping {}", gosem::Quote(to));
    }
  }
  VORN_ASSIGN_OR_RETURN(event.OnSuccess, Effects(d.Arg("on-success")), "");
  VORN_ASSIGN_OR_RETURN(event.OnError, Effects(d.Arg("on-error")), "");
  return event;
}

// Returns null for an unknown name. The pointer leads into the map, so it lasts only as long as
// the map's entry.
const TypeDescription* Described(const TypeMap& types, std::string_view name) {
  const auto it = types.find(name);
  return it == types.end() ? nullptr : &it->second;
}

std::string_view KindOf(const TypeMap& types, std::string_view name) {
  const TypeDescription* description = Described(types, name);
  return description == nullptr ? std::string_view() : std::string_view(description->Kind);
}

template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::ranges::find(words, text) != words.end();
}

// Component types that accept a value of any type name not listed in kNonTextTypes.
constexpr std::array<std::string_view, 9> kTextInputs = {
    "input", "email", "password", "search", "select", "combobox", "textarea", "date", "datetime"};
constexpr std::array<std::string_view, 8> kNonTextTypes = {
    "bool", "quantity", "stock_quantity", "json_value", "image", "file_set", "block_content",
    "money"};
constexpr std::array<std::string_view, 3> kToggles = {"checkbox", "switch", "radio"};

// Components that show a value but are not inputs: AcceptsBinding lets them take any builtin,
// while InputFits refuses them, so they cannot write back.
constexpr std::array<std::string_view, 3> kDisplayValues = {"progress", "counter", "statistic"};

// The description of `name`, or an empty one for a name the map does not hold.
const TypeDescription& DescriptionOf(const TypeMap& types, std::string_view name) {
  static const TypeDescription kUnknown;
  const TypeDescription* description = Described(types, name);
  return description == nullptr ? kUnknown : *description;
}

// Whether `value` is a valid sample of the type `type`: the closure of that one type with a
// single source named "value".
Status CheckValue(const TypeMap& types, std::string_view type, const json::Value& value) {
  const std::string names[] = {std::string(type)};
  VORN_ASSIGN_OR_RETURN(auto closure, TypeClosure(types, names), "");
  // The sample is wrapped in a local ModelData so that the ordinary model data rules judge it, and
  // the document's own data is left alone.
  ModelData data;
  data.Types = std::move(closure);
  data.Sources.push_back({.Name = "value", .Type = std::string(type), .Value = value});
  return ValidateModelData(&data);
}

// The working maps of one ValidateBehavior call.
struct BehaviorCheck {
  // Held by reference, so both must outlive the check. The type on the next line is qualified
  // because the member has the same name.
  const TypeMap& Types;
  const viewdocument::Behavior& Behavior;
  // Source name to type name, filled by ValidateBehavior before any path is resolved. States maps
  // state names the same way and grows while CheckStates runs.
  NameMap<std::string> Sources;
  NameMap<std::string> States;
  // Node ID to component type, and below it node ID to the item type in scope there, empty outside
  // any repeated slot. Both are filled by CheckScreens and read by the event checks.
  NameMap<std::string> NodeTypes;
  NameMap<std::string> ItemTypes;
  std::set<std::string, std::less<>> ScreenIDs;
  std::set<std::string, std::less<>> RootIDs;

  // Built anew on each call, so a path sees the states added up to that moment.
  DataPathRoots Roots() const {
    return {.Types = Types, .Sources = Sources, .States = States, .Route = Behavior.Route};
  }
  std::string Resolve(const DataPathContext& context, std::string_view path) const {
    return ResolveDataPath(Roots(), context, path);
  }
};

// Checks each state in declaration order and records its type. A state with a from path takes its
// type from that path; otherwise its initial value must be a valid sample.
Status CheckStates(BehaviorCheck& check) {
  for (const State& state : check.Behavior.State) {
    if (!state.From.empty()) {
      // The empty context means item, event, result and error paths resolve to nothing here; a
      // state can start from a source, the route or an earlier state.
      if (check.Resolve({}, state.From) != state.Type) {
        return FailInvalid("state {}: incompatible source {}", state.Name,
                           gosem::Quote(state.From));
      }
    } else if (auto valid = CheckValue(check.Types, state.Type, state.Initial); !valid) {
      return Fail(Wrapf(valid.error(), "state {}", state.Name));
    }
    // Stored only after the check, so a state cannot read itself or a later one: with a declared
    // before b, b may use state.a but a may not use state.b.
    check.States[state.Name] = state.Type;
  }
  return Ok();
}

Status CheckCondition(const BehaviorCheck& check, const std::string& node,
                      const DataPathContext& context, const Condition& condition) {
  const std::string resolved = check.Resolve(context, condition.From);
  // An unresolved path gives the empty description, whose kind is not builtin, so the value check
  // is skipped and the condition refused.
  if (DescriptionOf(check.Types, resolved).Kind != "builtin" ||
      !CheckValue(check.Types, resolved, condition.Equals)) {
    return FailInvalid("{}: invalid condition on {}", node, gosem::Quote(condition.From));
  }
  const json::Value& equals = condition.Equals;
  // Applies on top of the type check: lists and objects are refused whatever the type allows.
  if (!equals.is_null() && !equals.is_string() && !equals.is_number() && !equals.is_bool()) {
    return FailInvalid("{}: conditions require a scalar", node);
  }
  return Ok();
}

// Checks one node's bindings and conditions and gives the item type its "template" slot (and
// every slot of a table) passes on.
Expected<std::string> CheckNode(BehaviorCheck& check, NameMap<std::string>& data_types,
                                const Node& node, const std::string& item) {
  check.NodeTypes[node.ID] = node.Type;
  check.ItemTypes[node.ID] = item;
  // Without a records binding the node passes on the item type it received itself.
  std::string element = item;
  const auto found = check.Behavior.Nodes.find(node.ID);
  if (found == check.Behavior.Nodes.end()) return element;
  const NodeBehavior& behavior = found->second;
  static const Definition kNoDefinition;
  const Definition* definition = FindComponent(node.Type);
  // A type FindComponent does not know gets an empty definition with no properties, so
  // AcceptsBinding refuses each binding on it.
  if (definition == nullptr) definition = &kNoDefinition;
  const DataPathContext context{.Item = item};
  for (const auto& [property, binding] : behavior.Bindings) {
    const std::string resolved = check.Resolve(context, binding.From);
    const TypeDescription& described = DescriptionOf(check.Types, resolved);
    if (!AcceptsBinding(property, *definition, described)) {
      return FailInvalid("{}.{}: incompatible binding {}", node.ID, property,
                         gosem::Quote(binding.From));
    }
    // Output for the caller of ValidateBehavior. AcceptsBinding has already limited this to an
    // outlet bound to an object type.
    if (property == "data") data_types[node.ID] = resolved;
    // For example, records bound to a list whose element type is order makes order the item type
    // inside the template slot, while the node's own paths still use the outer item.
    if (property == "records") element = described.ElementType;
    // Runs after AcceptsBinding, which has made sure that a value binding is builtin;
    // WriteBackAllowed does not test that itself.
    if (binding.WriteBack && !WriteBackAllowed(property, node.Type, resolved, binding.From)) {
      return FailInvalid("{}: invalid write-back target", node.ID);
    }
  }
  for (const auto* condition : {&behavior.Visible, &behavior.Enabled}) {
    if (condition->has_value()) {
      VORN_TRY(CheckCondition(check, node.ID, context, **condition), "");
    }
  }
  return element;
}

// Visits every screen's tree depth first, a node before its slots, without recursion.
Status CheckScreens(BehaviorCheck& check, NameMap<std::string>& data_types,
                    const std::vector<Screen>& screens) {
  struct Pending {
    // Points into the screens' own trees, which must not change during the walk.
    const viewdocument::Node* Node;
    std::string Item;
  };
  for (const Screen& screen : screens) {
    check.ScreenIDs.insert(screen.ID);
    check.RootIDs.insert(screen.Root.ID);
    std::vector<Pending> stack = {{&screen.Root, ""}};
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      // Refers to the tree and not to the popped entry, so it stays valid when the pushes below
      // make the stack reallocate.
      const Node& node = *next.Node;
      // Must come before the children are pushed, since their item type depends on this node's
      // records binding.
      VORN_ASSIGN_OR_RETURN(const std::string element,
                            CheckNode(check, data_types, node, next.Item), "");
      // Pushed in reverse so that slots come off by name and children in order.
      for (auto slot = node.Slots.rbegin(); slot != node.Slots.rend(); ++slot) {
        // Other slots keep the node's own item type. In a list with template and empty slots, only
        // the template's children see the element type.
        const bool repeated = slot->first == "template" || node.Type == "table";
        for (auto child = slot->second.rbegin(); child != slot->second.rend(); ++child) {
          stack.push_back({&*child, repeated ? element : next.Item});
        }
      }
    }
  }
  return Ok();
}

// Checks that each success sample fits its result type and that each input type can be resolved.
Status CheckActions(const BehaviorCheck& check) {
  for (const auto& [name, action] : check.Behavior.Actions) {
    if (auto valid = CheckValue(check.Types, action.Result, action.Success); !valid) {
      return Fail(Wrapf(valid.error(), "action {} result", name));
    }
    for (const gentypes::ValueField& field : action.Input) {
      const std::string names[] = {field.Type};
      // Called for its failure alone; the closure itself is dropped, and UsedTypes builds the one
      // that is kept.
      if (auto closure = TypeClosure(check.Types, names); !closure) {
        return Fail(Wrapf(closure.error(), "action {} input", name));
      }
    }
  }
  return Ok();
}

// Checks the effects of one outcome of an event. The context decides which paths they may read,
// and key only labels the errors.
Status CheckEffects(const BehaviorCheck& check, const std::string& key,
                    const DataPathContext& context, const std::vector<Effect>& effects) {
  for (const Effect& effect : effects) {
    if (effect.Kind == "set" || effect.Kind == "message") {
      // A message takes short_text; a set takes the type of its state.
      std::string target = "short_text";
      if (effect.Kind == "set") {
        const auto state = check.States.find(effect.Target);
        target = state == check.States.end() ? std::string() : state->second;
      }
      // The emptiness test must come first: an unknown state and an unresolved path both give an
      // empty name and would otherwise compare as equal.
      const bool valid = !target.empty() &&
                         (effect.From.empty() ? CheckValue(check.Types, target, effect.Value).has_value()
                                              : check.Resolve(context, effect.From) == target);
      if (!valid) return FailInvalid("{}: invalid {} effect", key, effect.Kind);
    } else if (effect.Kind == "navigate") {
      if (!check.ScreenIDs.contains(effect.Target)) {
        return FailInvalid("unknown screen {}", gosem::Quote(effect.Target));
      }
    } else if (effect.Kind == "open" || effect.Kind == "close") {
      const auto node = check.NodeTypes.find(effect.Target);
      // A modal on any screen will do, as NodeTypes covers all screens by the time events are
      // checked.
      if (node == check.NodeTypes.end() || node->second != "modal") {
        return FailInvalid("unknown modal {}", gosem::Quote(effect.Target));
      }
    }
  }
  return Ok();
}

std::string_view Lookup(const NameMap<std::string>& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string_view() : std::string_view(it->second);
}

// Checks one event against its node, its action and the types in scope. It needs the maps
// CheckScreens fills, and seen must be shared by all events of the document.
Status CheckEvent(const BehaviorCheck& check, std::set<std::string, std::less<>>& seen,
                  const Event& event) {
  const std::string key = event.Node + ":" + event.EventName;
  const auto action = check.Behavior.Actions.find(event.Action);
  const std::string_view component = Lookup(check.NodeTypes, event.Node);
  // Only change and drop carry a payload, and they must name an object type; the other events must
  // name none. The comparison with Payload.empty() below enforces both directions.
  const bool carries = event.EventName == "change" || event.EventName == "drop";
  const TypeDescription& payload = DescriptionOf(check.Types, event.Payload);
  const bool known_node = check.NodeTypes.contains(event.Node);
  if (action == check.Behavior.Actions.end() || seen.contains(key) || !known_node ||
      !EventAllowed(event.EventName, component, check.RootIDs.contains(event.Node)) ||
      (event.Refresh && event.EventName == "load") || carries == event.Payload.empty() ||
      (carries && payload.Kind != "object")) {
    return FailInvalid("invalid or repeated event {}", key);
  }
  // One node can have a click and a load event, but not two clicks: a second save:click finds its
  // key here.
  seen.insert(key);
  const std::string item(Lookup(check.ItemTypes, event.Node));
  if (component == "pagination" && event.EventName == "change") {
    // The payload must have exactly this one field, so an additional optional field is refused
    // too.
    const bool page = payload.Fields.size() == 1 && payload.Fields[0].Name == "page" &&
                      payload.Fields[0].Type == "stock_quantity" && payload.Fields[0].Required;
    if (!page) return FailInvalid("{}: pagination payload requires a page: stock_quantity field", key);
  }
  const Action& called = action->second;
  std::size_t mapped = 0;
  for (const gentypes::ValueField& field : called.Input) {
    const auto entry = event.Map.find(field.Name);
    if (entry == event.Map.end()) {
      // An optional input may go unmapped; it is then not counted in mapped.
      if (field.Required) return FailInvalid("{}: missing mapping for {}", key, field.Name);
      continue;
    }
    ++mapped;
    if (check.Resolve({.Item = item, .Event = event.Payload}, entry->second) != field.Type) {
      return FailInvalid("{}: incompatible mapping for {}", key, field.Name);
    }
  }
  // Each counted entry matched a declared input, so a larger map holds an unknown name. With
  // inputs id and an optional note, a map of id and colour gives mapped 1 against size 2.
  if (event.Map.size() > mapped) return FailInvalid("{}: mapping has undeclared arguments", key);
  // Success effects may read result paths and failure effects error paths, the latter typed as
  // short_text. Neither context sets Event, so effects cannot read the payload.
  VORN_TRY(CheckEffects(check, key, {.Item = item, .Result = called.Result}, event.OnSuccess), "");
  return CheckEffects(check, key, {.Item = item, .Error = "short_text"}, event.OnError);
}

// The closure of every type the behaviour names.
Expected<std::vector<TypeDescription>> UsedTypes(const TypeMap& types, const Behavior& behavior) {
  std::vector<std::string> names;
  if (!behavior.Route.empty()) names.push_back(behavior.Route);
  for (const State& state : behavior.State) names.push_back(state.Type);
  for (const auto& [name, action] : behavior.Actions) {
    names.push_back(action.Result);
    for (const gentypes::ValueField& field : action.Input) names.push_back(field.Type);
  }
  for (const Event& event : behavior.Events) {
    if (!event.Payload.empty()) names.push_back(event.Payload);
  }
  return TypeClosure(types, names);
}

}  // namespace

// Resolves a path such as $.orders.total by taking the type of source orders and then the type of
// its field total. Failure is an empty name, not an error, so callers must compare the result or
// look it up.
std::string ResolveDataPath(const DataPathRoots& roots, const DataPathContext& context,
                            std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    // Checked before each push, so a path of exactly kMaxDataPathParts parts is still accepted.
    if (parts.size() == kMaxDataPathParts) return {};
    const std::size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string_view root = parts[0];
  std::size_t used = 1;
  std::string current;
  // These two roots need a name after them, which takes up the second part; the other roots are a
  // type by themselves, so a bare item gives the item type.
  if (root == "$" || root == "state") {
    if (parts.size() < 2 || !SafeDataKey(parts[1])) return {};
    const NameMap<std::string>& named = root == "$" ? roots.Sources : roots.States;
    const auto it = named.find(parts[1]);
    if (it != named.end()) current = it->second;
    used = 2;
  } else if (root == "route") {
    current = std::string(roots.Route);
  } else if (root == "item") {
    current = context.Item;
  } else if (root == "result") {
    current = context.Result;
  } else if (root == "error") {
    current = context.Error;
  } else if (root == "event") {
    current = context.Event;
  }
  for (std::size_t i = used; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (!SafeDataKey(part)) return {};
    std::string next;
    // Lets item.value name the item itself when it is a builtin such as short_text: the type stays
    // the same. A declared field called value, looked up next, takes precedence.
    if (part == "value" && current == context.Item && KindOf(roots.Types, current) == "builtin") {
      next = current;
    }
    if (const TypeDescription* description = Described(roots.Types, current)) {
      const auto field = std::ranges::find(description->Fields, part, &gentypes::ValueField::Name);
      if (field != description->Fields.end()) next = field->Type;
    }
    // A step that found nothing leaves an empty name, so a missing field is not skipped over but
    // makes the path fail.
    current = std::move(next);
  }
  return current;
}

// The events each component type can raise. Load depends on the node being a screen's root and not
// on its type; event names not listed are refused.
bool EventAllowed(std::string_view event, std::string_view component_type, bool screen_root) {
  if (event == "click") return component_type == "button" || component_type == "link";
  if (event == "submit") return component_type == "form";
  if (event == "load") return screen_root;
  if (event == "change") return component_type == "outlet" || component_type == "pagination";
  if (event == "drop") return component_type == "outlet";
  return false;
}

// Goes by names alone: for text inputs even an unknown or object type name passes, so callers must
// establish that the type is builtin.
bool InputFits(std::string_view component_type, std::string_view value_type) {
  if (OneOf(component_type, kTextInputs)) return !OneOf(value_type, kNonTextTypes);
  if (OneOf(component_type, kToggles)) return value_type == "bool";
  if (component_type == "number") return value_type == "quantity" || value_type == "stock_quantity";
  if (component_type == "pagination") return value_type == "stock_quantity";
  return false;
}

bool WriteBackAllowed(std::string_view property, std::string_view component_type,
                      std::string_view value_type, std::string_view from) {
  constexpr std::string_view kStatePrefix = "state.";
  // The target must be a whole state: state.qty passes, while state.form.qty has a further dot
  // after the prefix and is refused.
  return property == "value" && InputFits(component_type, value_type) &&
         from.starts_with(kStatePrefix) &&
         from.find('.', kStatePrefix.size()) == std::string_view::npos;
}

// Replaces the actions and appends the events. On failure the behavior keeps what was read up to
// that point.
Status ParseActions(Behavior& behavior, std::string_view text,
                    const RuntimeCatalogue* catalogue) {
  VORN_ASSIGN_OR_RETURN(const auto declarations,
                        Declarations(Context::Background(), text, LegacyBehaviorCommands()), "");
  // ReadAction compares names with this map, so actions left from an earlier parse would be taken
  // for repeats.
  behavior.Actions.clear();
  for (const Declaration& d : declarations) {
    if (d.Name == "action:add") {
      VORN_ASSIGN_OR_RETURN(Action action, ReadAction(d, declarations, behavior.Actions, catalogue), "");
      behavior.Actions.emplace(std::string(d.Arg("name")), std::move(action));
      continue;
    }
    // Any declaration other than action:add is read as an event.
    VORN_ASSIGN_OR_RETURN(Event event, ReadEvent(d), "");
    behavior.Events.push_back(std::move(event));
  }
  return Ok();
}

Expected<std::vector<Effect>> Effects(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const auto lines,
                        Declarations(Context::Background(), text, EffectCommands()), "");
  std::vector<Effect> effects;
  effects.reserve(lines.size());
  for (const Declaration& line : lines) {
    Effect effect;
    effect.Kind = line.Name;
    effect.From = std::string(line.Arg("from"));
    effect.Target = std::string(line.Arg("target"));
    if (effect.Kind == "set" || effect.Kind == "message") {
      effect.Target = std::string(line.Arg("state"));
      const std::string_view value = line.Arg("value-json");
      // True when both are given or neither is, so exactly one of path and literal gets through.
      // CheckEffects relies on this and reads Value whenever From is empty.
      if (effect.From.empty() == value.empty()) {
        return FailInvalid("{} requires one value", effect.Kind);
      }
      if (effect.From.empty()) {
        VORN_ASSIGN_OR_RETURN(effect.Value, Literal(value), "");
      }
    }
    effects.push_back(std::move(effect));
  }
  return effects;
}

bool AcceptsBinding(std::string_view property, const Definition& definition,
                    const TypeDescription& described) {
  // The empty name is how DescriptionOf marks an unresolved path, so such a binding fails here for
  // every property.
  if (std::ranges::find(definition.Properties, property) == definition.Properties.end() ||
      described.Name.empty()) {
    return false;
  }
  const bool builtin = described.Kind == "builtin";
  const std::string_view component = definition.Type;
  if (property == "alt" || property == "src" || property == "text" || property == "label") {
    return builtin;
  }
  if (property == "data") return component == "outlet" && described.Kind == "object";
  if (property == "pages") return component == "pagination" && described.Name == "stock_quantity";
  if (property == "records") return described.Kind == "list";
  if (property == "value") {
    // For example, a switch takes bool but not quantity, while progress takes either.
    return builtin && (InputFits(component, described.Name) || OneOf(component, kDisplayValues));
  }
  return false;
}

Status ValidateBehavior(const TypeMap& types, NameMap<std::string>& data_types,
                        Document& document) {
  // A document without behavior is valid, and data_types is left as it was.
  if (!document.Behavior) return Ok();
  Behavior& behavior = *document.Behavior;
  // Refers to the behavior that gets its Types at the end; the checks see it as const.
  BehaviorCheck check{.Types = types, .Behavior = behavior};
  if (document.ModelData) {
    for (const DataSource& source : document.ModelData->Sources) {
      check.Sources[source.Name] = source.Type;
    }
  }
  if (!behavior.Route.empty() && DescriptionOf(types, behavior.Route).Kind != "object") {
    return FailInvalid("route context must be an object type");
  }
  // The order matters: bindings and conditions in the screens read state types, and events read
  // states, nodes and screens. When a later step fails, data_types may already hold entries from
  // the screens.
  VORN_TRY(CheckStates(check), "");
  VORN_TRY(CheckScreens(check, data_types, document.Screens), "");
  VORN_TRY(CheckActions(check), "");
  std::set<std::string, std::less<>> seen;
  for (const Event& event : behavior.Events) VORN_TRY(CheckEvent(check, seen, event), "");
  // Comes last, so Types is replaced only once all checks have passed.
  VORN_ASSIGN_OR_RETURN(behavior.Types, UsedTypes(types, behavior), "");
  return Ok();
}

}  // namespace vorn::viewdocument
