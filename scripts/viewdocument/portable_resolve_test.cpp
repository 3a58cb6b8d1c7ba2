/*
 * Checks the typing operations against one small shop document whose types, operations, states and
 * nodes are chosen so that each rule has a passing and a failing case. ShopCatalogue feeds
 * ShopDocument, and Shop builds the execution over it and fills by hand the request, access and
 * node data that a full check would gather as it runs. Most tests are tables: each row names an
 * input, a scope or a type and the exact error text, with an empty text for a pass. The command
 * tests also hand in the set of visited actions, whose state must be fresh for each top-level list
 * unless sharing it is the point of the test.
 */
#include "scripts/viewdocument/portable_resolve.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/builtins.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/portable_resolve_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using testing::Commands;
using testing::ExpectOutcome;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// The identifier of the synthetic input type of shop.save, zero byte and all.
const std::string kSaveInput = std::string("\0input:shop.save", 16);

// A catalogue of the built-in types and a few of a shop's own.
PortableCatalogue ShopCatalogue() {
  PortableCatalogue catalogue;
  // The built-in registry supplies the names used below but not put here, such as short_text,
  // integer, bool, quantity and stock_quantity, so it has to be loaded before the shop's own types
  // are added on top.
  catalogue.Types = typecontract::Builtins();
  typecontract::Registry& types = catalogue.Types;
  // An object with one required integer, so that a path can go one step into a state:
  // state.count.total has type integer while state.count has type counter.
  types.Put({.ID = "counter",
             .Kind = "object",
             .Fields = {{.Name = "total", .Type = "integer", .Required = true}}});
  // A refinement of short_text with no rule of its own. It separates the two typings: short_text
  // may feed title in lenient typing only, while title may feed short_text in both.
  types.Put({.ID = "title", .Kind = "simple", .Base = "short_text"});
  types.Put(
      {.ID = "password", .Kind = "simple", .Base = "short_text", .NativeValidation = "password"});
  // Secret only through its field: the type itself is a plain object, so the secret test has to
  // walk from login to password to find it.
  types.Put({.ID = "login", .Kind = "object", .Fields = {{.Name = "secret", .Type = "password"}}});
  types.Put({.ID = "tags", .Kind = "list", .ElementType = "short_text"});
  // An alias of kind "implemented" rather than "simple", so that the tests show both kinds being
  // followed down to the list type.
  types.Put({.ID = "tags.alias", .Kind = "implemented", .Base = "tags"});
  // The three fields cover the cases of a record check: name must be present, nick may be null or
  // absent, and tags may be absent but must be a list of short_text when given.
  types.Put({.ID = "person",
             .Kind = "object",
             .Fields = {{.Name = "name", .Type = "short_text", .Required = true},
                        {.Name = "nick", .Type = "short_text", .Nullable = true},
                        {.Name = "tags", .Type = "tags"}}});
  // The event type that gives event.value a meaning. Actions reading event.value pass in a scope
  // with this event and fail in one without it.
  types.Put({.ID = "change.event",
             .Kind = "object",
             .Fields = {{.Name = "value", .Type = "short_text", .Required = true}}});
  // A list whose elements are objects, which the keyed list commands need: with the key "name" the
  // key's type is the short_text of person.name.
  types.Put({.ID = "persons", .Kind = "list", .ElementType = "person"});
  // The id here is an integer while the id in the input of shop.save is short_text, so a test that
  // confuses result.id with input.id gets the wrong type and fails.
  types.Put({.ID = "shop.order", .Kind = "object", .Fields = {{.Name = "id", .Type = "integer"}}});
  types.Put(
      {.ID = "shop.filter", .Kind = "object", .Fields = {{.Name = "q", .Type = "short_text"}}});
  // long.0 … long.40: 41 simple types, each over the next, the last over person.
  for (int i = 0; i <= 40; ++i) {
    // From long.0 it takes 40 moves to reach long.40 and one more to reach person, 41 in all. That
    // is one past the limit, so the chain has no base type.
    types.Put({.ID = fmt::format("long.{}", i),
               .Kind = "simple",
               .Base = i == 40 ? "person" : fmt::format("long.{}", i + 1)});
  }
  // near.0 … near.39: 40 simple types, the last over tags, reached in 40 moves.
  for (int i = 0; i < 40; ++i) {
    // From near.0 it takes 39 moves to reach near.39 and one more to reach tags, exactly 40.
    // Together with the long chain this pins the limit from both sides; changing either loop bound
    // loses that.
    types.Put({.ID = fmt::format("near.{}", i),
               .Kind = "simple",
               .Base = i == 39 ? "tags" : fmt::format("near.{}", i + 1)});
  }
  // Has Input fields but no InputType, so the execution must make a synthetic type for it. The
  // result and the input are both objects with an id, of different types.
  catalogue.Operations["shop.save"] = {
      .Kind = "write",
      .Input = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true},
                                  {.Name = "note", .Type = "short_text", .Nullable = true}},
      .Result = "shop.order"};
  // Has an InputType, so no synthetic type is needed and input.q is typed through shop.filter. Its
  // result, tags, is also the type of the data of the resource "list".
  catalogue.Operations["shop.list"] = {
      .Kind = "read", .InputType = "shop.filter", .Result = "tags"};
  // The secret token has a default and is not required, which lets a navigation that leaves it
  // unbound still be refused because of the default.
  catalogue.Destinations["product"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true},
                                       {.Name = "token", .Type = "password"}},
      .Defaults = NameMap<json::Value>{{"token", json::Value("x")}}};
  // The same shape as product, but the token is secret only by way of login's field and there are
  // no defaults. Leaving the token unbound therefore does not trigger the secret error.
  catalogue.Destinations["order"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true},
                                       {.Name = "token", .Type = "login"}}};
  catalogue.Messages["shop.saved"] = {
      .Parameters = std::vector<Field>{{.Name = "count", .Type = "integer", .Required = true}}};
  // Its required id has a default, so the same field can be checked with the defaults and without
  // them. It is also the document's context, which makes context.id a short_text.
  catalogue.Destinations["home"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true}},
      .Defaults = NameMap<json::Value>{{"id", json::Value("start")}}};
  return catalogue;
}

