/*
 * Checks the view selection, the gen:views:load command and the import functions in three ways.
 * Selection scripts run through RunViewSelection on a small project built in memory, and the
 * result is flattened to text by Summary. Recipe lines run gen:views:load on a project on disk,
 * and the rendered files are read back after WaitErrors. Component imports, validators and
 * registry modules are computed from portable views built node by node over ShopCatalogue, and
 * Imports turns either the list or the error into one string to compare.
 */
#include "scripts/scommands/genc/commands/views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/scommands/genc/commands/view_areas.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::commands {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// The access defaults to a value that is neither "public" nor "guest", so a test has to ask for an
// open route explicitly.
protocol::PublishedRoute Route(std::string path, std::string access = "authenticated") {
  return {.Path = std::move(path), .Access = std::move(access)};
}

// Sets the publication even when `routes` is empty, which keeps "published with no route" distinct
// from "not published". The view gets no portable document, so the import tests also use it as
// their legacy view.
viewdocument::View Published(std::string id, std::vector<protocol::PublishedRoute> routes) {
  viewdocument::View view{.ID = std::move(id)};
  view.Publication = viewdocument::Publication{.Routes = std::move(routes)};
  return view;
}

// Four views: two published ones (their keys out of ID order), one without a publication and
// one whose publication has no route.
std::shared_ptr<const viewdocument::Project> SelectionProject() {
  auto project = std::make_shared<viewdocument::Project>();
  // Added before a.view.vorn, while view:use-all is expected to list a.view.vorn first: the order
  // of insertion must not show in the selection. The routes are in publication order, which
  // view:use-all has to keep.
  project->Files["herd/views/b.view.vorn"] =
      Published("orders", {Route("/orders"), Route("/orders/:id", "guest")});
  project->Files["herd/views/a.view.vorn"] = Published("customers", {Route("/customers")});
  // No publication at all: view:use must report this view as not found, although its ID exists in
  // the project.
  project->Files["herd/views/c.view.vorn"] = viewdocument::View{.ID = "draft"};
  // A publication with an empty route list: view:use-all must leave this view out without failing.
  project->Files["herd/views/d.view.vorn"] = Published("empty", {});
  return project;
}

// "id file route [routes]" per selected view, one line each.
std::string Summary(const ViewTemplateData& data) {
  // Route is printed apart from Routes so that a wrong first route shows up. Selecting /orders/:id
  // and then /orders gives "orders herd/views/b.view.vorn /orders/:id [/orders/:id /orders]". An
  // empty selection gives an empty string.
  std::string out;
  for (const SelectedView& view : data.Selected) {
    out += view.View.ID + " " + view.File + " " + view.Route.Path + " [";
    for (std::size_t i = 0; i < view.Routes.size(); ++i) {
      out += (i > 0 ? " " : "") + view.Routes[i].Path;
    }
    out += "]\n";
  }
  return out;
}

