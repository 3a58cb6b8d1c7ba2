/*
 * Checks that the help of the relation `add` opens with its name, description and a Flags section,
 * and carries the help text of `--onremove`.
 */
#include "scripts/sservices/smodel/smodelcommands/relationaddc/relation_add.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::smodelcommands::relationaddc {
namespace {

TEST(RelationAdd, HelpListsTheOptions) {
  const std::string doc = Command().Doc();
  EXPECT_TRUE(doc.starts_with("\nCommand: add\nDescription: Add a relation\n\nFlags:\n")) << doc;
  EXPECT_THAT(doc, ::testing::HasSubstr("remove relation target on delete"));
}

}  // namespace
}  // namespace vorn::smodelcommands::relationaddc
