/*
 * Tests catalogue merging, area projection, regexp error texts and the assignment of views to
 * areas. Small builders make the input records, and Services and AreasSummary flatten results to
 * text, so that one comparison covers content, order and access together. The regexp test compares
 * with the answers of a Go program and is skipped when that program is unavailable; the others
 * work on records built in memory.
 */
#include "scripts/scommands/genc/commands/view_areas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
using viewdocument::PortableCatalogue;

// Each method gets the service's Doc, so after a merge a method's Doc tells which side it came
// from. The Name is fixed, so a caller storing the service under another key has to rename it.
protocol::MethodContainer Service(std::string doc, std::initializer_list<const char*> methods) {
  protocol::MethodContainer service{.Name = "orders", .Kind = "service", .Doc = std::move(doc)};
  for (const char* method : methods) {
    // `doc` has been moved from by now, so the text is read back from the service.
    service.Methods[method] = protocol::MethodContract{.Name = method, .Doc = service.Doc};
  }
  return service;
}

// "name doc: method(doc) ..." per service.
std::string Services(const PortableCatalogue& catalogue) {
  // The expected texts rely on both maps being walked in key order: billing before orders, find
  // before list before save.
  std::string out;
  for (const auto& [name, service] : catalogue.Services) {
    out += name + " " + service.Doc + ":";
    for (const auto& [key, method] : service.Methods) out += " " + key + "(" + method.Doc + ")";
    out += "\n";
  }
  return out;
}

TEST(MergeAreaCatalogue, ReplacesByKeyAndUnitesServiceMethods) {
  PortableCatalogue into;
  into.Components["shop.map"] = {.WebName = "Earlier"};
  into.Components["shop.kept"] = {.WebName = "Kept"};
  into.Types.Put({.ID = "shop.code", .Kind = "short_text"});
  into.Transports["upload"] = {.Kind = "upload", .WebName = "Earlier"};
  // `list` is on both sides, `find` only here and `save` only in the later service, which covers
  // the three ways a method can enter the union.
  into.Services["orders"] = Service("first", {"find", "list"});

  PortableCatalogue from;
  from.Components["shop.map"] = {.WebName = "Later"};
  from.Types.Put({.ID = "shop.code", .Kind = "simple", .Base = "short_text"});
  from.Transports["upload"] = {.Kind = "upload", .WebName = "Later"};
  from.Services["orders"] = Service("second", {"list", "save"});
  from.Services["billing"] = Service("new", {"pay"});
  from.Services["billing"].Name = "billing";

  MergeAreaCatalogue(into, from);
  EXPECT_EQ(into.Components.at("shop.map").WebName, "Later");
  EXPECT_EQ(into.Components.at("shop.kept").WebName, "Kept");
  // The later type differs in Kind and Base, so finding "simple" shows that the entry was
  // replaced.
  EXPECT_EQ(into.Types.Find("shop.code")->Kind, "simple");
  EXPECT_EQ(into.Transports.at("upload").WebName, "Later");
  // orders shows both rules at once: its own Doc is "second", yet list keeps "first".
  EXPECT_EQ(Services(into),
            "billing new: pay(new)\n"
            "orders second: find(first) list(first) save(second)\n");
}

