// The node, event and screen checks of the execution check, over hand-built documents whose
// nodes carry what resolution gives them (field value types and presentations).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_node_test.h"
#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/portable_resolve.h"
#include "scripts/viewdocument/portable_resolve_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using testing::Commands;
using testing::ExpectOutcome;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The core catalogue with a shop's types, operations, destinations, permissions and messages.
PortableCatalogue ExecutionCatalogue() {
  // Builds a fresh catalogue for each call, so a test may change its own copy without reaching
  // another test's. The entries below are the smallest set that lets each rule fail for one
  // reason, and most error texts in the rows quote their type names.
  PortableCatalogue catalogue = NewPortableCatalogue();
  typecontract::Registry& types = catalogue.Types;
  // The single field is what paths such as item.name and event.item.name end in. It is short_text,
  // so binding it to state.a passes, while binding it to the integer count of shop.count fails.
  types.Put({.ID = "person",
             .Kind = "object",
             .Fields = {{.Name = "name", .Type = "short_text", .Required = true}}});
  types.Put({.ID = "persons", .Kind = "list", .ElementType = "person"});
  types.Put({.ID = "shop.order", .Kind = "object", .Fields = {{.Name = "id", .Type = "integer"}}});
  types.Put(
      {.ID = "password", .Kind = "simple", .Base = "short_text", .NativeValidation = "password"});
  // A password three levels down: a base, its element type, then a field of that.
  types.Put(
      {.ID = "vault.entry", .Kind = "object", .Fields = {{.Name = "key", .Type = "password"}}});
  types.Put({.ID = "vault.entries", .Kind = "list", .ElementType = "vault.entry"});
  // The chain runs from vault to its base vault.entries, then to the element vault.entry, then to
  // the field key, a password. A secrecy check that looked only at a state's own type would miss
  // it, which is why the persisted state test uses this type.
  types.Put({.ID = "vault", .Kind = "simple", .Base = "vault.entries"});
  // The required id matters to the tests that invoke shop.save without arguments: those rows
  // expect a request error, so the request checks have to speak before the arguments are typed.
  catalogue.Operations["shop.save"] = {
      .Kind = "write",
      .Input = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true}},
      .Result = "shop.order"};
  // It differs from shop.save in name and takes no input, so an invoke of it needs no arguments.
  // The request tests use it as the second operation under a request name that is already taken.
  catalogue.Operations["shop.other"] = {.Kind = "write", .Result = "shop.order"};
  catalogue.Operations["shop.list"] = {
      .Kind = "read",
      .Input = std::vector<Field>{{.Name = "q", .Type = "short_text"}},
      .Result = "persons"};
  catalogue.Destinations["home"] = {.Parameters =
                                        std::vector<Field>{{.Name = "id", .Type = "short_text"}}};
  // A document whose Context is "secure" has a password among its route parameters. This alone
  // forbids persisted states, even when the state itself is a plain short_text.
  catalogue.Destinations["secure"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text"},
                                       {.Name = "token", .Type = "password"}}};
  catalogue.Permissions["shop.edit"] =
      std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true}};
  // The guard rows need these keys to exist and nothing more, so each entry stays empty. A key
  // outside this table, such as no.title, gives a missing guard translation error.
  for (const std::string key : {"guard.title", "guard.message", "guard.stay", "guard.discard"}) {
    catalogue.Messages[key] = {};
  }
  catalogue.Messages["shop.count"] = {
      .Parameters = std::vector<Field>{{.Name = "count", .Type = "integer", .Required = true}}};
  // The change payload is declared as person, not as the field's value type. With a bool field the
  // path event.name therefore resolves only if the component's own declaration is used. The input
  // max is a quantity, which the literal 0 does not satisfy.
  catalogue.Components["shop.rating-field"] = {.Events = NameMap<std::string>{{"change", "person"}},
                                               .Inputs = {{"max", "quantity"}}};
  return catalogue;
}

PortableDocument ExecutionDocument() {
  PortableDocument document;
  document.Format = std::string(kPortableFormat);
  document.Context = "home";
  document.Catalogue = ExecutionCatalogue();
  // The names a and ab share their first letter but are separate states, which the guard overlap
  // test relies on. The who state is an object and people a list of the same type, so a whole
  // value, a path inside it and a list item can all be bound.
  document.States = std::vector<PortableState>{{.Name = "a", .Type = "short_text"},
                                               {.Name = "ab", .Type = "short_text"},
                                               {.Name = "flag", .Type = "bool"},
                                               {.Name = "x", .Type = "bool"},
                                               {.Name = "count", .Type = "quantity"},
                                               {.Name = "pos", .Type = "stock_quantity"},
                                               {.Name = "who", .Type = "person"},
                                               {.Name = "people", .Type = "persons"},
                                               {.Name = "options", .Type = "core.choice-values"}};
  // Documents made by WithScreen keep this resource, while Bare drops it so that the execution
  // tests start without any operation being run by a resource.
  document.Resources = std::vector<PortableResource>{{.Name = "list", .Operation = "shop.list"}};
  return document;
}

