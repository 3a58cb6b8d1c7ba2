#include "platform/fs/temp_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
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
  void SetUp() override {
    Expected<std::unique_ptr<ConfinedFileSystem>> opened = ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
  }
  // The test directory's name on the disk.
  std::string Dir() const { return DiskName(dir_.path()); }
  bool Empty() const { return std::filesystem::is_empty(dir_.path()); }
  mode_t ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat(("/" + name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }

  vorn::testing::ScopedTempDir dir_{"temp-file"};
  std::unique_ptr<FileSystem> disk_;
};

TEST(SystemTempDir, IsTmpdirUnlessEmpty) {
  EXPECT_EQ(SystemTempDir(std::nullopt), "/tmp");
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
    ASSERT_THAT(temp->file().Rewind(), IsOk());
    std::string back(16, '\0');
    EXPECT_THAT(temp->file().Read(back), HasValue(7u));
    TempFile moved = std::move(*temp);
    EXPECT_FALSE(Empty());
  }
  EXPECT_TRUE(Empty()) << name;

  Expected<TempFile> removed = TempFile::Create(*disk_, Dir(), "vorn-plain-");
  ASSERT_THAT(removed, IsOk());
  ASSERT_THAT(removed->Remove(), IsOk());
  EXPECT_TRUE(Empty());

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
      EXPECT_EQ(ModeOf(target), 0640u);
    }
    EXPECT_EQ(vorn::testing::ReadFile(dir_.path() + "/target"), c.want_content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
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
    EXPECT_EQ(ModeOf(temp->name()) & 0077, 0u);
    vorn::testing::WriteFile("/" + temp->name() + "/sub/socket", "x");
  }
  EXPECT_TRUE(Empty());
  Expected<TempDir> removed = TempDir::Create(*disk_, Dir(), "vorn-ssh-");
  ASSERT_THAT(removed, IsOk());
  ASSERT_THAT(removed->Remove(), IsOk());
  EXPECT_TRUE(Empty());
}

}  // namespace
}  // namespace vorn::fs