TEST(AreaProjection, HoldsOnlyTheAreaCatalogue) {
  auto project = std::make_shared<viewdocument::Project>();
  project->Files["herd/views/a.view.vorn"] = viewdocument::View{.ID = "a"};
  // shop.map and the context below are the entries that must be gone from the projection while the
  // source project keeps them.
  PortableCatalogue full;
  full.Components["shop.map"] = {.WebModule = "./map", .WebName = "Map"};
  project->Runtime = viewdocument::RuntimeCatalogue{.Portable = full};
  project->Runtime->Contexts["shop"] = "shop.context";
  // View "a" has no portable document, so AreaProjection skips it and the result has to equal the
  // default catalogue exactly.
  const ViewArea legacy{.Name = "site", .Views = {SelectedView{.View = {.ID = "a"}}}};
  const ViewTemplateData data{.Project = project, .Selected = legacy.Views, .Areas = {legacy}};

  const Expected<ViewTemplateData> projected = AreaProjection(data, legacy);
  ASSERT_THAT(projected, IsOk());
  // A reference into `projected`, which has to stay alive for the checks below.
  const viewdocument::RuntimeCatalogue& runtime = *projected->Project->Runtime;
  EXPECT_EQ(runtime.Portable, viewdocument::NewPortableCatalogue());
  EXPECT_TRUE(runtime.Contexts.empty());
  EXPECT_EQ(projected->Project->Files.size(), 1U);
  EXPECT_EQ(projected->Selected.size(), 1U);
  EXPECT_EQ(projected->Areas.size(), 1U);
  // The input shares its project pointer, so this would fail if the projection edited the project
  // in place.
  EXPECT_EQ(data.Project->Runtime->Portable->Components.count("shop.map"), 1U);
  const Expected<std::vector<PortableComponentImport>> imports = AreaRegistryImports(data, legacy);
  ASSERT_THAT(imports, IsOk());
  EXPECT_TRUE(imports->empty());

  // A portable view whose renderer projection fails fails the projection with its error.
  viewdocument::View broken{.ID = "broken"};
  // A non-null document takes the view past the first skip in AreaProjection and into
  // WebDefinition, which is where the error arises.
  broken.Document.Portable = std::make_shared<viewdocument::PortableDocument>();
  const ViewArea failing{.Name = "admin", .Views = {SelectedView{.View = broken}}};
  EXPECT_THAT(AreaProjection(data, failing), ErrorContains("missing accessible context for view broken"));
  EXPECT_THAT(AreaRegistryValidators(data, failing), ErrorContains("missing accessible context for view broken"));
}


// The expressions project authors get wrong most often, and a few that compile.
const char* const kRegexpMistakes[] = {
    "(",        ")",           "[a",      "*",           "a**",      "a{1001}",  "x{2}{3}",
    "\\",       "ab\\",        "\\q",     "[z-a]",       "(?P<>a)",  "(?i",      "(?z)",
    "[[:foo:]]", "a++",        "\xff",    "a\xff\x62(", "a|*",         "(?P=n)",   "(a",       "a)",
    "+a",       "?",           "a{2,1}",  "[]",          "[^]",      "(?P<n",    "x*?*",
    "\\pX",     "\\p{Foo}",    "[\\d-z]", "^site-",      "^(admin|staff)-", "a{,5}", "(?<n>a)",
    "\\8",      "\\x{110000}", "a{1000}", "(?P<n>a)(?P<m>b)", "[a-\\d]",
};

TEST(CompileGoRegexp, ErrorsMatchGo) {
  const Expected<std::string> oracle = gosem::oracle::BuildOracle(
      std::string(VORN_SOURCE_DIR) + "/testdata/regexp_oracle/main.go",
      std::string(VORN_BINARY_DIR) + "/regexp_oracle", "regexp_oracle");
  // Only a failed precondition skips the test; any other build error fails it at the assertion
  // below.
  if (!oracle && oracle.error().code() == ErrorCode::kFailedPrecondition) {
    GTEST_SKIP() << "no go program: " << oracle.error().message();
  }
  ASSERT_THAT(oracle, IsOk());
  std::vector<std::string> args;
  // The expressions hold backslashes and raw bytes such as 0xff, so they are passed escaped, and
  // the answers are unescaped before comparison.
  for (const char* expression : kRegexpMistakes) args.push_back(gosem::oracle::Escape(expression));
  const Expected<std::vector<std::string>> answers = gosem::oracle::RunOracle(*oracle, args);
  ASSERT_THAT(answers, IsOk());
  // Has to hold before the loop, which pairs expression i with answer i by index.
  ASSERT_EQ(answers->size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    SCOPED_TRACE(args[i]);
    const Expected<std::shared_ptr<const re2::RE2>> compiled = CompileGoRegexp(kRegexpMistakes[i]);
    // An expression that compiles is compared as "ok", so a pattern accepted by one side and
    // refused by the other fails too.
    EXPECT_EQ(compiled ? "ok" : compiled.error().message(),
              gosem::oracle::Unescape((*answers)[i]));
  }
}

