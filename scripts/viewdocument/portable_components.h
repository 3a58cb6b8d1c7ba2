#pragma once
// The portable catalogue: the contracts a portable view compiles against (value
// types, operations, destinations, permissions, components, messages,
// languages, transports, method containers and model values), their JSON form,
// the digest encoding that JSON is hashed in, the default catalogue every
// project starts from, and the rules tying core component properties to the
// kinds of value they accept.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/methodtransport/protocol/protocol.h"
#include "app/typecontract/registry.h"
#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"

namespace vorn::viewdocument {

using typecontract::Field;

/// A list that may never have been made: written as null then, as [] when made
/// empty.
template <class T>
using OptionalList = std::optional<std::vector<T>>;

template <class T>
using NameMap = std::map<std::string, T, std::less<>>;

/// A callable operation.
struct PortableOperation {
  /// "durable" or "memory" for a method operation; empty for declared ones.
  std::string Attempts;
  /// "public" or "authenticated" for a method operation.
  std::string Access;
  std::optional<protocol::MethodTransport> Transport;
  /// The sample result; HasSample tells whether one was given (it may itself be
  /// null).
  json::Value Sample;
  bool HasSample = false;
  /// "read" or "write".
  std::string Kind;
  OptionalList<Field> Input;
  std::string InputType;
  std::string Result;
  /// The permission required; empty for none.
  std::string Authorization;
  bool Idempotency = false;

  friend bool operator==(const PortableOperation&, const PortableOperation&) = default;
};

/// A navigation destination.
struct PortableDestination {
  std::string AliasOf;
  /// "public", "guest" or "authenticated".
  std::string Access;
  std::string Permission;
  std::string TitleKey;
  std::string NavKey;
  std::string NavLabel;
  std::string View;
  OptionalList<Field> Parameters;
  /// Literal defaults of parameters.
  std::optional<NameMap<json::Value>> Defaults;
  std::string Identity;
  std::string Path;

  friend bool operator==(const PortableDestination&, const PortableDestination&) = default;
};

/// A component a view may place.
struct PortableComponent {
  std::string ValueType;
  /// Event name to payload type identifier.
  std::optional<NameMap<std::string>> Events;
  /// Input name to type identifier; every input is also a property.
  NameMap<std::string> Inputs;
  OptionalList<std::string> Messages;
  OptionalList<std::string> Properties;
  OptionalList<std::string> Slots;
  OptionalList<std::string> TextRoles;
  std::string WebModule;
  std::string WebName;

  friend bool operator==(const PortableComponent&, const PortableComponent&) = default;
};

/// A translated message: language to plural form to text; a text without forms
/// is held under "other". Parameters are referenced as "{{name}}".
struct PortableMessage {
  bool Override = false;
  OptionalList<Field> Parameters;
  NameMap<NameMap<std::string>> Locales;

  friend bool operator==(const PortableMessage&, const PortableMessage&) = default;
};

/// A named model value: its type and the value compiled from its declaration.
struct PortableModelValue {
  std::string Type;
  json::Value Value;

  friend bool operator==(const PortableModelValue&, const PortableModelValue&) = default;
};

/// The live and mock implementations of a non-JSON method transport.
struct TransportProvider {
  /// "json", "upload", "download" or "subscription".
  std::string Kind;
  std::string WebModule;
  std::string WebName;
  std::string MockModule;
  std::string MockName;
  OptionalList<std::string> Messages;

  friend bool operator==(const TransportProvider&, const TransportProvider&) = default;
};

/// The whole set of contracts. A catalogue owns its maps and lists;
/// ContractSetID is stamped by the catalogue check.
struct PortableCatalogue {
  NameMap<PortableModelValue> Values;
  NameMap<TransportProvider> Transports;
  NameMap<protocol::MethodContainer> Services;
  std::string RuntimeABI;
  typecontract::Registry Types;
  NameMap<PortableOperation> Operations;
  NameMap<PortableDestination> Destinations;
  NameMap<OptionalList<Field>> Permissions;
  NameMap<PortableComponent> Components;
  NameMap<PortableMessage> Messages;
  OptionalList<std::string> Languages;
  OptionalList<std::string> Catalogs;
  std::string ContractSetID;

  /// Checks every cross-reference of the catalogue, first failure first, and on success stamps
  /// ContractSetID with the contract set id (see portable_contracts.h); on failure the
  /// catalogue is left as it was.
  [[nodiscard]] Status Check();

  friend bool operator==(const PortableCatalogue&, const PortableCatalogue&) = default;
};

/// The catalogue a compiled document carries: a view of one read-only PortableCatalogue that
/// every document compiled against it shares, so that a document costs what it adds to the
/// catalogue rather than the whole of it. Copies share the catalogue. Reads go to the shared
/// catalogue; Edit gives the document a catalogue of its own, copied from the shared one when
/// another document shares it, so that what one document changes no other sees. The check and
/// the JSON text of a shared catalogue are made once, by the first document that asks, and may
/// be asked for from several threads at once; Edit is for one thread.
class SharedPortableCatalogue {
 public:
  /// The empty catalogue (PortableCatalogue{}).
  SharedPortableCatalogue();
  /// `catalogue`, shared from now on.
  SharedPortableCatalogue(PortableCatalogue catalogue);  // NOLINT: a catalogue converts
  SharedPortableCatalogue& operator=(PortableCatalogue catalogue);

