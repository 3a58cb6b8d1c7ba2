/*
 * Checks the TypeScript that MethodClients writes for a whole project and AreaMethodClients for
 * one area of views. The MethodClients tests build a catalogue in memory, wrap it with DataWith
 * and compare the returned text or error. The ClientFilesTest tests write recipes and templates
 * into a project on disk, then either run a recipe and read the files it wrote or load the project
 * and call the generators directly. Where typescript is installed, TypeScriptProject also compiles
 * the generated text and runs it under node. The golden files under kTestdata fix the full output,
 * so a change of generated text has to be made there too.
 */
#include "scripts/scommands/genc/commands/method_templates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/fs/resolve.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/project_load.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using viewdocument::PortableCatalogue;

const stdfs::path kTestdata = stdfs::path(VORN_SOURCE_DIR) / "testdata";

// Builds an object type from its fields alone; a field that does not set Required or Nullable
// keeps the default of the Field struct.
typecontract::Type Object(std::string id, std::vector<typecontract::Field> fields) {
  return {.ID = std::move(id), .Kind = "object", .Fields = std::move(fields)};
}

// A method published on the Web, with access "authenticated" and kind "read". Without a transport
// argument Transport stays unset, which is a different input from a "json" transport that names no
// provider; the catalogue below holds both.
protocol::MethodContract WebMethod(std::string name, std::string input, std::string output,
                                   std::optional<protocol::MethodTransport> transport = {}) {
  return {.Name = std::move(name),
          .Kind = "read",
          .Input = std::move(input),
          .Output = std::move(output),
          .Doc = "Runs it.",
          .Web = protocol::MethodWeb{.Access = "authenticated"},
          .Transport = std::move(transport)};
}

// Leaves Web unset, so the method is published over MCP alone. The tests use it to show that such
// a method brings nothing into the client file.
protocol::MethodContract McpMethod(std::string name) {
  return {.Name = std::move(name), .Kind = "read", .Output = "shop.code",
          .MCP = protocol::MethodMCP{.Name = "tool"}};
}

// The name is copied three times (container, implementation, Go package), so it is not moved,
// while the live and mock names are used once and are. For "orders" the Go package becomes
// "app/orders".
protocol::MethodContainer Service(std::string name, std::string live, std::string mock,
                                  std::vector<protocol::MethodContract> methods) {
  protocol::MethodContainer service{
      .Name = name,
      .Kind = "service",
      .Implementation = {.Name = name,
                         .GoPackage = "app/" + name,
                         .GoName = "Service",
                         .WebModule = "@fixture/impl",
                         .WebName = std::move(live),
                         .MockModule = "@fixture/impl",
                         .MockName = std::move(mock)}};
  for (protocol::MethodContract& method : methods) {
    // The key is copied out before the method is moved, because the name is needed both as the map
    // key and inside the stored value. A second method of the same name would be dropped, as
    // emplace keeps the first.
    std::string key = method.Name;
    service.Methods.emplace(std::move(key), std::move(method));
  }
  return service;
}

// Live and mock implementations share one module and differ by exported name, so an import in the
// generated text shows by its name which of the two was taken.
viewdocument::TransportProvider Provider(std::string kind, std::string live, std::string mock) {
  return {.Kind = std::move(kind),
          .WebModule = "@fixture/impl",
          .WebName = std::move(live),
          .MockModule = "@fixture/impl",
          .MockName = std::move(mock)};
}

