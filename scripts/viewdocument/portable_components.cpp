/*
 * Encodes a portable view catalogue as JSON, supplies the built-in core component contracts,
 * checks literal property values, and shares one catalogue among several holders. Encoding runs
 * from the catalogue down through its maps to the single records; the compact text of the result
 * is what gets hashed or cached, so member names, member order and what is left out all shape it.
 * One table of kind rules serves both the lookup of property kinds and the validation of values.
 * The shared handle keeps a catalogue in a block beside its cached JSON text and check result.
 * Changes go through Edit or assignment, which put a fresh block in place so that old results
 * cannot describe new content.
 */
#include "scripts/viewdocument/portable_components.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include "app/typecontract/builtins.h"
#include "app/typecontract/contract_json.h"
#include "app/typecontract/digest.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "platform/json/template_value.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/portable_dialog_focus.h"
#include "scripts/viewdocument/portable_messages.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

using List = std::vector<std::string>;

// An absent list gives a default Value while a present but empty one goes through FromList, so the
// encoding keeps the two apart.
json::Value Texts(const OptionalList<std::string>& list) {
  if (!list) return json::Value();
  return json::Value::FromList(*list);
}

// Treats absent and empty alike, for members that are dropped from the JSON in both cases.
bool Empty(const OptionalList<std::string>& list) { return !list || list->empty(); }

// Adds `key` unless `text` is empty.
void AddText(json::Object& out, std::string_view key, const std::string& text) {
  if (!text.empty()) out.push_back({std::string(key), json::Value(text)});
}

// Appends without looking for an existing key, so members stand in the order of the calls and a
// repeated key would appear twice.
void Add(json::Object& out, std::string_view key, json::Value value) {
  out.push_back({std::string(key), std::move(value)});
}

}  // namespace

// ---- the digest encoding
// ---------------------------------------------------------------------

Expected<json::Value> DigestValue(const json::Value& value) {
  // Free-form values such as samples, defaults and model values pass through here before they
  // enter a record's JSON. Normalizing can fail, which is why the encoders of those records return
  // Expected.
  return typecontract::NormalizeAny(value);
}

// Compact form and HTML escaping are both part of the digest input: with escaping on, a character
// such as < is written as an escape sequence. Changing either setting changes digests.
std::string DigestText(const json::Value& value) {
  return json::WriteCompact(value, json::HtmlEscaping::kEscape);
}

// The hash covers the written text and not the value's structure, so two objects whose members are
// written in a different order hash differently.
std::string DigestHex(const json::Value& value) {
  return typecontract::Sha256Hex(DigestText(value));
}

// ---- JSON
// ------------------------------------------------------------------------------------

json::Value FieldsJson(const OptionalList<Field>& fields) {
  // Absent fields give a default Value, while a present empty list gives an empty array.
  if (!fields) return json::Value();
  json::Array out;
  for (const Field& field : *fields) out.push_back(typecontract::ToJson(field));
  return json::Value(std::move(out));
}

// Attempts, access, transport and input type are left out when unset. The other members are
// written even when empty, so a reader can count on finding them.
Expected<json::Value> ToJson(const PortableOperation& operation) {
  json::Object out;
  AddText(out, "attempts", operation.Attempts);
  AddText(out, "access", operation.Access);
  if (operation.Transport) Add(out, "transport", protocol::ToJson(*operation.Transport));
  // The sample is written even when HasSample is false; the flag that follows it is what tells a
  // real sample from an unset one.
  VORN_ASSIGN_OR_RETURN(json::Value sample, DigestValue(operation.Sample), "");
  Add(out, "sample", std::move(sample));
  Add(out, "hasSample", json::Value(operation.HasSample));
  Add(out, "kind", json::Value(operation.Kind));
  Add(out, "input", FieldsJson(operation.Input));
  AddText(out, "inputType", operation.InputType);
  Add(out, "result", json::Value(operation.Result));
  Add(out, "authorization", json::Value(operation.Authorization));
  Add(out, "idempotency", json::Value(operation.Idempotency));
  return json::Value(std::move(out));
}

