/*
 * Checks the schema builder, its constraint step and the conversion to Go values. CaseRegistry
 * supplies the built-ins plus types made for single rules; the golden test dumps a schema for each
 * registered identifier, and the table tests compare encoded JSON. That JSON writes 1.0 and the
 * integer 1 alike, so number kinds are checked through the dump, which prints kind names, or by
 * comparing Dynamic values. The recursion tests use small registries of their own to reach the
 * depth and node limits.
 */
#include "app/methodtransport/protocol/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::protocol {
namespace {

using typecontract::Constraint;
using typecontract::Dynamic;
using typecontract::Field;
using typecontract::Registry;
using typecontract::Type;
using ::vorn::testing::ErrorIs;

const std::filesystem::path kTestdata = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";

// One value per line, each scalar with the name of its kind ("int64 0", "float64 120"), so a
// golden shows where an integer became a float.
void AppendDump(std::string& out, const Dynamic& value, int indent) {
  // The caller has already written the key or dash, so the value starts on the current line and
  // the pad serves the nested lines alone. A map holding maxLength 120.0 at indent 0 gives "map",
  // then "  maxLength: float64 120".
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (const Dynamic::Map* map = value.IfMap()) {
    out += map->empty() ? "map {}\n" : "map\n";
    for (const auto& [key, member] : *map) {
      out += pad + "  " + key + ": ";
      AppendDump(out, member, indent + 1);
    }
    return;
  }
  if (const Dynamic::List* list = value.IfList()) {
    out += list->empty() ? "list []\n" : "list\n";
    for (const Dynamic& item : *list) {
      out += pad + "  - ";
      AppendDump(out, item, indent + 1);
    }
    return;
  }
  const Expected<std::string> text = value.Encode();
  out += std::string(typecontract::KindName(value.kind())) + " " +
         (text ? *text : "(" + text.error().message() + ")") + "\n";
}

std::string Dump(const Expected<Dynamic::Map>& schema) {
  if (!schema) return "error: " + schema.error().message() + "\n";
  std::string out;
  AppendDump(out, Dynamic(*schema), 0);
  return out;
}

Type Simple(std::string id, std::string base, std::vector<Constraint> constraints = {}) {
  return Type{.ID = std::move(id),
              .Kind = "simple",
              .Base = std::move(base),
              .Constraints = std::move(constraints)};
}

// Also builds "required", whose value ApplySchemaConstraints does not read; the cases pass 0.
Constraint Bound(std::string kind, double value) {
  return Constraint{.Kind = std::move(kind), .Value = value};
}

// The registry of the cases below: the built-ins and the types the rules are about.
Registry CaseRegistry() {
  Registry r = typecontract::Builtins();
  // title caps the length at 200. short_title lowers it to 120 and adds a minimum of 3, while
  // long_title asks for 300 and keeps 200 because the looser bound loses.
  r.Put(Simple("title", "short_text", {Bound("max-length", 200)}));
  r.Put(Simple("short_title", "title", {Bound("max-length", 120), Bound("min-length", 3)}));
  r.Put(Simple("long_title", "title", {Bound("max-length", 300)}));
  r.Put(Simple("name", "short_text", {Bound("required", 0)}));
  // Field a is listed under "required" through the field's flag; its type plain has no
  // constraints, so its schema gets no minLength. named_pair below differs in using name, whose
  // "required" constraint adds minLength 1.
  r.Put(Type{.ID = "pair",
             .Kind = "object",
             .Fields = {Field{.Name = "a", .Type = "plain", .Required = true},
                        Field{.Name = "b", .Type = "bool", .Nullable = true}}});
  r.Put(Type{.ID = "plain", .Kind = "short_text"});
  r.Put(Type{.ID = "named_pair",
             .Kind = "object",
             .Fields = {Field{.Name = "a", .Type = "name", .Required = true},
                        Field{.Name = "b", .Type = "bool", .Nullable = true}}});
  r.Put(Type{.ID = "none", .Kind = "enum"});
  // The second pair of bounds is looser, so the result keeps minItems 1 and maxItems 5. The items
  // come from title and carry its maxLength of 200.
  r.Put(Type{.ID = "tags",
             .Kind = "list",
             .ElementType = "title",
             .Constraints = {Bound("min-items", 1), Bound("max-items", 5), Bound("min-items", 0),
                             Bound("max-items", 9)}});
  // Kind bool under an identifier that SimpleTypeName does not list, which yields "string".
  r.Put(Type{.ID = "flag", .Kind = "bool"});
  // The two bounds end up as minimum 0 and maximum 1000000; the comparison between a and b and the
  // unknown kind match no rule and change nothing.
  r.Put(Type{.ID = "price",
             .Kind = "simple",
             .Base = "number",
             .Constraints = {Bound("min-value", 0), Bound("max-value", 1e6),
                             Constraint{.Kind = "less-or-equal", .Left = "a", .Right = "b"},
                             Bound("unknown-kind", 3)}});
  // The bound lands on the root map as minimum 5.0 beside the document's own keywords, and
  // "required" does nothing since the root's type is "object".
  r.Put(Type{.ID = "document",
             .Kind = "simple",
             .Base = "block_content",
             .Constraints = {Bound("required", 0), Bound("min-value", 5)}});
  // The nullable list is wrapped in "anyOf", and missing.type, which is not registered, becomes a
  // string. With no required field the "required" list is empty.
  r.Put(Type{.ID = "optional_items",
             .Kind = "object",
             .Fields = {Field{.Name = "items", .Type = "tags", .Nullable = true},
                        Field{.Name = "note", .Type = "missing.type"}}});
  return r;
}

TEST(Schema, CasesMatchReviewedDump) {
  const Registry registry = CaseRegistry();
  std::vector<std::string> ids;
  for (const auto& [id, type] : registry.types()) ids.push_back(id);
  // Identifiers no type has: the identifier rule alone decides.
  for (const char* missing : {"bool", "number", "integer", "quantity", "stock_quantity", "date",
                              "missing.type"}) {
    // The prefix marks entries to be looked up in the empty registry and keeps their headings
    // apart from registered types of the same name.
    ids.push_back(std::string("(missing) ") + missing);
  }
  const Registry empty;
  std::string out;
  for (const std::string& entry : ids) {
    const bool missing = entry.starts_with("(missing) ");
    const std::string id = missing ? entry.substr(10) : entry;
    out += "== " + entry + "\n" + Dump(Schema(missing ? empty : registry, id, 0)) + "\n";
  }
  ::vorn::testing::ExpectGolden(kTestdata, "schema_cases.txt", out);
}

TEST(Schema, RuleCases) {
  const Registry registry = CaseRegistry();
  Registry own;
  // The kind says short_text, yet the identifier quantity makes the schema an integer; without the
  // built-in's constraint there is no minimum.
  own.Put(Type{.ID = "quantity", .Kind = "short_text"});
  own.Put(Type{.ID = "date", .Kind = "date"});
  const struct {
    std::string name;
    const Registry* registry;
    std::string id;
    // Compared as text, so the keys must stand in the order Encode writes them, which is
    // alphabetical here, without spaces.
    std::string want;  // the schema's JSON
  } cases[] = {
      {"quantity without base or constraints", &own, "quantity", R"({"type":"integer"})"},
      {"date", &own, "date", R"({"type":"string"})"},
      {"the built-in quantity", &registry, "quantity", R"({"minimum":1,"type":"integer"})"},
      {"a bool kind under another identifier", &registry, "flag", R"({"type":"string"})"},
      {"tighter bound of the derived type", &registry, "short_title",
       R"({"maxLength":120,"minLength":3,"type":"string"})"},
      {"looser bound of the derived type", &registry, "long_title",
       R"({"maxLength":200,"type":"string"})"},
      {"nullable and required fields", &registry, "pair",
       R"({"additionalProperties":false,"properties":{"a":{"type":"string"},)"
       R"("b":{"anyOf":[{"type":"boolean"},{"type":"null"}]}},"required":["a"],)"
       R"("type":"object"})"},
      {"a required field type", &registry, "named_pair",
       R"({"additionalProperties":false,"properties":{"a":{"minLength":1,"type":"string"},)"
       R"("b":{"anyOf":[{"type":"boolean"},{"type":"null"}]}},"required":["a"],)"
       R"("type":"object"})"},
      {"empty enum", &registry, "none", R"({"enum":[],"type":"string"})"},
      {"json without native validation", &registry, "json_value", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<Dynamic::Map> schema = Schema(*c.registry, c.id, 0);
    ASSERT_TRUE(schema.has_value()) << schema.error().message();
    EXPECT_EQ(Dynamic(*schema).Encode().value_or("(not encoded)"), c.want);
  }
}

TEST(Schema, KeepsIntegersAndFloatsApart) {
  const Registry registry = CaseRegistry();
  const Expected<Dynamic::Map> quantity = Schema(registry, "quantity", 0);
  ASSERT_TRUE(quantity.has_value());
  // The built-in minimum comes from a constraint and is a float64. The second check shows that
  // equality also compares the kind, without which the first would accept an integer.
  EXPECT_EQ(quantity->at("minimum"), Dynamic(1.0));
  EXPECT_NE(quantity->at("minimum"), Dynamic(std::int64_t{1}));
  const Expected<Dynamic::Map> document = Schema(registry, "block_content", 0);
  ASSERT_TRUE(document.has_value());
  const Dynamic& time = document->at("properties").IfMap()->at("time");
  EXPECT_EQ(time.Find("minimum")->kind(), Dynamic::Kind::kInt64);
}

// Go holds a schema with the kinds Schema gives its values: integers stay ints, floats
// float64s, lists of texts []string and lists of schemas []map[string]interface{}.
TEST(SchemaGoMap, KeepsTheKindOfEveryValue) {
  const Dynamic::Map schema{
      {"type", Dynamic("object")},
      {"minimum", Dynamic(std::int64_t{0})},
      {"maxLength", Dynamic(120.0)},
      {"additionalProperties", Dynamic(false)},
      {"required", Dynamic::List{Dynamic("text")}},
      {"enum", Dynamic::List{}},
      {"properties", Dynamic::Map{{"note", Dynamic::Map{{"anyOf", Dynamic::List{
          Dynamic::Map{{"type", Dynamic("string")}}, Dynamic::Map{{"type", Dynamic("null")}}}}}}}},
      {"mixed", Dynamic::List{Dynamic("a"), Dynamic(std::int64_t{1})}},
      {"nothing", Dynamic()},
  };
  const gotemplate::ValueMap got = SchemaGoMap(schema);
  struct Case {
    std::string key;
    std::string type;
  };
  // The first item alone does not settle a list's type: "mixed" starts with text, but its integer
  // makes it []interface{}, while the empty "enum" counts as texts.
  const std::vector<Case> cases = {
      {"type", "string"},
      {"minimum", "int"},
      {"maxLength", "float64"},
      {"additionalProperties", "bool"},
      {"required", "[]string"},
      {"enum", "[]string"},
      {"properties", "map[string]interface {}"},
      {"mixed", "[]interface {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(got.contains(c.key));
    // A nil interface has no type, so this guards the dereference below; "nothing" is left out of
    // the table for that reason and checked on its own.
    ASSERT_NE(got.at(c.key).type(), nullptr);
    EXPECT_EQ(got.at(c.key).type()->Name(), c.type);
  }
  EXPECT_EQ(got.at("minimum").AsInt(), 0);
  EXPECT_EQ(got.at("maxLength").AsFloat(), 120.0);
  EXPECT_EQ(got.at("nothing").type(), nullptr);
  const std::optional<gotemplate::Value> note =
      got.at("properties").MapFind(gotemplate::Value::String("note"));
  ASSERT_TRUE(note.has_value());
  const std::optional<gotemplate::Value> any_of =
      note->Concrete().MapFind(gotemplate::Value::String("anyOf"));
  ASSERT_TRUE(any_of.has_value());
  EXPECT_EQ(any_of->Concrete().type()->Name(), "[]map[string]interface {}");
  EXPECT_EQ(any_of->Concrete().Len(), 2u);
}

TEST(Schema, SelfReferenceEndsInAnEmptyMapAfter41Levels) {
  Registry registry;
  registry.Put(Type{.ID = "node",
                    .Kind = "object",
                    .Fields = {Field{.Name = "next", .Type = "node"}}});
  const Expected<Dynamic::Map> schema = Schema(registry, "node", 0);
  ASSERT_TRUE(schema.has_value());
  int levels = 0;
  const Dynamic::Map* level = &*schema;
  // Follows "next" down to the empty map that marks the cut-off. Depths 0 to 40 give an object,
  // which makes 41 levels.
  while (!level->empty()) {
    ASSERT_EQ(*level->at("type").IfText(), "object") << "level " << levels;
    ++levels;
    level = level->at("properties").IfMap()->at("next").IfMap();
    ASSERT_NE(level, nullptr);
  }
  EXPECT_EQ(levels, 41);
  EXPECT_TRUE(Schema(registry, "node", 41)->empty());
  // Depth 40 is the last to get a shape; its field is asked for at 41 and comes back empty.
  EXPECT_EQ(Schema(registry, "node", 40)->at("properties").IfMap()->at("next"),
            Dynamic(Dynamic::Map{}));
}

TEST(Schema, BaseChainsCountAsLevels) {
  // A chain of 60 simple types: the walk stops after 41 of them with an empty map, to which
  // the constraints of the types above it still apply.
  Registry registry;
  // t0 to t40 sit at depths 0 to 40 and t41 is cut off. Constraints apply from the inside out: t40
  // sets 960 on the empty map, then t39 with 961 up to t0 with 1000 are looser and change nothing.
  // No "type" appears because the walk does not reach the end of the chain.
  for (int i = 0; i < 60; ++i) {
    registry.Put(Simple("t" + std::to_string(i), "t" + std::to_string(i + 1),
                        {Bound("max-length", 1000 - i)}));
  }
  const Expected<Dynamic::Map> schema = Schema(registry, "t0", 0);
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(Dynamic(*schema).Encode().value_or(""), R"({"maxLength":960})");
}

TEST(Schema, BranchingSelfReferenceIsTooLarge) {
  Registry registry;
  registry.Put(Type{.ID = "tree",
                    .Kind = "object",
                    .Fields = {Field{.Name = "left", .Type = "tree"},
                               Field{.Name = "right", .Type = "tree"}}});
  // From depth 0 the full tree would have 2^41 - 1 schemas, so the count passes 10000. From depth
  // 30 there are eleven levels, 30 to 40, or 2^11 - 1 = 2047 schemas, as the empty maps at 41 are
  // not counted.
  EXPECT_THAT(Schema(registry, "tree", 0),
              ErrorIs("JSON Schema of tree too large (over 10000 schemas)"));
  // Near the depth bound the same type is small enough.
  EXPECT_TRUE(Schema(registry, "tree", 30).has_value());
}

TEST(ApplySchemaConstraints, Rules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string name;
    // The schema before the constraints run. A float such as 2.0 can be tightened, while an
    // integer or text is overwritten whatever its size.
    Dynamic::Map shape;
    std::vector<Constraint> constraints;
    std::string want;
  } cases[] = {
      {"a bound replaces an integer", Dynamic::Map{{"minimum", Dynamic(std::int64_t{7})}},
       {Bound("min-value", 2)}, R"({"minimum":2})"},
      {"a bound replaces text", Dynamic::Map{{"maxLength", Dynamic("9")}},
       {Bound("max-length", 20)}, R"({"maxLength":20})"},
      {"a larger lower bound wins", Dynamic::Map{{"minItems", Dynamic(2.0)}},
       {Bound("min-items", 3), Bound("min-items", 1)}, R"({"minItems":3})"},
      {"a smaller upper bound wins", Dynamic::Map{{"maximum", Dynamic(2.0)}},
       {Bound("max-value", 3), Bound("max-value", -1.5)}, R"({"maximum":-1.5})"},
      {"required on a string", Dynamic::Map{{"type", Dynamic("string")}},
       {Bound("required", 0)}, R"({"minLength":1,"type":"string"})"},
      {"required raises a small minimum length",
       Dynamic::Map{{"type", Dynamic("string")}, {"minLength", Dynamic(0.5)}},
       {Bound("required", 0)}, R"({"minLength":1,"type":"string"})"},
      {"required keeps a larger minimum length",
       Dynamic::Map{{"type", Dynamic("string")}, {"minLength", Dynamic(3.0)}},
       {Bound("required", 0)}, R"({"minLength":3,"type":"string"})"},
      {"required replaces an integer minimum length",
       Dynamic::Map{{"type", Dynamic("string")}, {"minLength", Dynamic(std::int64_t{5})}},
       {Bound("required", 0)}, R"({"minLength":1,"type":"string"})"},
      {"required then a smaller minimum length", Dynamic::Map{{"type", Dynamic("string")}},
       {Bound("required", 0), Bound("min-length", 0.5)}, R"({"minLength":1,"type":"string"})"},
      {"required on an integer", Dynamic::Map{{"type", Dynamic("integer")}},
       {Bound("required", 0)}, R"({"type":"integer"})"},
      {"required without a type", Dynamic::Map{}, {Bound("required", 0)}, "{}"},
      {"other kinds change nothing", Dynamic::Map{},
       {Constraint{.Kind = "less-or-equal", .Left = "a", .Right = "b"}, Bound("MIN-VALUE", 1)},
       "{}"},
      {"a NaN bound does not replace a float", Dynamic::Map{{"minimum", Dynamic(1.0)}},
       {Bound("min-value", nan)}, R"({"minimum":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case table is const and the constraints edit the map in place, so they work on a copy.
    Dynamic::Map schema = c.shape;
    ApplySchemaConstraints(schema, Type{.Constraints = c.constraints});
    EXPECT_EQ(Dynamic(schema).Encode().value_or("(not encoded)"), c.want);
  }
}

}  // namespace
}  // namespace vorn::protocol
