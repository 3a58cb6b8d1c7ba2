/*
 * Pins the whole help text of the relation `def`, so an option section appearing in it fails the
 * test.
 */
#include "scripts/sservices/smodel/smodelcommands/relationdefc/relation_def.h"

#include <gtest/gtest.h>

namespace vorn::smodelcommands::relationdefc {
namespace {

TEST(RelationDef, HelpShowsNoOptions) {
  EXPECT_EQ(Command().Doc(),
            "\nCommand: def\nDescription: Set default relation flags and permissions\n\n");
}

}  // namespace
}  // namespace vorn::smodelcommands::relationdefc
