/*
 * Checks type resolution and the element and key types of lists against small registries built in
 * memory. One fixture holds lists, aliases and an object with awkward fields, and a table of rows
 * runs PortableListTypes over it, expecting either a pair of types or an exact error. Generated
 * alias chains then probe the limit on base moves from both sides, once through PortableListTypes
 * and once through ResolvePortableType directly.
 */
#include "scripts/viewdocument/portable_lists.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using typecontract::Registry;
using typecontract::Type;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

// alias.0 … alias.<moves>: each "simple" over the next, the last of kind `last_kind`, so that
// alias.0 stands for it after `moves` moves.
void AddAliasChain(Registry& registry, int moves, std::string last_kind, std::string element) {
  // Kinds alternate so that one chain exercises both kinds the walk follows. With moves = 2,
  // alias.0 is "simple" over alias.1, alias.1 is "implemented" over alias.2, and alias.2 gets
  // last_kind. With moves = 0 the loop adds nothing and alias.0 itself is the last type.
  for (int i = 0; i < moves; ++i) {
    registry.Put({.ID = fmt::format("alias.{}", i),
                  .Kind = i % 2 == 0 ? "simple" : "implemented",
                  .Base = fmt::format("alias.{}", i + 1)});
  }
  registry.Put({.ID = fmt::format("alias.{}", moves),
                .Kind = std::move(last_kind),
                .ElementType = std::move(element)});
}

// The identifiers here are what the rows of the table below refer to, so changing a type or a
// field flag changes which error those rows should expect.
Registry Types() {
  Registry registry;
  registry.Put({.ID = "short_text", .Kind = "short_text"});
  registry.Put({.ID = "integer", .Kind = "integer"});
  registry.Put({.ID = "status", .Kind = "enum"});
  registry.Put({.ID = "title", .Kind = "simple", .Base = "short_text"});
  registry.Put({.ID = "address", .Kind = "object"});
  registry.Put({.ID = "tags", .Kind = "list", .ElementType = "short_text"});
  registry.Put({.ID = "tags.alias", .Kind = "simple", .Base = "tags"});
  registry.Put({.ID = "titles", .Kind = "list", .ElementType = "title"});
  registry.Put({.ID = "statuses", .Kind = "list", .ElementType = "status"});
  // Names json.blob before that type is put. ElementType is only an identifier, and it is looked
  // up when a query needs it.
  registry.Put({.ID = "blobs", .Kind = "list", .ElementType = "json.blob"});
  registry.Put({.ID = "json.blob", .Kind = "json"});
  // The fields cover one key outcome each: id and slug are usable, nick is not required, code is
  // nullable, home is an object and tags is a list. The second id is optional short_text, so a
  // lookup that took the last match would fail the "id" rows instead of giving "integer".
  registry.Put(
      {.ID = "person",
       .Kind = "object",
       .Fields = {{.Name = "id", .Type = "integer", .Required = true},
                  {.Name = "slug", .Type = "title", .Required = true},
                  {.Name = "nick", .Type = "short_text"},
                  {.Name = "code", .Type = "short_text", .Required = true, .Nullable = true},
                  {.Name = "home", .Type = "address", .Required = true},
                  {.Name = "tags", .Type = "tags", .Required = true},
                  {.Name = "id", .Type = "short_text"}}});
  registry.Put({.ID = "person.alias", .Kind = "implemented", .Base = "person"});
  registry.Put({.ID = "people", .Kind = "list", .ElementType = "person"});
  // Its elements are an alias of person. The key must be found among the fields of person while
  // the reported element type remains person.alias.
  registry.Put({.ID = "people.aliased", .Kind = "list", .ElementType = "person.alias"});
  return registry;
}

// A row with an empty error expects success, and then element and key_type are compared. Otherwise
// only the error is checked.
struct Row {
  std::string_view list;
  std::string_view key;
  bool key_required;
  std::string_view element;  // empty when the row fails
  std::string_view key_type;
  std::string_view error;
};

