/*
 * Exercises the selection and rewriting of .vorn files against an in-memory project tree. The path
 * cases check the exclusion rule alone; the fixture's cases then put one shared tree through
 * VornFormatFiles, which turns a path, glob or directory into a file list, and through
 * FormatFiles, which checks or rewrites that list. The fake file system records writes and can
 * fail a chosen operation, so the tests can tell what was left untouched after a failure.
 */
#include "scripts/scommands/viewc/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"

namespace vorn::viewc {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// The two texts differ in the final newline alone, so formatting kUnformatted must yield exactly
// kFormatted.
constexpr std::string_view kUnformatted = "view:add --id=a";
constexpr std::string_view kFormatted = "view:add --id=a\n";

// Whole path elements are compared, at any depth: "env/a.vorn" is excluded but
// "environment/a.vorn" is not, and "a/dist.vorn" passes because its element is "dist.vorn". A
// leading dot excludes an element, ".." included, while "." alone stays allowed as the project
// root.
TEST(ExcludedVornPath, AnyExcludedElement) {
  struct Case {
    std::string path;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {".", false},           {"a.vorn", false},           {"herd/views/a.vorn", false},
      {".vorn", true},        {".vorn/modules/x", true},   {"a/.git/b.vorn", true},
      {"..", true},           {"env/a.vorn", true},        {"x/dist/a.vorn", true},
      {"vornapp", true},      {"node_modules/a", true},    {"environment/a.vorn", false},
      {"a/dist.vorn", false}, {"x/distant/a.vorn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExcludedVornPath(c.path), c.excluded);
  }
}

class FormatFilesTest : public ::testing::Test {
 protected:
  // Three files are selectable; the rest are traps for the walk: a wrong extension, excluded
  // directories at the top and deeper down, a link to a selectable file, and a link to the root
  // that would lead a walk following it back into the same tree.
  FormatFilesTest() {
    root_.AddFile("a.vorn", kUnformatted);
    root_.AddFile("b.vorn", kFormatted);
    root_.AddFile("herd/views/c.view.vorn", kUnformatted);
    root_.AddFile("herd/views/notes.txt", "x");
    root_.AddFile("dist/d.vorn", kUnformatted);
    root_.AddFile(".hidden/e.vorn", kUnformatted);
    root_.AddFile("sub/env/f.vorn", kUnformatted);
    root_.AddSymlink("herd/link.vorn", "../a.vorn");
    root_.AddSymlink("loop", ".");
  }
  fs::FakeFileSystem root_{"/project"};
};

// A star stays within one path element, so "*.vorn" misses herd/views/c.view.vorn. Walking "herd"
// passes over link.vorn silently. A selection that matches nothing gives an empty list here, not
// an error.
TEST_F(FormatFilesTest, SelectsByPathGlobAndWalk) {
  struct Case {
    std::string path;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {".", {"a.vorn", "b.vorn", "herd/views/c.view.vorn"}},
      {"herd", {"herd/views/c.view.vorn"}},
      {"*.vorn", {"a.vorn", "b.vorn"}},
      {"herd/*/*.view.vorn", {"herd/views/c.view.vorn"}},
      {"[ab].vorn", {"a.vorn", "b.vorn"}},
      {"b.vorn", {"b.vorn"}},
      {"zz*.vorn", {}},
      {"missing.vorn", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(VornFormatFiles(root_, c.path), HasValue(c.files));
  }
}

// What a walk skips is an error when named or matched by a glob: "*" fails on .hidden although
// a.vorn matches too.
TEST_F(FormatFilesTest, RefusesBadSelections) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"./a.vorn", "invalid project-relative path \"./a.vorn\""},
      {"/a.vorn", "invalid project-relative path \"/a.vorn\""},
      {"herd/", "invalid project-relative path \"herd/\""},
      {"herd//views", "invalid project-relative path \"herd//views\""},
      {"herd/../a.vorn", "invalid project-relative path \"herd/../a.vorn\""},
      {"", "invalid project-relative path \"\""},
      {"herd/views/notes.txt", "not a .vorn file: herd/views/notes.txt"},
      {"dist/d.vorn", "excluded generated or local path: dist/d.vorn"},
      {"*", "excluded generated or local path: .hidden"},
      {"herd/link.vorn", "cannot format symlink: herd/link.vorn"},
      {"[a.vorn", "syntax error in pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(VornFormatFiles(root_, c.path), ErrorIs(c.error));
  }
}

// The error lists just the differing files, so b.vorn is absent from it. The empty selection that
// VornFormatFiles accepts becomes an error in FormatFiles.
TEST_F(FormatFilesTest, CheckModeWritesNothing) {
  EXPECT_THAT(FormatFiles(root_, ".", true),
              ErrorIs("Vorn files require formatting: a.vorn, herd/views/c.view.vorn"));
  EXPECT_THAT(FormatFiles(root_, "b.vorn", true), IsOk());
  EXPECT_THAT(FormatFiles(root_, "zz*.vorn", true), ErrorIs("no Vorn files match \"zz*.vorn\""));
  EXPECT_THAT(root_.files_written(), ::testing::IsEmpty());
}

TEST_F(FormatFilesTest, WritesOnlyDifferingFiles) {
  ASSERT_THAT(FormatFiles(root_, ".", false), IsOk());
  EXPECT_THAT(root_.files_written(), ElementsAre("a.vorn", "herd/views/c.view.vorn"));
  EXPECT_EQ(root_.contents("a.vorn"), std::string(kFormatted));
  EXPECT_EQ(root_.contents("herd/views/c.view.vorn"), std::string(kFormatted));
}

// z.vorn sorts last, after two files that need rewriting. That neither was written shows that
// every file is formatted before the first write.
TEST_F(FormatFilesTest, AFormatterFailureWritesNoFile) {
  root_.AddFile("z.vorn", "a --x=<<A --x=<<B\nA\nB\n");
  const Status status = FormatFiles(root_, ".", false);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), ::testing::StartsWith("z.vorn: "));
  EXPECT_THAT(root_.files_written(), ::testing::IsEmpty());
}

// The failed rename leaves a.vorn with its old bytes, and the later c.view.vorn is not attempted.
TEST_F(FormatFilesTest, AFailedWriteStopsTheWriting) {
  root_.FailAt(fs::FakeFileSystem::Operation::kRename, 1, Error("disk full", ErrorCode::kInternal));
  EXPECT_THAT(FormatFiles(root_, ".", false), ErrorContains("disk full"));
  EXPECT_EQ(root_.contents("a.vorn"), std::string(kUnformatted));
  EXPECT_EQ(root_.contents("herd/views/c.view.vorn"), std::string(kUnformatted));
}

}  // namespace
}  // namespace vorn::viewc
