/*
 * Checks that a project compiles into a release and that the release survives being written as Go
 * source. The helpers build a small shop project from catalogue and view scripts. The C++ tests
 * compile it and compare views, routes, schemas and error texts with values worked out from the
 * same project. The last two tests write Go modules under the build directory and run the Go tool
 * on them, and skip when no Go toolchain is found. Helpers that return a value report failures
 * without stopping the test, so a test asserts on what it goes on to use.
 */
#include "scripts/scommands/genc/commands/view_release.h"

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/compress/gzip.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/testing/go_check.h"
#include "scripts/appdef/app_def.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::commands {
namespace {

namespace stdfs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using viewdocument::CompiledPublication;
using viewdocument::CompiledRelease;
using viewdocument::Document;
using viewdocument::Node;
using viewdocument::PortableCatalogue;
using viewdocument::Project;
using viewdocument::Publication;
using viewdocument::PublishedRoute;
using viewdocument::View;

// The length is given because the bytes include zeros: without it the view would end at the first
// zero, after three bytes, and the StartsWith check in Decompress would compare less than the
// whole header.
constexpr std::string_view kFixedHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// A shop with a home destination, a public front, a message and an orders service with two
// methods published to MCP, one with an input and one without.
constexpr std::string_view kCatalogue = R"(catalog:define --id=shop --body=<<EOF
type:object:add --name=query --fields=<<F
add --name=text --type=short_text --required=true
F
destination:define --name=home --view=home
destination:define --name=front --view=home --path=/front --access=public
permission:define --name=read
operation:define --name=list --kind=read --result=short_text --authorization=shop.read
EOF
translations:define --body=<<EOF
message:add --key=shop.title --body=<<LOCALES
locale:add --language=en --text="TITLE"
locale:add --language=pl --text=Sklep
locale:add --language=de --text=Laden
locale:add --language=zh --text=Shop
LOCALES
EOF
service:define --name=orders --doc="Orders" --body=<<EOF
implementation:use --name=impl --go-package=example.com/orders --go-name=Orders --web-module=./orders --web-name=orders --mock-module=./orders.mock --mock-name=ordersMock
method:add --name=find --kind=read --input=shop.query --output=short_text --doc="Find orders" --body="mcp:publish --name=find_orders --scopes=orders:read"
method:add --name=all --kind=read --output=short_text --doc="All orders" --body="mcp:publish --name=all_orders --scopes=orders:read"
EOF
)";

// The shop catalogue with `title` as the English text of its message.
PortableCatalogue Catalogue(std::string_view title = "Shop <front> & more") {
  PortableCatalogue catalogue;
  std::string source(kCatalogue);
  // 5 is the length of the placeholder. The search is case-sensitive, so the earlier key
  // shop.title is not mistaken for it. The title lands inside a double-quoted option, so it must
  // not contain a double quote itself.
  source.replace(source.find("TITLE"), 5, title);
  EXPECT_THAT(viewdocument::ParsePortableCatalogue(source, {}, nullptr, true, catalogue), IsOk());
  return catalogue;
}

PublishedRoute Route(std::string name, std::string path, std::string access) {
  // A route with parameters names the context they come from.
  std::string context = path.find(':') == std::string::npos ? "" : "shop.order";
  return PublishedRoute{.Name = std::move(name), .Path = std::move(path), .Context = std::move(context),
                        .Access = std::move(access)};
}

// The portable view `id` compiled against `catalogue`, its one screen holding a text node.
View PortableView(std::string id, const PortableCatalogue& catalogue, std::vector<PublishedRoute> routes) {
  // The id in this script is a placeholder that is overwritten after parsing, so one source serves
  // for views of different names. The destination and the message key must exist in the catalogue
  // passed in, which holds for anything Catalogue() returns.
  const std::string source =
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
      "context:use --destination=shop.front\n"
      "screen:add --id=main --body=<<S\n"
      "text:set --role=title --key=shop.title\n"
      "content:set --body=<<C\n"
      "component:add --id=greeting --type=core.text --body=<<T\n"
      "text:set --role=content --key=shop.title\n"
      "T\n"
      "C\n"
      "S\n"
      "EOF\n";
  Expected<View> view = viewdocument::ParsePortable(source, catalogue, {});
  EXPECT_THAT(view, IsOk());
  // The expectation above only records a failure, so an empty view is returned here rather than
  // dereferencing an Expected that holds an error.
  if (!view) return View{};
  view->ID = std::move(id);
  // The publication is attached after parsing, because the script itself declares no routes.
  view->Publication = Publication{.Routes = std::move(routes)};
  return std::move(*view);
}

