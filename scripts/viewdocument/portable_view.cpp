/*
 * Turns the records of a portable view document into JSON, rebuilds the view:add command for a
 * view, derives a SHA-256 identifier, describes the records to templates and resolves dotted paths
 * to type identifiers. The ToJson overloads reach each other through the list and map helpers, and
 * DocumentJson joins their results. PortableArtifactID hashes that JSON with the catalogue's own
 * text put in, so a member added to, renamed in or dropped from these writers changes identifiers.
 * EncodePortable works from the kept source or the Syntax commands and does not use the JSON.
 */
#include "scripts/viewdocument/portable_view.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/contract_json.h"
#include "app/typecontract/digest.h"
#include "platform/base/context.h"
#include "platform/gosem/strings.h"
#include "platform/json/writer.h"
#include "platform/json/template_value.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/record_json.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

using detail::ListJson;
using detail::MapJson;
using detail::RecordJson;

// The writers below recurse along value trees (fields, items), conditions (operands), command
// blocks and node slots. Their depth is that of the records, which the parsers bound: value
// trees, conditions and command blocks stop at 40 levels (method_bindings.h) and content at
// kMaxPortableContentDepth, so the recursion stays shallow. (A record nested deeper than the
// stack allows could not be released either: its destructors recurse the same way.) Free JSON
// values are written by DigestValue and the JSON writer, which do not recurse.

json::Value Texts(const NameMap<std::string>& map) { return json::Value::FromMap(map); }

// The call to ToJson depends on T, so the overload for the element type is picked where the
// template is instantiated; a new record type needs only its own ToJson to work here.
template <class T>
Expected<json::Value> Records(const std::vector<T>& list) {
  return ListJson(list, [](const T& record) { return ToJson(record); });
}

// Keeps an unset list apart from an empty one: unset gives null, while a list that is set goes to
// the overload above even with no elements.
template <class T>
Expected<json::Value> Records(const OptionalList<T>& list) {
  if (!list) return json::Value();
  return Records(*list);
}

template <class T>
Expected<json::Value> RecordMap(const NameMap<T>& map) {
  return MapJson(map, [](const T& record) { return ToJson(record); });
}

// A null pointer becomes a null element instead of being skipped, so the nodes after it keep their
// index.
Expected<json::Value> Nodes(const PortableNodes& nodes) {
  return ListJson(nodes, [](const std::shared_ptr<PortableNode>& node) -> Expected<json::Value> {
    if (!node) return json::Value();
    return ToJson(*node);
  });
}

// Closes the recursion for commands: ToJson of a command passes its Blocks here, and each command
// in those lists goes through ToJson again.
Expected<json::Value> CommandLists(const NameMap<std::vector<PortableCommand>>& lists) {
  return MapJson(lists, [](const std::vector<PortableCommand>& list) { return Records(list); });
}

}  // namespace

// ---- JSON ------------------------------------------------------------------------------------

Expected<json::Value> ToJson(const PortableBinding& binding) {
  // A tree or a path takes the place of the literal value, so "value" is written only when neither
  // is there. The fallback has its own flag because a null fallback is not the same as none;
  // testing Fallback for null would lose that difference.
  RecordJson out;
  if (binding.Tree) out.Add("tree", ToJson(*binding.Tree));
  out.AddText("from", binding.From);
  // The test looks at From and Tree and not at Value, so a binding to a literal null still gets
  // its "value" member.
  if (binding.From.empty() && !binding.Tree) out.Add("value", DigestValue(binding.Value));
  out.AddText("mode", binding.Mode);
  if (binding.HasFallback) out.Add("fallback", DigestValue(binding.Fallback));
  out.AddFlag("hasFallback", binding.HasFallback);
  return std::move(out).Build();
}

