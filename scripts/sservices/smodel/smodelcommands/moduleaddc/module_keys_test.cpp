/*
 * Runs one table of keys through PropertyVariableKey and compares the whole optional, so a wrong
 * half, a wrong trim and an unexpected match each fail.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_keys.h"

#include <gtest/gtest.h>

namespace vorn::moduleaddc {
namespace {

TEST(PropertyVariableKey, SplitsTwoNonBlankParts) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    std::string_view key;
    std::optional<Pair> want;
  };
  // The refusals cover the reserved prefix, a blank half on either side, and one or three parts
  // instead of two.
  const Case cases[] = {
      {"email:contact", Pair{"email", "contact"}},
      {" email:contact ", Pair{" email", "contact "}},
      {"owner:name", Pair{"owner", "name"}},
      {"Property:x", Pair{"Property", "x"}},
      {"property:x", std::nullopt},
      {"property:list:list", std::nullopt},
      {"email: ", std::nullopt},
      {" :contact", std::nullopt},
      {":contact", std::nullopt},
      {"email:", std::nullopt},
      {"a:b:c", std::nullopt},
      {"email", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the key in a failure, since the cases share one assertion.
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(PropertyVariableKey(c.key), c.want);
  }
}

}  // namespace
}  // namespace vorn::moduleaddc
