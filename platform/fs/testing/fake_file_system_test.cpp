// The fake's own records; its behaviour as a file system is held to the real one's by the
// shared table in platform/fs/file_system_test.cpp.

#include "platform/fs/testing/fake_file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/expected_matchers.h"

namespace vorn::fs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::IsOk;

TEST(FakeFileSystem, RecordsReadsWritesCreationsAndRemovals) {
  FakeFileSystem fs;
  fs.AddFile("keep.txt", "same");
  fs.AddFile("old.txt", "gone soon");
  ASSERT_THAT(fs.ReadFile("missing"), ::vorn::testing::HasError(ErrorCode::kNotFound));
  ASSERT_THAT(fs.WriteFileIfChanged("keep.txt", "same", 0644), IsOk());
  ASSERT_THAT(fs.WriteFileIfChanged("gen/a/new.txt", "fresh", 0644), IsOk());
  ASSERT_THAT(fs.Remove("old.txt"), IsOk());

  EXPECT_THAT(fs.files_read(), ElementsAre("missing", "keep.txt", "gen/a/new.txt"));
  // An unchanged output is not rewritten.
  EXPECT_THAT(fs.files_written(), ElementsAre("gen/a/new.txt"));
  EXPECT_THAT(fs.files_created(), ElementsAre("gen/a/new.txt"));
  EXPECT_THAT(fs.directories_made(), ElementsAre("gen", "gen/a"));
  EXPECT_THAT(fs.files_removed(), ElementsAre("old.txt"));
  EXPECT_EQ(fs.contents("gen/a/new.txt"), "fresh");
  EXPECT_EQ(fs.contents("old.txt"), std::nullopt);
}

TEST(FakeFileSystem, ViewsShareTheTreeAndRecordFullNames) {
  FakeFileSystem fs("/project");
  fs.AddDir("sub");
  Expected<std::unique_ptr<FileSystem>> sub = fs.OpenDir("sub");
  ASSERT_THAT(sub, IsOk());
  EXPECT_EQ((*sub)->path(), "/project/sub");
  ASSERT_THAT((*sub)->WriteFile("x.txt", "x", 0644), IsOk());
  {
    Expected<std::unique_ptr<FileLock>> lock = (*sub)->TryLockFile("x.lock", 0600);
    ASSERT_THAT(lock, IsOk());
    EXPECT_TRUE(fs.IsLocked("sub/x.lock"));
  }
  EXPECT_FALSE(fs.IsLocked("sub/x.lock"));
  EXPECT_EQ(fs.contents("sub/x.txt"), "x");
  EXPECT_THAT(fs.files_created(), ElementsAre("sub/x.txt", "sub/x.lock"));
}

TEST(FakeFileSystem, ModificationTimesMoveOnlyWithTick) {
  FakeFileSystem fs;
  ASSERT_THAT(fs.WriteFile("a", "1", 0644), IsOk());
  Expected<FileInfo> first = fs.Stat("a");
  ASSERT_THAT(fs.WriteFile("a", "2", 0644), IsOk());
  Expected<FileInfo> same_tick = fs.Stat("a");
  fs.Tick();
  ASSERT_THAT(fs.WriteFile("a", "3", 0644), IsOk());
  Expected<FileInfo> next_tick = fs.Stat("a");
  ASSERT_TRUE(first && same_tick && next_tick);
  EXPECT_EQ(same_tick->modified, first->modified);
  EXPECT_EQ(next_tick->modified - first->modified, std::chrono::seconds(1));
  EXPECT_THAT(fs.files_removed(), IsEmpty());
}

}  // namespace
}  // namespace vorn::fs
