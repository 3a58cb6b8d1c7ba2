#pragma once
// The route policy every published web route goes through: the check and
// normalisation of one route, the registry that checks the routes of many
// owners against each other (owners, unique names, aliases bound to their
// primary, no ambiguous overlap), and the one matching order.

#include <string>
#include <string_view>
#include <vector>

#include "app/methodtransport/protocol/protocol.h"
#include "platform/base/error.h"

namespace vorn::viewdocument {

using protocol::PublishedRoute;
using protocol::RouteRegistration;

/// One alias entry: the alias's name and path and the name of its primary
/// route.
struct RouteAlias {
  std::string Name;
  std::string Path;
  std::string Primary;
};

/// The segments of a route path: "/" has none; otherwise one leading "/" is
/// dropped and the rest split at every "/", empty pieces kept.
[[nodiscard]] std::vector<std::string_view> RouteSegments(std::string_view path);

/// Validates one route and writes the default access ("authenticated" for an
/// empty access on an unnamed built-in route: "/search", "/views/..." and
/// "/pilot/...") into `registration`. Errors, in the order checked: "invalid
/// route name %q", "route %q requires explicit access", "route %q requires a
/// name", "invalid route access %q", "route permission requires authenticated
/// access and a permission name", "invalid publication path %q", "too many
/// route segments", "invalid publication parameter %q", "invalid publication
/// segment %q", "invalid publication context".
[[nodiscard]] Status NormalizePublishedRoute(RouteRegistration& registration);

/// The registrations validated against each other and sorted into matching
/// order, working on a copy. Errors: "alias %s changes primary route ownership,
/// policy or parameters", "route requires an owner", NormalizePublishedRoute's,
/// "duplicate route name %s", "overlapping publication paths %q (%s) and %q
/// (%s)".
[[nodiscard]] Expected<std::vector<RouteRegistration>> NewRouteRegistry(
    std::vector<RouteRegistration> registrations);

/// NewRouteRegistry over the registrations followed by one copy of its primary
/// per alias. Errors besides NewRouteRegistry's: "alias %s: unknown primary
/// route %s", "alias requires a name", "alias %s changes route parameters".
[[nodiscard]] Expected<std::vector<RouteRegistration>> NewRouteRegistryWithAliases(
    std::vector<RouteRegistration> registrations, const std::vector<RouteAlias>& aliases);

/// Whether path `a` is matched before path `b`: static segments before
/// parameters, smaller segments first, a route before its own prefix, "/" last.
[[nodiscard]] bool RoutePrecedes(std::string_view a, std::string_view b);

/// Whether the two paths have the same set of parameter names.
[[nodiscard]] bool SameRouteParameters(std::string_view a, std::string_view b);

/// Whether the two paths can match the same address.
[[nodiscard]] bool RouteOverlap(std::string_view a, std::string_view b);

/// Whether the two paths overlap without one being more specific than the
/// other.
[[nodiscard]] bool AmbiguousRoutes(std::string_view a, std::string_view b);

}  // namespace vorn::viewdocument