// Two client services (orders with every kind of transport, billing), one service that only
// publishes over MCP, three delivery providers and one no method uses, and types for each row
// of the Value mapping, among them a chain 41 types deep and a type that holds itself.
PortableCatalogue ClientCatalogue() {
  PortableCatalogue c;
  // A reference into the catalogue, so each Put below fills c itself.
  typecontract::Registry& types = c.Types;
  types.Put({.ID = "short_text", .Kind = "text"});
  types.Put({.ID = "shop.code", .Kind = "simple", .Base = "short_text"});
  types.Put({.ID = "shop.meta", .Kind = "json"});
  types.Put({.ID = "shop.empty", .Kind = "object"});
  types.Put({.ID = "shop.status",
             .Kind = "enum",
             .Options = {{.Value = "open", .LabelKey = "status.open"},
                         {.Value = "closed", .LabelKey = "status.closed"}}});
  types.Put(Object("shop.line", {{.Name = "qty", .Type = "quantity", .Required = true},
                                 {.Name = "status", .Type = "shop.status"}}));
  types.Put({.ID = "shop.lines", .Kind = "list", .ElementType = "shop.line"});
  types.Put(Object("shop.order", {{.Name = "id", .Type = "short_text", .Required = true},
                                  {.Name = "note", .Type = "short_text", .Nullable = true},
                                  {.Name = "lines", .Type = "shop.lines", .Required = true}}));
  types.Put(Object("shop.query", {{.Name = "text", .Type = "short_text", .Required = true}}));
  // The list names shop.tree before that type is put, and shop.tree has a field of this list type.
  // This closes the loop tree, children, trees, tree that the generator must get through without
  // endless recursion.
  types.Put({.ID = "shop.trees", .Kind = "list", .ElementType = "shop.tree"});
  types.Put(Object("shop.tree", {{.Name = "children", .Type = "shop.trees"}}));
  // Each type points to the next: deep.0 to deep.1 and so on up to deep.39, which points to
  // deep.40. That last one is added after the loop with a plain bool field, so the chain has 41
  // types and an end.
  for (int i = 0; i < 40; ++i) {
    types.Put(Object("deep." + std::to_string(i),
                     {{.Name = "next", .Type = "deep." + std::to_string(i + 1), .Required = true}}));
  }
  types.Put(Object("deep.40", {{.Name = "end", .Type = "bool", .Required = true}}));

  protocol::MethodContract get = WebMethod("get", "shop.query", "shop.order");
  // The text holds a comment end on purpose: copied as it is into a doc comment, it would close
  // the comment early and leave the rest as code.
  get.Doc = "Reads one order. */ still inside";
  // A JSON method that names a provider, unlike "plain" below, which has the same kind and none.
  // Web can be dereferenced in the next step because WebMethod sets it.
  protocol::MethodContract place =
      WebMethod("place", "shop.order", "shop.order", protocol::MethodTransport{"json", "relay.json"});
  place.Web->Resolve = "receipt";
  // The braced list copies get and place, so their Doc and Resolve have to be set before this
  // point; a later edit would not reach the catalogue.
  c.Services["orders"] = Service(
      "orders", "ordersLive", "ordersMock",
      {get, WebMethod("list", "", "shop.lines"), place,
       WebMethod("plain", "", "shop.code", protocol::MethodTransport{.Kind = "json"}),
       WebMethod("upload", "shop.order", "shop.code",
                 protocol::MethodTransport{.Kind = "upload", .Provider = "files.blob"}),
       WebMethod("watch", "", "shop.status",
                 protocol::MethodTransport{
                     .Kind = "subscription", .Provider = "feed.stream", .Event = "shop.status"}),
       McpMethod("export")});
  c.Services["billing"] =
      Service("billing", "billingLive", "billingMock", {WebMethod("total", "", "integer")});
  c.Services["tools"] = Service("tools", "toolsLive", "toolsMock", {McpMethod("sync")});
  c.Transports["relay.json"] = Provider("json", "relayLive", "relayMock");
  c.Transports["files.blob"] = Provider("upload", "blobLive", "blobMock");
  c.Transports["feed.stream"] = Provider("subscription", "streamLive", "streamMock");
  // No method names this provider, so it must neither be imported nor checked.
  c.Transports["unused.pull"] = Provider("download", "pullLive", "pullMock");
  // Gives each method of orders an operation such as "orders.get" with the method's own transport
  // and output. It reads the service back from the catalogue, so it has to follow the assignment
  // of Services["orders"]. The MCP method "export" gets an operation too.
  for (const auto& [name, method] : c.Services["orders"].Methods) {
    c.Operations["orders." + name] = {.Access = "authenticated", .Transport = method.Transport,
                                      .Kind = "read", .Result = method.Output};
  }
  return c;
}

// With nullopt the project keeps its default Runtime, which is the case of no runtime catalogue.
// Passing an empty PortableCatalogue is another case: the catalogue is there but has no services.
ViewTemplateData DataWith(std::optional<PortableCatalogue> catalogue) {
  auto project = std::make_shared<viewdocument::Project>();
  if (catalogue) project->Runtime = viewdocument::RuntimeCatalogue{.Portable = std::move(catalogue)};
  return {.Project = project};
}

