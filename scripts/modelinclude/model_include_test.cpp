/*
 * Exercises path validation, pattern resolution and expansion, mostly through tables of cases that
 * pair an input with the exact result or error message. Expansion runs first against in-memory
 * trees, which can hold malformed names, failing listings and thousands of entries and also count
 * listing calls. It then runs against real directories through a lister built on lstat, which
 * shows how actual links and missing directories behave. Error texts are compared as well as
 * codes, so rewording a message in the implementation means changing these tables too.
 */
#include "scripts/modelinclude/model_include.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripts/modelinclude/testing/memory_tree.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::modelinclude {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::modelinclude::testing::MemoryTree;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::ScopedTempDir;

TEST(ValidPath, AcceptsOnlyCleanModelFileLocations) {
  struct Case {
    std::string location;
    bool want;
  };
  // The rows come in near pairs that isolate one rule. A leading "-" is refused for the whole
  // location but allowed in "herd/-x.vorn", and "env" is refused at the top but allowed as "a/env"
  // or as the prefix of "envx". The name with a NUL is built with an explicit length of 11 (5 + 1
  // + 5 bytes), since a plain literal would stop at the NUL and test "herd/" instead.
  const std::vector<Case> cases = {
      {"herd/_model.vorn", true},
      {"_model.vorn", true},
      {"a/b/c/d.vorn", true},
      {"herd/_model.VORN", false},
      {"herd/_model", false},
      {"/herd/_model.vorn", false},
      {"./herd/_model.vorn", false},
      {"herd//_model.vorn", false},
      {"herd/./_model.vorn", false},
      {"herd/../_model.vorn", false},
      {"../_model.vorn", false},
      {"herd/", false},
      {"-herd/_model.vorn", false},
      {"herd/-x.vorn", true},
      {"he:rd/_model.vorn", false},
      {"herd/c:.vorn", false},
      {"herd\\x.vorn", false},
      {std::string("herd/\0.vorn", 11), false},
      {"herd/\r.vorn", false},
      {"herd/\n.vorn", false},
      {"env/x.vorn", false},
      {"vornapp/x.vorn", false},
      {".git/x.vorn", false},
      {".codex/x.vorn", false},
      {".agents/x.vorn", false},
      {".vorn/x.vorn", false},
      {".vorn", false},
      {"Env/x.vorn", true},
      {"envx/x.vorn", true},
      {"a/env/x.vorn", true},
      {"", false},
      {".", false},
      {std::string(506, 'a') + ".vorn", true},   // 511 bytes
      {std::string(507, 'a') + ".vorn", false},  // 512 bytes
  };
  for (const Case& c : cases) {
    // Adds the location to a failure's output, because the expectation inside the loop looks the
    // same for each row.
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ValidPath(c.location), c.want);
  }
}

