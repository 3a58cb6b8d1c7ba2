#pragma once
// The Angular sources of a view: its publication (the web definition with compiled
// expressions, packed with a string dictionary), its rendering profile, its sample context and
// its static navigation page. Every operation reads the view and the project only; results
// belong to the caller, and several render workers may call them at once.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/scommands/genc/commands/views.h"

namespace vorn::commands {

/// One compiled expression of a publication.
struct AngularExpression {
  /// "Condition", "Effect", "Value" or "Binding".
  std::string Kind;
  /// A TypeScript expression (for an effect, the command name as a JSON string literal).
  std::string Code;
};

/// What a template writes a view's Angular publication module from.
struct AngularPublicationData {
  /// The web definition as JSON text, packed when Dictionary is not empty.
  std::string Definition;
  /// Each entry is one complete JSON string literal, quotes and escapes included.
  std::vector<std::string> Dictionary;
  /// The key every descriptor object with compiled code carries; empty without a portable
  /// document.
  std::string Marker;
  /// A marker's value is a position in this list.
  std::vector<AngularExpression> Expressions;
};

/// The first marker candidate; it is lengthened by "_" while it occurs in the definition as a
/// JSON string literal.
inline constexpr std::string_view kAngularMarker = "$vorn:code";

/// The publication of `view`: its web definition as JSON text (returned plain, alone, for a
/// view without a portable document), every condition, value, binding and effect of the
/// portable document's states, access entries, resources, screens and actions compiled to one
/// shared expression and marked in its serialized descriptor, and the whole packed
/// (PackAngularJSON). Errors of WebDefinition and of encoding come unchanged; a walk error as
/// "FILE: PATH: …" ("missing serialized %s descriptor", "missing serialized portable items",
/// "invalid portable map key" or the code builder's error).
[[nodiscard]] Expected<AngularPublicationData> AngularPublication(const ViewTemplateData& data,
                                                                  const SelectedView& view);

/// A JSON text to publish and the dictionary that unpacks it (empty when it stays plain).
struct PackedAngularJSON {
  std::string Text;
  std::vector<std::string> Dictionary;
};

/// Packs the JSON text `text`: string literals that repeat often enough become "~HEX;" tokens
/// into the dictionary (numbered in score order, a token's own length judged), every other
/// literal has its "~" doubled; the plain text comes back when nothing is accepted or packing
/// does not shorten the JSON-string encodings. Linear in the text apart from sorting the
/// distinct literals.
[[nodiscard]] PackedAngularJSON PackAngularJSON(std::string_view text);

/// One node of a static navigation page.
struct AngularNavigationNode {
  std::string ID;
  /// "field", "core.text", "core.stack", "core.action", "core.heading" or "core.navigation".
  std::string Kind;
  /// The message key of the node's text; empty for a stack.
  std::string TextKey;
  /// The fixed path of a link action's destination; empty otherwise.
  std::string Href;
  /// The permission check that controls the node's visibility; empty when always visible.
  std::string Permission;
  /// The value the check must have for the node to be visible.
  bool PermissionRequired = false;
  /// The nodes of its "content" slot.
  std::vector<AngularNavigationNode> Children;
};

/// What a template writes a static navigation page from; it embeds the selected view.
struct AngularNavigationPageData {
  SelectedView View;
  std::string ContractSetID;
  std::string TitleKey;
  /// The view's named permission checks in declaration order.
  std::vector<viewdocument::PortableAccess> Permissions;
  /// The catalogue messages the page shows.
  viewdocument::NameMap<viewdocument::PortableMessage> Messages;
  /// The screen's top-level nodes.
  std::vector<AngularNavigationNode> Nodes;
};

/// The rendering profile of `view`: "read", "navigation", "memory-form" or "compatibility"
/// (the general renderer), judged on the top-level nodes of its one screen. Never fails.
[[nodiscard]] std::string AngularProfile(const SelectedView& view);

/// Whether the destination the view's context names takes a boolean parameter "sample";
/// false without a portable document or such a destination.
[[nodiscard]] bool HasSampleContext(const SelectedView& view);

/// The static navigation page of `view`, from its portable document and first screen. Errors,
/// each behind the file key: "%s: static navigation requires a portable view", "%s: static
/// navigation needs a plain screen title" (also for a document without screens), "%s: static
/// navigation requires named permission checks without arguments", "%s: state %s is not a local
/// constant", and a node's "node %s (%s): %s" as "%s: %w".
[[nodiscard]] Expected<AngularNavigationPageData> AngularNavigationPage(const SelectedView& view);

/// The text at the state path `path` (at least "state" and a state name) in `constants`, the
/// initial values of the view's states by name; empty when any step is not an object member or
/// the value is not a text.
[[nodiscard]] std::string AngularConstantText(std::string_view path,
                                              const viewdocument::NameMap<json::Value>& constants);

void BindRecord(gotemplate::Binding<AngularNavigationNode>& b);
void BindRecord(gotemplate::Binding<AngularNavigationPageData>& b);
void BindRecord(gotemplate::Binding<AngularExpression>& b);
void BindRecord(gotemplate::Binding<AngularPublicationData>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularNavigationNode);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularNavigationPageData);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularExpression);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularPublicationData);
