#include "app/envfiles/envfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/dotenv/dotenv.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::envfiles {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;
using vorn::testing::WriteFile;

// The whole disk, as the program opens it.
std::unique_ptr<fs::FileSystem> OpenDisk() {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open /");
  return std::move(*disk);
}

class EnvFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(project_); }
  void TearDown() override {
    for (const char* name : {"VTE_A", "VTE_B", "VTE_C", "VTE_DIR", "VTE_DOT", "VTE_LINK"})
      ::unsetenv(name);
  }
  void Write(const std::string& rel, const std::string& content) {
    WriteFile(project_ + "/" + rel, content);
  }
  static std::string Env(const char* name) {
    return LookupProcessEnv(name).value_or("<unset>");
  }

  ScopedTempDir temp_dir_{"vorn-envfiles"};
  const std::string dir_ = temp_dir_.path();
  const std::string project_ = dir_ + "/project";
  const std::unique_ptr<fs::FileSystem> disk_ = OpenDisk();
};

TEST_F(EnvFilesTest, PathsFollowTheEnvDirectory) {
  struct Case {
    Kind kind;
    std::string dot, dir;
  } cases[] = {
      {Kind::Dev, ".env", "env/dev.env"},
      {Kind::Private, ".private.env", "env/private.env"},
      {Kind::Deploy, ".deploy.env", "env/deploy.env"},
      {Kind::DeployLocal, ".deploy.local.env", "env/deploy.local.env"},
  };
  EXPECT_FALSE(UsesDir(*disk_, project_));
  for (const auto& c : cases) EXPECT_EQ(Path(*disk_, project_, c.kind), c.dot);
  Write("env", "a regular file named env");
  EXPECT_FALSE(UsesDir(*disk_, project_));
  for (const auto& c : cases) EXPECT_EQ(Path(*disk_, project_, c.kind), c.dot);
  std::filesystem::remove(project_ + "/env");
  std::filesystem::create_directory(project_ + "/env");
  EXPECT_TRUE(UsesDir(*disk_, project_));
  for (const auto& c : cases) EXPECT_EQ(Path(*disk_, project_, c.kind), c.dir);
  EXPECT_FALSE(UsesDir(*disk_, dir_ + "/missing"));
}

TEST_F(EnvFilesTest, TheEnvDirectoryWinsOverDotFiles) {
  Write(".env", "VTE_DOT=dot\n");
  Write("env/dev.env", "VTE_DIR=dir\n");
  EXPECT_THAT(Read(*disk_, project_, {Kind::Dev}),
              HasValue(std::map<std::string, std::string>{{"VTE_DIR", "dir"}}));
  ASSERT_THAT(Load(*disk_, project_, {Kind::Dev}), IsOk());
  EXPECT_EQ(Env("VTE_DIR"), "dir");
  EXPECT_EQ(Env("VTE_DOT"), "<unset>");
}

TEST_F(EnvFilesTest, EveryKindReadsTheFileThatPathNames) {
  struct Case {
    Kind kind;
    std::string dot, dir;
  } cases[] = {
      {Kind::Dev, ".env", "env/dev.env"},
      {Kind::Private, ".private.env", "env/private.env"},
      {Kind::Deploy, ".deploy.env", "env/deploy.env"},
      {Kind::DeployLocal, ".deploy.local.env", "env/deploy.local.env"},
  };
  for (const auto& c : cases) {
    Write(c.dot, "VTE_A=dot\n");
    Write(c.dir, "VTE_A=dir\n");
  }
  // With an env directory only its files count, whatever the kind; with a regular file named
  // env in its place, only the dot-files.
  for (const bool env_is_dir : {true, false}) {
    if (!env_is_dir) {
      std::filesystem::remove_all(project_ + "/env");
      Write("env", "VTE_A=not read\n");
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.dot + (env_is_dir ? " with env/" : " with a file named env"));
      const std::string want = env_is_dir ? "dir" : "dot";
      EXPECT_THAT(Read(*disk_, project_, {c.kind}),
                  HasValue(std::map<std::string, std::string>{{"VTE_A", want}}));
      ::unsetenv("VTE_A");
      ASSERT_THAT(Load(*disk_, project_, {c.kind}), IsOk());
      EXPECT_EQ(Env("VTE_A"), want);
      ::unsetenv("VTE_A");
    }
  }
}

TEST_F(EnvFilesTest, ProcessAndEarlierFilesWin) {
  Write(".env", "VTE_A=dev\nVTE_B=dev-$VTE_A\n");
  Write(".private.env", "VTE_A=private\nVTE_C=private\n");
  ::setenv("VTE_B", "process", 1);
  const std::map<std::string, std::string> want = {
      {"VTE_A", "dev"}, {"VTE_B", "dev-dev"}, {"VTE_C", "private"}};
  EXPECT_THAT(Read(*disk_, project_, {Kind::Dev, Kind::Private}), HasValue(want));
  EXPECT_EQ(Env("VTE_B"), "process");  // Read leaves the process alone
  EXPECT_EQ(Env("VTE_A"), "<unset>");
  ASSERT_THAT(Load(*disk_, project_, {Kind::Dev, Kind::Private}), IsOk());
  EXPECT_EQ(Env("VTE_A"), "dev");
  EXPECT_EQ(Env("VTE_B"), "process");
  EXPECT_EQ(Env("VTE_C"), "private");
}

TEST_F(EnvFilesTest, NoFilesAtAll) {
  EXPECT_THAT(Read(*disk_, project_, {Kind::Dev, Kind::Private, Kind::Deploy, Kind::DeployLocal}),
              HasValue(std::map<std::string, std::string>{}));
  EXPECT_THAT(Load(*disk_, project_, {Kind::Dev, Kind::Private, Kind::Deploy, Kind::DeployLocal}),
              IsOk());
}