TEST(Resolve, JoinsToTheIncludingDirectoryAndChecksThePattern) {
  struct Case {
    std::string file, pattern, want;  // want: the resolved pattern, or the error message
    bool ok;
  };
  // Builds patterns that are long as written but short once cleaned. 499 copies of "./" are 998
  // bytes, so adding "ab" gives exactly 1000 and "abc" gives 1001; the first still resolves to
  // "herd/ab", which shows that the pattern limit applies to the raw text.
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string deep_pattern;  // 20 segments below "herd" make 21
  // Only the first segment goes without a slash, giving "d0/d1/.../d19", so the pattern has no
  // leading slash to be refused for.
  for (int i = 0; i < 20; ++i) deep_pattern += (i ? "/d" : "d") + std::to_string(i);
  std::string ok_pattern;  // 19 below "herd" make 20
  for (int i = 0; i < 19; ++i) ok_pattern += (i ? "/d" : "d") + std::to_string(i);
  // The message shows which check stopped a pattern. "a\rb" passes the pattern check, which does
  // not look for CR, and fails the location check after joining, hence "path" and not "pattern".
  // Going up from herd to the root is allowed and gives ".", while one step more is refused.
  // "[a/x.vorn" is split at the slash before matching, so the matcher sees the unclosed "[a" on
  // its own.
  const std::vector<Case> cases = {
      {"herd/_model.vorn", "cows/*.vorn", "herd/cows/*.vorn", true},
      {"herd/_model.vorn", "../shared/**", "shared/**", true},
      {"herd/_model.vorn", "./a/../b.vorn", "herd/b.vorn", true},
      {"_model.vorn", "**", "**", true},
      {"_model.vorn", "a/**/b/*.vorn", "a/**/b/*.vorn", true},
      {"herd/_model.vorn", "[a-c]?.vorn", "herd/[a-c]?.vorn", true},
      {"herd/_model.vorn", "x/", "herd/x", true},
      {"herd/_model.vorn", ok_pattern, "herd/" + ok_pattern, true},
      {"herd/_model.vorn", "../../x.vorn", "invalid model include path", false},
      {"_model.vorn", "..", "invalid model include path", false},
      {"herd/_model.vorn", "..", ".", true},
      {"_model.vorn", "../herd/x.vorn", "invalid model include path", false},
      {"_model.vorn", "env/*.vorn", "invalid model include path", false},
      {"herd/_model.vorn", "../.git/**", "invalid model include path", false},
      {"herd/_model.vorn", "../-x.vorn", "invalid model include path", false},
      {"herd/_model.vorn", "x/../..", ".", true},
      {"_model.vorn", "-x.vorn", "invalid model include path", false},
      {"_model.vorn", "a\rb", "invalid model include path", false},
      {"herd/_model.vorn", "{{name}}.vorn", "invalid model include pattern", false},
      {"herd/_model.vorn", "", "invalid model include pattern", false},
      {"herd/_model.vorn", repeat("./", 499) + "ab", "herd/ab", true},  // 1000 bytes
      {"herd/_model.vorn", repeat("./", 499) + "abc", "invalid model include pattern", false},
      {"herd/_model.vorn", "/abs.vorn", "invalid model include pattern", false},
      {"herd/_model.vorn", "a\\b", "invalid model include pattern", false},
      {"herd/_model.vorn", "c:x", "invalid model include pattern", false},
      {"herd/_model.vorn", std::string("a\0b", 3), "invalid model include pattern", false},
      {"herd/_model.vorn", deep_pattern, "model include path too deep", false},
      {"herd/_model.vorn", "a**/x.vorn", "** must occupy an entire path segment", false},
      {"herd/_model.vorn", "x/***", "** must occupy an entire path segment", false},
      {"herd/_model.vorn", "[a/x.vorn", "syntax error in pattern", false},
      {"herd/_model.vorn", "x/y[", "syntax error in pattern", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " + " + c.pattern);
    const Expected<std::string> got = Resolve(c.file, c.pattern);
    if (c.ok) {
      EXPECT_THAT(got, HasValue(c.want));
    } else {
      // The code is the same for each refusal, so the message below is what tells the rows apart.
      EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
      EXPECT_THAT(got, ErrorIs(c.want));
    }
  }
}

// A tree with model files at several depths, other files beside them, and a reserved-looking
// name that is not at the top.
MemoryTree Herd() {
  MemoryTree tree;
  // The names probe the edges of matching: "cows.vorn.bak" holds the extension without ending in
  // it, ".hidden.vorn" shows that wildcards match a leading dot, and "herd/b" has its only model
  // file one level further down, in "deep".
  for (const char* f : {"_model.vorn", "README.md", "herd/_model.vorn", "herd/cows.vorn",
                        "herd/cows.vorn.bak", "herd/b/deep/x.vorn", "herd/a/y.vorn",
                        "herd/a/notes.txt", "herd/.hidden.vorn", "herd/env/z.vorn",
                        "other/w.vorn", "herd/a/b/_model.vorn"}) {
    tree.AddFile(f);
  }
  tree.AddDirectory("herd/empty");
  tree.AddDirectory("herd/dir.vorn");  // a directory is never a model file
  return tree;
}

