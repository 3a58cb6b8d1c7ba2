/*
 * Runs fs:build as command lines through the terminal: first lines that must fail, then two real
 * builds whose output is checked on disk and in the log.
 */
#include "scripts/scommands/fsc/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/fsc/register.h"
#include "testing/expected_matchers.h"

namespace vorn::fsc {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

class BuildTest : public terminal::testing::TerminalFixture {
 protected:
  // The body runs after the members below are initialised, so the command can be given references
  // to them.
  BuildTest() { RegisterCommands(*terminal_, formatter_, log_); }

  // formatter_ is constructed from the launcher, so this member must stay declared before it.
  process::PosixProcessLauncher launcher_;
  gofmt::Formatter formatter_{launcher_};
  std::ostringstream log_;
};

TEST_F(BuildTest, BuildsWithinTheWorkingDirectory) {
  WriteFile("assets/a.css", "body{}");
  // The quoted ' ' reaches the command as a single space, which counts as blank.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"fs:build --from ' ' --to pkg", "fs:build requires --from"},
      {"fs:build --from assets --to ' '", "fs:build requires --to"},
      {"fs:build --from ../x --to pkg", "must be within the current working directory"},
      {"fs:build --from assets --to ../pkg", "must be within the current working directory"},
      {"fs:build --from nosuch --to pkg", "nosuch: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(Run(c.line), ErrorContains(c.error));
  }
  ASSERT_THAT(Run("fs:build --from assets --to pkg --cache ' ' --logs"), IsOk());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/pkg/main.go"));
  // A blank --cache means no cache. Had it been taken as a path, a directory named " " would be
  // here.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ "));
  EXPECT_THAT(log_.str(), ::testing::HasSubstr("[generated] a.css"));
  ASSERT_THAT(Run("fs:build --from assets --to pkg2 --cache .state"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/.state"));
}

}  // namespace
}  // namespace vorn::fsc
