/*
 * Pins the behaviour of the route policy from the smallest step up: splitting a path, normalising
 * one route, checking a set of routes against each other, adding aliases, and comparing two paths.
 * Most tests are tables of an input and the exact error text, where an empty text means the input
 * is accepted, so a change to a message or to the order of the checks shows up here. Two helpers
 * keep the rows short: one builds a public route that is complete enough to pass normalisation,
 * the other reduces a registry to its paths in matching order.
 */
#include "scripts/viewdocument/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

RouteRegistration Named(std::string name, std::string path, std::string owner = "v.vorn") {
  RouteRegistration registration{
      .Route = {.Name = std::move(name), .Path = std::move(path), .Access = "public"},
      .Owner = std::move(owner)};
  // A route with a parameter but no context is refused with "invalid publication context", so one
  // is filled in here. The test reads the stored path because the argument `path` has already been
  // moved from.
  if (registration.Route.Path.find(':') != std::string::npos) registration.Route.Context = "shop";
  return registration;
}

// Keeps the order of the registry, which is what the sorting tests compare.
std::vector<std::string> Paths(const std::vector<RouteRegistration>& registry) {
  std::vector<std::string> paths;
  for (const RouteRegistration& r : registry) paths.push_back(r.Route.Path);
  return paths;
}

TEST(RouteSegments, SplitsAfterTheLeadingSlash) {
  EXPECT_TRUE(RouteSegments("/").empty());
  // The kept empty pieces matter to normalisation, which refuses "/a//b" and "/products/" by
  // naming an empty segment.
  EXPECT_THAT(RouteSegments("/a//b/"), ElementsAre("a", "", "b", ""));
  EXPECT_THAT(RouteSegments("/products/:id"), ElementsAre("products", ":id"));
}

