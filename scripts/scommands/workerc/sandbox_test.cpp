/*
 * Checks how the Docker filter command parses and validates its options; nothing here calls Run,
 * so no socket is opened. Parse feeds arguments and an optional fake environment to the command's
 * decoder, and Without builds argument lists by dropping entries from a complete set. One test
 * reads the resulting values, the other goes through the errors and their precedence.
 */
#include "scripts/scommands/workerc/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"
#include "platform/outside/testing/fake_outside.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;

// Environment values come from the `env` map alone, so variables set on the machine running the
// tests have no influence.
Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
    const DockerFilterCommand& command, std::vector<std::string> args,
    std::map<std::string, std::string> env = {}) {
  // The map is captured by value, so the lookup does not depend on the lifetime of the parameter.
  terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
      .set_name = "worker:ai:dockerfilter", .prefix = "VORN", .env = [env](std::string_view name) {
        const auto it = env.find(std::string(name));
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
      }});
  return command.Parse(decoder, args);
}

// One value for each option Validate requires, so this list alone parses; cases are made by
// removing from it or adding to it.
const std::vector<std::string> kRequired = {"--runner=r1",          "--checkout=/w",
                                            "--checkout-volume=cv", "--modules=/m",
                                            "--modules-volume=mv",  "--network=n"};

// Drops the required arguments that start with `prefix`, then appends `extra`. A prefix that
// matches nothing, such as "--none", keeps the whole list.
std::vector<std::string> Without(std::string_view prefix, std::vector<std::string> extra = {}) {
  std::vector<std::string> args;
  for (const std::string& arg : kRequired) {
    // A prefix can match more than one option: "--checkout" would also remove --checkout-volume,
    // so the case for that option passes "--checkout=" with the equals sign.
    if (!arg.starts_with(prefix)) args.push_back(arg);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(DockerFilterCommand, DefaultsAndLists) {
  const outside::testing::FakeOutside world;
  const DockerFilterCommand command(world);
  // The lists come from two sources: --registries is split at its commas, and go-private-hosts is
  // found in the environment under the prefix plus the upper-cased option name, its dashes kept.
  auto parsed = Parse(command, Without("--none", {"--registries=a.io,B.io:5000,*.Example.COM", "--protect-git"}),
                      {{"VORN_GO-PRIVATE-HOSTS", "git.example"}});
  ASSERT_THAT(parsed, IsOk());
  // The values are in the parsed object that Parse returns, not in `command`, so they are read
  // through a cast to the concrete type.
  const DockerFilterOptions& o =
      dynamic_cast<const DockerFilterCommand&>(**parsed).parsed_options();
  EXPECT_EQ(o.Listen, ":2375");
  EXPECT_EQ(o.Socket, "/var/run/docker.sock");
  EXPECT_EQ(o.ModuleVolumes, "{}");
  EXPECT_TRUE(o.ProtectGit);
  EXPECT_FALSE(o.CheckoutReadOnly);
  EXPECT_EQ(o.Registries, (std::vector<std::string>{"a.io", "B.io:5000", "*.Example.COM"}));
  // The filter compares them in lower case, as every registry a reference names is.
  EXPECT_EQ(dynamic_cast<const DockerFilterCommand&>(**parsed).registries(),
            (std::vector<std::string>{"a.io", "b.io:5000", "*.example.com"}));
  EXPECT_EQ(o.GoPrivateHosts, (std::vector<std::string>{"git.example"}));
  EXPECT_TRUE(o.WritableModules.empty());
}

// Covers absent and empty values alike: leaving out --network and passing "--network=" give the
// same error.
TEST(DockerFilterCommand, ChecksTheMappingThenTheRequiredOptionsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // empty: parses
  };
  // Rows with several faults fix the precedence: no arguments at all gives the --runner error, but
  // "--module-volumes=[]" alone gives the mapping error. An empty mapping text is refused as
  // invalid JSON, while null and an object of strings are accepted.
  const Case cases[] = {
      {Without("--network"), "--network is required"},
      {Without("--runner"), "--runner is required"},
      {Without("--modules-volume"), "--modules-volume is required"},
      {Without("--network", {"--network="}), "--network is required"},
      {{}, "--runner is required"},
      {{"--network=n", "--modules=/m"}, "--runner is required"},
      {Without("--checkout=", {"--checkout="}), "--checkout is required"},
      // The mapping comes first, before any required option.
      {{"--module-volumes=[]"}, std::string(kInvalidModuleVolumes)},
      {Without("--none", {"--module-volumes=[]"}), std::string(kInvalidModuleVolumes)},
      {Without("--none", {"--module-volumes={\"a\":1}"}), std::string(kInvalidModuleVolumes)},
      {Without("--none", {"--module-volumes={"}), std::string(kInvalidModuleVolumes)},
      {Without("--none", {"--module-volumes="}), std::string(kInvalidModuleVolumes)},
      {Without("--none", {"--module-volumes={\"a\":\"vol-a\"}"}), ""},
      {Without("--none", {"--module-volumes=null"}), ""},
      {Without("--none"), ""},
  };
  const outside::testing::FakeOutside world;
  const DockerFilterCommand command(world);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto parsed = Parse(command, c.args);
    if (c.want.empty()) {
      EXPECT_THAT(parsed, IsOk());
    } else {
      EXPECT_THAT(parsed, ErrorIs(c.want));
      // The text and the error code are checked apart, so a right message with a wrong code still
      // fails.
      EXPECT_THAT(parsed, HasError(ErrorCode::kInvalidArgument));
    }
  }
}

}  // namespace
}  // namespace vorn::workerc
