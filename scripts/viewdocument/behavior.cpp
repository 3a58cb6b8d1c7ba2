#include "scripts/viewdocument/behavior.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

// Built on each call, as the blocks they read are.
CommandTable MappingCommands() { return {{"map:add", "to from"}}; }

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
  const auto invoke = std::ranges::find_if(block, [name](const Declaration& other) {
    return other.Name == "on:invoke" && other.Arg("action") == name;
  });
  if (invoke == block.end()) return Fail(unknown);
  return Fail(Wrapf(unknown, "node {}", invoke->Arg("node")));
}

Expected<Action> ReadAction(const Declaration& d, std::span<const Declaration> block,
                            const NameMap<Action>& actions, const RuntimeCatalogue* catalogue) {
  const std::string_view name = d.Arg("name");
  const std::string_view operation = d.Arg("operation");
  Action action;
  action.Operation = std::string(operation);
  action.Result = std::string(d.Arg("result"));
  const RuntimeOperation* known = nullptr;
  if (catalogue != nullptr && !operation.empty()) {
    VORN_ASSIGN_OR_RETURN(known, LookUpOperation(*catalogue, d, block), "");
    if (action.Result.empty()) action.Result = known->Result;
  }
  if (!SafeDataKey(name) || actions.contains(name) || action.Result.empty() ||
      (!operation.empty() && !Matches(IdentifierPattern(), operation))) {
    return FailInvalid("invalid or repeated action {}", gosem::Quote(name));
  }
  if (known != nullptr && !d.Arguments.contains("input")) {
    action.Input = known->Input;
  } else {
    VORN_ASSIGN_OR_RETURN(action.Input, Fields(d.Arg("input"), false), "");
  }
  VORN_ASSIGN_OR_RETURN(action.Success, Literal(d.Arg("success-json")), "");
  const auto error = Literal(d.Arg("error-json"));
  const std::optional<std::string_view> text = error ? error->IfString() : std::nullopt;
  if (!text) return FailInvalid("action {} requires a text error sample", name);
  action.Error = std::string(*text);
  return action;
}

Expected<Event> ReadEvent(const Declaration& d) {
  VORN_ASSIGN_OR_RETURN(const auto mappings,
                        Declarations(Context::Background(), d.Arg("map"), MappingCommands()), "");
  const std::string_view refresh = d.Arg("refresh");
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
    if (to.empty() || from.empty() || !event.Map.emplace(to, from).second) {
      return FailInvalid("invalid or repeated mapping {}", gosem::Quote(to));
    }
  }
  VORN_ASSIGN_OR_RETURN(event.OnSuccess, Effects(d.Arg("on-success")), "");
  VORN_ASSIGN_OR_RETURN(event.OnError, Effects(d.Arg("on-error")), "");
  return event;
}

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

constexpr std::array<std::string_view, 9> kTextInputs = {
    "input", "email", "password", "search", "select", "combobox", "textarea", "date", "datetime"};
constexpr std::array<std::string_view, 8> kNonTextTypes = {
    "bool", "quantity", "stock_quantity", "json_value", "image", "file_set", "block_content",
    "money"};
constexpr std::array<std::string_view, 3> kToggles = {"checkbox", "switch", "radio"};

}  // namespace

std::string ResolveDataPath(const DataPathRoots& roots, const DataPathContext& context,
                            std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    if (parts.size() == kMaxDataPathParts) return {};
    const std::size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string_view root = parts[0];
  std::size_t used = 1;
  std::string current;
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
    if (part == "value" && current == context.Item && KindOf(roots.Types, current) == "builtin") {
      next = current;
    }
    if (const TypeDescription* description = Described(roots.Types, current)) {
      const auto field = std::ranges::find(description->Fields, part, &gentypes::ValueField::Name);
      if (field != description->Fields.end()) next = field->Type;
    }
    current = std::move(next);
  }
  return current;
}

bool EventAllowed(std::string_view event, std::string_view component_type, bool screen_root) {
  if (event == "click") return component_type == "button" || component_type == "link";
  if (event == "submit") return component_type == "form";
  if (event == "load") return screen_root;
  if (event == "change") return component_type == "outlet" || component_type == "pagination";
  if (event == "drop") return component_type == "outlet";
  return false;
}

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
  return property == "value" && InputFits(component_type, value_type) &&
         from.starts_with(kStatePrefix) &&
         from.find('.', kStatePrefix.size()) == std::string_view::npos;
}

Status ParseActions(Behavior& behavior, std::string_view text,
                    const RuntimeCatalogue* catalogue) {
  VORN_ASSIGN_OR_RETURN(const auto declarations,
                        Declarations(Context::Background(), text, LegacyBehaviorCommands()), "");
  behavior.Actions.clear();
  for (const Declaration& d : declarations) {
    if (d.Name == "action:add") {
      VORN_ASSIGN_OR_RETURN(Action action, ReadAction(d, declarations, behavior.Actions, catalogue), "");
      behavior.Actions.emplace(std::string(d.Arg("name")), std::move(action));
      continue;
    }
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

}  // namespace vorn::viewdocument
