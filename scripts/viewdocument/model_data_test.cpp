/*
 * Runs the two validators over small records built in memory and compares each result with success
 * or with the exact message of the failure. Short builders make the type declarations, parse JSON
 * text into values and generate inputs of a chosen size, so that a limit can be tried at its last
 * allowed count and one past it. Tables of cases then go through one shared comparison, in which
 * an empty expected message stands for success. The tests share no state, and the counter test
 * repeats a call to check that the count starts afresh.
 */
#include "scripts/viewdocument/model_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/syntax.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The flags are positional, so a relation has to spell out the required flag first: Field("b",
// "entity:b", false, true) is an optional relation to entity:b.
gentypes::ValueField Field(std::string name, std::string type, bool required = false,
                           bool relation = false) {
  return {
      .Name = std::move(name), .Type = std::move(type), .Required = required, .Relation = relation};
}

// Takes any kind unchecked, which lets a case pass one that the validator refuses, such as "enum".
// Fields and element stay empty unless given, so Type("T0", "extension") is already a complete
// declaration.
TypeDescription Type(std::string name, std::string kind,
                     std::vector<gentypes::ValueField> fields = {}, std::string element = "") {
  return {.Name = std::move(name),
          .Kind = std::move(kind),
          .Fields = std::move(fields),
          .ElementType = std::move(element)};
}

TypeDescription Object(std::string name, std::vector<gentypes::ValueField> fields) {
  return Type(std::move(name), "object", std::move(fields));
}

// An empty element goes through as it is; the case of a list without an element type depends on
// that.
TypeDescription List(std::string name, std::string element) {
  return Type(std::move(name), "list", {}, std::move(element));
}

// A builtin has to be declared in the record before a field or source can name it: without
// Builtin("short_text") a short_text field fails with unknown_model_type.
TypeDescription Builtin(std::string name) { return Type(std::move(name), "builtin"); }

// Text that Literal refuses marks the test as failed, with the text in the output, and gives a
// default value. The caller can then go on, and no Expected without a value is dereferenced.
json::Value Json(std::string_view text) {
  Expected<json::Value> value = Literal(text);
  EXPECT_THAT(value, IsOk()) << text;
  return value ? std::move(*value) : json::Value();
}

ModelData OneSource(std::vector<TypeDescription> types, std::string type, std::string value) {
  return {.Types = std::move(types),
          .Sources = {{.Name = "value", .Type = std::move(type), .Value = Json(value)}}};
}

// The names T0, T1 and so on never repeat, and an extension needs neither fields nor an element,
// so the number of types is the only thing that can fail.
std::vector<TypeDescription> ManyTypes(int count) {
  std::vector<TypeDescription> types;
  for (int i = 0; i < count; ++i) types.push_back(Type("T" + std::to_string(i), "extension"));
  return types;
}

// The sources all name the one declared type and hold a valid text, which leaves their number as
// the only possible fault.
ModelData ManySources(int count) {
  ModelData data{.Types = {Builtin("short_text")}};
  for (int i = 0; i < count; ++i) {
    data.Sources.push_back(
        {.Name = "s" + std::to_string(i), .Type = "short_text", .Value = json::Value("x")});
  }
  return data;
}

// The fields are optional and of type short_text, so a record using them must declare that builtin
// as well. The names f0, f1 and so on are also the keys that the counter test writes into its
// objects.
std::vector<gentypes::ValueField> ManyFields(int count) {
  std::vector<gentypes::ValueField> fields;
  for (int i = 0; i < count; ++i) fields.push_back(Field("f" + std::to_string(i), "short_text"));
  return fields;
}

// Repeats the item as raw JSON text: Items(3, "{}") gives "[{},{},{}]" and a count of 0 gives
// "[]". Nothing is parsed here, so a malformed item shows up only in Json.
std::string Items(int count, std::string_view item) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += item;
  }
  return text + "]";
}

// `want` empty: the status succeeds; otherwise it fails with exactly that message.
void ExpectStatus(const Status& status, const std::string& want) {
  if (want.empty()) {
    EXPECT_THAT(status, IsOk());
  } else {
    EXPECT_THAT(status, ErrorIs(want));
  }
}

struct DataCase {
  std::string name;
  ModelData data;
  std::string want;  // empty: valid
};

// A failed expectation does not end the loop, so one bad case hides none of the later ones; the
// trace adds the name of the case to its failure output.
void ExpectCases(const std::vector<DataCase>& cases) {
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStatus(ValidateModelData(&c.data), c.want);
  }
}