TEST_F(EnvFilesTest, AMalformedFileStopsAtOnceAndNamesFileAndLine) {
  Write(".env", "VTE_A=1\n\n1BAD=2\n");
  Write(".private.env", "VTE_C=never\n");
  EXPECT_THAT(Read(*disk_, project_, {Kind::Dev, Kind::Private}), ErrorContains(".env:3: "));
  const Status loaded = Load(*disk_, project_, {Kind::Dev, Kind::Private});
  EXPECT_THAT(loaded, ErrorContains("project/.env:3: invalid variable name"));
  EXPECT_EQ(Env("VTE_A"), "<unset>");  // nothing of a malformed file is applied
  EXPECT_EQ(Env("VTE_C"), "<unset>");
}

TEST_F(EnvFilesTest, ALinkOutsideTheProjectIsFollowedByLoadOnly) {
  std::ofstream(dir_ + "/outside.env") << "VTE_LINK=outside\n";
  std::filesystem::create_directory(project_ + "/env");
  std::filesystem::create_symlink(dir_ + "/outside.env", project_ + "/env/dev.env");
  EXPECT_THAT(Read(*disk_, project_, {Kind::Dev}), ErrorContains("outside"));
  ASSERT_THAT(Load(*disk_, project_, {Kind::Dev}), IsOk());
  EXPECT_EQ(Env("VTE_LINK"), "outside");
}

TEST_F(EnvFilesTest, OtherFailuresAreReturned) {
  std::filesystem::create_directory(project_ + "/.env");  // a directory where a file belongs
  EXPECT_FALSE(Read(*disk_, project_, {Kind::Dev}));
  EXPECT_FALSE(Load(*disk_, project_, {Kind::Dev}));
  EXPECT_FALSE(Read(*disk_, dir_ + "/missing", {Kind::Dev}));
}

TEST_F(EnvFilesTest, OversizedFilesAndExpansionsFailWithoutApplyingAnything) {
  // A reference bomb: every line references the one before ten times.
  std::string bomb = "VTE_A=0123456789\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "B" + std::to_string(i) + "=";
    for (int j = 0; j < 10; ++j) bomb += i == 1 ? "$VTE_A" : "$B" + std::to_string(i - 1);
    bomb += "\n";
  }
  const struct {
    std::string name;
    std::string content;
    off_t sparse_size;  // when not 0, the file is extended to this size without writing
    std::string want_read, want_load;
  } cases[] = {
      {"a sparse file one byte over the bound", "VTE_A=1\n", off_t{4 << 20} + 1,
       "read .env: file too large (over 4194304 bytes)",
       "read " + project_ + "/.env: file too large (over 4194304 bytes)"},
      {"a reference bomb", bomb, 0, ".env:7: expanded value of \"B6\" too large",
       project_ + "/.env:7: expanded value of \"B6\" too large (over 4194304 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(".env", c.content);
    if (c.sparse_size != 0) {
      ASSERT_EQ(::truncate((project_ + "/.env").c_str(), c.sparse_size), 0);
    }
    Write(".private.env", "VTE_C=never\n");
    EXPECT_THAT(Read(*disk_, project_, {Kind::Dev, Kind::Private}), ErrorContains(c.want_read));
    EXPECT_THAT(Load(*disk_, project_, {Kind::Dev, Kind::Private}), ErrorContains(c.want_load));
    EXPECT_EQ(Env("VTE_A"), "<unset>");
    EXPECT_EQ(Env("VTE_C"), "<unset>");
  }
}

TEST_F(EnvFilesTest, AFifoDoesNotStallLoad) {
  ASSERT_EQ(::mkfifo((project_ + "/.env").c_str(), 0600), 0);
  EXPECT_THAT(Load(*disk_, project_, {Kind::Dev}), ErrorContains("not a regular file"));
  EXPECT_FALSE(Read(*disk_, project_, {Kind::Dev}));
}

// Through a fake disk: the files are found by their absolute paths, and the messages name
// those paths exactly as a read of the real disk does.
TEST_F(EnvFilesTest, ReadsThroughTheDiskItIsGiven) {
  fs::FakeFileSystem disk("/");
  disk.AddFile("proj/env/dev.env", "VTE_A=from-fake\n");
  disk.AddSpecialFile("fifo/.env");
  disk.AddDir("dir/.env");
  disk.AddFile("big/.env", std::string(dotenv::kMaxFileBytes + 1, '#'));
  EXPECT_TRUE(UsesDir(disk, "/proj"));
  EXPECT_EQ(Path(disk, "/proj", Kind::Private), "env/private.env");
  EXPECT_THAT(Read(disk, "/proj", {Kind::Dev, Kind::Private}),
              HasValue(std::map<std::string, std::string>{{"VTE_A", "from-fake"}}));
  ASSERT_THAT(Load(disk, "/proj", {Kind::Dev, Kind::Private}), IsOk());
  EXPECT_EQ(Env("VTE_A"), "from-fake");
  const struct {
    const char* directory;
    const char* want;
  } kFailures[] = {
      {"/fifo", "read /fifo/.env: not a regular file"},
      {"/dir", "read /dir/.env: is a directory"},
      {"/big", "read /big/.env: file too large (over 4194304 bytes)"},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.directory);
    EXPECT_THAT(Load(disk, c.directory, {Kind::Dev}), ErrorIs(c.want));
  }
  EXPECT_THAT(Read(disk, "/missing", {Kind::Dev}),
              ErrorIs("open /missing: no such file or directory"));
  EXPECT_EQ(disk.files_written(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorn::envfiles
