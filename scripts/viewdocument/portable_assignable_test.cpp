/*
 * Asks PortableAssignable about types registered just for these tests and compares the answers
 * with fixed ones. One registry of hand-made types serves a table of source, target and starting
 * depth; generated registries hold parallel chains of objects, for the deepest level allowed and
 * for the cost of shared field types. Types refer to each other by identifier and are looked up
 * when a question is asked, so one may be registered before those it names.
 */
#include "scripts/viewdocument/portable_assignable.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/type.h"

namespace vorn::viewdocument {
namespace {

using typecontract::Field;
using typecontract::Registry;
using typecontract::Type;

Type Object(std::string id, std::vector<Field> fields) {
  return Type{.ID = std::move(id), .Kind = "object", .Fields = std::move(fields)};
}

// Object types a.0 … a.<levels> and b.0 … b.<levels>, each level holding the next in field
// "next", the last without fields: comparing a.0 with b.0 reaches depth <levels>.
void AddChainPair(Registry& registry, int levels) {
  for (int level = 0; level <= levels; ++level) {
    for (const std::string side : {"a", "b"}) {
      std::vector<Field> fields;
      // The last level has no fields, so two different objects there fit at once and end the
      // descent.
      if (level < levels) {
        fields.push_back({.Name = "next", .Type = fmt::format("{}.{}", side, level + 1)});
      }
      registry.Put(Object(fmt::format("{}.{}", side, level), std::move(fields)));
    }
  }
}

Registry Types() {
  Registry registry;
  registry.Put({.ID = "short_text", .Kind = "short_text"});
  registry.Put({.ID = "integer", .Kind = "integer"});
  registry.Put({.ID = "status", .Kind = "enum"});
  registry.Put({.ID = "title", .Kind = "simple", .Base = "short_text"});
  // Two base steps away from short_text, through title, so the rows can count the levels that
  // widening uses.
  registry.Put({.ID = "title.short", .Kind = "simple", .Base = "title"});
  registry.Put({.ID = "password", .Kind = "short_text", .NativeValidation = "password"});
  registry.Put(Object("person", {{.Name = "name", .Type = "short_text", .Required = true},
                                 {.Name = "nick", .Type = "short_text"}}));
  registry.Put({.ID = "person.ref", .Kind = "simple", .Base = "person"});
  // An extra field on the source side breaks the fit: age has no counterpart in person.
  registry.Put(Object("person.extra", {{.Name = "name", .Type = "short_text", .Required = true},
                                       {.Name = "nick", .Type = "short_text"},
                                       {.Name = "age", .Type = "integer"}}));
  registry.Put(Object("person.min", {{.Name = "name", .Type = "short_text", .Required = true}}));
  // Has the field of person.min without Required, so person.min fits into it but it does not fit
  // into person.min.
  registry.Put(Object("person.optional", {{.Name = "name", .Type = "short_text"}}));
  registry.Put(
      Object("person.nullnick", {{.Name = "name", .Type = "short_text", .Required = true},
                                 {.Name = "nick", .Type = "short_text", .Nullable = true}}));
  registry.Put(Object("person.aged", {{.Name = "name", .Type = "short_text", .Required = true},
                                      {.Name = "age", .Type = "integer", .Required = true}}));
  registry.Put(Object("person.titled", {{.Name = "name", .Type = "title", .Required = true}}));
  // Constraints and NativeValidation count on the target only: person.min does not fit
  // person.bounded, yet person.bounded fits person.optional.
  Type constrained = Object("person.bounded", {{.Name = "name", .Type = "short_text"}});
  constrained.Constraints = {{.Kind = "required", .MessageKey = "core.error.validation"}};
  registry.Put(constrained);
  Type validated = Object("person.checked", {{.Name = "name", .Type = "short_text"}});
  validated.NativeValidation = "email";
  registry.Put(validated);
  // Two structurally equal objects, one secret by its presentation and one plain; and two
  // secret ones holding a password.
  registry.Put(Object("login", {{.Name = "pin", .Type = "short_text"}}));
  Type masked = Object("login.masked", {{.Name = "pin", .Type = "short_text"}});
  masked.Presentations["edit"] = {.Component = "core.secret-field", .ValueProperty = "value"};
  registry.Put(masked);
  registry.Put(Object("credential", {{.Name = "pass", .Type = "password"}}));
  // Equal to credential except for its identifier, so the question gets past the identity rule and
  // compares fields.
  registry.Put(Object("credential.copy", {{.Name = "pass", .Type = "password"}}));
  registry.Put(Object("credential.plain", {{.Name = "pass", .Type = "short_text"}}));
  return registry;
}

struct Row {
  std::string_view source;
  std::string_view target;
  // The level the question starts at, which lets a row begin close to the bound of 40.
  int depth;
  bool want;
};

// Widening title.short to short_text uses two levels: from 38 it reaches title at 39 and
// short_text at 40, where equal identifiers say yes; from 39 the last step falls on 41 and is
// refused. The bound is tested before identity, so even short_text into itself fails at 41. The
// credential.plain row needs no secrecy rule to fail: its short_text field has no base leading to
// password and is not an object.
TEST(PortableAssignable, Rules) {
  const Registry registry = Types();
  const Row rows[] = {
      // Identity, registered or not, up to depth 40.
      {"short_text", "short_text", 0, true},
      {"nowhere", "nowhere", 0, true},
      {"nowhere", "nowhere", 40, true},
      {"short_text", "short_text", 41, false},
      {"nowhere", "short_text", 0, false},
      {"short_text", "nowhere", 0, false},
      // Enums go into short_text itself only.
      {"status", "short_text", 0, true},
      {"status", "title", 0, false},
      {"status", "integer", 0, false},
      {"short_text", "status", 0, false},
      // Widening through bases, never narrowing; each base is one level deeper.
      {"title", "short_text", 0, true},
      {"title.short", "short_text", 0, true},
      {"title.short", "title", 0, true},
      {"short_text", "title", 0, false},
      {"title", "title.short", 0, false},
      {"title", "integer", 0, false},
      {"title.short", "short_text", 38, true},
      {"title.short", "short_text", 39, false},
      {"person.ref", "person", 0, true},
      {"person", "person.ref", 0, false},
      // Scalars of different kinds.
      {"integer", "short_text", 0, false},
      // Secret values flow only into secret types.
      {"login.masked", "login", 0, false},
      {"login", "login.masked", 0, true},
      {"credential", "credential.copy", 0, true},
      {"credential", "credential.plain", 0, false},
      {"credential.plain", "credential", 0, false},
      {"password", "short_text", 0, false},
      // Objects field by field.
      {"person.extra", "person", 0, false},
      {"person.min", "person", 0, true},
      {"person", "person.min", 0, false},
      {"person.optional", "person.min", 0, false},
      {"person.min", "person.optional", 0, true},
      {"person.nullnick", "person", 0, false},
      {"person", "person.nullnick", 0, true},
      {"person.min", "person.aged", 0, false},
      {"person.titled", "person.min", 0, true},
      {"person.min", "person.titled", 0, false},
      {"person.min", "person.bounded", 0, false},
      {"person.min", "person.checked", 0, false},
      {"person.bounded", "person.optional", 0, true},
      {"person.min", "short_text", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} -> {} at {}", row.source, row.target, row.depth));
    EXPECT_EQ(PortableAssignable(registry, row.source, row.target, row.depth), row.want);
  }
}

// Levels count from 0, so a chain of 40 ends by comparing a.40 with b.40 at depth 40, still
// allowed; with 41 the last pair falls on depth 41 and its refusal travels back up to a.0.
TEST(PortableAssignable, ObjectsCompareAtMost40LevelsDeep) {
  for (const auto& [levels, want] : {std::pair{40, true}, std::pair{41, false}}) {
    SCOPED_TRACE(levels);
    Registry registry;
    AddChainPair(registry, levels);
    EXPECT_EQ(PortableAssignable(registry, "a.0", "b.0", 0), want);
    // Equal identifiers answer at depth 0 without descending, so the length of the chain has no
    // effect.
    EXPECT_TRUE(PortableAssignable(registry, "a.0", "a.0", 0));
  }
}

// The pair a.n and b.n is met at depth n through left and then through right; the second meeting
// finds the stored answer, so 41 decisions suffice.
TEST(PortableAssignable, SharedFieldTypesAreComparedOncePerLevel) {
  // Forty levels of two fields each of the next level's type: 2^40 comparisons if every field
  // were compared afresh.
  Registry registry;
  for (int level = 0; level <= 40; ++level) {
    for (const std::string side : {"a", "b"}) {
      std::vector<Field> fields;
      if (level < 40) {
        const std::string next = fmt::format("{}.{}", side, level + 1);
        fields = {{.Name = "left", .Type = next}, {.Name = "right", .Type = next}};
      }
      registry.Put(Object(fmt::format("{}.{}", side, level), std::move(fields)));
    }
  }
  EXPECT_TRUE(PortableAssignable(registry, "a.0", "b.0", 0));
  // Changes the registered type in place: as a target b.40 now refuses a.40, and that refusal
  // passes up all 40 levels. The second question sees the change because answers are kept within
  // one question only.
  registry.Find("b.40")->NativeValidation = "email";
  EXPECT_FALSE(PortableAssignable(registry, "a.0", "b.0", 0));
}

}  // namespace
}  // namespace vorn::viewdocument