TEST(PortableListTypes, ElementAndKeyTypes) {
  const Registry registry = Types();
  // Some rows break more than one rule to pin the order of the checks: short_text with key "Bad"
  // is neither a list nor a valid key, and the list error must win. Rows with a key and
  // key_required false show that a key that is given is checked even when none is demanded.
  const Row rows[] = {
      // Without a key.
      {"tags", "", false, "short_text", "", ""},
      {"tags.alias", "", false, "short_text", "", ""},
      {"people", "", false, "person", "", ""},
      {"blobs", "", false, "json.blob", "", ""},
      // Elements as their own keys: scalars, also through an alias, written as the list has it.
      {"tags", "", true, "short_text", "short_text", ""},
      {"tags.alias", "", true, "short_text", "short_text", ""},
      {"titles", "", true, "title", "title", ""},
      {"statuses", "", true, "status", "status", ""},
      {"people", "", true, "", "", "state list effect requires a key"},
      {"blobs", "", true, "", "", "state list effect requires a key"},
      // Keys: the first field of the name, required, not nullable, scalar.
      {"people", "id", true, "person", "integer", ""},
      {"people", "id", false, "person", "integer", ""},
      {"people", "slug", true, "person", "title", ""},
      {"people.aliased", "id", true, "person.alias", "integer", ""},
      {"people", "nick", true, "", "", "state list key must be required and non-nullable"},
      {"people", "code", true, "", "", "state list key must be required and non-nullable"},
      {"people", "home", true, "", "", "state list key must be scalar"},
      {"people", "tags", true, "", "", "state list key must be scalar"},
      {"people", "missing", false, "", "", "unknown state list key missing"},
      {"tags", "id", true, "", "", "unknown state list key id"},
      {"people", "Id", true, "", "", "invalid state list key"},
      {"people", "i_d", true, "", "", "invalid state list key"},
      {"people", "1d", false, "", "", "invalid state list key"},
      // Not a list.
      {"short_text", "", false, "", "", "state list effect requires a list"},
      {"person", "", false, "", "", "state list effect requires a list"},
      {"nowhere", "", false, "", "", "state list effect requires a list"},
      {"short_text", "Bad", true, "", "", "state list effect requires a list"},
  };
  for (const Row& row : rows) {
    // Names the row in failure output, since the rows share the same assertions.
    SCOPED_TRACE(fmt::format("{} key {:?} required {}", row.list, row.key, row.key_required));
    const Expected<PortableListElement> got =
        PortableListTypes(registry, row.list, row.key, row.key_required);
    if (row.error.empty()) {
      EXPECT_THAT(got, HasValue(PortableListElement{.Type = std::string(row.element),
                                                    .KeyType = std::string(row.key_type)}));
    } else {
      EXPECT_THAT(got, ErrorIs(std::string(row.error)));
    }
  }
}

TEST(PortableListTypes, AliasChainsOfAtMost40Moves) {
  // 40 moves is the last length that resolves. At 41 the walk yields nullptr, which
  // PortableListTypes reports with the same error as a type that is not a list.
  for (const auto& [moves, ok] : {std::pair{40, true}, std::pair{41, false}}) {
    SCOPED_TRACE(moves);
    Registry registry = Types();
    AddAliasChain(registry, moves, "list", "short_text");
    const Expected<PortableListElement> got = PortableListTypes(registry, "alias.0", "", true);
    if (ok) {
      EXPECT_THAT(got,
                  HasValue(PortableListElement{.Type = "short_text", .KeyType = "short_text"}));
    } else {
      EXPECT_THAT(got, ErrorIs("state list effect requires a list"));
    }
  }
}

TEST(ResolvePortableType, FollowsSimpleAndImplementedKinds) {
  struct Case {
    int moves;
    std::string_view last_kind;
    std::string_view want_id;  // empty: no usable type
  };
  // The 39-move chain ends in a "simple" type with no Base set, so the 40th move looks up an
  // identifier the registry lacks. It gives nullptr for that reason, not because of the limit,
  // which the 41-move case covers.
  const Case cases[] = {
      {0, "list", "alias.0"}, {1, "enum", "alias.1"}, {40, "object", "alias.40"},
      {41, "object", ""},     {39, "simple", ""},     {0, "", "alias.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} moves to {}", c.moves, c.last_kind));
    Registry registry;
    AddAliasChain(registry, c.moves, std::string(c.last_kind), "");
    const Type* type = ResolvePortableType(registry, "alias.0");
    if (c.want_id.empty()) {
      EXPECT_EQ(type, nullptr);
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->ID, c.want_id);
    }
  }
  // The temporary registry is gone after this statement, so the result may only be compared, not
  // followed.
  EXPECT_EQ(ResolvePortableType(Registry(), "nowhere"), nullptr);
}

}  // namespace
}  // namespace vorn::viewdocument
