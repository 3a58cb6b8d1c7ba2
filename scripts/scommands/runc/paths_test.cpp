/*
 * Checks path resolution against a small project tree with one module, a subdirectory and a link
 * to it. The first test covers the choice between module root and working directory, the second
 * the conditions on a chosen working directory and its effect on later lookups.
 */
#include "scripts/scommands/runc/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;

class PathsTest : public terminal::testing::TerminalFixture {
 protected:
  PathsTest() {
    WriteFile(".vorn/modules/shop/scripts/seed.vorn", "");
    WriteFile("sub/keep", "");
    WriteFile("file.txt", "");
    // The link stays inside the project, so a path through it is accepted and comes out under sub.
    std::filesystem::create_directory_symlink(dir_ + "/sub", dir_ + "/link");
  }
  // Built before the constructor body runs, from the base fixture's directory, which is already
  // set by then.
  std::string shop_ = dir_ + "/.vorn/modules/shop";
};

TEST_F(PathsTest, ScriptPathsOfAModuleResolveAgainstIt) {
  const Context in_module = WithModuleRoot(ctx_, shop_);
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"other.vorn", shop_ + "/other.vorn"},
      {"scripts/seed.vorn", shop_ + "/scripts/seed.vorn"},
      {"@/other.vorn", dir_ + "/other.vorn"},
      {"@shop/x", shop_ + "/x"},
      {dir_ + "/x", dir_ + "/x"},
      {"@/link/y", dir_ + "/sub/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(ResolveScriptPath(in_module, c.path), HasValue(c.want));
  }
  // Without a module root a script path is a working-directory path.
  EXPECT_THAT(ResolveScriptPath(ctx_, "other.vorn"), HasValue(dir_ + "/other.vorn"));
  // Four steps up from .vorn/modules/shop pass modules, .vorn and the project directory and end in
  // its parent. Three would still be inside.
  EXPECT_THAT(ResolveScriptPath(in_module, "../../../../x"),
              ErrorContains("must be within the current working directory"));
  EXPECT_THAT(ResolveCWDPathFrom(ctx_, "@Bad name"), ErrorContains("invalid module reference"));
}

TEST_F(PathsTest, AWorkingDirectoryMustBeADirectoryInside) {
  EXPECT_THAT(ResolveWorkingDirectory(ctx_, "sub"), HasValue(dir_ + "/sub"));
  EXPECT_THAT(ResolveWorkingDirectory(ctx_, "link"), HasValue(dir_ + "/sub"));
  EXPECT_THAT(ResolveWorkingDirectory(ctx_, "file.txt"),
              ErrorContains("working directory \"" + dir_ + "/file.txt\" is not a directory"));
  // The text after the colon is the stat error, which is left open here.
  EXPECT_THAT(ResolveWorkingDirectory(ctx_, "missing"),
              ErrorContains("working directory \"" + dir_ + "/missing\": "));
  // This fails while the path is being resolved, before the stat, so the message quotes the path
  // as given and not a resolved one.
  EXPECT_THAT(ResolveWorkingDirectory(ctx_, ".."),
              ErrorContains("working directory: path \"..\" must be within"));

  // The chosen directory is the working directory of everything after it.
  const Context moved = WithWorkingDirectory(ctx_, dir_ + "/sub");
  EXPECT_THAT(WorkingDirectory(moved), HasValue(dir_ + "/sub"));
  // "@/" follows the overridden working directory, so it now means sub and not the project.
  EXPECT_THAT(ResolveCWDPathFrom(moved, "@/a"), HasValue(dir_ + "/sub/a"));
  // The file does exist in the project, but the limit has moved to sub along with the working
  // directory.
  EXPECT_THAT(ResolveCWDPathFrom(moved, "../file.txt"),
              ErrorContains("must be within the current working directory"));
}

}  // namespace
}  // namespace vorn::runc