// A one-screen tree document whose root holds `children`.
Document TreeDocument(std::vector<Node> children, std::string root_type = "page") {
  Node root{.ID = "r", .Type = std::move(root_type)};
  // The children go into a named slot of the root, so an empty list still leaves a "children" slot
  // present.
  root.Slots["children"] = std::move(children);
  return Document{.Version = 1, .Screens = {{.ID = "s", .Title = "S", .Root = std::move(root)}}};
}

Node Instance(const std::string& component) {
  // The component is referred to by its view ID in the component_id property, not by its file
  // name. Instance("card") has the node ID "icard" and leads to the "card" entry expected in the
  // legacy view's Components.
  return Node{.ID = "i" + component, .Type = "instance", .Props = {{"component_id", json::Value(component)}}};
}

View LegacyView(std::string id, Document document, std::vector<PublishedRoute> routes) {
  // The document comes without a portable part, which is what makes the view a legacy one: its
  // document is not cut, and a public or guest route on it is an error.
  return View{.ID = std::move(id), .Kind = "mockup", .Title = "Legacy", .Document = std::move(document),
              .Publication = Publication{.Routes = std::move(routes)}};
}

// orders: portable, at /orders (authenticated) and /orders/:id (guest), compiled against the
// release's catalogue; other: portable, compiled against a catalogue that differs; legacy: a
// tree view using the component card.
Project ShopProject() {
  Project project;
  const PortableCatalogue catalogue = Catalogue();
  // The release and the orders view are given the same catalogue, so its text recurs inside the
  // orders document and can be cut out. The other view below is parsed against a catalogue with a
  // different title, so its text does not match.
  project.Runtime.emplace().Portable = catalogue;
  // The card has no publication: it reaches the release only as a component of the legacy view,
  // not as a view of its own.
  project.Files = {
      {"herd/views/card.view.vorn",
       View{.ID = "card", .Kind = "component", .Title = "Card", .Document = TreeDocument({}, "section")}},
      {"herd/views/legacy.view.vorn",
       LegacyView("legacy", TreeDocument({Instance("card")}), {Route("legacy", "/legacy", "authenticated")})},
      {"herd/views/orders.view.vorn",
       PortableView("orders", catalogue,
                    {Route("orders", "/orders", "authenticated"), Route("order", "/orders/:id", "guest")})},
      {"herd/views/other.view.vorn",
       PortableView("other", Catalogue("Another shop"),
                    {Route("other", "/other", "authenticated")})},
  };
  return project;
}

std::string JsonText(const Document& document) {
  Expected<json::Value> value = viewdocument::ToJson(document);
  // A failed conversion gives an empty string, which then shows up as a mismatch in the caller's
  // comparison as well.
  EXPECT_THAT(value, IsOk());
  return value ? json::WriteCompact(*value) : std::string();
}

// A compressed text as Debian's base64 decodes it, which must be one gzip stream with the
// fixed header, inflated.
std::string Decompress(const std::string& text) {
  // Decoding with an external program keeps the check independent of the project's own base64
  // code; a wrong alphabet or wrong padding would not be hidden by a matching decoder.
  process::PosixProcessLauncher launcher;
  process::Command command;
  command.program = "base64";
  command.args = {"-d"};
  command.stdin_from = process::StringInput{text};
  const Expected<process::Result> decoded = launcher.Run(Context::Background(), command);
  // EXPECT is used rather than ASSERT because a fatal assertion returns without a value and so
  // cannot stand in a function that returns a string.
  EXPECT_THAT(decoded, IsOk());
  if (!decoded) return {};
  EXPECT_THAT(decoded->captured_stdout, StartsWith(kFixedHeader));
  Expected<std::string> out = compress::Gunzip(decoded->captured_stdout, 1 << 26);
  EXPECT_THAT(out, IsOk());
  return out ? *out : std::string();
}

const CompiledPublication* Find(const CompiledRelease& release, std::string_view id) {
  // The pointer returned points into release.Views, so it is valid only while the caller's release
  // is alive and unchanged. The tests therefore keep the release in a local variable before they
  // call this.
  for (const CompiledPublication& view : release.Views) {
    if (view.ID == id) return &view;
  }
  ADD_FAILURE() << "no view " << id;
  return nullptr;
}