TEST(MethodClients, FullFileMatchesItsReviewedText) {
  Expected<std::string> text = MethodClients(DataWith(ClientCatalogue()));
  ASSERT_THAT(text, IsOk());
  vorn::testing::ExpectGolden(kTestdata, "clients/service-clients.golden.ts.txt", *text);
  // Checked apart from the golden file so that the escape stays pinned if that file is
  // regenerated: the comment end in the Doc of get must come out as "* /", with the real end after
  // it.
  EXPECT_THAT(*text, HasSubstr("/** Reads one order. * / still inside */\n\"get\":"));
}

// Four inputs without a Web method have to give the same one-line text. The "export {}" keeps the
// file a TypeScript module although it declares nothing.
TEST(MethodClients, NothingToServeIsAnEmptyModule) {
  // Only the services are erased, leaving tools with its MCP method. Transports and the orders
  // operations stay, so the case also shows that these alone do not produce a client.
  PortableCatalogue mcp_only = ClientCatalogue();
  mcp_only.Services.erase("orders");
  mcp_only.Services.erase("billing");
  const struct {
    std::string name;
    ViewTemplateData data;
  } cases[] = {
      {"no runtime catalogue", DataWith(std::nullopt)},
      {"no portable catalogue", {.Project = std::make_shared<viewdocument::Project>(
                                     viewdocument::Project{.Runtime = viewdocument::RuntimeCatalogue{}})}},
      {"no services", DataWith(PortableCatalogue{})},
      {"only MCP methods", DataWith(mcp_only)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(MethodClients(c.data), HasValue(std::string("export {};\n")));
  }
}

// Each case breaks one thing in a catalogue that otherwise generates. A provider that is absent,
// of the wrong kind or without one of its modules is reported under the method that needs it, as
// in orders.upload. A name that is not an identifier is reported under the service or provider
// that holds it. The name with a line end shows that the whole string has to be checked.
TEST(MethodClients, RefusesWhatTheFileCannotImport) {
  const struct {
    std::string name;
    std::function<void(PortableCatalogue&)> edit;
    std::string error;
  } cases[] = {
      {"provider missing", [](PortableCatalogue& c) { c.Transports.erase("files.blob"); },
       "orders.upload: missing transport provider; refusing JSON fallback"},
      {"provider of another kind",
       [](PortableCatalogue& c) { c.Transports["files.blob"].Kind = "download"; },
       "orders.upload: missing transport provider; refusing JSON fallback"},
      {"JSON provider of another kind",
       [](PortableCatalogue& c) { c.Transports["relay.json"].Kind = "upload"; },
       "orders.place: missing transport provider; refusing JSON fallback"},
      {"provider without a mock module",
       [](PortableCatalogue& c) { c.Transports["feed.stream"].MockModule.clear(); },
       "orders.watch: missing transport provider; refusing JSON fallback"},
      {"provider without a web module",
       [](PortableCatalogue& c) { c.Transports["feed.stream"].WebModule.clear(); },
       "orders.watch: missing transport provider; refusing JSON fallback"},
      {"service WebName with a hyphen",
       [](PortableCatalogue& c) { c.Services["billing"].Implementation.WebName = "billing-live"; },
       "invalid service implementation billing"},
      {"service MockName empty",
       [](PortableCatalogue& c) { c.Services["orders"].Implementation.MockName.clear(); },
       "invalid service implementation orders"},
      {"provider MockName with a digit first",
       [](PortableCatalogue& c) { c.Transports["relay.json"].MockName = "1relay"; },
       "invalid transport implementation relay.json"},
      {"provider WebName with a line end",
       [](PortableCatalogue& c) { c.Transports["files.blob"].WebName = "blob\n"; },
       "invalid transport implementation files.blob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh catalogue for each case, since edit changes it in place and one case's damage would
    // otherwise show up in the next.
    PortableCatalogue catalogue = ClientCatalogue();
    c.edit(catalogue);
    Expected<std::string> text = MethodClients(DataWith(std::move(catalogue)));
    EXPECT_THAT(text, ErrorContains(c.error));
    // EXPECT_THAT does not stop the test, so the error is read only if there is one. The
    // comparison is then exact, which also rules out text added before or after the message that
    // ErrorContains would accept.
    if (!text) {
      EXPECT_EQ(text.error().message(), c.error);
    }
  }
}

// Breaks the names of a provider no method uses and of a service with MCP methods only. Generation
// must still succeed, because names are checked only for what the file imports.
TEST(MethodClients, UnusedBrokenProvidersAndMcpServicesDoNotMatter) {
  PortableCatalogue catalogue = ClientCatalogue();
  catalogue.Transports["unused.pull"].WebName = "not-an-identifier";
  catalogue.Services["tools"].Implementation.WebName = "not-an-identifier";
  Expected<std::string> text = MethodClients(DataWith(std::move(catalogue)));
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("toolsLive")));
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("pullLive")));
}

