#pragma once
// The component catalogue of legacy tree views: the Definition of each component type, the
// catalogue embedded in the program, and the component ids a legacy document uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_components.h"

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

}  // namespace vorn::viewdocument