TEST(CompileRelease, CutsTheSharedCatalogueAndCompressesEachDocument) {
  const Project project = ShopProject();
  const Expected<CompiledRelease> release = CompileRelease(project);
  ASSERT_THAT(release, IsOk());
  Expected<json::Value> catalogue = viewdocument::ToJson(*project.Runtime->Portable);
  ASSERT_THAT(catalogue, IsOk());
  // This must be the same compact form that the compiler cuts out; any difference in spacing or
  // key order would make the reassembled text below differ from the document.
  const std::string shared = json::WriteCompact(*catalogue);

  struct Case {
    std::string id;
    std::string file;
    bool cut;
  };
  const Case cases[] = {
      {"orders", "herd/views/orders.view.vorn", true},
      {"other", "herd/views/other.view.vorn", false},    // its embedded catalogue differs
      {"legacy", "herd/views/legacy.view.vorn", false},  // not portable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CompiledPublication* view = Find(*release, c.id);
    ASSERT_NE(view, nullptr);
    // The expected values are read from the source project rather than written out here, so the
    // fixture can change without changing this loop.
    const View& source = project.Files.at(c.file);
    EXPECT_EQ(view->ArtifactID, source.ArtifactID);
    EXPECT_EQ(view->Kind, source.Kind);
    EXPECT_EQ(view->Title, source.Title);
    EXPECT_EQ(view->Publication, *source.Publication);
    const std::string prefix = Decompress(view->Document.Prefix);
    const std::string want = JsonText(source.Document);
    // An uncut view carries its whole document in Prefix. Suffix is then an empty string and not a
    // compressed empty text, so it must not be passed to Decompress.
    if (!c.cut) {
      EXPECT_EQ(view->Document.Suffix, "");
      EXPECT_EQ(prefix, want);
      continue;
    }
    // The cut falls right after the colon, so the catalogue value itself is in neither half.
    // Prefix and Suffix are two separate gzip streams, each inflated on its own, and prefix,
    // shared text and suffix joined in that order must give the document byte for byte.
    EXPECT_THAT(prefix, EndsWith("\"catalogue\":"));
    EXPECT_EQ(prefix + shared + Decompress(view->Document.Suffix), want);
  }
  // Components is plain JSON keyed by the component's view ID, neither gzip nor base64, so it is
  // compared directly. The orders view uses no component documents and has an empty string here,
  // not "{}".
  EXPECT_EQ(Find(*release, "legacy")->Components,
            "{\"card\":" + JsonText(project.Files.at("herd/views/card.view.vorn").Document) + "}");
  EXPECT_EQ(Find(*release, "orders")->Components, "");
}

TEST(CompileRelease, PublicProjectionOnlyWithAPublicOrGuestRoute) {
  const Expected<CompiledRelease> release = CompileRelease(ShopProject());
  ASSERT_THAT(release, IsOk());
  const CompiledPublication* orders = Find(*release, "orders");
  ASSERT_NE(orders, nullptr);
  // One matching route is enough: /orders needs authentication, but /orders/:id is open to guests,
  // so the whole view gets a projection.
  ASSERT_TRUE(orders->Public.has_value());
  // The projection's runtime catalogue holds only its portable catalogue.
  Expected<json::Value> runtime = json::Parse(orders->Public->Runtime);
  ASSERT_THAT(runtime, IsOk());
  ASSERT_NE(runtime->Find("portable"), nullptr);
  // The operations key is still written when there is nothing in it, so its presence is asserted
  // before its value is read as an empty object.
  ASSERT_NE(runtime->Find("operations"), nullptr);
  EXPECT_EQ(json::WriteCompact(*runtime->Find("operations")), "{}");
  EXPECT_THAT(json::Parse(orders->Public->Document), IsOk());
  // Both of these views have a single authenticated route. The legacy view could not have a
  // projection at all, since a public route on it fails the compilation.
  EXPECT_FALSE(Find(*release, "other")->Public.has_value());
  EXPECT_FALSE(Find(*release, "legacy")->Public.has_value());
}

