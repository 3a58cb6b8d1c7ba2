/*
 * Checks the temporary files and directories mostly against a real directory, and against a fake
 * file system where a refusal has to be provoked. The fixture opens the whole disk at "/", so the
 * names handed to the code under test have no leading slash, while the checks made through
 * std::filesystem and lstat use absolute paths. A typical test makes a value, lets it go out of
 * scope or removes or moves it, then looks at what the directory still holds. The cleaner tests
 * control age by setting modification times or by shifting the `now` they pass in.
 */
#include "platform/fs/temp_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::fs {
namespace {

using ::testing::MatchesRegex;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// The whole disk, as the program has it, below a fresh directory of the test's own.
class TempFileTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests may use disk_ without
  // checking it for null.
  void SetUp() override {
    Expected<std::unique_ptr<ConfinedFileSystem>> opened = ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
  }
  // The test directory's name on the disk.
  std::string Dir() const { return DiskName(dir_.path()); }
  bool Empty() const { return std::filesystem::is_empty(dir_.path()); }
  // Takes a name as the disk gives it and puts the leading slash back. lstat reports on a link
  // itself, not its target. When it fails, the test is marked failed and the zeroed `st` yields
  // mode 0.
  mode_t ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(("/" + name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }

  // Declared before disk_ and so destroyed after it: the file system is let go before the
  // directory is.
  vorn::testing::ScopedTempDir dir_{"temp-file"};
  std::unique_ptr<FileSystem> disk_;
};

TEST(SystemTempDir, IsTmpdirUnlessEmpty) {
  EXPECT_EQ(SystemTempDir(std::nullopt), "/tmp");
  // An optional holding an empty string counts as set, so this case depends on the separate
  // emptiness check.
  EXPECT_EQ(SystemTempDir(std::string()), "/tmp");
  EXPECT_EQ(SystemTempDir(std::string("/var/tmp")), "/var/tmp");
}

TEST_F(TempFileTest, FilesArePrivateAndGoWithTheirValue) {
  std::string name;
  {
    Expected<TempFile> temp = TempFile::Create(*disk_, Dir(), "vorn-upload-", ".tar.gz");
    ASSERT_THAT(temp, IsOk());
    name = temp->name();
    EXPECT_THAT(name, MatchesRegex(".*/vorn-upload-[0-9a-f]{16}\\.tar\\.gz"));
    EXPECT_EQ(ModeOf(name), 0600u);
    ASSERT_THAT(temp->file().Write("content"), IsOk());
    // Without the rewind the read would start behind the seven bytes just written.
    ASSERT_THAT(temp->file().Rewind(), IsOk());
    // Larger than the content, so the count of 7 shows that the read stopped at the end of the
    // file.
    std::string back(16, '\0');
    EXPECT_THAT(temp->file().Read(back), HasValue(7u));
    // The move empties the source's name, which leaves `moved` as the one value that removes the
    // file. The check below it shows that moving alone removes nothing.
    TempFile moved = std::move(*temp);
    EXPECT_FALSE(Empty());
  }
  EXPECT_TRUE(Empty()) << name;

  Expected<TempFile> removed = TempFile::Create(*disk_, Dir(), "vorn-plain-");
  ASSERT_THAT(removed, IsOk());
  ASSERT_THAT(removed->Remove(), IsOk());
  // `removed` is still alive here, so it was Remove and not the destructor that emptied the
  // directory.
  EXPECT_TRUE(Empty());

  // The name passed in is relative to "/", yet the message has to show the absolute path, with "*"
  // standing where the random digits would be.
  EXPECT_THAT(TempFile::Create(*disk_, Dir() + "/missing", "vorn-archive-"),
              ErrorIs("createtemp " + dir_.path() +
                      "/missing/vorn-archive-*: no such file or directory"));
}

TEST_F(TempFileTest, MoveToRenamesOrLinksAndLeavesNoTemporaryName) {
  const std::string target = Dir() + "/target";
  vorn::testing::WriteFile(dir_.path() + "/target", "old");
  const struct {
    std::string name;
    bool replace;
    std::string want_content;
    bool fails;
  } kCases[] = {
      {"link over an existing name", false, "old", true},
      {"rename over it", true, "new", false},
  };
  // The order of the cases matters: the refused link must leave "old" in place before the rename
  // replaces it with "new".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Expected<TempFile> temp = TempFile::Create(*disk_, Dir(), ".vorn-crypt-", "", 0640);
    ASSERT_THAT(temp, IsOk());
    ASSERT_THAT(temp->file().Write("new"), IsOk());
    ASSERT_THAT(temp->file().Sync(), IsOk());
    const Status moved = temp->MoveTo(target, c.replace);
    if (c.fails) {
      EXPECT_THAT(moved, HasError(ErrorCode::kAlreadyExists));
    } else {
      EXPECT_THAT(moved, IsOk());
      // The mode is subject to the umask: 0640 survives 022, but 077 would turn it into 0600.
      EXPECT_EQ(ModeOf(target), 0640u);
    }
    EXPECT_EQ(vorn::testing::ReadFile(dir_.path() + "/target"), c.want_content);
    // One entry, the target itself, means the temporary name went after the failed link as well as
    // after the rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  // With the target gone the link can succeed. The default mode 0600 checked below tells the new
  // file from the 0640 one that stood there before.
  std::filesystem::remove(dir_.path() + "/target");
  Expected<TempFile> linked = TempFile::Create(*disk_, Dir(), ".vorn-crypt-");
  ASSERT_THAT(linked, IsOk());
  ASSERT_THAT(linked->MoveTo(target, false), IsOk());
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST_F(TempFileTest, DirectoriesArePrivateAndGoWithEverythingInThem) {
  {
    Expected<TempDir> temp = TempDir::Create(*disk_, Dir(), "vorn-ssh-");
    ASSERT_THAT(temp, IsOk());
    EXPECT_THAT(temp->name(), MatchesRegex(".*/vorn-ssh-[0-9a-f]{16}"));
    // Looks at the group and other bits alone.
    EXPECT_EQ(ModeOf(temp->name()) & 0077, 0u);
    // Content in a subdirectory means that removing just the directory itself would not be enough.
    vorn::testing::WriteFile("/" + temp->name() + "/sub/socket", "x");
  }
  EXPECT_TRUE(Empty());
  Expected<TempDir> removed = TempDir::Create(*disk_, Dir(), "vorn-ssh-");
  ASSERT_THAT(removed, IsOk());
  ASSERT_THAT(removed->Remove(), IsOk());
  EXPECT_TRUE(Empty());
}

// The names directly in `dir`, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, and the callers compare whole vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// What a file made by CreateUnnamedFile reads back from its start.
std::string ReadBack(WritableFile& file) {
  EXPECT_THAT(file.Rewind(), IsOk());
  std::string back(64, '\0');
  const Expected<std::size_t> got = file.Read(back);
  EXPECT_THAT(got, IsOk());
  // Cuts the buffer to what was read, or to nothing after a failed read. A single read into 64
  // bytes is enough for the short contents used here.
  back.resize(got ? *got : 0);
  return back;
}

TEST_F(TempFileTest, UnnamedFilesLeaveNoNameInTheirDirectory) {
  Expected<std::unique_ptr<WritableFile>> file = CreateUnnamedFile(*disk_, Dir(), "vorn-plain-");
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT((*file)->Write("secret"), IsOk());
  // Checked while the file is open and holds content: the name must be missing from then on, not
  // just after the close.
  EXPECT_TRUE(Empty());
  EXPECT_EQ(ReadBack(**file), "secret");
  EXPECT_THAT((*file)->Close(), IsOk());
  EXPECT_TRUE(Empty());
  EXPECT_THAT(CreateUnnamedFile(*disk_, Dir() + "/missing", "vorn-plain-"),
              ErrorIs("createtemp " + dir_.path() +
                      "/missing/vorn-plain-*: no such file or directory"));
}

TEST(CreateUnnamedFile, FallsBackOnANameRemovedAtOnce) {
  // The fake makes unnamed files unless its creation step is made to fail, as a file system
  // without O_TMPFILE refuses them; a named file then stands in and its name goes at once.
  const struct {
    std::string name;
    bool refused;
    std::vector<std::string> want_created;
  } kCases[] = {
      {"made unnamed", false, {}},
      {"refused", true, {"tmp/vorn-archive-"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem disk("/");
    disk.AddDir("tmp");
    if (c.refused) {
      // Only the first creation step fails, so the named attempt that follows it goes through.
      disk.FailAt(FakeFileSystem::Operation::kCreate, 1,
                  Error("open tmp: operation not supported", ErrorCode::kUnimplemented));
    }
    Expected<std::unique_ptr<WritableFile>> file = CreateUnnamedFile(disk, "tmp", "vorn-archive-");
    ASSERT_THAT(file, IsOk());
    std::vector<std::string> created;
    // Keeps the 17 characters of "tmp/vorn-archive-" and drops the random digits after them.
    for (const std::string& name : disk.files_created()) created.push_back(name.substr(0, 17));
    EXPECT_EQ(created, c.want_created);
    EXPECT_EQ(disk.files_removed().size(), c.want_created.size());
    EXPECT_THAT(disk.ReadDir("tmp"), HasValue(::testing::IsEmpty()));
  }
}

// The test directory holds, each last modified an hour ago unless said otherwise:
//   .vorn-crypt-<16 hex> files: one left by a dead writer, one written a moment ago, one a live
//   writer holds (TempFile::CreateLocked);
//   .vorn-crypt-short (not a temporary name), vorn-crypt-<16 hex> (another prefix),
//   .vorn-crypt-<16 hex> as a directory and as a link.
TEST_F(TempFileTest, AbandonedFilesGoAndLiveOnesStay) {
  namespace stdfs = std::filesystem;
  const std::string d = dir_.path();
  const auto hour_ago = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  Expected<TempFile> live = TempFile::CreateLocked(*disk_, Dir(), ".vorn-crypt-");
  ASSERT_THAT(live, IsOk());
  const std::string live_name = stdfs::path(live->name()).filename().string();
  // The first name has 16 characters after the prefix but ends in "g", which is not a hex digit.
  const std::vector<std::string> kept = {".vorn-crypt-0123456789abcdeg", ".vorn-crypt-short",
                                         "vorn-crypt-0123456789abcdef"};
  for (const std::string& name : kept) vorn::testing::WriteFile(d + "/" + name, "x");
  vorn::testing::WriteFile(d + "/.vorn-crypt-00000000000000aa", "dead");
  vorn::testing::WriteFile(d + "/.vorn-crypt-00000000000000bb", "fresh");
  stdfs::create_directory(d + "/.vorn-crypt-00000000000000cc");
  stdfs::create_symlink(".vorn-crypt-00000000000000aa", d + "/.vorn-crypt-00000000000000dd");
  for (const std::string& name : NamesIn(d)) {
    // The link is skipped because last_write_time follows links and would set the time of the file
    // it points to.
    if (name == ".vorn-crypt-00000000000000bb" || name == ".vorn-crypt-00000000000000dd") continue;
    // The live writer's file is aged too, so at an hour against the limit of ten minutes its lock
    // is what keeps it.
    stdfs::last_write_time(d + "/" + name, hour_ago);
  }
  RemoveAbandonedTempFiles(*disk_, Dir(), ".vorn-crypt-", std::chrono::system_clock::now(),
                           std::chrono::minutes(10));
  std::vector<std::string> want = kept;
  want.insert(want.end(), {".vorn-crypt-00000000000000bb", ".vorn-crypt-00000000000000cc",
                           ".vorn-crypt-00000000000000dd", live_name});
  // The live file's digits are random, so its place in the order differs from run to run.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(NamesIn(d), want);

  // Once its writer is gone, the held one goes too.
  ASSERT_THAT(live->file().Close(), IsOk());
  { TempFile gone = std::move(*live); }
  // The cleaner is not run again: the value's own destructor removed the name.
  EXPECT_FALSE(stdfs::exists(d + "/" + live_name));
}

TEST_F(TempFileTest, LockedFilesMoveIntoPlaceAsOthersDo) {
  Expected<TempFile> temp = TempFile::CreateLocked(*disk_, Dir(), ".vorn-crypt-", 0640);
  ASSERT_THAT(temp, IsOk());
  EXPECT_THAT(temp->name(), MatchesRegex(".*/\\.vorn-crypt-[0-9a-f]{16}"));
  EXPECT_EQ(ModeOf(temp->name()), 0640u);
  // The lock is taken: a cleaner passes it over however old it looks.
  RemoveAbandonedTempFiles(*disk_, Dir(), ".vorn-crypt-",
                           std::chrono::system_clock::now() + std::chrono::hours(24),
                           std::chrono::minutes(10));
  // With `now` a day ahead the new file looks 24 hours old against a limit of ten minutes, without
  // its time being touched.
  EXPECT_TRUE(std::filesystem::exists("/" + temp->name()));
  ASSERT_THAT(temp->file().Write("sealed"), IsOk());
  ASSERT_THAT(temp->MoveTo(Dir() + "/out", true), IsOk());
  EXPECT_EQ(NamesIn(dir_.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(vorn::testing::ReadFile(dir_.path() + "/out"), "sealed");
}

TEST_F(TempFileTest, StaleDirectoriesGoWithWhatIsInThem) {
  namespace stdfs = std::filesystem;
  const std::string d = dir_.path();
  const auto now = std::chrono::system_clock::now();
  const struct {
    std::string name;
    bool is_dir;
    std::chrono::hours age;
    bool removed;
  } kCases[] = {
      {".vorn-init-00000000000000aa", true, std::chrono::hours(2), true},
      {".vorn-init-00000000000000bb", true, std::chrono::hours(0), false},
      {".vorn-init-00000000000000cc", false, std::chrono::hours(2), false},
      {".vorn-init-short", true, std::chrono::hours(2), false},
      {"vorn-init-00000000000000dd", true, std::chrono::hours(2), false},
  };
  for (const auto& c : kCases) {
    if (c.is_dir) {
      vorn::testing::WriteFile(d + "/" + c.name + "/sub/file", "x");
    } else {
      vorn::testing::WriteFile(d + "/" + c.name, "x");
    }
    // Set last, because creating "sub" updates the directory's own modification time, which is the
    // one the cleaner compares.
    stdfs::last_write_time(d + "/" + c.name, stdfs::file_time_type::clock::now() - c.age);
  }
  // `now` was taken before the files were made, so the age-0 directory comes out slightly newer
  // than `now` and stays, while the two-hour one is still well past the one-hour limit.
  RemoveStaleTempDirs(*disk_, Dir(), ".vorn-init-", now, std::chrono::hours(1));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stdfs::exists(d + "/" + c.name), !c.removed);
  }
}

}  // namespace
}  // namespace vorn::fs
