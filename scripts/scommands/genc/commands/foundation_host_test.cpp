#include "scripts/scommands/genc/commands/foundation_host.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"
#include "platform/base/context.h"
#include "app/typecontract/type.h"
#include "platform/gofmt/formatter.h"
#include "platform/gotemplate/testing/render.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/testing/go_check.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {

// views.cpp binds the view data for templates.
void BindRecord(gotemplate::Binding<ViewTemplateData>& b);

namespace {

namespace stdfs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using viewdocument::FoundationField;
using viewdocument::FoundationSurface;
using viewdocument::PortableCatalogue;
using viewdocument::Project;
using viewdocument::PublishedRoute;
using viewdocument::View;

// The kept text `name`.
std::string Golden(std::string_view name) {
  const stdfs::path path = stdfs::path(VORN_SOURCE_DIR) / "testdata/foundhost" / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ViewTemplateData Data(Project project) {
  return ViewTemplateData{.Project = std::make_shared<const Project>(std::move(project))};
}

// ---- the foundation clients ---------------------------------------------------------------------

FoundationField Field(std::string name, std::string model, std::string type,
                      std::vector<std::string> read, std::vector<std::string> write,
                      bool required = false) {
  return FoundationField{.Name = std::move(name),
                         .ModelName = std::move(model),
                         .Type = std::move(type),
                         .Required = required,
                         .ReadRoles = std::move(read),
                         .WriteRoles = std::move(write)};
}

FoundationSurface Surface(std::string entity, std::string kind, std::string policy) {
  FoundationSurface s;
  s.Entity = entity;
  s.Module = kind;
  s.ID = "foundation." + entity + "." + kind;
  s.Kind = std::move(kind);
  s.MaskPolicy = std::move(policy);
  s.Path = "/" + entity;
  s.Structure = gentypes::NewStructure(entity, std::vector<gentypes::Property>{});
  return s;
}

// An account surface with a password and an avatar image under a media provider, writers admin
// (everything) and editor (the name), and a count summary; an owner surface of notes; a
// read-only personal profile; a nested line of an order with a scope and a grouped field.
viewdocument::GeneratedFoundation Foundation() {
  viewdocument::GeneratedFoundation f{.WebModule = "@acme/foundation",
                                      .MockModule = "@acme/foundation/mock"};
  FoundationSurface account = Surface("account", "crud", "role");
  account.LabelField = "name";
  account.CredentialWrites = true;
  account.Media = viewdocument::FoundationMedia{.Catalogue = "media", .Service = "files"};
  account.List = {Field("name", "name", "short_text", {"admin", "editor"}, {"admin", "editor"})};
  account.Persist = {
      Field("name", "name", "short_text", {"admin", "editor"}, {"admin", "editor"}, true),
      Field("password", "password", "password", {}, {"admin"}, true),
      Field("avatar", "avatar", "image", {"admin"}, {"admin"})};
  account.Summaries = {viewdocument::FoundationSummary{
      .Name = "total", .Field = "total", .Label = "Total <all>", .Kind = "count"}};
  account.SummaryRoles = {"admin"};
  FoundationSurface note = Surface("note", "my_crud", "owner");
  note.OwnerRelation = "owner";
  note.List = {Field("text", "text", "long_text", {"user"}, {"user"})};
  note.Persist = note.List;
  FoundationSurface profile = Surface("profile", "personal_row_crud", "personal");
  profile.ReadOnly = true;
  profile.Persist = {Field("bio", "bio", "long_text", {"user"}, {"user"})};
  FoundationSurface line = Surface("order_line", "nested_crud", "role");
  line.Module = "lines";
  line.ID = "foundation.order.crud.lines";
  line.Root = "order";
  line.Parent = "foundation.order.crud";
  line.Context = {{.Surface = "foundation.order.crud", .Name = "orderId", .Entity = "order",
                   .Relation = "order"}};
  line.AccessRoles = {"admin"};
  line.Scope = gentypes::EntityModuleQueryCondition{
      .Operator = "and",
      .Conditions = {{.Operator = "eq", .Field = "order", .Value = "orderId",
                      .ValueSource = "context"},
                     {.Operator = "in", .Field = "state", .Values = {"open", "held"}}}};
  line.List = {Field("qty", "qty", "integer", {"admin"}, {"admin"})};
  line.List[0].Group = std::make_shared<const gentypes::PropertyGroup>(gentypes::PropertyGroup{
      .Name = gencomm::NameFromUnderscore("amounts"), .Label = "Amounts"});
  line.Persist = line.List;
  f.Surfaces = {account, note, profile, line};
  f.Navigation = {{.Entity = "account", .Destination = "accounts"},
                  {.Entity = "order_line", .Destination = "lines"}};
  f.Views["foundation-shell-directory.view.vorn"] = "view:add --id=directory\n";
  return f;
}

std::string Clients(viewdocument::GeneratedFoundation foundation) {
  Project project;
  project.Foundation = std::move(foundation);
  Expected<std::string> text = FoundationClients(Data(std::move(project)));
  EXPECT_THAT(text, IsOk());
  return text ? *text : std::string();
}

// The JSON text between `start` and the line's end, without the final ";".
json::Value TableOf(const std::string& text, std::string_view start) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << start;
    return {};
  }
  const std::size_t begin = text.find("= ", at) + 2;
  const std::size_t end = text.find(";\n", begin);
  Expected<json::Value> value = json::Parse(std::string_view(text).substr(begin, end - begin));
  EXPECT_THAT(value, IsOk());
  return value ? *value : json::Value();
}

