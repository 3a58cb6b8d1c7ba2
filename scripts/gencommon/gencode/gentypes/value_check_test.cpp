/*
 * Tests the three value checks from the inside out: a single definition, a bare reference graph,
 * and a table of types that goes through both. Small builders make fields, objects, chains and
 * types, so that each case shows only what matters to it. Results are compared as message text,
 * with an empty string standing for success. The limits are tested on both sides: 200 and 201
 * fields, chains of 41 and 42 types.
 */
#include "scripts/gencommon/gencode/gentypes/value_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scripts/gencommon/gencode/gencomm/name.h"
#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

// The default type is a well-formed name, so a case that gives only a field name tests that name
// alone.
ValueField F(std::string name, std::string type = "short_text") {
  return ValueField{.Name = std::move(name), .Type = std::move(type)};
}

ValueDefinition Object(std::vector<ValueField> fields) {
  return ValueDefinition{.Kind = "object", .Fields = std::move(fields)};
}

// Gives f0, f1 and so on, names that stay distinct once reduced to letters and digits, so only the
// count can make an object of them fail.
std::vector<ValueField> Fields(std::size_t n) {
  std::vector<ValueField> fields;
  for (std::size_t i = 0; i < n; ++i) fields.push_back(F("f" + std::to_string(i)));
  return fields;
}

// The message of a failed status, or "" when it passed.
std::string Message(const Status& status) { return status ? "" : status.error().message(); }

// Where several fields are given, the fault is in the last one, which shows that the earlier ones
// passed and that the message names the right field. The name with a tab must appear escaped in
// the message.
TEST(ValidateValueDefinition, ChecksKindFieldsAndNames) {
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
  // digits of 200 would become part of \x93.
  const std::string kCount = "object requires 1\xE2\x80\x93" "200 fields";
  ValueField relation = F("owner");
  // Name and type are both well formed, so the flag alone makes this field invalid.
  relation.Relation = true;
  const struct {
    std::string name;
    // Empty for the case that passes a null pointer to the check.
    std::optional<ValueDefinition> definition;
    std::string want;  // empty when the definition passes
  } cases[] = {
      {"no definition", std::nullopt, ""},
      {"list", ValueDefinition{.Kind = "list", .ElementType = "money"}, ""},
      {"list element with a digit and underscore",
       ValueDefinition{.Kind = "list", .ElementType = "a_1"}, ""},
      {"list without element", ValueDefinition{.Kind = "list"}, "invalid list element type"},
      {"list element with a capital", ValueDefinition{.Kind = "list", .ElementType = "Money"},
       "invalid list element type"},
      {"list with fields",
       ValueDefinition{.Kind = "list", .Fields = {F("a")}, .ElementType = "money"},
       "invalid list element type"},
      {"empty object", Object({}), kCount},
      {"200 fields", Object(Fields(200)), ""},
      {"201 fields", Object(Fields(201)), kCount},
      {"object with an element type",
       ValueDefinition{.Kind = "object", .Fields = {F("a")}, .ElementType = "money"}, kCount},
      {"field named constructor", Object({F("constructor")}),
       "invalid value field \"constructor\""},
      {"field named prototype", Object({F("a"), F("prototype")}),
       "invalid value field \"prototype\""},
      {"type with a capital", Object({F("a", "Money")}), "invalid value field \"a\""},
      {"empty type", Object({F("a", "")}), "invalid value field \"a\""},
      {"name starting with a digit", Object({F("1a")}), "invalid value field \"1a\""},
      {"name starting with an underscore", Object({F("_a")}), "invalid value field \"_a\""},
      {"name quoted as Go quotes it", Object({F("a\tb")}), "invalid value field \"a\\tb\""},
      {"relation", Object({relation}), "invalid value field \"owner\""},
      {"names that collide without separators", Object({F("first_name"), F("firstname")}),
       "duplicate value field \"firstname\""},
      {"distinct names", Object({F("first_name"), F("last_name"), F("a1")}), ""},
      {"empty kind", ValueDefinition{}, "invalid value type kind"},
      {"unknown kind", ValueDefinition{.Kind = "map"}, "invalid value type kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ValueDefinition* definition = c.definition ? &*c.definition : nullptr;
    const Status got = ValidateValueDefinition(definition);
    EXPECT_EQ(Message(got), c.want);
    // The code is checked for failures only, as a passing status has no error to inspect.
    if (!c.want.empty()) {
      EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
    }
  }
}

// A chain of `n` types t0 -> t1 -> ... -> t(n-1).
ValueGraph Chain(int n) {
  ValueGraph graph;
  for (int i = 0; i < n; ++i) {
    // Numbering starts at 100 so that all names have three digits and byte order equals chain
    // order. The walk then starts at the head, t100, and meets the whole chain in one descent.
    std::vector<std::string>& references = graph["t" + std::to_string(100 + i)];
    // The last type gets no reference, but the lookup above has already made it a node.
    if (i + 1 < n) references.push_back("t" + std::to_string(101 + i));
  }
  return graph;
}

// In the chain of 41 types the last one, t140, sits at level 40 and passes; with 42 types, t141
// sits at level 41 and fails. The diamond and the repeated references reach a name twice without a
// cycle, since that name is finished and off the path by the second time.
TEST(ValidateValueGraph, FindsUnknownNamesCyclesAndDeepChains) {
  const struct {
    std::string name;
    ValueGraph graph;
    std::string want;
  } cases[] = {
      {"empty graph", {}, ""},
      {"repeated references", {{"a", {"b", "b"}}, {"b", {}}}, ""},
      {"unknown reference", {{"a", {"b", "nosuch"}}, {"b", {}}},
       "unknown value type \"nosuch\""},
      {"self reference", {{"a", {"a"}}}, "value type cycle at \"a\""},
      {"two types referring to each other", {{"a", {"b"}}, {"b", {"a"}}},
       "value type cycle at \"a\""},
      {"cycle below an acyclic start", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}},
       "value type cycle at \"b\""},
      {"diamond", {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}}, ""},
      {"chain of 41 types", Chain(41), ""},
      {"chain of 42 types", Chain(42), "value type nesting exceeds 40 at \"t141\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Message(ValidateValueGraph(c.graph)), c.want);
  }
}