// A node under construction; copies share the node, so every call changes each copy.
class Node {
 public:
  // The node lives on the heap behind a shared pointer. That is why the builder methods can be
  // const and return copies: the pointer stays the same and only the node behind it changes.
  Node(std::string id, std::string type) : node_(std::make_shared<PortableNode>()) {
    node_->ID = std::move(id);
    node_->Type = std::move(type);
  }

  Node Bind(const std::string& name, PortableBinding binding) const {
    // A second call with the same name replaces the first binding. The other keyed setters behave
    // the same way, but Slot appends instead.
    node_->Bindings.insert_or_assign(name, std::move(binding));
    return *this;
  }
  Node Prop(const std::string& name, json::Value value) const {
    node_->Properties.insert_or_assign(name, std::move(value));
    return *this;
  }
  Node On(const std::string& event, std::string_view commands) const {
    // An empty text still leaves an entry under the event's name. The reorder test depends on this
    // to tell an event without commands from an event that is absent, and expects the same error
    // for both.
    node_->Events.insert_or_assign(event, Commands(commands));
    return *this;
  }
  /// A text of message `key` whose parameter `name` reads `from`.
  Node Text(const std::string& role, std::string key, const std::string& name,
            std::string from) const {
    node_->Texts.insert_or_assign(
        role, PortableText{.Key = std::move(key),
                           .Parameters = {{name, PortableBinding{.From = std::move(from)}}}});
    return *this;
  }
  Node When(const std::string& role, PortableCondition condition) const {
    node_->Conditions.insert_or_assign(role, std::move(condition));
    return *this;
  }
  /// A field presented by `component` with values of `value_type`, as resolution leaves it.
  Node Presented(std::string component, std::string value_type) const {
    // The component goes into the presentation and the node's Type stays "field". The rows with
    // core.choice-field and shop.rating-field thus check that inputs and events are looked up
    // through the presentation.
    node_->Presentation = std::make_shared<typecontract::Presentation>(
        typecontract::Presentation{.Component = std::move(component), .ValueProperty = "value"});
    node_->ValueType = std::move(value_type);
    return *this;
  }
  Node Slot(const std::string& name, const std::vector<Node>& children) const {
    // The slot is created on first use and later calls add to it. Children are stored as shared
    // pointers, so a child changed after this call is also changed inside its parent, which the
    // deep tree test uses to grow the tree downwards.
    PortableNodes& slot = node_->Slots[name];
    for (const Node& child : children) slot.push_back(child.node_);
    return *this;
  }

  // Returns the shared pointer itself, not the node. Reaching the node takes one more dereference,
  // as in *row.node.get(), and copying the result keeps the node alive after its builder is gone.
  const std::shared_ptr<PortableNode>& get() const { return node_; }

 private:
  std::shared_ptr<PortableNode> node_;
};

Node FieldNode(std::string id, std::string value_type = "short_text",
               std::string component = "core.text-field") {
  return Node(std::move(id), "field").Presented(std::move(component), std::move(value_type));
}
// The two-way mode is what makes a form acceptable; a form bound to the same state without it is
// rejected. The source is left to the caller so that a form over the context can be built too, and
// that one also has to fail.
Node Form(std::string id, std::string from) {
  return Node(std::move(id), "core.form")
      .Bind("value", {.From = std::move(from), .Mode = "two-way"});
}
Node People(std::string id = "list") {
  return Node(std::move(id), "core.collection").Bind("items", {.From = "state.people"});
}
Node Action(std::string id = "go") { return Node(std::move(id), "core.action"); }

// A screen "main" of `content`, with the events given as command texts.
PortableScreen Screen(const std::vector<Node>& content,
                      const std::map<std::string, std::string>& events = {}) {
  // Content is given an empty list at once, because the loop appends through it and a screen
  // without nodes should still have a list.
  PortableScreen screen{.ID = "main", .Content = PortableNodes()};
  for (const Node& node : content) screen.Content->push_back(node.get());
  for (const auto& [event, commands] : events) screen.Events[event] = Commands(commands);
  return screen;
}

// A leave guard over `forms` with every message option but those in `without`.
PortableScreen Guarded(PortableScreen screen, std::vector<std::string> forms,
                       const std::string& without = "") {
  const std::map<std::string, std::string> keys = {{"title-key", "guard.title"},
                                                   {"message-key", "guard.message"},
                                                   {"stay-key", "guard.stay"},
                                                   {"discard-key", "guard.discard"}};
  for (const auto& [option, key] : keys) {
    // The default empty name equals none of the four options, so all of them are set. Passing
    // "stay-key" sets the other three and leaves that one out of the guard altogether.
    if (option != without) screen.Guard[option] = key;
  }
  // A single form is written as the "form" option and any other number goes into GuardForms, so
  // the rows cover both ways of naming forms. The list {"f"} takes the first branch and {"f", "g"}
  // the second.
  if (forms.size() == 1) {
    screen.Guard["form"] = forms[0];
  } else {
    screen.GuardForms = std::move(forms);
  }
  return screen;
}

