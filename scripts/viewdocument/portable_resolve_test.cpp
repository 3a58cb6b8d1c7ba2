#include "scripts/viewdocument/portable_resolve.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/builtins.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// The identifier of the synthetic input type of shop.save, zero byte and all.
const std::string kSaveInput = std::string("\0input:shop.save", 16);

// A catalogue of the built-in types and a few of a shop's own.
PortableCatalogue ShopCatalogue() {
  PortableCatalogue catalogue;
  catalogue.Types = typecontract::Builtins();
  typecontract::Registry& types = catalogue.Types;
  types.Put({.ID = "counter",
             .Kind = "object",
             .Fields = {{.Name = "total", .Type = "integer", .Required = true}}});
  types.Put({.ID = "title", .Kind = "simple", .Base = "short_text"});
  types.Put({.ID = "password", .Kind = "simple", .Base = "short_text",
             .NativeValidation = "password"});
  types.Put({.ID = "login", .Kind = "object", .Fields = {{.Name = "secret", .Type = "password"}}});
  types.Put({.ID = "tags", .Kind = "list", .ElementType = "short_text"});
  types.Put({.ID = "tags.alias", .Kind = "implemented", .Base = "tags"});
  types.Put({.ID = "person",
             .Kind = "object",
             .Fields = {{.Name = "name", .Type = "short_text", .Required = true},
                        {.Name = "nick", .Type = "short_text", .Nullable = true},
                        {.Name = "tags", .Type = "tags"}}});
  types.Put({.ID = "shop.order", .Kind = "object", .Fields = {{.Name = "id", .Type = "integer"}}});
  types.Put({.ID = "shop.filter", .Kind = "object", .Fields = {{.Name = "q", .Type = "short_text"}}});
  // long.0 … long.40: 41 simple types, each over the next, the last over person.
  for (int i = 0; i <= 40; ++i) {
    types.Put({.ID = fmt::format("long.{}", i),
               .Kind = "simple",
               .Base = i == 40 ? "person" : fmt::format("long.{}", i + 1)});
  }
  // near.0 … near.39: 40 simple types, the last over tags, reached in 40 moves.
  for (int i = 0; i < 40; ++i) {
    types.Put({.ID = fmt::format("near.{}", i),
               .Kind = "simple",
               .Base = i == 39 ? "tags" : fmt::format("near.{}", i + 1)});
  }
  catalogue.Operations["shop.save"] = {
      .Kind = "write",
      .Input = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true},
                                  {.Name = "note", .Type = "short_text", .Nullable = true}},
      .Result = "shop.order"};
  catalogue.Operations["shop.list"] = {.Kind = "read", .InputType = "shop.filter",
                                       .Result = "tags"};
  catalogue.Destinations["product"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true},
                                       {.Name = "token", .Type = "password"}},
      .Defaults = NameMap<json::Value>{{"token", json::Value("x")}}};
  catalogue.Destinations["home"] = {
      .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true}},
      .Defaults = NameMap<json::Value>{{"id", json::Value("start")}}};
  return catalogue;
}

PortableDocument ShopDocument() {
  PortableDocument document;
  document.Format = std::string(kPortableFormat);
  document.Context = "home";
  document.Catalogue = ShopCatalogue();
  document.States = std::vector<PortableState>{{.Name = "a", .Type = "short_text"},
                                               {.Name = "count", .Type = "counter"},
                                               {.Name = "b", .Type = "title"},
                                               {.Name = "flag", .Type = "bool"},
                                               {.Name = "tags", .Type = "tags"},
                                               {.Name = "people", .Type = "tags.alias"},
                                               {.Name = "who", .Type = "person"}};
  document.Resources = std::vector<PortableResource>{{.Name = "list", .Operation = "shop.list"}};
  return document;
}

// A document with its resolution tables and the working data of its check, built in place so
// the resolver's references stay valid.
class Shop {
 public:
  explicit Shop(PortableDocument document = ShopDocument()) : document_(std::move(document)) {
    for (const PortableState& state : *document_.States) tables_.States[state.Name] = state.Type;
    for (const PortableResource& resource : *document_.Resources) {
      tables_.Resources[resource.Name] =
          document_.Catalogue.Operations.at(resource.Operation).Result;
    }
    tables_.Context = document_.Catalogue.Destinations.at(document_.Context);
    execution_ = std::make_unique<PortableExecution>(NewPortableExecution(
        document_, NewPortablePathResolver(tables_, document_.Catalogue.Types)));
    execution_->RequestOperations["save"] = "shop.save";
    execution_->RequestFormLocks["save"] = "form";
    execution_->AccessNames.insert("admin");
  }
  Shop(const Shop&) = delete;
  Shop& operator=(const Shop&) = delete;

