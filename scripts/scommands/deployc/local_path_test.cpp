/*
 * Tests the path checks on a real directory tree with real symbolic links. The fixture builds the
 * tree and makes it the process's working directory, because ValidateLocalPath takes its root from
 * there; PathWithin works on text alone and needs no fixture.
 */
#include "scripts/scommands/deployc/local_path.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// A repository on the real disk that the process works in for one test: a directory "inside",
// a file "file.txt", a link "in" to "inside", a link "out" to a directory outside it, and a
// link "repo-link" beside it through which the repository can be entered.
class LocalPathTest : public ::testing::Test {
 protected:
  // The previous directory is remembered before the change, so TearDown can go back to it.
  void SetUp() override {
    disk_ = terminal::testing::OpenDisk();
    repo_ = top_.path() + "/repo";
    outside_ = top_.path() + "/outside";
    std::filesystem::create_directories(repo_ + "/inside");
    std::filesystem::create_directories(outside_);
    vorn::testing::WriteFile(repo_ + "/file.txt", "x");
    std::filesystem::create_directory_symlink(repo_ + "/inside", repo_ + "/in");
    std::filesystem::create_directory_symlink(outside_, repo_ + "/out");
    std::filesystem::create_directory_symlink(repo_, top_.path() + "/repo-link");
    previous_ = std::filesystem::current_path().string();
    EnterDirectory(repo_);
  }
  // The working directory belongs to the whole process. It is restored before top_ is destroyed,
  // so the process does not remain in a removed directory.
  void TearDown() override { EnterDirectory(previous_); }

  // A failed change is reported with its path, since the checks that follow would otherwise run
  // against the wrong root.
  static void EnterDirectory(const std::string& path) {
    ASSERT_EQ(::chdir(path.c_str()), 0) << path;
  }

  std::unique_ptr<fs::FileSystem> disk_;
  vorn::testing::ScopedTempDir top_;
  std::string repo_;
  std::string outside_;
  std::string previous_;
};

TEST_F(LocalPathTest, ValidateLocalPath) {
  // Pairs of path and expected error, where an empty error means accepted. "new/dir/file" does not
  // exist and still passes. "a/../b" cleans to "b", but "a/../../x" cleans to "../x" and is
  // refused. "out" fails even without a file below it, as the link itself resolves to the outside
  // directory.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".", ""},
      {"new/dir/file", ""},
      {"a/../b", ""},
      {"..cache/x", ""},
      {"in/file", ""},
      {"file.txt", ""},
      {"", "path must be relative to the repository"},
      {"/etc/x", "path must be relative to the repository"},
      {"..", "path must stay inside the repository"},
      {"../x", "path must stay inside the repository"},
      {"a/../../x", "path must stay inside the repository"},
      {"out/file", "path escapes the repository through a symlink"},
      {"out", "path escapes the repository through a symlink"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    if (error.empty()) {
      EXPECT_THAT(ValidateLocalPath(*disk_, path), IsOk());
    } else {
      EXPECT_THAT(ValidateLocalPath(*disk_, path), ErrorIs(error));
    }
  }
  // A path below a regular file cannot be resolved: that error, unchanged.
  const Status below_file = ValidateLocalPath(*disk_, "file.txt/x");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_THAT(below_file.error().message(), ::testing::HasSubstr("not a directory"));
}

// The root is resolved too, so entering through the link changes neither answer: "in/file" stays
// inside and "out/file" still leaves.
TEST_F(LocalPathTest, WorkingDirectoryReachedThroughALink) {
  EnterDirectory(top_.path() + "/repo-link");
  EXPECT_THAT(ValidateLocalPath(*disk_, "in/file"), IsOk());
  EXPECT_THAT(ValidateLocalPath(*disk_, "out/file"),
              ErrorIs("path escapes the repository through a symlink"));
}

// The link "in" is replaced by "inside", and the missing "new/file" is appended unchanged.
TEST_F(LocalPathTest, ResolveExistingPrefix) {
  EXPECT_THAT(ResolveExistingPrefix(*disk_, repo_ + "/in/new/file"),
              HasValue(repo_ + "/inside/new/file"));
  // Two links in one path are followed, first repo-link and then out.
  EXPECT_THAT(ResolveExistingPrefix(*disk_, top_.path() + "/repo-link/out"), HasValue(outside_));
  const Expected<std::string> below_file = ResolveExistingPrefix(*disk_, repo_ + "/file.txt/x");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_THAT(below_file.error().message(), ::testing::HasSubstr("not a directory"));
}

TEST(PathWithin, LexicalRelation) {
  // "/r/..x" is inside because "..x" is just a name, and "/r/a/../b" is cleaned to "/r/b" first.
  // The last two cases mix absolute and relative paths, which have no relation, so the answer is
  // false.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/r", "/r", true},    {"/r", "/r/a/b", true}, {"/r", "/r/..x", true},
      {"/r/", "/r/a/../b", true}, {"/r", "/rx", false}, {"/r", "/r/../x", false},
      {"/r", "/", false},    {"/r", "x", false},     {"r", "/r", false},
  };
  for (const auto& [base, target, within] : cases) {
    SCOPED_TRACE(base + " " + target);
    EXPECT_EQ(PathWithin(base, target), within);
  }
}

}  // namespace
}  // namespace vorn::deployc
