/*
 * Reads a node id out of a literal property and builds component errors, adding the source line
 * when the document recorded one.
 */
#include "scripts/viewdocument/portable_node_walk.h"

#include <string>

#include "scripts/viewdocument/commands.h"

namespace vorn::viewdocument {

std::optional<std::string_view> LiteralNodeID(const json::Value& value) {
  const std::optional<std::string_view> id = value.IfString();
  if (!id || !Matches(IdentifierPattern(), *id)) return std::nullopt;
  return id;
}

Error ComponentError(const PortableDocument& document, std::string_view id,
                     std::string_view reason) {
  // Components are recorded under a prefixed key, so the id "a" is looked up as "component:a".
  const auto line = document.SourceLocations.find(std::string("component:").append(id));
  if (line == document.SourceLocations.end()) {
    return InvalidArgument("component {}: {}", id, reason);
  }
  return InvalidArgument("component {} at line {}: {}", id, line->second.Line, reason);
}

}  // namespace vorn::viewdocument