TEST(CompileRelease, RoutesInMatchingOrderWithTheirOwners) {
  const Expected<CompiledRelease> release = CompileRelease(ShopProject());
  ASSERT_THAT(release, IsOk());
  std::vector<std::pair<std::string, std::string>> routes;
  for (const protocol::RouteRegistration& r : release->Routes) routes.emplace_back(r.Route.Path, r.Owner);
  // The longer /orders/:id precedes /orders, yet the one-segment /legacy comes before both, so the
  // number of segments alone does not decide the order. The owner is the view's ID, which is how
  // two routes of one view both name "orders".
  EXPECT_THAT(routes, ElementsAre(Pair("/legacy", "legacy"), Pair("/orders/:id", "orders"),
                                  Pair("/orders", "orders"), Pair("/other", "other")));

  // The static two-segment route, then the parameter one, then the one-segment route, whatever
  // the order of the views.
  Project project;
  // An empty runtime catalogue is enough to publish legacy views. Leaving out the portable part is
  // also what the last expectation of this test relies on.
  project.Runtime.emplace();
  project.Files = {
      {"herd/views/a.view.vorn", LegacyView("a", TreeDocument({}), {Route("a", "/shop", "authenticated")})},
      {"herd/views/b.view.vorn", LegacyView("b", TreeDocument({}), {Route("b", "/shop/:id", "authenticated")})},
      {"herd/views/c.view.vorn", LegacyView("c", TreeDocument({}), {Route("c", "/shop/new", "authenticated")})},
  };
  const Expected<CompiledRelease> three = CompileRelease(project);
  ASSERT_THAT(three, IsOk());
  // In file order the owners would be a, b, c. The expected c, b, a can therefore come only from
  // sorting the routes, not from the order in which the views were visited.
  std::vector<std::string> owners;
  for (const protocol::RouteRegistration& r : three->Routes) owners.push_back(r.Owner);
  EXPECT_THAT(owners, ElementsAre("c", "b", "a"));
  // Without a portable catalogue there are no schemas at all.
  EXPECT_FALSE(three->MCPMethodSchemas.has_value());
}

TEST(CompileRelease, SchemasOfMcpMethodsWithAnInput) {
  const Expected<CompiledRelease> release = CompileRelease(ShopProject());
  ASSERT_THAT(release, IsOk());
  ASSERT_TRUE(release->MCPMethodSchemas.has_value());
  // The service publishes two methods, but orders.all has no input type and so gets no entry.
  EXPECT_EQ(release->MCPMethodSchemas->size(), 1u);
  const auto schema = release->MCPMethodSchemas->find("orders.find");
  ASSERT_NE(schema, release->MCPMethodSchemas->end());
  EXPECT_EQ(schema->second.at("type").Encode(), "\"object\"");
  // The field is required because shop.query declares text with --required=true; the values are
  // compared as encoded JSON, hence the escaped quotes.
  EXPECT_EQ(schema->second.at("required").Encode(), "[\"text\"]");

  // A portable catalogue without MCP methods: present and empty.
  Project project;
  // The inner emplace creates an empty portable catalogue. That differs from having none: the
  // schema map must then exist with no entries, whereas without the catalogue it is absent.
  project.Runtime.emplace().Portable.emplace();
  const Expected<CompiledRelease> bare = CompileRelease(project);
  ASSERT_THAT(bare, IsOk());
  ASSERT_TRUE(bare->MCPMethodSchemas.has_value());
  EXPECT_TRUE(bare->MCPMethodSchemas->empty());
}

TEST(CompileRelease, Failures) {
  EXPECT_THAT(CompileRelease(Project{}), ErrorIs("publication requires a runtime catalogue"));
  Project project;
  project.Runtime.emplace();
  // The first route alone would compile. The guest route is what requires a projection, so the
  // error shows that all routes are examined and not just the first one. The prefix is the view's
  // ID, not its file path.
  project.Files = {{"herd/views/l.view.vorn",
                    LegacyView("legacy", TreeDocument({}),
                               {Route("l", "/l", "authenticated"), Route("m", "/m", "guest")})}};
  EXPECT_THAT(CompileRelease(project), ErrorIs("legacy: renderer projection requires portable-ui"));
}

