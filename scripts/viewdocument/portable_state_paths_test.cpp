/*
 * Runs PortableStateAllowsNull over a table of paths against one small registry and one list of
 * states, both built with duplicate names and aliases so that a wrong choice among them changes a
 * result.
 */
#include "scripts/viewdocument/portable_state_paths.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vorn::viewdocument {
namespace {

using typecontract::Registry;

// The signup type has two fields "note", the first nullable and the second not, so a lookup that
// took the later one would fail the "form.note" row. The two alias types cover both kinds that
// have to be followed to their base.
Registry Types() {
  Registry registry;
  registry.Put({.ID = "short_text", .Kind = "short_text"});
  registry.Put({.ID = "address",
                .Kind = "object",
                .Fields = {{.Name = "street", .Type = "short_text", .Nullable = true},
                           {.Name = "city", .Type = "short_text", .Required = true}}});
  registry.Put({.ID = "address.alias", .Kind = "implemented", .Base = "address"});
  registry.Put({.ID = "signup",
                .Kind = "object",
                .Fields = {{.Name = "email", .Type = "short_text", .Required = true},
                           {.Name = "note", .Type = "short_text", .Nullable = true},
                           {.Name = "home", .Type = "address.alias", .Nullable = true},
                           {.Name = "work", .Type = "address"},
                           {.Name = "note", .Type = "short_text"}}});
  registry.Put({.ID = "signup.alias", .Kind = "simple", .Base = "signup"});
  registry.Put({.ID = "open",
                .Kind = "object",
                .Fields = {{.Name = "email", .Type = "short_text", .Nullable = true}}});
  return registry;
}

TEST(PortableStateAllowsNull, FollowsThePathThroughFieldTypes) {
  const Registry registry = Types();
  // Two states are called "form". In signup "email" is not nullable, in open it is, so
  // "form.email" would come out true if the second state were taken. The state "lost" has a type
  // that Types() does not register.
  const std::vector<PortableState> states = {
      {.Name = "form", .Type = "signup"},
      {.Name = "alias", .Type = "signup.alias"},
      {.Name = "text", .Type = "short_text"},
      {.Name = "form", .Type = "open"},
      {.Name = "lost", .Type = "nowhere"},
  };
  const struct {
    std::string_view path;
    bool want;
  } rows[] = {
      {"form", false},                // a bare state name
      {"open", false},
      {"form.note", true},            // the first field of the name counts
      {"form.email", false},          // the first state of the name counts
      {"form.home", true},
      {"form.home.street", true},     // through an implemented alias
      {"form.home.city", false},
      {"form.work.street", true},     // only the last field's flag counts
      {"alias.note", true},           // a state whose type is an alias
      {"form.unknown", false},
      {"form.note.more", false},      // a scalar has no fields
      {"text.length", false},
      {"ghost.note", false},
      {"lost.note", false},
      {"form.", false},
      {"", false},
  };
  for (const auto& row : rows) {
    // Names the path in a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(row.path);
    EXPECT_EQ(PortableStateAllowsNull(registry, states, row.path), row.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
