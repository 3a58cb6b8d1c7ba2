/*
 * Runs translate:json through the terminal fixture with a real registry. The tests cover the order
 * of the option errors, that defining leaves no file on disk, and the errors for an outside path
 * and a malformed body.
 */
#include "scripts/scommands/translatec/json_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::translatec {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

class JSONCommandTest : public terminal::testing::TerminalFixture {
 protected:
  // registry_ has its initializer run before this body, so the command receives a registry already
  // built on the fixture's disk.
  JSONCommandTest() { terminal_->SetCommand("translate:json", NewJSONCommand(registry_)); }

  std::shared_ptr<translate::Registry> registry_ = std::make_shared<translate::Registry>(*disk_);
};

TEST_F(JSONCommandTest, ParseChecksInOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"translate:json", "--body=a = \"x\""}, "translate:json requires --out"},
      {{"translate:json", "--out=m.json"}, "translate:json requires --body"},
      {{"translate:json", "--out=m.json", "--body=a = \"x\"", "--fixed"},
       "translate:json --fixed requires --language"},
  };
  // The later rows supply what the earlier checks demand, so each one reaches the next check in
  // order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_THAT(RunWords(c.words), ErrorIs(c.want));
  }
}

TEST_F(JSONCommandTest, DefinesInMemoryOnlyInsideTheWorkingDirectory) {
  ASSERT_THAT(RunWords({"translate:json", "--out=i18n/m.json", "--body=a.b = \"Hi\"",
                        "--context=greeting"}),
              IsOk());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/i18n/m.json"));
  EXPECT_THAT(RunWords({"translate:json", "--out=../m.json", "--body=a = \"x\""}),
              ErrorContains("must be within the current working directory"));
  // The path is acceptable here, so the unquoted value is what fails.
  EXPECT_THAT(RunWords({"translate:json", "--out=i18n/m.json", "--body=a = x"}),
              ErrorIs("line 1: invalid syntax"));
}

}  // namespace
}  // namespace vorn::translatec
