/*
 * Checks, compares and orders the paths under which views are published. NewRouteRegistry does the
 * main work: it compares aliases with their primary routes, normalizes each registration, looks
 * for repeated names and ambiguous paths, and sorts what is left into matching order.
 * NewRouteRegistryWithAliases first turns aliases into full registrations and then goes the same
 * way. Paths are compared segment by segment, a leading colon marking a parameter, and the
 * segments are views into the path's text, which must outlive them.
 */
#include "scripts/viewdocument/routes.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"

namespace vorn::viewdocument {
namespace {

// Both limits are inclusive: a path of 1024 bytes or of 16 segments still passes.
constexpr std::size_t kMaxRoutePath = 1024;
constexpr std::size_t kMaxRouteSegments = 16;

bool BuiltInRoute(std::string_view path) {
  // "/search" must match as a whole, while the other two are prefixes that need their closing
  // slash: "/views/x" is built in, "/views" is not.
  return path == "/search" || path.starts_with("/views/") || path.starts_with("/pilot/");
}

bool Parameter(std::string_view segment) { return segment.starts_with(':'); }

// Empty pieces are kept: "/a/b" gives "", "a" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t slash = text.find('/');
    pieces.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return pieces;
    text.remove_prefix(slash + 1);
  }
}

// The set drops position and colon, so "/orders/:id" gives just "id" and paths can be compared by
// the names they carry.
std::set<std::string_view> ParameterNames(std::string_view path) {
  std::set<std::string_view> names;
  for (std::string_view segment : RouteSegments(path)) {
    if (Parameter(segment)) names.insert(segment.substr(1));
  }
  return names;
}

Status CheckSegments(std::string_view path) {
  std::set<std::string_view> seen;
  for (std::string_view segment : RouteSegments(path)) {
    if (Parameter(segment)) {
      const std::string_view name = segment.substr(1);
      // The insert comes last and so records only names that passed the other tests. In
      // "/a/:id/b/:id" the second ":id" fails here.
      if (!SafeDataKey(name) || name == "sample" || !seen.insert(name).second) {
        return FailInvalid("invalid publication parameter {}", gosem::Quote(segment));
      }
    } else if (!Matches(RouteSegmentPattern(), segment)) {
      return FailInvalid("invalid publication segment {}", gosem::Quote(segment));
    }
  }
  return Ok();
}

}  // namespace

std::vector<std::string_view> RouteSegments(std::string_view path) {
  // The root path has no segments; without this line Split would give it one empty segment. Only
  // one leading slash is dropped below, so "/a//b" keeps an empty middle segment.
  if (path == "/") return {};
  if (path.starts_with('/')) path.remove_prefix(1);
  return Split(path);
}

Status NormalizePublishedRoute(RouteRegistration& registration) {
  PublishedRoute& route = registration.Route;
  if (!route.Name.empty() && !Matches(DottedNamePattern(), route.Name)) {
    return FailInvalid("invalid route name {}", gosem::Quote(route.Name));
  }
  const bool built_in = BuiltInRoute(route.Path);
  // Only an unnamed built-in path may leave access out: "/search" becomes "authenticated", while
  // "/a" is an error.
  if (route.Access.empty()) {
    if (!route.Name.empty() || !built_in) {
      return FailInvalid("route {} requires explicit access", gosem::Quote(route.Path));
    }
    route.Access = "authenticated";
  }
  if (!built_in && route.Name.empty()) {
    return FailInvalid("route {} requires a name", gosem::Quote(route.Path));
  }
  if (route.Access != "public" && route.Access != "guest" && route.Access != "authenticated") {
    return FailInvalid("invalid route access {}", gosem::Quote(route.Access));
  }
  // This must follow the default above, so that an unnamed built-in route with a permission and no
  // stated access is judged as "authenticated".
  if (!route.Permission.empty() &&
      (route.Access != "authenticated" || !Matches(DottedNamePattern(), route.Permission))) {
    return FailInvalid("route permission requires authenticated access and a permission name");
  }
  if (!route.Path.starts_with('/') || route.Path.starts_with("//") ||
      route.Path.size() > kMaxRoutePath) {
    return FailInvalid("invalid publication path {}", gosem::Quote(route.Path));
  }
  if (RouteSegments(route.Path).size() > kMaxRouteSegments) {
    return FailInvalid("too many route segments");
  }
  VORN_TRY(CheckSegments(route.Path), "");
  // Parameters make a context compulsory: "/orders/:id" without one fails, while a path without
  // parameters may still have one.
  const bool parameters = !ParameterNames(route.Path).empty();
  if ((!route.Context.empty() && !Matches(DottedNamePattern(), route.Context)) ||
      (parameters && route.Context.empty())) {
    return FailInvalid("invalid publication context");
  }
  return Ok();
}

