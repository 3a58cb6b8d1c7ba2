/*
 * Pins the JSON form of the project records and the two project queries that depend on how the
 * record was filled. The JSON tests build records by hand, write them compactly and compare the
 * exact text, so member order and left-out members are both part of the check. The later tests
 * work on a whole Project: which types a view may use, which members stay out of its JSON, and
 * which surfaces follow from its resolved models. Apart from the surfaces test, which reads a
 * model tree under testdata, no input files are needed.
 */
#include "scripts/viewdocument/project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/model_documents.h"
#include "scripts/viewdocument/json_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The input is written in each row, while the other three members appear just when they hold
// something. A reader of the JSON therefore has to take an absent status as false and an absent
// context as none.
TEST(RuntimeOutlet, JsonLeavesOutEmptyEventsFalseStatusAndEmptyContext) {
  struct Row {
    std::string_view name;
    RuntimeOutlet outlet;
    std::string_view want;
  };
  // The events row lists drop before change but expects change first: events are written in key
  // order, not in the order they were given. The last row fixes the order of the members as input,
  // events, status, context.
  const Row kRows[] = {
      {"input only", {.Input = "Order"}, R"({"input":"Order"})"},
      {"events", {.Input = "Order", .Events = {{"drop", "Drop"}, {"change", "Change"}}},
       R"({"input":"Order","events":{"change":"Change","drop":"Drop"}})"},
      {"status", {.Input = "Order", .Status = true}, R"({"input":"Order","status":true})"},
      {"context", {.Input = "Order", .Context = "shop"}, R"({"input":"Order","context":"shop"})"},
      {"every member",
       {.Input = "O", .Events = {{"change", "C"}}, .Status = true, .Context = "c"},
       R"({"input":"O","events":{"change":"C"},"status":true,"context":"c"})"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Comparing text and not parsed values is what makes a change in member order fail.
    EXPECT_EQ(json::WriteCompact(ToJson(row.outlet)), row.want);
  }
}

// Unlike an outlet, an operation leaves nothing out: with no fields the input is still written as
// [], and an unset result as an empty string.
TEST(RuntimeOperation, JsonWritesKindInputAndResult) {
  struct Row {
    std::string_view name;
    RuntimeOperation operation;
    std::string want;
  };
  // A required field is used, and its expected text is taken from its own ToJson below, so this
  // test checks where the field is placed and not how a field is encoded.
  gentypes::ValueField id{.Name = "id", .Type = "short_text", .Required = true};
  // The expected text is a std::string here, not a view, because the second row is joined at run
  // time and a view of that temporary would dangle.
  const Row kRows[] = {
      {"no input", {.Kind = "read"}, R"({"kind":"read","input":[],"result":""})"},
      {"input",
       {.Kind = "write", .Input = {id}, .Result = "Order"},
       R"({"kind":"write","input":[)" + json::WriteCompact(gentypes::ToJson(id)) +
           R"(],"result":"Order"})"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(json::WriteCompact(ToJson(row.operation)), row.want);
  }
}

// Types, operations, outlets and contexts are written even when empty, as [] or {}. The portable
// member is the one that disappears when it is not set.
TEST(RuntimeCatalogue, JsonLeavesOutAnAbsentPortableCatalogue) {
  RuntimeCatalogue empty;
  Expected<json::Value> written = ToJson(empty);
  ASSERT_THAT(written, IsOk());
  // ToJson of a catalogue returns an Expected, unlike that of an outlet or an operation, so the
  // result is checked before it is dereferenced.
  EXPECT_EQ(json::WriteCompact(*written),
            R"({"types":[],"operations":{},"outlets":{},"contexts":{}})");

  RuntimeCatalogue filled;
  filled.Types.push_back(modeldocument::TypeDescription{.Name = "Order", .Kind = "object"});
  // save is added before load, yet load comes first in the expected text, because operations are
  // written in name order. This keeps the output the same whatever order the entries were added
  // in.
  filled.Operations["save"] = RuntimeOperation{.Kind = "write", .Result = "Order"};
  filled.Operations["load"] = RuntimeOperation{.Kind = "read", .Result = "Order"};
  filled.Outlets["map"] = RuntimeOutlet{.Input = "Order"};
  filled.Contexts["shop"] = "Order";
  written = ToJson(filled);
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(json::WriteCompact(*written),
            R"({"types":[{"name":"Order","kind":"object"}],)"
            R"("operations":{"load":{"kind":"read","input":[],"result":"Order"},)"
            R"("save":{"kind":"write","input":[],"result":"Order"}},)"
            R"("outlets":{"map":{"input":"Order"}},"contexts":{"shop":"Order"}})");
}

// With a portable catalogue the object has five members: portable, then the four that are always
// written.
TEST(RuntimeCatalogue, JsonWritesAPresentPortableCatalogueFirst) {
  RuntimeCatalogue catalogue;
  catalogue.Portable.emplace();
  catalogue.Portable->RuntimeABI = std::string(kPortableRuntimeABI);
  Expected<json::Value> written = ToJson(catalogue);
  ASSERT_THAT(written, IsOk());
  // The nested value is compared with what the catalogue's own ToJson gives, so this test does not
  // need to change when the portable format gains members.
  Expected<json::Value> portable = ToJson(*catalogue.Portable);
  ASSERT_THAT(portable, IsOk());
  ASSERT_TRUE(written->is_object());
  // Members are read by position, not looked up by key, since being first is the point of the
  // test.
  const json::Object& members = *written->IfObject();
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].key, "portable");
  EXPECT_EQ(members[0].value, *portable);
}

