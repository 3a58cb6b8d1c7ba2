/*
 * Exercises the writer and the pruner in two ways: against real files in a temporary directory,
 * where modes, links and pipes matter, and against a fake file system that can fail at a chosen
 * step and records what was removed and synced. The two tables of pruning cases name the running
 * row through SCOPED_TRACE, and an empty want stands for success.
 */
#include "scripts/sservices/orchestrator/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

// The disk is opened at "/", so the tests can pass full paths below tmp_.
class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
  }

  ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
};

TEST_F(PrivateFilesTest, WritePrivateAtomicLeavesAPrivateFileAndNoTemporary) {
  const std::string dir = tmp_.path() + "/keys";
  stdfs::create_directory(dir);
  WriteFile(dir + "/k1", "old");
  // The old file is made readable to others, so that 0600 afterwards shows the mode comes from the
  // write and not from the replaced file.
  ASSERT_EQ(::chmod((dir + "/k1").c_str(), 0644), 0);
  ASSERT_THAT(writePrivateAtomic(*disk_, dir, "k1", "new secret"), IsOk());
  EXPECT_EQ(ReadFile(dir + "/k1"), "new secret");
  EXPECT_EQ(FileMode(dir + "/k1"), 0600u);
  EXPECT_EQ(NamesWithPrefix(dir, ".private-"), std::vector<std::string>{});
  EXPECT_THAT(writePrivateAtomic(*disk_, tmp_.path() + "/missing", "k1", "x"),
              ErrorIs("open " + tmp_.path() + "/missing: no such file or directory"));
}

TEST(PrivateFiles, AFailedWriteKeepsThePreviousFile) {
  // Each pass uses a new disk and fails the first operation of one kind. That "old" survives a
  // failed sync shows that the data is synced before the rename takes over the name.
  for (const auto step : {fs::FakeFileSystem::Operation::kWrite,
                          fs::FakeFileSystem::Operation::kSync,
                          fs::FakeFileSystem::Operation::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    fs::FakeFileSystem disk("/");
    disk.AddFile("keys/k1", "old", 0600);
    disk.FailAt(step, 1, Error("no space", ErrorCode::kResourceExhausted));
    EXPECT_THAT(writePrivateAtomic(disk, "/keys", "k1", "new"), ErrorIs("no space"));
    EXPECT_EQ(disk.contents("keys/k1"), "old");
    const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir("keys");
    ASSERT_TRUE(entries.has_value());
    // The one entry is k1 itself, so a leftover temporary file would make it two.
    EXPECT_EQ(entries->size(), 1u);
  }
  fs::FakeFileSystem disk("/");
  disk.AddDir("keys", 0700);
  ASSERT_THAT(writePrivateAtomic(disk, "/keys", "k1", "new"), IsOk());
  // The fake records paths from its own root, so the sync of "." inside the opened view shows up
  // as "keys".
  EXPECT_EQ(disk.directories_synced(), std::vector<std::string>{"keys"});
}

TEST_F(PrivateFilesTest, PruneRemovesOnlyTheNamedEntriesOfTheirKind) {
  const std::string outside = tmp_.path() + "/outside";
  struct Row {
    const char* name;
    std::function<void(const std::string& dir)> setup;  // makes the entry "e"
    AssetKind kind;
    const char* want;  // "" when "e" is removed
  };
  const Row rows[] = {
      {"a regular file", [](const std::string& d) { WriteFile(d + "/e", "x"); },
       AssetKind::kFiles, ""},
      {"a directory as a file", [](const std::string& d) { stdfs::create_directory(d + "/e"); },
       AssetKind::kFiles, "asset retention found a nonregular file"},
      {"a link as a file",
       [&](const std::string& d) { stdfs::create_symlink(outside + "/f", d + "/e"); },
       AssetKind::kFiles, "asset retention found a nonregular file"},
      {"a pipe as a file",
       [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/e").c_str(), 0600), 0); },
       AssetKind::kFiles, "asset retention found a nonregular file"},
      {"a directory",
       [&](const std::string& d) {
         // The nested file makes the entry a tree that is not empty, so a plain directory removal
         // would not be enough.
         stdfs::create_directories(d + "/e/sub");
         WriteFile(d + "/e/sub/f", "x");
         // A link inside the entry to a directory outside: removed, never followed.
         stdfs::create_directory_symlink(outside, d + "/e/out");
       },
       AssetKind::kDirectories, ""},
      {"a file as a directory", [](const std::string& d) { WriteFile(d + "/e", "x"); },
       AssetKind::kDirectories, "snapshot retention found an unexpected file"},
      {"a link as a directory",
       [&](const std::string& d) { stdfs::create_directory_symlink(outside, d + "/e"); },
       AssetKind::kDirectories, "snapshot retention found an unexpected file"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The outside file is written again for each row, so the "keep" check at the end starts from a
    // known state.
    stdfs::create_directories(outside);
    WriteFile(outside + "/f", "keep");
    // Each row gets its own directory, assets1, assets2 and so on, so an "e" left behind by a
    // refused row does not get in the way of the next setup.
    const std::string dir = tmp_.path() + "/assets" + std::to_string(++n);
    // The umask can only clear bits, so a directory made with 0700 has no group or other bits and
    // passes kPrivate.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    WriteFile(dir + "/other", "stays");
    row.setup(dir);
    // "e" sorts before "missing", so the rows that succeed also go through the skip for an absent
    // entry.
    const Status pruned = pruneAssetsWithin(*disk_, dir, {"e", "missing"}, row.kind,
                                            AssetDirectory::kPrivate);
    if (*row.want == '\0') {
      EXPECT_THAT(pruned, IsOk());
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir + "/e")));
    } else {
      EXPECT_THAT(pruned, ErrorIs(row.want));
      // symlink_status looks at the link itself, so a link counts as present whatever its target
      // is.
      EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(dir + "/e")));
    }
    EXPECT_EQ(ReadFile(dir + "/other"), "stays");
    EXPECT_EQ(ReadFile(outside + "/f"), "keep");
  }
}