// A throw-away TypeScript project: the stand-in packages of testdata/clients as its
// node_modules, checked and run with the pinned typescript of tools/tscheck.
class TypeScriptProject {
 public:
  // The packages are copied to node_modules because that is where both tsc, set to "node" module
  // resolution, and node itself look for package imports.
  TypeScriptProject() {
    stdfs::copy(kTestdata / "clients/packages", dir() / "node_modules",
                stdfs::copy_options::recursive);
  }
  // Static, so a test can ask before it builds a project and skip itself on a machine without
  // typescript.
  static bool Installed() { return stdfs::exists(Tools() / "typescript/bin/tsc"); }
  stdfs::path dir() const { return temp_.path(); }

  // Writes a tsconfig.json over `files` with the strictest checks an application may turn on
  // (emitting CommonJS into js/).
  void Configure(const std::vector<std::string>& files) const {
    // Joins the names as JSON strings: a.ts and b.ts become "a.ts","b.ts". They go in unescaped,
    // so a name must hold no quote or backslash.
    std::string list;
    for (const std::string& file : files) list += (list.empty() ? "\"" : ",\"") + file + "\"";
    vorn::testing::WriteFile(
        dir() / "tsconfig.json",
        R"({"compilerOptions":{"strict":true,"noUncheckedIndexedAccess":true,)"
        R"("exactOptionalPropertyTypes":true,"noPropertyAccessFromIndexSignature":true,)"
        R"("noImplicitReturns":true,"target":"ES2022","module":"commonjs",)"
        R"("moduleResolution":"node","outDir":"js","types":[]},"files":[)" + list + "]}");
  }
  void Tsc(std::vector<std::string> args) const {
    // The script path becomes node's first argument, ahead of tsc's own. It is made absolute
    // because the command runs in the temporary directory, and canonical throws if the file is
    // missing, so Installed must have been true.
    args.insert(args.begin(), stdfs::canonical(Tools() / "typescript/bin/tsc").string());
    Node(std::move(args));
  }
  // Runs node in the project directory for at most 100 seconds. A failed launch is a fatal
  // failure, but the ASSERT returns only from this function, so a caller that must stop wraps the
  // call in ASSERT_NO_FATAL_FAILURE. A nonzero exit is recorded as a nonfatal failure.
  void Node(std::vector<std::string> args) const {
    process::PosixProcessLauncher launcher;
    process::Command command;
    command.program = "node";
    command.args = std::move(args);
    command.dir = dir().string();
    // Any exit code comes back as a result instead of an error, so that the check below can print
    // what the compiler or the test run wrote.
    command.exit_policy = process::ExitPolicy::kReturnAnyExit;
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
    auto result = launcher.Run(ctx, command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->exit_code, 0) << result->captured_stdout << result->captured_stderr;
  }

 private:
  static stdfs::path Tools() {
    // Typescript is taken from the repository's tools directory, reached upwards from the source
    // directory, and not from the copied packages.
    return stdfs::path(VORN_SOURCE_DIR) / "../../../../tools/tscheck/node_modules";
  }
  vorn::testing::ScopedTempDir temp_;
};