TEST(ValidateModelData, AbsentDataIsValid) { EXPECT_THAT(ValidateModelData(nullptr), IsOk()); }

TEST(ValidateModelData, TypesAndSources) {
  // Shared by the cases whose fields or sources are short_text. Leaving it out is a case of its
  // own, the unknown field type.
  const TypeDescription text = Builtin("short_text");
  // Two entities related to each other pass, while two objects with plain fields of each other
  // form a cycle: a relation is no edge of the reference graph, though its target must still be
  // declared. The kind decides about the name id, which is refused for an object and accepted for
  // a builtin. The source cases leave Value at its default, since they are to fail on a name or a
  // type.
  std::vector<DataCase> cases = {
      {"300 types", {.Types = ManyTypes(300)}, ""},
      {"301 types", {.Types = ManyTypes(301)}, "model_data_too_large"},
      {"50 sources", ManySources(50), ""},
      {"51 sources", ManySources(51), "model_data_too_large"},
      {"200 fields", {.Types = {text, Object("Wide", ManyFields(200))}}, ""},
      {"201 fields", {.Types = {text, Object("Wide", ManyFields(201))}}, "model_data_too_large"},
      {"entity and plain names",
       {.Types = {Object("entity:customer", {}), Object("Customer", {})}},
       ""},
      {"entity:9x", {.Types = {Object("entity:9x", {})}}, "invalid_model_type"},
      {"bare entity prefix", {.Types = {Object("entity:", {})}}, "invalid_model_type"},
      {"repeated name",
       {.Types = {Object("Customer", {}), Object("Customer", {})}},
       "invalid_model_type"},
      {"unknown kind", {.Types = {Type("Status", "enum")}}, "invalid_model_type"},
      {"builtin shadowed", {.Types = {Object("bool", {})}}, "builtin_model_type_shadowed"},
      {"snake name of ID shadowed", {.Types = {Object("id", {})}}, "builtin_model_type_shadowed"},
      {"snake name of ID as builtin", {.Types = {Builtin("id")}}, ""},
      {"unknown builtin", {.Types = {Builtin("widget")}}, "unknown_builtin_type"},
      {"relation outside an entity",
       {.Types = {Object("entity:a", {}), Object("Order", {Field("a", "entity:a", false, true)})}},
       "invalid_model_relation"},
      {"entities related both ways",
       {.Types = {Object("entity:a", {Field("b", "entity:b", false, true)}),
                  Object("entity:b", {Field("a", "entity:a", false, true)})}},
       ""},
      {"relation to an undeclared type",
       {.Types = {Object("entity:a", {Field("b", "entity:b", false, true)})}},
       "unknown_model_type"},
      {"repeated field",
       {.Types = {text, Object("A", {Field("a", "short_text"), Field("a", "short_text")})}},
       "invalid_model_field"},
      {"unknown field type",
       {.Types = {Object("A", {Field("a", "short_text")})}},
       "unknown_model_type"},
      {"list without element", {.Types = {List("L", "")}}, "unknown_model_type"},
      {"list of itself",
       {.Types = {List("L", "L")}},
       "model_type_cycle: value type cycle at \"L\""},
      {"objects in a cycle",
       {.Types = {Object("A", {Field("b", "B")}), Object("B", {Field("a", "A")})}},
       "model_type_cycle: value type cycle at \"A\""},
      {"source constructor",
       {.Types = {text}, .Sources = {{.Name = "constructor", .Type = "short_text"}}},
       "invalid_model_source"},
      {"source Name",
       {.Types = {text}, .Sources = {{.Name = "Name", .Type = "short_text"}}},
       "invalid_model_source"},
      {"repeated source",
       {.Types = {text},
        .Sources = {{.Name = "a", .Type = "short_text"}, {.Name = "a", .Type = "short_text"}}},
       "invalid_model_source"},
      {"source of an undeclared type",
       {.Sources = {{.Name = "a", .Type = "Order"}}},
       "unknown_model_type"},
  };
  // Each name goes into an otherwise valid short_text field, so the name is the only fault. The
  // first three are special property names in JavaScript; "Name" starts with a capital and "1st"
  // with a digit.
  for (const std::string_view name : {"constructor", "prototype", "__proto__", "Name", "1st"}) {
    cases.push_back({"field " + std::string(name),
                     {.Types = {text, Object("A", {Field(std::string(name), "short_text")})}},
                     "invalid_model_field"});
  }
  ExpectCases(cases);
}