// A document of the shop with the node index filled as the request pass fills it.
class Execution : public testing::CheckedDocument {
 public:
  explicit Execution(PortableDocument document) : CheckedDocument(std::move(document)) {
    // The parameter has been moved from by now, and inside the constructor its name hides the
    // accessor, so the walk has to go through this->document(). The index keeps plain pointers to
    // nodes owned by that document and is valid only as long as they live.
    WalkPortableNodes(this->document(),
                      [this](const PortableScreen&, const PortableNode& node, std::size_t) {
                        execution().Nodes.insert_or_assign(node.ID, &node);
                        return std::size_t{0};
                      });
  }
};

PortableDocument WithScreen(PortableScreen screen) {
  PortableDocument document = ExecutionDocument();
  document.Screens.push_back(std::move(screen));
  return document;
}

// One screen checked as the execution check takes it; an empty error means it passes.
struct ScreenRow {
  std::string name;
  PortableScreen screen;
  std::string error;
};

void ExpectScreenRows(const std::vector<ScreenRow>& rows) {
  for (const ScreenRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own Execution, so event types that one check registers cannot make a later
    // row pass or fail. The screen is copied, but its nodes are still shared with the row.
    Execution checked(WithScreen(row.screen));
    ExpectOutcome(CheckPortableScreen(checked.execution(), checked.document().Screens.at(0)),
                  row.error);
  }
}

TEST(CheckPortableScreen, EventsAndTexts) {
  PortableScreen titled = Screen({});
  // state.a is short_text and count is an integer, so the first parameter must fail. The second,
  // "other", is not declared by the message and has an empty binding; the expected error concerns
  // count alone.
  titled.Texts["title"] = {.Key = "shop.count",
                           .Parameters = {{"count", {.From = "state.a"}}, {"other", {}}}};
  PortableScreen untyped = Screen({});
  untyped.Texts["title"] = {.Key = "guard.title", .Parameters = {{"count", {.From = "state.a"}}}};
  // The rows for enter and click use the same failing command. Under enter its type error is
  // reported with the event's name in front, while under click only the unknown event is reported,
  // so the event name must be checked before its commands are.
  ExpectScreenRows({
      {"no events, texts or nodes", Screen({}), ""},
      {"enter and leave",
       Screen({}, {{"enter", "state:set --name=ab --from=state.a"}, {"leave", "feedback:clear"}}),
       ""},
      {"a failing command of enter",
       Screen({}, {{"enter", "state:set --name=flag --from=state.a"}}),
       "screen main event enter: binding state.a has type short_text; expected bool"},
      {"an unknown event before its commands",
       Screen({}, {{"click", "state:set --name=flag --from=state.a"}}),
       "unknown screen event click"},
      {"a text parameter of another type", titled,
       "binding state.a has type short_text; expected integer"},
      {"a text parameter the message does not have", untyped, ""},
      {"an event reads no item or event",
       Screen({}, {{"leave", "state:set --name=a --from=event.value"}}),
       "screen main event leave: event is unavailable in event.value"},
  });
}

TEST(CheckPortableScreen, LeaveGuard) {
  PortableScreen dialog = Screen({Node("d", "core.dialog")});
  // Overlap is decided by whole path steps. state.who contains state.who.name, so those two forms
  // clash, and so do two forms over state.a. state.a and state.ab share only letters and may be
  // guarded together. An absent message option reads as an empty key, which is why that error ends
  // in a space.
  ExpectScreenRows({
      {"one form", Guarded(Screen({Form("f", "state.who")}), {"f"}), ""},
      {"forms of a state and a path inside it",
       Guarded(Screen({Form("f", "state.who"), Form("g", "state.who.name")}), {"f", "g"}),
       "guard forms have overlapping state"},
      {"forms of one state",
       Guarded(Screen({Form("f", "state.a"), Form("g", "state.a")}), {"f", "g"}),
       "guard forms have overlapping state"},
      {"forms of states sharing a beginning",
       Guarded(Screen({Form("f", "state.a"), Form("g", "state.ab")}), {"g", "f"}), ""},
      {"a dialog as the form", Guarded(dialog, {"d"}), "invalid guard form d"},
      {"an unknown form", Guarded(Screen({Form("f", "state.a")}), {"nope"}),
       "invalid guard form nope"},
      {"the forms before the messages",
       Guarded(Screen({Node("d", "core.dialog")}), {"d"}, "title-key"), "invalid guard form d"},
      {"an absent message option", Guarded(Screen({Form("f", "state.a")}), {"f"}, "stay-key"),
       "missing guard translation "},
      {"the title before the others",
       [] {
         PortableScreen screen = Guarded(Screen({Form("f", "state.a")}), {"f"});
         // Both keys are unknown, yet only the title may be reported. In alphabetical order
         // discard-key would come first, so the row fixes an order of checking that does not
         // follow from the sorting of the names.
         screen.Guard["title-key"] = "no.title";
         screen.Guard["discard-key"] = "no.discard";
         return screen;
       }(),
       "missing guard translation no.title"},
  });
}

