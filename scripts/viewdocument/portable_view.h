#pragma once
// The portable view model: the records a portable view compiles into, their JSON form, the
// canonical source a compiled view is kept as, and the artifact id that names one compiled
// view.
//
// The records are plain values. Lists keep source order; maps are ordered by key. Node trees
// and the nested values of bindings, effects and conditions are held by shared reference, as
// resolution completes nodes in place after they were parsed.
//
// The working tables of one portable view resolution and the path resolver over them: the one
// function that gives the contract type of a dotted source path in a portable view.

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/registry.h"
#include "app/typecontract/type.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

struct View;
struct PortableValue;

/// A value source: a value tree with sources (Tree), a source path (From) or a constant
/// (Value); may carry a fallback. Mode is the binding mode of a node property binding.
struct PortableBinding {
  std::shared_ptr<PortableValue> Tree;
  std::string From;
  json::Value Value;
  std::string Mode;
  json::Value Fallback;
  /// A fallback was given; the fallback itself may be null.
  bool HasFallback = false;
};

/// One node of a value tree: Kind is "literal", "from", "record" or "list".
struct PortableValue {
  std::string Kind;
  /// The constant of a literal.
  json::Value Value;
  /// The source path of kind "from".
  std::string From;
  NameMap<PortableValue> Fields;
  std::vector<PortableValue> Items;
};

/// A condition: Kind is the condition command ("equals", "includes", "present", "form-dirty",
/// "form-baseline-equals", "form-current-equals", "all", "any", "not").
struct PortableCondition {
  std::string Kind;
  std::string From;
  std::string OtherFrom;
  std::string Form;
  /// The literal operand; omitted from the JSON only when null.
  json::Value Value;
  /// The operands of "all", "any" and "not".
  std::vector<PortableCondition> Conditions;
};

/// One action command.
struct PortableCommand {
  /// The command name, for example "invoke" or "state:set".
  std::string Name;
  /// The command's options exactly as written, nested block texts included.
  NameMap<std::string> Arguments;
  /// Bindings read from the command's arguments or parameters option.
  NameMap<PortableBinding> Inputs;
  /// Nested command lists by option name ("success", "error", "unknown", "body", "then",
  /// "else").
  NameMap<std::vector<PortableCommand>> Blocks;
  /// The value of a state effect (state:set and the state list commands).
  std::shared_ptr<PortableValue> Value;
  /// The condition of an "if".
  std::shared_ptr<PortableCondition> Condition;
};

/// A text role: the catalogue message key and its parameters.
struct PortableText {
  std::string Key;
  NameMap<PortableBinding> Parameters;
};

/// The 1-based line of a declaration in the view source file.
struct PortableSourcePosition {
  int Line = 0;
};

/// One view state.
struct PortableState {
  std::string Name;
  /// The contract type identifier, given or inferred from the initializer.
  std::string Type;
  PortableBinding Initial;
  bool Sensitive = false;
  /// Empty, or "session".
  std::string Persist;
};

/// One data resource loaded through a catalogue operation.
struct PortableResource {
  std::string Name;
  std::string Operation;
  NameMap<PortableBinding> Arguments;
  /// "on-enter", "on-arguments" or "manual".
  std::string Load;
  /// Always "latest".
  std::string Concurrency;
  /// Whole milliseconds followed by "ms", or empty.
  std::string Debounce;
  std::string EmptyFrom;
  std::vector<PortableCommand> Success;
  std::vector<PortableCommand> Error;
};

struct PortableNode;
using PortableNodes = std::vector<std::shared_ptr<PortableNode>>;

