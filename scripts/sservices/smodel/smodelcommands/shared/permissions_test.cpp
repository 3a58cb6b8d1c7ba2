/*
 * Runs OptionWritten over a table of argument lists: the option counts as written with one or two
 * dashes, not with three or none, nor as the start of a longer name.
 */
#include "scripts/sservices/smodel/smodelcommands/shared/permissions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::smodelcommands::shared {
namespace {

TEST(OptionWritten, OneOrTwoDashesAloneOrWithAValue) {
  struct {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{"--required"}, true},
      {{"-required"}, true},
      {{"--required=false"}, true},
      {{"-required=true"}, true},
      {{"--required-x"}, false},
      {{"---required"}, false},
      {{"required"}, false},
      {{"--name=--required"}, false},
      {{"--name", "--required"}, true},  // a raw word test, as written
      {{}, false},
  };
  for (const auto& c : cases) {
    // Labels a failure with the last word; back() on the empty list would be undefined.
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(OptionWritten(c.args, "required"), c.want);
  }
}

}  // namespace
}  // namespace vorn::smodelcommands::shared