// Builds the document that most tests share. The tests rely on its exact names and types, so
// changing a state's type here changes the expected messages further down.
PortableDocument ShopDocument() {
  PortableDocument document;
  document.Format = std::string(kPortableFormat);
  // Names the destination whose parameters are the context: context.id is typed from it, and
  // navigation:replace-parameters checks its arguments against the same parameters.
  document.Context = "home";
  document.Catalogue = ShopCatalogue();
  // The types are picked in pairs: a and b differ only by refinement, tags and crew are lists of a
  // simple and of an object element, and pos has the type that list moves expect of their indices.
  document.States = std::vector<PortableState>{
      {.Name = "a", .Type = "short_text"},      {.Name = "count", .Type = "counter"},
      {.Name = "b", .Type = "title"},           {.Name = "flag", .Type = "bool"},
      {.Name = "tags", .Type = "tags"},         {.Name = "people", .Type = "tags.alias"},
      {.Name = "who", .Type = "person"},        {.Name = "crew", .Type = "persons"},
      {.Name = "pos", .Type = "stock_quantity"}};
  document.Resources = std::vector<PortableResource>{{.Name = "list", .Operation = "shop.list"}};
  auto form = std::make_shared<PortableNode>(PortableNode{.ID = "edit", .Type = "core.form"});
  // The form's value comes from state.who, so the form's value type is person. The form conditions
  // compare their source with that type: state.who fits and state.a does not.
  form->Bindings["value"] = PortableBinding{.From = "state.who"};
  // A node of another type than the form, so that a known id of the wrong type can be told apart
  // from an unknown id: "d" exists but is no form, and "edit" exists but is no dialog.
  auto dialog = std::make_shared<PortableNode>(PortableNode{.ID = "d", .Type = "core.dialog"});
  document.Screens.push_back({.ID = "main", .Content = PortableNodes{form, dialog}});
  return document;
}

// The shop's document with a request group "save", an access name "admin" and its top nodes in
// the node index.
class Shop : public testing::CheckedDocument {
 public:
  // Takes the document by value and moves it into the base, so a test can pass an altered document
  // or use the default one.
  explicit Shop(PortableDocument document = ShopDocument()) : CheckedDocument(std::move(document)) {
    // The execution starts with these maps empty, so the constructor fills them. Without this
    // entry every path request.save.… would be an unknown request property.
    execution().RequestOperations["save"] = "shop.save";
    execution().RequestFormLocks["save"] = "form";
    execution().AccessNames.insert("admin");
    // The parameter has the same name as the accessor and has been moved from, so this-> is needed
    // to reach the stored document. The index keeps bare pointers, so the nodes must come from the
    // stored document and live as long as it does. Only the top level of each screen is indexed,
    // and each screen must have Content.
    for (const PortableScreen& screen : this->document().Screens) {
      for (const auto& node : *screen.Content) execution().Nodes[node->ID] = node.get();
    }
  }
};

// Called as Literal({}) it holds a default json::Value, which is the null literal that the
// nullable cases use.
PortableValue Literal(json::Value value) { return {.Kind = "literal", .Value = std::move(value)}; }
PortableValue From(std::string path) { return {.Kind = "from", .From = std::move(path)}; }
// The fields end up in a map, so the order in which a test writes them does not matter; they are
// visited in byte order of their names.
PortableValue Record(NameMap<PortableValue> fields) {
  return {.Kind = "record", .Fields = std::move(fields)};
}
// Called as List({}) it gives an empty list, which is enough where the type is refused before the
// items are looked at.
PortableValue List(std::vector<PortableValue> items) {
  return {.Kind = "list", .Items = std::move(items)};
}

// Looks at the two ways an operation gets its input type, and at the same identifier in both
// registries to show that the catalogue was not changed.
TEST(NewPortableExecution, AddsSyntheticInputTypesToACopy) {
  Shop shop;
  const PortableExecution& execution = shop.execution();
  EXPECT_EQ(execution.InputTypes.at("shop.list"), "shop.filter");
  // The expected identifier is 16 bytes: one zero byte, 6 for "input:" and 9 for "shop.save". It
  // is built with an explicit length because the zero byte would otherwise end the string at once.
  EXPECT_EQ(execution.InputTypes.at("shop.save"), kSaveInput);
  const typecontract::Type* input = execution.Types.Find(kSaveInput);
  // Stops the test here on failure, since the next lines read through the pointer.
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->Kind, "object");
  EXPECT_EQ(input->Fields, *shop.document().Catalogue->Operations.at("shop.save").Input);
  // The lookup that succeeded in the working registry must find nothing in the catalogue's own. A
  // result here would mean that the synthetic type had been added to the shared registry.
  EXPECT_EQ(shop.document().Catalogue->Types.Find(kSaveInput), nullptr);
}