// One node checked alone on a screen, in the empty scope.
struct NodeRow {
  std::string name;
  Node node;
  std::string error;
};

void ExpectNodeRows(const std::vector<NodeRow>& rows) {
  for (const NodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The document holds the same node object that is passed to the check below, so the entry in
    // the node index and the checked node are one and the same. The empty scope means no
    // collection item is available unless the node itself provides one.
    Execution checked(WithScreen(Screen({row.node})));
    ExpectOutcome(CheckPortableNode(checked.execution(), *row.node.get(), {}), row.error);
  }
}

TEST(CheckPortableNode, Collections) {
  // Three scopes are kept apart here. A collection's own texts and conditions see no item, its
  // item slot and its activate event do, and its reorder event sees only the two indexes. In the
  // nested row the inner item comes from state.options and fits the short_text state a; the outer
  // item, a person, would not.
  ExpectNodeRows({
      {"a reorderable collection without a reorder event",
       People("c").Prop("reorderable", json::Value(true)),
       "reorderable collection c requires a reorder event"},
      {"an empty reorder event",
       People("c").Prop("reorderable", json::Value(true)).On("reorder", ""),
       "reorderable collection c requires a reorder event"},
      {"reorderable through a binding", People("c").Bind("reorderable", {.From = "state.flag"}),
       "reorderable collection c requires a reorder event"},
      {"reorderable false", People("c").Prop("reorderable", json::Value(false)), ""},
      {"the reorder payload",
       People()
           .Prop("reorderable", json::Value(true))
           .On("reorder",
               "state:list:move --name=people --from-index=event.fromIndex "
               "--to-index=event.toIndex"),
       ""},
      {"the reorder payload is no text",
       People().On("reorder", "state:set --name=a --from=event.toIndex"),
       "component list event reorder: binding event.toIndex has type stock_quantity; expected "
       "short_text"},
      {"no item in a reorder event", People().On("reorder", "state:set --name=a --from=item.name"),
       "component list event reorder: unresolved path item.name"},
      {"the item and the event's item on activate",
       People().On("activate",
                   "state:set --name=a --from=item.name\nstate:set --name=a "
                   "--from=event.item.name\nstate:set --name=who --from=event.item"),
       ""},
      {"the activated item is no text",
       People().On("activate", "state:set --name=a --from=event.item"),
       "component list event activate: binding event.item has type person; expected short_text"},
      {"another collection event", People().On("select", "feedback:clear"),
       "unknown collection event"},
      {"items that are no list", Node("list", "core.collection").Bind("items", {.From = "state.a"}),
       "collection requires a list"},
      {"its own texts before its items",
       Node("list", "core.collection")
           .Bind("items", {.From = "state.a"})
           .Text("label", "shop.count", "count", "state.a"),
       "binding state.a has type short_text; expected integer"},
      {"its own texts see no item", People().Text("label", "shop.count", "count", "item.name"),
       "unresolved path item.name"},
      {"its own conditions see no item",
       People().When("visible", {.Kind = "present", .From = "item.name"}),
       "unresolved path item.name"},
      {"items of an unknown source",
       Node("list", "core.collection").Bind("items", {.From = "state.nope"}),
       "unresolved path state.nope"},
      {"children type the item",
       People().Slot("item",
                     {Node("t", "core.text").Text("content", "shop.count", "count", "item.name")}),
       "binding item.name has type short_text; expected integer"},
      {"a nested collection gives its own item",
       People().Slot(
           "item",
           {Node("inner", "core.collection")
                .Bind("items", {.From = "state.options"})
                .Slot("item", {Action("a").On("activate", "state:set --name=a --from=item")})}),
       ""},
  });
}