TEST(ValidateValueGraph, MemoisedDepthCountsFromAShallowerStart) {
  // Walking from a, the chain below z (depth 30) is memoised; from y it is reached at level
  // 11, so 11 + 30 exceeds the bound at the memoised name.
  ValueGraph graph = Chain(31);  // t100 .. t130, t100 has depth 30
  // Sorts before the t and y names, so the walk starts here and has finished t100 by the time it
  // comes to y.
  graph["a"] = {"t100"};
  // Pointers to the values of a std::map survive insertions, so `previous` stays valid while
  // further nodes are added.
  std::vector<std::string>* previous = &graph["y"];
  for (int i = 0; i < 10; ++i) {
    const std::string name = "y" + std::to_string(i);
    previous->push_back(name);
    previous = &graph[name];
  }
  // Now y is at level 0, y0 at 1, y9 at 10 and t100 at 11. Without the remembered depth the walk
  // would go on down and name t130, at level 41, instead.
  previous->push_back("t100");
  EXPECT_EQ(Message(ValidateValueGraph(graph)), "value type nesting exceeds 40 at \"t100\"");
}

TEST(ValidateValueGraph, DeepChainsAreCheckedInLinearSteps) {
  // 2000 names in ten parallel chains each merging into the next: a walk without the memo
  // would visit exponentially many paths.
  ValueGraph graph;
  // Every name refers to all ten names of the next level, so one name at the top has 10^29 paths
  // below it. The longest chain has 29 references, well under the limit, so the graph must pass.
  for (int level = 0; level < 30; ++level) {
    for (int lane = 0; lane < 10; ++lane) {
      std::vector<std::string>& references =
          graph["n" + std::to_string(level) + "_" + std::to_string(lane)];
      // Skipped only after the lookup above has created the node; without it the references from
      // the level before would be unknown names.
      if (level + 1 == 30) continue;
      for (int next = 0; next < 10; ++next) {
        references.push_back("n" + std::to_string(level + 1) + "_" + std::to_string(next));
      }
    }
  }
  EXPECT_THAT(ValidateValueGraph(graph), IsOk());
}

Type ValueType(std::string name, ValueDefinition definition) {
  return Type{.Name = gencomm::NameFromUnderscore(name),
              .Value = std::make_shared<ValueDefinition>(std::move(definition))};
}

// Has an extension but no value definition, so in the graph it is a node that refers to nothing.
Type PlainType(std::string name) {
  return Type{.Name = gencomm::NameFromUnderscore(name),
              .Extension = std::make_shared<TypeExtension>()};
}

// A faulty definition is reported with the name of its type in front, while graph faults carry
// only the name being visited. The type "state" comes from the model itself, whereas money, id and
// created_at are found among the built-ins.
TEST(ValidateValueTypes, ChecksDefinitionsThenTheGraph) {
  const struct {
    std::string name;
    std::vector<Type> types;
    std::string want;
  } cases[] = {
      {"no types", {}, ""},
      {"built-in money and a model enumeration",
       {ValueType("price", Object({F("amount", "money"), F("status", "state")})),
        PlainType("state")},
       ""},
      {"built-in by snake name and by key",
       {ValueType("ref", Object({F("a", "id")})),
        ValueType("refs", ValueDefinition{.Kind = "list", .ElementType = "created_at"})},
       ""},
      {"definition failure names the type",
       {ValueType("address", Object({F("first_name"), F("firstname")}))},
       "address: duplicate value field \"firstname\""},
      {"unknown field type",
       {ValueType("address", Object({F("street", "nosuch")}))},
       "unknown value type \"nosuch\""},
      {"two objects referring to each other",
       {ValueType("a", Object({F("b", "b")})), ValueType("b", Object({F("a", "a")}))},
       "value type cycle at \"a\""},
      {"list of itself",
       {ValueType("items", ValueDefinition{.Kind = "list", .ElementType = "items"})},
       "value type cycle at \"items\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeTable types;
    // Keyed by the snake case name, the form in which fields and elements refer to a type.
    for (const Type& type : c.types) types.emplace(type.Name.SnakeCase, type);
    EXPECT_EQ(Message(ValidateValueTypes(types)), c.want);
  }
}

TEST(ValidateValueTypes, ABuiltinReferenceCountsAsOneStep) {
  // v100 -> ... -> v139 -> money: 40 value types and the built-in make a chain of 41.
  const auto chain = [](int n) {
    TypeTable types;
    for (int i = 0; i < n; ++i) {
      // The last type refers to the built-in, which is not in the table and has to be added to the
      // graph by the check.
      const std::string next = i + 1 < n ? "v" + std::to_string(101 + i) : "money";
      types.emplace("v" + std::to_string(100 + i),
                    ValueType("v" + std::to_string(100 + i), Object({F("next", next)})));
    }
    return types;
  };
  // With 40 value types, v139 is at level 39 and money at level 40, just within the limit; one
  // more type pushes money to level 41.
  EXPECT_THAT(ValidateValueTypes(chain(40)), IsOk());
  EXPECT_EQ(Message(ValidateValueTypes(chain(41))), "value type nesting exceeds 40 at \"money\"");
}

}  // namespace
}  // namespace vorn::gentypes