  PortableExecution& execution() { return *execution_; }
  const PortableDocument& document() const { return document_; }

 private:
  PortableDocument document_;
  PortableResolution tables_;
  std::unique_ptr<PortableExecution> execution_;
};

PortableValue Literal(json::Value value) {
  return {.Kind = "literal", .Value = std::move(value)};
}
PortableValue From(std::string path) { return {.Kind = "from", .From = std::move(path)}; }
PortableValue Record(NameMap<PortableValue> fields) {
  return {.Kind = "record", .Fields = std::move(fields)};
}
PortableValue List(std::vector<PortableValue> items) {
  return {.Kind = "list", .Items = std::move(items)};
}

TEST(NewPortableExecution, AddsSyntheticInputTypesToACopy) {
  Shop shop;
  const PortableExecution& execution = shop.execution();
  EXPECT_EQ(execution.InputTypes.at("shop.list"), "shop.filter");
  EXPECT_EQ(execution.InputTypes.at("shop.save"), kSaveInput);
  const typecontract::Type* input = execution.Types.Find(kSaveInput);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->Kind, "object");
  EXPECT_EQ(input->Fields, *shop.document().Catalogue.Operations.at("shop.save").Input);
  EXPECT_EQ(shop.document().Catalogue.Types.Find(kSaveInput), nullptr);
}

TEST(PortableSourceType, TypesByFirstWord) {
  Shop shop;
  const ExecutionScope outcome{.Item = "person", .Result = "shop.order", .Event = "counter",
                               .Input = kSaveInput};
  struct Row {
    std::string path;
    ExecutionScope scope;
    std::string want;
  };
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
    SCOPED_TRACE(row.path);
    EXPECT_THAT(PortableSourceType(shop.execution(), row.path, row.scope), HasValue(row.want));
  }
}

TEST(PortableSourceType, FailsWithTheNamedPart) {
  Shop shop;
  const ExecutionScope outcome{.Result = "shop.order", .Input = kSaveInput};
  struct Row {
    std::string path;
    ExecutionScope scope;
    std::string error;
  };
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
    const Expected<std::string> got = PortableSourceType(shop.execution(), row.path, row.scope);
    EXPECT_THAT(got, ErrorIs(row.error));
    EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
  }
}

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
  EXPECT_EQ(PortableBaseType(shop.execution(), "near.0"), "tags");
  EXPECT_EQ(PortableBaseType(shop.execution(), "long.0"), "");
  EXPECT_EQ(PortableBaseType(shop.execution(), "nope"), "nope");
}

// One binding held to a type; an empty error means it passes.
struct BindingRow {
  std::string name;
  PortableBinding binding;
  std::string expected;
  PortableTyping typing;
  std::string error;
};

TEST(CheckPortableBinding, LenientAndStrictTyping) {
  Shop shop;
  const auto lenient = PortableTyping::kLenient;
  const auto strict = PortableTyping::kStrict;
  const BindingRow rows[] = {
      {"a source of the expected type", {.From = "state.a"}, "short_text", strict, ""},
      {"a source of another type", {.From = "state.a"}, "bool", lenient,
       "binding state.a has type short_text; expected bool"},
      {"a base source feeds a refined type when lenient", {.From = "state.a"}, "title", lenient,
       ""},
      {"but not when strict", {.From = "state.a"}, "title", strict,
       "binding state.a has type short_text; expected title"},
      {"a refined source widens to its base", {.From = "state.b"}, "short_text", strict, ""},
      {"a source that does not type", {.From = "event.value"}, "bool", lenient,
       "event is unavailable in event.value"},
      {"a literal of the type's shape", {.Value = json::Value(0)}, "quantity", lenient, ""},
      {"a literal breaking a constraint when strict", {.Value = json::Value(0)}, "quantity",
       strict, "invalid literal for quantity"},
      {"a valid literal when strict", {.Value = json::Value(3)}, "quantity", strict, ""},
      {"a literal of the wrong shape", {.Value = json::Value("x")}, "integer", lenient,
       "invalid literal for integer"},
      {"a null literal for a type without null", {}, "short_text", lenient,
       "invalid literal for short_text"},
      {"a literal for an unknown type", {.Value = json::Value(1)}, "nope", strict,
       "invalid literal for nope"},
      {"a tree is value-checked",
       {.Tree = std::make_shared<PortableValue>(Record({{"name", Literal(json::Value("n"))}}))},
       "person", strict, ""},
      {"a tree that fails",
       {.Tree = std::make_shared<PortableValue>(Record({}))}, "person", strict,
       "missing value field name"},
  };
  for (const BindingRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status =
        CheckPortableBinding(shop.execution(), row.binding, row.expected, row.typing, {});
    if (row.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(row.error));
    }
  }
}