TEST(CheckPortableNode, FieldsFormsAndEvents) {
  // Inputs are typed only where the presenting component declares them: disabledOptions bound to a
  // bool fails on core.choice-field but passes on core.text-field. A fallback has to fit the
  // input's type as well, so 5 is refused and the array holding "a" is accepted. Failures in
  // conditions and children carry no prefix naming the node around them.
  ExpectNodeRows({
      {"a field input of another type",
       FieldNode("f", "short_text", "core.choice-field")
           .Bind("disabledOptions", {.From = "state.x"}),
       "component input f.disabledOptions: binding state.x has type bool; expected "
       "core.choice-values"},
      {"a field input of its type",
       FieldNode("f", "short_text", "core.choice-field")
           .Bind("disabledOptions", {.From = "state.options"}),
       ""},
      {"a fallback of the wrong shape",
       FieldNode("f", "short_text", "core.choice-field")
           .Bind("disabledOptions",
                 {.From = "state.options", .Fallback = json::Value(5), .HasFallback = true}),
       "invalid fallback for component input f.disabledOptions"},
      {"a fallback of the input's type",
       FieldNode("f", "short_text", "core.choice-field")
           .Bind("disabledOptions", {.From = "state.options",
                                     .Fallback = json::Value(json::Array{json::Value("a")}),
                                     .HasFallback = true}),
       ""},
      {"a literal input that breaks its constraint",
       FieldNode("f", "short_text", "shop.rating-field").Bind("max", {.Value = json::Value(0)}),
       "component input f.max: invalid literal for quantity"},
      {"an auxiliary binding is not typed",
       FieldNode("f").Bind("disabledOptions", {.From = "state.x"}), ""},
      {"the change value of a field",
       FieldNode("f").On("change", "state:set --name=a --from=event.value"), ""},
      {"the blur value has the field's type",
       FieldNode("f", "bool").On("blur", "state:set --name=a --from=event.value"),
       "component f event blur: binding event.value has type bool; expected short_text"},
      {"a change the component declares",
       FieldNode("f", "bool", "shop.rating-field")
           .On("change", "state:set --name=a --from=event.name"),
       ""},
      {"an event the field does not have", FieldNode("f").On("focus", "feedback:clear"),
       "unknown field event focus"},
      {"the page of a pagination",
       Node("p", "core.pagination").On("change", "state:set --name=count --from=event.page"), ""},
      {"a pagination click", Node("p", "core.pagination").On("click", "feedback:clear"),
       "unknown pagination event"},
      {"an action", Action().On("activate", "feedback:clear"), ""},
      {"an action click", Action().On("click", "feedback:clear"), "unknown action event"},
      {"an action event has no payload", Action().On("activate", "state:set --name=a --from=event"),
       "component go event activate: event is unavailable in event"},
      {"a form submit", Form("f", "state.who").On("submit", "feedback:clear"), ""},
      {"a form change", Form("f", "state.who").On("change", "feedback:clear"),
       "unknown form event"},
      {"a one-way form", Node("f", "core.form").Bind("value", {.From = "state.who"}),
       "form requires a two-way state binding"},
      {"a two-way form of the context", Form("f", "context.id"),
       "form requires a two-way state binding"},
      {"a form without a value", Node("f", "core.form"), "form requires a two-way state binding"},
      {"a component's declared event",
       Node("t", "core.tabs").On("change", "state:set --name=a --from=event"), ""},
      {"an event the component does not declare",
       Node("t", "core.tabs").On("close", "feedback:clear"), "unknown component event close"},
      {"a condition passes unwrapped",
       Action().When("enabled", {.Kind = "present", .From = "state.nope"}),
       "unresolved path state.nope"},
      {"a child's failure passes unwrapped",
       Node("s", "core.stack").Slot("content", {Action().On("click", "feedback:clear")}),
       "unknown action event"},
      {"an item outside every collection",
       Node("s", "core.text").Text("content", "shop.count", "count", "item.name"),
       "unresolved path item.name"},
  });
}

TEST(CheckPortableNode, EachEventTypeDescribesItsOwnNode) {
  // The second field's change value is typed as its own value type, not the first one's.
  Execution checked(WithScreen(Screen(
      {Node("s", "core.stack")
           .Slot("content",
                 {FieldNode("f", "bool").On("change", "state:set --name=flag --from=event.value"),
                  FieldNode("g", "quantity")
                      .On("change", "state:set --name=flag --from=event.value")})})));
  EXPECT_THAT(CheckPortableScreen(checked.execution(), checked.document().Screens.at(0)),
              ErrorIs("component g event change: binding event.value has type quantity; expected "
                      "bool"));
  // The payload type is registered in the execution's own types and must stay out of the
  // catalogue, which belongs to the document and may not change during a check. The next line
  // confirms that it was registered at all.
  EXPECT_EQ(checked.document().Catalogue->Types.Find("$event.value"), nullptr);
  EXPECT_NE(checked.execution().Types.Find("$event.value"), nullptr);
}

TEST(CheckPortableNode, ADeepTreeNeedsNoDeepStack) {
  const Node top("n0", "core.stack");
  // This copy moves down the tree while top keeps pointing at n0. Since copies share their node,
  // each Slot call through it extends the same tree that top heads.
  Node at = top;
  // Together with n0 this makes 20000 stacks, each inside the one before. A check that called
  // itself once per level could exhaust the call stack at such a depth.
  for (int i = 1; i < 20000; ++i) {
    const Node next("n" + std::to_string(i), "core.stack");
    at.Slot("content", {next});
    at = next;
  }
  // The faulty action sits at the very bottom, so its error proves that the walk went through
  // every level and did not stop early with a pass.
  at.Slot("content", {Action("leaf").On("click", "feedback:clear")});
  Execution checked(WithScreen(Screen({top})));
  EXPECT_THAT(CheckPortableScreen(checked.execution(), checked.document().Screens.at(0)),
              ErrorIs("unknown action event"));
}

TEST(CheckPortableNode, ANodeThatHoldsItselfIsCheckedOnce) {
  const Node stack("s", "core.stack");
  // The node becomes its own child, so following slots without remembering visited nodes would
  // never end. The test passes only if the check returns, and it must return without an error
  // because the repeat is not a fault in itself.
  stack.Slot("content", {stack});
  Execution checked(WithScreen(Screen({stack})));
  EXPECT_THAT(CheckPortableNode(checked.execution(), *stack.get(), {}), IsOk());
}

