/*
 * Tests how CheckCreate turns a client's container definition into a restricted one or refuses it.
 * The first tests take smaller functions on their own: splitting an object into raw members,
 * recognising empty values, and rewriting environment lists. The rest pass whole JSON bodies
 * through CheckCreate with the Config from Sandbox, to which one test adds proxy settings.
 * Accepted definitions are compared as text, so the key order, spacing and escapes of the output
 * are part of what is tested.
 */
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::vorn::testing::IsOk;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

TEST(DecodeObject, RawMembersLastWins) {
  // Member values stay raw text: the space inside {"x" : 1} survives, while the white space around
  // the object does not matter. The second "A" replaces the first, and "a" remains a member of its
  // own because names are case-sensitive.
  EXPECT_THAT(decodeObject(R"( {"A": [1, 2], "a": null, "A": {"x" : 1}} )"),
              HasValue(ElementsAre(Pair("A", R"({"x" : 1})"), Pair("a", "null"))));
  EXPECT_THAT(decodeObject(R"({"A":1} {"B":2})"), ErrorIs("trailing data"));
  EXPECT_THAT(decodeObject("[1]"), ErrorContains("cannot unmarshal array"));
  EXPECT_THAT(decodeObject(R"({"A":)"), ErrorContains("unexpected end of JSON input"));
}

// A value counts as empty when everything inside it does, so {"a":[0,""]} is as empty as null.
// CheckCreate's tests below rely on the same notion: an unknown setting with such a value is
// dropped instead of refused.
TEST(IsZero, EmptyValues) {
  for (const char* raw : {"", " ", "null", "false", "0", "0.0", "-0", "\"\"", "[]", "{}",
                          R"({"a":[0,""]})", R"([null,{"b":false}])"}) {
    EXPECT_TRUE(isZero(raw)) << raw;
  }
  // Text that is not valid JSON, such as "nul" or the cut "[0,", must count as set; otherwise a
  // malformed value could pass for an absent one.
  for (const char* raw : {"true", "1", "\"x\"", "[1]", R"({"a":{"b":"c"}})", "nul", "[0,"}) {
    EXPECT_FALSE(isZero(raw)) << raw;
  }
  // These are only arrays within arrays, which would be empty at a small depth. At 20000 levels
  // the answer has to be false, and has to come without exhausting the stack.
  EXPECT_FALSE(isZero(std::string(20000, '[') + std::string(20000, ']')));
}

TEST(ProxyEnv, ReplacesEveryProxyVariable) {
  // The list mixes upper and lower case names and has entries without "=": "ftp_proxy" is still
  // recognised as a proxy variable, and "B" is kept as it stands.
  const std::vector<std::string> env = {"HTTP_PROXY=x", "A=1", "all_proxy=y", "ftp_proxy",
                                        "NODE_USE_ENV_PROXY=0", "B"};
  // An empty proxy still removes the client's proxy variables; it just adds none in their place.
  EXPECT_THAT(withProxyEnv(env, ""), ElementsAre("A=1", "B"));
  const std::string no_proxy = "localhost,127.0.0.1,::1,.vorn.internal";
  // The kept entries come first in their old order, then the forced ones in a fixed order. Both
  // spellings are set because programs differ in which one they read.
  EXPECT_THAT(withProxyEnv(env, "http://p:3128"),
              ElementsAre("A=1", "B", "HTTP_PROXY=http://p:3128", "HTTPS_PROXY=http://p:3128",
                          "http_proxy=http://p:3128", "https_proxy=http://p:3128",
                          "NO_PROXY=" + no_proxy, "no_proxy=" + no_proxy,
                          "NODE_USE_ENV_PROXY=1"));
}

TEST(DependencyEnv, ForcesTheSandboxGoProxy) {
  // GONOSUMDB appears twice, the second time empty, to show below that the empty entry does not
  // erase "corp".
  const std::vector<std::string> env = {"A=1", "GOPROXY=y", "GONOPROXY=z", "GONOSUMDB=corp",
                                        "GONOSUMDB="};
  // Without a GoProxy the list passes through untouched, duplicates included.
  EXPECT_THAT(withDependencyEnv(Config{}, env), ::testing::ElementsAreArray(env));
  Config config{.GoProxy = "http://g/mod", .GoPrivateHosts = {"h", "i"}};
  // GOPROXY and GONOPROXY are replaced outright, while GONOSUMDB is merged: the hosts "h" and "i"
  // come first, then the client's "corp", giving one entry "h,i,corp".
  EXPECT_THAT(withDependencyEnv(config, env),
              ElementsAre("A=1", "GOPROXY=http://g/mod,https://proxy.golang.org,direct",
                          "GONOPROXY=none", "GONOSUMDB=h,i,corp"));
  config.GoPrivateHosts.clear();
  // With no private hosts the joining comma remains, so the value is ",corp".
  EXPECT_THAT(withDependencyEnv(config, {"GONOSUMDB=corp"}),
              ElementsAre("GOPROXY=http://g/mod,https://proxy.golang.org,direct",
                          "GONOPROXY=none", "GONOSUMDB=,corp"));
}

