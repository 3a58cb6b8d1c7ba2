#pragma once
// The records of a compiled view file, legacy or portable, and their JSON form: the View and
// its Document, the legacy screens and node trees, and the behaviour and sample data of a
// legacy view.
//
// The component catalogue of legacy tree views: the Definition of each component type, the
// catalogue embedded in the program, and the component ids a legacy document uses.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_view.h"
#include "scripts/viewdocument/publication.h"

namespace vorn::viewdocument {

/// One node of a legacy tree: its properties and its child nodes by slot.
struct Node {
  /// Unique within the document.
  std::string ID;
  /// A component catalogue type.
  std::string Type;
  NameMap<json::Value> Props;
  NameMap<std::vector<Node>> Slots;
};

/// One screen of a document: its title and node tree.
struct Screen {
  std::string ID;
  std::string Title;
  Node Root;
};

/// A node property the view exposes.
struct Exposure {
  std::string NodeID;
  std::string Property;
};

/// One state value of a legacy view.
struct State {
  std::string Name;
  std::string Type;
  std::string From;
  json::Value Initial;
};

/// A property bound to a source.
struct Binding {
  std::string From;
  bool WriteBack = false;
};

/// A node shown or enabled when a source equals a value.
struct Condition {
  std::string From;
  json::Value Equals;
};

/// The bindings and conditions of one node.
struct NodeBehavior {
  NameMap<Binding> Bindings;
  std::optional<Condition> Visible;
  std::optional<Condition> Enabled;
};

/// A named action of a legacy view.
struct Action {
  std::string Operation;
  std::vector<gentypes::ValueField> Input;
  std::string Result;
  json::Value Success;
  std::string Error;
};

/// One effect of an event outcome; kind and value are always written.
struct Effect {
  std::string Kind;
  std::string Target;
  std::string From;
  json::Value Value;
};

/// A node event bound to an action.
struct Event {
  std::string Payload;
  bool Refresh = false;
  std::string Node;
  /// The event name (JSON "event").
  std::string EventName;
  std::string Action;
  NameMap<std::string> Map;
  std::vector<Effect> OnSuccess;
  std::vector<Effect> OnError;
};

/// The types, route, state, node bindings, actions and events of a legacy view.
struct Behavior {
  std::vector<modeldocument::TypeDescription> Types;
  std::string Route;
  std::vector<viewdocument::State> State;
  NameMap<NodeBehavior> Nodes;
  NameMap<Action> Actions;
  std::vector<Event> Events;
};

/// A named sample value of a legacy view.
struct DataSource {
  std::string Name;
  /// One of the model data's types.
  std::string Type;
  json::Value Value;
};

/// The sample model types and values of a legacy view.
struct ModelData {
  std::vector<modeldocument::TypeDescription> Types;
  std::vector<DataSource> Sources;
};

/// A view document: legacy (empty Format) or portable ("portable-ui/1.0" with Portable set).
struct Document {
  std::string Format;
  std::shared_ptr<PortableDocument> Portable;
  /// Always 1.
  int Version = 0;
  std::vector<Screen> Screens;
  std::vector<Exposure> Exposed;
  std::optional<viewdocument::Behavior> Behavior;
  std::optional<viewdocument::ModelData> ModelData;
  std::vector<modeldocument::TypeDescription> LocalTypes;
};

/// One compiled view file.
struct View {
  /// The sources a generated view was made from.
  std::vector<std::string> GeneratedFrom;
  /// The artifact id of a portable view.
  std::string ArtifactID;
  std::string ID;
  /// "mockup", "component" or "template".
  std::string Kind;
  std::string Title;
  viewdocument::Document Document;
  /// Where and how the view is published: a tree view's publish block, or the destinations
  /// of a portable view's catalogue.
  std::optional<viewdocument::Publication> Publication;
};

/// The JSON value of each record: members in record order under their keys, the members that
/// are omitted when empty or absent left out, maps keyed in byte order; an effect always writes
/// kind and value, a binding writes write_back only when true. Fails only where a free value,
/// a type description or the portable document does not encode.
[[nodiscard]] Expected<json::Value> ToJson(const Node& node);
[[nodiscard]] Expected<json::Value> ToJson(const Screen& screen);
[[nodiscard]] Expected<json::Value> ToJson(const Behavior& behavior);
[[nodiscard]] Expected<json::Value> ToJson(const ModelData& data);
[[nodiscard]] Expected<json::Value> ToJson(const Document& document);
/// The compact text of ToJson(document), HTML escaped, for a document with a portable part, cut
/// where the portable document's catalogue stands: the catalogue's own text, written once for
/// every document sharing it, is document.Portable->Catalogue.JsonText(). Fails as ToJson does.
[[nodiscard]] Expected<TextAroundSlot> DocumentTextAroundCatalogue(const Document& document);
[[nodiscard]] Expected<json::Value> ToJson(const View& view);

/// Templates see the records as viewdocument.<Record>, members under the names above in
/// record order (an event's EventName as Event): an optional record is a pointer, nil when
/// absent; a JSON member (Props, Initial, Equals, Success, Value) is Go's decoded interface{}
/// (json::TemplateValue); Version is a Go int.
void BindRecord(gotemplate::Binding<Node>& b);
void BindRecord(gotemplate::Binding<Screen>& b);
void BindRecord(gotemplate::Binding<Exposure>& b);
void BindRecord(gotemplate::Binding<State>& b);
void BindRecord(gotemplate::Binding<Binding>& b);
void BindRecord(gotemplate::Binding<Condition>& b);
void BindRecord(gotemplate::Binding<NodeBehavior>& b);
void BindRecord(gotemplate::Binding<Action>& b);
void BindRecord(gotemplate::Binding<Effect>& b);
void BindRecord(gotemplate::Binding<Event>& b);
void BindRecord(gotemplate::Binding<Behavior>& b);
void BindRecord(gotemplate::Binding<DataSource>& b);
void BindRecord(gotemplate::Binding<ModelData>& b);
void BindRecord(gotemplate::Binding<Document>& b);
void BindRecord(gotemplate::Binding<View>& b);

}  // namespace vorn::viewdocument

