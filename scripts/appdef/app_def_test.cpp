/*
 * Checks the source-tree search and the version fallback against a fake disk, so the results do
 * not depend on where the tests run. The fixture writes files below /work and hands back absolute
 * paths to start from; tables of cases then run over one prepared tree. The last test uses an
 * empty disk and also looks at which files were read.
 */
#include "scripts/appdef/app_def.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"

namespace vorn::appdef {
namespace {

using vorn::testing::HasValue;

// A tree below /work on a fake disk that holds nothing else, so no tool source tree lies
// above it.
class SourceTreeTest : public ::testing::Test {
 protected:
  // Paths given to the fake disk have no leading slash, while the functions under test take
  // absolute ones: Write("tree/go.mod", ...) creates /work/tree/go.mod.
  void Write(const std::string& rel, std::string_view content) {
    disk_.AddFile("work/" + rel, content);
  }
  // Returns the absolute path, ready to be used as a starting point.
  std::string Mkdir(const std::string& rel) {
    disk_.AddDir("work/" + rel);
    return root_ + "/" + rel;
  }

  fs::FakeFileSystem disk_{"/"};
  const std::string root_ = "/work";
  // Built from the constant, so the tests still hold when the module path is set differently.
  const std::string tool_line_ = "module " + std::string(kToolModulePath);
};

TEST_F(SourceTreeTest, FindProjectRootWalksUp) {
  Write("tree/go.mod", tool_line_ + "\n\ngo 1.22\n");
  const std::string deep = Mkdir("tree/a/b");
  // The blanks and the carriage return around the line are trimmed before the comparison, so this
  // file still qualifies.
  Write("nested/child/vorncli/go.mod", "  " + tool_line_ + " \r\nrequire x v1\n");
  const std::string beside = Mkdir("nested/work");
  Write("other/go.mod", "module example.com/other\n");
  Write("other/comment/go.mod", "// the tool\n" + tool_line_ + "\n");
  Write("other/spaces/go.mod", "module  " + std::string(kToolModulePath) + "\n");
  // Here "go.mod" is a directory, which cannot be read as a file and must be passed over without
  // stopping the walk.
  Mkdir("other/dir-go-mod/go.mod");

  struct Case {
    std::string start;
    std::string want;  // "" when nothing qualifies
  } cases[] = {
      {deep, root_ + "/tree"},
      {root_ + "/tree", root_ + "/tree"},
      {root_ + "/nested", root_ + "/nested/child/vorncli"},
      // The "child/vorncli" test is made at every level of the walk.
      {beside, root_ + "/nested/child/vorncli"},
      {root_ + "/other", ""},
      // Only the first line counts, with exactly one space after "module".
      {root_ + "/other/comment", ""},
      {root_ + "/other/spaces", ""},
      {root_ + "/other/dir-go-mod", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto got = FindProjectRoot(disk_, c.start, kToolModulePath);
    if (c.want.empty()) {
      // The streamed value is evaluated only when the assertion fails, that is, when `got` does
      // hold a path.
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().code(), ErrorCode::kNotFound);
      EXPECT_EQ(got.error().message(), "file does not exist");
    } else {
      EXPECT_THAT(got, HasValue(c.want));
    }
  }
}

TEST_F(SourceTreeTest, VersionForFallsBackToTheVersionFileThenDev) {
  Write("tree/go.mod", tool_line_ + "\n");
  Write("blank/go.mod", tool_line_ + "\n");
  // White space only: it trims to nothing, so the case below expects "dev", just as for "missing",
  // which has no version file at all.
  Write("blank/version", " \n\t\n");
  Write("missing/go.mod", tool_line_ + "\n");
  Write("tree/version", "1.2.3\n");
  const std::string deep = Mkdir("tree/sub");
  const std::string outside = Mkdir("outside");

  struct Case {
    std::string builtin;
    std::string start;
    std::string want;
  } cases[] = {
      {"0.0.15", outside, "0.0.15"},
      {"0.0.15", deep, "0.0.15"},
      {"dev", deep, "1.2.3"},
      {"", deep, "1.2.3"},
      {"dev", outside, "dev"},
      {"dev", root_ + "/blank", "dev"},
      {"dev", root_ + "/missing", "dev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builtin + " from " + c.start);
    EXPECT_EQ(VersionFor(disk_, c.builtin, c.start), c.want);
  }
}

TEST(ToolAppDef, IdentityOfTheTool) {
  const fs::FakeFileSystem disk("/");
  const core::AppDef def = ToolAppDef(disk);
  EXPECT_EQ(def.Name, "vorn");
  // Holds because kBuiltinVersion is neither empty nor "dev"; otherwise the search would start
  // from the working directory.
  EXPECT_EQ(def.Version, "0.0.15");
  EXPECT_EQ(def.Terminal.EnvPrefix, "VORN");
  EXPECT_EQ(Version(disk), "0.0.15");
  EXPECT_EQ(disk.files_read(), std::vector<std::string>{});  // a release never looks
}

}  // namespace
}  // namespace vorn::appdef