json::Value Permissions(const std::string& text) {
  return TableOf(text, "export const foundationPermissions");
}

// One entry of the permission table as written; an empty entry: none under the key.
struct PermissionCase {
  std::string key;
  std::string entry;
};

void ExpectEntries(const json::Value& permissions, std::span<const PermissionCase> cases) {
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.key);
    const json::Value* entry = permissions.Find(c.key);
    if (c.entry.empty()) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(json::WriteCompact(*entry), c.entry);
  }
}

TEST(FoundationClients, EveryTableOfTheFixtureAsKept) {
  const std::string got = Clients(Foundation());
  EXPECT_EQ(got, Golden("clients.ts.golden"));
}

TEST(FoundationClients, NothingToDescribeGivesTheThreeEmptyTables) {
  const std::string text = Clients({});
  EXPECT_EQ(text,
            "export const foundationPermissions:Record<string,{entity:string;fields:readonly "
            "string[];write?:boolean;roles?:readonly string[]}> = {};\n"
            "export const foundationContexts:Record<string,never>={};\n"
            "export const foundationMediaPermissions:Record<string,never>={};\n");
  viewdocument::GeneratedFoundation empty_directory;
  empty_directory.Views["foundation-shell-directory.view.vorn"] = "";
  EXPECT_EQ(Clients(empty_directory), text);
}

