/*
 * Tests the validation of legacy and portable view documents, mostly through tables whose rows
 * pair a small document with the error it must give. Small builders put nodes, slots and
 * properties together into a one-screen document, and an empty expected error means that the
 * document must pass. Legacy rows go through ValidateWithReader, which also runs the hierarchy
 * rules without expanding instances. Expansion is tested by calling ValidateHierarchy directly
 * with a map of components. The portable test starts from a document compiled from fixtures and
 * then edits its source or its compiled content.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/json_test.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using testing::Decoded;

Node Leaf(std::string id, std::string type) {
  return Node{.ID = std::move(id), .Type = std::move(type)};
}

// Works on its own copy of `node` and replaces the slot's content. An empty `children` still
// creates the slot, which the invalid_slot rows rely on.
Node With(Node node, std::string slot, std::vector<Node> children) {
  node.Slots[std::move(slot)] = std::move(children);
  return node;
}

// `json` is JSON text, so a string value needs its own quotes inside the C++ literal, as in
// R"("card")".
Node Prop(Node node, std::string name, std::string_view json) {
  node.Props[std::move(name)] = Decoded(json);
  return node;
}

// One screen "home" titled "Home" whose page root holds `children`.
Document OneScreen(std::vector<Node> children) {
  return Document{.Version = 1,
                  .Screens = {Screen{.ID = "home",
                                     .Title = "Home",
                                     .Root = With(Leaf("root", "page"), "children",
                                                  std::move(children))}}};
}

// An empty `error` asks for success. Otherwise the message must match and the code must be
// kInvalidArgument, so a failure of another kind with the same text does not pass.
void ExpectOutcome(const Status& status, std::string_view error) {
  if (error.empty()) {
    EXPECT_THAT(status, IsOk());
  } else {
    EXPECT_THAT(status, ErrorIs(std::string(error)));
    EXPECT_THAT(status, HasError(ErrorCode::kInvalidArgument));
  }
}

struct Row {
  std::string_view name;
  std::string_view kind;
  // A function rather than a document, so each row builds a fresh one. Validation takes the
  // document by mutable reference.
  std::function<Document()> document;
  std::string_view error;
};

void RunRows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    // Adds the row's name to each failure message, since all rows share the same assertion.
    SCOPED_TRACE(row.name);
    Document document = row.document();
    ExpectOutcome(ValidateWithReader(row.kind, SourceReader(), document), row.error);
  }
}

std::string Letters(std::size_t count) { return std::string(count, 'n'); }

// Limits are tested in pairs, with one document exactly at the limit and one just past it. The
// other failing rows change one thing in a document that would pass.
TEST(ValidateWithReader, DocumentsScreensAndNodes) {
  const Row kRows[] = {
      {"a mockup", "mockup", [] { return OneScreen({Leaf("t", "text")}); }, ""},
      {"a template is checked like a mockup", "template",
       [] { return OneScreen({Leaf("t", "text")}); }, ""},
      {"a legacy document with a format", "mockup",
       [] {
         Document document = OneScreen({});
         // Any non-empty format sends the document to the portable checks, so the error is about
         // the format and not about a legacy rule.
         document.Format = "legacy/1";
         return document;
       },
       "invalid portable format"},
      {"a portable format on a component", "component",
       [] {
         Document document = OneScreen({});
         document.Format = "portable-ui/1.0";
         // The format is right and a portable part is present, which leaves the kind as the only
         // condition that fails.
         document.Portable = std::make_shared<PortableDocument>();
         return document;
       },
       "invalid portable format"},
      {"a component with model data", "component",
       [] {
         Document document = OneScreen({});
         // Empty model data is enough. The component rule looks at its presence before
         // ValidateModelData runs.
         document.ModelData = ModelData{};
         return document;
       },
       "model_sources_require_mockup"},
      {"version 2", "mockup",
       [] {
         Document document = OneScreen({});
         document.Version = 2;
         return document;
       },
       "invalid_document"},
      {"no screens", "mockup", [] { return Document{.Version = 1}; }, "invalid_document"},
      {"101 screens", "mockup",
       [] {
         Document document{.Version = 1};
         for (int i = 0; i < 101; ++i) {
           // Screen ids and root ids are all distinct, so only the number of screens can be at
           // fault.
           document.Screens.push_back(Screen{.ID = "s" + std::to_string(i),
                                             .Title = "S",
                                             .Root = Leaf("r" + std::to_string(i), "page")});
         }
         return document;
       },
       "invalid_document"},
      {"a component of two screens", "component",
       [] {
         Document document = OneScreen({});
         // Valid as a second screen of a mockup. It is the kind "component" that requires exactly
         // one.
         document.Screens.push_back(
             Screen{.ID = "other", .Title = "Other", .Root = Leaf("root2", "page")});
         return document;
       },
       "invalid_document"},
      {"two screens with one id", "mockup",
       [] {
         Document document = OneScreen({});
         // The root has an id of its own, so the repeated screen id is the only duplicate.
         document.Screens.push_back(
             Screen{.ID = "home", .Title = "Again", .Root = Leaf("root2", "page")});
         return document;
       },
       "invalid_screen"},
      {"a blank title", "mockup",
       [] {
         Document document = OneScreen({});
         // Not empty as a string, but nothing is left of it after trimming.
         document.Screens[0].Title = " \t\n";
         return document;
       },
       "invalid_screen"},
      {"a node id reused on another screen", "mockup",
       [] {
         Document document = OneScreen({});
         // "root" is already the id of the home screen's root. The screens themselves differ, so
         // this shows that node ids are unique across the document and not just within a screen.
         document.Screens.push_back(
             Screen{.ID = "other", .Title = "Other", .Root = Leaf("root", "page")});
         return document;
       },
       "invalid_node"},
      {"an id of 100 bytes", "mockup", [] { return OneScreen({Leaf(Letters(100), "text")}); },
       ""},
      {"an id of 101 bytes", "mockup", [] { return OneScreen({Leaf(Letters(101), "text")}); },
       "invalid_node"},
      {"an empty id", "mockup", [] { return OneScreen({Leaf("", "text")}); }, "invalid_node"},
      {"depth 40 passes", "mockup",
       [] {
         // Built from the inside out. The page root is at depth 0 and n1 at depth 1, which puts
         // n40 at depth 40, the deepest level allowed.
         Node node = Leaf("n40", "stack");
         for (int depth = 39; depth >= 1; --depth) {
           node = With(Leaf("n" + std::to_string(depth), "stack"), "children", {node});
         }
         return OneScreen({node});
       },
       ""},
      {"depth 41 fails", "mockup",
       [] {
         // The same chain with one more level: n41 lands at depth 41 and is refused.
         Node node = Leaf("n41", "stack");
         for (int depth = 40; depth >= 1; --depth) {
           node = With(Leaf("n" + std::to_string(depth), "stack"), "children", {node});
         }
         return OneScreen({node});
       },
       "invalid_node"},
      {"the 5001st node", "mockup",
       [] {
         std::vector<Node> children;
         // With the page root this makes 5,001 nodes, so the last text goes over the limit.
         for (int i = 0; i < 5000; ++i) children.push_back(Leaf("t" + std::to_string(i), "text"));
         return OneScreen(std::move(children));
       },
       "invalid_node"},
      {"5000 nodes", "mockup",
       [] {
         std::vector<Node> children;
         // 4,999 texts and the page root make exactly 5,000 nodes.
         for (int i = 0; i < 4999; ++i) children.push_back(Leaf("t" + std::to_string(i), "text"));
         return OneScreen(std::move(children));
       },
       ""},
      {"an unknown type", "mockup", [] { return OneScreen({Leaf("x", "widget")}); },
       "unknown_component"},
      {"an instance without component", "mockup", [] { return OneScreen({Leaf("i", "instance")}); },
       "component_required"},
      {"an instance with an empty component", "mockup",
       [] { return OneScreen({Prop(Leaf("i", "instance"), "component_id", R"("")")}); },
       "component_required"},
      {"an instance with slots", "mockup",
       [] {
         // The component id is valid, so the check gets as far as the slots. The slot is empty,
         // yet its name alone is refused.
         return OneScreen({With(Prop(Leaf("i", "instance"), "component_id", R"("card")"),
                                "children", {})});
       },
       "invalid_slot"},
      {"an outlet without name", "mockup", [] { return OneScreen({Leaf("o", "outlet")}); },
       "outlet_name_required"},
      // The property rule sees a null name before the outlet rule does.
      {"an outlet with a null name", "mockup",
       [] { return OneScreen({Prop(Leaf("o", "outlet"), "name", "null")}); },
       "invalid_outlet_name"},
      {"a slot the type lacks", "mockup",
       [] { return OneScreen({With(Leaf("t", "text"), "children", {})}); }, "invalid_slot"},
  };
  RunRows(kRows);
}

// Each row sets one property on one node below the page. Rows for `pages`, `options`, `records`
// and the outlet `name` expect their own error codes, the other wrong types the general
// invalid_property_type.
TEST(ValidateWithReader, PropertyRules) {
  struct PropertyRow {
    std::string_view name;
    std::string type;
    std::string property;
    // JSON text, decoded by Prop.
    std::string_view value;
    std::string_view error;
  };
  // 255,998 letters and two quotes encode to 256,000 bytes, exactly the limit. The next text has
  // one letter more and is refused.
  const std::string big_text = "\"" + std::string(255'998, 'a') + "\"";
  const std::string too_big_text = "\"" + std::string(255'999, 'a') + "\"";
  // "<" is written as \u003c by the encoder: six bytes each.
  const std::string escaped_text = "\"" + std::string(42'667, '<') + "\"";
  const PropertyRow kRows[] = {
      {"a property the type lacks", "outlet", "text", R"("x")", "invalid_property"},
      {"text is text", "text", "text", R"("hello")", ""},
      {"text as a number", "text", "text", "1", "invalid_property_type"},
      {"span 12", "grid", "span", "12", ""},
      {"span 12.5", "grid", "span", "12.5", "invalid_property_type"},
      {"span 13", "grid", "span", "13", "invalid_property_type"},
      {"span 0", "grid", "span", "0", "invalid_property_type"},
      {"columns as text", "grid", "columns", R"("3")", "invalid_property_type"},
      {"pages 1000000", "pagination", "pages", "1000000", ""},
      {"pages 0", "pagination", "pages", "0", "invalid_page_count"},
      {"pages as text", "pagination", "pages", R"("2")", "invalid_page_count"},
      {"wrap", "text", "wrap", "true", ""},
      {"wrap as text", "text", "wrap", R"("yes")", "invalid_property_type"},
      {"value as text", "text", "value", R"("a")", ""},
      {"value as a number", "text", "value", "2.5", ""},
      {"value as a boolean", "text", "value", "true", "invalid_property_type"},
      {"value null", "text", "value", "null", "invalid_property_type"},
      {"overrides as a list", "text", "overrides", "[]", "invalid_property_type"},
      {"options of texts", "select", "options", R"(["a","b"])", ""},
      {"options with a number", "select", "options", R"(["a",1])", "invalid_options"},
      {"records", "table", "records", R"([{"a":1,"b":"x","c":true,"d":null}])", ""},
      {"records with a nested object", "table", "records", R"([{"a":{}}])", "invalid_records"},
      {"records with a prototype key", "table", "records", R"([{"__proto__":1}])",
       "invalid_records"},
      {"records not a list", "table", "records", "{}", "invalid_records"},
      {"an outlet name with a hyphen", "outlet", "name", R"("order-lines")", ""},
      {"an outlet name constructor", "outlet", "name", R"("constructor")",
       "invalid_outlet_name"},
      {"an outlet name with a capital", "outlet", "name", R"("Orders")", "invalid_outlet_name"},
      {"outlet data", "outlet", "data", "{}", "outlet data requires a typed binding"},
      {"a text of 256000 bytes as JSON", "text", "text", big_text, ""},
      {"a text of 256001 bytes as JSON", "text", "text", too_big_text, "property_too_large"},
      {"HTML characters count escaped", "text", "text", escaped_text, "property_too_large"},
  };
  for (const PropertyRow& row : kRows) {
    SCOPED_TRACE(row.name);
    Node node = Leaf("n", row.type);
    // An outlet cannot do without a name, so rows about its other properties give it a valid one.
    if (row.type == "outlet" && row.property != "name") node = Prop(node, "name", R"("out")");
    Document document = OneScreen({Prop(node, row.property, row.value)});
    ExpectOutcome(ValidateWithReader("mockup", SourceReader(), document), row.error);
  }
  // One more than the 100 records allowed. Each record is an empty object, which is valid by
  // itself, so only the count can fail.
  const std::size_t records = 101;
  std::string many = "[";
  // Builds [{},{},...] with a comma before each record except the first.
  for (std::size_t i = 0; i < records; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  Document document = OneScreen({Prop(Leaf("n", "table"), "records", many)});
  ExpectOutcome(ValidateWithReader("mockup", SourceReader(), document), "invalid_records");
}

TEST(ValidateWithReader, ExposuresAndActions) {
  // Returns a builder that exposes `property` of `node` in a document whose only node below the
  // page is the text "t".
  const auto exposing = [](std::string node, std::string property) {
    return [node, property] {
      Document document = OneScreen({Leaf("t", "text")});
      document.Exposed.push_back(Exposure{.NodeID = node, .Property = property});
      return document;
    };
  };
  const auto acting = [](std::string_view action, Node target) {
    // The builder keeps its own copy of the action text and of the target node, so it does not
    // depend on the arguments once `acting` has returned.
    return [action = std::string(action), target] {
      // The button comes before its target in the page, and the target is still found because
      // actions are checked after all nodes are registered.
      return OneScreen({Prop(Leaf("b", "button"), "action", action), target});
    };
  };
  // A text does have `value`, as the property rows show, so that row fails because `value` is not
  // among the properties that can be exposed. The action rows use "home" as a screen id and "m" as
  // a node id to show that navigate searches screens and open searches nodes.
  const Row kRows[] = {
      {"exposing label of a text", "mockup", exposing("t", "label"), ""},
      {"exposing value", "mockup", exposing("t", "value"), "invalid_exposure"},
      {"exposing an unknown node", "mockup", exposing("x", "text"), "invalid_exposure"},
      {"opening a modal", "mockup", acting(R"({"type":"open","target":"m"})", Leaf("m", "modal")),
       ""},
      {"opening a screen", "mockup",
       acting(R"({"type":"open","target":"home"})", Leaf("m", "modal")), "invalid_action_target"},
      {"navigating to a screen", "mockup",
       acting(R"({"type":"navigate","target":"home"})", Leaf("m", "modal")), ""},
      {"navigating to a node", "mockup",
       acting(R"({"type":"navigate","target":"m"})", Leaf("m", "modal")), "invalid_action_target"},
      {"a tab of a view switch", "mockup",
       acting(R"({"type":"tab","target":"v"})", Leaf("v", "view-switch")), ""},
      {"toggling an accordion", "mockup",
       acting(R"({"type":"toggle","target":"a"})", Leaf("a", "accordion")), ""},
      {"toggling a modal", "mockup",
       acting(R"({"type":"toggle","target":"m"})", Leaf("m", "modal")), "invalid_action_target"},
      {"close needs no target", "mockup", acting(R"({"type":"close"})", Leaf("m", "modal")), ""},
      {"an unknown action", "mockup", acting(R"({"type":"jump"})", Leaf("m", "modal")),
       "invalid_action"},
      {"a type that is not text", "mockup", acting(R"({"type":1})", Leaf("m", "modal")),
       "invalid_action"},
  };
  RunRows(kRows);
}

// These rows reach the hierarchy rules through ValidateWithReader, so their documents must first
// pass all node checks. The types and slots used are therefore known ones, and only their
// combination is wrong.
TEST(ValidateHierarchy, SlotsParentsAndAncestors) {
  const Row kRows[] = {
      {"a form below a form", "mockup",
       [] {
         // The forbidden ancestor need not be the direct parent. When f2 is reached, the types
         // above it are page, form and stack, and the form among them is enough.
         return OneScreen(
             {With(Leaf("f1", "form"), "children",
                   {With(Leaf("s", "stack"), "children", {Leaf("f2", "form")})})});
       },
       "invalid_hierarchy"},
      {"a page in a slot", "mockup", [] { return OneScreen({Leaf("p", "page")}); },
       "invalid_parent"},
      {"a button in the children of tabs", "mockup",
       [] { return OneScreen({With(Leaf("t", "tabs"), "children", {Leaf("b", "button")})}); },
       "invalid_slot_child"},
      {"a tab in tabs", "mockup",
       [] { return OneScreen({With(Leaf("t", "tabs"), "children", {Leaf("tab", "tab")})}); }, ""},
      {"a tab in a stack", "mockup",
       [] { return OneScreen({With(Leaf("s", "stack"), "children", {Leaf("tab", "tab")})}); },
       "invalid_parent"},
  };
  RunRows(kRows);
}

// ValidateHierarchy does not look at screen ids, titles or node ids, so all components can share
// "c" and "C".
Document Component(Node root) {
  return Document{.Version = 1,
                  .Screens = {Screen{.ID = "c", .Title = "C", .Root = std::move(root)}}};
}

Node Instance(std::string id, std::string_view component) {
  // The quotes make the component's name a JSON string. Without them it would not be valid JSON.
  return Prop(Leaf(std::move(id), "instance"), "component_id",
              "\"" + std::string(component) + "\"");
}

TEST(ValidateHierarchy, ExpandsComponentInstances) {
  NameMap<Document> components;
  components["card"] = Component(With(Leaf("card", "card"), "children", {Leaf("t", "text")}));
  // While "self" is being expanded, the walk meets another instance of "self" and stops there,
  // long before the depth limit.
  components["self"] = Component(With(Leaf("outer", "card"), "children", {Instance("i", "self")}));
  // Valid on its own and in a page. It fails only where a form already lies above the instance.
  components["form"] = Component(Leaf("form", "form"));
  components["two"] = Component(Leaf("x", "card"));
  // A plain copy of the first screen is enough, since an expanded component must have exactly one
  // screen whatever the screens hold.
  components["two"].Screens.push_back(components["two"].Screens.front());
  // A page is fine as a screen root but not inside a slot. Its instance sits in the children of
  // the root page, and the expanded root is judged by that position.
  components["page"] = Component(Leaf("page", "page"));

  struct ExpansionRow {
    std::string_view name;
    std::vector<Node> children;
    ComponentExpansion expansion;
    std::string_view error;
  };
  // The two siblings show that an id is released after its expansion: "card" may occur twice side
  // by side, though not within itself.
  const ExpansionRow kRows[] = {
      {"two sibling instances", {Instance("a", "card"), Instance("b", "card")},
       ComponentExpansion::kOn, ""},
      {"a component inside itself", {Instance("a", "self")}, ComponentExpansion::kOn,
       "invalid_hierarchy"},
      {"without expansion nothing is looked up", {Instance("a", "missing")},
       ComponentExpansion::kOff, ""},
      {"an unknown component", {Instance("a", "missing")}, ComponentExpansion::kOn,
       "invalid_hierarchy"},
      {"a component of two screens", {Instance("a", "two")}, ComponentExpansion::kOn,
       "invalid_hierarchy"},
      {"a component id that is not text",
       {Prop(Leaf("a", "instance"), "component_id", "1")}, ComponentExpansion::kOn,
       "invalid_hierarchy"},
      {"the expanded root takes the instance's parent", {Instance("a", "page")},
       ComponentExpansion::kOn, "invalid_parent"},
      {"ancestors reach into the expansion",
       {With(Leaf("f", "form"), "children", {Instance("a", "form")})}, ComponentExpansion::kOn,
       "invalid_hierarchy"},
  };
  for (const ExpansionRow& row : kRows) {
    SCOPED_TRACE(row.name);
    Document document = OneScreen(row.children);
    // Called directly, without the node checks of ValidateWithReader. There a component_id of 1
    // would already fail as invalid_property_type, whereas here it reaches the lookup and counts
    // as an unknown component.
    ExpectOutcome(ValidateHierarchy(&components, row.expansion, document), row.error);
  }

  // Depth counts through expansions: a chain of components each holding the next.
  NameMap<Document> chain;
  for (int i = 0; i < 70; ++i) {
    // Each link adds two levels, the stack and the instance inside it. The repeated ids "s" and
    // "i" do no harm, because the walk does not compare ids.
    chain["c" + std::to_string(i)] = Component(
        With(Leaf("s", "stack"), "children", {Instance("i", "c" + std::to_string(i + 1))}));
  }
  // Ends the chain with a plain node, so that the passing case below fails neither on a missing
  // component nor on a cycle.
  chain["c70"] = Component(Leaf("end", "text"));
  Document deep = OneScreen({Instance("start", "c0")});
  // The start instance is at depth 1 and the stack of c0 at depth 2. The stack of c29 is then at
  // depth 60, and the instance inside it, at 61, exceeds the limit.
  ExpectOutcome(ValidateHierarchy(&chain, ComponentExpansion::kOn, deep), "invalid_hierarchy");
  Document shallow = OneScreen({Instance("start", "c50")});
  // From c50 to c70 there are 20 links of two levels each, so the final text is at depth 2 + 40 =
  // 42, well within 60.
  ExpectOutcome(ValidateHierarchy(&chain, ComponentExpansion::kOn, shallow), "");
}

TEST(ValidateHierarchy, CountsWalkedNodesAcrossExpansions) {
  // 150 instances of a component of 140 nodes walk more than 20,000 nodes.
  std::vector<Node> texts;
  // 139 texts and the stack around them make the 140 nodes of the component.
  for (int i = 0; i < 139; ++i) texts.push_back(Leaf("t" + std::to_string(i), "text"));
  NameMap<Document> components;
  components["big"] = Component(With(Leaf("s", "stack"), "children", texts));
  std::vector<Node> instances;
  for (int i = 0; i < 150; ++i) instances.push_back(Instance("i" + std::to_string(i), "big"));
  // `instances` is copied here, so the list is still complete when it is shortened below.
  Document document = OneScreen(instances);
  // Each instance counts itself and the 140 nodes of its component. With the page root that is 150
  // * 141 + 1 = 21,151 visits, above the limit of 20,000.
  ExpectOutcome(ValidateHierarchy(&components, ComponentExpansion::kOn, document),
                "invalid_hierarchy");
  // 140 * 141 + 1 = 19,741 visits stay below the limit. The same component passes here, so it was
  // the total that failed before.
  instances.resize(140);
  Document fewer = OneScreen(instances);
  ExpectOutcome(ValidateHierarchy(&components, ComponentExpansion::kOn, fewer), "");
}

std::string PortableFixture(std::string_view name) {
  return vorn::testing::ReadFile(std::filesystem::path(VORN_SOURCE_DIR) / "testdata" /
                                 "portable_view" / name);
}

// The compiled document of the home view fixture.
Document HomeDocument() {
  PortableCatalogue catalogue;
  EXPECT_THAT(ParsePortableCatalogue(PortableFixture("home_catalogue.vorn"), {}, nullptr, true,
                                     catalogue),
              IsOk());
  Expected<View> view = ParsePortableWithReader(PortableFixture("home.view.vorn"), {}, catalogue);
  EXPECT_THAT(view, IsOk());
  // If the fixture does not compile, the expectation above has already recorded the failure, and
  // an empty document without a portable part is returned.
  return view ? std::move(view->Document) : Document{};
}

// Writes a complete view source in which only the title's translation key varies. The lines
// between <<EOF and EOF are the body of the view, and the screen's own command is quoted inside
// it.
std::string WithTitle(std::string_view key) {
  return "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
         "context:use --destination=shop.home\n"
         "screen:add --id=main --body=\"text:set --role=title --key=" +
         std::string(key) + "\"\nEOF\n";
}

std::string TitleKey(const Document& document) {
  // at() throws when the screen or the title is missing, where operator[] on the map would quietly
  // add an empty text. The document must have a portable part.
  return document.Portable->Screens.at(0).Texts.at("title").Key;
}

TEST(ValidateWithReader, APortableDocumentIsCompiledAgainFromItsSourceThenResolved) {
  // The kept source wins over the document it was kept with.
  Document recompiled = HomeDocument();
  // Stops the test if the fixtures did not compile, since the lines below dereference the portable
  // part.
  ASSERT_TRUE(recompiled.Portable);
  // Only the source is changed. The compiled content still has the fixture's title until
  // validation compiles the source again.
  recompiled.Portable->Source = WithTitle("core.action.cancel");
  EXPECT_THAT(ValidateWithReader("mockup", SourceReader(), recompiled), IsOk());
  EXPECT_EQ(TitleKey(recompiled), "core.action.cancel");
  // The document keeps the canonical form of what it was compiled from.
  EXPECT_THAT(recompiled.Portable->Source,
              ::testing::StartsWith("view:add --id=\"home\" --format=\"portable-ui/1.0\""));
  EXPECT_THAT(recompiled.Portable->Source, ::testing::HasSubstr("--key=core.action.cancel"));

  // A source that no longer compiles fails with the compiler's error.
  Document broken = HomeDocument();
  broken.Portable->Source = WithTitle("core.nothing.here");
  EXPECT_THAT(ValidateWithReader("mockup", SourceReader(), broken),
              ErrorIs("missing translation core.nothing.here"));

  // Without a source the document is only resolved: an edit stays, a fault is found.
  Document resolved = HomeDocument();
  // With an empty source the compile step is skipped, so the edit on the next line is not
  // overwritten.
  resolved.Portable->Source.clear();
  resolved.Portable->Screens[0].Texts["title"].Key = "core.action.close";
  EXPECT_THAT(ValidateWithReader("mockup", SourceReader(), resolved), IsOk());
  EXPECT_EQ(TitleKey(resolved), "core.action.close");
  // The same document, which has just passed, now names a destination that cannot be resolved.
  resolved.Portable->Context = "shop.away";
  EXPECT_THAT(ValidateWithReader("mockup", SourceReader(), resolved),
              ErrorIs("unknown destination shop.away"));
  // Gives the same error because a portable document goes straight to ResolvePortable. The missing
  // component map does not matter, even with expansion on.
  EXPECT_THAT(ValidateHierarchy(nullptr, ComponentExpansion::kOn, resolved),
              ErrorIs("unknown destination shop.away"));

  struct FormatRow {
    std::string_view name;
    std::string_view kind;
    std::function<void(Document&)> change;
  };
  // The home document passes as a mockup, so each row breaks just one of the three conditions.
  // "template" is accepted for legacy documents but not for portable ones. In the last row the
  // format is still set, which keeps the document on the portable path without a portable part.
  const FormatRow kRows[] = {
      {"a component", "component", [](Document&) {}},
      {"a template", "template", [](Document&) {}},
      {"another format", "mockup", [](Document& d) { d.Format = "portable-ui/2.0"; }},
      {"no portable part", "mockup", [](Document& d) { d.Portable.reset(); }},
  };
  for (const FormatRow& row : kRows) {
    SCOPED_TRACE(row.name);
    // Compiled afresh for each row, so a change made by one row cannot reach the next.
    Document document = HomeDocument();
    row.change(document);
    EXPECT_THAT(ValidateWithReader(row.kind, SourceReader(), document),
                ErrorIs("invalid portable format"));
  }
}

}  // namespace
}  // namespace vorn::viewdocument
