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

void BindRecord(gotemplate::Binding<AngularExpression>& b);
void BindRecord(gotemplate::Binding<AngularPublicationData>& b);

}  // namespace vorn::commands