TEST(CompileRelease, ConcurrentCallsAgree) {
  const Project project = ShopProject();
  // Joins the compressed texts of the views in release order, so a difference in order, in cutting
  // or in the compressed bytes makes two results unequal.
  const auto documents = [](const CompiledRelease& release) {
    std::string out;
    for (const CompiledPublication& view : release.Views) {
      out += view.Document.Prefix + "|" + view.Document.Suffix + "|" + view.Components + "\n";
    }
    return out;
  };
  const Expected<CompiledRelease> first = CompileRelease(project);
  ASSERT_THAT(first, IsOk());
  // The vector has its full size before a thread starts and each thread writes only to its own
  // element, so no lock is needed. Growing it inside the threads would move the strings while
  // others write to them.
  std::vector<std::string> got(4);
  {
    // A jthread joins when it is destroyed, so the end of this inner block waits for the four
    // threads. The comparison after the block relies on that.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The index is captured by value because the loop goes on changing it; everything else is
      // shared by reference and outlives the threads.
      threads.emplace_back([&, i] {
        const Expected<CompiledRelease> release = CompileRelease(project);
        // A failed compilation leaves its element empty, which the comparison below reports as a
        // difference.
        if (release) got[i] = documents(*release);
      });
    }
  }
  for (const std::string& text : got) EXPECT_EQ(text, documents(*first));
}

TEST(ReleaseImportPath, PlacesSourceDirectoriesBelowTheirModules) {
  const std::string tool(appdef::kToolModulePath);
  const std::string core(appdef::kCoreLibraryModulePath);
  struct Case {
    std::string_view package;
    std::string want;
  };
  // The prefixes include the slash: "apps/x" merely begins with the letters "app" and stays as it
  // is. In the other cases the directory is kept in full after the module path, so
  // "app/typecontract" keeps its "app/".
  const Case cases[] = {
      {"scripts/viewdocument", tool + "/scripts/viewdocument"},
      {"scripts/gencommon/gencode/gentypes", tool + "/scripts/gencommon/gencode/gentypes"},
      {"app/typecontract", core + "/app/typecontract"},
      {"app/methodtransport/protocol", core + "/app/methodtransport/protocol"},
      {"example.test/lib/shapes", "example.test/lib/shapes"},
      {"apps/x", "apps/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    EXPECT_EQ(ReleaseImportPath(c.package), c.want);
  }
}

TEST(GoRelease, WritesTheCompiledReleaseWithItsImports) {
  const Expected<GoLiteralSource> got = GoRelease(ShopProject());
  ASSERT_THAT(got, IsOk());
  const std::string tool(appdef::kToolModulePath);
  const std::string core(appdef::kCoreLibraryModulePath);
  // Only the packages the release reaches, sorted by path.
  EXPECT_THAT(got->Imports,
              ElementsAre(GoLiteralImport{"protocol", core + "/app/methodtransport/protocol"},
                          GoLiteralImport{"typecontract", core + "/app/typecontract"},
                          GoLiteralImport{"modeldocument", tool + "/scripts/modeldocument"},
                          GoLiteralImport{"viewdocument", tool + "/scripts/viewdocument"}));
  EXPECT_THAT(got->Expression,
              StartsWith("viewdocument.CompiledRelease{\nRuntime: viewdocument.RuntimeCatalogue{\n"));
  // The leading & shows that an optional record is written as a Go pointer. The surrounding
  // newlines tie each match to a line of its own in the literal.
  EXPECT_THAT(got->Expression, HasSubstr("\nMCP: &protocol.MethodMCP{\n"));
  EXPECT_THAT(got->Expression, HasSubstr("\nPublic: &viewdocument.CompiledPublicProjection{\n"));

  // The same release on every call.
  const Expected<GoLiteralSource> again = GoRelease(ShopProject());
  // The second release comes from a newly built project, so equal text also means that no address
  // or other per-object value enters the literal.
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Expression, got->Expression);
}

TEST(GoRelease, Failures) {
  EXPECT_THAT(GoRelease(Project{}), ErrorIs("publication requires a runtime catalogue"));
  Project project;
  project.Runtime.emplace();
  // The view's only route is a guest one, so the failure arises while compiling, before a literal
  // is written, and GoRelease must pass it on with its text unchanged.
  project.Files = {{"herd/views/l.view.vorn",
                    LegacyView("legacy", TreeDocument({}), {Route("m", "/m", "guest")})}};
  EXPECT_THAT(GoRelease(project), ErrorIs("legacy: renderer projection requires portable-ui"));
}

