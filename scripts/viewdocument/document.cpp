/*
 * Turns views, documents and their parts into JSON values, exposes the same records to templates,
 * and decodes the component catalogue and looks up entries in it. The ToJson functions build on
 * one another from View down to Node; a part that fails to convert is handed to the record builder
 * as it is, and the failure comes out of the final Build. The catalogue is decoded once from its
 * embedded text on first use, and FindComponent keeps an index of pointers into that one list.
 * References walks the node trees of a document and gathers the component ids its instance nodes
 * name.
 */
#include "scripts/viewdocument/document.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/json/template_value.h"
#include "platform/json/unmarshal.h"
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
  // The lambda is needed because ToJson is overloaded: its bare name cannot be passed to ListJson
  // as a function.
  return ListJson(types, [](const modeldocument::TypeDescription& type) {
    return modeldocument::ToJson(type);
  });
}

// Returns a plain value and not an Expected, since two texts leave nothing that could fail. Note
// that the JSON key is "node_id" while templates see the same field as "NodeID".
json::Value ExposureJson(const Exposure& exposure) {
  return json::Value(json::Object{{"node_id", json::Value(exposure.NodeID)},
                                  {"property", json::Value(exposure.Property)}});
}

// The initial value is free-form JSON and goes through DigestValue, while the other members are
// plain texts of the record.
Expected<json::Value> StateJson(const State& state) {
  RecordJson out;
  out.Add("name", json::Value(state.Name));
  out.Add("type", json::Value(state.Type));
  out.AddText("from", state.From);
  out.Add("initial", DigestValue(state.Initial));
  return std::move(out).Build();
}

// "write_back" is written only when it is true, so a binding that only reads gives an object with
// the single member "from". A reader of this JSON has to take a missing member as false.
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

// Visible and Enabled are tested for presence, not for what they compare with: a condition that
// equals false is still written, and a missing member means that no condition was given.
Expected<json::Value> NodeBehaviorJson(const NodeBehavior& behavior) {
  RecordJson out;
  if (!behavior.Bindings.empty()) out.Add("bindings", MapJson(behavior.Bindings, BindingJson));
  if (behavior.Visible) out.Add("visible", ConditionJson(*behavior.Visible));
  if (behavior.Enabled) out.Add("enabled", ConditionJson(*behavior.Enabled));
  return std::move(out).Build();
}

// The input list is added even when it is empty, unlike the effect lists of an event.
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

// The field EventName is written under the key "event". The effect lists are left out when empty,
// whereas `map` is added without such a test.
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

// Half of a recursion: a node's slots are written through this function, and it calls ToJson on
// each child, which writes that child's slots in turn.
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
  // Properties are free values and are written in digest form one by one; the keys of both maps
  // are the property and slot names themselves.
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

// Each collection is tested first, so an empty one leaves no member behind. A behavior with
// nothing in it is still a member of its document, because DocumentJson asks only whether the
// behavior is there.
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

// Both lists are added without a test for emptiness, in contrast to "types" in a behavior, so a
// model without sources still names them.
Expected<json::Value> ToJson(const ModelData& data) {
  RecordJson out;
  out.Add("types", TypesJson(data.Types));
  out.Add("sources", ListJson(data.Sources, SourceJson));
  return std::move(out).Build();
}

namespace {

// The document's JSON value; without the catalogue, the portable document's holds null.
Expected<json::Value> DocumentJson(const Document& document, bool with_catalogue) {
  // Both callers share this body, so the two outputs can differ only in the portable part. A
  // member added here reaches the full JSON and the text around the catalogue alike.
  RecordJson out;
  out.AddText("format", document.Format);
  if (document.Portable) {
    out.Add("portable", with_catalogue ? ToJson(*document.Portable)
                                       : ToJsonWithoutCatalogue(*document.Portable));
  }
  // The version and the screens are added for every document; the members after them only when
  // they have content or are present.
  out.Add("version", json::Value(document.Version));
  out.Add("screens",
          ListJson(document.Screens, [](const Screen& screen) { return ToJson(screen); }));
  if (!document.Exposed.empty()) out.Add("exposed", ListJson(document.Exposed, ExposureJson));
  if (document.Behavior) out.Add("behavior", ToJson(*document.Behavior));
  if (document.ModelData) out.Add("model_data", ToJson(*document.ModelData));
  if (!document.LocalTypes.empty()) out.Add("local_types", TypesJson(document.LocalTypes));
  return std::move(out).Build();
}

}  // namespace

// The complete form, with the catalogue written in place.
Expected<json::Value> ToJson(const Document& document) { return DocumentJson(document, true); }