TEST(ValidateModelData, SourceValues) {
  // title is required and count optional, and a list of Order runs the object checks on its items:
  // "[{}]" fails for the missing title. OneSource takes the types by value, so each case works on
  // its own copy.
  const std::vector<TypeDescription> order = {
      Builtin("short_text"), Builtin("quantity"),
      Object("Order", {Field("title", "short_text", true), Field("count", "quantity")}),
      List("Orders", "Order")};
  // Numbers count by value, so 1.0 is a valid quantity and 2.5 is not; 9223372036854775808 is one
  // more than a signed 64-bit integer can hold. Null passes as a source or an optional field but
  // not as a required field or list item. The object with both "extra" and a count of 0 has two
  // faults, and the expected invalid_model_scalar fixes the order: declared fields first,
  // undeclared keys after.
  const std::vector<DataCase> cases = {
      {"quantity 0", OneSource({Builtin("quantity")}, "quantity", "0"), "invalid_model_scalar"},
      {"quantity 2.5", OneSource({Builtin("quantity")}, "quantity", "2.5"), "invalid_model_scalar"},
      {"quantity 1", OneSource({Builtin("quantity")}, "quantity", "1"), ""},
      {"quantity 1.0", OneSource({Builtin("quantity")}, "quantity", "1.0"), ""},
      {"quantity 2^63", OneSource({Builtin("quantity")}, "quantity", "9223372036854775808"),
       "invalid_model_scalar"},
      {"quantity as text", OneSource({Builtin("quantity")}, "quantity", "\"1\""),
       "invalid_model_scalar"},
      {"stock_quantity 0", OneSource({Builtin("stock_quantity")}, "stock_quantity", "0"), ""},
      {"stock_quantity -1", OneSource({Builtin("stock_quantity")}, "stock_quantity", "-1"),
       "invalid_model_scalar"},
      {"bool true", OneSource({Builtin("bool")}, "bool", "true"), ""},
      {"bool as text", OneSource({Builtin("bool")}, "bool", "\"true\""), "invalid_model_scalar"},
      {"text as number", OneSource({Builtin("short_text")}, "short_text", "1"),
       "invalid_model_scalar"},
      {"image takes anything", OneSource({Builtin("image")}, "image", "{\"a\":[1]}"), ""},
      {"null for any type", OneSource({Builtin("bool")}, "bool", "null"), ""},
      {"extension unchecked", OneSource({Type("X", "extension")}, "X", "[1,{}]"), ""},
      {"order", OneSource(order, "Order", R"({"title":"a","count":2})"), ""},
      {"order not an object", OneSource(order, "Order", "[]"), "expected_model_object"},
      {"required field missing", OneSource(order, "Order", R"({"count":2})"),
       "required_model_field"},
      {"required field null", OneSource(order, "Order", R"({"title":null})"),
       "required_model_field"},
      {"optional field null", OneSource(order, "Order", R"({"title":"a","count":null})"), ""},
      {"undeclared key", OneSource(order, "Order", R"({"title":"a","extra":1})"),
       "unknown_model_field"},
      {"field fault before undeclared key",
       OneSource(order, "Order", R"({"extra":1,"title":"a","count":0})"), "invalid_model_scalar"},
      {"100 list items", OneSource(order, "Orders", Items(100, R"({"title":"a"})")), ""},
      {"101 list items", OneSource(order, "Orders", Items(101, R"({"title":"a"})")),
       "invalid_model_list"},
      {"list not an array", OneSource(order, "Orders", "{}"), "invalid_model_list"},
      {"null list item", OneSource(order, "Orders", "[null]"), "null_model_list_element"},
      {"bad list item", OneSource(order, "Orders", "[{}]"), "required_model_field"},
  };
  ExpectCases(cases);
}