TEST(CheckPortableArguments, NullsDefaultsAndUnknownNames) {
  Shop shop;
  const std::vector<Field>& save = *shop.document().Catalogue.Operations.at("shop.save").Input;
  const std::vector<Field>& home = *shop.document().Catalogue.Destinations.at("home").Parameters;
  const NameMap<json::Value>& defaults = *shop.document().Catalogue.Destinations.at("home").Defaults;
  const PortableBinding text{.Value = json::Value("1")};
  const PortableBinding null_tree{.Tree = std::make_shared<PortableValue>(Literal({}))};
  struct Row {
    std::string name;
    NameMap<PortableBinding> arguments;
    std::span<const Field> fields;
    const NameMap<json::Value>* defaults;
    std::string error;
  };
  const Row rows[] = {
      {"every required argument bound", {{"id", text}}, save, nullptr, ""},
      {"a nullable argument bound to null", {{"id", text}, {"note", {}}}, save, nullptr, ""},
      {"a nullable argument bound to a null tree", {{"id", text}, {"note", null_tree}}, save,
       nullptr, ""},
      {"a null for a field that is not nullable", {{"id", {}}}, save, nullptr,
       "invalid literal for short_text"},
      {"a literal of the wrong shape", {{"id", {.Value = json::Value(1)}}}, save, nullptr,
       "invalid literal for short_text"},
      {"an unknown argument first in byte order", {{"Zz", text}, {"id", text}}, save, nullptr,
       "unknown argument Zz"},
      {"an unknown argument with an empty name", {{"", text}}, save, nullptr,
       "unknown argument "},
      {"a required argument missing", {}, save, nullptr, "missing argument id"},
      {"a required navigation argument with a default", {}, home, &defaults, ""},
      {"a required navigation argument without defaults", {}, home, nullptr,
       "missing argument id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status status =
        CheckPortableArguments(shop.execution(), row.arguments, row.fields, row.defaults, {});
    if (row.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(row.error));
    }
  }
}

TEST(CheckPortableValue, RecordsListsAndKinds) {
  Shop shop;
  const PortableValue name = Literal(json::Value("n"));
  struct Row {
    std::string name;
    std::optional<PortableValue> value;
    std::string expected;
    std::string error;
  };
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
    const Status status =
        CheckPortableValue(shop.execution(), row.value ? &*row.value : nullptr, row.expected,
                           PortableTyping::kLenient, {});
    if (row.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(row.error));
    }
  }
}

// A state initializer as the execution check takes it: the source rule, then the value check
// against the state's type, lenient, in the empty scope.
Status CheckInitializer(const PortableExecution& execution, const PortableValue& value,
                        std::string_view type) {
  VORN_TRY(CheckPortableInitializerSource(execution, value), "");
  return CheckPortableValue(execution, &value, type, PortableTyping::kLenient, {});
}

TEST(CheckPortableInitializerSource, ReadsOnlyContextAndEarlierStates) {
  Shop shop;
  shop.execution().EarlierStates = {"a", "count"};
  struct Row {
    std::string name;
    PortableValue value;
    std::string type;
    std::string error;
  };
  const std::string rule = "initializer requires context or earlier state: ";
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
    if (row.error.empty()) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, ErrorIs(row.error));
    }
  }
}

}  // namespace
}  // namespace vorn::viewdocument
