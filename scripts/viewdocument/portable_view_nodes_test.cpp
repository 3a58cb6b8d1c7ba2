// Screen and node resolution over hand-built documents whose working tables are filled as the
// document-level steps of resolution fill them (states, resources, context).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_node_test.h"
#include "scripts/viewdocument/portable_resolve_test.h"
#include "scripts/viewdocument/portable_view.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using testing::Commands;
using testing::ExpectOutcome;
using ::vorn::testing::IsOk;

using Texts = std::vector<std::string>;

// A chain of simple types "chainN" whose root is short_text N + 1 links away.
void PutChain(typecontract::Registry& types, int links) {
  // Each type is built on the one before it, so a chain of `links` types has its longest path at
  // the last name: chain0 is one link from short_text, chain1 two, and so on.
  for (int i = 0; i < links; ++i) {
    types.Put({.ID = "chain" + std::to_string(i),
               .Kind = "simple",
               .Base = i == 0 ? std::string("short_text") : "chain" + std::to_string(i - 1)});
  }
}

// The core catalogue with a shop's types, components, messages and destinations.
PortableCatalogue NodeCatalogue() {
  PortableCatalogue catalogue = NewPortableCatalogue();
  typecontract::Registry& types = catalogue.Types;
  // The label on name lets a person pass CheckPortablePresentation when a field shows the whole
  // record. There is no age field, and several rows use that name to get an unknown path.
  types.Put({.ID = "person",
             .Kind = "object",
             .Fields = {{.Name = "name", .Type = "short_text", .LabelKey = "shop.name"}}});
  types.Put({.ID = "persons", .Kind = "list", .ElementType = "person"});
  // A team gives a nested collection what it needs: members is a list that an inner collection can
  // bind as item.members, and open is a bool for the inner collection's own flags.
  types.Put({.ID = "team",
             .Kind = "object",
             .Fields = {{.Name = "open", .Type = "bool", .LabelKey = "shop.open"},
                        {.Name = "members", .Type = "persons", .LabelKey = "shop.members"}}});
  types.Put({.ID = "teams", .Kind = "list", .ElementType = "team"});
  // With no LabelKey on its field, this record passes as a type but fails as soon as a core
  // presentation composes it, with the message that unlabelled.name requires a label-key.
  types.Put(
      {.ID = "unlabelled", .Kind = "object", .Fields = {{.Name = "name", .Type = "short_text"}}});
  // A record whose first field composes a type with an unlabelled field, and whose second
  // field has no label of its own.
  types.Put({.ID = "nested",
             .Kind = "object",
             .Fields = {{.Name = "inner", .Type = "unlabelled", .LabelKey = "shop.name"},
                        {.Name = "bare", .Type = "short_text"}}});
  // The field is labelled, so the check gets past the label step and on to the type stars, whose
  // component is not in the catalogue. The error therefore comes from the field's type and not
  // from its label.
  types.Put({.ID = "unshown",
             .Kind = "object",
             .Fields = {{.Name = "stars", .Type = "stars", .LabelKey = "shop.name"}}});
  // Registers a list type `id` whose element is a record `id`.point, the shape CheckItems looks
  // into for a chart. An empty label leaves the label field out altogether, so looking up its path
  // fails before the kinds are compared.
  const auto points = [&](const std::string& id, const std::string& label,
                          const std::string& value) {
    std::vector<Field> fields;
    if (!label.empty()) fields.push_back({.Name = "label", .Type = label});
    fields.push_back({.Name = "value", .Type = value});
    types.Put({.ID = id + ".point", .Kind = "object", .Fields = fields});
    types.Put({.ID = id, .Kind = "list", .ElementType = id + ".point"});
  };
  // The plain passing case: the label's root kind is short_text and the value's is number, which
  // is listed in kChartValueKinds.
  points("points", "short_text", "number");
  // The label here is chain0, one Base link above short_text. It passes because CheckItems
  // compares the kind of the root type and not that of the declared type.
  points("quantities", "chain0", "stock_quantity");
  // The value alone would pass; it is the label of kind number that makes CheckItems refuse this
  // list. The next list turns this round, with a good label and a value that is a text.
  points("numbered", "number", "number");
  points("worded", "short_text", "short_text");
  points("unnamed", "", "number");
  points("farvalued", "short_text", "chain40");
  // The presentation key joins mode and variant, so a field needs display mode and the heading
  // variant to get core.heading here. Those are also the two conditions ResolveField sets for a
  // level property.
  types.Put({.ID = "title",
             .Kind = "simple",
             .Base = "short_text",
             .Presentations = {
                 {"display/heading", {.Component = "core.heading", .ValueProperty = "content"}}}});
  // Its edit component does not start with "core.", so ResolveField skips
  // CheckPortablePresentation for it. That leaves rating free to test auxiliary bindings and
  // inputs against a component defined in this catalogue.
  types.Put(
      {.ID = "rating",
       .Kind = "simple",
       .Base = "integer",
       .Presentations = {{"edit", {.Component = "shop.busy-field", .ValueProperty = "value"}}}});
  // Both presentations name shop.stars, which must stay out of Components. A field of this type
  // then fails in ResolveField, and a record composing it fails in CheckPortablePresentation, each
  // with its own message.
  types.Put(
      {.ID = "stars",
       .Kind = "simple",
       .Base = "integer",
       .Presentations = {{"edit", {.Component = "shop.stars", .ValueProperty = "value"}},
                         {"display", {.Component = "shop.stars", .ValueProperty = "value"}}}});
  types.Put({.ID = "choice", .Kind = "enum", .Options = {{.Value = "a", .LabelKey = "shop.name"}}});
  // The length limit supplies a message parameter named max with the value 20. As a number it fits
  // a parameter of type integer but not one of type short_text, and the message rows use both
  // outcomes.
  types.Put({.ID = "short_name",
             .Kind = "simple",
             .Base = "short_text",
             .Constraints = {{.Kind = "max-length", .Value = 20, .MessageKey = "shop.name"}}});
  // Supplies max as 2.5, a bound that exists but is not a whole number, so a message declaring max
  // as integer must refuse it.
  types.Put({.ID = "half",
             .Kind = "simple",
             .Base = "number",
             .Constraints = {{.Kind = "max-value", .Value = 2.5, .MessageKey = "shop.name"}}});
  // Forty-one types put the boundary of kMaxBaseLinks between the last two: chain39 reaches
  // short_text in 40 links, which RootType still follows, while chain40 needs a 41st and gets no
  // root.
  PutChain(types, 41);
  // A base chain that never ends, which only a catalogue left unchecked can hold.
  types.Put({.ID = "loop1", .Kind = "simple", .Base = "loop2"});
  types.Put({.ID = "loop2", .Kind = "simple", .Base = "loop1"});
  // A record holding a list of itself.
  types.Put({.ID = "tree",
             .Kind = "object",
             .Fields = {{.Name = "children", .Type = "trees", .LabelKey = "shop.name"}}});
  // Checking tree leads to trees and back to tree. The visited set of CheckPortablePresentation
  // skips the second tree, which is what ends the walk.
  types.Put({.ID = "trees", .Kind = "list", .ElementType = "tree"});

  // The properties fall into groups that ResolveField treats differently: value is the
  // presentation's value property and cannot be bound, max is an input and is accepted without a
  // look at its type, and busy and loading must resolve to bool.
  catalogue.Components["shop.busy-field"] = {.Inputs = {{"max", "integer"}},
                                             .Properties = Texts{"value", "busy", "loading", "max"},
                                             .TextRoles = Texts{"label"}};
  // These messages declare no parameters, so they suit any text, and a text that passes a
  // parameter to one of them is refused as unknown.
  for (const std::string key : {"shop.name", "shop.open", "shop.members"}) {
    catalogue.Messages[key] = {};
  }
  // No constraint in these tests supplies a bound called count, so a text using this message must
  // bind the parameter itself.
  catalogue.Messages["shop.count"] = {
      .Parameters = std::vector<Field>{{.Name = "count", .Type = "integer", .Required = true}}};
  // Declares max as a text. A bound taken from a type's constraints is a number, so it is found by
  // name and then fails validation against this type.
  catalogue.Messages["shop.limit"] = {
      .Parameters = std::vector<Field>{{.Name = "max", .Type = "short_text", .Required = true}}};
  catalogue.Messages["shop.whole"] = {
      .Parameters = std::vector<Field>{{.Name = "max", .Type = "integer", .Required = true}}};
  // NodeDocument makes this destination the document's context, and the rows read its parameter as
  // context.id. Its path is what lets a link that only replaces parameters carry a target.
  catalogue.Destinations["home"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text"}}, .Path = "/home"};
  // Known but without a path, so CheckAction does not count it as published. A link may still
  // navigate here as long as it has no target property.
  catalogue.Destinations["draft"] = {};
  catalogue.Destinations["shop"] = {.Path = "/shop"};
  return catalogue;
}

// A node under construction; copies share the node, so a builder call changes every copy.
class Node {
 public:
  Node(std::string id, std::string type) : node_(std::make_shared<PortableNode>()) {
    node_->ID = std::move(id);
    node_->Type = std::move(type);
  }

  // The builder methods are const because they change the shared node and not the pointer to it,
  // which lets them be chained on temporaries. Setting the same name again replaces the earlier
  // value.
  Node Prop(const std::string& name, json::Value value) const {
    node_->Properties.insert_or_assign(name, std::move(value));
    return *this;
  }
  // An empty mode is the default and is accepted like "one-way" by both the field rules and the
  // component rules. The binding is stored as given; nothing is resolved until a pass runs over
  // the node.
  Node Bind(const std::string& name, std::string from, std::string mode = "") const {
    node_->Bindings.insert_or_assign(
        name, PortableBinding{.From = std::move(from), .Mode = std::move(mode)});
    return *this;
  }
  /// A text of message `key`, its parameters bound to the paths given.
  Node Text(const std::string& role, std::string key,
            const std::map<std::string, std::string>& parameters = {}) const {
    // Only the paths of the parameters are filled in. CheckPortableTextMessages compares parameter
    // names with those the message declares and does not resolve these paths.
    PortableText text{.Key = std::move(key)};
    for (const auto& [name, from] : parameters) text.Parameters[name] = {.From = from};
    node_->Texts.insert_or_assign(role, std::move(text));
    return *this;
  }
  // The commands are written as text, one to a line, so a row can give an event two commands by
  // putting a newline between them.
  Node On(const std::string& event, std::string_view commands) const {
    node_->Events.insert_or_assign(event, Commands(commands));
    return *this;
  }
  // Children are appended, so calling this twice for one slot adds to it. The slot comes into
  // being even when `children` is empty, which is how a row gets an action with an empty content
  // slot.
  Node Slot(const std::string& name, const std::vector<Node>& children) const {
    PortableNodes& slot = node_->Slots[name];
    for (const Node& child : children) slot.push_back(child.node_);
    return *this;
  }
  Node Holds(const std::vector<Node>& children) const { return Slot("content", children); }

  // Hands out the shared pointer itself, so a screen built from it owns the node together with the
  // test's own Node. A test can then read what resolution wrote into the node.
  const std::shared_ptr<PortableNode>& get() const { return node_; }
  PortableNode& operator*() const { return *node_; }

 private:
  // Never null, since the constructor allocates it. Because ownership is shared, a node put into
  // its own slot keeps itself alive until that slot is cleared.
  std::shared_ptr<PortableNode> node_;
};

// From here on the plain name Field finds this function and hides the type of that name used by
// the catalogue builders above. Code that needs the type has to stay above this point or qualify
// the name.
Node Field(std::string id, std::string mode, std::string from, std::string variant = "") {
  Node node(std::move(id), "field");
  (*node).Mode = std::move(mode);
  (*node).From = std::move(from);
  (*node).Variant = std::move(variant);
  return node;
}
// The default id is the same on each call, so two default texts in one document clash as
// duplicates. Rows holding more than one text have to name the others.
Node Text(std::string id = "t") { return Node(std::move(id), "core.text"); }
// The content slot is present even with no children given, so an empty stack and a stack without
// the slot are different nodes, though both walk the same.
Node Stack(std::string id, const std::vector<Node>& children = {}) {
  return Node(std::move(id), "core.stack").Holds(children);
}
Node Action(std::string id = "go") { return Node(std::move(id), "core.action"); }
// The link intent is one of the two that CheckAction accepts for an action with content, the other
// being parameter-transition.
Node Link(std::string id = "go") { return Action(std::move(id)).Prop("intent", "link"); }

PortableScreen ScreenOf(std::string id, const std::vector<Node>& content) {
  // Content is set to an empty list here and not left out. ResolvePortableScreen returns early
  // when Content is absent, and one row of the screen tests builds a bare screen for that case.
  PortableScreen screen{.ID = std::move(id), .Content = PortableNodes()};
  for (const Node& node : content) screen.Content->push_back(node.get());
  return screen;
}

// A document of the shop's screens; `lines` records the line of components by id.
PortableDocument NodeDocument(std::vector<PortableScreen> screens,
                              const std::map<std::string, int>& lines = {}) {
  PortableDocument document = testing::Document(std::move(screens), lines);
  // The context must name a destination of the catalogue: CheckAction looks it up when a link with
  // a target navigates by replacing parameters.
  document.Context = "home";
  document.Catalogue = NodeCatalogue();
  // Each state gives one catalogue type a path under "state.", the prefix that edit fields and
  // two-way bindings require. The names near and far stand for chain39 and chain40, the last type
  // with a root and the first without one.
  document.States = std::vector<PortableState>{{.Name = "name", .Type = "short_text"},
                                               {.Name = "flag", .Type = "bool"},
                                               {.Name = "count", .Type = "quantity"},
                                               {.Name = "page", .Type = "integer"},
                                               {.Name = "people", .Type = "persons"},
                                               {.Name = "teams", .Type = "teams"},
                                               {.Name = "who", .Type = "person"},
                                               {.Name = "anon", .Type = "unlabelled"},
                                               {.Name = "nested", .Type = "nested"},
                                               {.Name = "unshown", .Type = "unshown"},
                                               {.Name = "heading", .Type = "title"},
                                               {.Name = "rating", .Type = "rating"},
                                               {.Name = "stars", .Type = "stars"},
                                               {.Name = "choice", .Type = "choice"},
                                               {.Name = "short", .Type = "short_name"},
                                               {.Name = "near", .Type = "chain39"},
                                               {.Name = "far", .Type = "chain40"},
                                               {.Name = "points", .Type = "points"},
                                               {.Name = "quantities", .Type = "quantities"},
                                               {.Name = "numbered", .Type = "numbered"},
                                               {.Name = "worded", .Type = "worded"},
                                               {.Name = "unnamed", .Type = "unnamed"},
                                               {.Name = "farvalued", .Type = "farvalued"},
                                               {.Name = "secret", .Type = "password"},
                                               {.Name = "loop", .Type = "loop1"},
                                               {.Name = "tree", .Type = "tree"}};
  return document;
}

// A pass over `document` with the tables the document-level steps fill before the screens.
class Pass {
 public:
  explicit Pass(PortableDocument& document) : pass_(document) {
    // Ids, tab children, anchor targets and the node count gather in these tables across all
    // screens of one Pass. A test that needs a clean start makes a new Pass.
    pass_.Tables = testing::ResolutionOf(document);
  }

  PortableResolutionPass& operator*() { return pass_; }
  PortableResolutionPass* operator->() { return &pass_; }

  // The screen checks of every screen in order.
  Status Screens() {
    // Stops at the first screen that fails, so the tables then hold just what was gathered up to
    // that point. The order of the screens matters, since an id is a duplicate only at its second
    // use.
    for (PortableScreen& screen : pass_.Document.Screens) {
      VORN_TRY(ResolvePortableScreen(pass_, screen), "");
    }
    return Ok();
  }

 private:
  PortableResolutionPass pass_;
};

// One screen "main" of the row's content nodes resolved; an empty error means it passes.
struct NodeRow {
  std::string name;
  // These become the top nodes of the screen, resolved at depth 0 with an empty item type. A path
  // starting with "item" is therefore unresolved unless an enclosing node supplies a type.
  std::vector<Node> content;
  std::string error;
};

void ExpectNodeRows(const std::vector<NodeRow>& rows) {
  for (const NodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new document and a new Pass for each row keep ids and counts apart, so rows can reuse
    // short ids such as "t" and "f".
    PortableDocument document = NodeDocument({ScreenOf("main", row.content)});
    // Declared after the document, so it is destroyed before it, while the nodes are still there.
    // Rows may include a node that contains itself, a cycle of shared pointers that reference
    // counting alone does not free.
    testing::NodeRelease release(document);
    ExpectOutcome(Pass(document).Screens(), row.error);
  }
}

TEST(ResolvePortableScreen, IdsAndTexts) {
  // One hundred characters is the longest id the pattern accepts; the rows try this length and one
  // character more.
  const std::string hundred(100, 'a');
  struct Row {
    std::string name;
    std::vector<PortableScreen> screens;
    std::string error;
  };
  // Builds a screen with a single text. The role can be any name, because ResolvePortableScreen
  // checks the messages of a screen's texts but not their roles.
  const auto titled = [](std::string id, std::string key, std::string role = "title") {
    PortableScreen screen = ScreenOf(std::move(id), {});
    screen.Texts[role] = {.Key = std::move(key)};
    return screen;
  };
  // A malformed id and a repeated one give the same error, since one condition tests both. The row
  // with shop.count fails because a screen passes an empty type, which leaves no bounds to fill a
  // parameter the text does not bind.
  const std::vector<Row> rows = {
      {"two screens", {ScreenOf("main", {}), ScreenOf("other-2", {})}, ""},
      {"an id of 100 characters", {ScreenOf(hundred, {})}, ""},
      {"an id of 101 characters", {ScreenOf(hundred + "a", {})}, "invalid screen"},
      {"an id starting with an underscore", {ScreenOf("_main", {})}, "invalid screen"},
      {"an empty id", {ScreenOf("", {})}, "invalid screen"},
      {"the same id twice", {ScreenOf("main", {}), ScreenOf("main", {})}, "invalid screen"},
      {"a screen without content", {PortableScreen{.ID = "main"}}, ""},
      {"a known title", {titled("main", "core.action.save")}, ""},
      {"any role name", {titled("main", "shop.name", "banner")}, ""},
      {"an unknown title key", {titled("main", "shop.nope")}, "missing translation shop.nope"},
      {"a parameter a screen cannot take from a type",
       {titled("main", "shop.count")},
       "missing parameter count for shop.count"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PortableDocument document = NodeDocument(row.screens);
    Pass pass(document);
    ExpectOutcome(pass.Screens(), row.error);
    // A failing row may stop before or after an id is recorded, so the size of the set is compared
    // just for rows that pass.
    if (row.error.empty()) {
      EXPECT_EQ(pass->Tables.ScreenIDs.size(), row.screens.size());
    }
  }
}

TEST(CheckPortableTextMessages, ParametersAndConstraints) {
  struct Row {
    std::string name;
    std::string key;
    std::map<std::string, std::string> parameters;
    std::string type;
    std::string error;
  };
  // A declared parameter may come from the text or from a bound of the type. With short_name, max
  // is 20 and passes for an integer; with half it is 2.5 and fails; quantity supplies a min but no
  // max, so a message that needs max reports it missing.
  const std::vector<Row> rows = {
      {"no parameters", "shop.name", {}, "", ""},
      {"an unknown key", "shop.nope", {}, "", "missing translation shop.nope"},
      {"a bound parameter", "shop.count", {{"count", "state.count"}}, "", ""},
      {"an unbound parameter", "shop.count", {}, "", "missing parameter count for shop.count"},
      {"an unbound parameter of a type without its bound",
       "core.validation.max_value",
       {},
       "quantity",
       "missing parameter max for core.validation.max_value"},
      {"a maximum from the type's length", "core.validation.max_value", {}, "short_name", ""},
      {"a minimum from the type's value", "core.validation.min_value", {}, "quantity", ""},
      {"a bound that is not a text",
       "shop.limit",
       {},
       "short_name",
       "constraint parameter max has an incompatible type for shop.limit"},
      {"a fractional bound for a whole number",
       "shop.whole",
       {},
       "half",
       "constraint parameter max has an incompatible type for shop.whole"},
      {"a whole bound for a whole number", "shop.whole", {}, "short_name", ""},
      {"a bound name the message does not declare",
       "shop.name",
       {{"extra", "state.name"}},
       "",
       "unknown message parameter extra"},
      {"a declared parameter is checked before an undeclared one",
       "shop.count",
       {{"extra", "state.name"}},
       "",
       "missing parameter count for shop.count"},
      {"an unknown type has no bounds",
       "core.validation.max_value",
       {},
       "nope",
       "missing parameter max for core.validation.max_value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No screens are needed, because the function under test reads only the catalogue, the texts
    // and the type it is given.
    PortableDocument document = NodeDocument({});
    Pass pass(document);
    PortableText text{.Key = row.key};
    for (const auto& [name, from] : row.parameters) text.Parameters[name] = {.From = from};
    // The role "label" is arbitrary here: this function looks at keys and parameters, while
    // ResolveNodeHere is where roles are compared with those a node may have.
    ExpectOutcome(CheckPortableTextMessages(*pass, {{"label", text}}, row.type), row.error);
  }
}

TEST(ResolvePortableNode, IdentityAndLimits) {
  const std::string hundred(100, 'n');
  const Node itself = Stack("s");
  // Copies share one node, so this puts the stack into its own content slot. Its first visit
  // records the id s, the second finds it taken and fails, and that is what stops the recursion.
  itself.Holds({itself});
  // Length, first character and repetition all lead to one error, which ends with the id itself.
  // For an empty id the message therefore ends in a space.
  ExpectNodeRows({
      {"a node that holds itself", {itself}, "invalid or duplicate component s"},
      {"an id of 100 characters", {Text(hundred)}, ""},
      {"an id of 101 characters",
       {Text(hundred + "n")},
       "invalid or duplicate component " + hundred + "n"},
      {"an id starting with a hyphen", {Text("-t")}, "invalid or duplicate component -t"},
      {"an empty id", {Text("")}, "invalid or duplicate component "},
      {"an id used twice",
       {Text("t"), Stack("s", {Text("t")})},
       "invalid or duplicate component t"},
  });
}

TEST(ResolvePortableNode, DepthFortyOneFails) {
  // The top node has depth 0, so a chain of 40 stacks puts the leaf at depth 40, the last allowed.
  // With 41 stacks the leaf is the first node beyond the limit and is the one named in the error.
  for (const int depth : {40, 41}) {
    SCOPED_TRACE(depth);
    const testing::TestNode leaf("leaf", "core.text");
    PortableDocument document =
        NodeDocument({testing::Screen("main", {testing::Chain(depth, "core.stack", leaf)})});
    testing::NodeRelease release(document);
    ExpectOutcome(Pass(document).Screens(),
                  depth == 40 ? "" : "invalid or duplicate component leaf");
  }
}

TEST(ResolvePortableNode, TheNodeCounterSpansTheDocument) {
  for (const int nodes : {5000, 5001}) {
    SCOPED_TRACE(nodes);
    // The first 2500 nodes go to one screen and the other 2500 or 2501 to the next. Neither screen
    // comes near 5000 alone, so a counter that started again for each screen would let both cases
    // pass.
    std::vector<Node> first, second;
    for (int i = 0; i < nodes; ++i) {
      (i < 2500 ? first : second).push_back(Text("n" + std::to_string(i)));
    }
    PortableDocument document = NodeDocument({ScreenOf("a", first), ScreenOf("b", second)});
    Pass pass(document);
    // Numbering starts at zero, so n5000 is the 5001st node and the first to be refused.
    ExpectOutcome(pass.Screens(), nodes == 5000 ? "" : "invalid or duplicate component n5000");
    // The counter goes up before the limits are tested, so the refused node is counted too and the
    // failing case ends at 5001.
    EXPECT_EQ(pass->Tables.NodeCounter, nodes);
  }
}

// The second use sits on another screen and one level down, which shows that ids are compared
// across the whole document and not among siblings or within a screen.
TEST(ResolvePortableNode, AnIdIsUsedOnceInTheDocument) {
  PortableDocument document =
      NodeDocument({ScreenOf("a", {Text("t")}), ScreenOf("b", {Stack("s", {Text("t")})})});
  ExpectOutcome(Pass(document).Screens(), "invalid or duplicate component t");
}

TEST(ResolvePortableNode, TabsAnchorsAndActions) {
  // Resolving a core.tabs node records the ids of its direct children before those children are
  // resolved. Each tab then finds its own id in TabChildren, or fails when its parent is of
  // another type.
  const auto tabs = [](std::string id, const std::vector<Node>& children) {
    return Node(std::move(id), "core.tabs").Holds(children);
  };
  const auto tab = [](std::string id) { return Node(std::move(id), "core.tab"); };
  const auto anchor = [](std::string id = "a") { return Node(std::move(id), "core.anchor"); };
  // An anchor passes on having a literal, nonempty target that is not also bound. For actions, an
  // empty content slot counts as no content and needs no intent, and an icon set to null counts as
  // no icon.
  ExpectNodeRows({
      {"tabs of tabs", {tabs("ts", {tab("a"), tab("b").Holds({Text()})})}, ""},
      {"tabs holding a text",
       {tabs("ts", {tab("a"), Text()})},
       "tabs content requires tab children"},
      {"a tab in a group",
       {Node("g", "core.group").Holds({tab("a")})},
       "tab requires a direct tabs parent"},
      {"a tab inside a tab",
       {tabs("ts", {tab("a").Holds({tab("b")})})},
       "tab requires a direct tabs parent"},
      {"a tab at the top", {tab("a")}, "tab requires a direct tabs parent"},
      {"an anchor to a node", {anchor().Prop("target", "t"), Text()}, ""},
      {"an anchor without a target", {anchor()}, "anchor requires a literal local target"},
      {"an anchor to an empty text",
       {anchor().Prop("target", "")},
       "anchor requires a literal local target"},
      {"an anchor to a number",
       {anchor().Prop("target", 3)},
       "anchor requires a literal local target"},
      {"an anchor whose target is also bound",
       {anchor().Prop("target", "t").Bind("target", "state.name")},
       "anchor requires a literal local target"},
      {"a link holding static display",
       {Link().Holds(
           {Stack("s", {Node("h", "core.heading"), Field("f", "display", "state.name")}), Text()})},
       ""},
      {"a parameter transition holding text",
       {Action().Prop("intent", "parameter-transition").Holds({Text()})},
       ""},
      {"content without an intent",
       {Action().Holds({Text()})},
       "action content requires a named navigation link"},
      {"content of a submit action",
       {Action().Prop("intent", "submit").Holds({Text()})},
       "action content requires a named navigation link"},
      {"an action with an empty content slot", {Action().Holds({})}, ""},
      {"a link holding an edit field",
       {Link().Holds({Field("f", "edit", "state.name")})},
       "navigation link content must be noninteractive display"},
      {"a link holding a text with an event",
       {Link().Holds({Text().On("press", "feedback:clear")})},
       "navigation link content must be noninteractive display"},
      {"a link holding a value deep down",
       {Link().Holds({Stack("s1", {Stack("s2", {Node("v", "core.value")})})})},
       "navigation link content must be noninteractive display"},
      {"an icon position with an icon",
       {Action().Prop("icon", "plus").Prop("iconPosition", "start")},
       ""},
      {"an icon position without an icon",
       {Action().Prop("iconPosition", "start")},
       "action iconPosition requires an icon"},
      {"an icon position with a null icon",
       {Action().Prop("icon", nullptr).Prop("iconPosition", "start")},
       "action iconPosition requires an icon"},
      {"a bound target", {Link().Bind("target", "state.name")}, "link target must be literal"},
  });
}

TEST(ResolvePortableNode, FillsTheTablesLaterStepsRead) {
  // The text inside the second tab has the id t, which is not in TabChildren afterwards because
  // that set takes direct children of tabs only.
  const Node tabs = Node("ts", "core.tabs")
                        .Holds({Node("a", "core.tab"), Node("b", "core.tab").Holds({Text("t")})});
  // No node has the id t2, yet the screens resolve: CheckAnchor merely records targets, and
  // comparing them with the node ids is left to a later step.
  PortableDocument document = NodeDocument(
      {ScreenOf("one", {Node("x", "core.anchor").Prop("target", "t2")}),
       ScreenOf("two", {Stack("s", {Node("y", "core.anchor").Prop("target", "t")}), tabs})});
  Pass pass(document);
  ASSERT_THAT(pass.Screens(), IsOk());
  const PortableResolution& tables = pass->Tables;
  using Set = std::set<std::string, std::less<>>;
  EXPECT_EQ(tables.ScreenIDs, (Set{"one", "two"}));
  EXPECT_EQ(tables.NodeIDs, (Set{"a", "b", "s", "t", "ts", "x", "y"}));
  EXPECT_EQ(tables.TabChildren, (Set{"a", "b"}));
  // Targets are kept as a list in the order the nodes are met, unlike the sets around them, so t2
  // from the first screen comes before t from the second.
  EXPECT_EQ(tables.AnchorTargets, (Texts{"t2", "t"}));
  // Tabs, stacks and anchors count like any other node: x on the first screen, then s, y, ts, a, b
  // and t on the second.
  EXPECT_EQ(tables.NodeCounter, 7);
}

TEST(ResolvePortableNode, LinkTargetsNeedAPublishedDestination) {
  // The destination is looked up only when the action has a target property, so a link to draft
  // passes without one and fails with one. A link that replaces parameters names no destination
  // and is judged by the document's context, here home with its path.
  ExpectNodeRows({
      {"a link to a published destination",
       {Link().Prop("target", "_blank").On("activate", "navigate --destination=shop")},
       ""},
      {"a link to a destination without a path",
       {Link().Prop("target", "_blank").On("activate", "navigate --destination=draft")},
       "target requires a published navigation link"},
      {"a link to an unknown destination",
       {Link().Prop("target", "_self").On("activate", "navigate --destination=nowhere")},
       "target requires a published navigation link"},
      {"the same link without a target",
       {Link().On("activate", "navigate --destination=draft")},
       ""},
      {"a parameter navigation of the published context",
       {Link().Prop("target", "_blank").On("activate", "navigation:replace-parameters")},
       ""},
      {"a link with two commands",
       {Link()
            .Prop("target", "_blank")
            .On("activate", "feedback:clear\nnavigate --destination=shop")},
       "link action go requires one destination or parameter navigation"},
      {"a button with a target",
       {Action().Prop("intent", "button").Prop("target", "_blank")},
       "link action go requires one destination or parameter navigation"},
  });
}

TEST(ResolvePortableNode, ParameterNavigationNeedsAPublishedContext) {
  PortableDocument document = NodeDocument({ScreenOf(
      "main", {Link().Prop("target", "_blank").On("activate", "navigation:replace-parameters")})});
  testing::NodeRelease release(document);
  // The context stays a known destination and loses just its path, so the failure shows that
  // CheckAction tests the path as well as the name.
  document.Catalogue.Edit().Destinations["home"].Path.clear();
  ExpectOutcome(Pass(document).Screens(), "target requires a published navigation link");
}

TEST(ResolvePortableNode, FieldModesPathsAndPresentations) {
  // The checks run in a fixed order: mode, the state prefix for edit, the path, the presentation,
  // its component, then the composed types. That is why an edit field of context.id fails on its
  // prefix although the path resolves. A type shown directly reports a missing presentation, one
  // met inside a record a missing component.
  ExpectNodeRows({
      {"an edit field of a state", {Field("f", "edit", "state.name")}, ""},
      {"a display field of the context", {Field("f", "display", "context.id")}, ""},
      {"no mode", {Field("f", "", "state.name")}, "invalid field mode"},
      {"another mode", {Field("f", "show", "state.name")}, "invalid field mode"},
      {"an edit field of the context",
       {Field("f", "edit", "context.id")},
       "field edit requires writable state"},
      {"an unknown state", {Field("f", "display", "state.nope")}, "unresolved path state.nope"},
      {"an unknown field of a state",
       {Field("f", "display", "state.who.age")},
       "unknown path person.age"},
      {"a variant the type lacks",
       {Field("f", "display", "state.name", "compact")},
       "type short_text has no display presentation \"compact\""},
      {"a presentation the catalogue lacks",
       {Field("f", "edit", "state.stars")},
       "missing presentation shop.stars"},
      {"a record with labelled fields", {Field("f", "edit", "state.who")}, ""},
      {"a record with an unlabelled field",
       {Field("f", "display", "state.anon")},
       "composed field unlabelled.name requires label-key"},
      {"a record composing a record with an unlabelled field",
       {Field("f", "edit", "state.nested")},
       "composed field unlabelled.name requires label-key"},
      {"a list of records composing them", {Field("f", "edit", "state.teams")}, ""},
      {"a record of a field type the catalogue cannot show",
       {Field("f", "edit", "state.unshown")},
       "missing component shop.stars"},
      {"an enum", {Field("f", "edit", "state.choice")}, ""},
      {"a record holding a list of itself", {Field("f", "edit", "state.tree")}, ""},
      {"a heading of a text", {Field("f", "display", "state.heading", "heading")}, ""},
  });
}

TEST(ResolvePortableNode, FieldBindingsAndProperties) {
  // A binding must be a property of the component, not its value property, and not two-way; after
  // that a name the presentation already sets is refused. Inputs then pass without a type check,
  // so max accepts a text state. What remains must be an auxiliary name that resolves to bool, and
  // an unresolved path gives that same bool error.
  ExpectNodeRows({
      {"readOnly bound",
       {Field("f", "edit", "state.name").Bind("readOnly", "state.flag")},
       "unsupported auxiliary binding readOnly"},
      {"the value property bound",
       {Field("f", "edit", "state.name").Bind("value", "state.name")},
       "unsupported auxiliary binding value"},
      {"a name the component does not have",
       {Field("f", "edit", "state.name").Bind("busy", "state.flag")},
       "unsupported auxiliary binding busy"},
      {"disabled options of a choice",
       {Field("f", "edit", "state.choice").Bind("disabledOptions", "state.name")},
       ""},
      {"an input written two-way",
       {Field("f", "edit", "state.choice").Bind("disabledOptions", "state.name", "two-way")},
       "unsupported auxiliary binding disabledOptions"},
      {"an input written one-way",
       {Field("f", "edit", "state.choice").Bind("disabledOptions", "state.name", "one-way")},
       ""},
      {"a presentation property bound",
       {Field("f", "display", "state.secret").Bind("format", "state.name")},
       "duplicate presentation input and binding format"},
      {"a component property of a display",
       {Field("f", "display", "state.count").Bind("format", "state.name")},
       "unsupported auxiliary binding format"},
      {"busy of a bool state", {Field("f", "edit", "state.rating").Bind("busy", "state.flag")}, ""},
      {"busy of a text state",
       {Field("f", "edit", "state.rating").Bind("busy", "state.name")},
       "auxiliary binding busy requires bool"},
      {"busy of an unknown state",
       {Field("f", "edit", "state.rating").Bind("busy", "state.nope")},
       "auxiliary binding busy requires bool"},
      {"an input of the presentation's component",
       {Field("f", "edit", "state.rating").Bind("max", "state.name")},
       ""},
      {"readOnly true", {Field("f", "edit", "state.name").Prop("readOnly", true)}, ""},
      {"readOnly as a text",
       {Field("f", "edit", "state.name").Prop("readOnly", "yes")},
       "readOnly requires boolean"},
      {"level 3 of a heading",
       {Field("f", "display", "state.heading", "heading").Prop("level", 3)},
       ""},
      {"level 3 written 3.0",
       {Field("f", "display", "state.heading", "heading")
            .Prop("level", *json::Value::FromNumberLiteral("3.0"))},
       ""},
      {"level 3.5",
       {Field("f", "display", "state.heading", "heading")
            .Prop("level", *json::Value::FromNumberLiteral("3.5"))},
       "invalid heading level"},
      {"level 7",
       {Field("f", "display", "state.heading", "heading").Prop("level", 7)},
       "invalid heading level"},
      {"level 0",
       {Field("f", "display", "state.heading", "heading").Prop("level", 0)},
       "invalid heading level"},
      {"level as a text",
       {Field("f", "display", "state.heading", "heading").Prop("level", "3")},
       "invalid heading level"},
      {"level without the heading variant",
       {Field("f", "display", "state.name").Prop("level", 3)},
       "invalid heading level"},
      {"another property",
       {Field("f", "edit", "state.name").Prop("multiline", true)},
       "field presentation property multiline belongs to its type"},
  });
}

TEST(ResolvePortableNode, FieldTextsUseTheValueType) {
  // ResolveField writes the value type into the node before its texts are checked, so a label on a
  // short_name field can take max from the type. A component leaves the value type empty and has
  // no bounds to offer.
  ExpectNodeRows({
      {"a field role", {Field("f", "edit", "state.name").Text("help", "shop.name")}, ""},
      {"a role of components",
       {Field("f", "edit", "state.name").Text("title", "shop.name")},
       "unknown text role title for field"},
      {"a bound given by the value type",
       {Field("f", "edit", "state.short").Text("label", "core.validation.max_value")},
       ""},
      {"a bound the value type lacks",
       {Field("f", "edit", "state.name").Text("label", "core.validation.max_value")},
       "missing parameter max for core.validation.max_value"},
      {"a component has no value type",
       {Node("v", "core.value").Text("label", "core.validation.max_value")},
       "missing parameter max for core.validation.max_value"},
  });
}

TEST(ResolvePortableNode, AFieldKeepsWhatWasWrittenIntoIt) {
  struct Row {
    std::string name;
    // The document built below holds this same node, not a copy, so what the pass writes can be
    // read here after the Pass is gone.
    Node field;
    std::string error;
    // Empty here, like an empty component, means that resolution must fail before it writes
    // anything into the node.
    std::string value_type;
    std::string component;
  };
  // Value type and presentation are written before bindings and properties are checked. The
  // multiline row therefore fails with both already set, while the context.id row fails on its
  // prefix and leaves the node untouched.
  const std::vector<Row> rows = {
      {"an edit field", Field("f", "edit", "state.name"), "", "short_text", "core.text-field"},
      {"a display field of a record's field", Field("f", "display", "state.who.name"), "",
       "short_text", "core.text"},
      {"a field failing after its presentation",
       Field("f", "edit", "state.count").Prop("multiline", true),
       "field presentation property multiline belongs to its type", "quantity",
       "core.number-field"},
      {"a field failing before it", Field("f", "edit", "context.id"),
       "field edit requires writable state", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PortableDocument document = NodeDocument({ScreenOf("main", {row.field})});
    ExpectOutcome(Pass(document).Screens(), row.error);
    const PortableNode& field = *row.field;
    EXPECT_EQ(field.ValueType, row.value_type);
    // A row that names a component needs a presentation. When it is null the last branch records a
    // failure, so the test goes on to the next row instead of reading through a null pointer.
    if (row.component.empty()) {
      EXPECT_EQ(field.Presentation, nullptr);
    } else if (field.Presentation != nullptr) {
      EXPECT_EQ(field.Presentation->Component, row.component);
    } else {
      ADD_FAILURE() << "no presentation";
    }
  }
}

TEST(ResolvePortableNode, ComponentTypesAndProperties) {
  // The type is compared with kComponentTypes before the catalogue is asked, so a known field
  // control and an unknown type get the same error. Property values are validated before their
  // names are looked up in the component. The timing "later" gets through both steps as a text and
  // is refused by the list of timings at the end.
  ExpectNodeRows({
      {"a field control as a component",
       {Node("c", "core.text-field")},
       "value components are selected by their type through field:add: core.text-field"},
      {"a type outside the catalogue",
       {Node("c", "shop.card")},
       "value components are selected by their type through field:add: shop.card"},
      {"a text with content", {Text().Prop("content", "Hello")}, ""},
      {"content of the wrong kind",
       {Text().Prop("content", 3)},
       "invalid property core.text.content"},
      {"a property the component lacks",
       {Text().Prop("expanded", true)},
       "unknown property core.text.expanded"},
      {"a validation timing on a stack",
       {Stack("s").Prop("validationTiming", "on-blur")},
       "unknown property core.stack.validationTiming"},
      {"a form's validation timing",
       {Node("f", "core.form").Prop("validationTiming", "on-blur")},
       ""},
      {"an unknown validation timing",
       {Node("f", "core.form").Prop("validationTiming", "later")},
       "invalid validation timing"},
      {"a validation timing of another kind",
       {Node("f", "core.form").Prop("validationTiming", true)},
       "invalid property core.form.validationTiming"},
      {"a slot the component has", {Node("f", "core.form").Slot("actions", {Action()})}, ""},
      {"a slot the component lacks", {Text().Slot("content", {Text("u")})}, "unknown slot content"},
      {"a text role of the component", {Text().Text("content", "shop.name")}, ""},
      {"a text role the component lacks",
       {Text().Text("label", "shop.name")},
       "unknown text role label for core.text"},
      {"an unknown message",
       {Text().Text("content", "shop.nope")},
       "missing translation shop.nope"},
  });
}

TEST(ResolvePortableNode, TheFormsValidationTimingNeedNotBeACatalogueProperty) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    PortableDocument document = NodeDocument(
        {ScreenOf("main", {Node("f", "core.form").Prop("validationTiming", "on-submit")})});
    // Cuts the form's properties down to value. The timing must still be accepted, because
    // ResolveComponent exempts validationTiming on core.form from the check against the
    // component's own list.
    if (!listed) document.Catalogue.Edit().Components["core.form"].Properties = Texts{"value"};
    ExpectOutcome(Pass(document).Screens(), "");
  }
}

TEST(ResolvePortableNode, AComponentTypeMissingFromTheCatalogue) {
  PortableDocument document = NodeDocument({ScreenOf("main", {Node("c", "core.code")})});
  // The type stays in kComponentTypes, so it passes the first test of ResolveComponent and fails
  // at the catalogue lookup, a different error from that of an unlisted type.
  document.Catalogue.Edit().Components.erase("core.code");
  ExpectOutcome(Pass(document).Screens(), "unknown component core.code");
}

TEST(ResolvePortableNode, ComponentBindings) {
  // A form can be bound two-way only through value, and only from a path under state; a form over
  // context.id resolves as a path but is refused.
  const auto form = [](std::string from) {
    return Node("form", "core.form").Bind("value", std::move(from), "two-way");
  };
  // The static-value rule comes first, so a two-way validationTiming fails there and not as an
  // unwritable property. Kinds are compared at the root type: near is 40 links away and counts as
  // a text, while far and loop have no root, which leaves the kind in the message empty.
  ExpectNodeRows({
      {"content of a text state", {Text().Bind("content", "state.name")}, ""},
      {"a bound intent",
       {Action().Bind("intent", "state.name")},
       "property intent requires a static value"},
      {"a bound level",
       {Node("h", "core.heading").Bind("level", "state.page")},
       "property level requires a static value"},
      {"an unknown mode",
       {Text().Bind("content", "state.name", "both")},
       "unknown binding mode both"},
      {"a one-way binding", {Text().Bind("content", "state.name", "one-way")}, ""},
      {"a two-way text",
       {Text().Bind("value", "state.name", "two-way")},
       "component core.text cannot write property value"},
      {"a two-way form of a state", {form("state.who")}, ""},
      {"a two-way form of the context", {form("context.id")}, "two-way requires state"},
      {"a two-way pagination",
       {Node("p", "core.pagination").Bind("value", "state.page", "two-way")},
       ""},
      {"a two-way pagination of a quantity",
       {Node("p", "core.pagination").Bind("value", "state.count", "two-way")},
       ""},
      {"a two-way form property other than value",
       {Node("form", "core.form").Bind("validationTiming", "state.name", "two-way")},
       "property validationTiming requires a static value"},
      {"a property bound too",
       {Text().Prop("content", "Hi").Bind("content", "state.name")},
       "duplicate property and binding"},
      {"a binding the component lacks",
       {Text().Bind("label", "state.name")},
       "unknown binding label"},
      {"an unresolved path", {Text().Bind("content", "state.nope")}, "unresolved path state.nope"},
      {"a bool for a text",
       {Text().Bind("content", "state.flag")},
       "binding content has incompatible property type bool"},
      {"a text through 40 base links", {Text().Bind("content", "state.near")}, ""},
      {"a text through 41 base links has no kind",
       {Text().Bind("content", "state.far")},
       "binding content has incompatible property type "},
      {"a property without a kind rule", {Node("v", "core.value").Bind("value", "state.who")}, ""},
      {"a base chain that never ends has no kind",
       {Text().Bind("content", "state.loop")},
       "binding content has incompatible property type "},
  });
}

TEST(ResolvePortableNode, CollectionsAndCharts) {
  // The children go into the slot named item and are resolved against the list's element type, so
  // for state.people the path item.name means person.name.
  const auto people = [](const std::vector<Node>& children) {
    return Node("list", "core.collection").Bind("items", "state.people").Slot("item", children);
  };
  const auto chart = [](std::string from) {
    return Node("chart", "core.chart").Bind("items", std::move(from));
  };
  // Kinds are checked before CheckItems runs, so binding items to a record reports an incompatible
  // kind and not that a list is required. Bindings of a collection use the type that came in from
  // outside: at the top of a screen that is empty, and item.name stays unresolved even beside a
  // valid items binding.
  ExpectNodeRows({
      {"children see the element type", {people({Field("f", "display", "item.name")})}, ""},
      {"children see the element itself", {people({Field("f", "display", "item")})}, ""},
      {"a path the element lacks",
       {people({Field("f", "display", "item.age")})},
       "unknown path person.age"},
      {"items of a record",
       {Node("list", "core.collection").Bind("items", "state.who")},
       "binding items has incompatible property type object"},
      {"item paths outside a collection",
       {Field("f", "display", "item.name")},
       "unresolved path item.name"},
      // The inner collection's own bindings all read the outer element, whichever comes first;
      // its children read its own element.
      {"a collection's own bindings see the incoming item type",
       {Node("teams", "core.collection")
            .Bind("items", "state.teams")
            .Slot("item", {Node("members", "core.collection")
                               .Bind("items", "item.members")
                               .Bind("scrollable", "item.open")
                               .Bind("reorderable", "item.open")
                               .Slot("item", {Field("f", "display", "item.name")})})},
       ""},
      {"a collection's own binding does not see its element type",
       {Node("list", "core.collection")
            .Bind("items", "state.people")
            .Bind("scrollable", "item.name")},
       "unresolved path item.name"},
      {"a chart of labelled numbers", {chart("state.points")}, ""},
      {"a chart of stock quantities labelled through a base", {chart("state.quantities")}, ""},
      {"a chart of a record",
       {chart("state.who")},
       "binding items has incompatible property type object"},
      {"a chart labelled by numbers", {chart("state.numbered")}, "invalid chart item fields"},
      {"a chart valued by texts", {chart("state.worded")}, "invalid chart item fields"},
      {"a chart value 41 base links from its root",
       {chart("state.farvalued")},
       "invalid chart item fields"},
      {"a chart without labels", {chart("state.unnamed")}, "unknown path unnamed.point.label"},
  });
}

TEST(ResolvePortableNode, TheChildrenOfAFieldSeeItsValueType) {
  // ResolveField returns the value type as the item type for children, just as a collection
  // returns its element type. It does not compare slot names with the component, so the slot x
  // serves here as an arbitrary place for a child.
  ExpectNodeRows({
      {"a field of the record",
       {Field("f", "display", "state.who").Slot("x", {Field("g", "display", "item.name")})},
       ""},
      {"a field the record lacks",
       {Field("f", "display", "state.who").Slot("x", {Field("g", "display", "item.age")})},
       "unknown path person.age"},
  });
}

TEST(ResolvePortableNode, ErrorsCarryThePositionOfEveryRecordedLevel) {
  struct Row {
    std::string name;
    // Maps a component id to its source line. A level whose id is absent adds nothing to the
    // message, though the error still passes through it.
    std::map<std::string, int> lines;
    std::string error;
  };
  // The position is added as the error travels up through ResolvePortableNode, so the outermost
  // recorded component comes first. With lines for top and f only, the group between them leaves
  // no trace in the text.
  const std::vector<Row> rows = {
      {"a field in a group",
       {{"g", 4}, {"f", 5}},
       "component g at line 4: component f at line 5: invalid field mode"},
      {"only the group recorded", {{"g", 4}}, "component g at line 4: invalid field mode"},
      {"the screen's top and the field recorded",
       {{"top", 2}, {"f", 5}},
       "component top at line 2: component f at line 5: invalid field mode"},
      {"nothing recorded", {}, "invalid field mode"},
      {"a line for another node", {{"other", 9}}, "invalid field mode"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The mode "view" is neither edit nor display, so the failure starts at the innermost of three
    // nodes and has to pass through both parents.
    const Node top =
        Stack("top", {Node("g", "core.group").Holds({Field("f", "view", "state.name")})});
    PortableDocument document = NodeDocument({ScreenOf("main", {top})}, row.lines);
    const Status status = Pass(document).Screens();
    ExpectOutcome(status, row.error);
    // Each level keeps the one below it as its cause.
    if (row.error.starts_with("component ")) {
      EXPECT_FALSE(status.error().causes().empty());
    }
  }
  PortableDocument document = NodeDocument({ScreenOf("main", {Text("t"), Text("t")})}, {{"t", 3}});
  ExpectOutcome(Pass(document).Screens(),
                "component t at line 3: invalid or duplicate component t");
}

// The limits hold through the whole resolution of a hand-built document, deeper than a source
// can nest.
TEST(ResolvePortable, NodeLimitsOfAWholeDocument) {
  struct Row {
    std::string name;
    std::vector<testing::TestNode> first;
    // Holds the content of a second screen; when it is empty the document has one screen.
    std::vector<testing::TestNode> second;
    std::string error;
  };
  const testing::TestNode leaf("leaf", "core.text");
  std::vector<testing::TestNode> many;
  // One node more than the limit. The row below splits them into 2000 and 3001, so each screen
  // stays under 5000 and just their sum goes over it.
  for (int i = 0; i < 5001; ++i) many.emplace_back("n" + std::to_string(i), "core.text");
  const std::vector<Row> rows = {
      {"40 levels", {testing::Chain(40, "core.stack", leaf)}, {}, ""},
      {"41 levels",
       {testing::Chain(41, "core.stack", leaf)},
       {},
       "invalid or duplicate component leaf"},
      {"the 5001st node",
       {many.begin(), many.begin() + 2000},
       {many.begin() + 2000, many.end()},
       "invalid or duplicate component n5000"},
      {"an id of another screen",
       {testing::TestNode("t", "core.text")},
       {testing::TestNode("s", "core.stack").Holds({testing::TestNode("t", "core.text")})},
       "invalid or duplicate component t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<PortableScreen> screens = {testing::Screen("a", row.first)};
    if (!row.second.empty()) screens.push_back(testing::Screen("b", row.second));
    PortableDocument document = NodeDocument(std::move(screens));
    // The nodes in these rows have no bindings, so they resolve without any state.
    document.States.reset();
    // The catalogue check is skipped because this catalogue holds loop1 and loop2, whose endless
    // base chain can stand only in an unchecked catalogue.
    ExpectOutcome(ResolvePortable(document, PortableCatalogueCheck::kSkip), row.error);
  }
}

TEST(CheckPortablePresentation, VisitedTypesAndOrder) {
  PortableDocument document = NodeDocument({});
  Pass pass(document);
  // A visited type passes, so the second field's missing label is met.
  std::set<std::string, std::less<>> visited = {"unlabelled"};
  ExpectOutcome(CheckPortablePresentation(*pass, "nested", "edit", visited),
                "composed field nested.bare requires label-key");
  // For each field the label is tested before the type is visited. The walk ends at the label of
  // bare, so its type short_text is not in the set, while nested was added before its fields were
  // looked at.
  EXPECT_EQ(visited, (std::set<std::string, std::less<>>{"nested", "unlabelled"}));
  // A type already in the set is skipped whole, so nested passes here although its own fields
  // would fail.
  visited = {"nested"};
  EXPECT_THAT(CheckPortablePresentation(*pass, "nested", "edit", visited), IsOk());
  // A recursive check meets the first field's own fields before the second field's label.
  visited.clear();
  ExpectOutcome(CheckPortablePresentation(*pass, "nested", "edit", visited),
                "composed field unlabelled.name requires label-key");
  visited.clear();
  // An unknown type fails when its presentation is asked for, which happens before any root type
  // or field is considered.
  ExpectOutcome(CheckPortablePresentation(*pass, "nope", "edit", visited),
                "type nope has no edit presentation \"\"");
}

TEST(CheckPortablePresentation, ADeepChainOfElementTypesNeedsNoDeepStack) {
  PortableDocument document = NodeDocument({});
  typecontract::Registry& types = document.Catalogue.Edit().Types;
  constexpr int kDepth = 30000;
  // Each type is a list of the next, and the last is a list of unlabelled. A check that called
  // itself for each element type would need 30000 nested calls; the pending vector holds the work
  // instead.
  for (int i = 0; i < kDepth; ++i) {
    types.Put({.ID = "deep" + std::to_string(i),
               .Kind = "list",
               .ElementType = i + 1 == kDepth ? "unlabelled" : "deep" + std::to_string(i + 1)});
  }
  Pass pass(document);
  std::set<std::string, std::less<>> visited;
  // The one fault lies at the very end of the chain, so meeting it proves that the whole chain was
  // walked.
  ExpectOutcome(CheckPortablePresentation(*pass, "deep0", "display", visited),
                "composed field unlabelled.name requires label-key");
  // The 30000 lists and the record unlabelled make 30001. The record's missing label stops the
  // walk before the type of its field is added.
  EXPECT_EQ(visited.size(), kDepth + 1);
}

TEST(PortableStaticDisplay, WhatALinkMayHold) {
  struct Row {
    std::string name;
    Node node;
    bool want;
  };
  // The judgement rests on type, mode and events alone, so a display field with the unresolvable
  // path x passes. Children count whatever their slot is called, and one unsuitable node at any
  // depth makes the whole tree unsuitable.
  const std::vector<Row> rows = {
      {"a text", Text(), true},
      {"a heading", Node("h", "core.heading"), true},
      {"an empty stack", Stack("s"), true},
      {"a display field", Field("f", "display", "state.name"), true},
      {"an edit field", Field("f", "edit", "state.name"), false},
      {"a field without a mode", Field("f", "", "state.name"), false},
      {"a value", Node("v", "core.value"), false},
      {"a text with an event", Text().On("press", "feedback:clear"), false},
      {"a stack of display", Stack("s", {Text(), Stack("s2", {Field("f", "display", "x")})}), true},
      {"a stack holding a group deep down",
       Stack("s", {Text(), Stack("s2", {Node("g", "core.group")})}), false},
      {"a text with a child action", Text().Slot("extra", {Action()}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PortableStaticDisplay(*row.node), row.want);
  }
}

TEST(PortableStaticDisplay, ANodeThatHoldsItselfIsJudgedOnce) {
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive);
    const Node stack = Stack("s");
    // The second child comes after the stack's reference to itself, so the expected result also
    // shows that the walk goes on past the repeated node. The slots are cleared at the end to
    // break the cycle, which lets the shared pointers free the stack.
    stack.Holds({stack, interactive ? Node("v", "core.value") : Text()});
    EXPECT_EQ(PortableStaticDisplay(*stack), !interactive);
    (*stack).Slots.clear();
  }
}

TEST(PortableStaticDisplay, ADeepTreeNeedsNoDeepStack) {
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive);
    // The leaf alone differs between the two cases, so the result depends on the walk reaching the
    // bottom.
    testing::TestNode leaf("leaf", interactive ? "core.value" : "core.text");
    PortableDocument document =
        testing::Document({testing::Screen("main", {testing::Chain(100000, "core.stack", leaf)})});
    // Runs before the document is destroyed. Dropping a chain of 100000 nodes, each owning the
    // next through a shared pointer, would otherwise nest one destructor call inside another all
    // the way down.
    testing::NodeRelease release(document);
    // Called on the top node directly, without a resolution pass, so the limit of 40 levels does
    // not come into play.
    EXPECT_EQ(PortableStaticDisplay(*document.Screens[0].Content->front()), !interactive);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