// Each script runs as a whole, and a failing case is judged by its error alone; what the selection
// holds after a failure is not checked.
TEST(ViewSelection, EdgeCases) {
  const struct {
    std::string name;
    std::string script;
    std::string error;  // empty: the script succeeds with `selected`
    // Expected text in the format of Summary; read only when `error` is empty.
    std::string selected;
  } cases[] = {
      {"nothing", "", "", ""},
      {"one route", "view:use --id=orders --path=/orders/:id", "",
       "orders herd/views/b.view.vorn /orders/:id [/orders/:id]\n"},
      {"two routes of one view in order",
       "view:use --id=orders --path=/orders/:id\nview:use --id=customers --path=/customers\n"
       "view:use --id=orders --path=/orders",
       "",
       "orders herd/views/b.view.vorn /orders/:id [/orders/:id /orders]\n"
       "customers herd/views/a.view.vorn /customers [/customers]\n"},
      {"all in file order, views without routes skipped", "view:use-all", "",
       "customers herd/views/a.view.vorn /customers [/customers]\n"
       "orders herd/views/b.view.vorn /orders [/orders /orders/:id]\n"},
      {"the same route twice",
       "view:use --id=orders --path=/orders\nview:use --id=orders --path=/orders",
       R"(view "orders" path "/orders" is already selected)", ""},
      {"use then use-all", "view:use --id=orders --path=/orders\nview:use-all",
       "view:use-all must be the only view selection", ""},
      {"use-all then use", "view:use-all\nview:use --id=orders --path=/orders",
       "view:use-all must be the only view selection", ""},
      {"use-all twice", "view:use-all\nview:use-all",
       "view:use-all must be the only view selection", ""},
      {"a view without a publication", "view:use --id=draft --path=/draft",
       R"(published view "draft" not found in herd/views)", ""},
      {"an unknown view", "view:use --id=nope --path=/x",
       R"(published view "nope" not found in herd/views)", ""},
      {"a path compared byte for byte", "view:use --id=orders --path=/orders/",
       R"(herd/views/b.view.vorn: "/orders/" is not a published path)", ""},
      {"use without a path", "view:use --id=orders", "view:use requires --id and --path", ""},
      {"use with a positional argument", "view:use --id=orders --path=/orders x",
       "view:use requires --id and --path", ""},
      {"use-all with an argument", "view:use-all x", "view:use-all takes no arguments", ""},
      {"use-all with an option", "view:use-all --id=orders", "view:use-all takes no arguments", ""},
      {"built-in script commands", "flow:if --test=eq --left=a --right=a --then=view:use-all", "",
       "customers herd/views/a.view.vorn /customers [/customers]\n"
       "orders herd/views/b.view.vorn /orders [/orders /orders/:id]\n"},
  };
  const Context ctx = Context::Background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a record of its own: the selection and the select_all mark stay in `data`,
    // so a reused record would make later cases fail with "view:use-all must be the only view
    // selection" or "already selected".
    ViewTemplateData data{.Project = SelectionProject()};
    const Status status = RunViewSelection(ctx, terminal::testing::RealOutside(), data, c.script);
    if (c.error.empty()) {
      // A fatal assertion returns from the whole test, so the cases after an unexpected error do
      // not run; a mismatch in the checks below lets the loop go on.
      ASSERT_THAT(status, IsOk());
      EXPECT_EQ(Summary(data), c.selected);
    } else {
      EXPECT_THAT(status, ErrorContains(c.error));
    }
  }
}

// The fixture project of the view-driven generator copied into the test project.
class ViewsLoadTest : public RecipeProjectTest {
 protected:
  void SetUp() override {
    // The base class sets up its project before the fixture is copied into root_.
    RecipeProjectTest::SetUp();
    const stdfs::path fixture = stdfs::path(VORN_SOURCE_DIR) / "../testdata/views_project";
    // The contents of the fixture directory land directly in root_, not in a subdirectory. Without
    // an overwrite option the copy throws when a file of the same name already exists there, so
    // the base set-up and the fixture must not share file names.
    stdfs::copy(fixture, root_, stdfs::copy_options::recursive);
  }
};