Expected<std::vector<RouteRegistration>> NewRouteRegistry(
    std::vector<RouteRegistration> registrations) {
  for (const RouteRegistration& alias : registrations) {
    const PublishedRoute& route = alias.Route;
    if (route.AliasOf.empty()) continue;
    // The first registration of that name is taken; a second one is refused further down as a
    // duplicate.
    const auto primary = std::ranges::find_if(
        registrations, [&](const RouteRegistration& r) { return r.Route.Name == route.AliasOf; });
    // A primary that is itself an alias is refused, so aliases cannot form chains. Owner, context,
    // access and permission must be equal, and the parameter names must match in any order.
    const bool kept = primary != registrations.end() && primary->Route.AliasOf.empty() &&
                      primary->Owner == alias.Owner && primary->Route.Context == route.Context &&
                      primary->Route.Access == route.Access &&
                      primary->Route.Permission == route.Permission &&
                      SameRouteParameters(primary->Route.Path, route.Path);
    if (!kept) {
      return FailInvalid("alias {} changes primary route ownership, policy or parameters",
                         route.Name);
    }
  }
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < registrations.size(); ++i) {
    RouteRegistration& registration = registrations[i];
    if (registration.Owner.empty()) return FailInvalid("route requires an owner");
    // Normalizing edits the registration in place, so the result carries the filled-in access.
    VORN_TRY(NormalizePublishedRoute(registration), "");
    const std::string& name = registration.Route.Name;
    // Unnamed routes are left out of the set, so several built-in paths can go without a name.
    if (!name.empty() && !names.insert(name).second) {
      return FailInvalid("duplicate route name {}", name);
    }
    // Comparing with the earlier entries only covers each pair once, and the error names the two
    // in the order given.
    for (std::size_t j = 0; j < i; ++j) {
      const RouteRegistration& earlier = registrations[j];
      if (AmbiguousRoutes(earlier.Route.Path, registration.Route.Path)) {
        return FailInvalid("overlapping publication paths {} ({}) and {} ({})",
                           gosem::Quote(earlier.Route.Path), earlier.Owner,
                           gosem::Quote(registration.Route.Path), registration.Owner);
      }
    }
  }
  // Sorting waits until the checks are done, as they report in the given order.
  std::ranges::stable_sort(registrations,
                           [](const RouteRegistration& a, const RouteRegistration& b) {
                             return RoutePrecedes(a.Route.Path, b.Route.Path);
                           });
  return registrations;
}

Expected<std::vector<RouteRegistration>> NewRouteRegistryWithAliases(
    std::vector<RouteRegistration> registrations, const std::vector<RouteAlias>& aliases) {
  const std::size_t given = registrations.size();
  for (const RouteAlias& alias : aliases) {
    // The end is worked out anew for each alias because push_back may move the vector's storage.
    // Stopping at the given count keeps added aliases from serving as primaries.
    const auto end = registrations.begin() + static_cast<std::ptrdiff_t>(given);
    const auto primary = std::find_if(registrations.begin(), end, [&](const RouteRegistration& r) {
      return !r.Route.Name.empty() && r.Route.Name == alias.Primary;
    });
    if (primary == end) {
      return FailInvalid("alias {}: unknown primary route {}", alias.Name, alias.Primary);
    }
    if (alias.Name.empty()) return FailInvalid("alias requires a name");
    // The copy brings along owner, access, permission and context, which NewRouteRegistry requires
    // to be equal. It is taken before push_back, which can invalidate primary.
    RouteRegistration copy = *primary;
    copy.Route.Name = alias.Name;
    copy.Route.Path = alias.Path;
    copy.Route.AliasOf = alias.Primary;
    if (!SameRouteParameters(primary->Route.Path, copy.Route.Path)) {
      return FailInvalid("alias {} changes route parameters", alias.Name);
    }
    registrations.push_back(std::move(copy));
  }
  return NewRouteRegistry(std::move(registrations));
}

bool RoutePrecedes(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> left = RouteSegments(a);
  const std::vector<std::string_view> right = RouteSegments(b);
  for (std::size_t i = 0;; ++i) {
    // The longer path goes first when one is the start of the other: "/a/b" before "/a". Equal
    // paths give false, as the sort requires of its comparison.
    if (i == left.size() || i == right.size()) return left.size() > right.size();
    const bool left_parameter = Parameter(left[i]);
    // A literal goes before a parameter, so "/orders/new" is tried ahead of "/orders/:id", which
    // would match it too.
    if (left_parameter != Parameter(right[i])) return !left_parameter;
    if (left[i] != right[i]) return left[i] < right[i];
  }
}

bool SameRouteParameters(std::string_view a, std::string_view b) {
  return ParameterNames(a) == ParameterNames(b);
}

bool RouteOverlap(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> left = Split(a);
  const std::vector<std::string_view> right = Split(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Two segments rule out a common match only when both are literals and differ; a parameter on
    // either side lets them meet.
    if (left[i] != right[i] && !Parameter(left[i]) && !Parameter(right[i])) return false;
  }
  return true;
}

bool AmbiguousRoutes(std::string_view a, std::string_view b) {
  if (!RouteOverlap(a, b)) return false;
  const std::vector<std::string_view> left = RouteSegments(a);
  const std::vector<std::string_view> right = RouteSegments(b);
  // An overlap is harmless when just one path is wider, because RoutePrecedes then puts the
  // narrower first: "/orders/:id" and "/orders/new" pass. With "/a/:x" and "/:y/b" each is wider
  // in one place and "/a/b" fits both, so they are ambiguous. Two equal paths, or "/:x" and "/:y",
  // are wider nowhere and count as ambiguous too.
  bool left_wider = false;
  bool right_wider = false;
  // The lists can differ in length although the paths overlap: "/" has no segments, yet it
  // overlaps "/:x", which has one.
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const bool left_parameter = Parameter(left[i]);
    const bool right_parameter = Parameter(right[i]);
    if (left_parameter && !right_parameter) left_wider = true;
    if (right_parameter && !left_parameter) right_wider = true;
  }
  return left_wider == right_wider;
}

}  // namespace vorn::viewdocument
