/*
 * Checks the exact JSON text written for documents, screens, behaviours, model data and views,
 * then the component catalogue and the collection of component ids. The writer tests build a value
 * in memory, pass it through ToJson and compare the resulting text, so member order, omitted
 * members and number form all count. The catalogue tests compare the shared embedded list with
 * tables kept here, which must change together with the embedded data. The last tests build node
 * trees with Leaf and Instance and check the ids that References returns and their order.
 */
#include "scripts/viewdocument/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/json_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

using testing::Decoded;
using testing::Text;


// Gives an empty list when the write failed or did not produce an object, so a caller comparing
// the keys gets an ordinary mismatch instead of dereferencing a failed result. The keys keep the
// order in which the object holds them.
std::vector<std::string> Keys(const Expected<json::Value>& written) {
  std::vector<std::string> keys;
  if (!written || !written->is_object()) return keys;
  for (const json::Member& member : *written->IfObject()) keys.push_back(member.key);
  return keys;
}

// A page root with one text child in its content slot.
Node PageTree() {
  Node child{.ID = "greeting", .Type = "text"};
  child.Props["text"] = json::Value("<hi>");
  Node root{.ID = "main-root", .Type = "page"};
  // The values are chosen so that their written form differs from their input: 1.50 has a trailing
  // zero, "align" has its keys out of order, and the child's text holds angle brackets.
  root.Props["gap"] = Decoded("1.50");
  root.Props["align"] = Decoded(R"({"y":1,"x":2})");
  // Copies the child, so its text has to be set before this line. Tests that need to change it go
  // through root.Slots["content"][0].
  root.Slots["content"] = {child};
  return root;
}

TEST(DocumentJson, APortableDocumentWritesOnlyItsFourMembers) {
  // The four members checked below are the ones set here. Exposures, behaviour, model data and
  // local types stay empty or absent and must leave no key behind.
  Document document{.Format = std::string(kPortableFormat),
                    .Portable = std::make_shared<PortableDocument>(),
                    .Version = 1,
                    .Screens = {Screen{.ID = "main", .Root = {.ID = "main-root", .Type = "page"}}}};
  const Expected<json::Value> written = ToJson(document);
  EXPECT_THAT(Keys(written), ElementsAre("format", "portable", "version", "screens"));
  const std::string text = Text(written);
  // The start and the end of the text are checked separately, so the rest of the portable object
  // between them is left open. A member added after its "source" does not break this test.
  EXPECT_TRUE(text.starts_with(R"({"format":"portable-ui/1.0","portable":{"source":"",)")) << text;
  // An empty title, empty props and empty slots are still written, unlike the optional members of
  // the document.
  EXPECT_TRUE(text.ends_with(R"(,"version":1,"screens":[{"id":"main","title":"",)"
                             R"("root":{"id":"main-root","type":"page","props":{},"slots":{}}}]})"))
      << text;
}

