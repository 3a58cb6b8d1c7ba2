#pragma once
// The records of a compiled view file, legacy or portable, and their JSON form: the View and
// its Document, the legacy screens and node trees, and the behaviour and sample data of a
// legacy view.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/portable_view.h"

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
  /// Where and how the view is published, as its JSON object; filled by the view project
  /// loader.
  std::optional<json::Value> Publication;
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
[[nodiscard]] Expected<json::Value> ToJson(const View& view);

}  // namespace vorn::viewdocument
