#pragma once
// The working tables of one portable view resolution and the path resolver over them: the one
// function that gives the contract type of a dotted source path in a portable view.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/registry.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/portable_components.h"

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

}  // namespace vorn::viewdocument