/// One component or field node. Each node belongs to exactly one parent list.
struct PortableNode {
  std::string ID;
  /// The component type, or "field" for a field node.
  std::string Type;
  std::string From;
  std::string Mode;
  std::string Variant;
  /// Set by resolution for a field.
  std::string ValueType;
  /// Chosen by resolution for a field.
  std::shared_ptr<const typecontract::Presentation> Presentation;
  NameMap<json::Value> Properties;
  NameMap<PortableBinding> Bindings;
  NameMap<PortableText> Texts;
  NameMap<PortableNodes> Slots;
  NameMap<std::vector<PortableCommand>> Events;
  /// Keys "visible" and "enabled".
  NameMap<PortableCondition> Conditions;
  NameMap<std::string> Layout;
  /// Leave-guard settings read by code generation; never filled by the compiler.
  NameMap<std::string> Guard;
};

/// One screen.
struct PortableScreen {
  std::string ID;
  NameMap<std::string> Layout;
  /// Text roles; "title" names the screen title.
  NameMap<PortableText> Texts;
  /// The top-level nodes of the screen's content: never made without content:set.
  std::optional<PortableNodes> Content;
  /// The options of the leave guard other than forms.
  NameMap<std::string> Guard;
  std::vector<std::string> GuardForms;
  /// Keys "enter" and "leave".
  NameMap<std::vector<PortableCommand>> Events;
};

/// One access requirement: required for access:require, optional and named for access:use.
struct PortableAccess {
  std::string Name;
  std::string Permission;
  bool Required = false;
  NameMap<PortableBinding> Arguments;
};

/// One compiled portable view.
struct PortableDocument {
  /// The shared definition files the source imports, sorted.
  std::vector<std::string> DefinitionDependencies;
  /// The canonical view source.
  std::string Source;
  /// The line of each named declaration ("screen:ID", "component:ID", "state:add:NAME", …).
  NameMap<PortableSourcePosition> SourceLocations;
  /// Always "portable-ui/1.0".
  std::string Format;
  std::string Context;
  OptionalList<std::string> Catalogs;
  OptionalList<PortableState> States;
  OptionalList<PortableResource> Resources;
  std::vector<PortableScreen> Screens;
  OptionalList<PortableAccess> Access;
  NameMap<std::vector<PortableCommand>> Actions;
  /// The catalogue the view was compiled against: shared with every other view compiled
  /// against it (its copy, as far as a view can tell).
  SharedPortableCatalogue Catalogue;
  /// Every top-level command of the view body, with only Name and Arguments.
  std::vector<PortableCommand> Syntax;
};

/// The format of a portable view.
inline constexpr std::string_view kPortableFormat = "portable-ui/1.0";

// ---- JSON ------------------------------------------------------------------------------------

/// The JSON value of each record: compact members in record order under their keys, the
/// members marked omitted-when-empty left out, maps keyed in byte order, a list never made as
/// null, free values in their digest form. Fails only where a free value or the catalogue does
/// not encode.
[[nodiscard]] Expected<json::Value> ToJson(const PortableBinding& binding);
[[nodiscard]] Expected<json::Value> ToJson(const PortableValue& value);
[[nodiscard]] Expected<json::Value> ToJson(const PortableCondition& condition);
[[nodiscard]] Expected<json::Value> ToJson(const PortableCommand& command);
[[nodiscard]] Expected<json::Value> ToJson(const PortableText& text);
[[nodiscard]] Expected<json::Value> ToJson(const PortableState& state);
[[nodiscard]] Expected<json::Value> ToJson(const PortableResource& resource);
[[nodiscard]] Expected<json::Value> ToJson(const PortableNode& node);
[[nodiscard]] Expected<json::Value> ToJson(const PortableScreen& screen);
[[nodiscard]] Expected<json::Value> ToJson(const PortableAccess& access);
[[nodiscard]] Expected<json::Value> ToJson(const PortableDocument& document);
/// ToJson(document) with null for the catalogue: for a writer that puts the catalogue's text,
/// written once for every document sharing it (SharedPortableCatalogue::JsonText), in its place
/// (WriteCompactAroundSlot). Fails where a free value of the document does not encode.
[[nodiscard]] Expected<json::Value> ToJsonWithoutCatalogue(const PortableDocument& document);