// Access and view are written even when empty, unlike the other texts here, which disappear when
// they hold nothing.
Expected<json::Value> ToJson(const PortableDestination& destination) {
  json::Object out;
  AddText(out, "aliasOf", destination.AliasOf);
  Add(out, "access", json::Value(destination.Access));
  AddText(out, "permission", destination.Permission);
  AddText(out, "titleKey", destination.TitleKey);
  AddText(out, "navKey", destination.NavKey);
  AddText(out, "navLabel", destination.NavLabel);
  Add(out, "view", json::Value(destination.View));
  Add(out, "parameters", FieldsJson(destination.Parameters));
  // Stays a default Value when the destination has no defaults at all; a present but empty map
  // becomes an empty object instead. A single default that cannot be normalized fails the whole
  // destination.
  json::Value defaults;
  if (destination.Defaults) {
    json::Object members;
    for (const auto& [name, value] : *destination.Defaults) {
      VORN_ASSIGN_OR_RETURN(json::Value encoded, DigestValue(value), "");
      members.push_back({name, std::move(encoded)});
    }
    defaults = json::Value(std::move(members));
  }
  Add(out, "defaults", std::move(defaults));
  AddText(out, "identity", destination.Identity);
  AddText(out, "path", destination.Path);
  return json::Value(std::move(out));
}

json::Value ToJson(const PortableComponent& component) {
  json::Object out;
  AddText(out, "valueType", component.ValueType);
  Add(out, "events", component.Events ? json::Value::FromMap(*component.Events) : json::Value());
  if (!component.Inputs.empty()) Add(out, "inputs", json::Value::FromMap(component.Inputs));
  if (!Empty(component.Messages)) Add(out, "messages", Texts(component.Messages));
  Add(out, "properties", Texts(component.Properties));
  Add(out, "slots", Texts(component.Slots));
  Add(out, "textRoles", Texts(component.TextRoles));
  AddText(out, "webModule", component.WebModule);
  AddText(out, "webName", component.WebName);
  return json::Value(std::move(out));
}

// The override flag appears only when true, so a message without it encodes the same as one where
// it is false.
json::Value ToJson(const PortableMessage& message) {
  json::Object out;
  if (message.Override) Add(out, "override", json::Value(true));
  Add(out, "parameters", FieldsJson(message.Parameters));
  json::Object locales;
  // Two levels of map: the language first, then that language's forms by name.
  for (const auto& [language, forms] : message.Locales) {
    locales.push_back({language, json::Value::FromMap(forms)});
  }
  Add(out, "locales", json::Value(std::move(locales)));
  return json::Value(std::move(out));
}

Expected<json::Value> ToJson(const PortableModelValue& value) {
  VORN_ASSIGN_OR_RETURN(json::Value encoded, DigestValue(value.Value), "");
  return json::Value(
      json::Object{{"type", json::Value(value.Type)}, {"value", std::move(encoded)}});
}

// The module and name members are written even when empty; messages are the one part that can be
// missing.
json::Value ToJson(const TransportProvider& provider) {
  json::Object out;
  Add(out, "kind", json::Value(provider.Kind));
  Add(out, "webModule", json::Value(provider.WebModule));
  Add(out, "webName", json::Value(provider.WebName));
  Add(out, "mockModule", json::Value(provider.MockModule));
  Add(out, "mockName", json::Value(provider.MockName));
  if (!Empty(provider.Messages)) Add(out, "messages", Texts(provider.Messages));
  return json::Value(std::move(out));
}

namespace {

// A map member of the catalogue: an object keyed in byte order (std::map
// order), each entry encoded by `encode`, which may fail.
template <class T, class Encode>
Expected<json::Value> MapJson(const NameMap<T>& map, Encode encode) {
  // Stops at the first entry, in key order, that fails to encode. Its error is passed on as it is,
  // without the key of the entry.
  json::Object members;
  for (const auto& [key, entry] : map) {
    Expected<json::Value> encoded = encode(entry);
    if (!encoded) return std::unexpected(encoded.error());
    members.push_back({key, std::move(*encoded)});
  }
  return json::Value(std::move(members));
}

// Each record's JSON, whether or not its encoding can fail.
template <class T>
Expected<json::Value> Encoded(const T& record) {
  // A plain Value returned by ToJson converts to Expected here, so MapJson can test the outcome in
  // the same way for every record type.
  return ToJson(record);
}

}  // namespace

