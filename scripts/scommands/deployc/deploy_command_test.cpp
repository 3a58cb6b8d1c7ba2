#include "scripts/scommands/deployc/deploy_command.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

const std::vector<std::string> kSpec = {
    "--scope=shop.example.com",
    "--envs=add:env --name VORN_ADMIN_EMAIL --type email",
    "--compose=add:service --name app --image reg.example.com/shop/app:1",
    "--script=docker:build --platform linux/amd64 --image reg.example.com/shop/app:1\n"
    "remote:docker:compose:up",
};

class DeployCommandTest : public ::testing::Test {
 protected:
  // Parses `args` after kSpec with the environment `env` under the prefix VORN.
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(std::vector<std::string> args) {
    std::vector<std::string> words = kSpec;
    words.insert(words.end(), args.begin(), args.end());
    terminal::ArgDecoder decoder(terminal::ArgDecoderOptions{
        .set_name = "deploy",
        .prefix = "VORN",
        .env = [this](std::string_view name) -> std::optional<std::string> {
          const auto it = env_.find(std::string(name));
          if (it == env_.end()) return std::nullopt;
          return it->second;
        }});
    return registered_.Parse(decoder, words);
  }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  const DeployCommand registered_{*disk_, "unless-stopped"};
  std::map<std::string, std::string> env_;
};

TEST_F(DeployCommandTest, KeepsTheParsedSpec) {
  EXPECT_EQ(registered_.spec(), nullptr);
  env_["VORN_RESTART"] = "on-failure";
  Expected<std::unique_ptr<terminal::ParsedCommand>> parsed = Parse({});
  ASSERT_THAT(parsed, IsOk());
  const auto& deploy = dynamic_cast<const DeployCommand&>(**parsed);
  ASSERT_NE(deploy.spec(), nullptr);
  EXPECT_EQ(deploy.spec()->Scope, "shop.example.com");
  EXPECT_EQ(deploy.spec()->Restart, "on-failure");
  EXPECT_EQ(deploy.spec()->Actions.size(), 2u);
  EXPECT_THAT((*parsed)->Run(Context::Background()),
              ErrorIs("deploy is not available in this build"));
  EXPECT_THAT((*parsed)->Run(Context::Background()), HasError(ErrorCode::kUnimplemented));
}

TEST_F(DeployCommandTest, StageOptionsComeFromTheCommandLineOnly) {
  env_["VORN_STAGE"] = "prod";
  env_["VORN_STAGE-ARCHIVE"] = "s.vornenc";
  EXPECT_THAT(Parse({}), IsOk());
  EXPECT_THAT(Parse({"--stage=prod"}), ErrorIs("--stage requires an encrypted --stage-archive"));
  EXPECT_THAT(Parse({"--stage=prod", "--stage-archive=s.vornenc"}), IsOk());
  env_["VORN_SECRETS-ARCHIVE"] = "s.vornenc";
  EXPECT_THAT(Parse({}), ErrorIs("--secrets-archive requires --env-file and cannot be combined "
                                 "with stage flags"));
  EXPECT_THAT(Parse({"--env-file=deploy.env"}), IsOk());
}

}  // namespace
}  // namespace vorn::deployc