/// The compact text of a value, HTML escaped (DigestText), cut where one value inside it
/// stands: what is written before that value and what after it.
struct TextAroundSlot {
  std::string before;
  std::string after;
};

/// The compact text of `value` around `slot`, a value inside `value` (left null), so that
/// `before`, the text of any value and `after` make the text of the whole had the slot held
/// that value.
[[nodiscard]] TextAroundSlot WriteCompactAroundSlot(json::Value& value, json::Value& slot);

// ---- template bindings -----------------------------------------------------------------------
// Templates see the records as viewdocument.<Record>, members under the names above in record
// order: shared nested values and nodes are pointers, nil when absent; an absent list is a nil
// slice; a JSON member (Value, Fallback, Properties) is Go's decoded interface{}
// (json::TemplateValue); a source line is a Go int. Records that hold themselves (a node's
// slots, a value's items, a condition's conditions) are bound once and walked only when read.

void BindRecord(gotemplate::Binding<PortableBinding>& b);
void BindRecord(gotemplate::Binding<PortableValue>& b);
void BindRecord(gotemplate::Binding<PortableCondition>& b);
void BindRecord(gotemplate::Binding<PortableCommand>& b);
void BindRecord(gotemplate::Binding<PortableText>& b);
void BindRecord(gotemplate::Binding<PortableSourcePosition>& b);
void BindRecord(gotemplate::Binding<PortableState>& b);
void BindRecord(gotemplate::Binding<PortableResource>& b);
void BindRecord(gotemplate::Binding<PortableNode>& b);
void BindRecord(gotemplate::Binding<PortableScreen>& b);
void BindRecord(gotemplate::Binding<PortableAccess>& b);
void BindRecord(gotemplate::Binding<PortableDocument>& b);

// ---- canonical form ----------------------------------------------------------------------------

/// The canonical source of the view's portable document: one view:add with id, format and body
/// and one line feed. A kept Source that reads as one view:add keeps its body unchanged;
/// otherwise the body is rebuilt from Syntax, each command's options sorted, joined by single
/// line feeds. Empty when the view has no portable document.
[[nodiscard]] std::string EncodePortable(const View& view);

/// The artifact id of a compiled document: the SHA-256, as 64 lower-case hexadecimal digits,
/// of the digest encoding of {"platform":"web","document":…}.
[[nodiscard]] std::string PortableArtifactID(const PortableDocument& document);

}  // namespace vorn::viewdocument

