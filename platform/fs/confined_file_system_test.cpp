// What only the real file system can show: locks between separate opens of a directory,
// replacement by rename as another reader of the file sees it, and directory handles across
// links and renames.

#include "platform/fs/confined_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/confined/errors.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::fs {
namespace {

using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;

// Stops through VORN_CHECK because gtest's ASSERT macros need a function returning void.
std::unique_ptr<ConfinedFileSystem> OpenOrDie(const std::string& path) {
  Expected<std::unique_ptr<ConfinedFileSystem>> fs = ConfinedFileSystem::Open(path);
  VORN_CHECK(fs.has_value(), "cannot open the test directory");
  return std::move(*fs);
}

// The iterator leaves out . and .. and gives names in no particular order, so a comparison with
// more than one expected name would need sorting first.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ConfinedFileSystem, LockIsSeenThroughAnotherOpenOfTheDirectory) {
  const ScopedTempDir dir;
  auto first = OpenOrDie(dir.path());
  auto second = OpenOrDie(dir.path());
  // Nothing here creates sub, so the lock is obtained only if the name is reduced to run.lock
  // before it is opened; the next attempt then meets the same file.
  Expected<std::unique_ptr<FileLock>> held = first->TryLockFile("sub/../run.lock", 0600);
  ASSERT_THAT(held, IsOk());
  ASSERT_NE(*held, nullptr);
  Expected<std::unique_ptr<FileLock>> busy = second->TryLockFile("run.lock", 0600);
  ASSERT_THAT(busy, IsOk());
  EXPECT_EQ(*busy, nullptr);
  // Destroying the lock object is the release; the second file system can then take the lock.
  held->reset();
  Expected<std::unique_ptr<FileLock>> taken = second->TryLockFile("run.lock", 0600);
  ASSERT_THAT(taken, IsOk());
  EXPECT_NE(*taken, nullptr);
}

TEST(ConfinedFileSystem, RealPathFollowsLinksInside) {
  const ScopedTempDir dir;
  vorn::testing::WriteFile(dir.path() + "/data/file.txt", "x");
  ASSERT_EQ(::symlink("data", (dir.path() + "/rel").c_str()), 0);
  // An absolute target that lies inside the directory is accepted, and the expected result is
  // still relative to the root.
  ASSERT_EQ(::symlink((dir.path() + "/data/file.txt").c_str(), (dir.path() + "/abs").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (dir.path() + "/out").c_str()), 0);
  auto fs = OpenOrDie(dir.path());
  const struct {
    const char* name;
    const char* want;  // nullptr: refused as outside
  } kCases[] = {
      {"rel/file.txt", "data/file.txt"},
      {"abs", "data/file.txt"},
      {"rel", "data"},
      {"out", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Expected<std::string> got = fs->RealPath(c.name);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value());
      // Checks the kind of error, since a plain not-found for the target would also leave no
      // value.
      EXPECT_TRUE(got.error().Is(confined::ErrPathOutside()));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ConfinedFileSystem, DirHandleFollowsNoLinkAndKeepsItsDirectory) {
  const ScopedTempDir dir;
  vorn::testing::WriteFile(dir.path() + "/data/file.txt", "x");
  ASSERT_EQ(::symlink("data", (dir.path() + "/rel").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir.path() + "/dangling").c_str()), 0);
  auto fs = OpenOrDie(dir.path());
  Expected<std::unique_ptr<DirHandle>> top = fs->OpenDirHandle(".");
  ASSERT_THAT(top, IsOk());
  for (const char* link : {"rel", "dangling"}) {
    SCOPED_TRACE(link);
    Expected<FileInfo> info = (*top)->Lstat(link);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->type, FileType::kSymlink);
    Expected<std::unique_ptr<DirHandle>> opened = (*top)->OpenDir(link);
    ASSERT_FALSE(opened.has_value());
    // Both links give the same error: the dangling one is refused as a link and not reported as
    // missing. The message also shows that entries of the handle for . carry no ./ prefix.
    EXPECT_EQ(opened.error().message(), std::string("open ") + link + ": not a directory");
  }
  // Opened from the file system, a name follows its links as ReadDir does.
  Expected<std::unique_ptr<DirHandle>> through_link = fs->OpenDirHandle("rel");
  ASSERT_THAT(through_link, IsOk());
  // Equal inodes show that the handle holds data itself and not the link.
  EXPECT_EQ((*through_link)->info().inode, fs->Lstat("data")->inode);

  Expected<std::unique_ptr<DirHandle>> data = (*top)->OpenDir("data");
  ASSERT_THAT(data, IsOk());
  std::filesystem::rename(dir.path() + "/data", dir.path() + "/moved");
  // The handle refers to the directory, not its name, so its entries remain reachable after the
  // move to moved.
  EXPECT_THAT((*data)->Lstat("file.txt"), IsOk());
  // The parent looks entries up by name at each call, so it sees that data is gone.
  EXPECT_EQ((*top)->Lstat("data").error().code(), ErrorCode::kNotFound);
}

TEST(ConfinedFileSystem, WriteFileIfChangedReplacesByRename) {
  const ScopedTempDir dir;
  vorn::testing::WriteFile(dir.path() + "/out.txt", "old");
  auto fs = OpenOrDie(dir.path());
  // A reader that opened the file before the write keeps seeing the old content in full: the
  // new content went to another file that was renamed over the name.
  const int reader = ::open((dir.path() + "/out.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Expected<bool> wrote = fs->WriteFileIfChanged("out.txt", "new content", 0644);
  ASSERT_THAT(wrote, IsOk());
  EXPECT_TRUE(*wrote);
  char buffer[32] = {};
  // This descriptor still refers to the replaced file; a write in place would have shown its new
  // bytes here.
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  // The test on got keeps a failed read's -1 from turning into a huge length.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "old");
  EXPECT_EQ(vorn::testing::ReadFile(dir.path() + "/out.txt"), "new content");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.txt"});  // no temporary left
}

}  // namespace
}  // namespace vorn::fs