// Gives the compact text of the document split around the place of the catalogue, so that the
// catalogue's own text can be put there without being built into the value tree. The caller must
// pass a document with a portable part; the check stops anything else before the pointer is used.
Expected<TextAroundSlot> DocumentTextAroundCatalogue(const Document& document) {
  VORN_CHECK(document.Portable != nullptr, "a document without a portable part");
  VORN_ASSIGN_OR_RETURN(json::Value value, DocumentJson(document, false), "");
  // The text itself is not used here. The call is made for its error, so that a catalogue that
  // cannot be written fails this function and not a later step that joins the pieces.
  VORN_TRY(document.Portable->Catalogue.JsonText(), "");
  // The slot is named by a reference into `value` itself, so `value` has to live until the write
  // returns. Both lookups rely on DocumentJson: it adds "portable" whenever the pointer is set,
  // and the form without the catalogue keeps the key "catalogue" with null as its value.
  return WriteCompactAroundSlot(value, *value.Find("portable")->Find("catalogue"));
}

// The keys here are in camel case, "generatedFrom" and "artifactId", while the document below uses
// "model_data" and "local_types". Both spellings are part of the written format, so a key cannot
// be changed to match the others without changing the output.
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
  if (view.Publication) out.Add("publication", ToJson(*view.Publication));
  return std::move(out).Build();
}

// ---- template bindings -------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<Node>& b) {
  // Plain members are bound with Field. Props holds free JSON values and goes through
  // TemplateMember, as do the other free values in the bindings below. Json is given for the node
  // because it has a public ToJson that produces its JSON text.
  b.Name("viewdocument.Node")
      .Json(json::RecordJsonText<Node>())
      .Field("ID", &Node::ID)
      .Field("Type", &Node::Type)
      .Accessor("Props", json::TemplateMember(&Node::Props))
      .Field("Slots", &Node::Slots);
}

void BindRecord(gotemplate::Binding<Screen>& b) {
  b.Name("viewdocument.Screen")
      .Json(json::RecordJsonText<Screen>())
      .Field("ID", &Screen::ID)
      .Field("Title", &Screen::Title)
      .Field("Root", &Screen::Root);
}

// No Json here: this record's JSON function is local to the file, and the same holds for the other
// records below that are bound without it.
void BindRecord(gotemplate::Binding<Exposure>& b) {
  b.Name("viewdocument.Exposure")
      .Field("NodeID", &Exposure::NodeID)
      .Field("Property", &Exposure::Property);
}

// Initial is the one free value of the record and needs the accessor; the three texts are bound
// directly.
void BindRecord(gotemplate::Binding<State>& b) {
  b.Name("viewdocument.State")
      .Field("Name", &State::Name)
      .Field("Type", &State::Type)
      .Field("From", &State::From)
      .Accessor("Initial", json::TemplateMember(&State::Initial));
}

void BindRecord(gotemplate::Binding<Binding>& b) {
  b.Name("viewdocument.Binding")
      .Field("From", &Binding::From)
      .Field("WriteBack", &Binding::WriteBack);
}

void BindRecord(gotemplate::Binding<Condition>& b) {
  b.Name("viewdocument.Condition")
      .Field("From", &Condition::From)
      .Accessor("Equals", json::TemplateMember(&Condition::Equals));
}

// The two conditions may be missing, so a template should test for them before it reads their
// fields.
void BindRecord(gotemplate::Binding<NodeBehavior>& b) {
  b.Name("viewdocument.NodeBehavior")
      .Field("Bindings", &NodeBehavior::Bindings)
      .Field("Visible", &NodeBehavior::Visible)
      .Field("Enabled", &NodeBehavior::Enabled);
}

void BindRecord(gotemplate::Binding<Action>& b) {
  b.Name("viewdocument.Action")
      .Field("Operation", &Action::Operation)
      .Field("Input", &Action::Input)
      .Field("Result", &Action::Result)
      .Accessor("Success", json::TemplateMember(&Action::Success))
      .Field("Error", &Action::Error);
}

void BindRecord(gotemplate::Binding<Effect>& b) {
  b.Name("viewdocument.Effect")
      .Field("Kind", &Effect::Kind)
      .Field("Target", &Effect::Target)
      .Field("From", &Effect::From)
      .Accessor("Value", json::TemplateMember(&Effect::Value));
}

// Templates see the field EventName as "Event". The name in the binding is what templates depend
// on, so renaming the C++ member is harmless to them as long as this text stays.
void BindRecord(gotemplate::Binding<Event>& b) {
  b.Name("viewdocument.Event")
      .Field("Payload", &Event::Payload)
      .Field("Refresh", &Event::Refresh)
      .Field("Node", &Event::Node)
      .Field("Event", &Event::EventName)
      .Field("Action", &Event::Action)
      .Field("Map", &Event::Map)
      .Field("OnSuccess", &Event::OnSuccess)
      .Field("OnError", &Event::OnError);
}