TEST(FoundationClients, NavigationWithoutSurfaces) {
  viewdocument::GeneratedFoundation f = Foundation();
  f.Surfaces.clear();
  struct Case {
    std::string name;
    bool directory;
    std::string permissions;
  };
  const Case cases[] = {
      {"with directory", true,
       R"({"foundation.shell-directory-account":{"entity":"account","fields":[],"summary":true},)"
       R"("foundation.shell-directory-any":{"directory":["account","order_line"],"entity":"",)"
       R"("fields":[]},"foundation.shell-directory-order-line":{"entity":"order_line",)"
       R"("fields":[],"summary":true}})"},
      {"without directory", false, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    viewdocument::GeneratedFoundation one = f;
    if (!c.directory) one.Views.clear();
    const std::string text = Clients(one);
    EXPECT_THAT(text, StartsWith("// Generated by Vorn. DO NOT EDIT.\n"));
    EXPECT_THAT(text, Not(HasSubstr("const surface")));
    EXPECT_EQ(json::WriteCompact(Permissions(text)), c.permissions);
    EXPECT_EQ(json::WriteCompact(TableOf(text, "export const foundationMediaPermissions")), "{}");
    EXPECT_THAT(text, HasSubstr("[2]>={\n};\n"));
  }
}

TEST(FoundationClients, EntriesBySurfaceKind) {
  const std::string text = Clients(Foundation());
  const PermissionCase cases[] = {
      // The top-level surfaces carry no access roles; personal marks the owner and personal
      // policies.
      {"foundation.account-read",
       R"({"accessRoles":null,"entity":"account","fields":["name"],"personal":false})"},
      {"foundation.account-create",
       R"({"entity":"account","fields":["name","password","avatar"],"roles":["admin"],"write":true})"},
      // A credential-writing surface reads its records under the read permission.
      {"foundation.account-record-read", ""},
      {"foundation.account-browse", ""},
      {"foundation.account-field-write-password",
       R"({"accessRoles":null,"entity":"account","fields":["password"],"write":true})"},
      {"foundation.account-summary",
       R"({"entity":"account","fields":[],"roles":["admin"],"summary":true})"},
      {"foundation.note-my-write",
       R"({"accessRoles":null,"entity":"note","fields":["text"],"personal":true,"write":true})"},
      // A read-only surface has no write entries.
      {"foundation.profile-personal-read",
       R"({"accessRoles":null,"entity":"profile","fields":[],"personal":true})"},
      {"foundation.profile-personal-write", ""},
      {"foundation.profile-personal-writer0", ""},
      {"foundation.order-lines-read",
       R"({"accessRoles":["admin"],"entity":"order_line","fields":["qty"],"personal":false})"},
      {"foundation.order-lines-writer0",
       R"({"accessRoles":["admin"],"entity":"order_line","fields":["qty"],"personal":false,"roles":["admin"],"write":true})"},
  };
  ExpectEntries(Permissions(text), cases);
  EXPECT_EQ(json::WriteCompact(TableOf(text, "export const foundationMediaPermissions")),
            R"({"account.avatar":{"entity":"account","field":"avatar","image":true,)"
            R"("readRoles":["admin"],"writeRoles":["admin"]}})");
  // A personal surface has only its details page; the others their list, and unless
  // read-only, details and create.
  EXPECT_THAT(text, HasSubstr("[2]>={\n\"foundation.account-create\":surface0,\n"
                              "\"foundation.account-details\":surface0,\n"
                              "\"foundation.account-list\":surface0,\n"
                              "\"foundation.note-my-create\":surface1,\n"
                              "\"foundation.note-my-details\":surface1,\n"
                              "\"foundation.note-my-list\":surface1,\n"
                              "\"foundation.order-lines-create\":surface3,\n"
                              "\"foundation.order-lines-details\":surface3,\n"
                              "\"foundation.order-lines-list\":surface3,\n"
                              "\"foundation.profile-personal-details\":surface2,\n};\n"));
}

TEST(FoundationClients, FieldMaskedSurfaceEntries) {
  viewdocument::GeneratedFoundation f;
  FoundationSurface post = Surface("post", "crud", "role");
  post.List = {Field("title", "title", "short_text", {"admin"}, {"admin"})};
  post.Persist = {Field("title", "title", "short_text", {"admin"}, {"admin"}),
                  Field("body_text", "body_text", "long_text", {"admin"}, {"admin"})};
  FoundationSurface later = post;
  later.ReadOnly = true;
  later.Entity = "archived_post";
  later.Structure = gentypes::NewStructure("archived_post", std::vector<gentypes::Property>{});
  f.Surfaces = {post, later};
  const std::string text = Clients(f);
  const PermissionCase cases[] = {
      {"foundation.post-record-read",
       R"({"accessRoles":null,"entity":"post","fields":["title","body_text"]})"},
      {"foundation.post-browse",
       R"({"accessRoles":null,"entity":"post","fields":["title"],"writeFields":["title","body_text"]})"},
      {"foundation.post-field-read-body-text",
       R"({"accessRoles":null,"entity":"post","fields":["body_text"],"write":false})"},
      // A read-only masked surface keeps its record and field reads, but its list permission is
      // the read permission.
      {"foundation.archived-post-record-read",
       R"({"accessRoles":null,"entity":"archived_post","fields":["title","body_text"]})"},
      {"foundation.archived-post-browse", ""},
      {"foundation.archived-post-field-write-title", ""},
      {"foundation.archived-post-write", ""},
  };
  ExpectEntries(Permissions(text), cases);
  EXPECT_THAT(text, HasSubstr("\"foundation.archived-post-list\":surface1,\n\"foundation.post"));
  EXPECT_THAT(text, Not(HasSubstr("archived-post-details")));
}

TEST(FoundationClients, LaterSurfaceOfOneServiceTakesItsContexts) {
  viewdocument::GeneratedFoundation f;
  FoundationSurface first = Surface("post", "crud", "role");
  FoundationSurface second = first;
  second.Path = "/posts";
  f.Surfaces = {first, second};
  const std::string text = Clients(f);
  EXPECT_THAT(text, HasSubstr("const surface1:"));
  EXPECT_THAT(text, HasSubstr("\"foundation.post-list\":surface1,\n"));
  EXPECT_THAT(text, Not(HasSubstr(":surface0,\n")));
}

// ---- the hosts ----------------------------------------------------------------------------------

constexpr std::string_view kCatalogue = R"(catalog:define --id=shop --body=<<EOF
destination:define --name=home --view=home
destination:define --name=front --view=home --path=/front --access=public
permission:define --name=read
EOF
translations:define --body=<<EOF
message:add --key=shop.title --body=<<LOCALES
locale:add --language=en --text="Shop <&>"
locale:add --language=pl --text=Sklep
locale:add --language=de --text=Laden
locale:add --language=zh --text=Shop
LOCALES
EOF
)";

