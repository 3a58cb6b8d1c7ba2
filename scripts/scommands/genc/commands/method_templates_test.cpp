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
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/recipe_project_test.h"
#include "scripts/viewdocument/portable_components.h"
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

typecontract::Type Object(std::string id, std::vector<typecontract::Field> fields) {
  return {.ID = std::move(id), .Kind = "object", .Fields = std::move(fields)};
}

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

protocol::MethodContract McpMethod(std::string name) {
  return {.Name = std::move(name), .Kind = "read", .Output = "shop.code",
          .MCP = protocol::MethodMCP{.Name = "tool"}};
}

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
    std::string key = method.Name;
    service.Methods.emplace(std::move(key), std::move(method));
  }
  return service;
}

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
  types.Put({.ID = "shop.trees", .Kind = "list", .ElementType = "shop.tree"});
  types.Put(Object("shop.tree", {{.Name = "children", .Type = "shop.trees"}}));
  for (int i = 0; i < 40; ++i) {
    types.Put(Object("deep." + std::to_string(i),
                     {{.Name = "next", .Type = "deep." + std::to_string(i + 1), .Required = true}}));
  }
  types.Put(Object("deep.40", {{.Name = "end", .Type = "bool", .Required = true}}));

  protocol::MethodContract get = WebMethod("get", "shop.query", "shop.order");
  get.Doc = "Reads one order. */ still inside";
  protocol::MethodContract place =
      WebMethod("place", "shop.order", "shop.order", protocol::MethodTransport{"json", "relay.json"});
  place.Web->Resolve = "receipt";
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
  c.Transports["unused.pull"] = Provider("download", "pullLive", "pullMock");
  for (const auto& [name, method] : c.Services["orders"].Methods) {
    c.Operations["orders." + name] = {.Access = "authenticated", .Transport = method.Transport,
                                      .Kind = "read", .Result = method.Output};
  }
  return c;
}

ViewTemplateData DataWith(std::optional<PortableCatalogue> catalogue) {
  auto project = std::make_shared<viewdocument::Project>();
  if (catalogue) project->Runtime = viewdocument::RuntimeCatalogue{.Portable = std::move(catalogue)};
  return {.Project = project};
}

TEST(MethodClients, FullFileMatchesItsReviewedText) {
  Expected<std::string> text = MethodClients(DataWith(ClientCatalogue()));
  ASSERT_THAT(text, IsOk());
  vorn::testing::ExpectGolden(kTestdata, "clients/service-clients.golden.ts.txt", *text);
  EXPECT_THAT(*text, HasSubstr("/** Reads one order. * / still inside */\n\"get\":"));
}

TEST(MethodClients, NothingToServeIsAnEmptyModule) {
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
    PortableCatalogue catalogue = ClientCatalogue();
    c.edit(catalogue);
    Expected<std::string> text = MethodClients(DataWith(std::move(catalogue)));
    EXPECT_THAT(text, ErrorContains(c.error));
    if (!text) {
      EXPECT_EQ(text.error().message(), c.error);
    }
  }
}

TEST(MethodClients, UnusedBrokenProvidersAndMcpServicesDoNotMatter) {
  PortableCatalogue catalogue = ClientCatalogue();
  catalogue.Transports["unused.pull"].WebName = "not-an-identifier";
  catalogue.Services["tools"].Implementation.WebName = "not-an-identifier";
  Expected<std::string> text = MethodClients(DataWith(std::move(catalogue)));
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("toolsLive")));
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("pullLive")));
}