void BindRecord(gotemplate::Binding<Behavior>& b) {
  b.Name("viewdocument.Behavior")
      .Json(json::RecordJsonText<Behavior>())
      .Field("Types", &Behavior::Types)
      .Field("Route", &Behavior::Route)
      .Field("State", &Behavior::State)
      .Field("Nodes", &Behavior::Nodes)
      .Field("Actions", &Behavior::Actions)
      .Field("Events", &Behavior::Events);
}

void BindRecord(gotemplate::Binding<DataSource>& b) {
  b.Name("viewdocument.DataSource")
      .Field("Name", &DataSource::Name)
      .Field("Type", &DataSource::Type)
      .Accessor("Value", json::TemplateMember(&DataSource::Value));
}

void BindRecord(gotemplate::Binding<ModelData>& b) {
  b.Name("viewdocument.ModelData")
      .Json(json::RecordJsonText<ModelData>())
      .Field("Types", &ModelData::Types)
      .Field("Sources", &ModelData::Sources);
}

// Version is turned into a template integer by hand, where the other members are bound as they
// are. The names are those of the C++ record, not the JSON keys: a template reads "LocalTypes"
// where the JSON has "local_types".
void BindRecord(gotemplate::Binding<Document>& b) {
  b.Name("viewdocument.Document")
      .Json(json::RecordJsonText<Document>())
      .Field("Format", &Document::Format)
      .Field("Portable", &Document::Portable)
      .Accessor("Version", [](const Document& d) { return gotemplate::Value::Int(d.Version); })
      .Field("Screens", &Document::Screens)
      .Field("Exposed", &Document::Exposed)
      .Field("Behavior", &Document::Behavior)
      .Field("ModelData", &Document::ModelData)
      .Field("LocalTypes", &Document::LocalTypes);
}

// Templates reach everything below a view through Document, whose own binding takes over from
// there.
void BindRecord(gotemplate::Binding<View>& b) {
  b.Name("viewdocument.View")
      .Json(json::RecordJsonText<View>())
      .Field("GeneratedFrom", &View::GeneratedFrom)
      .Field("ArtifactID", &View::ArtifactID)
      .Field("ID", &View::ID)
      .Field("Kind", &View::Kind)
      .Field("Title", &View::Title)
      .Field("Document", &View::Document)
      .Field("Publication", &View::Publication);
}

}  // namespace vorn::viewdocument

