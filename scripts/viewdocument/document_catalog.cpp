/*
 * Turns the embedded component catalogue into Definition records, writes such records back to JSON
 * and looks them up by type. DecodeComponentCatalogue parses the text and passes each entry to
 * DefinitionFromJson, whose member readers stop at the first value of the wrong kind.
 * ComponentCatalogue runs that decoding once and keeps the list, and FindComponent indexes it by
 * pointer, so the list has to stay unchanged afterwards. References works apart from the
 * catalogue, on the node trees of a document.
 */
#include "scripts/viewdocument/document_catalog.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/json/unmarshal.h"
#include "scripts/viewdocument/record_json.h"

namespace vorn::viewdocument {
namespace {

using detail::RecordJson;

// The property every entry gets at load, after the ones its catalogue entry lists.
constexpr std::string_view kModelBindings = "model_bindings";

// Absent, null and "" all come back as empty text, so a missing type passes here and is refused
// only by DecodeComponentCatalogue.
Expected<std::string> TextMember(const json::Value& value, std::string_view key) {
  const json::Value* member = value.Find(key);
  if (member == nullptr || member->is_null()) return std::string();
  const std::optional<std::string_view> text = member->IfString();
  if (!text) return FailInvalid("{}: not a text", key);
  return std::string(*text);
}

// `key` serves only the error text. One element that is not text fails the whole list, while an
// empty list is valid.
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
  // An empty list is returned as present, not as nullopt; the meaning of Parents rests on that
  // difference.
  const json::Value* member = value.Find(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  VORN_ASSIGN_OR_RETURN(std::vector<std::string> list, TextList(*member, key), "");
  return list;
}

Expected<NameMap<std::vector<std::string>>> AcceptsMember(const json::Value& value) {
  NameMap<std::vector<std::string>> accepts;
  const json::Value* member = value.Find("accepts");
  if (member == nullptr || member->is_null()) return accepts;
  const json::Object* slots = member->IfObject();
  if (slots == nullptr) return FailInvalid("accepts: not an object");
  for (const json::Member& slot : *slots) {
    VORN_ASSIGN_OR_RETURN(std::vector<std::string> types, TextList(slot.value, "accepts"), "");
    // Should a slot name occur twice, the later list replaces the earlier one.
    accepts.insert_or_assign(slot.key, std::move(types));
  }
  return accepts;
}

json::Value TextListJson(const std::vector<std::string>& list) {
  return json::Value::FromList(list);
}

}  // namespace

// A definition taken from the loaded catalogue already carries model_bindings, so its JSON lists
// that property too, and decoding it as a catalogue would append it again.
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
  // Tests presence, not emptiness: an empty list is written as [] and still means screen root
  // only, whereas leaving it out would read back as any parent.
  if (definition.Parents) out.Add("parents", TextListJson(*definition.Parents));
  if (!definition.ForbiddenAncestors.empty()) {
    out.Add("forbidden_ancestors", TextListJson(definition.ForbiddenAncestors));
  }
  // Every member above is written without fail.
  Expected<json::Value> built = std::move(out).Build();
  return std::move(*built);
}

Expected<Definition> DefinitionFromJson(const json::Value& value) {
  if (!value.is_object()) return FailInvalid("definition is not an object");
  Definition definition;
  VORN_ASSIGN_OR_RETURN(definition.Type, TextMember(value, "type"), "");
  VORN_ASSIGN_OR_RETURN(definition.Group, TextMember(value, "group"), "");
  // The pairs hold pointers, so copying them in the loop still fills `definition` itself. For
  // these four lists absent and empty mean the same, and an absent member leaves the vector empty.
  for (auto [key, list] : {std::pair{"labels", &definition.Labels},
                           std::pair{"slots", &definition.Slots},
                           std::pair{"properties", &definition.Properties},
                           std::pair{"forbidden_ancestors", &definition.ForbiddenAncestors}}) {
    VORN_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> read,
                          OptionalTextList(value, key), "");
    if (read) *list = std::move(*read);
  }
  VORN_ASSIGN_OR_RETURN(definition.Accepts, AcceptsMember(value), "");
  // Kept out of the loop above because an absent list must stay nullopt here.
  VORN_ASSIGN_OR_RETURN(definition.Parents, OptionalTextList(value, "parents"), "");
  return definition;
}

Expected<std::vector<Definition>> DecodeComponentCatalogue(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value document, json::Unmarshal(text), "component catalogue");
  const json::Array* entries = document.IfArray();
  if (entries == nullptr) return FailInvalid("component catalogue is not a list");
  std::vector<Definition> catalogue;
  catalogue.reserve(entries->size());
  std::set<std::string, std::less<>> seen;
  for (const json::Value& entry : *entries) {
    // The size so far is the zero-based position of the entry being read: a fault in the third
    // entry is reported as entry 2.
    VORN_ASSIGN_OR_RETURN(Definition definition, DefinitionFromJson(entry),
                          "component catalogue entry " + std::to_string(catalogue.size()));
    // The set takes its own copy of the type, since the definition is moved into the catalogue
    // below.
    if (definition.Type.empty() || !seen.insert(definition.Type).second) {
      return FailInvalid("component catalogue: missing or repeated type \"{}\"", definition.Type);
    }
    definition.Properties.emplace_back(kModelBindings);
    catalogue.push_back(std::move(definition));
  }
  return catalogue;
}

const std::vector<Definition>& ComponentCatalogue() {
  // Initialised once even when several threads arrive together. If the Panic leaves the
  // initialiser, the next call tries again.
  static const std::vector<Definition> catalogue = [] {
    Expected<std::vector<Definition>> decoded =
        DecodeComponentCatalogue(ComponentCatalogueDocument());
    if (!decoded) throw Panic("embedded " + decoded.error().message());
    return std::move(*decoded);
  }();
  return catalogue;
}

// The first call also decodes the catalogue, so it can raise the same Panic. The pointer returned
// stays valid as long as the catalogue does.
const Definition* FindComponent(std::string_view type) {
  // Indexes into the catalogue, which never changes once decoded.
  static const NameMap<const Definition*> index = [] {
    NameMap<const Definition*> out;
    for (const Definition& definition : ComponentCatalogue()) {
      out.emplace(definition.Type, &definition);
    }
    return out;
  }();
  const auto found = index.find(type);
  return found == index.end() ? nullptr : found->second;
}

// The stack holds pointers into `document`, which must not change during the walk.
std::vector<std::string> References(const Document& document) {
  std::vector<std::string> ids;
  // Nodes still to visit, the next one last; pushing each node's children in reverse keeps
  // the visit depth first in screen, slot and child order.
  std::vector<const Node*> pending;
  for (auto screen = document.Screens.rbegin(); screen != document.Screens.rend(); ++screen) {
    pending.push_back(&screen->Root);
  }
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    // An instance node is not a leaf: its own slots are still walked below. A component_id that is
    // absent or not text adds nothing.
    if (node->Type == "instance") {
      const auto id = node->Props.find("component_id");
      if (id != node->Props.end()) {
        if (const std::optional<std::string_view> text = id->second.IfString()) {
          ids.emplace_back(*text);
        }
      }
    }
    // With slots a: [x, y] and b: [z], the pushes are z, y, x, so x is popped first and its whole
    // subtree is visited before y.
    for (auto slot = node->Slots.rbegin(); slot != node->Slots.rend(); ++slot) {
      for (auto child = slot->second.rbegin(); child != slot->second.rend(); ++child) {
        pending.push_back(&*child);
      }
    }
  }
  return ids;
}

}  // namespace vorn::viewdocument