// Value counts only for the kind "literal", where it is written even if null; for another kind it
// is left out whatever it holds. Empty Fields and Items leave no member, so an object value
// without fields shows just its kind.
Expected<json::Value> ToJson(const PortableValue& value) {
  RecordJson out;
  out.Add("kind", json::Value(value.Kind));
  if (value.Kind == "literal") out.Add("value", DigestValue(value.Value));
  out.AddText("from", value.From);
  if (!value.Fields.empty()) out.Add("fields", RecordMap(value.Fields));
  if (!value.Items.empty()) out.Add("items", Records(value.Items));
  return std::move(out).Build();
}

// Here a null Value leaves out the member, unlike in a literal PortableValue, so the JSON does not
// tell a condition with a null Value from one where it was never set.
Expected<json::Value> ToJson(const PortableCondition& condition) {
  RecordJson out;
  out.Add("kind", json::Value(condition.Kind));
  out.AddText("from", condition.From);
  out.AddText("otherFrom", condition.OtherFrom);
  out.AddText("form", condition.Form);
  if (!condition.Value.is_null()) out.Add("value", DigestValue(condition.Value));
  if (!condition.Conditions.empty()) out.Add("conditions", Records(condition.Conditions));
  return std::move(out).Build();
}

// The arguments are written even when empty, the other parts only when present. Writing one of
// those without its test would change the JSON of each command that lacks it, and with it the
// identifier of the document.
Expected<json::Value> ToJson(const PortableCommand& command) {
  RecordJson out;
  out.Add("name", json::Value(command.Name));
  out.Add("arguments", Texts(command.Arguments));
  if (!command.Inputs.empty()) out.Add("inputs", RecordMap(command.Inputs));
  if (!command.Blocks.empty()) out.Add("blocks", CommandLists(command.Blocks));
  if (command.Value) out.Add("value", ToJson(*command.Value));
  if (command.Condition) out.Add("condition", ToJson(*command.Condition));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const PortableText& text) {
  RecordJson out;
  out.Add("key", json::Value(text.Key));
  out.Add("parameters", RecordMap(text.Parameters));
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const PortableState& state) {
  RecordJson out;
  out.Add("name", json::Value(state.Name));
  out.Add("type", json::Value(state.Type));
  out.Add("initial", ToJson(state.Initial));
  out.AddFlag("sensitive", state.Sensitive);
  out.AddText("persist", state.Persist);
  return std::move(out).Build();
}

Expected<json::Value> ToJson(const PortableResource& resource) {
  RecordJson out;
  out.Add("name", json::Value(resource.Name));
  out.Add("operation", json::Value(resource.Operation));
  out.Add("arguments", RecordMap(resource.Arguments));
  out.Add("load", json::Value(resource.Load));
  out.Add("concurrency", json::Value(resource.Concurrency));
  out.AddText("debounce", resource.Debounce);
  out.AddText("emptyFrom", resource.EmptyFrom);
  out.Add("success", Records(resource.Success));
  out.Add("error", Records(resource.Error));
  return std::move(out).Build();
}

// Slots hold lists of child nodes, so this function and Nodes call each other down the content
// tree. Properties are free JSON and go to DigestValue one by one. Layout is written even when
// empty, Guard only when it has entries.
Expected<json::Value> ToJson(const PortableNode& node) {
  RecordJson out;
  out.Add("id", json::Value(node.ID));
  out.Add("type", json::Value(node.Type));
  out.AddText("from", node.From);
  out.AddText("mode", node.Mode);
  out.AddText("variant", node.Variant);
  out.AddText("valueType", node.ValueType);
  if (node.Presentation) out.Add("presentation", typecontract::ToJson(*node.Presentation));
  out.Add("properties", MapJson(node.Properties, DigestValue));
  out.Add("bindings", RecordMap(node.Bindings));
  out.Add("texts", RecordMap(node.Texts));
  out.Add("slots", MapJson(node.Slots, Nodes));
  out.Add("events", CommandLists(node.Events));
  out.Add("conditions", RecordMap(node.Conditions));
  out.Add("layout", Texts(node.Layout));
  if (!node.Guard.empty()) out.Add("guard", Texts(node.Guard));
  return std::move(out).Build();
}

