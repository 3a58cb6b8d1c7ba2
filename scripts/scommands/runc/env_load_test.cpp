#include "scripts/scommands/runc/env_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/base/process_env.h"
#include "scripts/scommands/runc/register.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The variables the tests set, all with this prefix, are removed before and after each test.
constexpr const char* kNames[] = {"VORN_ENVT_A", "VORN_ENVT_B", "VORN_ENVT_C", "VORN_ENVT_SET",
                                  "VORN_ENVT_EMPTY"};

class EnvLoadTest : public terminal::testing::TerminalFixture {
 protected:
  EnvLoadTest() {
    RegisterCommands(*terminal_, outside_);
    Clear();
    AddCommand("mark",
               [this](const Context&, const terminal::testing::RecordingCommand::Values& v) {
                 marks_.push_back(v.Name);
                 return Ok();
               });
  }
  ~EnvLoadTest() override { Clear(); }
  static void Clear() {
    for (const char* name : kNames) ::unsetenv(name);
  }
  static std::optional<std::string> Env(const char* name) { return LookupProcessEnv(name); }

  std::vector<std::string> marks_;
};

TEST_F(EnvLoadTest, JSONValuesAreSeenByTheNextLine) {
  WriteFile("e.json", R"({"values":{"VORN_ENVT_A":"bar"},"n":1})");
  ASSERT_THAT(Run("run:scope --body=<<EOF\n"
                  "env:load --format=json --path=e.json\n"
                  "mark --name={{env.VORN_ENVT_A}}\n"
                  "EOF\n"),
              IsOk());
  EXPECT_THAT(marks_, ElementsAre("bar"));
  EXPECT_THAT(Env("VORN_ENVT_A"), Optional(std::string("bar")));
}

TEST_F(EnvLoadTest, SetVariablesKeepTheirValues) {
  ::setenv("VORN_ENVT_SET", "mine", 1);
  ::setenv("VORN_ENVT_EMPTY", "", 1);
  WriteFile("e.json", R"({"VORN_ENVT_SET":"x","VORN_ENVT_EMPTY":"y","VORN_ENVT_B":"b"})");
  ASSERT_THAT(Run("env:load --format=json --path=e.json"), IsOk());
  EXPECT_THAT(Env("VORN_ENVT_SET"), Optional(std::string("mine")));
  EXPECT_THAT(Env("VORN_ENVT_EMPTY"), Optional(std::string("")));
  EXPECT_THAT(Env("VORN_ENVT_B"), Optional(std::string("b")));

  WriteFile("d.env", "VORN_ENVT_SET=y\nVORN_ENVT_C=c\n");
  ASSERT_THAT(Run("env:load --path=d.env"), IsOk());
  EXPECT_THAT(Env("VORN_ENVT_SET"), Optional(std::string("mine")));
  EXPECT_THAT(Env("VORN_ENVT_C"), Optional(std::string("c")));
}

TEST_F(EnvLoadTest, ABadJSONFileSetsNothing) {
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"{", "invalid JSON environment"},
      {"[1]", "invalid JSON environment"},
      {R"({"VORN_ENVT_A":"a","n":1})", "JSON environment values must be strings"},
      {R"({"values":{"VORN_ENVT_A":1}})", "JSON environment values must be strings"},
      {R"({"values":[]})", "JSON environment values must be strings"},
      {R"({"VORN_ENVT_A":"a","A-B":"x"})", "invalid JSON environment entry"},
      {R"({"VORN_ENVT_A":"a","1A":"x"})", "invalid JSON environment entry"},
      {R"({"VORN_ENVT_B":"a\u0000b","VORN_ENVT_A":"a"})", "invalid JSON environment entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile("bad.json", c.content);
    EXPECT_THAT(Run("env:load --format=json --path=bad.json"), ErrorContains(c.error));
    EXPECT_EQ(Env("VORN_ENVT_A"), std::nullopt);
    EXPECT_EQ(Env("VORN_ENVT_B"), std::nullopt);
  }
  EXPECT_THAT(Run("env:load --format=json --path=../outside.json"),
              ErrorContains("JSON environment file unavailable"));
  EXPECT_THAT(Run("env:load --format=json --path=missing.json"),
              ErrorContains("JSON environment file unavailable"));
  WriteFile("big.json", "{\"VORN_ENVT_A\":\"" + std::string(4 << 20, 'x') + "\"}");
  EXPECT_THAT(Run("env:load --format=json --path=big.json"),
              ErrorContains("JSON environment file unavailable"));
  WriteFile("null.json", "null");
  EXPECT_THAT(Run("env:load --format=json --path=null.json"), IsOk());
  WriteFile("others.json", R"({"values":{"VORN_ENVT_A":"a"},"n":{"x":[1]}})");
  EXPECT_THAT(Run("env:load --format=json --path=others.json"), IsOk());
  EXPECT_THAT(Env("VORN_ENVT_A"), Optional(std::string("a")));
}