PortableCatalogue Catalogue() {
  PortableCatalogue catalogue;
  EXPECT_THAT(viewdocument::ParsePortableCatalogue(kCatalogue, {}, nullptr, true, catalogue),
              IsOk());
  return catalogue;
}

PublishedRoute Route(std::string name, std::string path, std::string access) {
  // A route with parameters names the context they come from.
  std::string context = path.find(':') == std::string::npos ? "" : "shop.order";
  return PublishedRoute{.Name = std::move(name), .Path = std::move(path),
                        .Context = std::move(context), .Access = std::move(access)};
}

View PortableView(std::string id, const PortableCatalogue& catalogue,
                  std::vector<PublishedRoute> routes) {
  const std::string source =
      "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
      "context:use --destination=shop.front\n"
      "screen:add --id=main --body=<<S\n"
      "text:set --role=title --key=shop.title\n"
      "S\n"
      "EOF\n";
  Expected<View> view = viewdocument::ParsePortable(source, catalogue, {});
  EXPECT_THAT(view, IsOk());
  if (!view) return View{};
  view->ID = std::move(id);
  view->Publication = viewdocument::Publication{.Routes = std::move(routes), .TitleKey = "t"};
  return std::move(*view);
}

// Two portable views whose file order differs from their id order: zeta at /admin/users and
// the root, alpha at /admin/:id and /about; a service with a public, an authenticated and an
// unpublished method, and one with a public method alone; a component and a type implemented
// in packages.
Project HostProject() {
  Project project;
  project.GoPrefix = "example.com/shop";
  const PortableCatalogue catalogue = Catalogue();
  project.Runtime.emplace().Portable = catalogue;
  protocol::MethodContainer orders{.Name = "orders", .Kind = "service"};
  orders.Methods["browse"] = {.Name = "browse", .Kind = "read", .Web = protocol::MethodWeb{.Access = "public"}};
  orders.Methods["edit"] = {.Name = "edit", .Kind = "write",
                            .Web = protocol::MethodWeb{.Access = "authenticated"}};
  orders.Methods["internal"] = {.Name = "internal", .Kind = "read"};
  protocol::MethodContainer front{.Name = "front", .Kind = "service"};
  front.Methods["page"] = {.Name = "page", .Kind = "read", .Web = protocol::MethodWeb{.Access = "public"}};
  project.Runtime->Portable->Services = {{"front", front}, {"orders", orders}};
  project.Runtime->Portable->Components["shop.card"] = {.WebModule = "@acme/ui", .WebName = "ShopCard"};
  typecontract::Type money{.ID = "shop.money", .Kind = std::string(typecontract::kKindImplemented),
                           .Base = "short_text"};
  money.Implementation = typecontract::Implementation{.TSModule = "@acme/types", .TSSchema = "MoneySchema"};
  project.Runtime->Portable->Types.Put(money);
  project.Files = {
      {"herd/views/a.view.vorn",
       PortableView("zeta", catalogue,
                    {Route("users", "/admin/users", "authenticated"), Route("root", "/", "authenticated")})},
      {"herd/views/b.view.vorn",
       PortableView("alpha", catalogue,
                    {Route("admin", "/admin/:id", "authenticated"), Route("about", "/about", "authenticated")})},
  };
  return project;
}

