/*
 * Pins down the contents of the embedded component catalogue, the JSON form of its definitions and
 * the walk that collects component ids. Tests of the embedded data read the one shared list from
 * ComponentCatalogue() and compare it with tables written out here, so a change to that data needs
 * a matching change in the tables. Tests of decoding feed short literal documents to
 * DecodeComponentCatalogue and do not depend on the embedded data. The References tests build
 * small trees with Leaf and Instance and compare the returned ids in order.
 */
#include "scripts/viewdocument/document_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/viewdocument/json_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

using testing::Decoded;

using Texts = std::vector<std::string>;

// The properties every type but outlet lists, before model_bindings.
const Texts kCommonProperties = {"text",    "label",   "binding",      "src",       "alt",
                                 "action",  "variant", "size",         "span",      "align",
                                 "wrap",    "columns", "options",      "records",   "component_id",
                                 "overrides", "value"};

// The list is taken by value, so the copy grows and the constant passed in stays as it was. The
// extra names go to the end in the order given: kCommonProperties has 17 names, so adding "pages"
// and "model_bindings" gives 19.
Texts With(Texts list, std::initializer_list<std::string> more) {
  list.insert(list.end(), more);
  return list;
}

// Rows are matched by index, so the test fixes the order of the catalogue as well as its content.
// Moving a type fails the rows between its old and its new place.
TEST(ComponentCatalogue, HoldsTheTypesByGroupInOrderWithTheirEnglishLabels) {
  struct Row {
    std::string_view group;
    std::string_view type;
    std::string_view english;
  };
  // By group the rows number 11 layout, 10 content, 19 forms, 8 navigation, 11 data, 6 states and
  // 1 components, which makes 66. A new type needs a row at its catalogue position and a higher
  // count in the size check.
  const Row kRows[] = {
      {"layout", "outlet", "Registered component"},
      {"layout", "page", "Page"},
      {"layout", "section", "Section"},
      {"layout", "stack", "Vertical layout"},
      {"layout", "row", "Horizontal layout"},
      {"layout", "grid", "Grid"},
      {"layout", "split", "Sidebar layout"},
      {"layout", "card", "Card"},
      {"layout", "page-header", "Page header"},
      {"layout", "toolbar", "Toolbar"},
      {"layout", "actions", "Actions"},
      {"content", "heading", "Heading"},
      {"content", "text", "Text"},
      {"content", "bullets", "Bullet list"},
      {"content", "numbered", "Numbered list"},
      {"content", "quote", "Quote"},
      {"content", "separator", "Separator"},
      {"content", "icon", "Icon"},
      {"content", "image", "Image with caption"},
      {"content", "gallery", "Gallery"},
      {"content", "code", "Code block"},
      {"forms", "form", "Form"},
      {"forms", "fieldset", "Field group"},
      {"forms", "input", "Text field"},
      {"forms", "email", "Email"},
      {"forms", "password", "Password"},
      {"forms", "number", "Number"},
      {"forms", "search", "Search"},
      {"forms", "textarea", "Textarea"},
      {"forms", "select", "Select"},
      {"forms", "combobox", "Combobox"},
      {"forms", "checkbox", "Checkbox"},
      {"forms", "radio", "Radio"},
      {"forms", "switch", "Switch"},
      {"forms", "date", "Date"},
      {"forms", "datetime", "Date and time"},
      {"forms", "file", "File picker"},
      {"forms", "label", "Label"},
      {"forms", "hint", "Hint"},
      {"forms", "field-error", "Field error"},
      {"navigation", "button", "Button"},
      {"navigation", "link", "Link"},
      {"navigation", "menu", "Menu"},
      {"navigation", "tabs", "Tabs"},
      {"navigation", "tab", "Tab panel"},
      {"navigation", "view-switch", "View switch"},
      {"navigation", "pagination", "Pagination"},
      {"navigation", "accordion", "Accordion"},
      {"data", "list", "Templated list"},
      {"data", "card-grid", "Card grid"},
      {"data", "table", "Table"},
      {"data", "column", "Table column"},
      {"data", "tag", "Tag"},
      {"data", "status", "Status"},
      {"data", "counter", "Counter"},
      {"data", "statistic", "Statistic card"},
      {"data", "chart", "Chart"},
      {"data", "progress", "Progress bar"},
      {"data", "timeline", "Timeline"},
      {"states", "modal", "Modal"},
      {"states", "message", "Message"},
      {"states", "notification", "Notification"},
      {"states", "empty", "Empty state"},
      {"states", "loading", "Loading"},
      {"states", "error", "Error"},
      {"components", "instance", "Project component"},
  };
  // Bound by reference because the loop compares element addresses with what FindComponent
  // returns; a copied vector would fail that comparison.
  const std::vector<Definition>& catalogue = ComponentCatalogue();
  ASSERT_EQ(catalogue.size(), 66u);
  // ASSERT ends the test here on a mismatch. The loop indexes kRows with catalogue positions, so
  // unequal sizes could read past the end of the array.
  ASSERT_EQ(std::size(kRows), catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const Definition& entry = catalogue[i];
    SCOPED_TRACE(entry.Type);
    EXPECT_EQ(entry.Type, kRows[i].type);
    EXPECT_EQ(entry.Group, kRows[i].group);
    // Must hold before Labels[0] is read. Only the English label is compared word for word; the
    // other three need only be non-empty.
    ASSERT_EQ(entry.Labels.size(), 4u);
    EXPECT_EQ(entry.Labels[0], kRows[i].english);
    for (const std::string& label : entry.Labels) EXPECT_FALSE(label.empty());
    // Compares addresses, not values: the lookup has to return the very element of the shared
    // list, not an equal definition stored elsewhere.
    EXPECT_EQ(FindComponent(entry.Type), &entry);
  }
  EXPECT_EQ(FindComponent("widget"), nullptr);
  EXPECT_EQ(FindComponent(""), nullptr);
}