TEST_F(EnvLoadTest, ParseRefusesBadOptions) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"env:load --format=JSON", "format must be dotenv or json"},
      {"env:load --format=json", "json format requires a path"},
      {"env:load extra", "env:load does not accept positional arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
}

TEST_F(EnvLoadTest, TheDevelopmentFilesDevFirst) {
  EXPECT_THAT(Run("env:load"), IsOk());  // none there: nothing to load
  WriteFile(".env", "VORN_ENVT_A=dev\n");
  WriteFile(".private.env", "VORN_ENVT_A=private\nVORN_ENVT_B=private\n");
  ASSERT_THAT(Run("env:load"), IsOk());
  EXPECT_THAT(Env("VORN_ENVT_A"), Optional(std::string("dev")));
  EXPECT_THAT(Env("VORN_ENVT_B"), Optional(std::string("private")));

  Clear();
  WriteFile("env/dev.env", "VORN_ENVT_C=envdir\n");
  ASSERT_THAT(Run("env:load"), IsOk());
  EXPECT_THAT(Env("VORN_ENVT_C"), Optional(std::string("envdir")));
  EXPECT_EQ(Env("VORN_ENVT_A"), std::nullopt);

  WriteFile("env/private.env", "VORN_ENVT_A='unclosed\n");
  EXPECT_THAT(Run("env:load"), ErrorContains("load project env files: "));
}

TEST_F(EnvLoadTest, ATrustedPathIsResolvedAndMustExist) {
  EXPECT_THAT(Run("env:load --path=missing.env"),
              ErrorContains("load env file \"" + dir_ + "/missing.env\": "));
  EXPECT_THAT(Run("env:load --path=../x.env"),
              ErrorContains("path \"../x.env\" must be within the current working directory"));
}

TEST_F(EnvLoadTest, UntrustedLoadsGoOnlyToTheOverlay) {
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  const std::shared_ptr<terminal::EnvOverlay> overlay = terminal::UntrustedEnv(untrusted);
  overlay->AddMissing({{"VORN_ENVT_SET", ""}});
  WriteFile("e.json", R"({"VORN_ENVT_A":"json","VORN_ENVT_SET":"x"})");
  WriteFile("d.env", "VORN_ENVT_B=file\n");
  WriteFile(".env", "VORN_ENVT_C=dev\nVORN_ENVT_B=dev\n");
  const auto run = [&](std::string_view line) {
    return terminal_->RunCommandsStringAt(untrusted, line, {"t.vorn", 1});
  };
  ASSERT_THAT(run("env:load --format=json --path=e.json"), IsOk());
  ASSERT_THAT(run("env:load --path=d.env"), IsOk());
  ASSERT_THAT(run("env:load"), IsOk());
  EXPECT_THAT(overlay->lookup("VORN_ENVT_A"), Optional(std::string("json")));
  EXPECT_THAT(overlay->lookup("VORN_ENVT_B"), Optional(std::string("file")));
  EXPECT_THAT(overlay->lookup("VORN_ENVT_C"), Optional(std::string("dev")));
  EXPECT_THAT(overlay->lookup("VORN_ENVT_SET"), Optional(std::string("")));
  for (const char* name : kNames) EXPECT_EQ(Env(name), std::nullopt) << name;

  EXPECT_THAT(run("env:load --path=missing.env"), ErrorContains("load env file \"missing.env\": "));
  WriteFile("bad.env", "A='x\n");
  EXPECT_THAT(run("env:load --path=bad.env"), ErrorContains("load env file \"bad.env\": "));
}

}  // namespace
}  // namespace vorn::runc