TEST(NormalizePublishedRoute, ChecksInOrder) {
  struct Case {
    std::string name;
    PublishedRoute route;
    std::string error;  // empty: accepted
  };
  const std::string long_segment(64, 'a');
  // Builds a path that sits on two limits at once. It grows 1, 66, 131 and so on up to 976 bytes
  // with 15 segments of 64 letters, then 48 times "b" fill it to 1024, which makes 16 segments.
  // One more "b" therefore breaks only the length rule, not the segment count or the segment
  // length.
  std::string path_1024 = "/";
  while (path_1024.size() < 1024)
    path_1024 += path_1024.size() + 64 <= 1023 ? long_segment + "/" : "b";
  path_1024.resize(1024, 'b');
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "/a";
  // Several rows break two rules to show which check comes first: "/search/x" without name and
  // access reports the access, and "//a" is refused as a path before its empty segment is looked
  // at. "/views/x" with a permission but no access passes because the default "authenticated" is
  // already in place when the permission is checked. "/search" is built in only as that exact
  // path, while "/views/" counts as built in and fails later, on its empty segment.
  const Case cases[] = {
      {"root", {.Name = "home", .Path = "/", .Access = "public"}, ""},
      {"bad name",
       {.Name = "a..b", .Path = "/", .Access = "public"},
       R"(invalid route name "a..b")"},
      {"unnamed search", {.Path = "/search"}, ""},
      {"unnamed below search",
       {.Path = "/search/x"},
       R"(route "/search/x" requires explicit access)"},
      {"named without access",
       {.Name = "s", .Path = "/search"},
       R"(route "/search" requires explicit access)"},
      {"unnamed with access",
       {.Path = "/search/x", .Access = "public"},
       R"(route "/search/x" requires a name)"},
      {"unknown access",
       {.Name = "a", .Path = "/", .Access = "admin"},
       R"(invalid route access "admin")"},
      {"permission on guest",
       {.Name = "a", .Path = "/", .Access = "guest", .Permission = "p"},
       "route permission requires authenticated access and a permission name"},
      {"bad permission",
       {.Name = "a", .Path = "/", .Access = "authenticated", .Permission = "p."},
       "route permission requires authenticated access and a permission name"},
      {"permission on built-in", {.Path = "/views/x", .Permission = "shop.read"}, ""},
      {"no leading slash",
       {.Name = "a", .Path = "a", .Access = "public"},
       R"(invalid publication path "a")"},
      {"double slash",
       {.Name = "a", .Path = "//a", .Access = "public"},
       R"(invalid publication path "//a")"},
      {"1024 bytes", {.Name = "a", .Path = path_1024, .Access = "public"}, ""},
      {"1025 bytes",
       {.Name = "a", .Path = path_1024 + "b", .Access = "public"},
       "invalid publication path \"" + path_1024 + "b\""},
      {"16 segments", {.Name = "a", .Path = sixteen, .Access = "public"}, ""},
      {"17 segments",
       {.Name = "a", .Path = sixteen + "/a", .Access = "public"},
       "too many route segments"},
      {"views alone", {.Path = "/views/"}, R"(invalid publication segment "")"},
      {"trailing slash",
       {.Name = "a", .Path = "/products/", .Access = "public"},
       R"(invalid publication segment "")"},
      {"empty middle",
       {.Name = "a", .Path = "/a//b", .Access = "public"},
       R"(invalid publication segment "")"},
      {"64 characters", {.Name = "a", .Path = "/" + long_segment, .Access = "public"}, ""},
      {"65 characters",
       {.Name = "a", .Path = "/" + long_segment + "a", .Access = "public"},
       "invalid publication segment \"" + long_segment + "a\""},
      {"upper case",
       {.Name = "a", .Path = "/Products", .Access = "public"},
       R"(invalid publication segment "Products")"},
      {"camel parameter",
       {.Name = "a", .Path = "/p/:productId", .Context = "shop", .Access = "public"},
       ""},
      {"sample",
       {.Name = "a", .Path = "/p/:sample", .Context = "shop", .Access = "public"},
       R"(invalid publication parameter ":sample")"},
      {"capital parameter",
       {.Name = "a", .Path = "/p/:Id", .Context = "shop", .Access = "public"},
       R"(invalid publication parameter ":Id")"},
      {"prototype key",
       {.Name = "a", .Path = "/p/:constructor", .Context = "shop", .Access = "public"},
       R"(invalid publication parameter ":constructor")"},
      {"repeated parameter",
       {.Name = "a", .Path = "/:id/:id", .Context = "shop", .Access = "public"},
       R"(invalid publication parameter ":id")"},
      {"no context",
       {.Name = "a", .Path = "/p/:id", .Access = "public"},
       "invalid publication context"},
      {"dotted context",
       {.Name = "a", .Path = "/p/:id", .Context = "shop.product", .Access = "public"},
       ""},
      {"bad context",
       {.Name = "a", .Path = "/p", .Context = "shop..product", .Access = "public"},
       "invalid publication context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Normalisation writes into its argument, so each case gets a registration of its own.
    RouteRegistration registration{.Route = c.route, .Owner = "o"};
    const Status got = NormalizePublishedRoute(registration);
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
  // The table sees only the returned status; the checks from here on look at what is written into
  // the registration. A caller that gets an error can't assume its registration is unchanged.
  RouteRegistration search{.Route = {.Path = "/search"}, .Owner = "o"};
  ASSERT_THAT(NormalizePublishedRoute(search), IsOk());
  EXPECT_EQ(search.Route.Access, "authenticated");
  RouteRegistration late{.Route = {.Path = "/views/"}, .Owner = "o"};
  EXPECT_FALSE(NormalizePublishedRoute(late).has_value());
  EXPECT_EQ(late.Route.Access,
            "authenticated");  // written before the failing step
}

TEST(NewRouteRegistry, SortsTheWorkedExample) {
  // Deliberately out of order. "/products/new" goes before "/products/:id" because static text
  // beats a parameter, both go before their prefix "/products", "/search" follows by text order,
  // and "/" comes last.
  const std::vector<RouteRegistration> given = {
      Named("product", "/products/:id"), Named("home", "/"), Named("search", "/search"),
      Named("new", "/products/new"), Named("products", "/products")};
  const Expected<std::vector<RouteRegistration>> registry = NewRouteRegistry(given);
  ASSERT_THAT(registry, IsOk());
  EXPECT_THAT(Paths(*registry),
              ElementsAre("/products/new", "/products/:id", "/products", "/search", "/"));
  // The same routes in the opposite order must give the same result, so matching doesn't depend on
  // who registers first.
  std::vector<RouteRegistration> reversed(given.rbegin(), given.rend());
  EXPECT_EQ(Paths(*NewRouteRegistry(reversed)), Paths(*registry));

  // "/" and "/:slug" count as overlapping with neither more specific. The message names them in
  // the order they were registered here; in matching order "/:slug" would come first.
  std::vector<RouteRegistration> slug = given;
  slug.push_back(Named("slug", "/:slug"));
  EXPECT_THAT(NewRouteRegistry(slug),
              ErrorIs(R"(overlapping publication paths "/" (v.vorn) and "/:slug" (v.vorn))"));
  // "/products/about" would match both "/products/:id" and "/:lang/about", and each has static
  // text where the other has a parameter, so neither wins. "/products/new" doesn't clash, since
  // "new" differs from "about".
  std::vector<RouteRegistration> about = given;
  about.push_back(Named("about", "/:lang/about", "w.vorn"));
  EXPECT_THAT(NewRouteRegistry(about),
              ErrorIs(R"(overlapping publication paths "/products/:id" (v.vorn) and )"
                      R"("/:lang/about" (w.vorn))"));
  // Leaves out given[1], the root. "/:slug" still overlaps "/search" and "/products", but those
  // are more specific, so the set is accepted and "/:slug" is matched last.
  std::vector<RouteRegistration> without_root = {given[0], given[2], given[3], given[4],
                                                 Named("slug", "/:slug")};
  const Expected<std::vector<RouteRegistration>> slugs = NewRouteRegistry(without_root);
  ASSERT_THAT(slugs, IsOk());
  EXPECT_THAT(Paths(*slugs),
              ElementsAre("/products/new", "/products/:id", "/products", "/search", "/:slug"));
}

TEST(NewRouteRegistry, RefusesInconsistentRegistrations) {
  RouteRegistration unowned = Named("a", "/a", "");
  RouteRegistration primary = Named("p", "/p/:id");
  // Shares the parameter name "id", the owner and the access with its primary, so that each
  // variant below differs from a valid alias in one respect.
  RouteRegistration alias = Named("q", "/shop/:id/view");
  alias.Route.AliasOf = "p";
  RouteRegistration other_owner = alias;
  other_owner.Owner = "w.vorn";
  RouteRegistration other_access = alias;
  other_access.Route.Access = "guest";
  // Names "q", which is itself an alias; a primary has to be a route that is not one.
  RouteRegistration alias_of_alias = Named("r", "/r/:id");
  alias_of_alias.Route.AliasOf = "q";
  // A valid alias by owner, access and parameters, yet "/p/p" would match both it and "/p/:id".
  // Aliases get no exemption from the overlap check.
  RouteRegistration crossing = Named("c", "/:id/p");
  crossing.Route.AliasOf = "p";
  struct Case {
    std::string name;
    std::vector<RouteRegistration> registrations;
    std::string error;
  };
  // The two unnamed built-ins show that empty names don't count as duplicates. A primary that
  // isn't in the set gets the same message as a changed policy, unlike in
  // NewRouteRegistryWithAliases, which reports it as unknown.
  const Case cases[] = {
      {"alias", {primary, alias}, ""},
      {"no owner", {unowned}, "route requires an owner"},
      {"normalisation", {Named("a", "/A")}, R"(invalid publication segment "A")"},
      {"duplicate name", {Named("a", "/a"), Named("a", "/b")}, "duplicate route name a"},
      {"unnamed built-ins",
       {{.Route = {.Path = "/search"}, .Owner = "o"},
        {.Route = {.Path = "/views/a"}, .Owner = "o"}},
       ""},
      {"same path",
       {Named("a", "/a"), Named("b", "/a", "w")},
       R"(overlapping publication paths "/a" (v.vorn) and "/a" (w))"},
      {"alias owner",
       {primary, other_owner},
       "alias q changes primary route ownership, policy or parameters"},
      {"alias access",
       {primary, other_access},
       "alias q changes primary route ownership, policy or parameters"},
      {"alias of an alias",
       {primary, alias, alias_of_alias},
       "alias r changes primary route ownership, policy or parameters"},
      {"unknown primary", {alias}, "alias q changes primary route ownership, policy or parameters"},
      {"crossing alias",
       {primary, crossing},
       R"(overlapping publication paths "/p/:id" (v.vorn) and "/:id/p" (v.vorn))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::vector<RouteRegistration>> got = NewRouteRegistry(c.registrations);
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

TEST(NewRouteRegistryWithAliases, CopiesThePrimary) {
  RouteRegistration primary = Named("p", "/p/:id");
  // Replaces the "public" set by Named, because a permission is accepted only together with
  // authenticated access.
  primary.Route.Access = "authenticated";
  primary.Route.Permission = "shop.read";
  const Expected<std::vector<RouteRegistration>> registry =
      NewRouteRegistryWithAliases({primary}, {{"q", "/shop/:id/view", "p"}});
  ASSERT_THAT(registry, IsOk());
  ASSERT_EQ(registry->size(), 2u);
  const RouteRegistration& alias = (*registry)[1];  // "/p/:id" precedes "/shop/..."
  // The alias entry supplies only name, path and primary; permission and owner must come from the
  // copied primary.
  EXPECT_EQ(alias.Route.Path, "/shop/:id/view");
  EXPECT_EQ(alias.Route.AliasOf, "p");
  EXPECT_EQ(alias.Route.Permission, "shop.read");
  EXPECT_EQ(alias.Owner, "v.vorn");
  struct Case {
    std::string name;
    std::vector<RouteAlias> aliases;
    std::string error;
  };
  // A primary is looked up among the given registrations only: "r" fails on "q" although the entry
  // for "q" stands before it. The last row passes the alias checks and is caught by the registry,
  // since the copy has the same name as its primary.
  const Case cases[] = {
      {"unknown primary", {{"q", "/q/:id", "x"}}, "alias q: unknown primary route x"},
      {"alias of an alias",
       {{"q", "/q/:id", "p"}, {"r", "/r/:id", "q"}},
       "alias r: unknown primary route q"},
      {"no name", {{"", "/q/:id", "p"}}, "alias requires a name"},
      {"parameters", {{"q", "/q/:key", "p"}}, "alias q changes route parameters"},
      {"duplicate", {{"p", "/q/:id", "p"}}, "duplicate route name p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(NewRouteRegistryWithAliases({primary}, c.aliases), ErrorIs(c.error));
  }
}

TEST(RoutePaths, CompareAndOverlap) {
  struct Case {
    std::string a, b;
    // Only `precedes` depends on the order of the two paths; the swapped pairs in the table keep
    // the other three values.
    bool precedes, same_parameters, overlap, ambiguous;
  };
  // Matching order is not the same as being more specific: "/:slug" precedes "/" and "/:a"
  // precedes "/:b", yet both pairs are ambiguous. "/a/:x" and "/:y/b" meet at "/a/b". Equal paths
  // precede each other in neither direction but are ambiguous, which is how two routes on one path
  // are refused. "/search" and "/" have the same parameters because both have none.
  const Case cases[] = {
      {"/products/new", "/products/:id", true, false, true, false},
      {"/products/:id", "/products/new", false, false, true, false},
      {"/products/:id", "/products", true, false, false, false},
      {"/a/:id/b", "/c/:id", true, true, false, false},
      {"/a/:x", "/:y/b", true, false, true, true},
      {"/a/:x", "/a/:y", true, false, true, true},
      {"/", "/:slug", false, false, true, true},
      {"/:slug", "/", true, false, true, true},
      {"/search", "/", true, true, false, false},
      {"/a", "/a", false, true, true, true},
      {"/:a", "/:b", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(RoutePrecedes(c.a, c.b), c.precedes);
    EXPECT_EQ(SameRouteParameters(c.a, c.b), c.same_parameters);
    EXPECT_EQ(RouteOverlap(c.a, c.b), c.overlap);
    EXPECT_EQ(AmbiguousRoutes(c.a, c.b), c.ambiguous);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