// Layout is left out when empty, unlike the Layout of a node. Content is written either way: null
// when it is not set, otherwise the list of nodes, so a screen without content differs from one
// whose content is an empty list.
Expected<json::Value> ToJson(const PortableScreen& screen) {
  RecordJson out;
  out.Add("id", json::Value(screen.ID));
  if (!screen.Layout.empty()) out.Add("layout", Texts(screen.Layout));
  out.Add("texts", RecordMap(screen.Texts));
  out.Add("content", screen.Content ? Nodes(*screen.Content) : json::Value());
  if (!screen.Guard.empty()) out.Add("guard", Texts(screen.Guard));
  if (!screen.GuardForms.empty()) out.Add("guardForms", json::Value::FromList(screen.GuardForms));
  if (!screen.Events.empty()) out.Add("events", CommandLists(screen.Events));
  return std::move(out).Build();
}

// Required is added as a plain boolean, so the member is there for false as well as for true.
Expected<json::Value> ToJson(const PortableAccess& access) {
  RecordJson out;
  out.Add("name", json::Value(access.Name));
  out.Add("permission", json::Value(access.Permission));
  out.Add("required", json::Value(access.Required));
  out.Add("arguments", RecordMap(access.Arguments));
  return std::move(out).Build();
}

namespace {

// The document's JSON value; without the catalogue, its member holds null.
Expected<json::Value> DocumentJson(const PortableDocument& document, bool with_catalogue) {
  RecordJson out;
  if (!document.DefinitionDependencies.empty()) {
    out.Add("definitionDependencies", json::Value::FromList(document.DefinitionDependencies));
  }
  out.Add("source", json::Value(document.Source));
  if (!document.SourceLocations.empty()) {
    json::Object locations;
    for (const auto& [key, position] : document.SourceLocations) {
      locations.push_back({key, json::Value(json::Object{{"line", json::Value(position.Line)}})});
    }
    out.Add("sourceLocations", json::Value(std::move(locations)));
  }
  out.Add("format", json::Value(document.Format));
  out.Add("context", json::Value(document.Context));
  // Null stands for catalogs that were not set, and a list, possibly empty, for those that were.
  out.Add("catalogs",
          document.Catalogs ? json::Value::FromList(*document.Catalogs) : json::Value());
  out.Add("states", Records(document.States));
  out.Add("resources", Records(document.Resources));
  out.Add("screens", Records(document.Screens));
  out.Add("access", Records(document.Access));
  out.Add("actions", CommandLists(document.Actions));
  // The member is added in both modes, since PortableArtifactID looks it up by name and needs its
  // place in the text. With the flag set the Catalogue is dereferenced, so it has to be present
  // then.
  out.Add("catalogue", with_catalogue ? ToJson(*document.Catalogue) : json::Value());
  out.Add("syntax", Records(document.Syntax));
  return std::move(out).Build();
}

}  // namespace

Expected<json::Value> ToJson(const PortableDocument& document) {
  return DocumentJson(document, true);
}

Expected<json::Value> ToJsonWithoutCatalogue(const PortableDocument& document) {
  return DocumentJson(document, false);
}

// Finds where a value lands in the written text by writing the whole twice, with null and then
// with 0 in the slot, and taking the first byte that differs. For {"a":null,"b":1} with the slot
// at "a", the texts part at offset 5, which gives {"a": as before and ,"b":1} as after. The slot
// has to be a value inside the one being written, and its old content is lost.
TextAroundSlot WriteCompactAroundSlot(json::Value& value, json::Value& slot) {
  slot = json::Value();
  // Both writes use the same escaping, so the slot is the only place where the texts can differ.
  std::string with_null = json::WriteCompact(value, json::HtmlEscaping::kEscape);
  slot = json::Value(0);
  const std::string with_zero = json::WriteCompact(value, json::HtmlEscaping::kEscape);
  // Leaves the slot null for the caller, as in the first of the two texts.
  slot = json::Value();
  // The two texts are one text with "null" in one and "0" in the other where the slot stands.
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(with_null.begin(), with_null.end(), with_zero.begin(), with_zero.end()).first -
      with_null.begin());
  // "null" is three bytes longer than "0", hence the size test. If the slot were not part of the
  // value, both texts would be equal, the mismatch would lie at the end, and the comparison with
  // "null" would fail there.
  VORN_CHECK(with_null.compare(at, 4, "null") == 0 && with_zero.size() + 3 == with_null.size(),
             "the slot is not a value of the text");
  // The tail is copied out first, because the resize on the next line cuts it off; the front then
  // keeps the existing buffer and is moved.
  TextAroundSlot out{.after = with_null.substr(at + 4)};
  with_null.resize(at);
  out.before = std::move(with_null);
  return out;
}