// Covers refusals at three stages: the command's own options, the areas file and the selection,
// and the nested recipe. The last cases show that the nested terminal knows neither gen:gen nor
// gen:views:load, so loads cannot be nested.
TEST_F(ViewsLoadTest, RefusesBadOptions) {
  auto rt = Project();
  // One message serves four mistakes: no output root, neither body nor script, both of them, and a
  // stray positional argument.
  const std::string usage =
      "gen:views:load requires --out-root and exactly one of --body and --script";
  const struct {
    std::string line;
    // A part of the message is enough; the missing areas file is recognised by its name alone,
    // because the rest of that message is not fixed here.
    std::string error;
  } cases[] = {
      {"gen:views:load --body=x", usage},
      {"gen:views:load --out-root=web", usage},
      {"gen:views:load --out-root=web --body=x --script=y.vorn", usage},
      {"gen:views:load --out-root=web --body=x extra", usage},
      {"gen:views:load --out-root=. --body=x", R"(invalid generator output root ".")"},
      {"gen:views:load --out-root=a/../.. --body=x", R"(invalid generator output root "a/../..")"},
      {"gen:views:load --out-root=/abs --body=x", R"(invalid generator output root "/abs")"},
      {"gen:views:load --out-root=../up --body=x", R"(invalid generator output root "../up")"},
      {"gen:views:load --out-root=web --script=recipe.txt",
       R"(expected a project-relative .vorn script, got "recipe.txt")"},
      {"gen:views:load --out-root=web --body=x --areas=herd/areas.txt",
       "expected a project-relative client area .vorn file"},
      {"gen:views:load --out-root=web --body=x --areas=/herd/areas.vorn",
       "expected a project-relative client area .vorn file"},
      {"gen:views:load --out-root=web --body=x --areas=herd/areas.vorn.d/x",
       "expected a project-relative client area .vorn file"},
      {"gen:views:load --out-root=web --body=x --areas=../areas.vorn",
       R"(generated path "../areas.vorn" must stay inside the project)"},
      {"gen:views:load --out-root=web --body=x --areas=herd/missing.vorn", "missing.vorn"},
      {"gen:views:load --out-root=web --select='view:use --id=nope --path=/x' --body=x",
       R"(published view "nope" not found in herd/views)"},
      {"gen:views:load --out-root=web --body='gen:force --body=x --out=../x'",
       R"(output path "x" escapes application path "web")"},
      {"gen:views:load --out-root=web --body='gen:gen --body=x --out=y'", "Unknown command: gen:gen"},
      {"gen:views:load --out-root=web --body='gen:views:load --out-root=w --body=x'",
       "Unknown command: gen:views:load"},
  };
  // The cases share one runtime, so a refused line must leave it able to run the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Lines(*rt, c.line), ErrorContains(c.error));
  }
  EXPECT_EQ(WaitErrors(), "");
  // Checked once after the whole table: no refused line may leave the output root behind, not even
  // those whose nested recipe started and then failed.
  EXPECT_FALSE(Exists("web"));
  // The command must be registered on the main recipe terminal, as the lookup result is
  // dereferenced directly. The text pins the description and --areas as the first flag listed.
  EXPECT_THAT(rt->terminal()->FindCommand("gen:views:load")->Doc(),
              HasSubstr("Description: Load project views for generator templates\n\nFlags:\n"
                        "  --areas              project-relative Vorn file assigning views to "
                        "client areas (string)\n"));
}

