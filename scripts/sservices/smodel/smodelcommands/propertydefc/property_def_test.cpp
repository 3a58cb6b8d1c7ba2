/*
 * Pins the whole help text of the property `def`, so an option section appearing in it fails the
 * test.
 */
#include "scripts/sservices/smodel/smodelcommands/propertydefc/property_def.h"

#include <gtest/gtest.h>

namespace vorn::smodelcommands::propertydefc {
namespace {

TEST(PropertyDef, HelpShowsNoOptions) {
  EXPECT_EQ(Command().Doc(),
            "\nCommand: def\nDescription: Set default property flags and permissions\n\n");
}

}  // namespace
}  // namespace vorn::smodelcommands::propertydefc
