/*
 * Checks the Go-style quoting and path cleaning on their own, then runs LookPath against a small
 * directory tree that the fixture builds anew before each test. The tests are tables of inputs and
 * expected results, and each row is traced so that a failure names it. Expected paths are built
 * from the fixture's directory, since its location is known only at run time.
 */
#include "platform/process/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::process {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::ScopedTempDir;

// The quoting and path cleaning that LookPath and the launcher rely on for Go's texts.
TEST(GoQuote, EscapesLikeStrconvQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"gofmt", R"("gofmt")"},           {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"}, {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},   {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x01\x7f", R"("\x01\x7f")"},     {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"\xff", R"("\xff")"},             {"\xc2\x85", R"("\u0085")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(gosem::Quote(c.in), c.want);
  }
}

TEST(GoClean, MatchesFilepathClean) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In `a/../..` the first `..` cancels `a` and the second stays; in `/../x` the `..` vanishes, as
  // nothing lies above the root.
  const Case cases[] = {
      {"", "."},         {"/", "/"},      {"//usr///bin/", "/usr/bin"}, {"./a/./b", "a/b"},
      {"a/../..", ".."}, {"/../x", "/x"}, {"a/b/../c", "a/c"},          {"../../x/..", "../.."},
      {".", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(gosem::Clean(c.in), c.want);
  }
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Make("vorn-probe", 0755);
    Make("vorn-plain", 0644);
    // Directories normally carry execute bits, so only the directory check can reject this one.
    std::filesystem::create_directory(dir_.path() + "/vorn-dir");
    std::filesystem::create_symlink(dir_.path() + "/vorn-probe", dir_.path() + "/vorn-link");
    std::filesystem::create_directory(dir_.path() + "/other");
    // Shares its name with the real executable but has no execute bit, so a search that meets it
    // first must go on to the next entry.
    std::ofstream(dir_.path() + "/other/vorn-probe") << "not executable\n";
  }
  void Make(const std::string& name, mode_t mode) {
    const std::string path = dir_.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    // Sets the mode explicitly, because a file created through ofstream has no execute bits and is
    // subject to the umask.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  const std::string& dir() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
};

TEST_F(LookPathTest, FindsExecutables) {
  struct Case {
    std::string path_list;
    std::string file;
    std::string want;
  };
  // The link row expects the link's own path, not its target's. The last row names a path with a
  // slash, so its empty list plays no part.
  const Case cases[] = {
      {dir(), "vorn-probe", dir() + "/vorn-probe"},
      {"/nonexistent:" + dir(), "vorn-probe", dir() + "/vorn-probe"},
      {dir() + "//", "vorn-probe", dir() + "/vorn-probe"},
      {dir() + "/other:" + dir(), "vorn-probe", dir() + "/vorn-probe"},
      {dir(), "vorn-link", dir() + "/vorn-link"},
      {"", dir() + "/vorn-probe", dir() + "/vorn-probe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_list + " " + c.file);
    EXPECT_THAT(LookPath(c.file, c.path_list), HasValue(c.want));
  }
}

TEST_F(LookPathTest, Failures) {
  const std::string relative =
      std::filesystem::relative(dir(), std::filesystem::current_path()).string();
  // An absolute path here would make the relative-entry row below succeed instead of being
  // refused.
  ASSERT_NE(relative.front(), '/');
  struct Case {
    std::string path_list;
    std::string file;
    std::string want;
    ErrorCode want_code;
  };
  // `vorn-plain` gives kNotFound when searched for by name but kPermissionDenied when named by its
  // path.
  const Case cases[] = {
      {dir(), "vorn-plain", R"(exec: "vorn-plain": executable file not found in $PATH)",
       ErrorCode::kNotFound},
      {dir(), "vorn-dir", R"(exec: "vorn-dir": executable file not found in $PATH)",
       ErrorCode::kNotFound},
      {"", "vorn-probe", R"(exec: "vorn-probe": executable file not found in $PATH)",
       ErrorCode::kNotFound},
      {relative, "vorn-probe",
       R"(exec: "vorn-probe": cannot run executable found relative to current directory)",
       ErrorCode::kPermissionDenied},
      {"", dir() + "/vorn-plain", "exec: \"" + dir() + "/vorn-plain\": permission denied",
       ErrorCode::kPermissionDenied},
      {"", dir() + "/none",
       "exec: \"" + dir() + "/none\": stat " + dir() + "/none: no such file or directory",
       ErrorCode::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path_list + " " + c.file);
    const Expected<std::string> found = LookPath(c.file, c.path_list);
    EXPECT_THAT(found, ErrorIs(c.want));
    EXPECT_THAT(found, HasError(c.want_code));
  }
}

}  // namespace
}  // namespace vorn::process