TEST_F(ViewsLoadTest, BodyRendersBelowTheProjectRoot) {
  // Prints the first route's path once and then the access of every route, so a view with two
  // routes shows one path and two access words.
  Write("herd/gen/templates/names.tmpl",
        "{{ range .Views.Selected }}{{ .ID }} {{ .File }} {{ .Route.Path }}{{ range .Routes }} "
        "{{ .Access }}{{ end }}\n{{ end }}");
  // Lies in a file to exercise --script; its output has no separator, so a second selected view
  // would run into "report" and be noticed.
  Write("herd/views_recipe.vorn",
        "gen:force --body='{{ range .Views.Selected }}{{ .ID }}{{ end }}' --out=one.txt\n");
  auto rt = Project();
  // Three loads in one recipe, each with its own selection: one view through a script file, all
  // views with an output root that reduces from "sub/../web" to "web", and no selection at all.
  // Results from one load must not reach the next.
  ASSERT_THAT(Lines(*rt,
                    "gen:views:load --out-root=script --script=herd/views_recipe.vorn "
                    "--select='view:use --id=report --path=/report'\n"
                    "gen:views:load --out-root=sub/../web --select=view:use-all "
                    "--body='gen:force --tmpl names.tmpl --out names.txt'\n"
                    "gen:views:load --out-root=empty --body='gen:force --body=\"{{ len "
                    ".Views.Selected }} {{ len .Views.Areas }} {{ .Model.OutDir }}\" --out n.txt'"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  // The orders view has two routes; the first is the guest one, so its path is printed and "guest"
  // comes before "authenticated".
  EXPECT_EQ(Read("web/names.txt"),
            "customers herd/views/customers.view.vorn /customers authenticated\n"
            "orders herd/views/orders.view.vorn /orders/:id guest authenticated\n"
            "report herd/views/report.view.vorn /report authenticated\n");
  // Without --select both lists are empty and rendering still works. OutDir keeps the value "app"
  // although the file itself is written below "empty".
  EXPECT_EQ(Read("empty/n.txt"), "0 0 app");
  EXPECT_EQ(Read("script/one.txt"), "report");
  // The output root counts from the project root, not from the application directory that plain
  // gen:force writes to.
  EXPECT_FALSE(Exists("app/web"));
}

// The selection fails before the nested recipe starts, so never.txt is not rendered, while the
// render that the earlier line queued still has to finish.
TEST_F(ViewsLoadTest, FailureRunsNoNestedRecipeAndKeepsQueuedRenders) {
  Write("herd/gen/templates/queued.tmpl", "queued");
  auto rt = Project();
  EXPECT_THAT(Lines(*rt, "gen:force --tmpl queued.tmpl --out queued.txt\n"
                         "gen:views:load --out-root=web --select='view:use --id=nope --path=/x' "
                         "--body='gen:force --body=x --out=never.txt'"),
              ErrorContains(R"(published view "nope" not found in herd/views)"));
  // The failing line has already reported its error through Lines; the queued render itself must
  // add none.
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_EQ(Read("app/queued.txt"), "queued");
  EXPECT_FALSE(Exists("web"));
}

// A method's error fails the template that calls it.
TEST_F(ViewsLoadTest, MethodErrorsFailTheirTemplate) {
  // The failure comes back as the status of the gen:views:load line itself, so this test does not
  // look for it in WaitErrors.
  auto rt = Project();
  const struct {
    std::string call;
    std::string error;
  } cases[] = {
      {"{{ range .Views.Selected }}{{ .AngularLayout \"x\" }}{{ end }}",
       "error calling AngularLayout: missing platform template fragment screen-preamble"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The nested recipe is passed as a here-document because the template call contains double
    // quotes and is itself wrapped in single quotes.
    const Status status =
        Lines(*rt, "gen:views:load --out-root=web --select=view:use-all --body=<<END\n"
                   "gen:force --body='" + c.call + "' --out=x.txt\nEND\n");
    EXPECT_THAT(status, ErrorContains(c.error));
  }
}

TEST_F(ViewsLoadTest, WebDataOfTheFixtureViews) {
  // Each view line holds, between colons, the ID, the component views with their screen counts,
  // the runtime data, two adjacent counts of imports and validators, and the ID of the web
  // definition. The final line covers the functions that take no view.
  Write("herd/gen/templates/web.tmpl",
        "{{ range .Views.Selected }}{{ .ID }}:"
        "{{ range $id, $doc := $.Views.Components . }}{{ $id }}={{ len $doc.Screens }}{{ end }}:"
        "{{ if ($.Views.WebRuntime .).Portable }}portable{{ end }}"
        "{{ len ($.Views.WebRuntime .).Contexts }}:"
        "{{ len ($.Views.PortableImports .) }}{{ len ($.Views.PortableValidators .) }}:"
        "{{ ($.Views.WebDefinition .).ID }}\n{{ end }}"
        "{{ len .Views.Catalogue }} {{ $last := \"\" }}"
        "{{ range (index .Views.Catalogue 0).Properties }}{{ $last = . }}{{ end }}{{ $last }} "
        "{{ if .Views.LegacyRuntime.Portable }}portable{{ else }}legacy{{ end }} "
        "{{ if .Views.Project.Runtime.Portable }}kept{{ end }} "
        "{{ len .Views.PortableRegistryImports }} {{ len .Views.PortableRegistryValidators }}");
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:views:load --out-root=web --select=view:use-all "
                         "--body='gen:force --tmpl web.tmpl --out web.txt'"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  // Only report uses a component view, "badge", which has one screen. "00" is zero imports and
  // zero validators. In the last line, "legacy" and "kept" together show that LegacyRuntime drops
  // the portable part from its result while the project's own catalogue keeps it.
  EXPECT_EQ(Read("web/web.txt"),
            "customers::0:00:customers\n"
            "orders::0:00:orders\n"
            "report:badge=1:0:00:report\n"
            "66 model_bindings legacy kept 0 0");
}

// Sixteen renders of one template read the same selection and project; a write to the shared
// records during rendering could make their outputs differ.
TEST_F(ViewsLoadTest, ConcurrentRendersAgree) {
  Write("herd/gen/templates/all.tmpl",
        "{{ range .Views.Selected }}{{ .ID }}{{ range .Routes }} {{ .Path }}{{ end }} "
        "{{ .Document.Format }} {{ len $.Views.Project.Files }}\n{{ end }}");
  std::string body;
  for (int i = 0; i < 16; ++i) {
    body += "gen:force --tmpl all.tmpl --out out" + std::to_string(i) + ".txt\n";
  }
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:views:load --out-root=web --select=view:use-all --body=<<END\n" +
                             body + "END\n"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  const std::string first = Read("web/out0.txt");
  // Pins the content of the reference file first, since sixteen equally empty outputs would also
  // agree. It also shows the publication order of the two routes.
  EXPECT_THAT(first, HasSubstr("orders /orders/:id /orders portable-ui/1.0"));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(Read("web/out" + std::to_string(i) + ".txt"), first);
}


// ---- component imports and registry modules ---------------------------------------------------

using viewdocument::PortableCatalogue;
using viewdocument::PortableNode;

std::shared_ptr<PortableNode> Node(std::string type, std::vector<std::shared_ptr<PortableNode>>
                                                         children = {}) {
  auto node = std::make_shared<PortableNode>();
  // Has to come before `type` and `children` are moved from. A leaf of shop.map gets "shop.map0"
  // and a stack with two children "core.stack2", so equal leaves share an ID.
  node->ID = type + std::to_string(children.size());
  node->Type = std::move(type);
  if (!children.empty()) node->Slots["children"] = std::move(children);
  return node;
}

// A field names no custom component itself; an import can arise only from the presentations of its
// value type in the given mode.
std::shared_ptr<PortableNode> Field(std::string value_type, std::string mode = "edit") {
  auto node = Node("field");
  node->ValueType = std::move(value_type);
  node->Mode = std::move(mode);
  return node;
}

typecontract::Type ContractType(std::string id, std::string kind) {
  return typecontract::Type{.ID = std::move(id), .Kind = std::move(kind)};
}

// A catalogue of custom components over these types: shop.address (an object presented by
// the core object field) whose city presents with shop.city-picker in edit mode only;
// shop.tree holds itself; shop.money is an implemented type with a validator.
PortableCatalogue ShopCatalogue() {
  PortableCatalogue catalogue;
  typecontract::Type address = ContractType("shop.address", "object");
  address.Fields = {{.Name = "street", .Type = "short_text"}, {.Name = "city", .Type = "shop.city"}};
  typecontract::Type city = ContractType("shop.city", "simple");
  city.Base = "short_text";
  // There is no "display" entry, so the same field gives one import in edit mode and none in
  // display mode.
  city.Presentations["edit"] = {.Component = "shop.city-picker", .ValueProperty = "value"};
  typecontract::Type tree = ContractType("shop.tree", "object");
  // The first field refers back to the type itself, so a search that did not remember visited
  // types would not end. The second leads through shop.address to shop.city.
  tree.Fields = {{.Name = "child", .Type = "shop.tree"}, {.Name = "at", .Type = "shop.address"}};
  typecontract::Type money = ContractType("shop.money", "implemented");
  money.Base = "number";
  money.Implementation = typecontract::Implementation{.TSModule = "./money", .TSSchema = "Money"};
  for (typecontract::Type type : {address, city, tree, money}) catalogue.Types.Put(type);
  // The four components share one module and one exported name, so the expected lines differ only
  // in id and alias.
  for (const char* id : {"shop.city-picker", "shop.map", "shop.badge", "shop.rating"}) {
    catalogue.Components[id] = {.WebModule = "./components", .WebName = "Shop"};
  }
  // Has no module or name, yet a node of this type must not fail: core components need no Web
  // implementation.
  catalogue.Components["core.stack"] = {};
  return catalogue;
}

viewdocument::View PortableView(std::string id, std::vector<std::shared_ptr<PortableNode>> nodes,
                                PortableCatalogue catalogue = ShopCatalogue()) {
  auto document = std::make_shared<viewdocument::PortableDocument>();
  document->Format = std::string(viewdocument::kPortableFormat);
  document->Catalogue = std::move(catalogue);
  document->Screens.push_back({.ID = "main", .Content = std::move(nodes)});
  viewdocument::View view{.ID = std::move(id)};
  // Copied before the next line moves `document` away; after the move the pointer would be null.
  view.Document.Format = document->Format;
  view.Document.Portable = std::move(document);
  return view;
}

// "ID Name Module Alias" per import, one line each; the error's message instead.
std::string Imports(const Expected<std::vector<PortableComponentImport>>& imports) {
  // Returning the message lets one expected string in a table stand for success or failure. An
  // empty list gives "", which a failure with a message cannot match.
  if (!imports) return imports.error().message();
  std::string out;
  for (const PortableComponentImport& i : *imports) {
    out += i.ID + " " + i.Name + " " + i.Module + " " + i.Alias + "\n";
  }
  return out;
}

TEST(PortableImports, NodesFieldsAndTypes) {
  // The node type is a core one, so shop.rating can enter the imports only through the node's own
  // presentation.
  auto presented = Node("core.text");
  presented->Presentation = std::make_shared<typecontract::Presentation>(
      typecontract::Presentation{.Component = "shop.rating"});
  const struct {
    std::string name;
    std::vector<std::shared_ptr<PortableNode>> nodes;
    std::string imports;
  } cases[] = {
      {"a core node and a display field of a core-presented type", {Node("core.text"),
        Field("shop.address", "display")}, ""},
      {"a nested field's custom component behind a core-presented object",
       {Field("shop.address")},
       "shop.city-picker Shop ./components PortableComponent0\n"},
      {"a recursive type visited once per mode", {Field("shop.tree"), Field("shop.tree", "display")},
       "shop.city-picker Shop ./components PortableComponent0\n"},
      {"aliases by sorted id, not by use; slots walked; presentations of nodes",
       {Node("shop.map"), Node("core.stack", {Node("shop.badge"), presented})},
       "shop.badge Shop ./components PortableComponent0\n"
       "shop.map Shop ./components PortableComponent1\n"
       "shop.rating Shop ./components PortableComponent2\n"},
      {"a component the catalogue lacks", {Node("shop.badge"), Node("shop.unknown")},
       "missing Web implementation for component shop.unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For shop.tree in both modes, the edit search goes from tree to address to city and finds
    // shop.city-picker, and the display search finds nothing, which leaves one import with alias
    // number 0.
    EXPECT_EQ(Imports(PortableImports(PortableView("v", c.nodes))), c.imports);
  }

  PortableCatalogue unusable = ShopCatalogue();
  // The hyphens break the rule of UsableExportedName: the module is present, but the name cannot
  // be imported.
  unusable.Components["shop.map"].WebName = "not-a-name";
  EXPECT_EQ(Imports(PortableImports(PortableView("v", {Node("shop.map")}, unusable))),
            "missing Web implementation for component shop.map");
  // Replaces the whole entry, so the name is now usable and the module is empty; either defect
  // must give the same error.
  unusable.Components["shop.map"] = {.WebName = "Map"};
  EXPECT_EQ(Imports(PortableImports(PortableView("v", {Node("shop.map")}, unusable))),
            "missing Web implementation for component shop.map");
  EXPECT_EQ(Imports(PortableImports(Published("legacy", {}))), "");
}

TEST(PortableValidators, ImplementedTypesInIdOrder) {
  PortableCatalogue catalogue = ShopCatalogue();
  typecontract::Type code = ContractType("shop.code", "implemented");
  // A package specifier and a name starting with "$" are both valid and must be passed on
  // unchanged. By sorted id shop.code comes before shop.money, although it is added later.
  code.Implementation = typecontract::Implementation{.TSModule = "@acme/codes", .TSSchema = "$Code"};
  catalogue.Types.Put(code);
  catalogue.Types.Put(ContractType("shop.bare", "implemented"));  // no implementation: skipped
  EXPECT_EQ(Imports(PortableValidators(PortableView("v", {}, catalogue))),
            "shop.code $Code @acme/codes PortableTypeSchema0\n"
            "shop.money Money ./money PortableTypeSchema1\n");
  // The first value lacks the module; the second has one, but its name starts with a digit.
  for (const typecontract::Implementation& bad :
       {typecontract::Implementation{.TSSchema = "Code"},
        typecontract::Implementation{.TSModule = "./codes", .TSSchema = "1Code"}}) {
    code.Implementation = bad;
    // Puts the type again under the same id, replacing the earlier definition. shop.money stays
    // valid, so one bad type is enough to fail the whole list.
    catalogue.Types.Put(code);
    EXPECT_EQ(Imports(PortableValidators(PortableView("v", {}, catalogue))),
              "missing Web type validator shop.code");
  }
  EXPECT_EQ(Imports(PortableValidators(Published("legacy", {}))), "");
}

// Views a and b use shop.map and only a uses shop.badge; both have the project's catalogue,
// which adds shop.unused that no view uses. A legacy view and a nested view ID stay out of
// the owners or climb further.
ViewTemplateData RegistryProject(std::string_view module, std::string_view validator_module) {
  PortableCatalogue catalogue = ShopCatalogue();
  for (auto& [id, component] : catalogue.Components) {
    // Core components keep their empty module, so the registry tests also show that these are left
    // out rather than reported.
    if (!id.starts_with("core.")) component.WebModule = std::string(module);
  }
  // Added after the loop with a name of its own, so its line can be told apart from the other
  // components.
  catalogue.Components["shop.unused"] = {.WebModule = std::string(module), .WebName = "Unused"};
  // Needs shop.money with its implementation already set, as ShopCatalogue does; at() throws if
  // the type is absent.
  catalogue.Types.types().at("shop.money").Implementation->TSModule = std::string(validator_module);
  auto project = std::make_shared<viewdocument::Project>();
  // The catalogue is copied into both views and the runtime after the changes above, so all three
  // hold the same modules.
  project->Files["herd/views/a.view.vorn"] =
      PortableView("a", {Node("shop.map"), Node("shop.badge")}, catalogue);
  project->Files["herd/views/b.view.vorn"] = PortableView("b", {Node("shop.map")}, catalogue);
  project->Files["herd/views/c.view.vorn"] = Published("legacy", {});
  project->Runtime = viewdocument::RuntimeCatalogue{.Portable = catalogue};
  return ViewTemplateData{.Project = project};
}

TEST(RegistryModule, OwnersAndSpecifiers) {
  const struct {
    std::string module;
    std::string component;
    std::string result;
  } cases[] = {
      {"./badge", "shop.badge", "./a/badge"},
      {"./map", "shop.map", "registry module ./map depends on the view directory; use a shared "
                            "path or package import"},
      {"./unused", "shop.unused", "registry module needs a view owner: __view__/unused"},
      {"../shared/badge", "shop.badge", "./shared/badge"},
      {"../shared/map", "shop.map", "./shared/map"},
      {"../shared/unused", "shop.unused", "./shared/unused"},
      {"../../up", "shop.badge", "../up"},
      {".", "shop.badge", "./a"},
      {"./schemas", "", "registry module ./schemas depends on the view directory; use a shared "
                        "path or package import"},
      {"@acme/ui", "shop.map", "@acme/ui"},
      {"widgets/map", "", "widgets/map"},
  };
  // The modules given here do not decide the results, since each case passes its own specifier;
  // the project supplies the owners.
  const ViewTemplateData data = RegistryProject("./x", "./y");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + " " + c.component);
    const Expected<std::string> module = RegistryModule(data, c.module, c.component);
    EXPECT_EQ(module ? *module : module.error().message(), c.result);
  }
  // Without any portable view, every relative specifier has no owner.
  EXPECT_EQ(RegistryModule(ViewTemplateData{.Project = SelectionProject()}, "../x", "").value_or(""),
            "./x");
}

TEST(PortableRegistry, ImportsAndValidatorsOfTheProjectCatalogue) {
  // core.stack sorts before shop.badge but takes no number, so the aliases start at 0 with the
  // first custom component. shop.unused is listed although no view uses it.
  EXPECT_EQ(Imports(PortableRegistryImports(RegistryProject("@acme/ui", "@acme/types"))),
            "shop.badge Shop @acme/ui PortableRegistryComponent0\n"
            "shop.city-picker Shop @acme/ui PortableRegistryComponent1\n"
            "shop.map Shop @acme/ui PortableRegistryComponent2\n"
            "shop.rating Shop @acme/ui PortableRegistryComponent3\n"
            "shop.unused Unused @acme/ui PortableRegistryComponent4\n");
  // shop.city-picker, shop.rating and shop.unused have no owner, yet "../ui" leaves the view
  // directory, so they resolve to the same "./ui" as the owned ones.
  EXPECT_EQ(Imports(PortableRegistryImports(RegistryProject("../ui", "@acme/types"))),
            "shop.badge Shop ./ui PortableRegistryComponent0\n"
            "shop.city-picker Shop ./ui PortableRegistryComponent1\n"
            "shop.map Shop ./ui PortableRegistryComponent2\n"
            "shop.rating Shop ./ui PortableRegistryComponent3\n"
            "shop.unused Unused ./ui PortableRegistryComponent4\n");
  // shop.badge still resolves through view a. The next id, shop.city-picker, has no owner and
  // stops the list before shop.map could report its two owners.
  EXPECT_EQ(Imports(PortableRegistryImports(RegistryProject("./ui", "@acme/types"))),
            "registry module needs a view owner: __view__/ui");
  // Every portable view counts as an owner of a validator, so a and b both resolve "../types" to
  // "types", while "./types" below resolves apart and fails.
  EXPECT_EQ(Imports(PortableRegistryValidators(RegistryProject("@acme/ui", "../types"))),
            "shop.money Money ./types PortableTypeSchema0\n");
  EXPECT_EQ(Imports(PortableRegistryValidators(RegistryProject("@acme/ui", "./types"))),
            "registry module ./types depends on the view directory; use a shared path or "
            "package import");
  // No runtime catalogue, or one without a portable catalogue: nothing to import.
  const ViewTemplateData legacy{.Project = SelectionProject()};
  EXPECT_EQ(Imports(PortableRegistryImports(legacy)), "");
  EXPECT_EQ(Imports(PortableRegistryValidators(legacy)), "");
  auto runtime_only = std::make_shared<viewdocument::Project>();
  // Creates a runtime catalogue whose portable part is unset, which must be treated like having no
  // runtime at all.
  runtime_only->Runtime.emplace();
  EXPECT_EQ(Imports(PortableRegistryImports(ViewTemplateData{.Project = runtime_only})), "");
}

}  // namespace
}  // namespace vorn::commands