namespace vorn::viewdocument {

/// One component type of the catalogue.
struct Definition {
  /// The component type name, unique in the catalogue.
  std::string Type;
  /// The palette group.
  std::string Group;
  /// Display names in the order English, Polish, German, Chinese.
  std::vector<std::string> Labels;
  /// The slot names a node of this type may have.
  std::vector<std::string> Slots;
  /// The property names a node of this type may set.
  std::vector<std::string> Properties;
  /// For the slots listed, the only child types allowed.
  NameMap<std::vector<std::string>> Accepts;
  /// Absent: any parent. Present: the only parent types allowed; present and empty, the type
  /// may only be a screen root.
  std::optional<std::vector<std::string>> Parents;
  /// Types that may not appear anywhere above a node of this type.
  std::vector<std::string> ForbiddenAncestors;

  friend bool operator==(const Definition&, const Definition&) = default;
};

/// The JSON object of a definition: type, group, labels, slots and properties always;
/// accepts and forbidden_ancestors only when not empty; parents only when present (an empty
/// list is written).
json::Value ToJson(const Definition& definition);

/// Templates see viewdocument.Definition, members under the names above in record order;
/// Parents is a nil slice when absent.
void BindRecord(gotemplate::Binding<Definition>& b);

/// Reads one definition from its JSON object. Unknown members are ignored; a member of the
/// wrong kind fails with kInvalidArgument naming the member.
[[nodiscard]] Expected<Definition> DefinitionFromJson(const json::Value& value);

/// Reads a catalogue document: a JSON list of definitions, in order, with "model_bindings"
/// appended to the properties of every entry. Fails with kInvalidArgument on a document that
/// is not such a list or that names a type twice.
[[nodiscard]] Expected<std::vector<Definition>> DecodeComponentCatalogue(std::string_view text);

/// The bytes of the embedded catalog.json.
std::string_view ComponentCatalogueDocument();

/// The embedded catalogue, in file order: decoded on first use (so commands that never read it
/// pay nothing) and read-only afterwards; safe to call from several threads. An embedded
/// document that does not decode raises vorn::Panic (a test decodes it, so no build ships
/// one that fails).
const std::vector<Definition>& ComponentCatalogue();

/// The catalogue entry of `type`, or nullptr when the catalogue has no such type.
const Definition* FindComponent(std::string_view type);

/// The component ids the `instance` nodes of a legacy document use: every screen's tree in
/// screen order, depth first, a node before its slots, slots by name in byte order and the
/// children of a slot in order. An instance node whose `component_id` is text contributes it,
/// also when empty; ids repeat as often as they are used. Trees of any depth are walked
/// without recursion.
std::vector<std::string> References(const Document& document);

/// Whether ValidateHierarchy walks the component views that instance nodes name.
enum class ComponentExpansion {
  kOff,
  kOn,
};

/// Checks one compiled view document of kind `kind`, the first fault ending the check. A
/// document with a Format or a portable part must be a "portable-ui/1.0" mockup with one
/// ("invalid portable format"); its kept Source, when it has one, is compiled again with
/// ParsePortableWithReader against its own catalogue and `reader` (none refuses definition
/// imports) and replaces the portable part, which is then resolved (ResolvePortable, full
/// checks); their errors unchanged. A legacy document: "model_sources_require_mockup",
/// ValidateModelData, the version and screens ("invalid_document", "invalid_screen"), every
/// node ("invalid_node", "unknown_component", the property rules, "component_required",
/// "outlet_name_required", "invalid_slot"), the exposures ("invalid_exposure"), the actions
/// ("invalid_action", "invalid_action_target"), then ValidateHierarchy without components or
/// expansion. Messages are bare codes with kInvalidArgument. Properties, slots and nodes are
/// visited in byte order of their names.
[[nodiscard]] Status ValidateWithReader(std::string_view kind, const SourceReader& reader,
                                        Document& document);

/// Checks the shape of the node trees of `document` against the component catalogue: a
/// portable document is resolved (ResolvePortable, full checks) instead. Known types, slots
/// ("invalid_slot"), the children a slot accepts ("invalid_slot_child"), allowed parents
/// ("invalid_parent"), forbidden ancestors, depth 60 and 20,000 walked nodes
/// ("invalid_hierarchy"). With expansion on, an instance node is walked as the root of the
/// one screen of the component it names in `components` (nullptr for none), never inside
/// itself ("invalid_hierarchy"); with it off an instance is accepted as it is.
[[nodiscard]] Status ValidateHierarchy(const NameMap<Document>* components,
                                       ComponentExpansion expansion, Document& document);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Node);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Screen);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Exposure);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::State);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Binding);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Condition);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::NodeBehavior);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Action);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Effect);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Event);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Behavior);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::DataSource);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::ModelData);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Document);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::View);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::Definition);