TEST(PortableSourceType, TypesByFirstWord) {
  Shop shop;
  // Each slot holds a different type, so reading the wrong slot gives a wrong answer rather than
  // an accidental pass. For example event.total goes through counter to integer, and input.id goes
  // through the synthetic type to short_text.
  const ExecutionScope outcome{
      .Item = "person", .Result = "shop.order", .Event = "counter", .Input = kSaveInput};
  struct Row {
    std::string path;
    ExecutionScope scope;
    std::string want;
  };
  // Rows with an empty scope are those whose first word does not depend on it: access, request,
  // resource, state, context and form. The bare words event, input and result give the scope's
  // type itself, with no step into a field.
  const Row rows[] = {
      {"event", outcome, "counter"},
      {"event.total", outcome, "integer"},
      {"input", outcome, kSaveInput},
      {"input.id", outcome, "short_text"},
      {"result", outcome, "shop.order"},
      {"result.id", outcome, "integer"},
      {"access.admin", {}, "bool"},
      {"request.save.pending", {}, "bool"},
      {"request.save.unsettled", {}, "bool"},
      {"request.save.idempotencyKey", {}, "short_text"},
      {"request.save.input", {}, "json_value"},
      {"resource.list.data", {}, "tags"},
      {"resource.list.pending", {}, "bool"},
      {"resource.list.available", {}, "bool"},
      {"resource.list.stale", {}, "bool"},
      {"resource.list.failed", {}, "bool"},
      {"state.count.total", {}, "integer"},
      {"context.id", {}, "short_text"},
      {"item.name", outcome, "short_text"},
      {"form.edit.dirty", {}, "bool"},
  };
  for (const Row& row : rows) {
    // Puts the path into the message of a failing row, as the expectation on its own would not
    // tell which row it was.
    SCOPED_TRACE(row.path);
    EXPECT_THAT(PortableSourceType(shop.execution(), row.path, row.scope), HasValue(row.want));
  }
}