TEST_F(PrivateFilesTest, PruneChecksTheDirectoryAndTheNamesFirst) {
  const std::string open_dir = tmp_.path() + "/open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
  // The umask reduces the mode given to mkdir: 0755 under a umask of 077 gives 0700, which would
  // pass as private. chmod sets the exact bits.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  WriteFile(open_dir + "/e", "x");
  const std::string linked = tmp_.path() + "/linked";
  stdfs::create_directory_symlink(open_dir, linked);
  struct Row {
    const char* name;
    std::string dir;
    std::set<std::string> names;
    AssetDirectory directory;
    const char* want;
  };
  // The "no names" row pairs a 0755 directory with kPrivate and still succeeds, so the early
  // return has to come before the permission check. None of the bad names exists on disk: without
  // the identifier check, ".x" would be skipped as missing and the call would succeed.
  const Row rows[] = {
      {"no directory", "", {"e"}, AssetDirectory::kPrivate, ""},
      {"no names", open_dir, {}, AssetDirectory::kPrivate, ""},
      {"a missing directory", tmp_.path() + "/missing", {"e"}, AssetDirectory::kPrivate, ""},
      {"mode 0755, private required", open_dir, {"e"}, AssetDirectory::kPrivate,
       "retention requires a private asset directory"},
      {"a link to the directory", linked, {"e"}, AssetDirectory::kAny,
       "retention requires a private asset directory"},
      {"a file", open_dir + "/e", {"e"}, AssetDirectory::kAny,
       "retention requires a private asset directory"},
      {"a name that climbs out", open_dir, {"../x"}, AssetDirectory::kAny,
       "invalid retained asset identity"},
      {"a hidden name", open_dir, {".x"}, AssetDirectory::kAny,
       "invalid retained asset identity"},
      {"a path", open_dir, {"a/b"}, AssetDirectory::kAny, "invalid retained asset identity"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Status pruned =
        pruneAssetsWithin(*disk_, row.dir, row.names, AssetKind::kFiles, row.directory);
    if (*row.want == '\0') {
      EXPECT_THAT(pruned, IsOk());
    } else {
      EXPECT_THAT(pruned, ErrorIs(row.want));
    }
    // "e" has to survive every row, including the one that passes it as the directory, because the
    // last call below removes it.
    EXPECT_EQ(ReadFile(open_dir + "/e"), "x");
  }
  // Mode 0755 is accepted where no private directory is required.
  ASSERT_THAT(pruneAssetsWithin(*disk_, open_dir, {"e"}, AssetKind::kFiles, AssetDirectory::kAny),
              IsOk());
  EXPECT_FALSE(stdfs::exists(open_dir + "/e"));
}

TEST(PrivateFiles, PruneFlushesTheDirectoryAfterItsRemovals) {
  fs::FakeFileSystem disk("/");
  disk.AddDir("cache", 0700);
  disk.AddFile("cache/a", "x", 0600);
  disk.AddFile("cache/b", "x", 0600);
  ASSERT_THAT(
      pruneAssetsWithin(disk, "/cache", {"a", "b"}, AssetKind::kFiles, AssetDirectory::kPrivate),
      IsOk());
  EXPECT_EQ(disk.files_removed(), (std::vector<std::string>{"cache/a", "cache/b"}));
  EXPECT_EQ(disk.directories_synced(), std::vector<std::string>{"cache"});
  // A removal that fails stops there; what went before stays removed.
  disk.AddFile("cache/c", "x", 0600);
  disk.AddFile("cache/d", "x", 0600);
  // The count starts at this call: a and b were removed earlier, yet it is the second removal from
  // here, that of d, which fails.
  disk.FailAt(fs::FakeFileSystem::Operation::kRemove, 2, Error("busy", ErrorCode::kUnavailable));
  EXPECT_THAT(
      pruneAssetsWithin(disk, "/cache", {"c", "d"}, AssetKind::kFiles, AssetDirectory::kPrivate),
      ErrorIs("busy"));
  EXPECT_EQ(disk.contents("cache/c"), std::nullopt);
  EXPECT_EQ(disk.contents("cache/d"), "x");
}

}  // namespace
}  // namespace vorn::orchestrator
