#include "scripts/scommon/file_exists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::scommon {
namespace {

struct Case {
  std::string path;
  bool want;
};

void ExpectAnswers(const fs::FileReader& files, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(files, c.path), c.want);
  }
}

TEST(FileExists, FilesAreTrueDirectoriesAndMissingPathsFalse) {
  fs::FakeFileSystem files;
  files.AddFile("go.mod", "module example.com/shop\n");
  files.AddFile("empty", "");
  files.AddDir("pkg/model");
  files.AddSpecialFile("pkg/fifo");
  ExpectAnswers(files, {{"go.mod", true},
                        {"./pkg/../go.mod", true},
                        {"empty", true},
                        {"pkg/fifo", true},
                        {"pkg", false},
                        {"pkg/model", false},
                        {".", false},
                        {"missing", false},
                        {"go.mod/inner", false},
                        {"../outside", false}});
}

TEST(FileExists, FollowsLinksOnTheRealDisk) {
  const testing::ScopedTempDir dir;
  testing::WriteFile(dir.path() + "/file", "x");
  std::filesystem::create_directory(dir.path() + "/dir");
  std::filesystem::create_symlink("file", dir.path() + "/link_to_file");
  std::filesystem::create_directory_symlink("dir", dir.path() + "/link_to_dir");
  std::filesystem::create_symlink("nothing", dir.path() + "/dangling");
  const Expected<std::unique_ptr<fs::ConfinedFileSystem>> files =
      fs::ConfinedFileSystem::Open(dir.path());
  ASSERT_TRUE(files.has_value()) << files.error().message();
  ExpectAnswers(**files, {{"file", true},
                          {"link_to_file", true},
                          {"dir", false},
                          {"link_to_dir", false},
                          {"dangling", false},
                          {"missing", false}});
}

}  // namespace
}  // namespace vorn::scommon