// ---- canonical form ----------------------------------------------------------------------------

namespace {

// The body of a kept source that reads as exactly one view:add, unchanged; nothing otherwise.
std::optional<std::string> KeptBody(std::string_view source) {
  if (source.empty()) return std::nullopt;
  Expected<std::vector<Declaration>> declarations =
      Declarations(Context::Background(), source, PortableViewCommands());
  // A source that does not parse, or that holds two declarations, is not reported as an error: the
  // caller gets nothing and rebuilds the body from Syntax.
  if (!declarations || declarations->size() != 1) return std::nullopt;
  // Copied into a string of its own, as the declarations end with this function.
  return std::string(declarations->front().Arg("body"));
}

// The commands of Syntax, each with its options in byte order of their names, one per line.
std::string RebuiltBody(std::span<const PortableCommand> syntax) {
  // Only the name and the Arguments of a command reach this text; its Inputs, Blocks, Value and
  // Condition are not written.
  std::string body;
  std::vector<Option> options;
  for (std::size_t i = 0; i < syntax.size(); ++i) {
    // The vector is shared by all rounds to reuse its storage, so it has to be emptied or a
    // command would also carry the options of those before it.
    options.clear();
    for (const auto& [key, value] : syntax[i].Arguments) options.push_back({key, value});
    // The break goes before each command but the first, so three commands give two line breaks and
    // the body does not end in one.
    if (i > 0) body.push_back('\n');
    body += Command(syntax[i].Name, options);
  }
  return body;
}

}  // namespace

// Gives an empty string for a view with no portable document. Otherwise the body comes from the
// kept source if that can be used, else from the Syntax commands. Only the body is taken from the
// source: the id is that of the view and the format is kPortableFormat, whatever the source or the
// document's Format says.
std::string EncodePortable(const View& view) {
  const PortableDocument* document = view.Document.Portable.get();
  if (document == nullptr) return {};
  std::optional<std::string> body = KeptBody(document->Source);
  if (!body) body = RebuiltBody(document->Syntax);
  const Option options[] = {
      {"id", view.ID}, {"format", std::string(kPortableFormat)}, {"body", std::move(*body)}};
  std::string out = Command("view:add", options);
  out.push_back('\n');
  return out;
}

// Hashes the compact text of an object with the members "platform" and "document", where the
// catalogue's stored JSON text fills the "catalogue" member. The document is first encoded with
// null there, so the catalogue is not turned into a JSON tree again for each document.
std::string PortableArtifactID(const PortableDocument& document) {
  // The catalogue's text is written once for every document that shares it and put in its
  // place in the document's digest text, which is the digest encoding of the whole.
  Expected<json::Value> encoded = ToJsonWithoutCatalogue(document);
  const Expected<std::string>& catalogue = document.Catalogue.JsonText();
  // If either encoding fails, the result is the hash of the empty text, so all such documents get
  // the same identifier and the error itself is not passed on.
  if (!encoded || !catalogue) return typecontract::Sha256Hex("");
  json::Value whole(
      json::Object{{"platform", json::Value("web")}, {"document", std::move(*encoded)}});
  // The slot is looked up in whole, after the document has been moved into it, because
  // WriteCompactAroundSlot needs a value that is part of the text it writes. Both lookups succeed:
  // "document" was added just above and DocumentJson always adds "catalogue".
  json::Value* slot = whole.Find("document")->Find("catalogue");
  TextAroundSlot text = WriteCompactAroundSlot(whole, *slot);
  // Reserves the final length at once, so the appends that follow do not make the string grow and
  // copy itself again.
  text.before.reserve(text.before.size() + catalogue->size() + text.after.size());
  text.before.append(*catalogue).append(text.after);
  return typecontract::Sha256Hex(text.before);
}