TEST(DocumentJson, LeavesOutWhatIsEmptyOrAbsent) {
  modeldocument::TypeDescription type{.Name = "card", .Kind = "object"};
  type.Fields.push_back({.Name = "title", .Type = "short_text", .Required = true});
  Behavior behavior{.Route = "/cards"};
  // An entry with nothing set still has to appear, as "a":{}, because its name is information of
  // its own.
  behavior.Nodes["a"] = NodeBehavior{};

  struct Case {
    std::string name;
    Document document;
    std::string want;
  };
  // What counts as empty differs by record. An absent behaviour leaves no key, yet a present one
  // without content is written as {}. Model data goes further and writes both its lists even when
  // they are empty. The first case also shows that "format" and "portable" are left out when
  // unset.
  const std::vector<Case> cases = {
      {"a legacy document without extras", {.Version = 1}, R"({"version":1,"screens":[]})"},
      {"exposures",
       {.Version = 1, .Exposed = {{.NodeID = "n", .Property = "value"}}},
       R"({"version":1,"screens":[],"exposed":[{"node_id":"n","property":"value"}]})"},
      {"an empty behaviour is still written",
       {.Version = 1, .Behavior = Behavior{}},
       R"({"version":1,"screens":[],"behavior":{}})"},
      {"a behaviour with a route and a node",
       {.Version = 1, .Behavior = behavior},
       R"({"version":1,"screens":[],"behavior":{"route":"/cards","nodes":{"a":{}}}})"},
      {"model data with empty lists",
       {.Version = 1, .ModelData = ModelData{}},
       R"({"version":1,"screens":[],"model_data":{"types":[],"sources":[]}})"},
      {"local types through the model document's writer",
       {.Version = 1, .LocalTypes = {type}},
       R"({"version":1,"screens":[],"local_types":[{"name":"card","kind":"object",)"
       R"("fields":[{"name":"title","type":"short_text","required":true}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.document)), c.want);
  }
}

TEST(DocumentJson, NodeTreesWithFreeValuesInTheirDigestForm) {
  EXPECT_EQ(Text(ToJson(Screen{.ID = "main", .Title = "Main", .Root = PageTree()})),
            R"({"id":"main","title":"Main","root":{"id":"main-root","type":"page",)"
            R"("props":{"align":{"x":2,"y":1},"gap":1.5},"slots":{"content":[{"id":"greeting",)"
            R"("type":"text","props":{"text":"\u003chi\u003e"},"slots":{}}]}}})");
}

TEST(DocumentJson, BehaviorRecordsInFieldOrder) {
  Behavior behavior;
  behavior.Types.push_back({.Name = "order", .Kind = "object"});
  // The two state entries complement each other. "count" has an initial value and no source, so
  // "from" is left out; "user" has a source and no initial value, yet "initial" is written as
  // null.
  behavior.State.push_back({.Name = "count", .Type = "integer", .Initial = json::Value(0)});
  behavior.State.push_back({.Name = "user", .Type = "user", .From = "model.user"});
  behavior.Nodes["save"] =
      NodeBehavior{.Bindings = {{"label", {.From = "state.label"}},
                                {"value", {.From = "state.value", .WriteBack = true}}},
                   .Visible = Condition{.From = "state.open", .Equals = json::Value(true)},
                   .Enabled = Condition{.From = "state.count"}};
  behavior.Actions["submit"] = Action{.Operation = "orders.save",
                                      .Input = {{.Name = "id", .Type = "ID"}},
                                      .Result = "order",
                                      .Success = Decoded(R"({"toast":"saved"})"),
                                      .Error = "toast"};
  // Added after "submit" but expected before it, since actions are written by name. Being empty,
  // it also shows which members are written regardless: "input", "result", "success" and "error"
  // appear, while "operation" does not.
  behavior.Actions["noop"] = Action{};
  // Together the two events cover each optional member both set and unset. The first has no
  // payload, no refresh and an empty map, which is still written as {}. Its error value 1e2 comes
  // out as 100.
  behavior.Events.push_back(
      {.Node = "save",
       .EventName = "click",
       .Action = "submit",
       .OnSuccess = {{.Kind = "navigate", .Target = "home"}},
       .OnError = {{.Kind = "set", .From = "result", .Value = Decoded("1e2")}}});
  // "payload" and "refresh" are expected ahead of "node". The map entries are given as b, a and
  // written as a, b, and the two outcome lists are left out because they are empty.
  behavior.Events.push_back({.Payload = "value",
                             .Refresh = true,
                             .Node = "n",
                             .EventName = "change",
                             .Action = "a",
                             .Map = {{"b", "y"}, {"a", "x"}}});
  EXPECT_EQ(Text(ToJson(behavior)),
            R"({"types":[{"name":"order","kind":"object"}],)"
            R"("state":[{"name":"count","type":"integer","initial":0},)"
            R"({"name":"user","type":"user","from":"model.user","initial":null}],)"
            R"("nodes":{"save":{"bindings":{"label":{"from":"state.label"},)"
            R"("value":{"from":"state.value","write_back":true}},)"
            R"("visible":{"from":"state.open","equals":true},)"
            R"("enabled":{"from":"state.count","equals":null}}},)"
            R"("actions":{"noop":{"input":[],"result":"","success":null,"error":""},)"
            R"("submit":{"operation":"orders.save","input":[{"name":"id","type":"ID"}],)"
            R"("result":"order","success":{"toast":"saved"},"error":"toast"}},)"
            R"("events":[{"node":"save","event":"click","action":"submit","map":{},)"
            R"("on_success":[{"kind":"navigate","target":"home","value":null}],)"
            R"("on_error":[{"kind":"set","from":"result","value":100}]},)"
            R"({"payload":"value","refresh":true,"node":"n","event":"change","action":"a",)"
            R"("map":{"a":"x","b":"y"}}]})");
}

TEST(DocumentJson, ModelDataSourcesKeepTheirOrder) {
  // The sources are named "b" and "a" on purpose: a list keeps its given order, unlike the name
  // maps, so sorting them would fail. The second source has no value and is written with null.
  const ModelData data{
      .Types = {{.Name = "order", .Kind = "object"}},
      .Sources = {{.Name = "b", .Type = "order", .Value = Decoded(R"({"total":2.50})")},
                  {.Name = "a", .Type = "order"}}};
  EXPECT_EQ(Text(ToJson(data)), R"({"types":[{"name":"order","kind":"object"}],"sources":[)"
                                R"({"name":"b","type":"order","value":{"total":2.5}},)"
                                R"({"name":"a","type":"order","value":null}]})");
}

TEST(ViewJson, WritesItsMembersAndItsPublication) {
  struct Case {
    std::string name;
    View view;
    std::string want;
  };
  // The bare view shows that an empty title is written, while "generatedFrom", "artifactId" and
  // "publication" are left out when unset. The second case fixes the place of those three: the
  // first two come before "id" and the publication comes last.
  const std::vector<Case> cases = {
      {"a bare view",
       {.ID = "home", .Kind = "mockup", .Document = {.Version = 1}},
       R"({"id":"home","kind":"mockup","title":"","document":{"version":1,"screens":[]}})"},
      {"every member",
       {.GeneratedFrom = {"herd/views/a.view.vorn", "herd/views/b.view.vorn"},
        .ArtifactID = "abc",
        .ID = "home",
        .Kind = "template",
        .Title = "Home",
        .Document = {.Version = 1},
        .Publication = Publication{.Routes = {{.Name = "home", .Path = "/home",
                                               .Access = "public"}},
                                   .NavLabel = "Home"}},
       R"({"generatedFrom":["herd/views/a.view.vorn","herd/views/b.view.vorn"],)"
       R"("artifactId":"abc","id":"home","kind":"template","title":"Home",)"
       R"("document":{"version":1,"screens":[]},)"
       R"("publication":{"routes":[{"name":"home","path":"/home","access":"public"}],)"
       R"("nav_label":"Home"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.view)), c.want);
  }
}

TEST(DocumentJson, AFreeValueBeyondADoubleFails) {
  // A double ends near 1.8e308, so 1e400 does not fit. Creating the value still succeeds; the
  // range error is expected only when a tree holding it is written.
  Expected<json::Value> huge = json::Value::FromNumberLiteral("1e400");
  ASSERT_THAT(huge, IsOk());
  Node root = PageTree();
  // The value sits in the child, not in the root, so the failure has to travel up through the slot
  // to the result of the whole tree.
  root.Slots["content"][0].Props["size"] = *huge;
  EXPECT_THAT(ToJson(root), HasError(ErrorCode::kOutOfRange));
  Behavior behavior;
  // The same value two levels down in a behaviour: in the error outcome of an event.
  behavior.Events.push_back({.OnError = {{.Kind = "set", .Value = *huge}}});
  EXPECT_THAT(ToJson(behavior), HasError(ErrorCode::kOutOfRange));
  // The longest path: view, document, screen, root, slot, child. The error code must arrive
  // unchanged at the top.
  EXPECT_THAT(ToJson(View{.Document = {.Screens = {{.Root = root}}}}),
              HasError(ErrorCode::kOutOfRange));
}

}  // namespace
}  // namespace vorn::viewdocument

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

