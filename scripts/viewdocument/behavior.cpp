#include "scripts/viewdocument/behavior.h"

#include <utility>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

// Built on each call, as the blocks they read are.
CommandTable MappingCommands() { return {{"map:add", "to from"}}; }

CommandTable EffectCommands() {
  return {{"set", "state from value-json"},
          {"message", "from value-json"},
          {"navigate", "target"},
          {"open", "target"},
          {"close", "target"}};
}

Expected<Action> ReadAction(const Declaration& d, const NameMap<Action>& actions) {
  const std::string_view name = d.Arg("name");
  const std::string_view operation = d.Arg("operation");
  Action action;
  action.Operation = std::string(operation);
  action.Result = std::string(d.Arg("result"));
  if (!SafeDataKey(name) || actions.contains(name) || action.Result.empty() ||
      (!operation.empty() && !Matches(IdentifierPattern(), operation))) {
    return FailInvalid("invalid or repeated action {}", gosem::Quote(name));
  }
  VORN_ASSIGN_OR_RETURN(action.Input, Fields(d.Arg("input"), false), "");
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

}  // namespace

Status ParseActions(Behavior& behavior, std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const auto declarations,
                        Declarations(Context::Background(), text, LegacyBehaviorCommands()), "");
  behavior.Actions.clear();
  for (const Declaration& d : declarations) {
    if (d.Name == "action:add") {
      VORN_ASSIGN_OR_RETURN(Action action, ReadAction(d, behavior.Actions), "");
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
