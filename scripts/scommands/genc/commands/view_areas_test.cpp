#include "scripts/scommands/genc/commands/view_areas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
using viewdocument::PortableCatalogue;

protocol::MethodContainer Service(std::string doc, std::initializer_list<const char*> methods) {
  protocol::MethodContainer service{.Name = "orders", .Kind = "service", .Doc = std::move(doc)};
  for (const char* method : methods) {
    service.Methods[method] = protocol::MethodContract{.Name = method, .Doc = service.Doc};
  }
  return service;
}

// "name doc: method(doc) ..." per service.
std::string Services(const PortableCatalogue& catalogue) {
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
  EXPECT_EQ(into.Types.Find("shop.code")->Kind, "simple");
  EXPECT_EQ(into.Transports.at("upload").WebName, "Later");
  EXPECT_EQ(Services(into),
            "billing new: pay(new)\n"
            "orders second: find(first) list(first) save(second)\n");
}

TEST(AreaProjection, HoldsOnlyTheAreaCatalogue) {
  auto project = std::make_shared<viewdocument::Project>();
  project->Files["herd/views/a.view.vorn"] = viewdocument::View{.ID = "a"};
  PortableCatalogue full;
  full.Components["shop.map"] = {.WebModule = "./map", .WebName = "Map"};
  project->Runtime = viewdocument::RuntimeCatalogue{.Portable = full};
  project->Runtime->Contexts["shop"] = "shop.context";
  const ViewArea legacy{.Name = "site", .Views = {SelectedView{.View = {.ID = "a"}}}};
  const ViewTemplateData data{.Project = project, .Selected = legacy.Views, .Areas = {legacy}};

  const Expected<ViewTemplateData> projected = AreaProjection(data, legacy);
  ASSERT_THAT(projected, IsOk());
  const viewdocument::RuntimeCatalogue& runtime = *projected->Project->Runtime;
  EXPECT_EQ(runtime.Portable, viewdocument::NewPortableCatalogue());
  EXPECT_TRUE(runtime.Contexts.empty());
  EXPECT_EQ(projected->Project->Files.size(), 1U);
  EXPECT_EQ(projected->Selected.size(), 1U);
  EXPECT_EQ(projected->Areas.size(), 1U);
  EXPECT_EQ(data.Project->Runtime->Portable->Components.count("shop.map"), 1U);
  const Expected<std::vector<PortableComponentImport>> imports = AreaRegistryImports(data, legacy);
  ASSERT_THAT(imports, IsOk());
  EXPECT_TRUE(imports->empty());

  // A portable view whose renderer projection fails fails the projection with its error.
  viewdocument::View broken{.ID = "broken"};
  broken.Document.Portable = std::make_shared<viewdocument::PortableDocument>();
  const ViewArea failing{.Name = "admin", .Views = {SelectedView{.View = broken}}};
  EXPECT_THAT(AreaProjection(data, failing), ErrorContains("missing accessible context for view broken"));
  EXPECT_THAT(AreaRegistryValidators(data, failing), ErrorContains("missing accessible context for view broken"));
}

}  // namespace
}  // namespace vorn::commands