// Values, transports and services are left out when empty, whereas an empty operations map still
// gives "operations":{}. Adding, moving or dropping a member here changes the text that JsonText
// returns and any digest taken over it.
Expected<json::Value> ToJson(const PortableCatalogue& catalogue) {
  json::Object out;
  const auto encode = [](const auto& record) { return Encoded(record); };
  if (!catalogue.Values.empty()) {
    VORN_ASSIGN_OR_RETURN(json::Value values, MapJson(catalogue.Values, encode), "");
    Add(out, "values", std::move(values));
  }
  if (!catalogue.Transports.empty()) {
    VORN_ASSIGN_OR_RETURN(json::Value transports, MapJson(catalogue.Transports, encode), "");
    Add(out, "transports", std::move(transports));
  }
  if (!catalogue.Services.empty()) {
    VORN_ASSIGN_OR_RETURN(json::Value services, MapJson(catalogue.Services, encode), "");
    Add(out, "services", std::move(services));
  }
  Add(out, "runtimeAbi", json::Value(catalogue.RuntimeABI));
  VORN_ASSIGN_OR_RETURN(json::Value types, typecontract::ToJson(catalogue.Types), "");
  Add(out, "types", std::move(types));
  VORN_ASSIGN_OR_RETURN(json::Value operations, MapJson(catalogue.Operations, encode), "");
  Add(out, "operations", std::move(operations));
  VORN_ASSIGN_OR_RETURN(json::Value destinations, MapJson(catalogue.Destinations, encode), "");
  Add(out, "destinations", std::move(destinations));
  // Permission entries are field lists and not records with a ToJson of their own, so they need
  // their own encoder.
  VORN_ASSIGN_OR_RETURN(json::Value permissions,
                        MapJson(catalogue.Permissions,
                                [](const OptionalList<Field>& fields) -> Expected<json::Value> {
                                  return FieldsJson(fields);
                                }),
                        "");
  Add(out, "permissions", std::move(permissions));
  VORN_ASSIGN_OR_RETURN(json::Value components, MapJson(catalogue.Components, encode), "");
  Add(out, "components", std::move(components));
  VORN_ASSIGN_OR_RETURN(json::Value messages, MapJson(catalogue.Messages, encode), "");
  Add(out, "messages", std::move(messages));
  Add(out, "languages", Texts(catalogue.Languages));
  Add(out, "catalogs", Texts(catalogue.Catalogs));
  // The stamp is part of the JSON, so a catalogue's text differs before and after a check that
  // changes its stamp.
  Add(out, "contractSetId", json::Value(catalogue.ContractSetID));
  return json::Value(std::move(out));
}

// ---- built-in contracts
// ----------------------------------------------------------------------

PortableCatalogue NewPortableCatalogue() {
  // Starts from the built-in types and adds the ones that the core components name in their inputs
  // and events. The ID strings must match those used in PortableCoreComponents. ContractSetID is
  // not set here.
  PortableCatalogue catalogue;
  catalogue.Types = typecontract::Builtins();
  catalogue.Types.Put({.ID = "core.choice-values",
                       .Kind = std::string(typecontract::kKindList),
                       .ElementType = std::string(typecontract::kKindShortText)});
  const std::string quantity(typecontract::kKindStockQuantity);
  // Payload of the "reorder" event of core.collection; both positions are required.
  catalogue.Types.Put({.ID = "core.collection-move",
                       .Kind = std::string(typecontract::kKindObject),
                       .Fields = {{.Name = "fromIndex", .Type = quantity, .Required = true},
                                  {.Name = "toIndex", .Type = quantity, .Required = true}}});
  // Has no fields: the "dismiss" event of core.dialog carries nothing beyond the fact that it
  // happened.
  catalogue.Types.Put({.ID = "core.dismiss-event", .Kind = std::string(typecontract::kKindObject)});
  catalogue.Languages = List{"pl", "en", "de", "zh"};
  catalogue.Catalogs = List{"core"};
  catalogue.RuntimeABI = std::string(kPortableRuntimeABI);
  catalogue.Messages = CorePortableMessages();
  catalogue.Components = PortableCoreComponents();
  return catalogue;
}