// ---- the execution check --------------------------------------------------------------------

// A document of the shop's states with one screen "main" of `content`, no resources or access.
PortableDocument Bare(const std::vector<Node>& content = {}) {
  PortableDocument document = ExecutionDocument();
  // Removing the resource keeps its operation and its request out of the tests below, so a row
  // that needs a resource adds its own through WithResource.
  document.Resources.reset();
  document.Screens.push_back(Screen(content));
  return document;
}

PortableDocument WithStates(std::vector<PortableState> states, std::string context = "home") {
  PortableDocument document = Bare();
  document.Context = std::move(context);
  document.States = std::move(states);
  return document;
}

PortableDocument WithAccess(std::vector<PortableAccess> access) {
  PortableDocument document = Bare();
  document.Access = std::move(access);
  return document;
}

// A document whose "main" screen has the event `enter` of `enter` and whose named actions are
// the given texts.
PortableDocument WithCommands(const std::string& enter,
                              const std::map<std::string, std::string>& actions = {}) {
  PortableDocument document = Bare();
  // The list is set on a screen event, so its failures carry the prefix "screen main event enter:
  // ". Errors about request names come without that prefix, which shows that they are found before
  // the event is typed.
  document.Screens.at(0).Events["enter"] = Commands(enter);
  for (const auto& [name, text] : actions) document.Actions[name] = Commands(text);
  return document;
}

PortableDocument WithResource(NameMap<PortableBinding> arguments, const std::string& success,
                              const std::string& error) {
  PortableDocument document = Bare();
  // An empty success or error text gives a list without commands, so a row can exercise one of the
  // two lists alone. The resource is again named list and runs shop.list, whose result type is
  // persons.
  document.Resources = std::vector<PortableResource>{{.Name = "list",
                                                      .Operation = "shop.list",
                                                      .Arguments = std::move(arguments),
                                                      .Success = Commands(success),
                                                      .Error = Commands(error)}};
  return document;
}

// A state initialized from `from`.
PortableState Initialized(std::string name, std::string type, std::string from) {
  return {.Name = std::move(name), .Type = std::move(type), .Initial = {.From = std::move(from)}};
}

Status CheckDocument(const PortableDocument& document) {
  // The tables and the resolver are built anew for every call. Checking one document twice
  // therefore starts from equal inputs both times, which the last test needs in order to compare
  // the results.
  const PortableResolution tables = testing::ResolutionOf(document);
  return CheckPortableExecution(document,
                                NewPortablePathResolver(tables, document.Catalogue->Types));
}

void ExpectDocumentRows(std::vector<testing::CheckRow> rows) {
  for (testing::CheckRow& row : rows) {
    testing::NodeRelease release(row.document);
    SCOPED_TRACE(row.name);
    ExpectOutcome(CheckDocument(row.document), row.error);
  }
}

// The text carries no arguments although shop.save requires id. Rows that use it bare expect an
// earlier request error; a row that should pass has to add the id where the command is typed.
const std::string kSave = "invoke --operation=shop.save --request=save";

TEST(CheckPortableExecution, StatesAndAccess) {
  // The three states separate the two reasons for refusal. The first has a secret type and is
  // persisted, plain is persisted without a secret type, and kept has the secret type but is not
  // persisted, so it passes even with the secret context.
  const PortableState persisted{.Name = "s", .Type = "vault", .Persist = "session"};
  PortableState plain = persisted;
  plain.Type = "short_text";
  PortableState kept = persisted;
  kept.Persist.clear();
  // An initializer may read the context or a state declared above it, so list order matters: b
  // reading a passes when a comes first and fails when it comes second, and a state never counts
  // as earlier than itself. The rule also reaches paths inside a tree. Among access entries, equal
  // names clash but two empty names do not.
  ExpectDocumentRows({
      {"one screen without events or nodes", Bare(), ""},
      {"a persisted state with a password three levels down", WithStates({persisted}),
       "state s contains a secret and cannot be persisted"},
      {"the same state not persisted", WithStates({kept}), ""},
      {"a persisted state in a view with a secret context", WithStates({plain}, "secure"),
       "state s cannot be persisted with a secret route context"},
      {"a state not persisted in a view with a secret context", WithStates({kept}, "secure"), ""},
      {"a state initialized from an earlier state is typed against its own type",
       WithStates({Initialized("a", "short_text", ""), Initialized("n", "integer", "state.a")}),
       "binding state.a has type short_text; expected integer"},
      {"a state initialized from an earlier state of its type",
       WithStates({{.Name = "a", .Type = "short_text"}, Initialized("b", "short_text", "state.a")}),
       ""},
      {"a state initialized from a later state",
       WithStates({Initialized("b", "short_text", "state.a"), {.Name = "a", .Type = "short_text"}}),
       "initializer requires context or earlier state: state.a"},
      {"a state initialized from itself", WithStates({Initialized("a", "short_text", "state.a")}),
       "initializer requires context or earlier state: state.a"},
      {"a state initialized from the context",
       WithStates({Initialized("a", "short_text", "context.id")}), ""},
      {"a state initialized by a tree",
       WithStates({{.Name = "a", .Type = "short_text"},
                   {.Name = "w",
                    .Type = "person",
                    .Initial = {.Tree = std::make_shared<PortableValue>(PortableValue{
                                    .Kind = "record",
                                    .Fields = {{"name", {.Kind = "from", .From = "state.b"}}}})}}}),
       "initializer requires context or earlier state: state.b"},
      {"two access entries of one name",
       WithAccess({{.Name = "a",
                    .Permission = "shop.edit",
                    .Arguments = {{"id", {.Value = json::Value("1")}}}},
                   {.Name = "a", .Permission = "shop.edit"}}),
       "duplicate access a"},
      {"unnamed access entries",
       WithAccess({{.Permission = "shop.edit",
                    .Required = true,
                    .Arguments = {{"id", {.Value = json::Value("1")}}}},
                   {.Permission = "shop.edit",
                    .Required = true,
                    .Arguments = {{"id", {.From = "context.id"}}}}}),
       ""},
      {"an access entry without its argument",
       WithAccess({{.Name = "a", .Permission = "shop.edit"}}), "missing argument id"},
      {"an access entry with an argument of another type",
       WithAccess({{.Name = "a",
                    .Permission = "shop.edit",
                    .Arguments = {{"id", {.Value = json::Value(1)}}}}}),
       "invalid literal for short_text"},
  });
}