// The configuration shared by the CheckCreate tests: checkout /c lives in volume vc, and the
// sandbox network is "agents". Proxy and GoProxy stay unset, which is why the expected definitions
// have an empty Env.
Config Sandbox() {
  return Config{.RunnerID = "r1",
                .WritableModules = {"web"},
                .ModuleVolumes = {{"web", "vw"}},
                .ProtectGit = true,
                .Checkout = "/c",
                .CheckoutVolume = "vc",
                .Modules = "/c/.vorn/modules",
                .ModulesVolume = "vm",
                .Network = "agents"};
}

// The definition's defaults around `members` (text written in key order).
std::string Forced(std::string_view before_host, std::string_view host,
                   std::string_view endpoint = R"({"agents":{}})") {
  // Doubled braces are fmt's escape for literal ones. before_host must bring its own trailing
  // comma and hold keys that sort between "Env" and "HostConfig", as "Healthcheck" does; endpoint
  // is the whole EndpointsConfig value.
  return fmt::format(
      R"({{"Env":[],{}"HostConfig":{},"Image":"a","Labels":{{"vorn.runner":"r1","vorn.untrusted":"1"}},)"
      R"("NetworkingConfig":{{"EndpointsConfig":{}}}}})",
      before_host, host, endpoint);
}

TEST(CheckCreate, RewritesTheDefinition) {
  // Empty settings vanish, even the unknown Foo, but a null Cmd is kept. The client's vorn.runner
  // label r2 is overwritten with r1, and "<y>" comes out with its angle brackets escaped. Network
  // "bridge" becomes "agents", whereas "none" is respected and its endpoints, aliases included,
  // are dropped.
  const struct {
    std::string body;
    // Binds are rewritten as volume mounts placed before the client's Mounts: "/c/app:/app:ro"
    // lies under checkout /c, so it becomes volume vc with Subpath "app", read-only. Aliases given
    // for "default" are folded into "agents" without repeats: a and b joined with a, c and d make
    // four, which is still accepted.
    std::string want;
  } cases[] = {
      {R"({"Image":"a","Privileged":false,"Cmd":null,"Foo":{"a":[0,""]}})",
       R"({"Cmd":null,"Env":[],"HostConfig":{"NetworkMode":"agents"},"Image":"a","Labels":{"vorn.runner":"r1","vorn.untrusted":"1"},"NetworkingConfig":{"EndpointsConfig":{"agents":{}}}})"},
      {R"({"Image":"a","Labels":{"vorn.runner":"r2","x":"<y>"}})",
       R"({"Env":[],"HostConfig":{"NetworkMode":"agents"},"Image":"a","Labels":{"vorn.runner":"r1","vorn.untrusted":"1","x":"\u003cy\u003e"},"NetworkingConfig":{"EndpointsConfig":{"agents":{}}}})"},
      {R"({"Image":"a","Healthcheck":{ "Test" : ["CMD", "x"] },"Image":"a"})",
       Forced(R"("Healthcheck":{"Test":["CMD","x"]},)", R"({"NetworkMode":"agents"})")},
      {R"({"Image":"a","HostConfig":{"IpcMode":"none","Isolation":null,"Memory":1024,"Privileged":false,"RestartPolicy":{"Name":"no","MaximumRetryCount":3}}})",
       Forced("", R"({"Memory":1024,"NetworkMode":"agents"})")},
      {R"({"Image":"a","HostConfig":{"NetworkMode":"bridge"}})",
       Forced("", R"({"NetworkMode":"agents"})")},
      {R"({"Image":"a","HostConfig":{"NetworkMode":"none"},"NetworkingConfig":{"EndpointsConfig":{"none":{"Aliases":["db.vorn.internal"]}}}})",
       Forced("", R"({"NetworkMode":"none"})", "{}")},
      {R"({"Image":"a","HostConfig":{"PortBindings":{"80/tcp":[{"HostIp":"127.0.0.1","HostPort":"8080","Extra":1}]}}})",
       Forced("", R"({"NetworkMode":"agents","PortBindings":{"80/tcp":[{"HostIp":"127.0.0.1","HostPort":"8080"}]}})")},
      {R"({"Image":"a","HostConfig":{"PortBindings":{}}})", Forced("", R"({"NetworkMode":"agents"})")},
      {R"({"Image":"a","HostConfig":{"LogConfig":{"Type":"local","Config":{"max-size":"1m"}},"ExtraHosts":["host.docker.internal:127.0.0.1"]}})",
       Forced("", R"({"ExtraHosts":["host.docker.internal:127.0.0.1"],"LogConfig":{"Type":"local","Config":{"max-size":"1m"}},"NetworkMode":"agents"})")},
      {R"({"Image":"a","HostConfig":{"Binds":["/c/app:/app:ro"],"Mounts":[{"Type":"tmpfs","Target":"/t"}]}})",
       Forced("", R"({"Mounts":[{"Type":"volume","Source":"vc","Target":"/app","ReadOnly":true,"VolumeOptions":{"NoCopy":true,"Subpath":"app"}},{"Type":"tmpfs","Target":"/t","ReadOnly":false,"TmpfsOptions":{"SizeBytes":0,"Mode":0}}],"NetworkMode":"agents"})")},
      {R"({"Image":"a","NetworkingConfig":{"EndpointsConfig":{"agents":{"Aliases":["a.vorn.internal","b.vorn.internal"],"IPAMConfig":null},"default":{"Aliases":["a.vorn.internal","c.vorn.internal","d.vorn.internal"]}}}})",
       Forced("", R"({"NetworkMode":"agents"})",
              R"({"agents":{"Aliases":["a.vorn.internal","b.vorn.internal","c.vorn.internal","d.vorn.internal"]}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_THAT(CheckCreate(Sandbox(), c.body), HasValue(c.want));
  }
}

TEST(CheckCreate, ForcesTheSandboxEnvironment) {
  Config config = Sandbox();
  config.Proxy = "x";
  config.GoProxy = "y";
  config.GoPrivateHosts = {"h"};
  // The client's HTTP_PROXY and GOPROXY equal the configured values on purpose: they are still
  // removed and added again, so A=1 moves to the front.
  const std::string body = R"({"Image":"a","Env":["HTTP_PROXY=x","A=1","GOPROXY=y","GONOSUMDB=corp"]})";
  const std::string no_proxy = "localhost,127.0.0.1,::1,.vorn.internal";
  // The text ends in a comma because the GONOSUMDB entry, which differs between the two checks,
  // follows it. Proxy variables come before the Go ones.
  const std::string env =
      R"(["A=1","HTTP_PROXY=x","HTTPS_PROXY=x","http_proxy=x","https_proxy=x","NO_PROXY=)" +
      no_proxy + R"(","no_proxy=)" + no_proxy +
      R"(","NODE_USE_ENV_PROXY=1","GOPROXY=y,https://proxy.golang.org,direct","GONOPROXY=none",)";
  EXPECT_THAT(CheckCreate(config, body), HasValue(HasSubstr(R"("Env":)" + env + R"("GONOSUMDB=h,corp"])")));
  config.GoPrivateHosts.clear();
  EXPECT_THAT(CheckCreate(config, body), HasValue(HasSubstr(R"("GONOSUMDB=,corp"])")));
}

