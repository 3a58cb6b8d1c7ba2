/*
 * Checks path resolution against two kinds of disk. The ResolveTest cases build real directories
 * and links in a temporary directory and look at them through a file system opened at "/", which
 * covers links that stay inside the root, leave it or climb past the top. The ResolveOnFake cases
 * use an in-memory tree with fixed names, so whole messages can be compared as literals. Expected
 * paths are written in link-free form, so a result that still holds a link fails the comparison.
 */
#include "platform/fs/resolve.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/confined/errors.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/gosem/strconv.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::fs {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;
using confined::ErrPathOutside;

// The whole disk, as main opens it.
std::unique_ptr<ConfinedFileSystem> OpenDisk() {
  Expected<std::unique_ptr<ConfinedFileSystem>> disk = ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open /");
  // The pointer is move-only, so it has to be moved out of the Expected that holds it.
  return std::move(*disk);
}

// A fresh directory per test: "real/root" is the root, reached also through the link
// "root_link"; "outside" lies next to it.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ + "/dir");
    std::filesystem::create_directories(outside_);
    std::ofstream(root_ + "/dir/file.txt") << "x";
    std::filesystem::create_directory_symlink("real/root", base_ + "/root_link");
    // A relative target is read from the directory holding the link: two steps up from real/root
    // is base_, hence base_/outside.
    std::filesystem::create_directory_symlink("../../outside", root_ + "/out");
    std::filesystem::create_directory_symlink("dir", root_ + "/to_dir");
    // Leads to the same directory as "out", but through an absolute target, which restarts the
    // lookup at "/".
    std::filesystem::create_symlink(outside_, root_ + "/abs_out");
    // Climbs past the top of the file system, where ".." stays, and comes back down.
    std::string up;
    // Forty steps are more than the depth of root_ unless the temporary directory is nested very
    // deeply. The substr(1) below drops the leading slash so that the target stays relative and
    // the climb really takes place.
    for (int i = 0; i < 40; ++i) up += "../";
    std::filesystem::create_directory_symlink(up + root_.substr(1) + "/dir", root_ + "/over_top");
  }
  // Canonical: the temporary directory itself may lie below a link (/tmp on some systems).
  ScopedTempDir temp_dir_{"vorn-resolve"};
  // Members are initialized in the order they are declared, so temp_dir_ must stay above base_,
  // and base_ above the two paths built from it. Destruction runs in reverse, so disk_ goes before
  // the temporary directory does.
  const std::string base_ = temp_dir_.path();
  const std::string root_ = base_ + "/real/root";
  const std::string outside_ = base_ + "/outside";
  const std::unique_ptr<ConfinedFileSystem> disk_ = OpenDisk();
};

TEST_F(ResolveTest, ResolveWithinRootAcceptsPathsThatStayInside) {
  const struct {
    std::string path;
    // An empty want stands for the root itself, which both "." and "" must give.
    // "to_dir/new/deeper.txt" mixes the two mechanisms: the link becomes "dir", and the two names
    // that do not exist are appended.
    std::string want;  // relative to the resolved root
  } cases[] = {
      {"dir/file.txt", "/dir/file.txt"},
      {".", ""},
      {"", ""},
      {"to_dir/file.txt", "/dir/file.txt"},
      {"to_dir/new/deeper.txt", "/dir/new/deeper.txt"},
      {"new/dir/file", "/new/dir/file"},
      {"dir/../dir/./file.txt", "/dir/file.txt"},
      {"over_top/file.txt", "/dir/file.txt"},
  };
  // Both spellings of the root must give the same answer, starting with root_ and never with
  // root_link.
  for (const std::string& root : {root_, base_ + "/root_link"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(root + " | " + c.path);
      EXPECT_THAT(ResolveWithinRoot(*disk_, root, c.path), HasValue(root_ + c.want));
    }
  }
  // An absolute path inside is kept.
  EXPECT_THAT(ResolveWithinRoot(*disk_, root_, root_ + "/dir/file.txt"),
              HasValue(root_ + "/dir/file.txt"));
  // Root and path both go through the link here, so the result shows that the two are compared
  // after their links are resolved.
  EXPECT_THAT(ResolveWithinRoot(*disk_, base_ + "/root_link", base_ + "/root_link/dir"),
              HasValue(root_ + "/dir"));
}

