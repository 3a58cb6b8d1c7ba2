/*
 * Runs ValidateTypeOptions over a table of commands and option maps, expecting either success or a
 * given error text. The maps hold only some of a command's options, so the accepted cases also
 * show that leaving an option out is no fault here.
 */
#include "scripts/gencommon/gencode/gentypes/type_options.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/expected_matchers.h"

namespace vorn::gentypes {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The map sorts its keys, so of zeta and alpha, written in that order, alpha is the one reported.
// The key "name doc" must fail although both of its words are accepted separately, and an empty
// key must fail as well, leaving a bare -- at the end of the message.
TEST(ValidateTypeOptions, AcceptsOnlyTheOptionsOfEachCommand) {
  const struct {
    std::string command;
    TypeOptionMap options;
    std::string want;  // empty when accepted
  } cases[] = {
      {"type:list:add", {{"name", "tags"}, {"element-type", "tag"}, {"doc", ""}}, ""},
      {"type:list:add", {{"name", "tags"}, {"fields", "x"}}, "type:list:add: unknown option --fields"},
      {"type:object:add", {{"fields", "add --name=a"}, {"catalog-id", "x"}, {"body", ""}}, ""},
      {"type:object:add", {{"element-type", "x"}}, "type:object:add: unknown option --element-type"},
      {"type:simple:add", {{"name", "a"}, {"base", "short_text"}}, ""},
      {"type:simple:add", {{"values", "a"}}, "type:simple:add: unknown option --values"},
      {"type:enum:add", {{"values", "a"}, {"invalid-message-key", "k"}, {"base", "x"}}, ""},
      {"type:enum:add", {{"go-name", "X"}}, "type:enum:add: unknown option --go-name"},
      {"type:implemented:add",
       {{"go-package", "p"}, {"go-name", "n"}, {"ts-module", "m"}, {"ts-name", "t"},
        {"ts-schema", "s"}, {"field-module", "f"}, {"field-name", "g"}, {"initial", "i"},
        {"search-column", "c"}, {"base", "b"}, {"body", ""}, {"catalog-id", "x"}},
       ""},
      {"type:implemented:add", {{"fields", "x"}}, "type:implemented:add: unknown option --fields"},
      {"type:list:add", {{"nam", "x"}}, "type:list:add: unknown option --nam"},
      {"type:list:add", {{"name doc", "x"}}, "type:list:add: unknown option --name doc"},
      {"type:list:add", {{"", "x"}}, "type:list:add: unknown option --"},
      {"type:list:add", {{"zeta", ""}, {"alpha", ""}}, "type:list:add: unknown option --alpha"},
      {"entity:add", {{"anything", "x"}}, ""},
      {"", {{"fields", "x"}}, ""},
  };
  for (const auto& c : cases) {
    // The smallest key labels the trace. An empty map has no first element to dereference, hence
    // the check before begin().
    SCOPED_TRACE(c.command + " " + (c.options.empty() ? "" : c.options.begin()->first));
    const Status got = ValidateTypeOptions(c.command, c.options);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }
}

}  // namespace
}  // namespace vorn::gentypes