// Appends to its own copy, so kCommonProperties can be reused for the next type in the same loop.
Texts With(Texts list, std::initializer_list<std::string> more) {
  list.insert(list.end(), more);
  return list;
}

TEST(ComponentCatalogue, HoldsTheTypesByGroupInOrderWithTheirEnglishLabels) {
  struct Row {
    std::string_view group;
    std::string_view type;
    std::string_view english;
  };
  // The order is that of the embedded document, with the groups one after another, and not
  // alphabetical. A type inserted in the middle shifts the rows after it, so its row has to be
  // inserted at the same place here.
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
  // A reference and not a copy, as the identity check at the end of the loop needs the addresses
  // of the shared elements.
  const std::vector<Definition>& catalogue = ComponentCatalogue();
  ASSERT_EQ(catalogue.size(), 66u);
  // Guards the indexing of kRows in the loop; a shorter table would otherwise be read out of
  // bounds.
  ASSERT_EQ(std::size(kRows), catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const Definition& entry = catalogue[i];
    SCOPED_TRACE(entry.Type);
    EXPECT_EQ(entry.Type, kRows[i].type);
    EXPECT_EQ(entry.Group, kRows[i].group);
    ASSERT_EQ(entry.Labels.size(), 4u);
    EXPECT_EQ(entry.Labels[0], kRows[i].english);
    for (const std::string& label : entry.Labels) EXPECT_FALSE(label.empty());
    // The expected result is a pointer to this same element. It would also fail for a second entry
    // with a name already used, as one lookup cannot return both.
    EXPECT_EQ(FindComponent(entry.Type), &entry);
  }
  // An unknown name and an empty one give nullptr, so callers have to test the result before using
  // it.
  EXPECT_EQ(FindComponent("widget"), nullptr);
  EXPECT_EQ(FindComponent(""), nullptr);
}

