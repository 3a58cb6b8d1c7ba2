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

  // Finer steps keep their nanoseconds, as the times of a real file system do.
  fs.Tick(std::chrono::nanoseconds(250));
  ASSERT_THAT(fs.WriteFile("b", "4", 0644), IsOk());
  Expected<FileInfo> fine = fs.Stat("b");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->modified - next_tick->modified, std::chrono::nanoseconds(250));
}

// Each step can be made to fail once, counted from the FailAt call and across views; the tree
// is left as it was before the failing call, apart from the directories made before a mkdir.
TEST(FakeFileSystem, FailAtFailsTheNthCallOfAnOperationOnce) {
  using Op = FakeFileSystem::Operation;
  const WriteOptions synced{.temp_prefix = ".tmp-", .sync = true};
  const struct {
    Op op;
    int n;
    std::string step;  // the call made: "write", "mkdir" (of m1/m2/m3) or "read"
  } kCases[] = {
      {Op::kWrite, 1, "write"}, {Op::kWrite, 2, "write"}, {Op::kSync, 1, "write"},
      {Op::kRename, 2, "write"}, {Op::kMkdir, 2, "mkdir"}, {Op::kRead, 2, "read"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.step + " " + std::to_string(c.n));
    FakeFileSystem fs;
    fs.AddFile("old", "old");
    ASSERT_THAT(fs.WriteFile("warm-up", "w", 0644), IsOk());  // counted before FailAt: no effect
    const Error planted("planted", ErrorCode::kResourceExhausted);
    fs.FailAt(c.op, c.n, planted);
    Expected<std::unique_ptr<FileSystem>> view = fs.OpenDir(".");
    ASSERT_THAT(view, IsOk());
    const auto call = [&](FileSystem& on) -> Status {
      if (c.step == "write") return on.WriteFile("old", "new", 0644, synced);
      if (c.step == "mkdir") return on.MakeDirs("m1/m2/m3", 0755);
      Expected<std::string> read = on.ReadFile("old");
      if (!read) return Fail(read.error());
      return Ok();
    };
    // One MakeDirs makes three directories: its second mkdir is the one that fails.
    const int calls_before = c.step == "mkdir" ? 0 : c.n - 1;
    for (int i = 0; i < calls_before; ++i) ASSERT_THAT(call(i % 2 == 0 ? fs : **view), IsOk());
    const Status failed = call(**view);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), planted);
    if (c.step == "write") {
      EXPECT_EQ(fs.contents("old"), c.n == 1 ? "old" : "new");
    }
    if (c.step == "mkdir") {
      EXPECT_THAT(fs.directories_made(), ElementsAre("m1"));
    }
    EXPECT_THAT(call(fs), IsOk());  // once only
  }
}

}  // namespace
}  // namespace vorn::fs
