#include "scripts/viewdocument/document.h"

#include <utility>

#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/record_json.h"

namespace vorn::viewdocument {
namespace {

using detail::ListJson;
using detail::MapJson;
using detail::RecordJson;

// Free values (properties, initial values, compared values, effects, samples) are written in
// their digest form (DigestValue), as Go writes what it decoded into an untyped value: numbers
// in their shortest form, object keys in byte order.

Expected<json::Value> TypesJson(const std::vector<modeldocument::TypeDescription>& types) {
  return ListJson(types, [](const modeldocument::TypeDescription& type) {
    return modeldocument::ToJson(type);
  });
}

json::Value ExposureJson(const Exposure& exposure) {
  return json::Value(json::Object{{"node_id", json::Value(exposure.NodeID)},
                                  {"property", json::Value(exposure.Property)}});
}

Expected<json::Value> StateJson(const State& state) {
  RecordJson out;
  out.Add("name", json::Value(state.Name));
  out.Add("type", json::Value(state.Type));
  out.AddText("from", state.From);
  out.Add("initial", DigestValue(state.Initial));
  return std::move(out).Build();
}

json::Value BindingJson(const Binding& binding) {
  json::Object out{{"from", json::Value(binding.From)}};
  if (binding.WriteBack) out.push_back({"write_back", json::Value(true)});
  return json::Value(std::move(out));
}

Expected<json::Value> ConditionJson(const Condition& condition) {
  RecordJson out;
  out.Add("from", json::Value(condition.From));
  out.Add("equals", DigestValue(condition.Equals));
  return std::move(out).Build();
}

Expected<json::Value> NodeBehaviorJson(const NodeBehavior& behavior) {
  RecordJson out;
  if (!behavior.Bindings.empty()) out.Add("bindings", MapJson(behavior.Bindings, BindingJson));
  if (behavior.Visible) out.Add("visible", ConditionJson(*behavior.Visible));
  if (behavior.Enabled) out.Add("enabled", ConditionJson(*behavior.Enabled));
  return std::move(out).Build();
}

Expected<json::Value> ActionJson(const Action& action) {
  RecordJson out;
  out.AddText("operation", action.Operation);
  out.Add("input", ListJson(action.Input, [](const gentypes::ValueField& field) {
            return gentypes::ToJson(field);
          }));
  out.Add("result", json::Value(action.Result));
  out.Add("success", DigestValue(action.Success));
  out.Add("error", json::Value(action.Error));
  return std::move(out).Build();
}

Expected<json::Value> EffectJson(const Effect& effect) {
  RecordJson out;
  out.Add("kind", json::Value(effect.Kind));
  out.AddText("target", effect.Target);
  out.AddText("from", effect.From);
  out.Add("value", DigestValue(effect.Value));
  return std::move(out).Build();
}

Expected<json::Value> EventJson(const Event& event) {
  RecordJson out;
  out.AddText("payload", event.Payload);
  out.AddFlag("refresh", event.Refresh);
  out.Add("node", json::Value(event.Node));
  out.Add("event", json::Value(event.EventName));
  out.Add("action", json::Value(event.Action));
  out.Add("map", json::Value::FromMap(event.Map));
  if (!event.OnSuccess.empty()) out.Add("on_success", ListJson(event.OnSuccess, EffectJson));
  if (!event.OnError.empty()) out.Add("on_error", ListJson(event.OnError, EffectJson));
  return std::move(out).Build();
}

Expected<json::Value> SourceJson(const DataSource& source) {
  RecordJson out;
  out.Add("name", json::Value(source.Name));
  out.Add("type", json::Value(source.Type));
  out.Add("value", DigestValue(source.Value));
  return std::move(out).Build();
}

Expected<json::Value> NodesJson(const std::vector<Node>& nodes) {
  return ListJson(nodes, [](const Node& node) { return ToJson(node); });
}

}  // namespace

// A node tree recurses along its slots; the legacy layout parser builds trees at most 40
// levels deep, so the recursion stays shallow.
Expected<json::Value> ToJson(const Node& node) {
  RecordJson out;
  out.Add("id", json::Value(node.ID));
  out.Add("type", json::Value(node.Type));
  out.Add("props", MapJson(node.Props, DigestValue));
  out.Add("slots", MapJson(node.Slots, NodesJson));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const Screen& screen) {
  RecordJson out;
  out.Add("id", json::Value(screen.ID));
  out.Add("title", json::Value(screen.Title));
  out.Add("root", ToJson(screen.Root));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const Behavior& behavior) {
  RecordJson out;
  if (!behavior.Types.empty()) out.Add("types", TypesJson(behavior.Types));
  out.AddText("route", behavior.Route);
  if (!behavior.State.empty()) out.Add("state", ListJson(behavior.State, StateJson));
  if (!behavior.Nodes.empty()) out.Add("nodes", MapJson(behavior.Nodes, NodeBehaviorJson));
  if (!behavior.Actions.empty()) out.Add("actions", MapJson(behavior.Actions, ActionJson));
  if (!behavior.Events.empty()) out.Add("events", ListJson(behavior.Events, EventJson));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const ModelData& data) {
  RecordJson out;
  out.Add("types", TypesJson(data.Types));
  out.Add("sources", ListJson(data.Sources, SourceJson));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const Document& document) {
  RecordJson out;
  out.AddText("format", document.Format);
  if (document.Portable) out.Add("portable", ToJson(*document.Portable));
  out.Add("version", json::Value(document.Version));
  out.Add("screens",
          ListJson(document.Screens, [](const Screen& screen) { return ToJson(screen); }));
  if (!document.Exposed.empty()) out.Add("exposed", ListJson(document.Exposed, ExposureJson));
  if (document.Behavior) out.Add("behavior", ToJson(*document.Behavior));
  if (document.ModelData) out.Add("model_data", ToJson(*document.ModelData));
  if (!document.LocalTypes.empty()) out.Add("local_types", TypesJson(document.LocalTypes));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const View& view) {
  RecordJson out;
  if (!view.GeneratedFrom.empty()) {
    out.Add("generatedFrom", json::Value::FromList(view.GeneratedFrom));
  }
  out.AddText("artifactId", view.ArtifactID);
  out.Add("id", json::Value(view.ID));
  out.Add("kind", json::Value(view.Kind));
  out.Add("title", json::Value(view.Title));
  out.Add("document", ToJson(view.Document));
  if (view.Publication) out.Add("publication", *view.Publication);
  return std::move(out).Build();
}

}  // namespace vorn::viewdocument