TEST(CheckPortableExecution, AnAccessPathNamesOnlyNamedEntries) {
  // The path ends right after the dot, so the name it asks for is empty, just like the name of the
  // entry below. A plain comparison of names would find that entry, but the expected result is an
  // unknown access.
  PortableDocument document = WithCommands("state:set --name=flag --from=access.");
  document.Access =
      std::vector<PortableAccess>{{.Permission = "shop.edit",
                                   .Required = true,
                                   .Arguments = {{"id", {.Value = json::Value("1")}}}}};
  EXPECT_THAT(CheckDocument(document), ErrorIs("screen main event enter: unknown access "));
}

TEST(CheckPortableExecution, RequestGroups) {
  PortableDocument unpublished = WithCommands(kSave);
  // The method is written into the parsed command afterwards, because this row is about a command
  // that already carries one. The command has no id argument either, so the method has to be
  // refused before arguments are typed.
  unpublished.Screens.at(0).Events.at("enter").at(0).Arguments["method"] = "shop.x";
  // Requests are grouped by name over the whole document, including both blocks of an if and
  // actions that nothing calls. A submit lock may not share a name with a command that has no
  // lock, but a form lock may. In that passing row the unused action lacks the required id, so
  // this check does not report missing arguments in an action nobody runs.
  ExpectDocumentRows({
      {"an invoke of a method not published", std::move(unpublished), "unpublished method shop.x"},
      {"an invoke without a request name", WithCommands("invoke --operation=shop.save"),
       "invalid request "},
      {"a request name with a capital", WithCommands("invoke --operation=shop.save --request=Save"),
       "invalid request Save"},
      {"a request name with a hyphen",
       WithCommands("invoke --operation=shop.save --request=save-x"), "invalid request save-x"},
      {"a request name with an underscore",
       WithCommands("invoke --operation=shop.save --request=save_x"), "invalid request save_x"},
      {"two operations in one request",
       WithCommands(kSave + " --arguments='bind --name=id --from=state.a'",
                    {{"unused", "invoke --operation=shop.other --request=save"}}),
       "request save mixes operations"},
      {"two operations in the blocks of one list",
       WithCommands("if --condition='present --from=context.id' --then='" + kSave +
                    "' --else='invoke --operation=shop.other --request=save'"),
       "request save mixes operations"},
      {"submit beside no form lock",
       WithCommands(kSave + " --form-lock=submit", {{"unused", kSave}}),
       "request save mixes form locking policies"},
      {"form beside no form lock",
       WithCommands(kSave + " --form-lock=form --arguments='bind --name=id --from=context.id'",
                    {{"unused", kSave}}),
       ""},
      {"a request of a resource's list typed in a screen event",
       [] {
         PortableDocument document =
             WithResource({}, "", "invoke --operation=shop.other --request=retry");
         // The name retry appears only in the resource's error list, yet the condition here reads
         // request.retry.pending. It can be typed only if the requests of all lists were collected
         // before any screen event is checked.
         document.Screens.at(0).Events["enter"] = Commands(
             "request:cancel --operation=shop.other\n"
             "if --condition='present --from=request.retry.pending' --then=feedback:clear");
         return document;
       }(),
       ""},
      {"a request of a node event before the resources' lists",
       [] {
         PortableDocument document =
             WithResource({}, "", "invoke --operation=shop.other --request=save");
         // The temporary action lives until the end of this statement, and the pointer pushed into
         // the screen keeps its node afterwards. Its command differs from the resource's in both
         // operation and form lock, so the expected error also shows that operations are compared
         // before lock policies.
         document.Screens.at(0).Content->push_back(
             Action().On("activate", kSave + " --form-lock=submit").get());
         return document;
       }(),
       "request save mixes operations"},
  });
}

