#include "app/terminal/working_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

class WorkingDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside_);
    fs::create_directories(work_ / ".vorn/modules/lib/sub");
    std::ofstream(outside_ / "secret") << "secret";
    std::ofstream(work_ / "in.txt") << "inside";
    std::ofstream(work_ / ".vorn/modules/lib/b") << "module b";
    fs::create_directory_symlink(outside_, work_ / "escape");
    fs::create_directory_symlink(work_ / ".vorn/modules/lib", work_ / "lib-link");
    ctx_ = WithWorkingDirectory(Context::Background(), work_.string());
  }

  ScopedTempDir temp_dir_{"vorn-wd"};
  const fs::path root_ = temp_dir_.path();
  const fs::path outside_ = root_ / "outside";
  const fs::path work_ = root_ / "work";
  Context ctx_ = Context::Background();
};

TEST_F(WorkingDirTest, ModuleAliases) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: error
  } cases[] = {
      {"@/", "."},          {"@/a/../b", "b"},   {"@lib", ".vorn/modules/lib"},
      {"@lib/", ".vorn/modules/lib"},            {"@lib/a/../b", ".vorn/modules/lib/b"},
      {"@lib/../../../x", "x"},                  {"plain/path", "plain/path"},
      {"", ""},             {"@", nullptr},      {"@-lib", nullptr},
      {"@lib name", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.want) {
      EXPECT_THAT(ExpandModuleAlias(c.in), HasValue(std::string(c.want)));
    } else {
      EXPECT_THAT(ExpandModuleAlias(c.in),
                  ErrorIs(std::string("invalid module reference \"") + c.in + "\""));
    }
  }
}

TEST_F(WorkingDirTest, ResolvePathConfinesToTheWorkingDirectory) {
  const std::string real_work = fs::canonical(work_).string();
  struct Case {
    std::string in;
    std::string want;  // resolved path, or the error text
    bool ok;
  } cases[] = {
      {"in.txt", real_work + "/in.txt", true},
      {"@/", real_work, true},
      {"new/dir/file.txt", real_work + "/new/dir/file.txt", true},
      {"@lib/b", real_work + "/.vorn/modules/lib/b", true},
      {"lib-link/b", real_work + "/.vorn/modules/lib/b", true},
      {work_.string() + "/in.txt", real_work + "/in.txt", true},
      {"../outside/secret", "path \"../outside/secret\" must be within the current working directory", false},
      {"@/../x", "path \"../x\" must be within the current working directory", false},
      {"escape/secret", "path \"escape/secret\" must be within the current working directory", false},
      {"escape/not/yet", "path \"escape/not/yet\" must be within the current working directory", false},
      {outside_.string() + "/secret", "path \"" + outside_.string() + "/secret\" must be within the current working directory", false},
      {"@", "invalid module reference \"@\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.ok) {
      EXPECT_THAT(ResolvePath(ctx_, c.in), HasValue(c.want));
    } else {
      EXPECT_THAT(ResolvePath(ctx_, c.in), ErrorIs(c.want));
    }
  }
  const auto outside = ResolvePath(ctx_, "escape/secret");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Is(ErrPathOutside()));
  EXPECT_THAT(ResolvePathWithin(ctx_, "b", (work_ / ".vorn/modules/lib").string()),
              HasValue(real_work + "/.vorn/modules/lib/b"));
}

TEST_F(WorkingDirTest, ReadAndWriteWithin) {
  EXPECT_THAT(ReadFileWithin(ctx_, "in.txt"), HasValue(std::string("inside")));
  EXPECT_THAT(ReadFileWithin(ctx_, "escape/secret"),
              ErrorIs("path \"escape/secret\" must be within the current working directory"));
  EXPECT_FALSE(ReadFileWithin(ctx_, "@/"));  // a directory: the system's error

  const mode_t old_mask = ::umask(077);
  EXPECT_THAT(WriteFileWithin(ctx_, "new/deep/out.txt", "data", 0644), IsOk());
  ::umask(old_mask);
  EXPECT_THAT(ReadFileWithin(ctx_, "new/deep/out.txt"), HasValue(std::string("data")));
  struct stat st {};
  ASSERT_EQ(::stat((work_ / "new/deep/out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_THAT(WriteFileWithin(ctx_, "@/", "x", 0644), ErrorIs("path \"@/\" is the working directory"));
  EXPECT_THAT(WriteFileWithin(ctx_, "escape/planted", "x", 0644),
              ErrorContains("must be within the current working directory"));
  EXPECT_FALSE(fs::exists(outside_ / "planted"));
  // Nothing but the target is left behind.
  for (const auto& entry : fs::directory_iterator(work_ / "new/deep")) {
    EXPECT_EQ(entry.path().filename(), "out.txt");
  }
}

TEST(DetectModuleRoot, FindsTheCheckoutDirectory) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {".vorn/modules/lib/a/b.txt", ".vorn/modules/lib"},
      {"/p/.vorn/modules/lib/x/y/z.go", "/p/.vorn/modules/lib"},
      {".vorn/modules/lib", ""},
      {"src/main.go", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DetectModuleRoot(c.in), c.want);
  }
}

TEST(IsWithin, LexicalRule) {
  EXPECT_TRUE(IsWithin("/a", "/a"));
  EXPECT_FALSE(IsWithin("/a", "/ab"));
  EXPECT_TRUE(IsWithin("/a", "/a/..b"));
  EXPECT_FALSE(IsWithin("/a", "/"));
}

TEST(WorkingDirectory, OverrideOrProcess) {
  EXPECT_THAT(WorkingDirectory(WithWorkingDirectory(Context::Background(), "/x")),
              HasValue(std::string("/x")));
  EXPECT_THAT(WorkingDirectory(Context::Background()), HasValue(fs::current_path().string()));
}

}  // namespace
}  // namespace vorn::terminal