namespace vorn::viewdocument {
namespace {

using detail::RecordJson;

// The property every entry gets at load, after the ones its catalogue entry lists.
constexpr std::string_view kModelBindings = "model_bindings";

// A missing member, a null and an empty text all give an empty string, so a caller cannot tell
// them apart. A value of any other kind is an error that names the key.
Expected<std::string> TextMember(const json::Value& value, std::string_view key) {
  const json::Value* member = value.Find(key);
  if (member == nullptr || member->is_null()) return std::string();
  const std::optional<std::string_view> text = member->IfString();
  if (!text) return FailInvalid("{}: not a text", key);
  return std::string(*text);
}

// The key serves only the error messages. The first element that is not a text ends the reading,
// and nothing read before it is returned.
Expected<std::vector<std::string>> TextList(const json::Value& list, std::string_view key) {
  const json::Array* elements = list.IfArray();
  if (elements == nullptr) return FailInvalid("{}: not a list", key);
  std::vector<std::string> out;
  out.reserve(elements->size());
  for (const json::Value& element : *elements) {
    const std::optional<std::string_view> text = element.IfString();
    if (!text) return FailInvalid("{}: not a list of texts", key);
    out.emplace_back(*text);
  }
  return out;
}

// An absent or null member reads as absent.
Expected<std::optional<std::vector<std::string>>> OptionalTextList(const json::Value& value,
                                                                   std::string_view key) {
  const json::Value* member = value.Find(key);
  // No value here is not the same as an empty list: `"parents": []` gives a list without elements,
  // while a missing or null "parents" gives nothing. Callers that do not care about the difference
  // drop it themselves.
  if (member == nullptr || member->is_null()) return std::nullopt;
  VORN_ASSIGN_OR_RETURN(std::vector<std::string> list, TextList(*member, key), "");
  return list;
}

// Reads an object from slot name to list of types. A missing or null "accepts" gives an empty map,
// but a null inside it, as in `{"main": null}`, is not a list and is refused.
Expected<NameMap<std::vector<std::string>>> AcceptsMember(const json::Value& value) {
  NameMap<std::vector<std::string>> accepts;
  const json::Value* member = value.Find("accepts");
  if (member == nullptr || member->is_null()) return accepts;
  const json::Object* slots = member->IfObject();
  if (slots == nullptr) return FailInvalid("accepts: not an object");
  for (const json::Member& slot : *slots) {
    // The error carries the key "accepts" and not the name of the slot at fault.
    VORN_ASSIGN_OR_RETURN(std::vector<std::string> types, TextList(slot.value, "accepts"), "");
    accepts.insert_or_assign(slot.key, std::move(types));
  }
  return accepts;
}

json::Value TextListJson(const std::vector<std::string>& list) {
  return json::Value::FromList(list);
}

}  // namespace

// Writes the form that DefinitionFromJson reads. The first five members are added in every case;
// the members that restrict placement only when they say something. A definition from the loaded
// catalogue also lists the property appended at load, so its JSON has one property more than its
// catalogue entry.
json::Value ToJson(const Definition& definition) {
  RecordJson out;
  out.Add("type", json::Value(definition.Type));
  out.Add("group", json::Value(definition.Group));
  out.Add("labels", TextListJson(definition.Labels));
  out.Add("slots", TextListJson(definition.Slots));
  out.Add("properties", TextListJson(definition.Properties));
  if (!definition.Accepts.empty()) {
    json::Object accepts;
    for (const auto& [slot, types] : definition.Accepts) {
      accepts.push_back({slot, TextListJson(types)});
    }
    out.Add("accepts", json::Value(std::move(accepts)));
  }
  // Tests whether the list was given, not whether it has elements: an empty list is written as
  // `[]` and read back as an empty list, and a missing one stays missing. The forbidden ancestors
  // have no such distinction and are left out when empty.
  if (definition.Parents) out.Add("parents", TextListJson(*definition.Parents));
  if (!definition.ForbiddenAncestors.empty()) {
    out.Add("forbidden_ancestors", TextListJson(definition.ForbiddenAncestors));
  }
  // Every member above is written without fail.
  Expected<json::Value> built = std::move(out).Build();
  return std::move(*built);
}

// Reads a single entry without judging it as part of a catalogue: an empty type passes here and is
// refused by DecodeComponentCatalogue, which also finds repeats. Members with other keys are
// ignored.
Expected<Definition> DefinitionFromJson(const json::Value& value) {
  if (!value.is_object()) return FailInvalid("definition is not an object");
  Definition definition;
  VORN_ASSIGN_OR_RETURN(definition.Type, TextMember(value, "type"), "");
  VORN_ASSIGN_OR_RETURN(definition.Group, TextMember(value, "group"), "");
  // The four lists for which absent and empty mean the same share one loop over pairs of key and
  // target field. Parents is read apart from them, because its field records whether the list was
  // given at all.
  for (auto [key, list] : {std::pair{"labels", &definition.Labels},
                           std::pair{"slots", &definition.Slots},
                           std::pair{"properties", &definition.Properties},
                           std::pair{"forbidden_ancestors", &definition.ForbiddenAncestors}}) {
    VORN_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> read,
                          OptionalTextList(value, key), "");
    // Without a value the field keeps its default, the empty list.
    if (read) *list = std::move(*read);
  }
  VORN_ASSIGN_OR_RETURN(definition.Accepts, AcceptsMember(value), "");
  VORN_ASSIGN_OR_RETURN(definition.Parents, OptionalTextList(value, "parents"), "");
  return definition;
}

// Decodes a list of entries and stops at the first bad one, so the result is the whole catalogue
// or an error. The order of the entries is kept.
Expected<std::vector<Definition>> DecodeComponentCatalogue(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value document, json::Unmarshal(text), "component catalogue");
  const json::Array* entries = document.IfArray();
  if (entries == nullptr) return FailInvalid("component catalogue is not a list");
  std::vector<Definition> catalogue;
  catalogue.reserve(entries->size());
  std::set<std::string, std::less<>> seen;
  for (const json::Value& entry : *entries) {
    // Each accepted entry is appended once, so the size of the list so far is the zero-based
    // position of the entry being read: with two entries accepted, a fault in the third is
    // reported as entry 2.
    VORN_ASSIGN_OR_RETURN(Definition definition, DefinitionFromJson(entry),
                          "component catalogue entry " + std::to_string(catalogue.size()));
    // The test for an empty type comes first, so an empty type never enters the set. After it, an
    // insert that adds nothing means that an earlier entry has the same type. FindComponent relies
    // on this: with unique types its index holds every entry.
    if (definition.Type.empty() || !seen.insert(definition.Type).second) {
      return FailInvalid("component catalogue: missing or repeated type \"{}\"", definition.Type);
    }
    // Appended without looking whether the entry lists it already, so an entry that does would
    // hold it twice. This matters when JSON written from a loaded definition is decoded again as a
    // catalogue.
    definition.Properties.emplace_back(kModelBindings);
    catalogue.push_back(std::move(definition));
  }
  return catalogue;
}