// Builds the contracts in steps: the table of distinct components, then the fields that share one
// contract, then the extra option of the choice field, and last the display values.
NameMap<PortableComponent> PortableCoreComponents() {
  // An unset properties or slots list means the component declares none, and it is encoded
  // differently from an empty list. A row holds at most one event, as its name and the type of its
  // payload.
  struct Row {
    std::string_view type;
    std::optional<List> properties;
    std::optional<List> slots;
    List roles;
    std::optional<std::pair<std::string, std::string>> event;
  };
  const std::optional<List> none;
  const List content = {"content"};
  const Row rows[] = {
      {"core.stack", none, content, {"accessibility-label", "accessibility-description"}, {}},
      {"core.navigation", none, content, {"label"}, {}},
      {"core.tabs", List{"value"}, content, {"label"}, {{"change", "short_text"}}},
      {"core.tab", none, content, {"label"}, {}},
      {"core.code", List{"content"}, none, {"content"}, {}},
      {"core.anchor", List{"target"}, none, {"label"}, {}},
      {"core.group",
       List{"expanded"},
       content,
       {"label", "accessibility-description"},
       {{"change", "bool"}}},
      {"core.heading", List{"content", "level"}, none, {"content", "accessibility-label"}, {}},
      {"core.text", List{"content"}, none, {"content", "accessibility-label"}, {}},
      {"core.value", List{"value", "format"}, none, {"label", "accessibility-label"}, {}},
      {"core.form",
       List{"value", "validationTiming"},
       List{"content", "actions"},
       {"label", "help"},
       {}},
      {"core.action",
       List{"intent", "target", "emphasis", "busy", "current", "describedBy", "variant", "icon",
            "iconPosition", "fullWidth"},
       content,
       {"label", "accessibility-label", "accessibility-description"},
       {}},
      {"core.collection",
       List{"items", "keyField", "primaryLabelField", "scrollable", "reorderable"},
       List{"item"},
       {"label", "empty", "earlier", "later", "drag"},
       {{"reorder", "core.collection-move"}}},
      {"core.pagination", List{"value", "pages"}, none, {"label"}, {}},
      {"core.chart", List{"items"}, none, {"label"}, {}},
      {"core.dialog",
       List{"initialFocus", "returnFocus", "returnFocusDialog"},
       List{"content", "actions"},
       {"title", "accessibility-description"},
       {{"dismiss", "core.dismiss-event"}}},
      {"core.resource-state", List{"resource"}, none, {"label", "empty"}, {}},
  };
  NameMap<PortableComponent> components;
  for (const Row& row : rows) {
    // Events is set to an empty map and not left absent, so components without events encode as an
    // empty object. It also makes the dereference for the row's event valid.
    PortableComponent component{.Events = NameMap<std::string>{},
                                .Properties = row.properties,
                                .Slots = row.slots,
                                .TextRoles = row.roles};
    if (row.event) component.Events->emplace(row.event->first, row.event->second);
    // Emplace keeps the entry that is already there, so a second row with the same type name would
    // be dropped without notice.
    components.emplace(row.type, std::move(component));
  }
  const List field_properties = {"value",     "readOnly", "multiline",   "singleLine",
                                 "submitKey", "format",   "autocomplete"};
  const List field_roles = {"label", "help", "placeholder", "accessibility-label",
                            "accessibility-description"};
  // These fields differ in name but share one contract; each gets its own copy of the lists, so a
  // later change to one leaves the others alone.
  for (std::string_view type :
       {"core.text-field", "core.choice-field", "core.toggle-field", "core.number-field",
        "core.date-field", "core.instant-field", "core.secret-field", "core.object-field",
        "core.list-field", "core.money-field", "core.position-field"}) {
    components.emplace(type, PortableComponent{.Events = NameMap<std::string>{},
                                               .Properties = field_properties,
                                               .Slots = none,
                                               .TextRoles = field_roles});
  }
  // Must come after the loop above, because at() throws when the name is not in the map yet.
  // Properties is known to be set, since the loop filled it.
  PortableComponent& choice = components.at("core.choice-field");
  choice.Properties->push_back("disabledOptions");
  // Names the list type that NewPortableCatalogue registers; the two strings must stay equal.
  choice.Inputs.emplace("disabledOptions", "core.choice-values");
  for (std::string_view type : {"core.money-value", "core.position-value", "core.enum-value"}) {
    components.emplace(type, PortableComponent{.Events = NameMap<std::string>{},
                                               .Properties = List{"value", "format"},
                                               .Slots = none,
                                               .TextRoles = List{"label", "accessibility-label"}});
  }
  return components;
}

