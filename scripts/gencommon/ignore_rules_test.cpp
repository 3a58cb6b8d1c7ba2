/*
 * Checks ignore-file handling from single lines up to whole path lists. The first tests give the
 * parser literal text and need no disk. The fixture tests write ignore files into a temporary
 * project, load them through an AppGen rooted there, and query the loaded rules with Match or
 * FilterIgnored. The large path table names the deciding line as well as the verdict, so a right
 * answer from the wrong rule still fails.
 */
#include "scripts/gencommon/ignore_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/fs/confined_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::gencommon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

TEST(IgnoreRules, TrimsUnescapedTrailingSpaces) {
  const struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"a  ", "a"},      {"a\\ ", "a "},     {"a\\  ", "a "},  {"a\\\\ ", "a\\\\"},
      {"  a", "  a"},    {"", ""},           {"   ", ""},      {"a\\\\\\ ", "a\\\\ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TrimIgnoreSpaces(c.line), c.want);
  }
}

TEST(IgnoreRules, ParsesLinesIntoRules) {
  const std::vector<IgnoreRule> rules = ParseIgnoreRules(
      "sub/.gitignore", "sub", true,
      "# comment\r\n\n!keep.go\r\n\\#hash\n\\!bang\nbuild///\n/root.txt\na/**/b\nx***y/**\n"
      "[!a]*\n/\n");
  // The loop below indexes the expected table by the number of rules, so a wrong count has to stop
  // the test here.
  ASSERT_EQ(rules.size(), 8u);
  struct Want {
    int line;
    const char* pattern;
    bool negate, dir_only;
    std::vector<std::string> segments;
  };
  // A pattern without an inner or leading slash matches at any depth and gets a "**" segment in
  // front; one with such a slash is anchored and gets none. Trailing slashes only set dir_only.
  // Segments are normalized too: "x***y" becomes "x*y" and "[!a]" becomes "[^a]", while Pattern
  // keeps the text as written.
  const Want want[] = {
      {3, "!keep.go", true, false, {"**", "keep.go"}},
      {4, "\\#hash", false, false, {"**", "#hash"}},
      {5, "\\!bang", false, false, {"**", "!bang"}},
      {6, "build///", false, true, {"**", "build"}},
      {7, "/root.txt", false, false, {"root.txt"}},
      {8, "a/**/b", false, false, {"a", "**", "b"}},
      {9, "x***y/**", false, false, {"x*y", "**"}},
      {10, "[!a]*", false, false, {"**", "[^a]*"}},
  };
  for (size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(want[i].pattern);
    EXPECT_EQ(rules[i].File, "sub/.gitignore");
    EXPECT_EQ(rules[i].Line, want[i].line);
    EXPECT_EQ(rules[i].Pattern, want[i].pattern);
    EXPECT_TRUE(rules[i].Nested);
    EXPECT_EQ(rules[i].base, "sub");
    EXPECT_EQ(rules[i].negate, want[i].negate);
    EXPECT_EQ(rules[i].dir_only, want[i].dir_only);
    EXPECT_EQ(rules[i].segments, want[i].segments);
  }
}

// A temporary project with an AppGen on top of it. Members are destroyed in reverse order, so gen_
// goes before the disk_ and warnings_ it was built with, and the temporary directory goes last.
class IgnoreRulesTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file system is opened at "/", so the absolute root_ can be used on it directly.
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    root_ = dir_.path() + "/project";
    std::filesystem::create_directories(root_);
    gen_ = NewAppGen(*disk_, AppGenConfig{.RootDir = root_}, warnings_);
  }
  void Write(const std::string& rel, std::string_view content) {
    vorn::testing::WriteFile(root_ + "/" + rel, content);
  }

  vorn::testing::ScopedTempDir dir_;
  std::string root_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::ostringstream warnings_;
  std::unique_ptr<AppGen> gen_;
};

// The failing match is the costly one. Sharing 40 "a" elements among 40 "**" can be done in more
// than 10^22 ways, so a matcher that tried each would never finish; no time limit is needed to
// notice.
TEST(IgnoreRules, ManyDoubleStarsCostTheirLengthTimesThePaths) {
  std::string pattern, path;
  for (int i = 0; i < 40; ++i) {
    pattern += "**/";
    path += "a/";
  }
  const std::vector<IgnoreRule> rules = ParseIgnoreRules("f", "", false, pattern + "x\n");
  ASSERT_EQ(rules.size(), 1u);
  // Tried naively, every split of the path between the "**" elements would be tried.
  EXPECT_FALSE(rules[0].Matches(path + "y", false));
  EXPECT_TRUE(rules[0].Matches(path + "x", false));
  // Each "**" may stand for no element at all, so forty of them still match a path of one.
  EXPECT_TRUE(rules[0].Matches("x", false));
}