// The first call decodes the embedded document and later calls return the same list.
// Initialization of a local static runs once even when several threads arrive together. The list
// is const and lives until the program ends, so references and pointers into it stay valid.
const std::vector<Definition>& ComponentCatalogue() {
  static const std::vector<Definition> catalogue = [] {
    Expected<std::vector<Definition>> decoded =
        DecodeComponentCatalogue(ComponentCatalogueDocument());
    // A catalogue that does not decode is an error in the program's own data, so it panics and
    // does not reach callers as an Expected. If the throw is caught, the static remains
    // uninitialized and the next call decodes again.
    if (!decoded) throw Panic("embedded " + decoded.error().message());
    return std::move(*decoded);
  }();
  return catalogue;
}

// Returns null for a type the catalogue does not have. A pointer that is returned belongs to the
// catalogue and must not be deleted.
const Definition* FindComponent(std::string_view type) {
  // Indexes into the catalogue, which never changes once decoded.
  static const NameMap<const Definition*> index = [] {
    NameMap<const Definition*> out;
    // Building the index calls ComponentCatalogue, so the list is complete before a pointer into
    // it is taken and is destroyed after the index at exit. The loop variable must remain a
    // reference: with a copy, the stored addresses would dangle.
    for (const Definition& definition : ComponentCatalogue()) {
      out.emplace(definition.Type, &definition);
    }
    return out;
  }();
  const auto found = index.find(type);
  return found == index.end() ? nullptr : found->second;
}

// Gives the ids in the order of the visit and keeps repeats, so a component used twice is listed
// twice. It looks only at the nodes of this document and does not follow an id to the component it
// names. The pending list takes the place of recursion, so a deep tree costs heap memory and not
// call stack.
std::vector<std::string> References(const Document& document) {
  std::vector<std::string> ids;
  // Nodes still to visit, the next one last; pushing each node's children in reverse keeps
  // the visit depth first in screen, slot and child order.
  std::vector<const Node*> pending;
  for (auto screen = document.Screens.rbegin(); screen != document.Screens.rend(); ++screen) {
    pending.push_back(&screen->Root);
  }
  while (!pending.empty()) {
    // The node is taken off before its children are pushed, because they have to go on top of
    // whatever else is waiting.
    const Node* node = pending.back();
    pending.pop_back();
    if (node->Type == "instance") {
      const auto id = node->Props.find("component_id");
      // An instance without the property, or with a value that is not a text, adds no id and
      // raises no error. Its slots are still visited below.
      if (id != node->Props.end()) {
        if (const std::optional<std::string_view> text = id->second.IfString()) {
          ids.emplace_back(*text);
        }
      }
    }
    // With slots a holding n1 and n2 and b holding n3, the pushes are n3, n2, n1, and the pops
    // give n1, n2, n3. The children of n1 are pushed above n2, so the whole subtree of n1 is
    // finished before n2 is visited.
    for (auto slot = node->Slots.rbegin(); slot != node->Slots.rend(); ++slot) {
      for (auto child = slot->second.rbegin(); child != slot->second.rend(); ++child) {
        pending.push_back(&*child);
      }
    }
  }
  return ids;
}

// Bound without Json although a ToJson for this record exists above, so its fields are what this
// binding offers to templates.
void BindRecord(gotemplate::Binding<Definition>& b) {
  b.Name("viewdocument.Definition")
      .Field("Type", &Definition::Type)
      .Field("Group", &Definition::Group)
      .Field("Labels", &Definition::Labels)
      .Field("Slots", &Definition::Slots)
      .Field("Properties", &Definition::Properties)
      .Field("Accepts", &Definition::Accepts)
      .Field("Parents", &Definition::Parents)
      .Field("ForbiddenAncestors", &Definition::ForbiddenAncestors);
}

}  // namespace vorn::viewdocument

// Stands outside the namespace and therefore names the records in full. Each record with a
// BindRecord overload above has its line here; a new record needs both.
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Node);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Screen);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Exposure);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::State);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Binding);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Condition);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::NodeBehavior);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Action);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Effect);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Event);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Behavior);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::DataSource);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::ModelData);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Document);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::View);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::Definition);
