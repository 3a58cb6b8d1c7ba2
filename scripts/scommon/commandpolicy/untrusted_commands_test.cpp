#include "scripts/scommon/commandpolicy/untrusted_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::commandpolicy {
namespace {

TEST(UntrustedCommands, SortedSoTheLookupFindsEveryName) {
  const auto names = UntrustedCommands();
  EXPECT_EQ(names.size(), 24u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const auto name : names) EXPECT_TRUE(IsUntrustedCommand(name)) << name;
  for (const auto name : {"flow:try", "run:lock", "terminal", "deploy", "gen:", ""}) {
    EXPECT_FALSE(IsUntrustedCommand(name)) << name;
  }
}

}  // namespace
}  // namespace vorn::commandpolicy
