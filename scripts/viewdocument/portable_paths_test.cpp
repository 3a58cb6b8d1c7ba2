/*
 * Checks path resolution against a small registry and a matching set of tables, both built by
 * hand. One table of rows covers the types given in each scope, a second the exact error texts and
 * their code. The last test changes the tables after the resolver has been made, to show that it
 * reads them at call time.
 */
#include "scripts/viewdocument/portable_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using typecontract::Registry;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

Registry Types() {
  Registry registry;
  registry.Put({.ID = "bool", .Kind = "bool"});
  registry.Put({.ID = "short_text", .Kind = "short_text"});
  registry.Put({.ID = "json_value", .Kind = "json"});
  registry.Put({.ID = "integer", .Kind = "integer"});
  registry.Put({.ID = "counter",
                .Kind = "object",
                .Fields = {{.Name = "total", .Type = "integer", .Required = true}}});
  // Has no fields of its own, so state.alias.total resolves to integer only by way of the base
  // type. The dot belongs to the identifier, which is used whole as a root and not split like a
  // path.
  registry.Put({.ID = "counter.alias", .Kind = "simple", .Base = "counter"});
  registry.Put({.ID = "orders", .Kind = "object", .Fields = {{.Name = "size", .Type = "integer"}}});
  return registry;
}

PortableResolution Tables() {
  PortableResolution tables;
  // "ghost" is declared but its type is not registered, so the table lookup succeeds and the
  // failure comes from the registry.
  tables.States = {{"count", "counter"}, {"alias", "counter.alias"}, {"ghost", "missing.type"}};
  tables.Resources = {{"list", "orders"}};
  // The repeated "id" shows that the last one wins, and "blank" that a declared parameter with an
  // empty type counts as unresolved.
  tables.Context.Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text"},
                                                 {.Name = "id", .Type = "integer"},
                                                 {.Name = "blank", .Type = ""}};
  return tables;
}

TEST(ResolvePortablePath, TypesEveryScope) {
  const Registry registry = Types();
  const PortableResolution tables = Tables();
  struct Row {
    std::string path;
    std::string item;
    std::string want;
  };
  // A trailing dot leaves one empty segment, so "state.count." still gives the root type. The
  // fourth segment in request.save.input.x takes it out of the special case for input and back to
  // bool.
  const Row rows[] = {
      {"state.count", "", "counter"},
      {"state.count.total", "", "integer"},
      {"state.alias.total", "", "integer"},
      {"state.count.", "", "counter"},
      {"request.save.pending", "", "bool"},
      {"request.save.idempotencyKey", "", "short_text"},
      {"request.save.input", "", "json_value"},
      {"request.save.input.x", "", "bool"},
      {"request.save", "", "bool"},
      {"resource.list.data", "", "orders"},
      {"resource.list.data.size", "", "integer"},
      {"resource.list.pending", "", "bool"},
      {"resource.nope.pending", "", "bool"},
      {"resource.list", "", "bool"},
      {"form.edit.dirty", "", "bool"},
      {"form.", "", "bool"},
      {"access.admin", "", "bool"},
      {"context.id", "", "integer"},
      {"item", "counter", "counter"},
      {"item.total", "counter", "integer"},
      {"item.", "counter", "counter"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_THAT(ResolvePortablePath(tables, registry, row.path, row.item), HasValue(row.want));
  }
}

TEST(ResolvePortablePath, FailsWithTheNamedPath) {
  const Registry registry = Types();
  const PortableResolution tables = Tables();
  struct Row {
    std::string path;
    std::string item;
    std::string error;
  };
  // The row with an embedded zero byte passes explicit lengths, 5 for the path and 17 for the
  // message (14 characters plus the 3 of the scope), because a plain literal would be cut at that
  // byte.
  const Row rows[] = {
      {"state", "", "invalid path state"},
      {"item", "", "invalid path item"},
      {"", "", "invalid path "},
      {"item.name", "", "unresolved path item.name"},
      {"page.title", "", "unknown scope page"},
      {".x", "", "unknown scope "},
      {std::string("p\0g.x", 5), "", std::string("unknown scope p\0g", 17)},
      {"state.nope", "", "unresolved path state.nope"},
      {"resource.nope.data", "", "unresolved path resource.nope.data"},
      {"context.other", "", "unresolved path context.other"},
      {"context.blank", "", "unresolved path context.blank"},
      // Errors of the registry's Path come back unchanged.
      {"state.count.nope", "", "unknown path counter.nope"},
      {"state.ghost.x", "", "unknown type missing.type"},
      {"item.x", "integer", "unknown path integer.x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const Expected<std::string> got = ResolvePortablePath(tables, registry, row.path, row.item);
    EXPECT_THAT(got, ErrorIs(row.error));
    EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
  }
}

TEST(ResolvePortablePath, ResolverSeesTheTablesWhenCalled) {
  const Registry registry = Types();
  PortableResolution tables;
  // Made while the tables are still empty, so the first call fails. The same resolver succeeds
  // once the state is added, which a copy taken here could not do.
  const PortablePathResolver resolve = NewPortablePathResolver(tables, registry);
  EXPECT_THAT(resolve("state.count", ""), ErrorIs("unresolved path state.count"));
  tables.States.emplace("count", "counter");
  EXPECT_THAT(resolve("state.count.total", ""), HasValue(std::string("integer")));
}

}  // namespace
}  // namespace vorn::viewdocument