// The reviewed full file type-checks against stand-in declarations, its Value mapping holds
// (value_check.ts), and, transpiled, its executor behaves as clients.test.cjs expects.
TEST(GeneratedTypeScript, ServiceClientsCheckAndRun) {
  if (!TypeScriptProject::Installed()) {
    GTEST_SKIP() << "typescript is not installed in tools/tscheck (tools/setup.sh)";
  }
  Expected<std::string> text = MethodClients(DataWith(ClientCatalogue()));
  ASSERT_THAT(text, IsOk());
  const TypeScriptProject ts;
  // The check file goes beside the generated one, and both are listed in the tsconfig, so that
  // they are compiled as one program.
  stdfs::copy(kTestdata / "clients/value_check.ts", ts.dir() / "value_check.ts");
  vorn::testing::WriteFile(ts.dir() / "service-clients.ts", *text);
  ts.Configure({"service-clients.ts", "value_check.ts"});
  // First a pure type check, then a second run without --noEmit that writes the CommonJS files
  // into js/.
  ASSERT_NO_FATAL_FAILURE(ts.Tsc({"-p", "tsconfig.json", "--noEmit"}));
  ASSERT_NO_FATAL_FAILURE(ts.Tsc({"-p", "tsconfig.json"}));
  // Must follow the emitting run, because tsc creates js/ and the copy would fail without that
  // directory. The .cjs ending makes node load the test as CommonJS.
  stdfs::copy(kTestdata / "clients/clients.test.cjs", ts.dir() / "js/clients.test.cjs");
  ts.Node({"--test", "js/clients.test.cjs"});
}

// The views fixture project with a service that publishes one method on the Web, called from
// the orders view, and one only over MCP.
class ClientFilesTest : public RecipeProjectTest {
 protected:
  void SetUp() override {
    // The base class has to set up first, as root_ comes from it. The fixture is copied next and
    // the files of this test are written last: without an overwrite option the copy throws on a
    // file that already exists.
    RecipeProjectTest::SetUp();
    stdfs::copy(stdfs::path(VORN_SOURCE_DIR) / "../testdata/views_project", root_,
                stdfs::copy_options::recursive);
    WriteCatalogue("@shop/orders");
    // The button's activate handler calls orders.find. This call ties the orders view to the
    // service, so an area with this view has a client to import.
    Write("herd/views/orders.view.vorn", R"(view:add --id=orders --format=portable-ui/1.0 --body=<<EOF_VIEW
context:use --destination=shop.order
screen:add --id=main --body=<<EOF_SCREEN
text:set --role=title --key=core.action.save
content:set --body=<<EOF_CONTENT
component:add --id=find --type=core.action --body="on:activate --call=orders.find --concurrency=latest"
EOF_CONTENT
EOF_SCREEN
EOF_VIEW
)");
  }

  // The project catalogue with the live implementation of orders in `web_module`.
  void WriteCatalogue(const std::string& web_module) {
    // The raw string is split around web_module, which goes in unquoted; the space that starts the
    // second part separates it from --web-name. Of the two methods only find has web:publish, so
    // export must stay out of the clients.
    Write("herd/views/portable.catalog.vorn", R"(catalog:define --id=shop --body=<<EOF_CATALOG
type:object:add --name=order-query --fields=<<EOF_FIELDS
add --name=number --type=short_text --required=true
EOF_FIELDS
destination:define --name=orders --view=orders --path=/orders --access=authenticated
destination:define --name=order --view=orders --path=/orders/:id --access=guest --parameters=<<EOF_PARAMETERS
add --name=id --type=short_text --required=true
EOF_PARAMETERS
destination:define --name=customers --view=customers --path=/customers --access=authenticated
EOF_CATALOG
service:define --name=orders --doc="Orders" --body=<<EOF_SERVICE
implementation:use --name=impl --go-package=example.com/views/orders --go-name=Orders --web-module=)" +
                                                  web_module + R"( --web-name=orders --mock-module=@shop/orders-mock --mock-name=ordersMock
method:add --name=find --kind=read --output=short_text --doc="Every open order" --body=<<EOF_METHOD
web:publish --access=public --adapter=orders-find
EOF_METHOD
method:add --name=export --kind=read --output=short_text --doc="Every order" --body=<<EOF_METHOD
mcp:publish --name=export_orders --scopes=models:read
EOF_METHOD
EOF_SERVICE
)");
  }

  // The project loaded as gen:views:load loads it, every published view selected.
  Expected<ViewTemplateData> Load() {
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> tree,
                          fs::OpenDirAt(*disk_, root_), "");
    VORN_ASSIGN_OR_RETURN(
        viewdocument::Project project,
        viewdocument::LoadProjectWithModules(Context::Background(), *tree, nullptr, {}), "");
    ViewTemplateData data{.Project = std::make_shared<const viewdocument::Project>(
                              std::move(project))};
    // Fills data.Selected, from which the tests build their areas. It works on the loaded project,
    // so it comes after data is made.
    VORN_TRY(RunViewSelection(Context::Background(), terminal::testing::RealOutside(), data,
                              "view:use-all"),
             "");
    return data;
  }
};