TEST(ComponentCatalogue, EveryEntryEndsItsPropertiesWithModelBindings) {
  for (const Definition& entry : ComponentCatalogue()) {
    SCOPED_TRACE(entry.Type);
    // Starts from the usual 17 names plus "model_bindings". The two exceptions then replace the
    // whole list: outlet has none of the common names, and pagination has "pages" between them and
    // "model_bindings".
    Texts want = With(kCommonProperties, {"model_bindings"});
    if (entry.Type == "outlet") want = {"name", "data", "model_bindings"};
    if (entry.Type == "pagination") want = With(kCommonProperties, {"pages", "model_bindings"});
    EXPECT_EQ(entry.Properties, want);
  }
}

TEST(ComponentCatalogue, SlotsAndHierarchyRules) {
  // Members left out of a row keep their defaults: no accepted-child limits, no parent list (any
  // parent) and no forbidden ancestors. So {kChildren} alone means one unrestricted slot.
  struct Rule {
    Texts slots;
    NameMap<Texts> accepts;
    std::optional<Texts> parents;
    Texts forbidden;
  };
  const Texts kChildren = {"children"};
  // The third member tells two cases apart. Texts{} for page is a present but empty list, so a
  // page may only be a screen root, while std::nullopt for form allows any parent and leaves the
  // fourth member to forbid a form inside a form.
  const NameMap<Rule> kRules = {
      {"page", {kChildren, {}, Texts{}, {}}},
      {"section", {kChildren}},
      {"stack", {kChildren}},
      {"row", {kChildren}},
      {"grid", {kChildren}},
      {"card", {kChildren}},
      {"page-header", {kChildren}},
      {"toolbar", {kChildren}},
      {"actions", {kChildren}},
      {"gallery", {kChildren}},
      {"form", {kChildren, {}, std::nullopt, {"form"}}},
      {"fieldset", {kChildren}},
      {"menu", {kChildren}},
      {"tabs", {kChildren, {{"children", {"tab"}}}}},
      {"tab", {kChildren, {}, Texts{"tabs", "view-switch"}}},
      {"view-switch", {kChildren, {{"children", {"tab"}}}}},
      {"accordion", {kChildren}},
      {"timeline", {kChildren}},
      {"modal", {kChildren}},
      {"split", {{"main", "aside"}}},
      {"list", {{"template"}}},
      {"card-grid", {{"template"}}},
      {"column", {{"template"}, {}, Texts{"table"}}},
      {"table", {{"columns"}, {{"columns", {"column"}}}}},
  };
  for (const Definition& entry : ComponentCatalogue()) {
    SCOPED_TRACE(entry.Type);
    const auto rule = kRules.find(entry.Type);
    // A type without a row is expected to have no slots and no restrictions. For example, "button"
    // is compared with an empty Rule, so giving it a slot in the catalogue fails here until a row
    // is added.
    const Rule want = rule == kRules.end() ? Rule{} : rule->second;
    EXPECT_EQ(entry.Slots, want.slots);
    EXPECT_EQ(entry.Accepts, want.accepts);
    EXPECT_EQ(entry.Parents, want.parents);
    EXPECT_EQ(entry.ForbiddenAncestors, want.forbidden);
  }
}

