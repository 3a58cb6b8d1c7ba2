/*
 * Checks the built-in type lookup of the `add` statement and its help text directly, without a
 * terminal or a sink.
 */
#include "scripts/sservices/smodel/smodelcommands/propertyaddc/property_add.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::smodelcommands::propertyaddc {
namespace {

using ::testing::HasSubstr;

// The near misses pin the exact match: " email" shows that blanks are not trimmed, and "ID" that a
// table name can differ from the type's snake name.
TEST(PropertyAdd, OwnTypeTableIsExact) {
  struct {
    const char* name;
    const char* want;  // snake name of the type; empty for none
  } cases[] = {
      {"ID", "id"},
      {"id", ""},
      {"Id", ""},
      {"email", "email"},
      {"Email", ""},
      {" email", ""},
      {"payment_reference", "payment_reference"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = LookupType(c.name);
    EXPECT_EQ(got ? got->Name.SnakeCase : "", c.want);
  }
}

// Only the opening is compared in full; the options are sampled by substring, so their layout is
// left open.
TEST(PropertyAdd, HelpListsTheOptions) {
  const std::string doc = Command().Doc();
  EXPECT_TRUE(doc.starts_with("\nCommand: add\nDescription: Add a property\n\nFlags:\n")) << doc;
  EXPECT_THAT(doc, HasSubstr("--read-for"));
  EXPECT_THAT(doc, HasSubstr("comma-separated roles allowed to read and write this property"));
  EXPECT_EQ(Command().ShortDesc(), "Add a property");
}

}  // namespace
}  // namespace vorn::smodelcommands::propertyaddc