// ---- template bindings -------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<PortableBinding>& b) {
  using B = PortableBinding;
  // Members that hold free JSON, here Value and Fallback, are given through TemplateMember
  // accessors; the others are bound by member pointer. The overloads below follow the same split.
  b.Name("viewdocument.PortableBinding")
      .Json(json::RecordJsonText<PortableBinding>())
      .Field("Tree", &B::Tree)
      .Field("From", &B::From)
      .Accessor("Value", json::TemplateMember(&B::Value))
      .Field("Mode", &B::Mode)
      .Accessor("Fallback", json::TemplateMember(&B::Fallback))
      .Field("HasFallback", &B::HasFallback);
}

void BindRecord(gotemplate::Binding<PortableValue>& b) {
  using V = PortableValue;
  b.Name("viewdocument.PortableValue")
      .Json(json::RecordJsonText<PortableValue>())
      .Field("Kind", &V::Kind)
      .Accessor("Value", json::TemplateMember(&V::Value))
      .Field("From", &V::From)
      .Field("Fields", &V::Fields)
      .Field("Items", &V::Items);
}

void BindRecord(gotemplate::Binding<PortableCondition>& b) {
  using C = PortableCondition;
  b.Name("viewdocument.PortableCondition")
      .Json(json::RecordJsonText<PortableCondition>())
      .Field("Kind", &C::Kind)
      .Field("From", &C::From)
      .Field("OtherFrom", &C::OtherFrom)
      .Field("Form", &C::Form)
      .Accessor("Value", json::TemplateMember(&C::Value))
      .Field("Conditions", &C::Conditions);
}

void BindRecord(gotemplate::Binding<PortableCommand>& b) {
  using C = PortableCommand;
  b.Name("viewdocument.PortableCommand")
      .Json(json::RecordJsonText<PortableCommand>())
      .Field("Name", &C::Name)
      .Field("Arguments", &C::Arguments)
      .Field("Inputs", &C::Inputs)
      .Field("Blocks", &C::Blocks)
      .Field("Value", &C::Value)
      .Field("Condition", &C::Condition);
}

void BindRecord(gotemplate::Binding<PortableText>& b) {
  b.Name("viewdocument.PortableText")
      .Json(json::RecordJsonText<PortableText>())
      .Field("Key", &PortableText::Key)
      .Field("Parameters", &PortableText::Parameters);
}

// The one record here without a JSON text: it has no ToJson, as DocumentJson writes the positions
// itself. The line is handed to templates as an integer value.
void BindRecord(gotemplate::Binding<PortableSourcePosition>& b) {
  b.Name("viewdocument.PortableSourcePosition")
      .Accessor("Line",
                [](const PortableSourcePosition& p) { return gotemplate::Value::Int(p.Line); });
}

void BindRecord(gotemplate::Binding<PortableState>& b) {
  using S = PortableState;
  b.Name("viewdocument.PortableState")
      .Json(json::RecordJsonText<PortableState>())
      .Field("Name", &S::Name)
      .Field("Type", &S::Type)
      .Field("Initial", &S::Initial)
      .Field("Sensitive", &S::Sensitive)
      .Field("Persist", &S::Persist);
}