TEST_F(ResolveTest, ResolveWithinRootRefusesPathsThatLeave) {
  const struct {
    std::string path;
    // This is the path before its links are followed: for "out" the message names root_/out, not
    // the outside_ directory it leads to. For ".." the join with root_ is cleaned, which leaves
    // base_/real.
    std::string quoted;  // the cleaned joined path the message names
  } cases[] = {
      {"..", base_ + "/real"},
      {"../sibling", base_ + "/real/sibling"},
      {"out", root_ + "/out"},
      {"out/not_yet/there.txt", root_ + "/out/not_yet/there.txt"},
      {"abs_out/x", root_ + "/abs_out/x"},
      {outside_ + "/x", outside_ + "/x"},
      {"/etc/passwd", "/etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Expected<std::string> got = ResolveWithinRoot(*disk_, root_, c.path);
    EXPECT_THAT(got, ErrorIs(gosem::Quote(c.quoted) + ": path is outside the allowed directory"));
    ASSERT_FALSE(got);
    // The sentinel is checked besides the text, since callers can tell a refusal from other
    // failures by it without parsing the message.
    EXPECT_TRUE(got.error().Is(ErrPathOutside()));
  }
}

TEST_F(ResolveTest, ResolveWithinRootPassesOtherFailuresOn) {
  const Expected<std::string> missing_root = ResolveWithinRoot(*disk_, base_ + "/nothing", "x");
  EXPECT_THAT(missing_root,
              ErrorIs("resolve root: lstat " + base_ + "/nothing: no such file or directory"));
  EXPECT_THAT(missing_root, HasError(ErrorCode::kNotFound));
  ASSERT_FALSE(missing_root);
  // A root that cannot be resolved must not look like a path that left the root.
  EXPECT_FALSE(missing_root.error().Is(ErrPathOutside()));

  // A file used as a directory is not "missing": the error comes back as it is.
  const Expected<std::string> through_file = ResolveWithinRoot(*disk_, root_, "dir/file.txt/x");
  EXPECT_THAT(through_file, ErrorIs("lstat " + root_ + "/dir/file.txt/x: not a directory"));
}

TEST_F(ResolveTest, ResolveExistingPrefixAppendsMissingElementsInOrder) {
  // Two links in the existing part are resolved, and three missing names follow in their original
  // order; a reversed join would give c/b/a.
  EXPECT_THAT(ResolveExistingPrefix(*disk_, base_ + "/root_link/to_dir/a/b/c"),
              HasValue(root_ + "/dir/a/b/c"));
  EXPECT_THAT(ResolveExistingPrefix(*disk_, root_ + "/dir/file.txt"),
              HasValue(root_ + "/dir/file.txt"));
  // This function only resolves and confines nothing, so the path through "out" succeeds with a
  // result outside the root.
  EXPECT_THAT(ResolveExistingPrefix(*disk_, root_ + "/out/new"), HasValue(outside_ + "/new"));
}

TEST_F(ResolveTest, EvalSymlinksAndAbs) {
  EXPECT_THAT(EvalSymlinks(*disk_, base_ + "/root_link/to_dir"), HasValue(root_ + "/dir"));
  EXPECT_THAT(EvalSymlinks(*disk_, root_ + "/missing"), HasError(ErrorCode::kNotFound));
  // An absolute path is cleaned as text alone, so neither "/a" nor "/b" has to exist.
  EXPECT_THAT(Abs("/a/../b/"), HasValue(std::string("/b")));
  // Given a null buffer and size 0, getcwd allocates the string itself, so it is copied and then
  // released with free.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string working = cwd;
  ::free(cwd);
  EXPECT_THAT(Abs("x/./y"), HasValue(working + "/x/y"));
  EXPECT_THAT(Abs(""), HasValue(working));
}

TEST(ResolveOnFake, NamesAbsolutePathsAsGiven) {
  FakeFileSystem disk("/");
  // Files are added under slashless names, the form DiskName produces, while the calls below pass
  // absolute paths.
  disk.AddFile("work/dir/file.txt", "x");
  disk.AddFile("elsewhere/f", "y");
  EXPECT_EQ(DiskName("/"), ".");
  EXPECT_EQ(DiskName("/work//dir/"), "work/dir");
  EXPECT_THAT(ResolveWithinRoot(disk, "/work", "dir/new/deeper"),
              HasValue(std::string("/work/dir/new/deeper")));
  EXPECT_THAT(ResolveWithinRoot(disk, "/work", "/elsewhere/f"),
              ErrorIs("\"/elsewhere/f\": path is outside the allowed directory"));
  // The file exists and "x" is asked for below it. That is ENOTDIR rather than ENOENT, so "x" is
  // not appended as a name yet to be created.
  EXPECT_THAT(ResolveWithinRoot(disk, "/work", "dir/file.txt/x"),
              ErrorIs("lstat /work/dir/file.txt/x: not a directory"));
  EXPECT_THAT(ResolveWithinRoot(disk, "/gone", "x"),
              ErrorIs("resolve root: lstat /gone: no such file or directory"));
}

TEST(ResolveOnFake, ReadFileNoLinksAtRefusesEveryLinkOnTheWay) {
  FakeFileSystem disk("/");
  disk.AddFile("work/dir/file.txt", "x");
  disk.AddSymlink("work/to_dir", "dir");
  disk.AddSymlink("work/to_file", "dir/file.txt");
  // The same file is reached without links first, so the two refusals that follow are due to the
  // links alone.
  EXPECT_THAT(ReadFileNoLinksAt(disk, "/work/dir/file.txt"), HasValue(std::string("x")));
  EXPECT_THAT(ReadFileNoLinksAt(disk, "/work/to_dir/file.txt"),
              ErrorIs("open /work/to_dir/file.txt: too many levels of symbolic links"));
  // Here the link is the last element, whereas above it was a directory on the way.
  EXPECT_THAT(ReadFileNoLinksAt(disk, "/work/to_file"),
              ErrorIs("open /work/to_file: too many levels of symbolic links"));
  // The file holds one byte, so a limit of 0 is already exceeded. The error starts with "read"
  // rather than "open", and its name is still turned back into the absolute path.
  EXPECT_THAT(ReadFileNoLinksAt(disk, "/work/dir/file.txt", 0),
              ErrorIs("read /work/dir/file.txt: file too large (over 0 bytes)"));
}

}  // namespace
}  // namespace vorn::fs
