// The provider's exact type lookup as the property lists of entity statements use it.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "scripts/sservices/smodel/property_list.h"
#include "scripts/sservices/smodel/provider.h"

namespace vorn::smodel {
namespace {

// Matching is by exact text: "ID" and "id" both reach the type whose snake name is "id", while
// "Id" and " id" find nothing, so the lookup neither folds case nor trims.
TEST(ProviderLookupType, MatchesBuiltinNamesExactly) {
  Provider provider;
  struct {
    const char* name;
    const char* want;  // snake name of the type; empty for none
  } cases[] = {
      {"ID", "id"},      {"id", "id"}, {"Id", ""},   {"email", "email"},
      {"Email", ""},     {" id", ""},  {"", ""},     {"short_text", "short_text"},
      {"ShortText", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = provider.LookupType(c.name);
    // A missing type is turned into an empty string here, which is why the table can mark a
    // refusal with "".
    EXPECT_EQ(got ? got->Name.SnakeCase : "", c.want);
  }
}

TEST(ProviderLookupType, DecidesThePropertyTypesOfAList) {
  Provider provider;
  const TypeResolver resolver = [&provider](std::string_view name) {
    return provider.LookupType(name);
  };
  const auto ok = ParsePropertiesLocal(Context::Background(), "key:ID, other:id", {}, resolver);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].Type.Name.SnakeCase, "id");
  // The command form goes through the same resolver as the short "key:ID" form, so the spelling
  // "Id" is refused with its own text quoted in the message.
  const auto refused =
      ParsePropertiesLocal(Context::Background(), "add --name=key --type=Id", {}, resolver);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "unknown property type \"Id\"");
}

}  // namespace
}  // namespace vorn::smodel