TEST(CheckPortableExecution, ResourcesAndTheOrderOfSteps) {
  PortableDocument described = Bare({Action().Bind("describedBy", {.From = "state.a"})});
  // The repeated name would be an error of its own. Since the expected message is about
  // describedBy, descriptions have to be checked before access entries.
  described.Access = std::vector<PortableAccess>{{.Name = "a"}, {.Name = "a"}};
  PortableDocument later_dialog = WithCommands("dialog:open --id=d");
  later_dialog.Screens.push_back(Screen({Node("d", "core.dialog")}));
  // Screen() names every screen "main", so the second one needs another ID. The dialog exists only
  // there, while the command that opens it runs on the first screen, so the row passes only if
  // nodes of all screens are indexed first.
  later_dialog.Screens.back().ID = "other";
  // These rows fix what a resource's lists may see and the order of the steps. The result is
  // available in the success list only, and it is typed from the operation: result.x is reported
  // as persons.x because shop.list returns persons.
  ExpectDocumentRows({
      {"resource arguments", WithResource({{"q", {.From = "context.id"}}}, "", ""), ""},
      {"a resource argument of another type",
       WithResource({{"q", {.Value = json::Value(1)}}}, "", ""), "invalid literal for short_text"},
      {"an unknown resource argument", WithResource({{"z", {.From = "context.id"}}}, "", ""),
       "unknown argument z"},
      {"the result in the success list",
       WithResource({}, "state:set --name=people --from=result", ""), ""},
      {"the result has the operation's type",
       [] {
         PortableDocument document =
             WithResource({}, "state:set --name=people --from=result.x", "");
         document.States = std::vector<PortableState>{{.Name = "people", .Type = "persons"}};
         return document;
       }(),
       "unknown path persons.x"},
      {"no result in the error list", WithResource({}, "", "state:set --name=x --from=result"),
       "result is unavailable in result"},
      {"the action descriptions first", std::move(described),
       "component go: describedBy must be a literal node reference"},
      {"the node index covers every screen", std::move(later_dialog), ""},
      {"the screens last",
       [] {
         PortableDocument document = Bare({Action().On("click", "feedback:clear")});
         // The document now has two faults, a click event that actions do not have and an access
         // entry without its required id. The access error wins, so access is checked before the
         // screens.
         document.Access = std::vector<PortableAccess>{{.Name = "a", .Permission = "shop.edit"}};
         return document;
       }(),
       "missing argument id"},
  });
}

TEST(CheckPortableExecution, TwoCallsGiveOneResultAndChangeNothing) {
  // Turns a document into one comparable text. The expectation inside is not fatal, so when the
  // conversion fails the test is marked as failed and the lambda still returns, with an empty
  // string.
  const auto document_json = [](const PortableDocument& document) {
    Expected<json::Value> value = ToJson(document);
    EXPECT_THAT(value, IsOk());
    return value ? DigestText(*value) : std::string();
  };
  const auto catalogue_json = [](const PortableDocument& document) {
    Expected<json::Value> value = ToJson(*document.Catalogue);
    EXPECT_THAT(value, IsOk());
    return value ? DigestText(*value) : std::string();
  };
  struct Row {
    std::string name;
    PortableDocument document;
    std::string error;
  };
  // A passing and a failing view are both needed, because a check that stops at an error must also
  // leave its input as it was. The passing view uses three different event payloads, so several
  // temporary types are registered in one run.
  Row rows[] = {
      {"a view that passes",
       Bare(
           {People().On("activate", "state:set --name=a --from=event.item.name"),
            FieldNode("f", "bool").On("change", "state:set --name=flag --from=event.value"),
            Node("p", "core.pagination").On("change", "state:set --name=count --from=event.page")}),
       ""},
      {"a view that fails in a node event",
       Bare({FieldNode("f", "bool").On("change", "state:set --name=a --from=event.value")}),
       "component f event change: binding event.value has type bool; expected short_text"},
  };
  for (Row& row : rows) {
    testing::NodeRelease release(row.document);
    SCOPED_TRACE(row.name);
    // Both texts are taken before the first call, so the comparisons after the second call cover
    // the changes of the two calls together.
    const std::string document_before = document_json(row.document);
    const std::string catalogue_before = catalogue_json(row.document);
    ExpectOutcome(CheckDocument(row.document), row.error);
    // The same expectation is repeated on purpose: anything the first call left behind, such as a
    // payload type or a recorded request, could change the outcome of the second.
    ExpectOutcome(CheckDocument(row.document), row.error);
    EXPECT_EQ(document_json(row.document), document_before);
    EXPECT_EQ(catalogue_json(row.document), catalogue_before);
    // A direct lookup as well as the text comparison: the payload type of the bool field was
    // needed during the check, and the catalogue must not contain it afterwards.
    EXPECT_EQ(row.document.Catalogue->Types.Find("$event.value"), nullptr);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