TEST_F(IgnoreRulesTree, DecidesPathsByTheLastMatchingRule) {
  Write("ignore/root", "*.log\n!keep.log\n/top.txt\nbuild/\nassets/**\nlib/**/gen.go\n"
                       "*.tmp\n!x.tmp\nx.tmp\n\\#lit\n\\!bang\nsp\\ \nbad[\nw**d\n");
  auto rules = LoadIgnoreRules(*gen_, std::vector<std::string>{"ignore/root"});
  ASSERT_THAT(rules, IsOk());
  const struct {
    const char* path;
    bool ignored;
    int line;  // of the deciding rule; 0: none
  } cases[] = {
      {"a.log", true, 1},
      {"deep/dir/a.log", true, 1},
      {"keep.log", false, 2},
      {"top.txt", true, 3},
      {"sub/top.txt", false, 0},
      {"build", false, 0},  // a file named like the directory
      {"build/x.go", true, 4},
      {"src/build/x.go", true, 4},
      {"assets", false, 0},
      {"assets/site.css", true, 5},
      {"lib/gen.go", true, 6},
      {"lib/a/b/gen.go", true, 6},
      {"x.tmp", true, 9},
      {"y.tmp", true, 7},
      {"#lit", true, 10},
      {"!bang", true, 11},
      {"sp ", true, 12},
      {"sp", false, 0},
      {"bad[", false, 0},
      {"wood", true, 14},
      {"\\build\\y.go", true, 4},
      {"/top.txt/", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Expected<IgnoreMatch> got = rules->Match(c.path);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->ignored, c.ignored);
    // Lines start at 1, so 0 is free to stand for a null rule.
    EXPECT_EQ(got->rule ? got->rule->Line : 0, c.line);
    if (got->rule) {
      EXPECT_EQ(got->rule->File, "ignore/root");
    }
  }
  // A negation cannot re-include a file below an ignored directory.
  Write("ignore/dirs", "out/\n!out/keep.go\n");
  // The leading "./" is cleaned away: the rule's File below is plain "ignore/dirs".
  auto dirs = LoadIgnoreRules(*gen_, std::vector<std::string>{"./ignore/dirs"});
  ASSERT_THAT(dirs, IsOk());
  const Expected<IgnoreMatch> below = dirs->Match("out/keep.go");
  ASSERT_THAT(below, IsOk());
  EXPECT_TRUE(below->ignored);
  EXPECT_EQ(below->rule->Pattern, "out/");
  EXPECT_EQ(below->rule->File, "ignore/dirs");
}

// Each path has its own reason. "/local.txt" in web/ reaches web/local.txt but not the root's
// local.txt, and "*.js" in web/sub/ does not reach other/sub/x.js. The negation in web/ also
// covers web/sub/; both files it names stay out of the kept list, because the root file ignores
// them, and each gets a warning.
TEST_F(IgnoreRulesTree, NestedFilesAreAnchoredToTheirDirectoryAndWarnOnReinclusion) {
  Write(".gitignore", "*.gen.go\n/web/*.js\n");
  Write("web/.gitignore", "!app.gen.go\n/local.txt\n");
  Write("web/sub/.gitignore", "*.js\n");
  auto rules = LoadIgnoreRules(*gen_, std::vector<std::string>{".gitignore"});
  ASSERT_THAT(rules, IsOk());
  const std::vector<std::string> paths = {"a.gen.go",       "web/app.gen.go", "web/local.txt",
                                          "local.txt",      "web/main.js",    "web/sub/x.js",
                                          "other/sub/x.js", "web/sub/app.gen.go"};
  const Expected<FilterResult> got = FilterIgnored(*rules, paths);
  ASSERT_THAT(got, IsOk());
  EXPECT_THAT(got->kept, ElementsAre("local.txt", "other/sub/x.js"));
  EXPECT_THAT(got->warnings,
              ElementsAre("web/.gitignore:1: \"!app.gen.go\" re-includes generated web/app.gen.go; "
                          "the root .gitignore can not ignore it",
                          "web/.gitignore:1: \"!app.gen.go\" re-includes generated "
                          "web/sub/app.gen.go; the root .gitignore can not ignore it"));
}

// A file named by the caller must exist, while nested ones are optional; an empty list of names is
// valid and loads no rules.
TEST_F(IgnoreRulesTree, FailuresNameTheIgnoreFile) {
  EXPECT_THAT(LoadIgnoreRules(*gen_, std::vector<std::string>{"none"}),
              ErrorContains("ignore file \"none\": open " + root_ + "/none: no such file or directory"));
  EXPECT_THAT(LoadIgnoreRules(*gen_, std::vector<std::string>{"../outside"}),
              ErrorContains("ignore file \"../outside\": generated path \"../outside\" must stay "
                            "inside the project: "));
  auto rules = LoadIgnoreRules(*gen_, std::vector<std::string>{});
  ASSERT_THAT(rules, IsOk());
  // A missing nested file is no error; a path above the root makes the nested read fail.
  EXPECT_THAT(FilterIgnored(*rules, std::vector<std::string>{"a/b/c.go"}), IsOk());
  EXPECT_THAT(FilterIgnored(*rules, std::vector<std::string>{"../up/x.go"}),
              ErrorContains("ignore file \"../.gitignore\": generated path \"../.gitignore\" must "
                            "stay inside the project: "));
}

TEST_F(IgnoreRulesTree, NestedFilesAreReadOncePerDirectory) {
  Write("d/.gitignore", "x\n");
  auto rules = LoadIgnoreRules(*gen_, std::vector<std::string>{});
  ASSERT_THAT(rules, IsOk());
  EXPECT_TRUE(rules->Match("d/x")->ignored);
  // Changed on disk after the first read: the remembered rules still decide.
  Write("d/.gitignore", "");
  EXPECT_TRUE(rules->Match("d/x")->ignored);
  // The absence of a file is remembered as well: e/ is first queried without a .gitignore, so the
  // one written afterwards has no effect.
  std::filesystem::create_directories(root_ + "/e");
  EXPECT_FALSE(rules->Match("e/x")->ignored);
  Write("e/.gitignore", "x\n");
  EXPECT_FALSE(rules->Match("e/x")->ignored);
  // Rules read from nested files are not added to base(), which stays empty when no ignore file
  // was named.
  EXPECT_THAT(rules->base(), IsEmpty());
}

}  // namespace
}  // namespace vorn::gencommon