// One list of 100 objects of n text fields costs 1 + 100 + 100 * n value checks.
TEST(ValidateModelData, OneCheckCounterPerCall) {
  // The keys written here have to match the names from ManyFields. A differing key would fail as
  // unknown_model_field and the test would no longer be about the count.
  auto data = [](int fields, int sources) {
    std::string object = "{";
    for (int i = 0; i < fields; ++i) {
      // Every field but the first brings its own comma, so two fields give {"f0":"x","f1":"x"}.
      object += (i > 0 ? ",\"f" : "\"f") + std::to_string(i) + "\":\"x\"";
    }
    object += "}";
    ModelData model{
        .Types = {Builtin("short_text"), Object("Row", ManyFields(fields)), List("Rows", "Row")}};
    for (int i = 0; i < sources; ++i) {
      model.Sources.push_back(
          {.Name = "s" + std::to_string(i), .Type = "Rows", .Value = Json(Items(100, object))});
    }
    return model;
  };
  // One more field per row costs 100 more checks, so 98 fields are the most that fit: 1 + 100 +
  // 9,800 is within 10,000, while 99 fields give 1 + 100 + 9,900, one too many.
  const ModelData at_limit = data(98, 1);  // 9,901 checks
  EXPECT_THAT(ValidateModelData(&at_limit), IsOk());
  const ModelData over = data(99, 1);  // 10,001 checks
  EXPECT_THAT(ValidateModelData(&over), ErrorIs("model_data_too_large"));
  // Either source alone costs 1 + 100 + 4,900 checks and would pass. The failure shows that the
  // count carries on from the first source to the second.
  const ModelData split = data(49, 2);  // 2 * 5,001 checks
  EXPECT_THAT(ValidateModelData(&split), ErrorIs("model_data_too_large"));
  // The same 5,001 checks run in two calls and both pass; a counter kept between calls would reach
  // 10,002, as in the record above.
  const ModelData again = data(49, 1);
  EXPECT_THAT(ValidateModelData(&again), IsOk());
  EXPECT_THAT(ValidateModelData(&again), IsOk());
}

TEST(ValidateModelBindings, TargetsAndPaths) {
  struct Case {
    std::string node_type;
    std::string bindings;
    std::string want;  // empty: valid
  };
  std::string segments_40 = "$";
  // The loop starts at 1 because "$" is itself a segment: 39 times ".a" makes 40 segments in 79
  // bytes. One more ".a" therefore breaks the segment limit alone, far below the byte limit.
  for (int i = 1; i < 40; ++i) segments_40 += ".a";
  // "$." and 998 letters make exactly 1,000 bytes in only two segments, so one more letter breaks
  // the byte limit alone.
  const std::string long_path = "$." + std::string(998, 'a');
  // Four entries on an image get as far as the target "a", which it does not offer; a fifth entry
  // changes the error to invalid_model_bindings, so the size is judged before any target. Offers
  // differ by node type: value suits input and pagination but not button, records suits card-grid
  // but not input. The path "$..name" is refused for the empty segment between its dots.
  const std::vector<Case> cases = {
      {"text", "{}", ""},
      {"text", "[]", "invalid_model_bindings"},
      {"text", "\"$\"", "invalid_model_bindings"},
      {"image", R"({"text":"$","src":"$","a":"$","b":"$"})", "invalid_model_binding_target"},
      {"image", R"({"text":"$","src":"$","a":"$","b":"$","c":"$"})", "invalid_model_bindings"},
      {"text", R"({"src":"$"})", "invalid_model_binding_target"},
      {"image", R"({"src":"$.url"})", ""},
      {"input", R"({"value":"item.name","text":"$"})", ""},
      {"pagination", R"({"value":"$"})", ""},
      {"button", R"({"value":"$"})", "invalid_model_binding_target"},
      {"card-grid", R"({"records":"$.rows"})", ""},
      {"input", R"({"records":"$.rows"})", "invalid_model_binding_target"},
      {"text", R"({"text":"$"})", ""},
      {"text", R"({"text":"item"})", ""},
      {"text", R"({"text":"$.customer.name"})", ""},
      {"text", R"({"text":"data.name"})", "invalid_model_binding_path"},
      {"text", R"({"text":"$.Name"})", "invalid_model_binding_path"},
      {"text", R"({"text":"$..name"})", "invalid_model_binding_path"},
      {"text", R"({"text":"$.constructor"})", "invalid_model_binding_path"},
      {"text", R"({"text":""})", "invalid_model_binding_path"},
      {"text", R"({"text":1})", "invalid_model_binding_path"},
      {"text", "{\"text\":\"" + segments_40 + "\"}", ""},
      {"text", "{\"text\":\"" + segments_40 + ".a\"}", "invalid_model_binding_path"},
      {"text", "{\"text\":\"" + long_path + "\"}", ""},
      {"text", "{\"text\":\"" + long_path + "a\"}", "invalid_model_binding_path"},
  };
  for (const Case& c : cases) {
    // Cut to 80 bytes, as the bindings of the long path cases run to over 1,000.
    SCOPED_TRACE(c.node_type + " " + c.bindings.substr(0, 80));
    // The bindings go in as the second argument, not as a property of the node, so an ID and a
    // type are enough.
    const Node node{.ID = "n", .Type = c.node_type};
    ExpectStatus(ValidateModelBindings(node, Json(c.bindings)), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