namespace {

// These strings are both the tags compared within this code and the kind names that
// PortablePropertyKinds hands to callers.
constexpr std::string_view kBool = "bool";
constexpr std::string_view kText = "short_text";
constexpr std::string_view kInteger = "integer";
constexpr std::string_view kList = "list";

// The kind rule of one pair, or the empty view.
std::string_view PropertyKind(std::string_view component, std::string_view property) {
  // Names that mean the same on any component are tried first, then the pairs that depend on the
  // component. So "value" is short_text on core.tabs and integer on core.pagination, but has no
  // rule on core.text-field.
  constexpr std::array<std::string_view, 7> kAnyBool = {
      "busy", "readOnly", "expanded", "multiline", "scrollable", "singleLine", "reorderable"};
  constexpr std::array<std::string_view, 10> kAnyText = {
      "format",   "intent",    "content",      "keyField",         "resource",
      "emphasis", "submitKey", "autocomplete", "validationTiming", "primaryLabelField"};
  constexpr std::array<std::string_view, 4> kActionText = {"icon", "variant", "describedBy",
                                                           "iconPosition"};
  const bool action = component == "core.action";
  if (OneOf(property, kAnyBool)) return kBool;
  if (action && (property == "current" || property == "fullWidth")) return kBool;
  if (OneOf(property, kAnyText)) return kText;
  if (action && OneOf(property, kActionText)) return kText;
  if (property == "target" && (action || component == "core.anchor")) return kText;
  // Only the second half of the returned pair is used, as a yes or no on whether this property
  // names a focus reference.
  if (component == "core.dialog" &&
      (property == "initialFocus" || PortableDialogFocusReference(property, "").second)) {
    return kText;
  }
  if (property == "value" && component == "core.tabs") return kText;
  if (property == "value" && component == "core.pagination") return kInteger;
  if (property == "level" || property == "pages") return kInteger;
  if (property == "items") return kList;
  if (property == "disabledOptions" && component == "core.choice-field") return kList;
  // No rule is not an error: PortablePropertyKinds turns it into an empty list and
  // ValidatePortableProperty accepts the value.
  return {};
}

// An integer here is a JSON number that is whole and not negative: 2 and 2.0 pass, 2.5 and -1 do
// not.
bool HasForm(std::string_view kind, std::string_view property, const json::Value& value) {
  if (kind == kBool) return value.is_bool();
  if (kind == kList) return value.is_array();
  if (kind == kText) return value.is_string();
  // Only kInteger is left at this point; a new kind needs its own test above or it would be
  // checked as a number.
  if (!value.is_number()) return false;
  const Expected<double> number = value.AsDouble();
  // The failed conversion is tested first, since the number may not be read otherwise. The finite
  // test matters because truncating infinity gives infinity again, which would pass as whole.
  if (!number || !std::isfinite(*number) || *number < 0 || std::trunc(*number) != *number) {
    return false;
  }
  // Heading levels run from 1 to 6, so a level of 0 or 7 fails while the same number is accepted
  // for pages.
  return property != "level" || (*number >= 1 && *number <= 6);
}

}  // namespace