TEST(Discover, ExpandsPatternsIntoSortedModelFiles) {
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"herd/**",
       {"herd/.hidden.vorn", "herd/_model.vorn", "herd/a/b/_model.vorn", "herd/a/y.vorn",
        "herd/b/deep/x.vorn", "herd/cows.vorn", "herd/env/z.vorn"}},
      {"herd/*.vorn", {"herd/.hidden.vorn", "herd/_model.vorn", "herd/cows.vorn"}},
      {"herd/**/_model.vorn", {"herd/_model.vorn", "herd/a/b/_model.vorn"}},
      {"**/_model.vorn", {"_model.vorn", "herd/_model.vorn", "herd/a/b/_model.vorn"}},
      {"herd/*/*.vorn", {"herd/a/y.vorn", "herd/env/z.vorn"}},
      {"herd/[ab]/**", {"herd/a/b/_model.vorn", "herd/a/y.vorn", "herd/b/deep/x.vorn"}},
      {"herd/[^a]*/**", {"herd/b/deep/x.vorn", "herd/env/z.vorn"}},
      {"herd/cows.vorn", {"herd/cows.vorn"}},
      {"herd/cows.vorn.bak", {}},
      {"herd/missing.vorn", {}},
      {"missing/**", {}},
      {"herd/dir.vorn", {}},
      {"herd/a", {}},
      {"herd/**/**/y.vorn", {"herd/a/y.vorn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Built anew for each pattern, so the listing counts checked below belong to one expansion.
    MemoryTree tree = Herd();
    const Expected<std::vector<std::string>> got = Discover(c.pattern, tree.Lister());
    // An assertion, not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Each directory is listed once, however many "**" reach it.
    for (const auto& [directory, calls] : tree.list_calls()) {
      EXPECT_EQ(calls, 1) << directory;
    }
  }
}

TEST(Discover, FailuresEndTheExpansion) {
  struct Case {
    std::string name;
    // A plain function pointer suffices because the builders below are lambdas without captures.
    void (*build)(MemoryTree&);
    std::string pattern;
    std::string message;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"a link anywhere under **, whatever its name",
       [](MemoryTree& t) {
         // Sorts before "sub", so a valid model file has already been found when the link is met;
         // the expansion still returns the error and no partial list.
         t.AddFile("m/a.vorn");
         t.AddSymlink("m/sub/link.txt");
       },
       "m/**", "model include symlink: m/sub/link.txt", ErrorCode::kInvalidArgument},
      {"a link to a directory under ** is not entered",
       [](MemoryTree& t) { t.AddSymlink("m/linked", true); }, "m/**",
       "model include symlink: m/linked", ErrorCode::kInvalidArgument},
      {"a link that a segment matches",
       [](MemoryTree& t) { t.AddSymlink("m/x.vorn"); }, "m/*.vorn",
       "model include symlink: m/x.vorn", ErrorCode::kInvalidArgument},
      {"the first link in name order is the one reported",
       [](MemoryTree& t) {
         // Added out of name order on purpose. The walk takes b before c and z and goes into m/b
         // at once, so m/b/l is reported ahead of the shallower m/c.
         t.AddSymlink("m/z/l");
         t.AddSymlink("m/b/l");
         t.AddSymlink("m/c");
       },
       "m/**", "model include symlink: m/b/l", ErrorCode::kInvalidArgument},
      {"a model file under a reserved directory",
       [](MemoryTree& t) { t.AddFile("env/x.vorn"); }, "**",
       "invalid included model path: env/x.vorn", ErrorCode::kInvalidArgument},
      {"a file named .vorn at the top",
       [](MemoryTree& t) { t.AddFile(".vorn"); }, "*", "invalid included model path: .vorn",
       ErrorCode::kInvalidArgument},
      {"an entry named with a slash",
       [](MemoryTree& t) { t.AddRawEntry("m", {"a/b", false, false}); }, "m/*.vorn",
       "invalid model directory entry", ErrorCode::kInvalidArgument},
      {"an empty entry name, even where nothing matches",
       [](MemoryTree& t) { t.AddRawEntry("m", {"", false, false}); }, "m/x.vorn",
       "invalid model directory entry", ErrorCode::kInvalidArgument},
      {"an entry named ..",
       [](MemoryTree& t) { t.AddRawEntry(".", {"..", true, false}); }, "**",
       "invalid model directory entry", ErrorCode::kInvalidArgument},
      {"an entry with a backslash",
       [](MemoryTree& t) { t.AddRawEntry(".", {"a\\b.vorn", false, false}); }, "*.vorn",
       "invalid model directory entry", ErrorCode::kInvalidArgument},
      {"an entry with NUL",
       [](MemoryTree& t) { t.AddRawEntry(".", {std::string("a\0b", 3), false, false}); }, "*",
       "invalid model directory entry", ErrorCode::kInvalidArgument},
      {"the listing function's own error, unchanged",
       [](MemoryTree& t) {
         // Makes the directory appear as an entry of m, so that "**" descends into it and asks for
         // the listing that fails.
         t.AddDirectory("m/locked");
         t.FailListing("m/locked", Error("permission denied", ErrorCode::kPermissionDenied));
       },
       "m/**", "permission denied", ErrorCode::kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTree tree;
    c.build(tree);
    const Expected<std::vector<std::string>> got = Discover(c.pattern, tree.Lister());
    EXPECT_THAT(got, HasError(c.code));
    EXPECT_THAT(got, ErrorIs(c.message));
  }
}

