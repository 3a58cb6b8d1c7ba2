/*
 * Runs the output directory check and the generation lock against a real temporary project. Each
 * test gets a fresh app directory holding src, a link to src and a link to a sibling directory
 * outside, so the accepted and the refused link differ only in where they lead.
 */
#include "scripts/scommands/genc/output_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "scripts/scommands/genc/lock.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::genc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

class GenProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The disk is opened at "/" so that the absolute root_ can be resolved through it.
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    root_ = dir_.path() + "/app";
    stdfs::create_directories(root_ + "/src");
    stdfs::create_directories(dir_.path() + "/outside");
    stdfs::create_symlink(dir_.path() + "/outside", root_ + "/leak");
    stdfs::create_symlink(root_ + "/src", root_ + "/inner");
  }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::string root_;
};

TEST_F(GenProjectTest, OutputDirectoryMustStayARelativeSubdirectory) {
  const std::string lexical = "generated output must be a non-root relative subdirectory";
  // "a/../../x" cleans to "../x" and is refused by its text alone. "leak/not/yet" does not exist,
  // so its nearest existing ancestor, leak, decides, and that leads outside the root. "inner/gen"
  // passes by the same rule, since inner leads to src.
  struct Case {
    std::string out_dir;
    std::string want;  // empty: accepted
  } cases[] = {
      {"", lexical},
      {".", lexical},
      {"..", lexical},
      {"../x", lexical},
      {"a/../../x", lexical},
      {"/abs/out", lexical},
      {"out", ""},
      {"src/gen/deeper", ""},
      {"inner/gen", ""},
      {"leak", "generated output \"leak\" escapes the application through a symlink"},
      {"leak/not/yet", "generated output \"leak/not/yet\" escapes the application through a symlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_dir);
    Expected<fs::ConfinedRoot> root = fs::ConfinedRoot::Resolve(*disk_, root_);
    ASSERT_THAT(root, IsOk());
    const Status got = ValidateOutputDirectory(*disk_, *root, c.out_dir);
    if (c.want.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }
}

TEST_F(GenProjectTest, GenerationLockIsExclusiveUntilReleased) {
  const std::string held = "gen is already running in this project (.vorn/gen.lock is locked)";
  {
    // The lock lives until the inner scope ends; a second attempt before that must fail, even from
    // the same process.
    Expected<GenerationLock> first = LockGeneration(*disk_, root_);
    ASSERT_THAT(first, IsOk());
    EXPECT_TRUE(stdfs::exists(root_ + "/.vorn/gen.lock"));
    EXPECT_THAT(LockGeneration(*disk_, root_), ErrorIs(held));
  }
  // Succeeds only if leaving the scope released the lock.
  EXPECT_THAT(LockGeneration(*disk_, root_), IsOk());
}

}  // namespace
}  // namespace vorn::genc