// Gives one kind at most, and an empty list for a pair without a rule.
std::vector<std::string> PortablePropertyKinds(std::string_view component,
                                               std::string_view property) {
  const std::string_view kind = PropertyKind(component, property);
  if (kind.empty()) return {};
  return {std::string(kind)};
}

// Checks the JSON form first and then, for texts, the fixed word sets. A text property without a
// word set, such as "format", passes with any string.
Status ValidatePortableProperty(std::string_view component, std::string_view property,
                                const json::Value& value) {
  const std::string_view kind = PropertyKind(component, property);
  // This does not tell whether the component has the property at all: a pair without a rule is
  // accepted with any value.
  if (kind.empty()) return Ok();
  if (!HasForm(kind, property, value)) {
    return FailInvalid("invalid property {}.{}", component, property);
  }
  // Beyond this point HasForm has found a string, which is what makes the dereference of IfString
  // on the next line valid.
  if (kind != kText) return Ok();
  const std::string_view text = *value.IfString();
  if (property == "initialFocus" && text != "control" && text != "title") {
    return FailInvalid("invalid dialog initial focus");
  }
  if (property == "submitKey" && text != "enter" && text != "modifier-enter") {
    return FailInvalid("invalid text submit key");
  }
  if (property == "intent" &&
      !OneOf(text,
             std::array<std::string_view, 4>{"submit", "button", "link", "parameter-transition"})) {
    return FailInvalid("invalid action intent");
  }
  const bool action = component == "core.action";
  // Limited to actions because an anchor has a "target" too, and there any string is accepted.
  if (property == "target" && action && text != "_blank" && text != "_self") {
    return FailInvalid("invalid link target");
  }
  if (property == "emphasis" &&
      !OneOf(text, std::array<std::string_view, 4>{"primary", "secondary", "danger", "quiet"})) {
    return FailInvalid("invalid action emphasis");
  }
  if (!action) return Ok();
  // Becomes true only for a known word of one of the three properties named here. For
  // "describedBy" it stays false, so the test below asks for the property name again before
  // failing: "icon" with "plus" passes, "icon" with "star" fails, and "describedBy" passes with
  // any text.
  const bool allowed =
      (property == "variant" &&
       OneOf(text, std::array<std::string_view, 3>{"solid", "outline", "text"})) ||
      (property == "iconPosition" && (text == "start" || text == "end")) ||
      (property == "icon" && OneOf(text, std::array<std::string_view, 4>{
                                             "chevron-start", "chevron-end", "plus", "check"}));
  if ((property == "variant" || property == "iconPosition" || property == "icon") && !allowed) {
    return FailInvalid("invalid action {} {}", property, gosem::Quote(text));
  }
  return Ok();
}

// ---- template bindings -------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<PortableOperation>& b) {
  using O = PortableOperation;
  // The quoted names are what templates use to reach the members, so renaming a C++ member must
  // leave them as they are. Sample is a JSON value and goes through an accessor instead of a plain
  // field.
  b.Name("viewdocument.PortableOperation").Package("scripts/viewdocument")
      .Field("Attempts", &O::Attempts)
      .Field("Access", &O::Access)
      .Field("Transport", &O::Transport)
      .Accessor("Sample", json::TemplateMember(&O::Sample))
      .Field("HasSample", &O::HasSample)
      .Field("Kind", &O::Kind)
      .Field("Input", &O::Input)
      .Field("InputType", &O::InputType)
      .Field("Result", &O::Result)
      .Field("Authorization", &O::Authorization)
      .Field("Idempotency", &O::Idempotency);
}

void BindRecord(gotemplate::Binding<PortableDestination>& b) {
  using D = PortableDestination;
  // Defaults holds JSON values by name and so uses the JSON accessor, like an operation's sample.
  b.Name("viewdocument.PortableDestination").Package("scripts/viewdocument")
      .Field("AliasOf", &D::AliasOf)
      .Field("Access", &D::Access)
      .Field("Permission", &D::Permission)
      .Field("TitleKey", &D::TitleKey)
      .Field("NavKey", &D::NavKey)
      .Field("NavLabel", &D::NavLabel)
      .Field("View", &D::View)
      .Field("Parameters", &D::Parameters)
      .Accessor("Defaults", json::TemplateMember(&D::Defaults))
      .Field("Identity", &D::Identity)
      .Field("Path", &D::Path);
}

