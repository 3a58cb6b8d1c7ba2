/*
 * Runs both path rules against a real directory tree with symbolic links, since the outcome
 * depends on what exists and where links lead. The fixture builds a fresh tree for each test, and
 * the tables name paths below it, so expected results get the temporary directory put in front. A
 * successful row expects the joined, cleaned path with its links still in place; a failing row
 * expects the refusal text.
 */
#include "scripts/scommands/modulesc/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::modulesc {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::ScopedTempDir;

// A module "mod" and an application "app" side by side in a fresh directory, with links that
// stay inside and links that lead out.
class PathRules : public ::testing::Test {
 protected:
  // Files and directories come before the links placed beside them, because a link can be made
  // only in a directory that exists. A relative target counts from the directory holding the link:
  // "inside" in mod/in means mod/inside, and "../outside/secret" in mod/secret means
  // outside/secret next to mod.
  PathRules() {
    namespace sfs = std::filesystem;
    vorn::testing::WriteFile(dir_ + "/mod/inside/file", "x");
    vorn::testing::WriteFile(dir_ + "/outside/secret", "s");
    sfs::create_directory_symlink("inside", dir_ + "/mod/in");
    sfs::create_directory_symlink(dir_ + "/outside", dir_ + "/mod/out");
    sfs::create_symlink("../outside/secret", dir_ + "/mod/secret");
    sfs::create_directories(dir_ + "/app/gen");
    sfs::create_directory_symlink("gen", dir_ + "/app/here");
    sfs::create_directory_symlink(dir_ + "/outside", dir_ + "/app/away");
    sfs::create_directory_symlink(dir_ + "/app", dir_ + "/applink");
    vorn::testing::WriteFile(dir_ + "/app/file", "f");
  }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  ScopedTempDir temp_{"vorn-module-paths"};
  // Initialized from temp_, so it must stay declared after it: members are initialized in
  // declaration order, all before the constructor body uses this path.
  const std::string dir_ = temp_.path();
};

// Parent steps are judged by where the joined path ends up: "../mod/inside/file" comes back into
// the module and passes, while "a/../../x" ends beside it and is refused. Links count only for a
// target that exists, so "out/missing" passes although "out/secret" is refused.
TEST_F(PathRules, ModuleSourcePathStaysInTheModule) {
  struct Case {
    std::string path;
    std::string want;  // below dir_, or the error
    bool fails = false;
  } cases[] = {
      {"inside/file", "/mod/inside/file"},
      {"./inside//file", "/mod/inside/file"},
      {".", "/mod"},
      // A link that stays inside: the unresolved path.
      {"in/file", "/mod/in/file"},
      // Missing targets are the caller's to report.
      {"missing/deeper", "/mod/missing/deeper"},
      {"out/missing", "/mod/out/missing"},
      {"inside/../inside/file", "/mod/inside/file"},
      {"../mod/inside/file", "/mod/inside/file"},
      {"a/../../x", "module path \"a/../../x\" escapes module", true},
      {"..", "module path \"..\" escapes module", true},
      {"/etc/hostname", "absolute module path is not allowed", true},
      {"out/secret", "module path \"out/secret\" follows a symlink outside module", true},
      {"secret", "module path \"secret\" follows a symlink outside module", true},
      {"out", "module path \"out\" follows a symlink outside module", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = ModuleSourcePath(*disk_, dir_ + "/mod", c.path);
    if (c.fails) {
      EXPECT_THAT(got, ErrorIs(c.want));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, dir_ + c.want);
    }
  }
}

// Stricter on links than the module rule: "away/x" is refused though outside/x does not exist,
// because the existing element "away" already leads out.
TEST_F(PathRules, ConfinedPathStaysInTheRoot) {
  struct Case {
    std::string root;  // below dir_
    std::string path;
    std::string want;  // below dir_, or the error
    bool fails = false;
  } cases[] = {
      {"/app", "herd/_modules.vorn", "/app/herd/_modules.vorn"},
      {"/app", "", "/app"},
      {"/app", ".", "/app"},
      {"/app", "gen/new/deeper/x.go", "/app/gen/new/deeper/x.go"},
      {"/app", "here/x.go", "/app/here/x.go"},
      {"/app", "a/../gen", "/app/gen"},
      // A root that does not exist yet.
      {"/app/gen/new", "x", "/app/gen/new/x"},
      {"/app", "/abs", "absolute output path \"/abs\" is not allowed", true},
      {"/app", "../x", "output path \"../x\" escapes application path", true},
      {"/app", "gen/../../x", "output path \"gen/../../x\" escapes application path", true},
      {"/app", "away/x", "output path \"away/x\" follows a symlink outside application path", true},
      {"/app", "away", "output path \"away\" follows a symlink outside application path", true},
      {"/applink", "x", "", true},   // filled in below: the absolute root is named
      {"/app", "file/x", "", true},  // a file where a directory belongs: the status error
  };
  // Each row is copied, not referenced, because the expected text for the linked root is filled in
  // below, once the temporary directory is known.
  for (Case c : cases) {
    SCOPED_TRACE(c.root + " " + c.path);
    if (c.root == "/applink")
      c.want = "application path \"" + dir_ + "/applink\" must not be a symlink";
    const auto got = ConfinedPath(*disk_, dir_ + c.root, c.path);
    // Tested before the fails flag: this row is also marked as failing but has no exact text to
    // compare. The lookup error is passed through, so only its path and reason are checked.
    if (c.path == "file/x") {
      EXPECT_THAT(got, ErrorContains(dir_ + "/app/file/x: not a directory"));
    } else if (c.fails) {
      EXPECT_THAT(got, ErrorIs(c.want));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, dir_ + c.want);
    }
  }
}

}  // namespace
}  // namespace vorn::modulesc