// Bodies that are not exactly one JSON object give 400; a readable definition with a forbidden or
// malformed setting gives 403. Names match by exact case, so "hostConfig" is refused as unknown
// instead of being read as HostConfig. Aliases are counted after merging: two for "agents" and
// three for "default" make five, one over the limit of four.
TEST(CheckCreate, Refusals) {
  const struct {
    std::string body;
    std::string message;
    // The default lets the rows for forbidden settings leave the status out.
    int status = 403;
  } cases[] = {
      {R"({"Image":"a"} {})", "invalid container definition: trailing data", 400},
      {R"([])", "invalid container definition: json: cannot unmarshal array into Go value of type map[string]json.RawMessage", 400},
      {R"({"Image":"a","Privileged":true})", "vorn sandbox: container setting Privileged is not allowed"},
      {R"({"Image":"a","hostConfig":{"Privileged":true}})", "vorn sandbox: container setting hostConfig is not allowed"},
      {R"({"Labels":["x"]})", "vorn sandbox: invalid Labels"},
      {R"({"Env":"A=1"})", "vorn sandbox: invalid Env"},
      {R"({"HostConfig":[]})", "vorn sandbox: invalid HostConfig"},
      {R"({"HostConfig":{"Privileged":true}})", "vorn sandbox: HostConfig.Privileged is not allowed"},
      {R"({"HostConfig":{"PidMode":"host"}})", R"(vorn sandbox: HostConfig.PidMode "host" is not allowed)"},
      {R"({"HostConfig":{"IpcMode":1}})", "vorn sandbox: HostConfig.IpcMode 1 is not allowed"},
      {R"({"HostConfig":{"Binds":"/c:/c"}})", "vorn sandbox: invalid Binds"},
      {R"({"HostConfig":{"Binds":["/etc:/etc"]}})", "vorn sandbox: mount source \"/etc\" is outside the checkout /c"},
      {R"({"HostConfig":{"Mounts":[{"Type":"volume"}]}})", "vorn sandbox: volume mounts are not allowed; mount directories of the checkout"},
      {R"({"HostConfig":{"LogConfig":{"Type":"syslog"}}})", R"(vorn sandbox: logging driver {"Type":"syslog"} is not allowed)"},
      {R"({"HostConfig":{"ExtraHosts":{}}})", "vorn sandbox: invalid ExtraHosts"},
      {R"({"HostConfig":{"ExtraHosts":["db:10.0.0.1"]}})", R"(vorn sandbox: extra host "db:10.0.0.1" is not allowed)"},
      {R"({"HostConfig":{"NetworkMode":1}})", "vorn sandbox: invalid NetworkMode"},
      {R"({"HostConfig":{"NetworkMode":"host"}})", R"(vorn sandbox: network "host" is not allowed; containers use the sandbox network)"},
      {R"({"HostConfig":{"PortBindings":[]}})", "vorn sandbox: invalid PortBindings"},
      {R"({"HostConfig":{"PortBindings":{"80/tcp":[{"HostPort":"80"}]}}})", "vorn sandbox: port 80/tcp must be published on 127.0.0.1"},
      {R"({"HostConfig":{"PortBindings":{"80/tcp":[{"HostIp":"0.0.0.0"}]}}})", "vorn sandbox: port 80/tcp must be published on 127.0.0.1"},
      {R"({"HostConfig":{"RestartPolicy":{"Name":"always"}}})", R"(vorn sandbox: restart policy {"Name":"always"} is not allowed)"},
      {R"({"NetworkingConfig":[]})", "vorn sandbox: invalid NetworkingConfig"},
      {R"({"NetworkingConfig":{"EndpointsConfig":{"other":{}}}})", R"(vorn sandbox: network "other" is not allowed; containers use the sandbox network)"},
      {R"({"NetworkingConfig":{"EndpointsConfig":{"agents":{"Aliases":"a"}}}})", "vorn sandbox: invalid network aliases"},
      {R"({"NetworkingConfig":{"EndpointsConfig":{"agents":{"Aliases":["DB"]}}}})", R"(vorn sandbox: network alias "DB" must be a lowercase name ending in .vorn.internal)"},
      {R"({"NetworkingConfig":{"EndpointsConfig":{"agents":{"IPAddress":"10.0.0.9"}}}})", "vorn sandbox: network setting IPAddress is not allowed"},
      {R"({"NetworkingConfig":{"EndpointsConfig":{"agents":{"Aliases":["a.vorn.internal","b.vorn.internal"]},"default":{"Aliases":["c.vorn.internal","d.vorn.internal","e.vorn.internal"]}}}})",
       "vorn sandbox: at most 4 network aliases are allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Expected<std::string> got = CheckCreate(Sandbox(), c.body);
    EXPECT_THAT(got, ErrorIs(c.message));
    // The expectation above does not end the test on failure, and a body accepted by mistake has
    // no error to read.
    if (!got) {
      // Inside this namespace Error is the refusal record, not vorn::Error, which carries it.
      const auto* refusal = got.error().As<Error>();
      ASSERT_NE(refusal, nullptr);
      EXPECT_EQ(refusal->Status, c.status);
    }
  }
}

TEST(CheckCreate, DeepMembersAreBoundedByTheReader) {
  // Nesting this deep is stopped while the definition is read, before any setting is judged, hence
  // the different message.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  EXPECT_THAT(CheckCreate(Sandbox(), R"({"Image":"a","Cmd":)" + deep + "}"),
              ErrorContains("invalid container definition: exceeded max depth"));
  // 5000 levels are within what the reader takes. The 1 in the middle keeps the value from
  // counting as empty, so Foo is refused by name and not dropped, while the permitted Cmd passes
  // through whole.
  const std::string nested = std::string(5000, '[') + "1" + std::string(5000, ']');
  EXPECT_THAT(CheckCreate(Sandbox(), R"({"Image":"a","Foo":)" + nested + "}"),
              ErrorIs("vorn sandbox: container setting Foo is not allowed"));
  EXPECT_THAT(CheckCreate(Sandbox(), R"({"Image":"a","Cmd":)" + nested + "}"),
              HasValue(HasSubstr(R"("Cmd":[[[[)")));
}

TEST(CheckCreate, DefinitionsUpToTheLimitAreChecked) {
  // Padded with white space inside the object to exactly the limit.
  const std::string head = R"({"Image":"a")";
  // One byte is left for the closing brace: head, padding and brace add up to kMaxDefinition.
  std::string body = head + std::string(kMaxDefinition - head.size() - 1, ' ') + "}";
  ASSERT_EQ(body.size(), kMaxDefinition);
  // The limit is inclusive, so a body of exactly this size is accepted.
  EXPECT_THAT(CheckCreate(Sandbox(), body), IsOk());
}

}  // namespace
}  // namespace vorn::dockerfilter
