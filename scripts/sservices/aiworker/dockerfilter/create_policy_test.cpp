#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

TEST(DecodeObject, RawMembersLastWins) {
  EXPECT_THAT(decodeObject(R"( {"A": [1, 2], "a": null, "A": {"x" : 1}} )"),
              HasValue(ElementsAre(Pair("A", R"({"x" : 1})"), Pair("a", "null"))));
  EXPECT_THAT(decodeObject(R"({"A":1} {"B":2})"), ErrorIs("trailing data"));
  EXPECT_THAT(decodeObject("[1]"), ErrorContains("cannot unmarshal array"));
  EXPECT_THAT(decodeObject(R"({"A":)"), ErrorContains("unexpected end of JSON input"));
}

TEST(IsZero, EmptyValues) {
  for (const char* raw : {"", " ", "null", "false", "0", "0.0", "-0", "\"\"", "[]", "{}",
                          R"({"a":[0,""]})", R"([null,{"b":false}])"}) {
    EXPECT_TRUE(isZero(raw)) << raw;
  }
  for (const char* raw : {"true", "1", "\"x\"", "[1]", R"({"a":{"b":"c"}})", "nul", "[0,"}) {
    EXPECT_FALSE(isZero(raw)) << raw;
  }
  EXPECT_FALSE(isZero(std::string(20000, '[') + std::string(20000, ']')));
}

TEST(ProxyEnv, ReplacesEveryProxyVariable) {
  const std::vector<std::string> env = {"HTTP_PROXY=x", "A=1", "all_proxy=y", "ftp_proxy",
                                        "NODE_USE_ENV_PROXY=0", "B"};
  EXPECT_THAT(withProxyEnv(env, ""), ElementsAre("A=1", "B"));
  const std::string no_proxy = "localhost,127.0.0.1,::1,.vorn.internal";
  EXPECT_THAT(withProxyEnv(env, "http://p:3128"),
              ElementsAre("A=1", "B", "HTTP_PROXY=http://p:3128", "HTTPS_PROXY=http://p:3128",
                          "http_proxy=http://p:3128", "https_proxy=http://p:3128",
                          "NO_PROXY=" + no_proxy, "no_proxy=" + no_proxy,
                          "NODE_USE_ENV_PROXY=1"));
}

TEST(DependencyEnv, ForcesTheSandboxGoProxy) {
  const std::vector<std::string> env = {"A=1", "GOPROXY=y", "GONOPROXY=z", "GONOSUMDB=corp",
                                        "GONOSUMDB="};
  EXPECT_THAT(withDependencyEnv(Config{}, env), ::testing::ElementsAreArray(env));
  Config config{.GoProxy = "http://g/mod", .GoPrivateHosts = {"h", "i"}};
  EXPECT_THAT(withDependencyEnv(config, env),
              ElementsAre("A=1", "GOPROXY=http://g/mod,https://proxy.golang.org,direct",
                          "GONOPROXY=none", "GONOSUMDB=h,i,corp"));
  config.GoPrivateHosts.clear();
  EXPECT_THAT(withDependencyEnv(config, {"GONOSUMDB=corp"}),
              ElementsAre("GOPROXY=http://g/mod,https://proxy.golang.org,direct",
                          "GONOPROXY=none", "GONOSUMDB=,corp"));
}

}  // namespace
}  // namespace vorn::dockerfilter
