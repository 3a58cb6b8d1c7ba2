/*
 * Turns a dotted source path, such as state.count.total, into a contract type identifier. The
 * first segment either settles the answer as a fixed type or selects a root type from the
 * resolution tables or the item type. The registry then follows the remaining segments from that
 * root. The lookup helpers return empty text for a miss, so one check covers unresolved roots from
 * every scope.
 */
#include "scripts/viewdocument/portable_paths.h"

#include <span>
#include <vector>

#include "platform/gosem/strings.h"

namespace vorn::viewdocument {
namespace {

// The type identifier of the last context parameter named `name`, or empty.
std::string_view ContextParameterType(const PortableDestination& context, std::string_view name) {
  std::string_view type;
  if (!context.Parameters) return type;
  for (const Field& parameter : *context.Parameters) {
    // Keeps going after a match, so of two parameters named "id" typed short_text and integer, the
    // result is integer.
    if (parameter.Name == name) type = parameter.Type;
  }
  return type;
}

// The type recorded under `name` in `table`, or empty.
std::string_view Recorded(const NameMap<std::string>& table, std::string_view name) {
  const auto found = table.find(name);
  return found == table.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace

Expected<std::string> ResolvePortablePath(const PortableResolution& tables,
                                          const typecontract::Registry& registry,
                                          std::string_view path, std::string_view item_type) {
  // Has to precede the length check, since "item" alone is a single segment and would be refused
  // as invalid.
  if (path == "item" && !item_type.empty()) return std::string(item_type);
  const std::vector<std::string_view> segments = gosem::SplitString(path, ".");
  if (segments.size() < 2) return FailInvalid("invalid path " + std::string(path));

  const std::string_view scope = segments[0];
  std::string_view root;
  std::span<const std::string_view> rest;
  if (scope == "form" || scope == "access") return std::string("bool");
  if (scope == "request") {
    if (segments.size() == 3 && segments[2] == "idempotencyKey") return std::string("short_text");
    if (segments.size() == 3 && segments[2] == "input") return std::string("json_value");
    return std::string("bool");
  }
  if (scope == "resource") {
    // The size test guards the read of segments[2]. Undeclared resources are not noticed here:
    // resource.nope.pending is still "bool".
    if (segments.size() < 3 || segments[2] != "data") return std::string("bool");
    root = Recorded(tables.Resources, segments[1]);
    rest = std::span(segments).subspan(3);
  } else if (scope == "state") {
    root = Recorded(tables.States, segments[1]);
    rest = std::span(segments).subspan(2);
  } else if (scope == "context") {
    root = ContextParameterType(tables.Context, segments[1]);
    rest = std::span(segments).subspan(2);
  } else if (scope == "item") {
    root = item_type;
    rest = std::span(segments).subspan(1);
  } else {
    return FailInvalid("unknown scope " + std::string(scope));
  }
  if (root.empty()) return FailInvalid("unresolved path " + std::string(path));
  // For resource.list.data.size with a result type of orders, this asks for "size" within orders.
  // With no segments left the path is empty and the root itself is the answer.
  return registry.Path(root, gosem::JoinStrings(rest, "."));
}

PortablePathResolver NewPortablePathResolver(const PortableResolution& tables,
                                             const typecontract::Registry& registry) {
  return [&tables, &registry](std::string_view path, std::string_view item_type) {
    return ResolvePortablePath(tables, registry, path, item_type);
  };
}

}  // namespace vorn::viewdocument