// The stand-in modules of testdata/releasemodule: the records a release names, in the packages
// of the tool's module and of the core library's, each written as its definition gives it.
std::vector<testing::GoReplace> StandInModules() {
  return {{std::string(appdef::kCoreLibraryModulePath), "./core"},
          {std::string(appdef::kToolModulePath), "./tool"}};
}

std::map<std::string, std::string> StandInTokens() {
  return {{"@CORE_MODULE@", std::string(appdef::kCoreLibraryModulePath)},
          {"@TOOL_MODULE@", std::string(appdef::kToolModulePath)}};
}

// The release literal in a throw-away module of the build tree, beside the stand-in packages,
// checked with go vet and a Go test of what it holds.
TEST(GoRelease, CompilesAndHoldsTheReleaseInGo) {
  const Expected<GoLiteralSource> release = GoRelease(ShopProject());
  ASSERT_THAT(release, IsOk());

  const stdfs::path work = stdfs::path(VORN_BINARY_DIR) / "go-release";
  // Only the module directory is removed, so files of an earlier run cannot take part in the
  // build, while the cache beside it is kept for the next run.
  stdfs::remove_all(work / "module");
  testing::GoCheck check{.dir = work / "module", .module = "example.test/release",
                         .replaces = StandInModules(), .cache = work / "cache"};
  // The empty prefix puts the whole tree at the module root, which brings core and tool to the
  // places named by StandInModules.
  testing::AddTree(check, stdfs::path(VORN_SOURCE_DIR) / "testdata/releasemodule", "",
                   StandInTokens());
  std::string source = "package release\n\nimport (\n";
  // Each import is given its explicit name because the expression qualifies types with that name.
  // Go rejects unused imports, so an entry in the list that the literal does not need fails the
  // build too.
  for (const GoLiteralImport& import : release->Imports) {
    source += "\t" + import.Name + " \"" + import.Path + "\"\n";
  }
  source += ")\n\nvar Release = " + release->Expression + "\n";
  check.files["release.go"] = source;

  process::PosixProcessLauncher launcher;
  const Expected<testing::GoCheckResult> checked = testing::RunGoCheck(launcher, check);
  ASSERT_THAT(checked, IsOk());
  // A missing toolchain is reported as a result and not as an error, so the assertion above still
  // catches a check that could not be run.
  if (!checked->go_found) GTEST_SKIP() << "no Go toolchain";
  EXPECT_EQ(checked->exit_code, 0) << checked->output;
}

