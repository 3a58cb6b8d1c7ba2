/*
 * Checks two small helpers: how a constraint kind turns into an error code, and what a declaration
 * answers for an argument.
 */
#include "app/typecontract/type.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::typecontract {
namespace {

TEST(ConstraintCode, ReplacesDashesWithUnderscores) {
  const struct {
    std::string kind, want;
  } cases[] = {{"min-value", "min_value"},
               {"less-or-equal", "less_or_equal"},
               {"required", "required"},
               {"", ""},
               {"--", "__"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(ConstraintCode(c.kind), c.want);
  }
}

// Arg alone cannot tell an argument given as empty from one that was not given.
TEST(Declaration, OptionNotGivenReadsAsEmpty) {
  const Declaration line{.Name = "b:add", .Arguments = {{"kind", "x"}, {"empty", ""}}};
  EXPECT_EQ(line.Arg("kind"), "x");
  EXPECT_EQ(line.Arg("empty"), "");
  EXPECT_EQ(line.Arg("value"), "");
}

}  // namespace
}  // namespace vorn::typecontract