namespace vorn::viewdocument {

/// The tables one resolution call fills and reads; made afresh by each call and dropped at its
/// end, nothing kept between calls.
struct PortableResolution {
  /// Declared states: state name to contract type identifier.
  NameMap<std::string> States;
  /// Declared resources: resource name to the result type of its operation.
  NameMap<std::string> Resources;
  /// The destination the document's context names (empty when it names none).
  PortableDestination Context;
  /// The ids of all screens.
  std::set<std::string, std::less<>> ScreenIDs;
  /// The ids of all component and field nodes of all screens.
  std::set<std::string, std::less<>> NodeIDs;
  /// The ids of nodes placed directly in the content slot of a core.tabs node.
  std::set<std::string, std::less<>> TabChildren;
  /// The target properties of core.anchor nodes, in visit order.
  std::vector<std::string> AnchorTargets;
  /// The number of nodes visited so far in this document.
  int NodeCounter = 0;
};

/// The contract type of a dotted source path within `tables` and `registry` (the catalogue's),
/// given the item type `item_type` (possibly empty). "item" alone with an item type gives the
/// item type. Otherwise the path is split at every "." (empty segments kept) and the first
/// segment is the scope: form and access give "bool"; request gives "short_text" for
/// request.X.idempotencyKey, "json_value" for request.X.input and "bool" for every other path;
/// resource gives "bool" unless the third segment is data, when the resource's result type is
/// followed along the segments after data; state, context (the last parameter of that name)
/// and item follow their root type along the remaining segments through Path of the registry.
/// Errors (kInvalidArgument): "invalid path %s" (fewer than two segments), "unknown scope %s"
/// (the first segment), "unresolved path %s" (an empty root type; the whole path), and the
/// errors of Path unchanged. Only reads its arguments.
[[nodiscard]] Expected<std::string> ResolvePortablePath(const PortableResolution& tables,
                                                        const typecontract::Registry& registry,
                                                        std::string_view path,
                                                        std::string_view item_type);

/// A path resolver: a dotted source path and an item type give a contract type identifier.
using PortablePathResolver =
    std::function<Expected<std::string>(std::string_view path, std::string_view item_type)>;

/// ResolvePortablePath over `tables` and `registry`, which must outlive the resolver; the
/// resolver sees the tables as they are when it is called and never changes them.
[[nodiscard]] PortablePathResolver NewPortablePathResolver(const PortableResolution& tables,
                                                           const typecontract::Registry& registry);

// ---- resolution ----------------------------------------------------------------------------
//
// Resolution decides whether a parsed document is consistent with the catalogue it carries and
// completes it: every field node receives its value type and presentation. Every failure is one
// plain error with the code kInvalidArgument (errors of the services it calls pass through
// unchanged); the first one ends the resolution. Keyed collections (events, properties,
// bindings, texts, slots, nested blocks) are visited in byte order of their keys.

/// Whether resolution checks the document's catalogue first.
enum class PortableCatalogueCheck {
  kRun,
  /// The catalogue is used as it is, even one its own check would refuse.
  kSkip,
};

/// The names of the action:use expansions open on the way down one command list.
using PortableActionsInUse = std::set<std::string, std::less<>>;

/// One resolution of a document in progress: the document, the working tables, the path
/// resolver over the tables and the document's catalogue types, and the named actions whose
/// command resolution has passed. Neither copied nor moved: the resolver refers into it.
struct PortableResolutionPass {
  explicit PortableResolutionPass(PortableDocument& document)
      : Document(document), Resolve(NewPortablePathResolver(Tables, document.Catalogue->Types)) {}
  PortableResolutionPass(const PortableResolutionPass&) = delete;
  PortableResolutionPass& operator=(const PortableResolutionPass&) = delete;

