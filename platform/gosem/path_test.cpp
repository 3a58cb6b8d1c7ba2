/*
 * Checks the path functions against tables of literal inputs and results, with a trace in each
 * loop so that a failure names its row. Clean has the most rows because Join, Rel and Dir pass
 * their paths through it. Functions that can fail are checked with matchers for the value, the
 * message or the error code.
 */
#include "platform/gosem/path.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::gosem {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

TEST(Clean, Lexical) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "."},           {"/", "/"},         {"//a//b/", "/a/b"}, {"a/./b", "a/b"},
      {"a/../b", "b"},     {"a/b/../..", "."}, {"../../a", "../../a"},
      {"/../a", "/a"},     {"a/../../b", "../b"}, {"./", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

// Paths that are clean come back as they are; those one step from clean do not.
TEST(Clean, CleanPathsAndTheirNeighbours) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Names such as "..d" and "..." only begin with dots and must survive as ordinary elements. In
  // "../a/.." the last element removes "a" but not the leading "..", which leaves "..".
  const Case cases[] = {
      {".", "."},          {"..", ".."},          {"../..", "../.."},    {"a", "a"},
      {"/a/b", "/a/b"},    {"a/b.c/..d", "a/b.c/..d"}, {"../a/b", "../a/b"}, {".a/...", ".a/..."},
      {"/..", "/"},        {"/../..", "/"},       {"a/..", "."},         {"../a/..", ".."},
      {"a/b/", "a/b"},     {"//", "/"},           {"/a//b", "/a/b"},     {"./a", "a"},
      {"a/.", "a"},        {"../../a/../b", "../../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

TEST(Join, SkipsEmptyAndCleans) {
  // The non-empty elements first become "a/b//../c"; cleaning then drops the doubled slash and
  // lets ".." remove "b".
  EXPECT_EQ(Join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/", "a"}), "/a");
  const std::vector<std::string> parts = {"x", "y"};
  EXPECT_EQ(Join(parts), "x/y");
}

TEST(Rel, RelativePaths) {
  struct Case {
    std::string_view base;
    std::string_view target;
    std::string_view want;
  };
  // From "a/b/c" to "a/d" one element is shared, so two are climbed and "d" is added. "../a" to
  // "../b" works because the ".." is shared.
  const Case cases[] = {
      {"a/b", "a/b", "."},       {"a", "a/b/c", "b/c"},   {"a/b/c", "a/d", "../../d"},
      {"/a/b", "/c", "../../c"}, {".", "x", "x"},         {"/", "/a", "a"},
      {"../a", "../b", "../b"},  {"a", ".", "../."},  // Go keeps the "." of the target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + std::string(c.target));
    EXPECT_THAT(Rel(c.base, c.target), HasValue(std::string(c.want)));
  }
  EXPECT_THAT(Rel("/a", "b"), ErrorIs(std::string("Rel: can't make b relative to /a")));
  // Here the ".." of the base is not shared with the target, and leaving it would need a directory
  // name that the path does not give.
  EXPECT_THAT(Rel("../a", "b"), ErrorIs(std::string("Rel: can't make b relative to ../a")));
  // The message repeats the arguments as passed, trailing slashes included, although the
  // comparison uses the cleaned paths.
  EXPECT_THAT(Rel("a/", "/b/"), ErrorIs(std::string("Rel: can't make /b/ relative to a/")));
}

TEST(PathParts, BaseDirExtSplit) {
  struct Case {
    std::string_view in;
    std::string_view base;
    std::string_view dir;
    std::string_view ext;
  };
  // For "a/b/", Base ignores the trailing slash while Dir cuts at it, so "b" appears in both
  // results. Ext looks no further back than the last slash, so "a.b/c" has no extension.
  const Case cases[] = {
      {"", ".", ".", ""},
      {"/", "/", "/", ""},
      {"a/b.tar.gz", "b.tar.gz", "a", ".gz"},
      {"a/b/", "b", "a/b", ""},
      {"a.b/c", "c", "a.b", ""},
      {".bashrc", ".bashrc", ".", ".bashrc"},
      {"/a", "a", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base(c.in), c.base);
    EXPECT_EQ(Dir(c.in), c.dir);
    EXPECT_EQ(Ext(c.in), c.ext);
  }
  EXPECT_EQ(Split("a/b/c"), (SplitPath{"a/b/", "c"}));
  EXPECT_EQ(Split("c"), (SplitPath{"", "c"}));
  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/"));
  EXPECT_FALSE(IsAbs(""));
}

// The cases model-file discovery depends on; the oracle test compares many more with Go.
TEST(Match, ShellPatternsOverOneName) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool want;
  };
  // The last row is one character of two bytes, which a single "?" must take whole.
  const Case cases[] = {
      {"*.vorn", ".hidden.vorn", true}, {"*.vorn", "a/b.vorn", false},
      {"[^a-c]x", "dx", true},          {"[^a-c]x", "bx", false},
      {"\\*", "*", true},               {"\\*", "a", false},
      {"M?del", "model", false},        {"?", "\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.name));
    EXPECT_THAT(Match(c.pattern, c.name), HasValue(c.want));
  }
  // Each pattern must fail although the name is only "x". In "x*[" the name is used up before the
  // open class, which is still read and reported.
  for (const std::string_view bad : {"[", "[]", "[a-]", "a\\", "x*[", "[^]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(Match(bad, "x"), HasError(ErrorCode::kInvalidArgument));
    EXPECT_THAT(Match(bad, "x"), ErrorIs("syntax error in pattern"));
  }
}

}  // namespace
}  // namespace vorn::gosem
