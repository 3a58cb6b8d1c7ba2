#include "scripts/sservices/smodel/smodelcommands/uniqueaddc/unique_add.h"

#include <gtest/gtest.h>

namespace vorn::smodelcommands::uniqueaddc {
namespace {

// The help names relations too; the decoder's usage listing (see the constraint reader's
// tests) names only properties.
TEST(UniqueAdd, HelpNamesPropertiesAndRelations) {
  EXPECT_EQ(Command().Doc(),
            "\nCommand: unique:add\nDescription: Add a table-level unique constraint\n\nFlags:\n"
            "  --fields             comma-separated property or relation names forming the unique "
            "constraint ()\n");
}

}  // namespace
}  // namespace vorn::smodelcommands::uniqueaddc