  PortableDocument& Document;
  PortableResolution Tables;
  PortablePathResolver Resolve;
  /// Named actions whose command resolution passed in this pass. The outcome of an action does
  /// not depend on where it is used, and a cycle through it would have failed already, so a
  /// later use is not resolved again: a chain of actions each using the next twice costs one
  /// resolution per action.
  std::set<std::string, std::less<>> ResolvedActions;
};

/// Resolves `document` in place, in order: format and screen count ("invalid portable
/// document": 1 to 100 screens), the catalogue's own Check unless `check` is kSkip (its error
/// unchanged), the catalogs ("unknown catalog %s"), the context ("unknown destination %s", an
/// empty context included), the states ("invalid state %s", "unknown state type %s", "secret
/// state %s cannot be persisted", "invalid initial representation for %s", "sensitive state
/// requires empty initializer"), the resources ("invalid resource %s": a known read operation,
/// each name once), every screen (ResolvePortableScreen), the local anchor targets ("unknown
/// local anchor target %s"), the access permissions ("unknown permission %s"), the command
/// lists (each screen's events, then its nodes through ResolvePortableNodeCommands, then each
/// resource's Success and Error lists, each list with a fresh PortableActionsInUse), and last
/// CheckPortableExecution, whose result is the result. Field nodes resolved before a failure
/// keep what was written into them.
[[nodiscard]] Status ResolvePortable(PortableDocument& document,
                                     PortableCatalogueCheck check = PortableCatalogueCheck::kRun);

// -- screens and nodes

/// Whether `node` may sit in a link's content without making it interactive: it has no events, is a field in display mode, a core.text, a core.heading or
/// a core.stack, and every node of every slot below it is too. Never recurses: a hand-built
/// tree of any depth is judged.
[[nodiscard]] bool PortableStaticDisplay(const PortableNode& node);

/// Checks the message of every text of `texts` against the catalogue: a known key ("missing
/// translation %s"), every declared parameter bound or given by a "min" or "max" constraint
/// parameter of `type` that validates as the parameter's type ("constraint parameter %s has
/// an incompatible type for %s", "missing parameter %s for %s"), every bound name declared
/// ("unknown message parameter %s"). An empty `type` has no constraint parameters.
[[nodiscard]] Status CheckPortableTextMessages(const PortableResolutionPass& pass,
                                               const NameMap<PortableText>& texts,
                                               std::string_view type);

/// Checks that type `type` and every type composed into it present in `mode`: the type's
/// presentation (its error unchanged), a catalogue component for it ("missing component %s"),
/// and for a core component every field of the root type with a label key ("composed field
/// %s.%s requires label-key", naming `type` as given) and presenting in turn, then the element
/// type. A type in `visited` passes; each checked type is added. Never recurses.
[[nodiscard]] Status CheckPortablePresentation(const PortableResolutionPass& pass,
                                               std::string_view type, std::string_view mode,
                                               std::set<std::string, std::less<>>& visited);

/// Resolves `node` and every node below it, `item_type` being the type item paths resolve
/// against and `depth` its nesting (0 for a screen's content): identity and limits ("invalid
/// or duplicate component %s": deeper than 40, past the 5000th node of the document, an id
/// breaking IdentifierPattern or used before), tabs, tab, anchor and action rules, then the
/// field rules (which write ValueType and Presentation) or the component rules, then the text
/// roles, the form's validation timing, the text messages and the children. An error of a node
/// with a recorded "component:<id>" source line becomes "component %s at line %d: %w", on every
/// such level, outermost first.
[[nodiscard]] Status ResolvePortableNode(PortableResolutionPass& pass, PortableNode& node,
                                         std::string_view item_type, int depth);

/// The checks of one screen: its id ("invalid screen": IdentifierPattern, not used by an
/// earlier screen), recorded among the screen ids; its texts (CheckPortableTextMessages with no
/// type); each content node (ResolvePortableNode at depth 0 with no item type).
[[nodiscard]] Status ResolvePortableScreen(PortableResolutionPass& pass, PortableScreen& screen);

// -- commands

/// Resolves each command of `commands` in order against the catalogue and the names the view
/// declares: the rule of its name ("missing message %s", the navigation and invoke rules,
/// "action cycle", "unknown action", "unknown dialog", "unknown form", "invalid resource
/// feedback policy", "invalid resource discard policy", the request policies, the state list
/// rules, "invalid list merge placement"), then its non-empty blocks body, success, error,
/// unknown, then and else in that order, each read again with PortableCommands. `in_use` holds
/// the named actions being expanded; it is as it was when the call returns. Never recurses.
[[nodiscard]] Status ResolvePortableCommands(PortableResolutionPass& pass,
                                             std::span<const PortableCommand> commands,
                                             PortableActionsInUse& in_use);

/// The command walk of `node` and every node below it: the navigation effect of a link or
/// parameter-transition core.action (PortableActionNavigationEffect), then each event list
/// with a fresh PortableActionsInUse, then the nodes of the slots.
[[nodiscard]] Status ResolvePortableNodeCommands(PortableResolutionPass& pass,
                                                 const PortableNode& node);

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableBinding);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableValue);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableCondition);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableCommand);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableText);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableSourcePosition);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableState);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableResource);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableNode);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableScreen);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableAccess);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::viewdocument::PortableDocument);