protocol::PublishedRoute Route(std::string access) {
  // Braced initializers run left to right, so Path is built from `access` before the move empties
  // it.
  return {.Path = "/" + access, .Access = std::move(access)};
}

SelectedView Selected(std::string id, std::vector<protocol::PublishedRoute> routes) {
  // `routes` must not be empty, because the first one is read as the view's main route.
  return SelectedView{.View = {.ID = std::move(id)}, .Route = routes.front(), .Routes = routes};
}

// Gives the state that area:add leaves behind, public and without views, but without its check on
// the name. A pattern that does not compile trips the check instead of giving an error to compare.
ViewArea Declared(std::string name, std::string_view match) {
  Expected<std::shared_ptr<const re2::RE2>> compiled = CompileGoRegexp(match);
  VORN_CHECK(compiled.has_value(), "test pattern does not compile");
  return ViewArea{.Name = std::move(name), .Public = true, .match = std::move(*compiled)};
}

// "area public: view view" per area, then "view=area" per selected view.
std::string AreasSummary(const ViewTemplateData& data) {
  // The area's copies and the selection are printed separately, so an Area set on only one of them
  // shows up.
  std::string out;
  for (const ViewArea& area : data.Areas) {
    out += area.Name + (area.Public ? " public:" : " private:");
    for (const SelectedView& view : area.Views) out += " " + view.View.ID + "=" + view.Area;
    out += "\n";
  }
  for (const SelectedView& view : data.Selected) out += view.View.ID + "=" + view.Area + " ";
  return out;
}

TEST(AssignViewsToAreas, MatchesAnywhereOnceAndDropsEmptyAreas) {
  // admin-users closes its area with one authenticated route, and admin-audit, which is public and
  // comes later, must not open it again. site-home has two open routes and leaves its area public.
  const std::vector<SelectedView> selected = {
      Selected("site-home", {Route("public"), Route("guest")}),
      Selected("admin-users", {Route("authenticated")}),
      Selected("site-login", {Route("guest")}),
      Selected("admin-audit", {Route("public")}),
  };
  // `result` holds the summary when the assignment succeeds and the error message when it fails.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> areas;
    std::string result;
  } cases[] = {
      {"two areas; one private route makes its area private",
       {{"admin", "^admin-"}, {"unused", "^nothing$"}, {"site", "^site-"}},
       "admin private: admin-users=admin admin-audit=admin\n"
       "site public: site-home=site site-login=site\n"
       "site-home=site admin-users=admin site-login=site admin-audit=admin "},
      {"an unanchored pattern matches inside the ID", {{"all", "-"}},
       "all private: site-home=all admin-users=all site-login=all admin-audit=all\n"
       "site-home=all admin-users=all site-login=all admin-audit=all "},
      {"two areas match one view", {{"site", "site"}, {"home", "home"}},
       R"(view "site-home" matches multiple client areas)"},
      {"a view without an area", {{"site", "^site-"}}, R"(view "admin-users" has no client area)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, because the assignment writes Area into the selected views.
    ViewTemplateData data{.Selected = selected};
    std::vector<ViewArea> declared;
    for (const auto& [name, match] : c.areas) declared.push_back(Declared(name, match));
    const Status status = AssignViewsToAreas(data, std::move(declared));
    EXPECT_EQ(status ? AreasSummary(data) : status.error().message(), c.result);
  }
}

}  // namespace
}  // namespace vorn::commands