// Each bound of an expansion, at its value and one past it.
TEST(Discover, LimitsHoldAtTheirBoundaries) {
  const auto files = [](int n) {
    MemoryTree tree;
    for (int i = 0; i < n; ++i) tree.AddFile("m/f" + std::to_string(i) + ".vorn");
    return tree;
  };
  // The level count includes "m" itself: nested(20) is "m" followed by 19 times "/d", whose
  // directory is walked at depth 20, the last one allowed. One level more asks for depth 21 and
  // fails.
  const auto nested = [](int levels) {
    std::string location = "m";
    for (int i = 1; i < levels; ++i) location += "/d";
    MemoryTree tree;
    tree.AddFile(location + "/deepest.vorn");
    return tree;
  };
  // With the single segment "**" a directory makes one visited pair, and the root takes the first,
  // so n = 2000 adds 1999 directories to reach the limit exactly.
  const auto directories = [](int n) {  // n directories below the root, the root included
    MemoryTree tree;
    for (int i = 1; i < n; ++i) tree.AddDirectory("d" + std::to_string(i));
    return tree;
  };
  // The .txt names keep these entries from counting as model files; otherwise the limit of 40
  // would end the scan long before 20000 entries were listed.
  const auto entries = [](int n) {
    MemoryTree tree;
    for (int i = 0; i < n; ++i) tree.AddFile("f" + std::to_string(i) + ".txt");
    return tree;
  };
  struct Case {
    std::string name;
    MemoryTree tree;
    std::string message;  // empty: the expansion succeeds
  };
  std::vector<Case> cases;
  cases.push_back({"40 model files", files(40), ""});
  cases.push_back({"41 model files", files(41), "too many model files"});
  cases.push_back({"20 levels", nested(20), ""});
  cases.push_back({"21 levels", nested(21), "model include nesting exceeds 20"});
  cases.push_back({"2000 directories walked", directories(2000), ""});
  cases.push_back({"2001 directories walked", directories(2001), "model include scan too large"});
  cases.push_back({"20000 entries listed", entries(20000), ""});
  cases.push_back({"20001 entries listed", entries(20001), "model include scan too large"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lone "**" reaches the whole tree, so the same pattern can drive each of the four limits.
    const Expected<std::vector<std::string>> got = Discover("**", c.tree.Lister());
    if (c.message.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      EXPECT_THAT(got, HasError(ErrorCode::kResourceExhausted));
      EXPECT_THAT(got, ErrorIs(c.message));
    }
  }
  // The same file reached through two "**" positions counts once.
  MemoryTree tree = files(40);
  // The first "**" standing for no directory leads to m at the second position, where the files
  // are recorded. When the walk later reaches m at the first position and tries the second again,
  // that pair is already visited and returns at once.
  EXPECT_THAT(Discover("**/**", tree.Lister()), HasValue(::testing::SizeIs(40)));
}

// Lists a real directory below `root` with lstat: links are reported as links, never followed;
// a directory that does not exist has no entries.
ListFunction DiskLister(const std::string& root) {
  // Captures root by value, so the returned function does not depend on the caller's string
  // staying alive.
  return [root](std::string_view directory) -> Expected<std::vector<Entry>> {
    const std::string path = directory == "." ? root : root + "/" + std::string(directory);
    std::error_code error;
    std::filesystem::directory_iterator it(path, error);
    // Keeps to the listing contract, under which a missing directory is empty; other failures to
    // open it become errors on the next line.
    if (error == std::errc::no_such_file_or_directory) return std::vector<Entry>{};
    if (error) return Fail("listing " + path + ": " + error.message());
    std::vector<Entry> entries;
    // The increment that takes an error code does not throw. On failure the iterator becomes the
    // end iterator, so the loop stops as if finished, and only the check after it tells a broken
    // listing from a complete one.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      struct stat st {};
      // Describes the link itself; stat would describe its target and the link would go unnoticed.
      // A link to a directory is therefore reported with Symlink true and Directory false.
      if (::lstat(it->path().c_str(), &st) != 0) return Fail("lstat " + it->path().string());
      entries.push_back({it->path().filename().string(), S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)});
    }
    if (error) return Fail("listing " + path + ": " + error.message());
    return entries;
  };
}