TEST(ComponentCatalogue, JsonOfTabsPageAndOutletByteForByte) {
  const std::string kProperties =
      R"("properties":["text","label","binding","src","alt","action","variant","size","span",)"
      R"("align","wrap","columns","options","records","component_id","overrides","value",)"
      R"("model_bindings"])";
  struct Row {
    std::string_view type;
    std::string want;
  };
  const Row kRows[] = {
      {"tabs", R"({"type":"tabs","group":"navigation","labels":["Tabs","Karty","Registerkarten",)"
               R"("选项卡"],"slots":["children"],)" +
                   kProperties + R"(,"accepts":{"children":["tab"]}})"},
      {"page", R"({"type":"page","group":"layout","labels":["Page","Strona","Seite","页面"],)"
               R"("slots":["children"],)" +
                   kProperties + R"(,"parents":[]})"},
      {"outlet",
       R"({"type":"outlet","group":"layout","labels":["Registered component",)"
       R"("Zarejestrowany komponent","Registrierte Komponente","已注册组件"],"slots":[],)"
       R"("properties":["name","data","model_bindings"]})"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.type);
    const Definition* entry = FindComponent(row.type);
    // Has to be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(json::WriteCompact(ToJson(*entry)), row.want);
  }
}

TEST(Definition, JsonOmitsEmptyAcceptsAndAncestorsAndAbsentParents) {
  struct Row {
    std::string_view name;
    Definition definition;
    std::string want;
  };
  // In the last row the slots stay in their given order "b", "a", while the keys of "accepts" come
  // out sorted as "a", "b". The child types inside one entry also keep their order, "z" before
  // "w".
  const Row kRows[] = {
      {"bare", {.Type = "x"}, R"({"type":"x","group":"","labels":[],"slots":[],"properties":[]})"},
      {"empty parents written",
       {.Type = "x", .Parents = Texts{}},
       R"({"type":"x","group":"","labels":[],"slots":[],"properties":[],"parents":[]})"},
      {"every member",
       {.Type = "x",
        .Group = "g",
        .Labels = {"X"},
        .Slots = {"b", "a"},
        .Properties = {"p"},
        .Accepts = {{"b", {"y"}}, {"a", {"z", "w"}}},
        .Parents = Texts{"q"},
        .ForbiddenAncestors = {"x"}},
       R"({"type":"x","group":"g","labels":["X"],"slots":["b","a"],"properties":["p"],)"
       R"("accepts":{"a":["z","w"],"b":["y"]},"parents":["q"],"forbidden_ancestors":["x"]})"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const json::Value written = ToJson(row.definition);
    EXPECT_EQ(json::WriteCompact(written), row.want);
    // Reading back must restore the difference between absent and empty parents: the first row
    // returns std::nullopt and the second an empty list.
    EXPECT_THAT(DefinitionFromJson(written), ::vorn::testing::HasValue(row.definition));
  }
}

TEST(Definition, EveryCatalogueEntryReadsBackFromItsJson) {
  for (const Definition& entry : ComponentCatalogue()) {
    SCOPED_TRACE(entry.Type);
    // Catalogue entries already end with "model_bindings". Equality therefore also shows that
    // DefinitionFromJson does not append the name; only DecodeComponentCatalogue does, otherwise
    // it would appear twice here.
    EXPECT_THAT(DefinitionFromJson(ToJson(entry)), ::vorn::testing::HasValue(entry));
  }
}

TEST(ComponentCatalogue, DecodeRefusesMalformedDocuments) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // The rows go from the whole document inwards: text that is not JSON, a wrong outer kind, a
  // wrong entry, then wrong members. An object without "type" reads as a definition with an empty
  // name, so it is refused by the same check as a repeated name, whereas a type of 7 already fails
  // as a wrong kind.
  const Row kRows[] = {
      {"", "component catalogue"},
      {R"({"type":"x"})", "component catalogue is not a list"},
      {R"([1])", "component catalogue entry 0: definition is not an object"},
      {R"([{"type":"x","slots":"children"}])", "slots: not a list"},
      {R"([{"type":"x","labels":[1]}])", "labels: not a list of texts"},
      {R"([{"type":"x","accepts":[]}])", "accepts: not an object"},
      {R"([{"type":"x","accepts":{"a":"b"}}])", "accepts: not a list"},
      {R"([{"type":7}])", "type: not a text"},
      {R"([{"group":"g"}])", R"(missing or repeated type "")"},
      {R"([{"type":"x"},{"type":"x"}])", R"(missing or repeated type "x")"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    EXPECT_THAT(DecodeComponentCatalogue(row.text), ErrorContains(std::string(row.want)));
  }
}

TEST(ComponentCatalogue, DecodeAppendsModelBindingsAndKeepsAbsentParentsApart) {
  // Entry a has its own property, b has "parents" set to null and c has an empty list. Null counts
  // as absent, so b may have any parent and c none.
  Expected<std::vector<Definition>> decoded = DecodeComponentCatalogue(
      R"([{"type":"a","properties":["p"]},{"type":"b","parents":null},{"type":"c","parents":[]}])");
  ASSERT_THAT(decoded, IsOk());
  ASSERT_EQ(decoded->size(), 3u);
  EXPECT_THAT((*decoded)[0].Properties, ElementsAre("p", "model_bindings"));
  EXPECT_THAT((*decoded)[1].Properties, ElementsAre("model_bindings"));
  EXPECT_EQ((*decoded)[1].Parents, std::nullopt);
  EXPECT_EQ((*decoded)[2].Parents, Texts{});
}

Node Leaf(std::string id, std::string type) { return Node{.ID = std::move(id), .Type = std::move(type)}; }

// Takes a json::Value rather than a string so that a test can also store a number or null as the
// component id.
Node Instance(std::string id, json::Value component) {
  Node node = Leaf(std::move(id), "instance");
  node.Props["component_id"] = std::move(component);
  return node;
}

TEST(References, ListsInstanceComponentIdsDepthFirstWithSlotsByName) {
  Node split = Leaf("split", "split");
  // Slots are visited by name: "aside" before "main".
  split.Slots["main"] = {Instance("m1", json::Value("main-a")), Instance("m2", json::Value("main-b"))};
  split.Slots["aside"] = {Instance("a1", json::Value("aside"))};
  Node first = Leaf("root1", "page");
  // The braces copy the split node, so its slots must be filled before this line. A later change
  // to the local variable would not reach the tree.
  first.Slots["children"] = {Instance("top", json::Value("top")), split,
                             Instance("again", json::Value("top"))};
  Node second = Leaf("root2", "page");
  // Only the first of these four contributes an id, the empty text. The number 7, the missing
  // property and the null are not text and are skipped without an error.
  second.Slots["children"] = {Instance("empty", json::Value("")),
                              Instance("number", Decoded("7")),
                              Leaf("bare", "instance"),
                              Instance("null", json::Value())};
  Document with_instances{.Version = 1,
                          .Screens = {Screen{.ID = "s1", .Title = "One", .Root = first},
                                      Screen{.ID = "s2", .Title = "Two", .Root = second}}};
  // A text node with a component_id property is not an instance.
  Node text = Leaf("t", "text");
  text.Props["component_id"] = json::Value("not-an-instance");
  Node plain = Leaf("root", "page");
  plain.Slots["children"] = {text};
  Document without{.Version = 1, .Screens = {Screen{.ID = "s", .Title = "S", .Root = plain}}};

  struct Row {
    std::string_view name;
    const Document* document;
    Texts want;
  };
  const Document empty;
  // Trace of the last row: screen one gives "top", then the split gives "aside", "main-a" and
  // "main-b", then "top" once more because repeats are kept. Screen two adds only "".
  const Row kRows[] = {
      {"no screens", &empty, {}},
      {"no instances", &without, {}},
      {"instances", &with_instances, {"top", "aside", "main-a", "main-b", "top", ""}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(References(*row.document), row.want);
  }
}

TEST(References, InstanceAsScreenRootAndBelowAnInstance) {
  // An instance node has no slots in a valid document; its children are still walked.
  Node root = Instance("root", json::Value("outer"));
  // Uses a shape that a valid document does not have, to show that the walk goes by the slots
  // present and not by the node's type.
  root.Slots["children"] = {Instance("inner", json::Value("inner"))};
  const Document document{.Version = 1, .Screens = {Screen{.ID = "s", .Title = "S", .Root = root}}};
  EXPECT_THAT(References(document), ElementsAre("outer", "inner"));
}

}  // namespace
}  // namespace vorn::viewdocument
