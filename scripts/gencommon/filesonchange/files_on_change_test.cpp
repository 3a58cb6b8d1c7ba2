/*
 * Checks scanning against real files in a temporary directory, and SafeName and Diff on plain
 * values. The fixture opens the whole disk as one handle, so scans name the temporary directory by
 * its absolute path, while the project test opens a second, narrower handle. Tables hold the
 * expected paths in byte order, because Scan promises that order and the comparisons are exact.
 */
#include "scripts/gencommon/filesonchange/files_on_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/confined_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::filesonchange {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
  }
  void Write(const std::string& rel, std::string_view content = "x") {
    vorn::testing::WriteFile(dir_.path() + "/" + rel, content);
  }
  // A failed scan is recorded as a test failure and yields an empty list, so the error is never
  // dereferenced and a table loop goes on to its next case.
  std::vector<std::string> Paths(std::vector<std::string> skip_dirs,
                                 std::vector<std::string> skip_files) {
    const auto got = Scan(*disk_, dir_.path(), skip_dirs, skip_files);
    EXPECT_THAT(got, IsOk());
    std::vector<std::string> paths;
    if (got) {
      for (const FileEntry& e : *got) paths.push_back(e.Path);
    }
    return paths;
  }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> disk_;
};

TEST_F(ScanTest, ListsFilesAndLinksSkippingWhatTheListsName) {
  Write("b.txt");
  Write("a/z.txt");
  Write("a/node_modules/m.js");
  Write("node_modules/n.js");
  Write("vendor/keep/v.go");
  Write("deep/vendor/keep/v.go");
  Write("a/.DS_Store");
  Write("a/skip.me");
  Write("c/skip.me");
  // Leaves no trace in any expected list: directories themselves produce no entry.
  stdfs::create_directories(dir_.path() + "/empty");
  stdfs::create_directories(dir_.path() + "/../outside-of-scan");
  // Points at the parent of the scanned directory. Following it would come back to the same tree
  // through the parent; as an entry of its own it shows up once, as "up".
  stdfs::create_directory_symlink(dir_.path() + "/..", dir_.path() + "/up");
  // In the second case " node_modules " is trimmed and drops both directories of that name, while
  // "./vendor/keep/" becomes "vendor/keep" and leaves "deep/vendor/keep/v.go" in place. In the
  // last case "up" stands in the file list and removes the link, because a link takes the file
  // branch of the walk.
  const struct {
    const char* name;
    std::vector<std::string> dirs, files, want;
  } cases[] = {
      {"nothing skipped",
       {},
       {},
       {"a/node_modules/m.js", "a/skip.me", "a/z.txt", "b.txt", "c/skip.me",
        "deep/vendor/keep/v.go", "node_modules/n.js", "up", "vendor/keep/v.go"}},
      {"a bare name at any depth, a path only there",
       {" node_modules ", "./vendor/keep/"},
       {},
       {"a/skip.me", "a/z.txt", "b.txt", "c/skip.me", "deep/vendor/keep/v.go", "up"}},
      {"backslashes and slashes make no difference",
       {"\\vendor\\keep\\", "/deep/"},
       {"a\\skip.me"},
       {"a/node_modules/m.js", "a/z.txt", "b.txt", "c/skip.me", "node_modules/n.js", "up"}},
      {"a bare file name everywhere; empty and dot items skip nothing",
       {"", "."},
       {"skip.me", ".", "", "up"},
       {"a/node_modules/m.js", "a/z.txt", "b.txt", "deep/vendor/keep/v.go",
        "node_modules/n.js", "vendor/keep/v.go"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paths(c.dirs, c.files), c.want);
  }
}

TEST_F(ScanTest, BuildsEntriesWithTheirNames) {
  Write("css/site.min.css", "body{}");
  Write(".env", "A=1");
  Write("2024/report.pdf");
  Write("__init__.py");
  const auto got = Scan(*disk_, dir_.path(), {}, {});
  ASSERT_THAT(got, IsOk());
  ASSERT_EQ(got->size(), 4u);
  // Rows follow the scan's byte order: "." before "2", then "_", then "c". ".env" is all
  // extension, so its stem is empty and the name falls back to "file". "2024_report" starts with a
  // digit and gets "f_" in front. "__init__" loses its leading underscores before the name is
  // made.
  const struct {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
    const char* pascal;
    const char* snake;
  } want[] = {
      {".env", ".", ".env", ".env", "File", "file"},
      {"2024/report.pdf", "2024", "report.pdf", ".pdf", "F2024Report", "f_2024_report"},
      {"__init__.py", ".", "__init__.py", ".py", "Init", "init_"},
      {"css/site.min.css", "css", "site.min.css", ".css", "CssSiteMin", "css_site_min"},
  };
  for (size_t i = 0; i < got->size(); ++i) {
    const FileEntry& e = (*got)[i];
    SCOPED_TRACE(e.Path);
    EXPECT_EQ(e.Path, want[i].path);
    EXPECT_EQ(e.Dir, want[i].dir);
    EXPECT_EQ(e.Base, want[i].base);
    EXPECT_EQ(e.Ext, want[i].ext);
    EXPECT_EQ(e.Name.PascalCase, want[i].pascal);
    EXPECT_EQ(e.Name.SnakeCase, want[i].snake);
  }
  // Index 3 is "css/site.min.css", whose content "body{}" has 6 bytes.
  EXPECT_EQ((*got)[3].Size, 6);
  // The dot inside the stem reaches SafeName unchanged; only the slash was replaced beforehand.
  EXPECT_EQ((*got)[3].Name, SafeName("css_site.min"));
}

TEST_F(ScanTest, OnlyDsStoreScansEmptyAndBadDirectoriesFail) {
  Write(".DS_Store");
  // A directory with nothing to list is a success with an empty result, not an error.
  EXPECT_THAT(Paths({}, {}), IsEmpty());
  EXPECT_THAT(Scan(*disk_, dir_.path() + "/none", {}, {}),
              ErrorContains("filesonchange: stat \"" + dir_.path() + "/none\": stat " +
                            dir_.path() + "/none: no such file or directory"));
  // The same file now serves as the scan directory: the stat succeeds, and the type check rejects
  // it.
  EXPECT_THAT(Scan(*disk_, dir_.path() + "/.DS_Store", {}, {}),
              ErrorContains("filesonchange: \"" + dir_.path() + "/.DS_Store\" is not a directory"));
}

TEST_F(ScanTest, BelowAProjectHandleNoLinkLeadsOut) {
  Write("project/src/a.txt");
  Write("secret/s.txt");
  stdfs::create_directory_symlink(dir_.path() + "/secret", dir_.path() + "/project/out");
  // The handle is rooted at "project", which puts "src" inside it and the sibling "secret"
  // outside.
  auto project = fs::ConfinedFileSystem::Open(dir_.path() + "/project");
  ASSERT_THAT(project, IsOk());
  const auto inside = ScanBelow(**project, "src", "src", {}, {});
  ASSERT_THAT(inside, IsOk());
  ASSERT_EQ(inside->size(), 1U);
  // Paths are relative to the scanned directory, so "src/" does not appear.
  EXPECT_EQ(inside->front().Path, "a.txt");
  // The directory named by a link out of the project, as a swap after a check leaves it.
  EXPECT_THAT(ScanBelow(**project, "out", "/p/out", {}, {}),
              ErrorContains("filesonchange: stat \"/p/out\": "));
}

TEST(SafeName, MakesIdentifiers) {
  // "" and "___" meet at the "file" fallback, the second after losing its underscores. "-x" passes
  // through "f_-x", and the dash vanishes when the name is built.
  const struct {
    const char* text;
    const char* pascal;
  } cases[] = {{"", "File"}, {"___", "File"}, {"_a_b", "AB"}, {"9lives", "F9lives"},
               {"-x", "FX"}, {"Site", "Site"}, {"css_site.min", "CssSiteMin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SafeName(c.text).PascalCase, c.pascal);
  }
}

// The record is built so that a matches, b differs from its recorded time in the second field
// alone, and c is not recorded; y and z have no entry.
TEST(Diff, ComparesExactInstantsAndSortsRemovedPaths) {
  FileEntry a{.Path = "a", .ModTime = {10, 5, 0}};
  FileEntry b{.Path = "b", .ModTime = {10, 0, 0}};
  FileEntry c{.Path = "c", .ModTime = {10, 0, 0}};
  const gencommon::FileModMap record = {{"a", {10, 5, 3600}},  // same instant, another zone
                                        {"b", {10, 1, 0}},
                                        {"z", {1, 0, 0}},
                                        {"y", {1, 0, 0}}};
  // Out of path order on purpose: changed must come back as c, b, the order of the entries.
  const std::vector<FileEntry> entries = {c, b, a};
  DiffResult got = Diff(entries, record, false);
  ASSERT_EQ(got.changed.size(), 2u);
  EXPECT_EQ(got.changed[0].Path, "c");
  EXPECT_EQ(got.changed[1].Path, "b");
  EXPECT_THAT(got.removed, ElementsAre("y", "z"));
  // Force adds the unchanged a and has no effect on the removed paths.
  got = Diff(entries, record, true);
  EXPECT_EQ(got.changed.size(), 3u);
  EXPECT_THAT(got.removed, ElementsAre("y", "z"));
  // With no entries all recorded paths are removed, sorted although the record is written q, p, r.
  got = Diff({}, {{"q", {}}, {"p", {}}, {"r", {}}}, false);
  EXPECT_THAT(got.changed, IsEmpty());
  EXPECT_THAT(got.removed, ElementsAre("p", "q", "r"));
}

}  // namespace
}  // namespace vorn::filesonchange