const HostGoFormat kUnformatted = [](std::string_view source) {
  return Expected<std::string>(std::string(source));
};

// The three texts the Go host embeds, decoded.
std::vector<json::Value> Embedded(const std::string& source) {
  std::vector<json::Value> out;
  std::size_t at = 0;
  while ((at = source.find("json.Unmarshal([]byte(", at)) != std::string::npos) {
    at += std::string_view("json.Unmarshal([]byte(").size();
    // The literal is a Go string; its escapes are JSON's for the texts written here.
    const std::size_t end = source.find("),&", at);
    Expected<json::Value> quoted = json::Parse(std::string_view(source).substr(at, end - at));
    EXPECT_THAT(quoted, IsOk());
    if (!quoted || !quoted->IfString()) break;
    Expected<json::Value> value = json::Parse(*quoted->IfString());
    EXPECT_THAT(value, IsOk());
    out.push_back(value ? *value : json::Value());
  }
  return out;
}

// `source` with each embedded text written as TEXT.
std::string Skeleton(std::string source) {
  std::size_t at = 0;
  while ((at = source.find("json.Unmarshal([]byte(", at)) != std::string::npos) {
    at += std::string_view("json.Unmarshal([]byte(").size();
    const std::size_t end = source.find("),&", at);
    source.replace(at, end - at, "TEXT");
  }
  return source;
}

std::vector<std::string> Ids(const json::Value& list, std::string_view key) {
  std::vector<std::string> out;
  for (const json::Value& item : *list.IfArray()) out.emplace_back(*item.Find(key)->IfString());
  return out;
}

