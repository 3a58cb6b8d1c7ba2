#include "scripts/viewdocument/model_values.h"

#include <optional>
#include <utility>
#include <vector>

#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/portable_assignable.h"

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kReferencePrefix = "model.";
constexpr std::string_view kLabel = "<view>";

// What one pass keeps across its levels: the states typed so far, the context destination, and
// the JSON text of each model value written so far (a view refers to few values many times).
struct PassState {
  const PortableCatalogue& catalogue;
  NameMap<std::string> state_types;
  std::string context;
  NameMap<std::string> value_texts;
};

std::string_view Arg(const DefinitionNode& node, std::string_view name) {
  const auto it = node.args.find(name);
  return it == node.args.end() ? std::string_view() : std::string_view(it->second);
}

// The text before the first "." and the text after it (empty without a ".").
std::pair<std::string_view, std::string_view> CutAtDot(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// The first walk of a level: the context destination, and every state typed, inferring the
// types not written. Tells whether a type was written in.
Expected<bool> TypeStates(PassState& pass, std::vector<DefinitionNode>& nodes) {
  bool changed = false;
  for (DefinitionNode& node : nodes) {
    if (node.name == "context:use") {
      pass.context = Arg(node, "destination");
      continue;
    }
    if (node.name != "state:add") continue;
    if (Arg(node, "type").empty()) {
      const std::string_view from = Arg(node, "initial-from");
      if (from.empty()) {
        return FailInvalid("state {} requires type for a literal or record initializer",
                           Arg(node, "name"));
      }
      VORN_ASSIGN_OR_RETURN(std::string type,
                            InitialSourceType(pass.state_types, pass.context, from, pass.catalogue),
                            "");
      node.args.insert_or_assign("type", std::move(type));
      changed = true;
    }
    pass.state_types.insert_or_assign(std::string(Arg(node, "name")),
                                      std::string(Arg(node, "type")));
  }
  return changed;
}

// The checks a reference in a state:add or state:set passes: the value's type fits the state,
// and the reference is the command's only value.
Status CheckStateReference(const PassState& pass, const DefinitionNode& node,
                           std::string_view reference, const PortableModelValue& value) {
  const bool add = node.name == "state:add";
  std::string target(Arg(node, "type"));
  if (!add) {
    const std::string path = "state." + std::string(Arg(node, "name"));
    VORN_ASSIGN_OR_RETURN(
        target, InitialSourceType(pass.state_types, pass.context, path, pass.catalogue), "");
  }
  if (!PortableAssignable(pass.catalogue.Types, value.Type, target, 0)) {
    return FailInvalid("model value {} is not assignable to {}", reference, target);
  }
  if (!add && (node.args.contains("value") || node.args.contains("data"))) {
    return FailInvalid("state:set needs one value source");
  }
  if (add && (node.args.contains("initial-value") || node.args.contains("initial"))) {
    return FailInvalid("state needs one initializer");
  }
  return {};
}

// The JSON text of the model value `reference` names.
Expected<std::string> ValueText(PassState& pass, std::string_view reference,
                                const PortableModelValue& value) {
  if (const auto it = pass.value_texts.find(reference); it != pass.value_texts.end())
    return it->second;
  VORN_ASSIGN_OR_RETURN(const json::Value encoded, DigestValue(value.Value), "");
  return pass.value_texts.emplace(std::string(reference), DigestText(encoded)).first->second;
}

// Writes the model value a command's source option refers to into the command. Tells whether
// the command held a reference.
Expected<bool> RewriteReference(PassState& pass, DefinitionNode& node) {
  const bool add = node.name == "state:add";
  const bool binding = node.name == "bind" || node.name == "from";
  const auto source = node.args.find(add ? "initial-from" : "from");
  if (source == node.args.end() || !source->second.starts_with(kReferencePrefix)) return false;
  const std::string_view reference = source->second;
  VORN_ASSIGN_OR_RETURN(const PortableModelValue* value, ModelValue(pass.catalogue, reference), "");
  if (binding) {
    if (node.args.contains("value")) return FailInvalid("binding needs one value source");
  } else if (add || node.name == "state:set") {
    VORN_TRY(CheckStateReference(pass, node, reference, *value), "");
  } else {
    return FailInvalid(
        "model values are supported in state initializers, assignments and value bindings, "
        "not {}",
        node.name);
  }
  VORN_ASSIGN_OR_RETURN(std::string text, ValueText(pass, reference, *value), "");
  node.args.erase(source);
  node.args.insert_or_assign(add ? "initial-value" : "value", std::move(text));
  if (node.name == "bind") node.name = "value";
  if (node.name == "from") node.name = "literal";
  return true;
}

// The declarations of one level. The pass needs no locations, and a text read without a label
// records none, which saves a good part of the reading; the label enters only the messages, so a
// text that fails is read again with it for the message.
Expected<std::vector<DefinitionNode>> ReadLevel(std::string_view text) {
  Expected<std::vector<DefinitionNode>> nodes = DefinitionNodesAt(text, "", 1);
  if (!nodes) return DefinitionNodesAt(text, kLabel, 1);
  return nodes;
}

// One level pass: the level's rewritten text, or nullopt when nothing in it changed.
Expected<std::optional<std::string>> RewriteLevel(PassState& pass, std::string_view text,
                                                  int depth) {
  if (depth > kMaxModelValueNesting) return FailInvalid("model value nesting exceeds 40");
  VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes, ReadLevel(text), "");
  VORN_ASSIGN_OR_RETURN(bool changed, TypeStates(pass, nodes), "");

  // Declarations are written out only once the level has changed: those before the first
  // change at that moment, each later one as soon as it is done.
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    DefinitionNode& node = nodes[i];
    VORN_ASSIGN_OR_RETURN(const bool rewritten, RewriteReference(pass, node), "");
    changed = changed || rewritten;
    for (auto& [option, value] : node.args) {
      if (!DeclarationSubterminal(node.name, option, value)) continue;
      VORN_ASSIGN_OR_RETURN(std::optional<std::string> nested, RewriteLevel(pass, value, depth + 1),
                            "");
      if (nested && *nested != value) {
        value = std::move(*nested);
        changed = true;
      }
    }
    if (!changed) continue;
    if (written == 0) out.reserve(text.size() + text.size() / 4);
    for (; written <= i; ++written) {
      out += EncodeDefinitionNode(nodes[written]);
      if (out.size() > kMaxModelValueBytes) {
        return FailInvalid("expanded model values exceed 2 MiB");
      }
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

Expected<const PortableModelValue*> ModelValue(const PortableCatalogue& catalogue,
                                               std::string_view reference) {
  if (reference.starts_with(kReferencePrefix)) {
    const auto it = catalogue.Values.find(reference.substr(kReferencePrefix.size()));
    if (it != catalogue.Values.end()) return &it->second;
  }
  return FailInvalid("unknown model value {}", reference);
}

Expected<std::string> InitialSourceType(const NameMap<std::string>& state_types,
                                        std::string_view context_destination, std::string_view path,
                                        const PortableCatalogue& catalogue) {
  if (path.starts_with(kReferencePrefix)) {
    VORN_ASSIGN_OR_RETURN(const PortableModelValue* value, ModelValue(catalogue, path), "");
    return value->Type;
  }
  const auto [head, rest] = CutAtDot(path);
  const auto [name, inner] = CutAtDot(rest);
  const std::string* type = nullptr;
  if (head == "state") {
    if (const auto it = state_types.find(name); it != state_types.end()) type = &it->second;
  } else if (head == "context" && !context_destination.empty()) {
    const auto destination = catalogue.Destinations.find(context_destination);
    if (destination != catalogue.Destinations.end() && destination->second.Parameters) {
      for (const Field& parameter : *destination->second.Parameters) {
        if (parameter.Name == name) type = &parameter.Type;
      }
    }
  }
  if (type == nullptr) return FailInvalid("cannot infer state type from {}", path);
  return catalogue.Types.Path(*type, inner);
}

Expected<std::string> CompileModelSource(std::string source, const PortableCatalogue& catalogue) {
  PassState pass{.catalogue = catalogue, .state_types = {}, .context = {}};
  VORN_ASSIGN_OR_RETURN(std::optional<std::string> rewritten, RewriteLevel(pass, source, 0), "");
  if (!rewritten) return source;
  return std::move(*rewritten);
}

}  // namespace vorn::viewdocument