// The reviewed full file type-checks against stand-in declarations, its Value mapping holds
// (value_check.ts), and, transpiled, its executor behaves as clients.test.cjs expects.
TEST(GeneratedTypeScript, ServiceClientsCheckAndRun) {
  const stdfs::path tools = stdfs::path(VORN_SOURCE_DIR) / "../../../../tools/tscheck/node_modules";
  if (!stdfs::exists(tools / "typescript/bin/tsc")) {
    GTEST_SKIP() << "typescript is not installed in tools/tscheck (tools/setup.sh)";
  }
  Expected<std::string> text = MethodClients(DataWith(ClientCatalogue()));
  ASSERT_THAT(text, IsOk());
  vorn::testing::ScopedTempDir dir;
  const stdfs::path out = dir.path();
  const stdfs::path clients = kTestdata / "clients";
  stdfs::copy(clients / "packages", out / "node_modules", stdfs::copy_options::recursive);
  stdfs::copy(clients / "value_check.ts", out / "value_check.ts");
  vorn::testing::WriteFile(out / "service-clients.ts", *text);
  vorn::testing::WriteFile(
      out / "tsconfig.json",
      R"({"compilerOptions":{"strict":true,"target":"ES2022","module":"commonjs",)"
      R"("moduleResolution":"node","outDir":"js","types":[]},)"
      R"("files":["service-clients.ts","value_check.ts"]})");

  process::PosixProcessLauncher launcher;
  const std::string tsc = stdfs::canonical(tools / "typescript/bin/tsc").string();
  const auto run = [&](std::vector<std::string> args) {
    process::Command command;
    command.program = "node";
    command.args = std::move(args);
    command.dir = out.string();
    command.exit_policy = process::ExitPolicy::kReturnAnyExit;
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
    auto result = launcher.Run(ctx, command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->exit_code, 0) << result->captured_stdout << result->captured_stderr;
  };
  ASSERT_NO_FATAL_FAILURE(run({tsc, "-p", "tsconfig.json", "--noEmit"}));
  ASSERT_NO_FATAL_FAILURE(run({tsc, "-p", "tsconfig.json"}));
  stdfs::copy(clients / "clients.test.cjs", out / "js/clients.test.cjs");
  run({"--test", "js/clients.test.cjs"});
}

// The views fixture project with a service that publishes one method on the Web and one only
// over MCP, its implementations imported from packages.
class ClientFilesTest : public RecipeProjectTest {
 protected:
  void SetUp() override {
    RecipeProjectTest::SetUp();
    stdfs::copy(stdfs::path(VORN_SOURCE_DIR) / "../testdata/views_project", root_,
                stdfs::copy_options::recursive);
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
implementation:use --name=impl --go-package=example.com/views/orders --go-name=Orders --web-module=@shop/orders --web-name=orders --mock-module=@shop/orders-mock --mock-name=ordersMock
method:add --name=find --kind=read --input=shop.order-query --output=short_text --doc="One order by number" --body=<<EOF_METHOD
web:publish --access=public --adapter=orders-find
EOF_METHOD
method:add --name=export --kind=read --output=short_text --doc="Every order" --body=<<EOF_METHOD
mcp:publish --name=export_orders --scopes=models:read
EOF_METHOD
EOF_SERVICE
)");
  }
};

TEST_F(ClientFilesTest, RecipeWritesTheFullClientFile) {
  Write("herd/gen/templates/clients.ts.tmpl", "{{ .Views.MethodClients }}");
  auto rt = Project();
  ASSERT_THAT(Lines(*rt, "gen:views:load --out-root=web --select=view:use-all "
                         "--body='gen:force --tmpl clients.ts.tmpl --out service-clients.ts'"),
              IsOk());
  EXPECT_EQ(WaitErrors(), "");
  const std::string text = Read("web/service-clients.ts");
  EXPECT_THAT(text, HasSubstr("import {orders as Live0} from \"@shop/orders\";\n"
                              "import {ordersMock as Mock0} from \"@shop/orders-mock\";\n"
                              "export const serviceCatalogue={"));
  EXPECT_THAT(text, HasSubstr("export interface MethodServices {\n\"orders\":{\n"
                              "/** One order by number */\n"
                              "\"find\":(input:Value<\"shop.order-query\">,options:MethodOptions)"
                              "=>Promise<Value<\"short_text\">>;\n};\n}\n"));
  EXPECT_THAT(text, HasSubstr("\n};\nexport function createServiceExecutor("));
}

}  // namespace
}  // namespace vorn::commands
