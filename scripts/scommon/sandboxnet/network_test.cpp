#include "scripts/scommon/sandboxnet/network.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::sandboxnet {
namespace {

TEST(ValidNetwork, AcceptsOnlyAgentNetworks) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"vorn-sbx-0123456789ab-agent", true},
      {"vorn-sbx-0123456789AB-agent", false},
      {"vorn-sbx-0123456789a-agent", false},
      {"vorn-sbx-0123456789abc-agent", false},
      {"vorn-sbx-0123456789ab-agent\n", false},
      {"xvorn-sbx-0123456789ab-agent", false},
      {"vorn-sbx-0123456789ab-egress", false},
      {"vorn-sbx-0123456789ab", false},
      {"vorn-sbx-abcdefabcdef-agent", true},
      {" vorn-sbx-0123456789ab-agent", false},
      {"vorn-sbx-0123456789ab-agent ", false},
      {"vorn-sbx-0123456789ag-agent", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidNetwork(c.name), c.want);
  }
}

TEST(ValidAlias, AcceptsLowerCaseLabelsOfTheSandboxDomain) {
  const std::string forty(40, 'a');
  struct Case {
    std::string alias;
    bool want;
  } cases[] = {
      {"api.vorn.internal", true},
      {"a.vorn.internal", true},
      {"web-1.vorn.internal", true},
      {forty + ".vorn.internal", true},
      {forty + "a.vorn.internal", false},
      {"Api.vorn.internal", false},
      {"-api.vorn.internal", false},
      {"api-.vorn.internal", false},
      {"api", false},
      {".vorn.internal", false},
      {"api.vorn.internal.", false},
      {"a.b.vorn.internal", false},
      {"api.vorn.internal\n", false},
      {" api.vorn.internal", false},
      {"api.vorn.internal ", false},
      {"a_b.vorn.internal", false},
      {"xapi.vorn.internalx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(ValidAlias(c.alias), c.want);
  }
}

}  // namespace
}  // namespace vorn::sandboxnet