TEST(ComponentCatalogue, EveryEntryEndsItsPropertiesWithModelBindings) {
  for (const Definition& entry : ComponentCatalogue()) {
    SCOPED_TRACE(entry.Type);
    // Computed afresh for each entry and then overwritten for the two special types. The
    // comparison covers order too: "pages" has to come after "value" and before "model_bindings".
    Texts want = With(kCommonProperties, {"model_bindings"});
    if (entry.Type == "outlet") want = {"name", "data", "model_bindings"};
    if (entry.Type == "pagination") want = With(kCommonProperties, {"pages", "model_bindings"});
    EXPECT_EQ(entry.Properties, want);
  }
}

TEST(ComponentCatalogue, SlotsAndHierarchyRules) {
  // Mirrors the four structural fields of Definition. The optional around the parents is needed
  // because an absent list and an empty one mean opposite things: any parent, or none.
  struct Rule {
    Texts slots;
    NameMap<Texts> accepts;
    std::optional<Texts> parents;
    Texts forbidden;
  };
  const Texts kChildren = {"children"};
  // Some rules work in pairs. The "columns" slot of table accepts only column, and column in turn
  // names table as its only parent; tabs and view-switch are tied to tab in the same way. Changing
  // one side of a pair usually calls for a change to the other.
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
    // The default Rule makes the table cover types it does not list: 24 types have a row, and the
    // other 42 must have no slots and no limits.
    const Rule want = rule == kRules.end() ? Rule{} : rule->second;
    EXPECT_EQ(entry.Slots, want.slots);
    EXPECT_EQ(entry.Accepts, want.accepts);
    EXPECT_EQ(entry.Parents, want.parents);
    EXPECT_EQ(entry.ForbiddenAncestors, want.forbidden);
  }
}

TEST(ComponentCatalogue, JsonOfTabsPageAndOutletByteForByte) {
  // The property list shared by the tabs and page rows, with its 17 common names and the appended
  // "model_bindings". Outlet has its own short list and spells it out.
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
    // A missing type must stop the test here, before the pointer is dereferenced.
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
  // The five leading members are written even when empty, as the first row shows. The second row
  // differs from it only in having a present, empty parent list, which adds "parents":[].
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
    // Compares whole definitions, so a member lost on either the way out or the way back fails
    // here even if the text above matched.
    EXPECT_THAT(DefinitionFromJson(written), ::vorn::testing::HasValue(row.definition));
  }
}