void BindRecord(gotemplate::Binding<PortableResource>& b) {
  using R = PortableResource;
  b.Name("viewdocument.PortableResource")
      .Json(json::RecordJsonText<PortableResource>())
      .Field("Name", &R::Name)
      .Field("Operation", &R::Operation)
      .Field("Arguments", &R::Arguments)
      .Field("Load", &R::Load)
      .Field("Concurrency", &R::Concurrency)
      .Field("Debounce", &R::Debounce)
      .Field("EmptyFrom", &R::EmptyFrom)
      .Field("Success", &R::Success)
      .Field("Error", &R::Error);
}

// Properties is free JSON like the Value members above, so it takes an accessor, while Bindings,
// Texts and Slots are bound as fields.
void BindRecord(gotemplate::Binding<PortableNode>& b) {
  using N = PortableNode;
  b.Name("viewdocument.PortableNode")
      .Json(json::RecordJsonText<PortableNode>())
      .Field("ID", &N::ID)
      .Field("Type", &N::Type)
      .Field("From", &N::From)
      .Field("Mode", &N::Mode)
      .Field("Variant", &N::Variant)
      .Field("ValueType", &N::ValueType)
      .Field("Presentation", &N::Presentation)
      .Accessor("Properties", json::TemplateMember(&N::Properties))
      .Field("Bindings", &N::Bindings)
      .Field("Texts", &N::Texts)
      .Field("Slots", &N::Slots)
      .Field("Events", &N::Events)
      .Field("Conditions", &N::Conditions)
      .Field("Layout", &N::Layout)
      .Field("Guard", &N::Guard);
}

void BindRecord(gotemplate::Binding<PortableScreen>& b) {
  using S = PortableScreen;
  b.Name("viewdocument.PortableScreen")
      .Json(json::RecordJsonText<PortableScreen>())
      .Field("ID", &S::ID)
      .Field("Layout", &S::Layout)
      .Field("Texts", &S::Texts)
      .Field("Content", &S::Content)
      .Field("Guard", &S::Guard)
      .Field("GuardForms", &S::GuardForms)
      .Field("Events", &S::Events);
}

void BindRecord(gotemplate::Binding<PortableAccess>& b) {
  using A = PortableAccess;
  b.Name("viewdocument.PortableAccess")
      .Json(json::RecordJsonText<PortableAccess>())
      .Field("Name", &A::Name)
      .Field("Permission", &A::Permission)
      .Field("Required", &A::Required)
      .Field("Arguments", &A::Arguments);
}

// Catalogue is bound through a function that dereferences it, so templates see the catalogue
// itself and not its holder. The written return type matters: without it the lambda would return
// by value and copy the catalogue. The document must have a catalogue when this member is read.
void BindRecord(gotemplate::Binding<PortableDocument>& b) {
  using D = PortableDocument;
  b.Name("viewdocument.PortableDocument")
      .Json(json::RecordJsonText<PortableDocument>())
      .Field("DefinitionDependencies", &D::DefinitionDependencies)
      .Field("Source", &D::Source)
      .Field("SourceLocations", &D::SourceLocations)
      .Field("Format", &D::Format)
      .Field("Context", &D::Context)
      .Field("Catalogs", &D::Catalogs)
      .Field("States", &D::States)
      .Field("Resources", &D::Resources)
      .Field("Screens", &D::Screens)
      .Field("Access", &D::Access)
      .Field("Actions", &D::Actions)
      .Field("Catalogue", [](const D& d) -> const PortableCatalogue& { return *d.Catalogue; })
      .Field("Syntax", &D::Syntax);
}

}  // namespace vorn::viewdocument

