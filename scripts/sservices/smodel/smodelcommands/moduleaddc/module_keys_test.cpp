#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::moduleaddc {
namespace {

using ::testing::ElementsAreArray;

constexpr std::string_view kModuleAddPrefixes[] = {
    "property:", "relation:", "modules:", "query:", "owner:"};

TEST(ModuleKeys, CollectsKeysOnceInOrderOfFirstAppearance) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string_view> prefixes;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"repeats, plain options and words without dashes are passed over",
       {"--property:list:list=title", "--name=crud", "--property:list:list=body", "property:x",
        "--query:for=eq"},
       {},
       {"property:list:list", "query:for"}},
      {"a key without a value counts",
       {"--owner:relation", "--email:contact="},
       {},
       {"owner:relation", "email:contact"}},
      {"one dash is no key", {"-email:contact=x", "---a:b=c"}, {}, {"-a:b"}},
      {"the key ends at the first equals sign", {"--a:b=c=d:e"}, {}, {"a:b"}},
      {"keys are neither trimmed nor case-folded",
       {"--Email:Contact= x", "-- a:b"},
       {},
       {"Email:Contact", " a:b"}},
      {"prefixes take longer keys only",
       {"--property:", "--property:list", "--query:for", "--owner:relation", "--email:contact",
        "--relation:map:author", "--modules:", "--modules:items"},
       {kModuleAddPrefixes, kModuleAddPrefixes + 5},
       {"property:list", "query:for", "owner:relation", "relation:map:author", "modules:items"}},
      {"a prefixed key needs no colon of its own",
       {"--entity", "--entityx", "--module:"},
       {"entity"},
       {"entityx"}},
      {"no arguments", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ModuleKeys(c.args, c.prefixes), ElementsAreArray(c.want));
  }
}

TEST(PropertyVariableKey, SplitsTwoNonBlankParts) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    std::string_view key;
    std::optional<Pair> want;
  };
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
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(PropertyVariableKey(c.key), c.want);
  }
}

}  // namespace
}  // namespace vorn::moduleaddc