TEST(FoundationHostGo, EmbedsTheReleaseTypesAndMethods) {
  const Expected<std::string> source = FoundationHostGo(Data(HostProject()), false, kUnformatted);
  ASSERT_THAT(source, IsOk());
  const std::string skeleton = Skeleton(*source);
  EXPECT_EQ(skeleton, Golden("host.go.golden"));
  const std::vector<json::Value> texts = Embedded(*source);
  ASSERT_EQ(texts.size(), 3U);
  EXPECT_THAT(json::WriteCompact(texts[0]), StartsWith("{\"routes\":"));
  EXPECT_EQ(Ids(*texts[0].Find("views"), "id"), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(Ids(*texts[0].Find("routes"), "path"),
            (std::vector<std::string>{"/about", "/admin/users", "/admin/:id", "/"}));
  const json::Value& definition = *(*texts[0].Find("views")->IfArray())[0].Find("definition");
  for (const char* key : {"runtime", "components", "catalogue", "document", "id"}) {
    EXPECT_NE(definition.Find(key), nullptr) << key;
  }
  const json::Value& summary = *(*texts[0].Find("views")->IfArray())[0].Find("summary");
  EXPECT_EQ(json::WriteCompact(summary),
            R"({"artifactId":"aa28f3de8db6935f89abd854c63d9a44e4776fab8847bc4035993bd8d254f7ba",)"
            R"("id":"alpha","publication":{"routes":[{"name":"admin","path":"/admin/:id",)"
            R"("context":"shop.order","access":"authenticated"},{"name":"about","path":"/about",)"
            R"("access":"authenticated"}],"title_key":"t"},"title":"Shop \u003c\u0026\u003e"})");
  EXPECT_NE(texts[2].Find("front"), nullptr);
  EXPECT_NE(texts[2].Find("orders")->Find("methods")->Find("browse"), nullptr);
}

TEST(FoundationHostGo, AuthenticatedHostDropsPublicRoutesAndMethods) {
  Project project = HostProject();
  project.Files["herd/views/a.view.vorn"].Publication->Routes.push_back(
      Route("landing", "/landing", "public"));
  project.Files["herd/views/c.view.vorn"] =
      PortableView("guestonly", Catalogue(), {Route("hello", "/hello", "guest")});
  const ViewTemplateData data = Data(project);
  for (const bool web : {false, true}) {
    SCOPED_TRACE(web ? "web" : "go");
    const Expected<std::string> plain =
        web ? FoundationHostWeb(data, false) : FoundationHostGo(data, false, kUnformatted);
    EXPECT_THAT(plain, ErrorIs("zeta requires an explicit application public host"));
  }
  const Expected<std::string> source = FoundationHostGo(data, true, kUnformatted);
  ASSERT_THAT(source, IsOk());
  const std::vector<json::Value> texts = Embedded(*source);
  ASSERT_EQ(texts.size(), 3U);
  EXPECT_EQ(Ids(*texts[0].Find("views"), "id"), (std::vector<std::string>{"alpha", "zeta"}));
  const json::Value& zeta = *(*texts[0].Find("views")->IfArray())[1].Find("summary");
  EXPECT_EQ(Ids(*zeta.Find("publication")->Find("routes"), "path"),
            (std::vector<std::string>{"/admin/users", "/"}));
  EXPECT_EQ(texts[2].Find("front"), nullptr);
  const json::Value& methods = *texts[2].Find("orders")->Find("methods");
  EXPECT_EQ(methods.Find("browse"), nullptr);
  EXPECT_NE(methods.Find("edit"), nullptr);
  EXPECT_NE(methods.Find("internal"), nullptr);
  // The runtime inside the release still lists every service.
  EXPECT_NE(texts[0].Find("runtime")->Find("portable")->Find("services")->Find("front"), nullptr);

  const Expected<std::string> web = FoundationHostWeb(data, true);
  ASSERT_THAT(web, IsOk());
  EXPECT_THAT(*web, Not(HasSubstr("landing")));
  EXPECT_THAT(*web, Not(HasSubstr("guestonly")));
}

TEST(FoundationHostWeb, RoutesInMatchingOrderWithoutTheirLeadingSlash) {
  const Expected<std::string> text = FoundationHostWeb(Data(HostProject()), false);
  ASSERT_THAT(text, IsOk());
  EXPECT_EQ(*text, Golden("host.ts.golden"));
}

TEST(FoundationHost, RefusesWhatItCannotHost) {
  Project no_prefix = HostProject();
  no_prefix.GoPrefix.clear();
  Project no_catalogue = HostProject();
  no_catalogue.Runtime->Portable.reset();
  Project legacy = HostProject();
  legacy.Files["herd/views/a.view.vorn"].Document.Portable.reset();
  struct Case {
    std::string name;
    Project project;
    std::string go;   // the Go host's error
    std::string web;  // the Web host's; empty: it succeeds
  };
  const Case cases[] = {
      {"no Go prefix", no_prefix,
       "foundation host requires compiled model and portable declarations", ""},
      {"no portable catalogue", no_catalogue,
       "foundation host requires compiled model and portable declarations",
       "foundation Web host requires compiled portable declarations"},
      {"a view that is not portable", legacy, "foundation host requires portable publications: zeta",
       "foundation Web host requires a portable publication: zeta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewTemplateData data = Data(c.project);
    EXPECT_THAT(FoundationHostGo(data, false, kUnformatted), ErrorIs(c.go));
    if (c.web.empty()) {
      EXPECT_THAT(FoundationHostWeb(data, false), IsOk());
    } else {
      EXPECT_THAT(FoundationHostWeb(data, false), ErrorIs(c.web));
    }
  }
}

TEST(FoundationHostWeb, RegistryImportErrorsPassThrough) {
  Project project = HostProject();
  project.Runtime->Portable->Components["shop.card"].WebModule.clear();
  EXPECT_THAT(FoundationHostWeb(Data(std::move(project)), false),
              ErrorIs("missing Web implementation for component shop.card"));
}

// Templates reach the five methods on the view data; the Go hosts lay out their text with the
// run's formatter and fail without one.
TEST(FoundationHost, TemplatesCallTheMethods) {
  Project project = HostProject();
  project.Foundation = Foundation();
  ViewTemplateData data = Data(std::move(project));
  const auto render = [&](std::string_view text) {
    return gotemplate::testing::Render(text, gotemplate::Value::Borrow(data));
  };
  EXPECT_EQ(render("{{ .FoundationClients }}"), FoundationClients(data));
  EXPECT_EQ(render("{{ .FoundationHostWeb }}"), FoundationHostWeb(data, false));
  EXPECT_EQ(render("{{ .FoundationAuthenticatedHostWeb }}"), FoundationHostWeb(data, true));
  EXPECT_THAT(render("{{ .FoundationHostGo }}"),
              ErrorContains("no Go formatter for the generated foundation host"));
  data.format_go = [](std::string_view source) {
    return Expected<std::string>("formatted " + std::to_string(source.size()));
  };
  const Expected<std::string> plain = FoundationHostGo(data, false, data.format_go);
  ASSERT_THAT(plain, IsOk());
  EXPECT_THAT(render("{{ .FoundationHostGo }}"), ::vorn::testing::HasValue(*plain));
  const Expected<std::string> authenticated = FoundationHostGo(data, true, data.format_go);
  ASSERT_THAT(authenticated, IsOk());
  EXPECT_THAT(render("{{ .FoundationAuthenticatedHostGo }}"),
              ::vorn::testing::HasValue(*authenticated));
}

TEST(FoundationHost, NoPublishedViews) {
  Project project = HostProject();
  project.Files.clear();
  const ViewTemplateData data = Data(project);
  const Expected<std::string> source = FoundationHostGo(data, false, kUnformatted);
  ASSERT_THAT(source, IsOk());
  const std::vector<json::Value> texts = Embedded(*source);
  ASSERT_EQ(texts.size(), 3U);
  EXPECT_EQ(json::WriteCompact(*texts[0].Find("routes")), "[]");
  EXPECT_EQ(json::WriteCompact(*texts[0].Find("views")), "[]");
  const Expected<std::string> web = FoundationHostWeb(data, false);
  ASSERT_THAT(web, IsOk());
  EXPECT_THAT(*web, HasSubstr("export const foundationRoutes:Routes=[\n];\n"));
}

TEST(FoundationHost, OverlappingRoutesAreRefused) {
  Project project = HostProject();
  project.Files["herd/views/c.view.vorn"] =
      PortableView("again", Catalogue(), {Route("users2", "/admin/users", "authenticated")});
  const ViewTemplateData data = Data(project);
  const Expected<std::string> go = FoundationHostGo(data, false, kUnformatted);
  ASSERT_FALSE(go.has_value());
  EXPECT_THAT(go.error().message(), HasSubstr("overlapping publication paths"));
  const Expected<std::string> web = FoundationHostWeb(data, false);
  ASSERT_FALSE(web.has_value());
  EXPECT_EQ(web.error().message(), go.error().message());
}

TEST(FoundationHostGo, FormatterErrorIsTheMethodsError) {
  const HostGoFormat refuse = [](std::string_view) -> Expected<std::string> {
    return FailInvalid("format refused");
  };
  EXPECT_THAT(FoundationHostGo(Data(HostProject()), false, refuse), ErrorIs("format refused"));
}

// The authenticated Go host, laid out by gofmt, passes go vet beside stand-ins of the core
// library and of the package's other generated files, and its Go test runs the host's checks.
TEST(FoundationHostGo, AuthenticatedHostVetsAndRuns) {
  constexpr std::string_view kModule = "example.test/foundhost";
  Project project = HostProject();
  project.GoPrefix = std::string(kModule);
  project.Files["herd/views/a.view.vorn"].Publication->Routes.push_back(
      Route("landing", "/landing", "public"));
  process::PosixProcessLauncher launcher;
  gofmt::Formatter formatter(launcher);
  const HostGoFormat format = [&](std::string_view text) {
    return formatter.Format(Context::Background(), text);
  };
  const Expected<std::string> source = FoundationHostGo(Data(std::move(project)), true, format);
  if (!source && source.error().message().find("gofmt") != std::string::npos) {
    GTEST_SKIP() << "no gofmt: " << source.error().message();
  }
  ASSERT_THAT(source, IsOk());

  vorn::testing::ScopedTempDir dir;
  testing::GoCheck check{.dir = stdfs::path(dir.path()) / "module",
                         .module = std::string(kModule),
                         .cache = stdfs::path(VORN_BINARY_DIR) / "go-foundhost/cache"};
  testing::AddTree(check, stdfs::path(VORN_SOURCE_DIR) / "testdata/foundhost/gomodule", "",
                   {{"@MODULE@", std::string(kModule)}});
  check.files["generated/host.go"] = *source;
  const Expected<testing::GoCheckResult> checked = testing::RunGoCheck(launcher, check);
  ASSERT_THAT(checked, IsOk());
  if (!checked->go_found) GTEST_SKIP() << "no Go toolchain";
  EXPECT_EQ(checked->exit_code, 0) << checked->output;
}

// The clients file of the fixture foundation and the Web host of the host project, beside the
// stand-ins of what they import, pass the pinned TypeScript compiler in strict mode.
TEST(FoundationTypeScript, ClientsAndWebHostTypeCheck) {
  const stdfs::path tools = stdfs::path(VORN_SOURCE_DIR) / "../../../../tools/tscheck/node_modules";
  if (!stdfs::exists(tools / "typescript/bin/tsc")) {
    GTEST_SKIP() << "typescript is not installed in tools/tscheck (tools/setup.sh)";
  }
  Project project = HostProject();
  project.Foundation = Foundation();
  const ViewTemplateData data = Data(std::move(project));
  const Expected<std::string> clients = FoundationClients(data);
  ASSERT_THAT(clients, IsOk());
  const Expected<std::string> web = FoundationHostWeb(data, true);
  ASSERT_THAT(web, IsOk());

  vorn::testing::ScopedTempDir dir;
  const stdfs::path out = dir.path();
  const stdfs::path stubs = stdfs::path(VORN_SOURCE_DIR) / "testdata/foundhost/ts";
  const stdfs::path app = out / "src/app";
  const stdfs::path generated = app / "foundation/generated";
  vorn::testing::WriteFile(generated / "foundation-clients.ts", *clients);
  vorn::testing::WriteFile(generated / "foundation-host.ts", *web);
  const std::pair<const char*, stdfs::path> placed[] = {
      {"service-clients.ts", generated / "service-clients.ts"},
      {"auth.guard.ts", app / "core/auth.guard.ts"},
      {"native-foundation-adapters.ts", app / "foundation/native-foundation-adapters.ts"},
      {"portable-host.component.ts", app / "foundation/portable-host.component.ts"},
      {"native-route.component.ts", app / "foundation/native-route.component.ts"},
      {"angular-core.ts", out / "stubs/angular-core.ts"},
      {"angular-router.ts", out / "stubs/angular-router.ts"},
      {"shared-api.ts", out / "stubs/shared-api.ts"},
      {"ui-kit.ts", out / "stubs/ui-kit.ts"},
      {"foundation-provider.ts", out / "stubs/foundation-provider.ts"},
      {"foundation-surface.ts", out / "stubs/foundation-surface.ts"},
      {"acme-ui.ts", out / "stubs/acme-ui.ts"},
      {"acme-types.ts", out / "stubs/acme-types.ts"},
  };
  for (const auto& [name, target] : placed) {
    stdfs::create_directories(target.parent_path());
    stdfs::copy_file(stubs / name, target);
  }
  vorn::testing::WriteFile(
      out / "tsconfig.json",
      R"({"compilerOptions":{"strict":true,"noEmit":true,"target":"ES2022","module":"ES2022",)"
      R"("moduleResolution":"node","skipLibCheck":true,"baseUrl":".","paths":{)"
      R"("@angular/core":["stubs/angular-core.ts"],"@angular/router":["stubs/angular-router.ts"],)"
      R"("@vorn/shared-api":["stubs/shared-api.ts"],"@vorn/ui-kit":["stubs/ui-kit.ts"],)"
      R"("@acme/foundation":["stubs/foundation-provider.ts"],)"
      R"("@acme/foundation/mock":["stubs/foundation-provider.ts"],)"
      R"("@acme/ui":["stubs/acme-ui.ts"],"@acme/types":["stubs/acme-types.ts"],)"
      R"("@generated/*":["src/app/foundation/generated/*"]}},"include":["src/**/*.ts"]})");

  process::PosixProcessLauncher launcher;
  process::Command command;
  command.program = "node";
  command.args = {stdfs::canonical(tools / "typescript/bin/tsc").string(), "-p", "tsconfig.json"};
  command.dir = out.string();
  command.exit_policy = process::ExitPolicy::kReturnAnyExit;
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
  const Expected<process::Result> result = launcher.Run(ctx, command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 0) << result->captured_stdout << result->captured_stderr;
}

}  // namespace
}  // namespace vorn::commands