  const PortableCatalogue& operator*() const;
  const PortableCatalogue* operator->() const { return &**this; }

  /// The catalogue, this document's own: copied first when it is shared. The reference holds
  /// until the next call on this value; what the check and the text knew of the catalogue is
  /// dropped.
  PortableCatalogue& Edit();

  /// PortableCatalogue::Check of the catalogue, done once however many documents share it: the
  /// same error for every one of them, or on success the checked catalogue, its ContractSetID
  /// stamped, shared by every document that asked.
  [[nodiscard]] Status Check();

  /// The compact JSON text of ToJson(catalogue), HTML escaped as DigestText writes it (the
  /// text every writer of a catalogue gives), or ToJson's error; made once.
  [[nodiscard]] const Expected<std::string>& JsonText() const;

  /// Whether both view the same shared catalogue.
  [[nodiscard]] bool SharesWith(const SharedPortableCatalogue& other) const {
    return block_ == other.block_;
  }

  friend bool operator==(const SharedPortableCatalogue& a, const SharedPortableCatalogue& b) {
    return a.block_ == b.block_ || *a == *b;
  }

 private:
  struct Block;
  explicit SharedPortableCatalogue(std::shared_ptr<Block> block) : block_(std::move(block)) {}

  // Never null.
  std::shared_ptr<Block> block_;
};

/// The runtime adapter version the built-in contracts target.
inline constexpr std::string_view kPortableRuntimeABI = "portable-ui-runtime/25";

// ---- the digest encoding
// ---------------------------------------------------------------------

/// A free JSON value (a sample, a default, a model value) as the digest
/// encoding holds it: every number the shortest text of its double ("1.50"
/// is 1.5, "1e3" 1000, -0 stays -0), every object's members in byte order of
/// their keys (of a repeated key the last kept). Fails with kOutOfRange for a
/// number beyond the range of a double.
[[nodiscard]] Expected<json::Value> DigestValue(const json::Value& value);

/// The bytes hashed for an identity: compact JSON with "<", ">", "&", U+2028
/// and U+2029 escaped and invalid UTF-8 written as U+FFFD.
[[nodiscard]] std::string DigestText(const json::Value& value);

/// The SHA-256 of DigestText as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string DigestHex(const json::Value& value);

// ---- JSON
// ------------------------------------------------------------------------------------

/// The JSON value of each record: members in record order under their keys, the
/// members that are omitted when empty left out, maps keyed in byte order, a
/// list never made as null, free values in their digest form. Fails where a
/// free value or a type does not encode.
[[nodiscard]] Expected<json::Value> ToJson(const PortableOperation& operation);
[[nodiscard]] Expected<json::Value> ToJson(const PortableDestination& destination);
json::Value ToJson(const PortableComponent& component);
json::Value ToJson(const PortableMessage& message);
[[nodiscard]] Expected<json::Value> ToJson(const PortableModelValue& value);
json::Value ToJson(const TransportProvider& provider);
[[nodiscard]] Expected<json::Value> ToJson(const PortableCatalogue& catalogue);

// ---- template bindings -----------------------------------------------------------------------
// Templates see the records as viewdocument.<Record>, members under the names above in record
// order: an optional record is a pointer, nil when absent; an absent list or map is nil; a JSON
// member (Sample, Defaults, Value) is Go's decoded interface{} (json::TemplateValue); a
// catalogue's Types is its registry's map of contract types by id.

void BindRecord(gotemplate::Binding<PortableOperation>& b);
void BindRecord(gotemplate::Binding<PortableDestination>& b);
void BindRecord(gotemplate::Binding<PortableComponent>& b);
void BindRecord(gotemplate::Binding<PortableMessage>& b);
void BindRecord(gotemplate::Binding<PortableModelValue>& b);
void BindRecord(gotemplate::Binding<TransportProvider>& b);
void BindRecord(gotemplate::Binding<PortableCatalogue>& b);

/// A list of fields as JSON: null when never made.
json::Value FieldsJson(const OptionalList<Field>& fields);

// ---- built-in contracts
// ----------------------------------------------------------------------

/// The default catalogue: the built-in types with core.choice-values,
/// core.collection-move and core.dismiss-event, the 31 core components, the 56
/// core messages, the languages pl, en, de and zh, the catalog "core" and the
/// runtime ABI. Every call builds everything afresh.
[[nodiscard]] PortableCatalogue NewPortableCatalogue();

/// A new map of the 31 core components.
[[nodiscard]] NameMap<PortableComponent> PortableCoreComponents();

/// The value kinds ("bool", "short_text", "integer" or "list") a core component
/// property accepts: one kind, or none when the pair has no kind rule.
[[nodiscard]] std::vector<std::string> PortablePropertyKinds(std::string_view component,
                                                             std::string_view property);

/// Checks a literal property value (as decoded from JSON) set on a component
/// node: its form by the kind rule, then the fixed vocabularies of dialog
/// focus, submit keys, action intents, link targets, emphasis and the action's
/// variant, icon position and icon. Errors: "invalid property %s.%s", "invalid
/// dialog initial focus", "invalid text submit key", "invalid action intent",
/// "invalid link target", "invalid action emphasis", "invalid action %s %q".
[[nodiscard]] Status ValidatePortableProperty(std::string_view component, std::string_view property,
                                              const json::Value& value);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableOperation);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableDestination);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableComponent);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableMessage);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableModelValue);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::TransportProvider);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableCatalogue);