// Every record a release reaches, as its binding hands it to the literal writer (field names,
// Go kinds, order), set in Go on the stand-in written from the record's definition: keyed, so
// each name exists and takes that kind, and unkeyed, so the fields are the same, no more, in
// the same order. Whatever the fixture leaves empty is checked too.
TEST(GoRelease, RecordBindingsMatchTheirGoRecords) {
  // A worklist of types still to visit, starting at the release itself. Field types are added as
  // they are found, so the walk reaches the records that can be named from the release, including
  // those the shop fixture leaves empty.
  std::vector<const gotemplate::Type*> pending{gotemplate::TypeOf<CompiledRelease>()};
  std::set<const gotemplate::Type*> seen;
  std::map<std::string, std::string> imports;
  std::vector<std::string> records;
  std::string literals;
  const auto go_name = [&](const gotemplate::Type& type) {
    Expected<GoLiteralSource> named = GoTypeName(type, ReleaseImportPath);
    EXPECT_THAT(named, IsOk());
    // Falling back to "any" lets the walk finish after a type that cannot be named; the failure is
    // already recorded by the expectation.
    if (!named) return std::string("any");
    for (const GoLiteralImport& import : named->Imports) imports[import.Name] = import.Path;
    return named->Expression;
  };
  while (!pending.empty()) {
    const gotemplate::Type* type = pending.back();
    pending.pop_back();
    // Types are compared by address. Skipping one already seen keeps a record from being written
    // twice and ends the walk for types that contain themselves through a slice, pointer or map.
    if (!seen.insert(type).second) continue;
    // Containers get no literal of their own; they only lead on to their element types, and maps
    // to their key types as well.
    if (type->kind == gotemplate::Kind::kSlice || type->kind == gotemplate::Kind::kPointer) {
      pending.push_back(type->elem());
    } else if (type->kind == gotemplate::Kind::kMap) {
      pending.push_back(type->key());
      pending.push_back(type->elem());
    }
    if (type->kind != gotemplate::Kind::kStruct) continue;
    const std::string record = go_name(*type);
    records.push_back(record);
    // The field getters need an object to read from. A zero record is enough, because only the
    // type of each value is used and not its content.
    const gotemplate::Value zero = type->Zero();
    std::string keyed;
    std::string unkeyed;
    for (const gotemplate::FieldInfo& field : type->record()->fields) {
      const gotemplate::Value value = field.get(zero.object(), zero.owner());
      // A decoded JSON member reads as a nil interface when empty.
      const gotemplate::Type* kind =
          value.type() == nullptr ? gotemplate::InterfaceType() : value.type();
      pending.push_back(kind);
      // In Go, *new(T) is a zero value of any type T, so one form serves strings, slices, maps and
      // structs alike. A string field Name adds "Name: *new(string), " to the keyed text and
      // "*new(string), " to the unkeyed one.
      const std::string zero_of = "*new(" + go_name(*kind) + "), ";
      keyed += field.name + ": " + zero_of;
      unkeyed += zero_of;
    }
    literals += "\t" + record + "{" + keyed + "},\n\t" + record + "{" + unkeyed + "},\n";
  }
  // The walk takes the latest type first, so the order in which records turn up depends on their
  // fields; sorting makes the list comparable.
  std::sort(records.begin(), records.end());
  EXPECT_THAT(records,
              ElementsAre("gentypes.TypeColumn", "gentypes.TypeExtension", "gentypes.ValueField",
                          "modeldocument.TypeDescription", "protocol.MethodContainer",
                          "protocol.MethodContract", "protocol.MethodExample",
                          "protocol.MethodImplementation", "protocol.MethodMCP",
                          "protocol.MethodTransport", "protocol.MethodWeb",
                          "protocol.PublishedRoute", "protocol.RouteRegistration",
                          "typecontract.Column", "typecontract.Constraint", "typecontract.Field",
                          "typecontract.Implementation", "typecontract.Option",
                          "typecontract.Presentation", "typecontract.Storage", "typecontract.Type",
                          "viewdocument.CompiledDocument", "viewdocument.CompiledPublicProjection",
                          "viewdocument.CompiledPublication", "viewdocument.CompiledRelease",
                          "viewdocument.PortableCatalogue", "viewdocument.PortableComponent",
                          "viewdocument.PortableDestination", "viewdocument.PortableMessage",
                          "viewdocument.PortableModelValue", "viewdocument.PortableOperation",
                          "viewdocument.Publication", "viewdocument.RuntimeCatalogue",
                          "viewdocument.RuntimeOperation", "viewdocument.RuntimeOutlet",
                          "viewdocument.TransportProvider"));

  std::string source = "package records\n\nimport (\n";
  // The map holds each package once, under the name used in the literals, however many records
  // come from it.
  for (const auto& [name, path] : imports) source += "\t" + name + " \"" + path + "\"\n";
  source += ")\n\nvar _ = []any{\n" + literals + "}\n";
  // The directory differs from that of the test above, so neither test deletes the other's module
  // when both run at once.
  const stdfs::path work = stdfs::path(VORN_BINARY_DIR) / "go-release-records";
  stdfs::remove_all(work / "module");
  testing::GoCheck check{.dir = work / "module", .module = "example.test/records",
                         .replaces = StandInModules(),
                         .files = {{"records.go", source}},
                         // Unkeyed literals of imported records are the point here.
                         .commands = {{"vet", "-composites=false", "./..."}},
                         .cache = work / "cache"};
  const stdfs::path stand_ins = stdfs::path(VORN_SOURCE_DIR) / "testdata/releasemodule";
  testing::AddTree(check, stand_ins / "core", "core", StandInTokens());
  testing::AddTree(check, stand_ins / "tool", "tool", StandInTokens());
  process::PosixProcessLauncher launcher;
  const Expected<testing::GoCheckResult> checked = testing::RunGoCheck(launcher, check);
  ASSERT_THAT(checked, IsOk());
  if (!checked->go_found) GTEST_SKIP() << "no Go toolchain";
  // The generated source is printed with the output, since the positions in the Go messages refer
  // to it.
  EXPECT_EQ(checked->exit_code, 0) << checked->output << source;
}

}  // namespace
}  // namespace vorn::commands