void BindRecord(gotemplate::Binding<PortableComponent>& b) {
  using C = PortableComponent;
  // Components, transport providers and the catalogue also bind a JSON text form, which the other
  // records here do not.
  b.Name("viewdocument.PortableComponent").Package("scripts/viewdocument")
      .Json(json::RecordJsonText<PortableComponent>())
      .Field("ValueType", &C::ValueType)
      .Field("Events", &C::Events)
      .Field("Inputs", &C::Inputs)
      .Field("Messages", &C::Messages)
      .Field("Properties", &C::Properties)
      .Field("Slots", &C::Slots)
      .Field("TextRoles", &C::TextRoles)
      .Field("WebModule", &C::WebModule)
      .Field("WebName", &C::WebName);
}

void BindRecord(gotemplate::Binding<PortableMessage>& b) {
  b.Name("viewdocument.PortableMessage").Package("scripts/viewdocument")
      .Field("Override", &PortableMessage::Override)
      .Field("Parameters", &PortableMessage::Parameters)
      .Field("Locales", &PortableMessage::Locales);
}

void BindRecord(gotemplate::Binding<PortableModelValue>& b) {
  b.Name("viewdocument.PortableModelValue").Package("scripts/viewdocument")
      .Field("Type", &PortableModelValue::Type)
      .Accessor("Value", json::TemplateMember(&PortableModelValue::Value));
}

void BindRecord(gotemplate::Binding<TransportProvider>& b) {
  using P = TransportProvider;
  b.Name("viewdocument.TransportProvider").Package("scripts/viewdocument")
      .Json(json::RecordJsonText<TransportProvider>())
      .Field("Kind", &P::Kind)
      .Field("WebModule", &P::WebModule)
      .Field("WebName", &P::WebName)
      .Field("MockModule", &P::MockModule)
      .Field("MockName", &P::MockName)
      .Field("Messages", &P::Messages);
}

void BindRecord(gotemplate::Binding<PortableCatalogue>& b) {
  using C = PortableCatalogue;
  // Types is exposed as the registry's inner map. The lambda spells out a reference as its return
  // type, because a deduced one would copy the whole map on each access.
  b.Name("viewdocument.PortableCatalogue").Package("scripts/viewdocument")
      .Json(json::RecordJsonText<PortableCatalogue>())
      .Field("Values", &C::Values)
      .Field("Transports", &C::Transports)
      .Field("Services", &C::Services)
      .Field("RuntimeABI", &C::RuntimeABI)
      .Field("Types",
             [](const C& c) -> const typecontract::Registry::Map& { return c.Types.types(); })
      .Field("Operations", &C::Operations)
      .Field("Destinations", &C::Destinations)
      .Field("Permissions", &C::Permissions)
      .Field("Components", &C::Components)
      .Field("Messages", &C::Messages)
      .Field("Languages", &C::Languages)
      .Field("Catalogs", &C::Catalogs)
      .Field("ContractSetID", &C::ContractSetID);
}

// ---- the shared catalogue ----------------------------------------------------------------------

struct SharedPortableCatalogue::Block {
  // A block ties a catalogue to the results derived from it. Handles share it through shared_ptr,
  // and its mutex makes it impossible to copy, so a changed catalogue needs a new block.
  explicit Block(PortableCatalogue c) : catalogue(std::move(c)) {}

  // Read-only while the block is shared.
  PortableCatalogue catalogue;
  // Guards the three cached members below, not the catalogue, which is read without it.
  std::mutex mutex;
  // What the first asker found, under `mutex`.
  std::optional<Expected<std::string>> json;
  // Unset until the first Check; holds failures as well as success, so a bad catalogue is not
  // checked again.
  std::optional<Status> check;
  // The checked catalogue when its stamp differs from this one's; null when this one is it.
  std::shared_ptr<Block> checked;
};

