/*
 * Exercises the reading of runtime text into a catalogue and the check of a published view against
 * it. Both halves start from a valid fixture: Blocks gives the runtime text, and
 * PublishedOutletView gives a view that fits it. Each refusal case makes a small change to a fresh
 * copy and expects a particular error, so a case is meaningful only while the unchanged fixtures
 * pass. The two fixtures depend on each other by name, so changing a type, operation, outlet or
 * context in one usually means changing the other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/project.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The four blocks refer to each other: operations, outlets and contexts use the declared types,
// and the outlet map needs the context shop. A case that alters one block must keep the references
// it does not mean to break.
struct Blocks {
  // Ctx has a text field and a number field so that route parameters can be tried on both. Orders
  // is the only list and comes last, which the first test relies on when it looks at Types[3].
  std::string types =
      "type:object:add --name=Order --fields=<<F\nadd --name=id --type=short_text --required\n"
      "add --name=total --type=stock_quantity\nF\n"
      "type:object:add --name=Drop --fields=<<F\nadd --name=to --type=short_text\nF\n"
      "type:object:add --name=Ctx --fields=<<F\nadd --name=id --type=short_text\n"
      "add --name=count --type=stock_quantity\nF\n"
      "type:list:add --name=Orders --element-type=Order\n";
  // There is one read and one write, so that a load event can be pointed at either. Only load has
  // an input, and it is required, which gives the contract comparison a flag to differ on.
  std::string operations =
      "operation:add --name=load --kind=read --result=Order --input=<<F\n"
      "add --name=id --type=short_text --required\nF\n"
      "operation:add --name=save --kind=write --result=Order\n";
  // Declares change but not drop, so drop can stand for an event that is valid in general yet not
  // declared by this outlet.
  std::string outlets =
      "outlet:add --name=map --input=Order --status=true --context=shop --events=<<F\n"
      "event:add --name=change --type=Drop\nF\n";
  std::string contexts = "context:add --name=shop --type=Ctx\n";
};

// The trailing newline ends the command, so two results can be joined into a text with two
// runtime:add commands.
std::string Runtime(const Blocks& blocks) {
  const Option options[] = {{"types", blocks.types},
                            {"operations", blocks.operations},
                            {"outlets", blocks.outlets},
                            {"contexts", blocks.contexts}};
  return Command("runtime:add", options) + "\n";
}

TEST(ParseRuntimeCatalogue, ReadsEveryBlock) {
  Expected<RuntimeCatalogue> read = ParseRuntimeCatalogue(Runtime(Blocks{}));
  ASSERT_THAT(read, IsOk());
  // Four is the number of types declared in the text; built-in ones such as short_text are not
  // listed, although fields use them. The indexes below also pin the declaration order.
  ASSERT_EQ(read->Types.size(), 4u);
  EXPECT_EQ(read->Types[0].Name, "Order");
  EXPECT_EQ(read->Types[3].Kind, "list");
  ASSERT_TRUE(read->Operations.contains("load"));
  EXPECT_EQ(read->Operations.at("load").Kind, "read");
  ASSERT_EQ(read->Operations.at("load").Input.size(), 1u);
  EXPECT_TRUE(read->Operations.at("load").Input[0].Required);
  const RuntimeOutlet& map = read->Outlets.at("map");
  EXPECT_EQ(map.Input, "Order");
  EXPECT_TRUE(map.Status);
  EXPECT_EQ(map.Context, "shop");
  EXPECT_EQ(map.Events.at("change"), "Drop");
  EXPECT_EQ(read->Contexts.at("shop"), "Ctx");
  // Reading runtime text leaves Portable unset.
  EXPECT_FALSE(read->Portable.has_value());
}

TEST(ParseRuntimeCatalogue, RefusesBadDeclarations) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // Builds a fresh Blocks for each case, so no change carries over to the next. Cases that test a
  // repeated name append with `+=`, since the first declaration must still be there; the others
  // mostly replace the block.
  auto with = [](auto change) {
    Blocks blocks;
    change(blocks);
    return Runtime(blocks);
  };
  const std::vector<Case> cases = {
      {"two runtime:add", Runtime(Blocks{}) + Runtime(Blocks{}), "expected one runtime:add"},
      {"no runtime:add", "", "expected one runtime:add"},
      {"another command", "view:add --id=x\n",
       "command view:add is unavailable in this subterminal"},
      {"an unknown option", "runtime:add --pages=x\n", "runtime:add: unknown argument --pages=x"},
      {"a state among the types", with([](Blocks& b) { b.types = "state:add --name=x\n"; }),
       "command state:add is unavailable in this subterminal"},
      {"a repeated type",
       with([](Blocks& b) { b.types += "type:list:add --name=Order --element-type=Drop\n"; }),
       R"(invalid or repeated type "Order")"},
      {"a built-in type name",
       with([](Blocks& b) { b.types += "type:list:add --name=short_text --element-type=Drop\n"; }),
       R"(invalid or repeated type "short_text")"},
      {"an unknown element type",
       with([](Blocks& b) { b.types += "type:list:add --name=Xs --element-type=X\n"; }),
       R"(unknown or unresolved type "X")"},
      {"a bad input field",
       with([](Blocks& b) {
         // The operation itself is valid, so the error can only come from its field name `Id`,
         // which starts with a capital.
         b.operations = "operation:add --name=op --kind=read --result=Order --input=<<F\n"
                        "add --name=Id --type=short_text\nF\n";
       }),
       R"(invalid or repeated field "Id")"},
      {"an operation without result",
       with([](Blocks& b) { b.operations = "operation:add --name=op --kind=read\n"; }),
       R"(invalid operation "op")"},
      {"an operation of an unknown result",
       with([](Blocks& b) { b.operations = "operation:add --name=op --kind=read --result=X\n"; }),
       R"(invalid operation "op")"},
      {"an operation named badly",
       with([](Blocks& b) { b.operations = "operation:add --name=_op --kind=read --result=Order\n"; }),
       R"(invalid operation "_op")"},
      {"a repeated operation",
       with([](Blocks& b) { b.operations += "operation:add --name=save --kind=read --result=Order\n"; }),
       R"(invalid operation "save")"},
      {"a delete operation",
       with([](Blocks& b) { b.operations = "operation:add --name=op --kind=delete --result=Order\n"; }),
       R"(invalid operation "op")"},
      {"an input of an undeclared type",
       with([](Blocks& b) {
         // The field is well formed and only its type is undeclared, so it passes the field
         // parsing and is refused by the later look at each input type.
         b.operations = "operation:add --name=op --kind=read --result=Order --input=<<F\n"
                        "add --name=id --type=Missing\nF\n";
       }),
       R"(operation op: unknown type "Missing")"},
      {"an outlet over a list",
       with([](Blocks& b) { b.outlets = "outlet:add --name=grid --input=Orders\n"; }),
       R"(invalid outlet "grid")"},
      {"a repeated outlet",
       with([](Blocks& b) { b.outlets += "outlet:add --name=map --input=Order\n"; }),
       R"(invalid outlet "map")"},
      {"a state among the events",
       with([](Blocks& b) {
         // The events block has its own command table, so a command foreign to it is refused there
         // just as at the top level.
         b.outlets = "outlet:add --name=grid --input=Order --events=<<F\nstate:add --name=x\nF\n";
       }),
       "command state:add is unavailable in this subterminal"},
      {"the status yes",
       with([](Blocks& b) { b.outlets = "outlet:add --name=grid --input=Order --status=yes\n"; }),
       R"(invalid outlet status "yes")"},
      {"an update event",
       with([](Blocks& b) {
         // The name and payload type are both fine; the event fails because outlets take only
         // change and drop.
         b.outlets = "outlet:add --name=grid --input=Order --events=<<F\n"
                     "event:add --name=update --type=Drop\nF\n";
       }),
       "invalid event update on outlet grid"},
      {"a repeated event",
       with([](Blocks& b) {
         // The first drop is accepted and the second is refused as a repeat, although the two
         // lines are identical.
         b.outlets = "outlet:add --name=grid --input=Order --events=<<F\n"
                     "event:add --name=drop --type=Drop\nevent:add --name=drop --type=Drop\nF\n";
       }),
       "invalid event drop on outlet grid"},
      {"an event of the wrong type",
       with([](Blocks& b) {
         // short_text is a known type but no object, so this shows that a payload needs more than
         // a type that exists.
         b.outlets = "outlet:add --name=grid --input=Order --events=<<F\n"
                     "event:add --name=change --type=short_text\nF\n";
       }),
       "invalid event change on outlet grid"},
      {"a context over a list",
       with([](Blocks& b) { b.contexts = "context:add --name=all --type=Orders\n"; }),
       R"(invalid context "all")"},
      {"a repeated context",
       with([](Blocks& b) { b.contexts += "context:add --name=shop --type=Ctx\n"; }),
       R"(invalid context "shop")"},
      {"outlets of undeclared contexts, the first by name",
       with([](Blocks& b) {
         // With no contexts left, both outlets are wrong: map wants shop and atlas wants world.
         // Although atlas is appended last, it is the one reported, because the check visits
         // outlets by name.
         b.contexts = "";
         b.outlets += "outlet:add --name=atlas --input=Order --context=world\n";
       }),
       R"(outlet atlas: unknown context "world")"},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParseRuntimeCatalogue(c.text), ErrorIs(c.want));
  }
}

// A published view with a route context and an outlet that fits the catalogue of Blocks.
View PublishedOutletView() {
  View view{.ID = "shop", .Kind = "mockup", .Title = "Shop"};
  // The route context shop has the type Ctx, which equals the Route of the behavior below, and
  // `:id` is a text field of Ctx. All three have to agree for the route to pass.
  view.Publication = Publication{.Routes = {{.Name = "shop", .Path = "/shop/:id",
                                             .Context = "shop", .Access = "public"}}};
  // The ID and the name property are both "map" but serve different lookups: the ID finds the
  // bound data type and the events, the property finds the outlet in the catalogue.
  Node outlet{.ID = "map", .Type = "outlet", .Props = {{"name", json::Value("map")}}};
  Node root{.ID = "page", .Type = "page"};
  Node panel{.ID = "panel", .Type = "panel"};
  // push_back copies the node, so the tree is built from the inside out; a child added to panel
  // after the next line would not reach root.
  panel.Slots["content"].push_back(outlet);
  root.Slots["content"].push_back(panel);
  view.Document.Screens.push_back({.ID = "main", .Title = "Main", .Root = root});
  Behavior behavior{.Route = "Ctx"};
  // Repeats the contract of the operation load exactly: one required short_text input `id` and the
  // result Order. The action has another name than its operation, so error messages show which of
  // the two they mean.
  behavior.Actions["fetch"] = Action{.Operation = "load",
                                     .Input = {{.Name = "id", .Type = "short_text",
                                                .Required = true}},
                                     .Result = "Order"};
  // The cases below reach these events by index: 0 is the outlet's change, 1 is the page's load.
  behavior.Events.push_back(
      {.Payload = "Drop", .Node = "map", .EventName = "change", .Action = "fetch"});
  behavior.Events.push_back({.Node = "page", .EventName = "load", .Action = "fetch"});
  view.Document.Behavior = behavior;
  return view;
}

TEST(RuntimeCatalogueValidate, ChecksRoutesActionsEventsAndOutlets) {
  Expected<RuntimeCatalogue> catalogue = ParseRuntimeCatalogue(Runtime(Blocks{}));
  ASSERT_THAT(catalogue, IsOk());
  const NameMap<std::string> bound = {{"map", "Order"}};
  EXPECT_THAT(catalogue->Validate(bound, PublishedOutletView()), IsOk());
  // A default View has no publication, so it passes even with no bound types at all.
  View unpublished;
  EXPECT_THAT(catalogue->Validate({}, unpublished), IsOk());

  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture and must work on their
    // arguments alone.
    void (*change)(View&, NameMap<std::string>&);
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a route without context on a view with one",
       [](View& v, NameMap<std::string>&) {
         // The valid route stays in front, which shows that later routes are checked too. The
         // empty context type differs from the view's Ctx.
         v.Publication->Routes.push_back({.Name = "all", .Path = "/all", .Access = "public"});
       },
       R"(path /all: incompatible route context "")"},
      {"an undeclared context",
       [](View& v, NameMap<std::string>&) { v.Publication->Routes[0].Context = "world"; },
       R"(path /shop/:id: incompatible route context "world")"},
      {"a parameter on a number field",
       [](View& v, NameMap<std::string>&) { v.Publication->Routes[0].Path = "/shop/:count"; },
       "path /shop/:count: parameter count is not in the context"},
      {"a parameter the context lacks",
       [](View& v, NameMap<std::string>&) { v.Publication->Routes[0].Path = "/shop/:slug"; },
       "path /shop/:slug: parameter slug is not in the context"},
      {"an unknown operation",
       [](View& v, NameMap<std::string>&) { v.Document.Behavior->Actions["fetch"].Operation = "x"; },
       R"(action fetch: unknown operation "x")"},
      {"another result",
       [](View& v, NameMap<std::string>&) { v.Document.Behavior->Actions["fetch"].Result = "Drop"; },
       R"(action fetch: incompatible operation contract "load")"},
      {"an optional input",
       [](View& v, NameMap<std::string>&) {
         // Name, type and result still agree, so the required flag alone breaks the contract.
         v.Document.Behavior->Actions["fetch"].Input[0].Required = false;
       },
       R"(action fetch: incompatible operation contract "load")"},
      {"a load of a write",
       [](View& v, NameMap<std::string>&) {
         // The new action fits save exactly, with no input and the result Order, so it passes the
         // contract comparison. What fails is the kind: event 1 is a load, and save is a write.
         v.Document.Behavior->Actions["store"] = Action{.Operation = "save", .Result = "Order"};
         v.Document.Behavior->Events[1].Action = "store";
       },
       R"(node page: load requires a read operation, got "save")"},
      {"an unknown outlet",
       [](View& v, NameMap<std::string>&) {
         // The indexes lead from page through panel to the outlet. The node ID remains "map",
         // hence the message speaks of node map and outlet globe.
         v.Document.Screens[0].Root.Slots["content"][0].Slots["content"][0].Props["name"] =
             json::Value("globe");
       },
       R"(node map: unknown outlet "globe")"},
      {"an outlet name that is no text",
       [](View& v, NameMap<std::string>&) {
         // A property that is no string reads as the empty name, so this ends as an unknown outlet
         // rather than as a type error.
         v.Document.Screens[0].Root.Slots["content"][0].Slots["content"][0].Props["name"] =
             json::Value(true);
       },
       R"(node map: unknown outlet "")"},
      {"a route of another context",
       [](View& v, NameMap<std::string>&) {
         // Both sides are cleared together, so the route check compares "" with "" and passes.
         // Clearing just one of them would fail there, before the outlet's own context requirement
         // is reached.
         v.Document.Behavior->Route = "";
         v.Publication->Routes[0] = {.Name = "s", .Path = "/s", .Access = "public"};
       },
       R"(node map: outlet map requires context "shop")"},
      {"an outlet input of the wrong type",
       [](View&, NameMap<std::string>& bound) { bound["map"] = "Drop"; },
       R"(node map: incompatible outlet input "map")"},
      {"an outlet without a bound input",
       [](View&, NameMap<std::string>& bound) { bound.clear(); },
       R"(node map: incompatible outlet input "map")"},
      {"an outlet event of the wrong type",
       [](View& v, NameMap<std::string>&) { v.Document.Behavior->Events[0].Payload = "Order"; },
       R"(node map: incompatible outlet event "change")"},
      {"an outlet event the outlet does not declare",
       [](View& v, NameMap<std::string>&) { v.Document.Behavior->Events[0].EventName = "drop"; },
       R"(node map: incompatible outlet event "drop")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view and the bound types are both rebuilt, because a case may change either.
    View view = PublishedOutletView();
    NameMap<std::string> types = bound;
    c.change(view, types);
    EXPECT_THAT(catalogue->Validate(types, view), ErrorIs(c.want));
  }
}

TEST(RuntimeCatalogueValidate, ReachesOutletsBelowOutlets) {
  Expected<RuntimeCatalogue> catalogue = ParseRuntimeCatalogue(Runtime(Blocks{}));
  ASSERT_THAT(catalogue, IsOk());
  View view = PublishedOutletView();
  // The outer outlet is valid and bound, so the walk gets past it and must go on into its slots to
  // find the inner one. The catalogue has no outlet atlas; if the walk stopped at outlets,
  // Validate would succeed and the test would fail.
  Node& outer = view.Document.Screens[0].Root.Slots["content"][0].Slots["content"][0];
  outer.Slots["content"].push_back(
      Node{.ID = "inner", .Type = "outlet", .Props = {{"name", json::Value("atlas")}}});
  EXPECT_THAT(catalogue->Validate({{"map", "Order"}}, view),
              ErrorIs(R"(node inner: unknown outlet "atlas")"));
}

}  // namespace
}  // namespace vorn::viewdocument