// Keeps the order and any repeated names, so the ElementsAre checks below would catch both a wrong
// order and a type listed twice.
std::vector<std::string> TypeNames(const std::vector<modeldocument::TypeDescription>& types) {
  std::vector<std::string> names;
  for (const modeldocument::TypeDescription& type : types) names.push_back(type.Name);
  return names;
}

// Three cases are covered. Without a runtime catalogue a view gets the project's types. With one,
// a published view gets the runtime types alone, and an unpublished view gets the project's types
// followed by the runtime types whose names are new.
TEST(Project, TypesForAViewDependOnItsPublicationAndTheRuntimeCatalogue) {
  Project project;
  project.Types = {{.Name = "Order", .Kind = "object"}, {.Name = "Item", .Kind = "object"}};
  View unpublished{.ID = "u"};
  View published{.ID = "p"};
  // Having a Publication at all is what marks the view as published for TypesFor; the route is
  // filled in to make it a realistic one.
  published.Publication = Publication{.Routes = {{.Name = "p", .Path = "/p", .Access = "public"}}};
  EXPECT_THAT(TypeNames(project.TypesFor(published)), ::testing::ElementsAre("Order", "Item"));

  project.Runtime.emplace();
  // Order is declared here as a list while the project declares it as an object. The clash shows
  // which declaration wins when the two lists are merged.
  project.Runtime->Types = {{.Name = "Cart", .Kind = "object"},
                            {.Name = "Order", .Kind = "list"},
                            {.Name = "Ctx", .Kind = "object"}};
  EXPECT_THAT(TypeNames(project.TypesFor(published)),
              ::testing::ElementsAre("Cart", "Order", "Ctx"));
  // Order, Item is joined with Cart, Order, Ctx. The second Order is dropped by name, which leaves
  // Order, Item, Cart, Ctx, and the kind "object" proves that the project's declaration was kept.
  const std::vector<modeldocument::TypeDescription> merged = project.TypesFor(unpublished);
  EXPECT_THAT(TypeNames(merged), ::testing::ElementsAre("Order", "Item", "Cart", "Ctx"));
  EXPECT_EQ(merged[0].Kind, "object");
}