// GoogleTest constructs a new fixture object for each test, so files made by one test do not show
// up in another.
class DiscoverOnDisk : public ::testing::Test {
 protected:
  // Creates missing parent directories first. The content is a filler, as expansion looks at names
  // and entry kinds only.
  void File(const std::string& location) {
    const std::filesystem::path path = std::filesystem::path(dir_.path()) / location;
    std::filesystem::create_directories(path.parent_path());
    vorn::testing::WriteFile(path.string(), "# model\n");
  }
  // The target is stored as given, so a relative one is resolved from the directory holding the
  // link, not from the temporary root. The assertion leaves only this helper when it fails, not
  // the calling test.
  void Link(const std::string& target, const std::string& location) {
    const std::filesystem::path path = std::filesystem::path(dir_.path()) / location;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << location;
  }
  Expected<std::vector<std::string>> Run(std::string_view pattern) {
    // The lister is a temporary that lives until the call returns, which is long enough because
    // the walker keeps its reference only within Discover.
    return Discover(pattern, DiskLister(dir_.path()));
  }

  ScopedTempDir dir_{"modelinclude"};
};

TEST_F(DiscoverOnDisk, DoubleStarFindsEveryModelFileSorted) {
  // "m/B.vorn" sorts ahead of "m/a.vorn" because uppercase letters have lower byte values, and
  // outside.vorn lies beyond the "m" segment.
  for (const char* f : {"m/b.vorn", "m/a.vorn", "m/x/y/z.vorn", "m/x/readme.md", "m/B.vorn",
                        "m/x/.h.vorn", "outside.vorn"}) {
    File(f);
  }
  EXPECT_THAT(Run("m/**"), HasValue(ElementsAre("m/B.vorn", "m/a.vorn", "m/b.vorn",
                                                "m/x/.h.vorn", "m/x/y/z.vorn")));
  EXPECT_THAT(Run("m/missing.vorn"), HasValue(IsEmpty()));
  // No entry of the root matches "nothing", so the walk ends there without asking for the deeper
  // directories.
  EXPECT_THAT(Run("nothing/here/**"), HasValue(IsEmpty()));
}

TEST_F(DiscoverOnDisk, LinksAreRefusedNotFollowed) {
  File("m/a.vorn");
  File("elsewhere/secret.vorn");
  // Two steps up from m/x is the temporary root, so the link really leads to the directory with
  // secret.vorn, and following it would turn up a further model file.
  Link("../../elsewhere", "m/x/dir-link");
  EXPECT_THAT(Run("m/**"), ErrorIs("model include symlink: m/x/dir-link"));
  // A segment that does not match the link passes it over.
  EXPECT_THAT(Run("m/*.vorn"), HasValue(ElementsAre("m/a.vorn")));
  // Points at a valid model file in the same directory, showing that a matched link is refused
  // whatever its target.
  Link("a.vorn", "m/b.vorn");
  EXPECT_THAT(Run("m/*.vorn"), ErrorIs("model include symlink: m/b.vorn"));
}

TEST_F(DiscoverOnDisk, FortyModelFilesPassAndFortyOneFail) {
  for (int i = 0; i < 40; ++i) {
    // Spreads the files over s0, s1 and s2, so the limit is shown to hold for the whole expansion
    // and not for a single directory.
    File("m/s" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".vorn");
  }
  EXPECT_THAT(Run("m/**"), HasValue(::testing::SizeIs(40)));
  // Placed directly in m, this becomes the 41st file.
  File("m/f40.vorn");
  EXPECT_THAT(Run("m/**"), ErrorIs("too many model files"));
}

TEST_F(DiscoverOnDisk, NestingDeeperThanTwentyLevelsFails) {
  std::string twenty = "m";
  for (int i = 1; i < 20; ++i) twenty += "/d";
  File(twenty + "/x.vorn");
  EXPECT_THAT(Run("m/**"), HasValue(ElementsAre(twenty + "/x.vorn")));
  // Adds a 21st level under the same tree. The model file at level 20 remains valid, yet the whole
  // expansion now fails.
  File(twenty + "/d/y.vorn");
  EXPECT_THAT(Run("m/**"), ErrorIs("model include nesting exceeds 20"));
}

}  // namespace
}  // namespace vorn::modelinclude