namespace vorn::viewdocument {
namespace {

// The type identifier of the last context parameter named `name`, or empty.
std::string_view ContextParameterType(const PortableDestination& context, std::string_view name) {
  std::string_view type;
  if (!context.Parameters) return type;
  // There is no early exit, so a later parameter of the same name replaces an earlier one: for
  // "id" of type A and then "id" of type B the result is B.
  for (const Field& parameter : *context.Parameters) {
    if (parameter.Name == name) type = parameter.Type;
  }
  return type;
}

// The type recorded under `name` in `table`, or empty.
std::string_view Recorded(const NameMap<std::string>& table, std::string_view name) {
  // An unknown name and a name recorded with an empty type give the same result, which
  // ResolvePortablePath reports as an unresolved path.
  const auto found = table.find(name);
  return found == table.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

// The first segment picks the scope. Some scopes have fixed answers; the others find a root type
// and leave the remaining segments to the registry. For "state.form.home.street" the root is the
// type recorded for "form" and the registry is asked for "home.street" within it.
Expected<std::string> ResolvePortablePath(const PortableResolution& tables,
                                          const typecontract::Registry& registry,
                                          std::string_view path, std::string_view item_type) {
  // Has to come before the segment count, which would reject "item" as a single segment. Without
  // an item type the bare "item" does fall through and fails as an invalid path.
  if (path == "item" && !item_type.empty()) return std::string(item_type);
  const std::vector<std::string_view> segments = gosem::SplitString(path, ".");
  if (segments.size() < 2) return FailInvalid("invalid path " + std::string(path));

  const std::string_view scope = segments[0];
  std::string_view root;
  std::span<const std::string_view> rest;
  // The rest of the path is not looked at, so an unknown form or access name still gives "bool".
  if (scope == "form" || scope == "access") return std::string("bool");
  if (scope == "request") {
    // Only paths of exactly three segments get the two special types: "request.save.input" is a
    // "json_value", but "request.save.input.x" and "request.save" are both "bool". The request's
    // name is not checked.
    if (segments.size() == 3 && segments[2] == "idempotencyKey") return std::string("short_text");
    if (segments.size() == 3 && segments[2] == "input") return std::string("json_value");
    return std::string("bool");
  }
  if (scope == "resource") {
    // Anything but the data of a resource counts as a flag, so "resource.list" and
    // "resource.list.loading" are "bool" even if no resource "list" is recorded.
    if (segments.size() < 3 || segments[2] != "data") return std::string("bool");
    // For "resource.list.data.title" the root is the type recorded for "list" and the rest is
    // "title". For "resource.list.data" the rest is empty, which subspan(3) allows because there
    // are three segments.
    root = Recorded(tables.Resources, segments[1]);
    rest = std::span(segments).subspan(3);
  } else if (scope == "state") {
    // The check for two segments above makes both the index 1 and subspan(2) valid; "state.form"
    // leaves an empty rest.
    root = Recorded(tables.States, segments[1]);
    rest = std::span(segments).subspan(2);
  } else if (scope == "context") {
    root = ContextParameterType(tables.Context, segments[1]);
    rest = std::span(segments).subspan(2);
  } else if (scope == "item") {
    // An item has no name of its own in the path, so the fields begin at the second segment:
    // "item.title" leaves "title".
    root = item_type;
    rest = std::span(segments).subspan(1);
  } else {
    return FailInvalid("unknown scope " + std::string(scope));
  }
  // One test for four cases: a resource, state or context parameter that is not known, and an item
  // path used where there is no item type.
  if (root.empty()) return FailInvalid("unresolved path " + std::string(path));
  return registry.Path(root, gosem::JoinStrings(rest, "."));
}

// The resolver keeps references and no copies, so the tables and the registry must outlive it and
// each copy made of it; a temporary passed here would be gone by the first call. In return,
// entries added to the tables later are seen by a resolver made before.
PortablePathResolver NewPortablePathResolver(const PortableResolution& tables,
                                             const typecontract::Registry& registry) {
  return [&tables, &registry](std::string_view path, std::string_view item_type) {
    return ResolvePortablePath(tables, registry, path, item_type);
  };
}

}  // namespace vorn::viewdocument

// Each record with a BindRecord overload above has its line here, outside the namespace and with
// its full name; a new record needs to be added in both places.
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableBinding);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableValue);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableCondition);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableCommand);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableText);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableSourcePosition);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableState);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableResource);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableNode);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableScreen);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableAccess);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableDocument);