TEST_F(ClientFilesTest, RecipeWritesTheFullClientFile) {
  // The template holds nothing but the call, so the written file is exactly what MethodClients
  // returns.
  Write("herd/gen/templates/clients.ts.tmpl", "{{ .Views.MethodClients }}");
  auto rt = Project();
  // Goes the whole way from recipe line to written file. The output root and the --out name
  // together give web/service-clients.ts, which is read back below.
  ASSERT_THAT(Lines(*rt, "gen:views:load --out-root=web --select=view:use-all "
                         "--body='gen:force --tmpl clients.ts.tmpl --out service-clients.ts'"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  const std::string text = Read("web/service-clients.ts");
  EXPECT_THAT(text, HasSubstr("import {orders as Live0} from \"@shop/orders\";\n"
                              "import {ordersMock as Mock0} from \"@shop/orders-mock\";\n"
                              "export const serviceCatalogue={"));
  // A method without input takes Record<string,never>. The expected text closes the service and
  // the interface right after find, which proves that the MCP method export is not listed.
  EXPECT_THAT(text, HasSubstr("export interface MethodServices {\n\"orders\":{\n"
                              "/** Every open order */\n"
                              "\"find\":(input:Record<string,never>,options:MethodOptions)"
                              "=>Promise<Value<\"short_text\">>;\n};\n}\n"));
  EXPECT_THAT(text, HasSubstr("\n};\nexport function createServiceExecutor("));
}

// A recipe writes the full client file and, beside it, the file of one client area.
TEST_F(ClientFilesTest, RecipeWritesAreaClientFiles) {
  // The pattern puts both orders and customers into shop; legacy matches other view names and
  // shows that the template can pick one area among several.
  Write("herd/gen/areas.vorn",
        "area:add --name=shop --match='^(orders|customers)$'\narea:add --name=legacy --match=report\n");
  Write("herd/gen/templates/clients.ts.tmpl", "{{ .Views.MethodClients }}");
  // Inside range the dot is the area, so the views are reached through $, and the dot itself is
  // passed as the area to generate.
  Write("herd/gen/templates/area.ts.tmpl",
        "{{ range .Views.Areas }}{{ if eq .Name \"shop\" }}{{ $.Views.AreaMethodClients . }}"
        "{{ end }}{{ end }}");
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:views:load --out-root=web --select=view:use-all "
                         "--areas=herd/gen/areas.vorn --body=<<END\n"
                         "gen:force --tmpl clients.ts.tmpl --out service-clients.ts\n"
                         "gen:force --tmpl area.ts.tmpl --out shop/clients.ts\n"
                         "END\n"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  EXPECT_THAT(Read("web/service-clients.ts"), HasSubstr("export function createServiceExecutor("));
  // This is the golden file that AreaFilesAreAlwaysComplete uses for an area with orders alone, so
  // having customers in the area as well must not change the text.
  vorn::testing::ExpectGolden(kTestdata, "clients/area-clients.golden.ts.txt",
                              Read("web/shop/clients.ts"));
}

// Module paths go through the registry's rule over all the project's views (orders and
// customers are the portable ones).
TEST_F(ClientFilesTest, ModulesAsTheRegistrySeesThem) {
  // A package name passes unchanged. "../shared/orders" loses one level and becomes
  // "./shared/orders". "./orders" lies in the view's own directory and is refused.
  const struct {
    std::string module;
    std::string import;  // empty: generation fails with `error`
    std::string error;
  } cases[] = {
      {"@shop/orders", R"(from "@shop/orders";)", ""},
      {"../shared/orders", R"(from "./shared/orders";)", ""},
      {"./orders", "",
       "registry module ./orders depends on the view directory; use a shared path or package "
       "import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    // Overwrites the catalogue on disk, so the project has to be loaded anew for each case; the
    // view written by SetUp stays.
    WriteCatalogue(c.module);
    Expected<ViewTemplateData> data = Load();
    ASSERT_THAT(data, IsOk());
    const ViewArea area{.Name = "shop", .Views = data->Selected};
    // Both generators must treat a module alike, so each case runs through the full file and
    // through an area file that holds all selected views.
    for (const Expected<std::string>& text : {MethodClients(*data), AreaMethodClients(*data, area)}) {
      if (c.import.empty()) {
        EXPECT_THAT(text, ErrorContains(c.error));
      } else {
        ASSERT_THAT(text, IsOk());
        EXPECT_THAT(*text, HasSubstr("import {orders as Live0} " + c.import + "\n"));
      }
    }
  }
}

// An area file and the full file it imports from check together.
TEST_F(ClientFilesTest, AreaAndFullFilesTypeCheck) {
  if (!TypeScriptProject::Installed()) {
    GTEST_SKIP() << "typescript is not installed in tools/tscheck (tools/setup.sh)";
  }
  Expected<ViewTemplateData> data = Load();
  ASSERT_THAT(data, IsOk());
  Expected<std::string> full = MethodClients(*data);
  Expected<std::string> area = AreaMethodClients(*data, {.Name = "shop", .Views = data->Selected});
  Expected<std::string> empty = AreaMethodClients(*data, {.Name = "empty"});
  ASSERT_THAT(full, IsOk());
  ASSERT_THAT(area, IsOk());
  ASSERT_THAT(empty, IsOk());
  const TypeScriptProject ts;
  // An area file imports from './service-clients' in its own directory. Each area directory
  // therefore gets a small file of that name that passes on the exports of the full file one level
  // up.
  vorn::testing::WriteFile(ts.dir() / "service-clients.ts", *full);
  vorn::testing::WriteFile(ts.dir() / "shop/clients.ts", *area);
  vorn::testing::WriteFile(ts.dir() / "shop/service-clients.ts",
                           "export * from '../service-clients';\n");
  vorn::testing::WriteFile(ts.dir() / "empty/clients.ts", *empty);
  vorn::testing::WriteFile(ts.dir() / "empty/service-clients.ts",
                           "export * from '../service-clients';\n");
  ts.Configure({"service-clients.ts", "shop/clients.ts", "empty/clients.ts"});
  ts.Tsc({"-p", "tsconfig.json", "--noEmit"});
}

// An area file has the same shape whatever its views call: with one service it matches the golden
// file, with none it keeps the executor and has empty tables.
TEST_F(ClientFilesTest, AreaFilesAreAlwaysComplete) {
  Expected<ViewTemplateData> data = Load();
  ASSERT_THAT(data, IsOk());
  std::vector<SelectedView> orders;
  for (const SelectedView& view : data->Selected) {
    if (view.View.ID == "orders") orders.push_back(view);
  }
  // Guards the premise of the test: without exactly one orders view the golden comparison would
  // fail for a reason that has nothing to do with the generator.
  ASSERT_EQ(orders.size(), 1u);
  Expected<std::string> shop = AreaMethodClients(*data, {.Name = "shop", .Views = orders});
  ASSERT_THAT(shop, IsOk());
  vorn::testing::ExpectGolden(kTestdata, "clients/area-clients.golden.ts.txt", *shop);
  // An area whose views call no service: the same file with nothing to import.
  Expected<std::string> empty = AreaMethodClients(*data, {.Name = "empty"});
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(*empty, HasSubstr("from './service-clients';\n"
                                "const serviceCatalogue={\"services\":{},\"transports\":{}} as const;\n"
                                "type ProviderContext=Parameters<typeof FullExecutor>[0];\n"
                                "const factories:"));
  // Both factory tables close right after they open, so no service and no provider is listed, yet
  // the declarations the executor refers to are still there.
  EXPECT_THAT(*empty, HasSubstr("=>unknown}>={\n};\nconst deliveryFactories:"));
  EXPECT_THAT(*empty, HasSubstr("=>DeliveryProvider}>={\n};\nexport function createServiceExecutor("));
}

}  // namespace
}  // namespace vorn::commands