TEST(Definition, EveryCatalogueEntryReadsBackFromItsJson) {
  for (const Definition& entry : ComponentCatalogue()) {
    SCOPED_TRACE(entry.Type);
    // Runs the round trip over real entries, which include non-ASCII labels, accepted-child maps,
    // and both empty and filled parent lists.
    EXPECT_THAT(DefinitionFromJson(ToJson(entry)), ::vorn::testing::HasValue(entry));
  }
}

TEST(ComponentCatalogue, DecodeRefusesMalformedDocuments) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // The expected texts name the place of the failure: the entry index for an entry of the wrong
  // kind, and the member name for a wrong member. In the "accepts" rows the two messages separate
  // a wrong outer value ([] instead of an object) from a wrong inner one ("b" instead of a list).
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
  // The second and third entries have no "properties" at all, which is allowed and reads as an
  // empty list before the name is appended.
  Expected<std::vector<Definition>> decoded = DecodeComponentCatalogue(
      R"([{"type":"a","properties":["p"]},{"type":"b","parents":null},{"type":"c","parents":[]}])");
  ASSERT_THAT(decoded, IsOk());
  // Fixes the size before the entries are indexed by position.
  ASSERT_EQ(decoded->size(), 3u);
  EXPECT_THAT((*decoded)[0].Properties, ElementsAre("p", "model_bindings"));
  EXPECT_THAT((*decoded)[1].Properties, ElementsAre("model_bindings"));
  // A "parents" of null has to read like a missing member. Read as an empty list, it would turn a
  // type allowed anywhere into one allowed only as a screen root.
  EXPECT_EQ((*decoded)[1].Parents, std::nullopt);
  EXPECT_EQ((*decoded)[2].Parents, Texts{});
}

Node Leaf(std::string id, std::string type) { return Node{.ID = std::move(id), .Type = std::move(type)}; }

// Builds on Leaf and adds the one property that References reads. A test that needs an instance
// without that property calls Leaf with "instance" directly.
Node Instance(std::string id, json::Value component) {
  Node node = Leaf(std::move(id), "instance");
  node.Props["component_id"] = std::move(component);
  return node;
}

TEST(References, ListsInstanceComponentIdsDepthFirstWithSlotsByName) {
  Node split = Leaf("split", "split");
  // Slots are visited by name: "aside" before "main".
  split.Slots["main"] = {Instance("m1", json::Value("main-a")), Instance("m2", json::Value("main-b"))};
  // Filled after "main" but visited first, which shows that the order of insertion plays no part.
  split.Slots["aside"] = {Instance("a1", json::Value("aside"))};
  Node first = Leaf("root1", "page");
  // The split stands between two instances with the same id. Its whole subtree has to be listed
  // before the second "top", as a depth-first walk requires.
  first.Slots["children"] = {Instance("top", json::Value("top")), split,
                             Instance("again", json::Value("top"))};
  Node second = Leaf("root2", "page");
  // Four instance nodes, of which one counts: an empty text is still a text, whereas a number, a
  // missing property and null are passed over.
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

  // Holds pointers, so the three documents must outlive the table; they are locals declared before
  // it.
  struct Row {
    std::string_view name;
    const Document* document;
    Texts want;
  };
  const Document empty;
  // The "no instances" row does carry a component_id, but on a text node, so an empty result shows
  // that the node type is checked as well as the property.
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
  // Nested below another instance, so "inner" is found only if the walk continues after collecting
  // "outer". The parent's id must come first.
  root.Slots["children"] = {Instance("inner", json::Value("inner"))};
  const Document document{.Version = 1, .Screens = {Screen{.ID = "s", .Title = "S", .Root = root}}};
  EXPECT_THAT(References(document), ElementsAre("outer", "inner"));
}

}  // namespace
}  // namespace vorn::viewdocument