TEST(PortableSourceType, FailsWithTheNamedPart) {
  Shop shop;
  // Leaves Event empty on purpose while Result and Input are set, so event.value must fail on its
  // own slot and not borrow another.
  const ExecutionScope outcome{.Result = "shop.order", .Input = kSaveInput};
  struct Row {
    std::string path;
    ExecutionScope scope;
    std::string error;
  };
  // The wording tells which stage refused a path. resource.list.data.x passes the resource and
  // property tests and fails in the resolver as tags.x, while request.save.input.x is refused at
  // once because input allows no further step. Where a part is absent, as in "access" or
  // "resource.list", the message ends with an empty name.
  const Row rows[] = {
      {"event", {}, "event is unavailable in event"},
      {"event.value", outcome, "event is unavailable in event.value"},
      {"input", {}, "input is unavailable in input"},
      {"result", {}, "result is unavailable in result"},
      {"result.x", {.Input = kSaveInput}, "result is unavailable in result.x"},
      {"input.x", outcome, "unknown path " + kSaveInput + ".x"},
      {"access.other", {}, "unknown access other"},
      {"access", {}, "unknown access "},
      {"request.other.pending", {}, "unknown request property other.pending"},
      {"request.save", {}, "unknown request property save"},
      {"request.save.loading", {}, "unknown request property save.loading"},
      {"request.save.input.x", {}, "unknown request property save.input.x"},
      {"resource.list.loading", {}, "unknown resource property loading"},
      {"resource.list", {}, "unknown resource property "},
      {"resource.nope.data", {}, "unknown resource nope"},
      {"resource.list.data.x", {}, "unknown path tags.x"},
      {"state.nope", {}, "unresolved path state.nope"},
      {"item", {}, "invalid path item"},
      {"page.title", {}, "unknown scope page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Kept in a variable so that the text and the error code are both checked on the same result.
    const Expected<std::string> got = PortableSourceType(shop.execution(), row.path, row.scope);
    EXPECT_THAT(got, ErrorIs(row.error));
    EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
  }
}

// password is secret by itself and login by its field. person has several fields and a list to
// walk, none of them secret, and the empty and the unknown identifier must give false rather than
// fail.
TEST(PortableSecretType, FollowsFieldsInTheWorkingRegistry) {
  Shop shop;
  EXPECT_TRUE(PortableSecretType(shop.execution(), "password"));
  EXPECT_TRUE(PortableSecretType(shop.execution(), "login"));
  EXPECT_FALSE(PortableSecretType(shop.execution(), "person"));
  EXPECT_FALSE(PortableSecretType(shop.execution(), ""));
  EXPECT_FALSE(PortableSecretType(shop.execution(), "nope"));
}

TEST(PortableBaseType, StopsAtFortyMoves) {
  Shop shop;
  EXPECT_EQ(PortableBaseType(shop.execution(), "title"), "short_text");
  EXPECT_EQ(PortableBaseType(shop.execution(), "tags.alias"), "tags");
  // The last chain length that still resolves: the fortieth move lands on tags.
  EXPECT_EQ(PortableBaseType(shop.execution(), "near.0"), "tags");
  // One move more than allowed gives the empty identifier, not the type reached so far, so that
  // callers cannot take a half-followed chain for a base type.
  EXPECT_EQ(PortableBaseType(shop.execution(), "long.0"), "");
  // An unknown identifier comes back unchanged, because there is no base to follow.
  EXPECT_EQ(PortableBaseType(shop.execution(), "nope"), "nope");
}

// One binding held to a type; an empty error means it passes.
struct BindingRow {
  std::string name;
  // With neither From nor Tree set the binding is a literal, and with Value left out as well it is
  // the null literal.
  PortableBinding binding;
  std::string expected;
  PortableTyping typing;
  std::string error;
};

// The pairs of rows differ in the typing alone. The literal 0 for quantity passes when only the
// shape counts and fails when the value must validate, and state.a feeds title when lenient but
// not when strict.
TEST(CheckPortableBinding, LenientAndStrictTyping) {
  Shop shop;
  const auto lenient = PortableTyping::kLenient;
  const auto strict = PortableTyping::kStrict;
  const BindingRow rows[] = {
      {"a source of the expected type", {.From = "state.a"}, "short_text", strict, ""},
      {"a source of another type",
       {.From = "state.a"},
       "bool",
       lenient,
       "binding state.a has type short_text; expected bool"},
      {"a base source feeds a refined type when lenient",
       {.From = "state.a"},
       "title",
       lenient,
       ""},
      {"but not when strict",
       {.From = "state.a"},
       "title",
       strict,
       "binding state.a has type short_text; expected title"},
      {"a refined source widens to its base", {.From = "state.b"}, "short_text", strict, ""},
      {"a source that does not type",
       {.From = "event.value"},
       "bool",
       lenient,
       "event is unavailable in event.value"},
      {"a literal of the type's shape", {.Value = json::Value(0)}, "quantity", lenient, ""},
      {"a literal breaking a constraint when strict",
       {.Value = json::Value(0)},
       "quantity",
       strict,
       "invalid literal for quantity"},
      {"a valid literal when strict", {.Value = json::Value(3)}, "quantity", strict, ""},
      {"a literal of the wrong shape",
       {.Value = json::Value("x")},
       "integer",
       lenient,
       "invalid literal for integer"},
      {"a null literal for a type without null",
       {},
       "short_text",
       lenient,
       "invalid literal for short_text"},
      {"a literal for an unknown type",
       {.Value = json::Value(1)},
       "nope",
       strict,
       "invalid literal for nope"},
      {"a tree is value-checked",
       {.Tree = std::make_shared<PortableValue>(Record({{"name", Literal(json::Value("n"))}}))},
       "person",
       strict,
       ""},
      {"a tree that fails",
       {.Tree = std::make_shared<PortableValue>(Record({}))},
       "person",
       strict,
       "missing value field name"},
  };
  for (const BindingRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The scope is empty, which is why the row reading event.value fails before its type is
    // compared with the expected one.
    const Status status =
        CheckPortableBinding(shop.execution(), row.binding, row.expected, row.typing, {});
    ExpectOutcome(status, row.error);
  }
}

TEST(CheckPortableArguments, NullsDefaultsAndUnknownNames) {
  Shop shop;
  // These references point into the catalogue held by shop, and the rows keep spans and pointers
  // to them, so shop has to outlive the rows.
  const std::vector<Field>& save = *shop.document().Catalogue->Operations.at("shop.save").Input;
  const std::vector<Field>& home = *shop.document().Catalogue->Destinations.at("home").Parameters;
  const NameMap<json::Value>& defaults =
      *shop.document().Catalogue->Destinations.at("home").Defaults;
  const PortableBinding text{.Value = json::Value("1")};
  // A null given as a tree rather than as a plain literal. Both forms must count as null for a
  // nullable field, so the argument check has to look inside the tree.
  const PortableBinding null_tree{.Tree = std::make_shared<PortableValue>(Literal({}))};
  struct Row {
    std::string name;
    NameMap<PortableBinding> arguments;
    std::span<const Field> fields;
    // A null pointer means that no defaults exist. The two rows on home differ in this alone: with
    // its defaults the missing id is accepted, without them it is an error.
    const NameMap<json::Value>* defaults;
    std::string error;
  };
  // "Zz" sorts before "id" because upper-case letters have smaller byte values, and the unknown
  // name is reported although id is bound properly. The row with the empty name also lacks id, yet
  // reports the unknown argument, so the bindings are checked before missing fields are looked
  // for.
  const Row rows[] = {
      {"every required argument bound", {{"id", text}}, save, nullptr, ""},
      {"a nullable argument bound to null", {{"id", text}, {"note", {}}}, save, nullptr, ""},
      {"a nullable argument bound to a null tree",
       {{"id", text}, {"note", null_tree}},
       save,
       nullptr,
       ""},
      {"a null for a field that is not nullable",
       {{"id", {}}},
       save,
       nullptr,
       "invalid literal for short_text"},
      {"a literal of the wrong shape",
       {{"id", {.Value = json::Value(1)}}},
       save,
       nullptr,
       "invalid literal for short_text"},
      {"an unknown argument first in byte order",
       {{"Zz", text}, {"id", text}},
       save,
       nullptr,
       "unknown argument Zz"},
      {"an unknown argument with an empty name", {{"", text}}, save, nullptr, "unknown argument "},
      {"a required argument missing", {}, save, nullptr, "missing argument id"},
      {"a required navigation argument with a default", {}, home, &defaults, ""},
      {"a required navigation argument without defaults", {}, home, nullptr, "missing argument id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status =
        CheckPortableArguments(shop.execution(), row.arguments, row.fields, row.defaults, {});
    ExpectOutcome(status, row.error);
  }
}

TEST(CheckPortableValue, RecordsListsAndKinds) {
  Shop shop;
  const PortableValue name = Literal(json::Value("n"));
  struct Row {
    std::string name;
    // No value stands for a null pointer, which differs from a literal holding null: the first
    // gives "missing value for counter", the second is checked as a literal.
    std::optional<PortableValue> value;
    std::string expected;
    std::string error;
  };
  // A type is resolved to its base before its kind is tested, so near.0 accepts a list and long.0
  // accepts neither a list nor a record. The messages still name the type as it was given:
  // tags.alias is reported, not tags. In a record the entries are checked first and missing fields
  // after them.
  const Row rows[] = {
      {"no value", std::nullopt, "counter", "missing value for counter"},
      {"a from value", From("state.a"), "short_text", ""},
      {"a from value of another type", From("state.a"), "bool",
       "binding state.a has type short_text; expected bool"},
      {"a literal value", Literal(json::Value(true)), "bool", ""},
      {"a null literal", Literal({}), "bool", "invalid literal for bool"},
      {"a list of a list type", List({name, From("state.a")}), "tags", ""},
      {"a list through an alias", List({name}), "tags.alias", ""},
      {"a list through forty moves", List({name}), "near.0", ""},
      {"a list with an item of another type", List({name, Literal(json::Value(1))}), "tags",
       "invalid literal for short_text"},
      {"a list of an object type", List({}), "person", "list requires list type"},
      {"a list past forty moves", List({}), "long.0", "list requires list type"},
      {"a record of an object type",
       Record({{"name", name}, {"nick", Literal({})}, {"tags", List({name})}}), "person", ""},
      {"a record of a list type", Record({}), "tags.alias", "record requires object tags.alias"},
      {"a record past forty moves", Record({{"name", name}}), "long.0",
       "record requires object long.0"},
      {"a record with a field the type lacks", Record({{"name", name}, {"age", name}}), "person",
       "unknown value field age"},
      {"a record without a required field", Record({{"nick", name}}), "person",
       "missing value field name"},
      {"a record with null for a field that is not nullable", Record({{"name", Literal({})}}),
       "person", "invalid literal for short_text"},
      {"a nested value of the wrong shape", Record({{"name", name}, {"tags", Record({})}}),
       "person", "record requires object tags"},
      {"another kind", PortableValue{.Kind = "bind"}, "person", "invalid initializer kind"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Turns the optional into the pointer the check takes, without copying the tree.
    const Status status = CheckPortableValue(shop.execution(), row.value ? &*row.value : nullptr,
                                             row.expected, PortableTyping::kLenient, {});
    ExpectOutcome(status, row.error);
  }
}

// A state initializer as the execution check takes it: the source rule, then the value check
// against the state's type, lenient, in the empty scope.
Status CheckInitializer(const PortableExecution& execution, const PortableValue& value,
                        std::string_view type) {
  // The source rule runs first and ends the check on failure, so a forbidden path gives the rule's
  // message even when its type would fit.
  VORN_TRY(CheckPortableInitializerSource(execution, value), "");
  return CheckPortableValue(execution, &value, type, PortableTyping::kLenient, {});
}

TEST(CheckPortableInitializerSource, ReadsOnlyContextAndEarlierStates) {
  Shop shop;
  // Stands for the moment at which a and count are done and the next state is being checked. Every
  // other state of the document, flag included, is still out of reach.
  shop.execution().EarlierStates = {"a", "count"};
  struct Row {
    std::string name;
    PortableValue value;
    std::string type;
    std::string error;
  };
  const std::string rule = "initializer requires context or earlier state: ";
  // state.b would fit short_text by type, since title widens to it, so only the source rule can
  // refuse that row. state.count.total shows the reverse: its second part, count, is an earlier
  // state, and the type check then refuses the integer. In the list the first item passes and the
  // second is reported, so the rule looks at every item.
  const Row rows[] = {
      {"an earlier state", From("state.a"), "title", ""},
      {"an earlier state of another type", From("state.count.total"), "title",
       "binding state.count.total has type integer; expected title"},
      {"a context parameter", From("context.id"), "short_text", ""},
      {"a later state", From("state.b"), "short_text", rule + "state.b"},
      {"the state itself", From("state.flag"), "bool", rule + "state.flag"},
      {"an item", From("item.name"), "short_text", rule + "item.name"},
      {"an event", From("event.value"), "short_text", rule + "event.value"},
      {"a resource", From("resource.list.data"), "tags", rule + "resource.list.data"},
      {"a request", From("request.save.pending"), "bool", rule + "request.save.pending"},
      {"context alone", From("context"), "short_text", rule + "context"},
      {"state alone", From("state"), "short_text", rule + "state"},
      {"a literal", Literal(json::Value("x")), "short_text", ""},
      {"a record reading an earlier state", Record({{"name", From("state.a")}}), "person", ""},
      {"a record reading a later state", Record({{"name", From("state.b")}}), "person",
       rule + "state.b"},
      {"a list reading a later state", List({From("state.a"), From("state.who.name")}), "tags",
       rule + "state.who.name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status = CheckInitializer(shop.execution(), row.value, row.type);
    ExpectOutcome(status, row.error);
  }
}

// A document whose named actions are the given command texts.
PortableDocument WithActions(const std::map<std::string, std::string>& actions) {
  PortableDocument document = ShopDocument();
  // The names inside the texts are not followed here, so actions that use each other, or
  // themselves, can be stored and reach the check.
  for (const auto& [name, text] : actions) document.Actions[name] = Commands(text);
  return document;
}

// One command list checked with a fresh visited set; an empty error means it passes.
struct CommandRow {
  std::string name;
  std::string commands;
  ExecutionScope scope;
  std::string error;
};

// Runs each row as a top-level list of its own.
void ExpectCommandRows(Shop& shop, const std::vector<CommandRow>& rows) {
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row. A set kept from an earlier row could hold an action that has already
    // passed, and the check would then skip it.
    PortableVisitedActions visited;
    const Status status =
        CheckPortableCommands(shop.execution(), Commands(row.commands), visited, row.scope);
    ExpectOutcome(status, row.error);
    // Must hold after an error too: a name left behind would make a later use of that action look
    // like a cycle.
    EXPECT_TRUE(visited.Expanding.empty());
  }
}

TEST(CheckPortableCommands, InvokeTypesItsOutcomesInTheirOwnScopes) {
  Shop shop;
  // Ends with a space so that a row can append its outcome block. The one argument bound is the
  // required id, so a failure in these rows comes from the block.
  const std::string invoke =
      "invoke --operation=shop.save --request=save --arguments='bind --name=id --from=state.a' ";
  // In the success list result.id is an integer and input.id a short_text, so both assignments
  // fit. In the error and unknown lists the result is emptied, even when the outer scope had one,
  // so the message is "result is unavailable" and not an unknown path. The event is passed on as
  // it is: "unknown path person.value" can only come from the outer event type.
  ExpectCommandRows(shop,
                    {
                        {"result and input in the success list",
                         invoke + "--success=<<S\nstate:set --name=count.total --from=result.id\n"
                                  "state:set --name=a --from=input.id\nS",
                         {},
                         ""},
                        {"the whole result and input",
                         invoke + "--success=<<S\nstate:set --name=a --from=input\nS",
                         {},
                         "binding input has type " + kSaveInput + "; expected short_text"},
                        {"an input path the synthetic type lacks",
                         invoke + "--success='state:set --name=a --from=input.x'",
                         {},
                         "unknown path " + kSaveInput + ".x"},
                        {"input in the error list",
                         invoke + "--error='state:set --name=a --from=input.id'",
                         {},
                         ""},
                        {"result in the error list",
                         invoke + "--error='state:set --name=count.total --from=result.x'",
                         {},
                         "result is unavailable in result.x"},
                        {"result in the unknown list",
                         invoke + "--unknown='state:set --name=count.total --from=result.id'",
                         {},
                         "result is unavailable in result.id"},
                        {"an outer result is hidden in the error list",
                         invoke + "--error='state:set --name=count.total --from=result.id'",
                         {.Result = "shop.order"},
                         "result is unavailable in result.id"},
                        {"the event stays visible in the outcomes",
                         invoke + "--success='state:set --name=a --from=event.value'",
                         {.Event = "person"},
                         "unknown path person.value"},
                        {"an argument of the wrong type",
                         "invoke --operation=shop.save --request=save --arguments='bind --name=id "
                         "--from=state.pos'",
                         {},
                         "binding state.pos has type stock_quantity; expected short_text"},
                        {"a missing argument",
                         "invoke --operation=shop.save --request=save",
                         {},
                         "missing argument id"},
                        {"the input type of an operation with one",
                         "invoke --operation=shop.list --request=load --success='state:set "
                         "--name=a --from=input.q'",
                         {},
                         ""},
                    });
}

TEST(CheckPortableCommands, NamedActionsAreTypedAtEachUse) {
  // readsEvent is valid or not depending on who uses it, so it cannot be judged where it is
  // defined. The pair a and b closes a cycle over two actions, and self closes one from inside a
  // block.
  Shop shop(WithActions(
      {{"readsEvent", "state:set --name=a --from=event.value"},
       {"plain", "feedback:clear"},
       {"a", "action:use --name=b"},
       {"b", "feedback:clear\naction:use --name=a"},
       {"self", "if --then='action:use --name=self' --condition='present --from=state.a'"}}));
  // Using plain twice in a row is no cycle, because its name leaves the current path when the
  // first use ends. For a, the path is a, then b, then a again, and the error names the action met
  // for the second time.
  ExpectCommandRows(shop, {
                              {"an action reading the event of a change",
                               "action:use --name=readsEvent",
                               {.Event = "change.event"},
                               ""},
                              {"an action reading the event of enter",
                               "action:use --name=readsEvent",
                               {},
                               "event is unavailable in event.value"},
                              {"an action used twice in a row",
                               "action:use --name=plain\naction:use --name=plain",
                               {},
                               ""},
                              {"an action reaching itself through another",
                               "action:use --name=a",
                               {},
                               "action cycle a"},
                              {"an action reaching itself in a block",
                               "action:use --name=self",
                               {},
                               "action cycle self"},
                          });
}

TEST(CheckPortableCommands, RememberedActionsKeepTheirScope) {
  Shop shop(WithActions({{"readsEvent", "state:set --name=a --from=event.value"}}));
  const std::vector<PortableCommand> use = Commands("action:use --name=readsEvent");
  // Shared by both calls below on purpose, unlike in the row tests, to see what is remembered
  // between them.
  PortableVisitedActions visited;
  EXPECT_THAT(CheckPortableCommands(shop.execution(), use, visited, {.Event = "change.event"}),
              IsOk());
  // The action has passed with change.event, but the empty scope makes a different pair, so it is
  // typed again and fails. Remembering the name alone would let this call pass.
  EXPECT_THAT(CheckPortableCommands(shop.execution(), use, visited, {}),
              ErrorIs("event is unavailable in event.value"));
}

TEST(CheckPortableCommands, AChainOfActionsEachUsingTheNextTwiceIsQuick) {
  std::map<std::string, std::string> actions;
  // Without remembering, the last action would be reached 2^30 times, over a billion checks. With
  // it, 31 actions are typed once each.
  constexpr int kChain = 30;
  for (int i = 0; i < kChain; ++i) {
    // Both uses name the same next action: a0 uses a1 twice, a1 uses a2 twice, and so on up to
    // a30.
    actions[fmt::format("a{}", i)] =
        fmt::format("action:use --name=a{0}\naction:use --name=a{0}", i + 1);
  }
  // The end of the chain depends on the event, so the result at the far end must travel back
  // through every level, both as a pass and as an error.
  actions[fmt::format("a{}", kChain)] = "state:set --name=a --from=event.value";
  Shop shop(WithActions(actions));
  const std::vector<PortableCommand> use = Commands("action:use --name=a0");

  // A steady clock is used because it does not jump when the system time is set.
  const auto start = std::chrono::steady_clock::now();
  PortableVisitedActions with_event;
  EXPECT_THAT(CheckPortableCommands(shop.execution(), use, with_event, {.Event = "change.event"}),
              IsOk());
  PortableVisitedActions without_event;
  EXPECT_THAT(CheckPortableCommands(shop.execution(), use, without_event, {}),
              ErrorIs("event is unavailable in event.value"));
  // The limit covers both runs. It is far above what 31 checks need and far below what a doubling
  // at each level would take, so it tells the two apart without measuring speed closely.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(CheckPortableCommands, ALongChainOfActionsNeedsNoDeepStack) {
  // Each action uses the next from inside an if, so every level nests a block too.
  constexpr int kChain = 10000;
  PortableDocument document = ShopDocument();
  // Parsed once and then copied for each action, so that the test does not parse ten thousand
  // texts. The name "next" is a placeholder replaced in each copy.
  const std::vector<PortableCommand> next =
      Commands("if --then='action:use --name=next' --condition='present --from=state.a'");
  // The loop below indexes the first command, so the test must stop if the text did not give
  // exactly one.
  ASSERT_EQ(next.size(), 1u);
  for (int i = 0; i < kChain; ++i) {
    std::vector<PortableCommand> uses = next;
    // Uses at rather than the index operator, so that a block or an argument that is not there
    // throws instead of being added silently, which would leave the chain broken.
    uses[0].Blocks.at("then").at(0).Arguments.at("name") = fmt::format("a{}", i + 1);
    document.Actions[fmt::format("a{}", i)] = std::move(uses);
  }
  document.Actions[fmt::format("a{}", kChain)] = Commands("state:set --name=a --from=event.value");
  Shop shop(std::move(document));
  const std::vector<PortableCommand> use = Commands("action:use --name=a0");
  PortableVisitedActions visited;
  EXPECT_THAT(CheckPortableCommands(shop.execution(), use, visited, {.Event = "change.event"}),
              IsOk());
  EXPECT_TRUE(visited.Expanding.empty());
  // One pair for each of a0 to a10000, which is 10001: all were checked in the same scope, and the
  // last action counts too.
  EXPECT_EQ(visited.Passed.size(), kChain + 1u);
  // A fresh set keeps the passes of the first run out of the failing one.
  PortableVisitedActions failing;
  EXPECT_THAT(CheckPortableCommands(shop.execution(), use, failing, {}),
              ErrorIs("event is unavailable in event.value"));
  // The error arises with the whole chain still being expanded, so all 10001 names have to be
  // taken out again on the way back.
  EXPECT_TRUE(failing.Expanding.empty());
}

TEST(CheckPortableCommands, NavigationArguments) {
  Shop shop;
  // The secret test comes before the typing of arguments: binding token to state.a would also be a
  // type mismatch, but the secret message is the one reported. With no arguments, order gives
  // "missing argument id", as its token is neither bound nor defaulted. The default of id helps
  // navigate to home but not navigation:replace-parameters, which needs id bound.
  ExpectCommandRows(
      shop,
      {
          {"a bound argument",
           "navigate --destination=order --arguments='bind --name=id --from=state.a'",
           {},
           ""},
          {"a bound secret parameter",
           "navigate --destination=order --arguments=<<A\nbind --name=id --from=state.a\n"
           "bind --name=token --from=state.a\nA",
           {},
           "secret destination argument token cannot be serialized"},
          {"an unbound secret parameter with a default",
           "navigate --destination=product --arguments='bind --name=id --from=state.a'",
           {},
           "secret destination argument token cannot be serialized"},
          {"an unbound secret parameter without a default",
           "navigate --destination=order",
           {},
           "missing argument id"},
          {"a required parameter with a default", "navigate --destination=home", {}, ""},
          {"a navigation by screen", "navigate --screen=main", {}, ""},
          {"parameters replaced",
           "navigation:replace-parameters --history=push --arguments='bind --name=id "
           "--from=state.a'",
           {},
           ""},
          {"parameters replaced in history back",
           "navigation:replace-parameters --history=back --arguments='bind --name=id "
           "--from=state.a'",
           {},
           "invalid parameter history back"},
          {"a required context parameter unbound despite its default",
           "navigation:replace-parameters",
           {},
           "missing argument id"},
          {"a message with its parameters",
           "message --key=shop.saved --parameters='bind --name=count --from=state.count.total'",
           {},
           ""},
          {"a message without its parameters",
           "message --key=shop.saved",
           {},
           "missing argument count"},
      });
}

TEST(CheckPortableCommands, StateEffects) {
  Shop shop;
  // Several rows have two faults to fix the order of the checks: state:set on nope also reads an
  // unavailable event, and the move on a has no indices, yet the state's own error comes first.
  // Null passes for who.nick because that field is nullable. The same value x is fine for remove,
  // where it is held to the key's type short_text, and wrong for merge, where it is held to the
  // whole list persons.
  ExpectCommandRows(
      shop, {
                {"an unknown state comes first",
                 "state:set --name=nope --from=event.value",
                 {},
                 "unresolved path state.nope"},
                {"a literal of the state's shape", "state:set --name=pos --value=-3", {}, ""},
                {"null for a nullable field", "state:set --name=who.nick --value=null", {}, ""},
                {"null elsewhere",
                 "state:set --name=a --value=null",
                 {},
                 "invalid literal for short_text"},
                {"a source of a base type", "state:set --name=b --from=state.a", {}, ""},
                {"a source of another type",
                 "state:set --name=flag --from=state.a",
                 {},
                 "binding state.a has type short_text; expected bool"},
                {"append needs no key", "state:list:append --name=tags --value=x", {}, ""},
                {"prepend of the wrong element",
                 "state:list:prepend --name=tags --value=1",
                 {},
                 "invalid literal for short_text"},
                {"append to a state that is no list",
                 "state:list:append --name=a --value=x",
                 {},
                 "state list effect requires a list"},
                {"replace needs a key",
                 "state:list:replace --name=crew --value=x",
                 {},
                 "state list effect requires a key"},
                {"remove types its value as the key",
                 "state:list:remove --name=crew --key=name --value=x",
                 {},
                 ""},
                {"remove of the wrong key type",
                 "state:list:remove --name=crew --key=name --value=1",
                 {},
                 "invalid literal for short_text"},
                {"merge types its value as the whole list",
                 "state:list:merge --name=crew --key=name --value=x",
                 {},
                 "invalid literal for persons"},
                {"merge of a whole list",
                 "state:list:merge --name=crew --key=name --from=state.crew",
                 {},
                 ""},
                {"move between indices",
                 "state:list:move --name=tags --from-index=state.pos --to-index=state.pos",
                 {},
                 ""},
                {"move without to-index",
                 "state:list:move --name=tags --from-index=state.pos",
                 {},
                 "list move requires to-index"},
                {"move by a text index",
                 "state:list:move --name=tags --from-index=state.a --to-index=state.pos",
                 {},
                 "binding state.a has type short_text; expected stock_quantity"},
                {"move in a state that is no list",
                 "state:list:move --name=a",
                 {},
                 "state list effect requires a list"},
            });
}

TEST(CheckPortableCommands, ReferencesAndBlocks) {
  Shop shop;
  // The if writes its then block first, but "else" sorts before "then", so dialog y is the one
  // reported. A request command needs an operation that belongs to a request group: shop.save
  // does, while shop.list serves only a resource and is refused.
  ExpectCommandRows(
      shop,
      {
          {"a dialog", "dialog:open --id=d\ndialog:close --id=d\ndialog:dismiss --id=d", {}, ""},
          {"a form as a dialog", "dialog:open --id=edit", {}, "expected dialog edit"},
          {"a form", "form:accept --form=edit\nform:errors --form=edit", {}, ""},
          {"a dialog as a form", "form:errors --form=d", {}, "expected form d"},
          {"a form to prepare",
           "form:prepare --form=nope --success=feedback:clear --error=feedback:clear",
           {},
           "expected form nope"},
          {"a resource", "resource:load --name=list\nresource:cancel --name=list", {}, ""},
          {"an unknown resource", "resource:cancel --name=nope", {}, "unknown resource nope"},
          {"a resource replaced", "resource:replace --name=list --from=state.tags", {}, ""},
          {"a resource replaced by another type",
           "resource:replace --name=list --from=state.a",
           {},
           "binding state.a has type short_text; expected tags"},
          {"an unknown resource replaced",
           "resource:replace --name=nope --from=state.tags",
           {},
           "unknown resource nope"},
          {"a request operation of the view", "request:cancel --operation=shop.save", {}, ""},
          {"a request operation the view does not invoke",
           "request:suspend --operation=shop.list",
           {},
           "request lifecycle operation is not invoked by this view"},
          {"the blocks of an if in byte order",
           "if --then='dialog:open --id=x' --else='dialog:open --id=y' --condition='present "
           "--from=state.a'",
           {},
           "expected dialog y"},
          {"the condition of an if",
           "if --then=feedback:clear --condition='present --from=state.nope'",
           {},
           "unresolved path state.nope"},
          {"the body of a case",
           "case --code=c --body='dialog:open --id=x'",
           {},
           "expected dialog x"},
      });
}

TEST(CheckPortableCommands, AnIfWithoutATypedCondition) {
  Shop shop;
  std::vector<PortableCommand> commands =
      Commands("if --then=feedback:clear --condition='present --from=state.a'");
  ASSERT_EQ(commands.size(), 1u);
  // Removes the parsed condition by hand to get an if that has none. The check must report this
  // instead of treating it like the null condition, which passes.
  commands[0].Condition.reset();
  PortableVisitedActions visited;
  EXPECT_THAT(CheckPortableCommands(shop.execution(), commands, visited, {}),
              ErrorIs("if requires a typed condition"));
}

TEST(CheckPortableCondition, KindsAndOperands) {
  Shop shop;
  struct Row {
    std::string condition;
    std::string error;
  };
  // A comment line alone gives all no operands, which is an error, and not takes exactly one, so
  // two are refused. The any row has a valid first operand and still fails on the second, so every
  // operand is typed. includes compares its value with the element type: "x" fits the short_text
  // of tags and 1 does not.
  const Row rows[] = {
      {"equals --from=state.a --value=x", ""},
      {"equals --from=state.a --value=1", "condition value type mismatch for state.a"},
      {"equals --from=state.b --other-from=state.a", ""},
      {"equals --from=state.flag --other-from=state.a",
       "binding state.a has type short_text; expected bool"},
      {"present --from=state.who", ""},
      {"present --from=event.value", "event is unavailable in event.value"},
      {"includes --from=state.tags --value=x", ""},
      {"includes --from=state.tags --value=1", "condition value type mismatch for state.tags"},
      {"includes --from=state.a --value=x",
       "includes requires list: state list effect requires a list"},
      {"form-dirty --form=edit", ""},
      {"form-dirty --form=d", "condition requires a known form d"},
      {"form-baseline-equals --form=nope --from=state.who", "condition requires a known form nope"},
      {"form-current-equals --form=edit --from=state.who", ""},
      {"form-current-equals --form=edit --from=state.a",
       "binding state.a has type short_text; expected person"},
      {"form-current-equals --form=edit", "form-current-equals condition requires a typed source"},
      {"all --condition=<<C\npresent --from=state.a\nnot --condition='present --from=state.b'\nC",
       ""},
      {"all --condition='# none'", "invalid condition operands"},
      {"not --condition=<<C\npresent --from=state.a\npresent --from=state.a\nC",
       "invalid condition operands"},
      {"any --condition=<<C\npresent --from=state.a\nform-dirty --form=d\nC",
       "condition requires a known form d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    const Expected<PortableCondition> condition =
        PortableConditionOf({{"condition", row.condition}});
    // The next line takes the address of the held condition, so the test must not go on without
    // one.
    ASSERT_THAT(condition, IsOk());
    const Status status = CheckPortableCondition(shop.execution(), &*condition, {});
    ExpectOutcome(status, row.error);
  }
  EXPECT_THAT(CheckPortableCondition(shop.execution(), nullptr, {}), IsOk());
  // Built directly rather than from text, so that a kind outside the known ones reaches the check
  // itself.
  const PortableCondition unknown{.Kind = "every"};
  EXPECT_THAT(CheckPortableCondition(shop.execution(), &unknown, {}), ErrorIs("unknown condition"));
}

}  // namespace
}  // namespace vorn::viewdocument