SharedPortableCatalogue::SharedPortableCatalogue()
    : block_([] {
        // Default handles share this one empty block. The static holds a reference of its own, so
        // the use count seen by Edit is at least two and Edit copies the empty catalogue instead
        // of moving it out from under the others.
        static const NoDestructor<std::shared_ptr<Block>> empty(
            std::make_shared<Block>(PortableCatalogue{}));
        return *empty;
      }()) {}

SharedPortableCatalogue::SharedPortableCatalogue(PortableCatalogue catalogue)
    : block_(std::make_shared<Block>(std::move(catalogue))) {}

// Only this handle moves to the new block; others that shared the old one keep it with its cached
// results.
SharedPortableCatalogue& SharedPortableCatalogue::operator=(PortableCatalogue catalogue) {
  block_ = std::make_shared<Block>(std::move(catalogue));
  return *this;
}

// The reference lives as long as the block. Edit, assignment and a Check that switches blocks can
// all release it, so fetch it again after any of them.
const PortableCatalogue& SharedPortableCatalogue::operator*() const { return block_->catalogue; }

// Returns a catalogue whose caches are empty. Finish writing through the reference before calling
// Check or JsonText or copying the handle, since later writes do not clear what those have cached
// or shared.
PortableCatalogue& SharedPortableCatalogue::Edit() {
  // A block of its own is made every time, so no one's knowledge of the old one goes stale.
  if (block_.use_count() == 1) {
    // As sole owner the handle can move the content and save a deep copy. The old block is emptied
    // and released, so references taken from it earlier no longer hold.
    block_ = std::make_shared<Block>(std::move(block_->catalogue));
  } else {
    block_ = std::make_shared<Block>(block_->catalogue);
  }
  return block_->catalogue;
}

// The first caller does the work under the lock and the other holders of the block reuse the
// outcome. On success the handle may switch to a stamped block; on failure it keeps the one it
// has.
Status SharedPortableCatalogue::Check() {
  std::shared_ptr<Block> checked;
  {
    const std::lock_guard lock(block_->mutex);
    if (!block_->check) {
      // The check runs on a copy because it may write the stamp, and other handles may be reading
      // this catalogue.
      PortableCatalogue stamped = block_->catalogue;
      Status status = stamped.Check();
      // The check changes nothing but the stamp, and checks a stamped catalogue as it checked
      // this one.
      if (status && stamped.ContractSetID != block_->catalogue.ContractSetID) {
        // The stamped copy gets its own block, already marked as passed, so that a later Check on
        // it returns without running again. Handles that shared the unstamped block all end up on
        // this same one and share its JSON text.
        block_->checked = std::make_shared<Block>(std::move(stamped));
        block_->checked->check = Ok();
      }
      // Stored last, because the test above still needs the status that is moved away here.
      block_->check = std::move(status);
    }
    if (!*block_->check) return *block_->check;
    checked = block_->checked;
  }
  // Done after the lock is released: replacing block_ may drop the last reference to the old
  // block, which would destroy the mutex while it was still held.
  if (checked) block_ = std::move(checked);
  return Ok();
}

// The result is written once per block and not changed afterwards, so the returned reference can
// be read without the lock for as long as the block lives. Callers that arrive during the encoding
// wait for it.
const Expected<std::string>& SharedPortableCatalogue::JsonText() const {
  const std::lock_guard lock(block_->mutex);
  if (!block_->json) {
    Expected<json::Value> value = ToJson(block_->catalogue);
    // An encoding error is cached like a text, so repeated calls return the same error without
    // another attempt.
    block_->json = value ? Expected<std::string>(DigestText(*value))
                         : Expected<std::string>(std::unexpected(value.error()));
  }
  return *block_->json;
}

}  // namespace vorn::viewdocument

// These stand outside the namespace and so use full names. Each record listed has its BindRecord
// overload above; a new bound record needs both.
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableOperation);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableDestination);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableComponent);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableMessage);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableModelValue);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::TransportProvider);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::PortableCatalogue);
