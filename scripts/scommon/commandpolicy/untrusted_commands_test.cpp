/*
 * Guards the allow-list from three sides: its order, its exact contents and the strictness of the
 * lookup. A change to the list has to be repeated in the expected set here, so a name cannot be
 * added or lost unnoticed.
 */
#include "scripts/scommon/commandpolicy/untrusted_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace vorn::commandpolicy {
namespace {

TEST(UntrustedCommands, SortedSoTheLookupFindsEveryName) {
  const auto names = UntrustedCommands();
  EXPECT_EQ(names.size(), 24u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // In a sorted list equal names stand side by side, so finding no equal neighbours proves there
  // are no duplicates.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const auto name : names) EXPECT_TRUE(IsUntrustedCommand(name)) << name;
  // Near misses: "gen:" extends a listed name, and the empty string would match if the array had
  // an unfilled slot.
  for (const auto name : {"flow:try", "run:lock", "terminal", "deploy", "gen:", ""}) {
    EXPECT_FALSE(IsUntrustedCommand(name)) << name;
  }
}

TEST(UntrustedCommands, HoldsExactlyTheAllowedNames) {
  // The names untrusted scripts and the worker sandbox may run, as the policy lists them.
  const std::set<std::string> want = {
      "run:script",
      "run:parallel",
      "run:scope",
      "watch:changes",
      "flow:if",
      "flow:for",
      "flow:retry",
      "args:allow",
      "data:load",
      "env:load",
      "file:render",
      "fs:build",
      "block-content:from-markdown",
      "gen",
      "re",
      "modules:sync",
      "clean",
      "translate:json",
      "run:docker",
      "docker:build",
      "docker:compose:generate",
      "view:validate",
      "version",
      "build:info",
  };
  // A set drops repeats, so a name typed twice above would show up here as a smaller size.
  ASSERT_EQ(want.size(), 24u);
  const auto names = UntrustedCommands();
  // Compares as sets, so a missing name and an extra one both fail; order is left to the test
  // above.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
}

// Case, surrounding spaces and a trailing newline each break a match, and neither a prefix such as
// "docker:compose" nor an extension such as "gen:views:load" counts as the listed name.
TEST(UntrustedCommands, MembershipIsExactAndCaseSensitive) {
  const struct {
    const char* name;
    bool want;
  } cases[] = {
      {"gen", true},
      {"version", true},
      {"build:info", true},
      {"Gen", false},
      {"GEN", false},
      {" gen", false},
      {"gen ", false},
      {"gen\n", false},
      {"gen:views:load", false},
      {"run:lock", false},
      {"flow:try", false},
      {"terminal", false},
      {"translate:markdown", false},
      {"translate:sync", false},
      {"translate:prune", false},
      {"deploy", false},
      {"login", false},
      {"task:add", false},
      {"template:pull", false},
      {"encrypt", false},
      {"worker:ai:run", false},
      {"remote:backup", false},
      {"docker:compose", false},
      {"run", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUntrustedCommand(c.name), c.want);
  }
}

}  // namespace
}  // namespace vorn::commandpolicy