// Gives the text of an empty foundation, so the project test need not spell out a format that is
// defined elsewhere. If writing fails, the test is marked as failed and the empty string stands
// in, which avoids reading an Expected without a value.
std::string FoundationText() {
  Expected<json::Value> empty = GeneratedFoundationJson().TryWrite(GeneratedFoundation{});
  EXPECT_THAT(empty, IsOk());
  return empty ? json::WriteCompact(*empty) : "";
}

// ResolvedModels and LocalModelPaths are both filled, so their absence from the expected text
// shows that they are left out on purpose and not because they were empty.
TEST(Project, JsonLeavesOutTheResolvedModelsAndLocalPaths) {
  Project project;
  project.ResolvedModels.push_back(modeldocument::Document{});
  project.LocalModelPaths = {"herd/_model.vorn"};
  project.GoPrefix = "shop";
  project.MethodDeclarations = {"service:define --name=a"};
  project.LocalModelFingerprint = std::string(64, '0');
  // The empty name has to survive as "" in the array; dropping it would shift the names after it
  // to other positions.
  project.ModelNames = {"order", ""};
  project.Files["herd/views/a.view.vorn"] = View{.ID = "a", .Kind = "mockup"};
  Expected<json::Value> written = ToJson(project);
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(json::WriteCompact(*written),
            R"({"Foundation":)" + FoundationText() + R"(,"GoPrefix":"shop","MethodDeclarations":["service:define --name=a"],)"
            R"("LocalModelFingerprint":")" + std::string(64, '0') + R"(",)"
            R"("ModelNames":["order",""],)"
            R"("Files":{"herd/views/a.view.vorn":{"id":"a","kind":"mockup","title":"",)"
            R"("document":{"version":0,"screens":[]}}},"Types":[],"Runtime":null})");
  // An absent runtime catalogue is written as null, while a present but empty one is an object
  // with its four empty members. The two states stay distinct in the JSON.
  project.Runtime.emplace();
  written = ToJson(project);
  ASSERT_THAT(written, IsOk());
  EXPECT_THAT(json::WriteCompact(*written),
              ::testing::EndsWith(R"("Runtime":{"types":[],"operations":{},"outlets":{},"contexts":{}}})"));
}

// The surfaces are derived from ResolvedModels, so a project without models gives an empty list
// and not an error.
TEST(Project, FoundationSurfacesComeFromTheResolvedModelsAlone) {
  auto tree = fs::ConfinedFileSystem::Open(
      (std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "foundation" / "orders").string());
  ASSERT_THAT(tree, IsOk());
  // These documents come from a real model tree, so the expected ids depend on the files under
  // testdata/foundation/orders and must change along with them.
  auto documents = ReadModelDocuments(Context::Background(), **tree, "herd/_model.vorn", false);
  ASSERT_THAT(documents, IsOk());
  Project project;
  project.ResolvedModels = *documents;
  // Nothing else of the record is read: a model type list that disagrees changes nothing.
  project.Types = {{.Name = "unrelated", .Kind = "object"}};
  Expected<std::vector<FoundationSurface>> surfaces = project.FoundationSurfaces();
  ASSERT_THAT(surfaces, IsOk());
  std::vector<std::string> ids;
  for (const FoundationSurface& surface : *surfaces) ids.push_back(surface.ID);
  EXPECT_THAT(ids, ::testing::ElementsAre("foundation.order.crud", "foundation.order.crud.lines",
                                          "foundation.order.mine",
                                          "foundation.order.personal_row_crud"));
  EXPECT_THAT(Project{}.FoundationSurfaces(), ::vorn::testing::HasValue(::testing::IsEmpty()));

  // A declaration that the derivation does not support fails the whole call and is named in the
  // error; it is not skipped.
  modeldocument::Document outside;
  outside.Declarations.push_back(modeldocument::Declaration{.Command = "files:copy"});
  project.ResolvedModels = {outside};
  EXPECT_THAT(project.FoundationSurfaces(),
              ErrorIs("unexpanded or unsupported model declaration \"files:copy\""));
}

}  // namespace
}  // namespace vorn::viewdocument
