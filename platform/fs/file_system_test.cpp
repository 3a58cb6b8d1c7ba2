// One behaviour table, run against the real file system over a temporary directory and
// against the fake, so that the fake cannot drift from what the real one does.

#include "platform/fs/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <type_traits>

#include "platform/confined/errors.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::fs {
namespace {

using ::vorn::testing::IsOk;
using ::vorn::testing::HasValue;
using namespace std::string_literals;
using ::vorn::testing::ScopedTempDir;

// Selects the implementation a test runs on: kConfined works on a temporary directory of the real
// disk, kFake on a tree in memory. Both suites are instantiated with the two values at the end, so
// every TEST_P body runs once for each and has to hold for both.
enum class Kind { kConfined, kFake };

// The same starting tree for both kinds:
//   a.txt "alpha" (0644), dir/b.txt "beta", empty/, fifo (neither file nor directory).
class FileSystemContract : public ::testing::TestWithParam<Kind> {
 protected:
  // Runs before each test, so a test may change the tree freely without touching the next one. An
  // ASSERT that fails in here keeps the test body from running, so fs_ is set whenever a body
  // starts.
  void SetUp() override {
    if (GetParam() == Kind::kFake) {
      auto fake = std::make_unique<FakeFileSystem>();
      fake->AddFile("a.txt", "alpha", 0644);
      fake->AddFile("dir/b.txt", "beta");
      fake->AddDir("empty");
      fake->AddSpecialFile("fifo");
      // The plain pointer is taken before the move, since `fake` is null afterwards. It points
      // into the object fs_ owns and is valid as long as fs_ is. For the disk kind it stays null,
      // which is how tests tell the two kinds apart.
      fake_ = fake.get();
      fs_ = std::move(fake);
      return;
    }
    dir_.emplace();
    const std::string& top = dir_->path();
    vorn::testing::WriteFile(top + "/a.txt", "alpha");
    // Sets the mode outright, because the mode of a newly made file depends on the umask, and
    // tests compare it with exactly 0644.
    ASSERT_EQ(::chmod((top + "/a.txt").c_str(), 0644), 0);
    vorn::testing::WriteFile(top + "/dir/b.txt", "beta");
    std::filesystem::create_directory(top + "/empty");
    // A FIFO nobody writes to blocks a plain open for reading, so the "fifo" cases also show that
    // an implementation does not wait: one that did would hang here instead of failing with "not a
    // regular file".
    ASSERT_EQ(::mkfifo((top + "/fifo").c_str(), 0644), 0);
    Expected<std::unique_ptr<ConfinedFileSystem>> opened = ConfinedFileSystem::Open(top);
    ASSERT_THAT(opened, IsOk());
    fs_ = std::move(*opened);
  }

  FileSystem& fs() { return *fs_; }

  // The top directory's absolute path with its links resolved, as absolute links inside name it.
  std::string Top() const {
    // Absolute links are judged by the resolved path of the top. If the temporary directory were
    // itself reached through a link, a target built from the unresolved path would count as
    // leading outside.
    return fake_ != nullptr ? fake_->path() : std::filesystem::canonical(dir_->path()).string();
  }
  // A symbolic link at `name` holding `target` as it is.
  void AddLink(const std::string& name, const std::string& target) {
    // Links are planted around the interface, with symlink(2) on the disk, so that dangling,
    // looping and outward links exist without relying on FileSystem::Symlink, which has a test of
    // its own. The ASSERT returns from this helper alone; the calling test goes on after a
    // failure.
    if (fake_ != nullptr) {
      fake_->AddSymlink(name, target);
      return;
    }
    ASSERT_EQ(::symlink(target.c_str(), (dir_->path() + "/" + name).c_str()), 0) << name;
  }

  // Members are destroyed in reverse order, so fs_ lets go of the directory before dir_ does away
  // with it. Keep dir_ declared first. It stays empty for the fake.
  std::optional<ScopedTempDir> dir_;
  std::unique_ptr<FileSystem> fs_;
  FakeFileSystem* fake_ = nullptr;
};

// What an operation gives: `text` is the value (or "" for none) on success, else the error's
// whole message, with its code.
struct Outcome {
  // The tables write this as an aggregate: {"alpha"} is a success with that value, {} a success
  // with nothing to compare, and {"open x: ...", code} a failure. On success the text counts for
  // string results only, as ExpectOutcome shows.
  std::string text;
  std::optional<ErrorCode> code;  // nullopt: success
};

// The code expected wherever a name or a link leads out. The message that goes with it starts with
// the quoted name, not with the operation as the other failures do.
constexpr auto kOutside = ErrorCode::kPermissionDenied;

// Compares one result with one table row. Its ASSERTs return from this helper and not from the
// test, so a caller that goes on to use the value has to check for itself that there is one.
template <class T>
void ExpectOutcome(const Expected<T>& got, const Outcome& want) {
  if (!want.code) {
    ASSERT_THAT(got, IsOk());
    // The branch is resolved at compile time because a FileInfo or a unique_ptr could not be
    // compared with a string at all. For such types only the success is checked here, and the test
    // looks at the value on its own.
    if constexpr (std::is_same_v<T, std::string>) {
      EXPECT_EQ(*got, want.text);
    }
    return;
  }
  // Stops before error() is asked of a result that holds a value. The wanted text is printed so
  // that the log tells which failure was expected.
  ASSERT_FALSE(got.has_value()) << "succeeded, want: " << want.text;
  EXPECT_EQ(got.error().message(), want.text);
  EXPECT_EQ(got.error().code(), *want.code);
}

TEST_P(FileSystemContract, ReadFile) {
  // Names are cleaned before the lookup, so "./dir/../a.txt" reads a.txt, while "dir/../../x"
  // still climbs out after cleaning. A file used as a directory ("a.txt/x") has its own text but
  // shares kNotFound with a missing name. The s suffix on "a\0b" keeps the NUL in the string;
  // without it the name would be just "a".
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"a.txt", {"alpha"}},
      {"./dir/../a.txt", {"alpha"}},
      {"dir/b.txt", {"beta"}},
      {"missing", {"open missing: no such file or directory", ErrorCode::kNotFound}},
      {"dir/none/x", {"open dir/none/x: no such file or directory", ErrorCode::kNotFound}},
      {"a.txt/x", {"open a.txt/x: not a directory", ErrorCode::kNotFound}},
      {"dir", {"read dir: is a directory", ErrorCode::kInvalidArgument}},
      {"fifo", {"read fifo: not a regular file", ErrorCode::kFailedPrecondition}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
      {"dir/../../x", {"\"dir/../../x\": path is outside the allowed directory", kOutside}},
      {"/etc/passwd", {"\"/etc/passwd\": path is outside the allowed directory", kOutside}},
      {"a\0b"s, {"open a\0b: invalid argument"s, ErrorCode::kInvalidArgument}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().ReadFile(c.name), c.want);
  }
  // A bound is judged against the whole file: exactly its size is fine, one byte less is not.
  ExpectOutcome(fs().ReadFile("a.txt", 5), {"alpha"});
  // The content "alpha" is 5 bytes, so a bound of 4 is one too small. The message names the
  // cleaned "a.txt" and not the "dir/../a.txt" that was asked for.
  ExpectOutcome(fs().ReadFile("dir/../a.txt", 4),
                {"read a.txt: file too large (over 4 bytes)", ErrorCode::kResourceExhausted});
}

TEST_P(FileSystemContract, Stat) {
  Expected<FileInfo> file = fs().Stat("a.txt");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->type, FileType::kRegular);
  EXPECT_EQ(file->size_bytes, 5);
  // The exact mode set up for a.txt, for the fake as for the disk; the u suffix makes both sides
  // of the comparison unsigned.
  EXPECT_EQ(file->permissions, 0644u);
  Expected<FileInfo> dir = fs().Stat("dir");
  ASSERT_THAT(dir, IsOk());
  EXPECT_EQ(dir->type, FileType::kDirectory);
  ExpectOutcome(fs().Stat("missing"),
                {"stat missing: no such file or directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().Stat("../a.txt"),
                {"\"../a.txt\": path is outside the allowed directory", kOutside});
  // Beyond text and code, the error has to wrap the shared ErrPathOutside value, because callers
  // may branch with Is instead of comparing messages.
  EXPECT_TRUE(fs().Stat("../a.txt").error().Is(confined::ErrPathOutside()));
}

TEST_P(FileSystemContract, ReadDirAndLstatReportEntriesThemselves) {
  Expected<std::vector<confined::DirEntry>> top = fs().ReadDir(".");
  ASSERT_THAT(top, IsOk());
  // The order is part of what is checked: entries come sorted by name, without "." and "..". A
  // FIFO is neither file, directory nor link and is listed as kOther.
  const std::vector<confined::DirEntry> want = {
      {"a.txt", FileType::kRegular},
      {"dir", FileType::kDirectory},
      {"empty", FileType::kDirectory},
      {"fifo", FileType::kOther},
  };
  EXPECT_EQ(*top, want);
  Expected<std::vector<confined::DirEntry>> dir = fs().ReadDir("dir");
  ASSERT_THAT(dir, IsOk());
  EXPECT_EQ(*dir, (std::vector<confined::DirEntry>{{"b.txt", FileType::kRegular}}));
  // An empty directory is a success with no entries, which is different from the missing one
  // below.
  EXPECT_THAT(fs().ReadDir("empty"), HasValue(::testing::IsEmpty()));
  ExpectOutcome(fs().ReadDir("missing"),
                {"open missing: no such file or directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().ReadDir("../x"), {"\"../x\": path is outside the allowed directory", kOutside});
  Expected<FileInfo> file = fs().Lstat("dir/b.txt");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->type, FileType::kRegular);
  EXPECT_EQ(file->size_bytes, 4);
  ExpectOutcome(fs().Lstat("dir/none"),
                {"lstat dir/none: no such file or directory", ErrorCode::kNotFound});
  // A directory on the way that is missing, or a file, fails the name itself, as lstat(2).
  ExpectOutcome(fs().Lstat("none/x"),
                {"lstat none/x: no such file or directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().Lstat("a.txt/x"), {"lstat a.txt/x: not a directory", ErrorCode::kNotFound});
  // With no link on the way, ReadFileNoLinks has to behave as ReadFile does, the bound included:
  // "beta" is exactly 4 bytes and passes with 4, while "alpha" with its 5 bytes is refused.
  ExpectOutcome(fs().ReadFileNoLinks("dir/b.txt", 4), {"beta"});
  ExpectOutcome(fs().ReadFileNoLinks("a.txt", 4),
                {"read a.txt: file too large (over 4 bytes)", ErrorCode::kResourceExhausted});
}

TEST_P(FileSystemContract, RealPath) {
  // The result is the cleaned name relative to the top, so "./dir//b.txt" becomes "dir/b.txt" and
  // the empty name becomes ".". Failures speak of lstat, not of a real path.
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"a.txt", {"a.txt"}},
      {"./dir//b.txt", {"dir/b.txt"}},
      {"empty/../dir", {"dir"}},
      {"", {"."}},
      {"missing", {"lstat missing: no such file or directory", ErrorCode::kNotFound}},
      {"a.txt/x", {"lstat a.txt/x: not a directory", ErrorCode::kNotFound}},
      {"../a.txt", {"\"../a.txt\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().RealPath(c.name), c.want);
  }
}

TEST_P(FileSystemContract, WriteFile) {
  // The rows share one tree. "made/on/the/way.txt" needs three directories that do not exist yet.
  // "a.txt/child" fails on its parent, and the message names that parent, a.txt, as the element in
  // the way and not the whole name.
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"new.txt", {}},
      {"a.txt", {}},
      {"made/on/the/way.txt", {}},
      {".", {"open .: is a directory", ErrorCode::kInvalidArgument}},
      {"a.txt/child", {"mkdir a.txt: not a directory", ErrorCode::kNotFound}},
      {"../out", {"\"../out\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row writes a text containing its own name, so reading it back cannot be satisfied by
    // what an earlier row or the starting tree left there.
    ExpectOutcome(fs().WriteFile(c.name, "written " + c.name, 0600), c.want);
    if (c.want.code) continue;
    ExpectOutcome(fs().ReadFile(c.name), {"written " + c.name});
    Expected<FileInfo> info = fs().Stat(c.name);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->permissions, 0600u);  // exactly the mode given, whatever the umask
  }
}

TEST_P(FileSystemContract, Remove) {
  // The full directory is refused with kUnknown: its text is specific, but it has no code of its
  // own, so a caller who needs to tell this case apart cannot do it by the code. "." is refused as
  // the root of the file system.
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"a.txt", {}},
      {"empty", {}},
      {"missing", {"remove missing: no such file or directory", ErrorCode::kNotFound}},
      {"dir", {"remove dir: directory not empty", ErrorCode::kUnknown}},
      {".", {"remove .: invalid argument", ErrorCode::kInvalidArgument}},
      {"../a.txt", {"\"../a.txt\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().Remove(c.name), c.want);
    if (!c.want.code) {
      EXPECT_FALSE(fs().Stat(c.name).has_value());
    }
  }
  // The refused removal of "dir" must not have taken anything out of it.
  ExpectOutcome(fs().ReadFile("dir/b.txt"), {"beta"});
}

TEST_P(FileSystemContract, MakeTempDirMakesANewPrivateDirectoryEachTime) {
  const struct {
    std::string dir;
    Outcome want;  // for a success, the directory the new one is made in
  } kCases[] = {
      {"dir", {"dir"}},
      {".", {"."}},
      {"dir/../empty", {"empty"}},
      {"missing", {"mkdirtemp missing/tmp-*: no such file or directory", ErrorCode::kNotFound}},
      {"a.txt", {"mkdirtemp a.txt/tmp-*: not a directory", ErrorCode::kNotFound}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    // Two calls with the same directory and prefix have to give two different names. For the
    // failing rows this first call is the whole test, and the second is not made.
    const Expected<std::string> first = fs().MakeTempDir(c.dir, "tmp-");
    if (c.want.code) {
      ExpectOutcome(first, c.want);
      continue;
    }
    const Expected<std::string> second = fs().MakeTempDir(c.dir, "tmp-");
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(second, IsOk());
    EXPECT_NE(*first, *second);
    for (const std::string& made : {*first, *second}) {
      // When the name has no slash, rfind gives npos, and npos + 1 wraps round to 0, so substr
      // returns the whole name. That is the case for ".", where a result such as "tmp-x" is its
      // own base.
      const std::string base = made.substr(made.rfind('/') + 1);
      EXPECT_TRUE(base.starts_with("tmp-")) << made;
      // The returned name is cleaned: "dir/../empty" has to come back as "empty/tmp-...", and "."
      // must not leave a "./" in front.
      EXPECT_EQ(made, c.want.text == "." ? base : c.want.text + "/" + base);
      // The empty outcome asks only that the new name can be listed as a directory of this file
      // system.
      ExpectOutcome(fs().ReadDir(made), {});
      const Expected<FileInfo> info = fs().Lstat(made);
      ASSERT_THAT(info, IsOk());
      EXPECT_EQ(info->type, FileType::kDirectory);
    }
  }
}

TEST_P(FileSystemContract, RemoveAllRemovesATreeAndNothingOutsideIt) {
  // The tree has files at two depths, an empty directory and two links, so that the walk meets
  // each kind of entry and has to empty "tree/x/y" before "tree/x" and that before "tree".
  ASSERT_THAT(fs().WriteFile("tree/x/y/deep.txt", "d", 0644), IsOk());
  ASSERT_THAT(fs().WriteFile("tree/top.txt", "t", 0644), IsOk());
  ASSERT_THAT(fs().MakeDirs("tree/empty", 0755), IsOk());
  // Links to a directory inside and to one outside the file system: removed, not followed.
  const ScopedTempDir outside("outside");
  vorn::testing::WriteFile(outside.path() + "/keep.txt", "kept");
  // The text is read from the link's own directory: "../dir" in "tree" means the top-level "dir".
  // If the walk went through it, dir/b.txt would be gone at the check below.
  AddLink("tree/to_dir", "../dir");
  AddLink("tree/x/to_outside", outside.path());
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"tree", {}},
      {"tree", {}},  // gone already: still success
      {"a.txt", {}},
      {"../a.txt", {"\"../a.txt\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().RemoveAll(c.name), c.want);
    // Lstat sees a link even when its target is missing, so a link left behind would be noticed
    // where Stat would call it not found.
    if (!c.want.code) {
      EXPECT_FALSE(fs().Lstat(c.name).has_value());
    }
  }
  ExpectOutcome(fs().ReadFile("dir/b.txt"), {"beta"});
  EXPECT_EQ(vorn::testing::ReadFile(outside.path() + "/keep.txt"), "kept");
}

TEST_P(FileSystemContract, OpenDirConfinesToTheDirectory) {
  Expected<std::unique_ptr<FileSystem>> dir = fs().OpenDir("dir");
  ASSERT_THAT(dir, IsOk());
  // The view's path is the parent's path joined with the name, so that messages built from it
  // still show where the view lies.
  EXPECT_EQ((*dir)->path(), fs().path() + "/dir");
  ExpectOutcome((*dir)->ReadFile("b.txt"), {"beta"});
  // a.txt does exist one level up, and the parent file system may read it. The view is confined to
  // "dir", so the same file is out of reach from here.
  ExpectOutcome((*dir)->ReadFile("../a.txt"),
                {"\"../a.txt\": path is outside the allowed directory", kOutside});
  // The view is no copy: what is written through it as "c.txt" is there for the parent as
  // "dir/c.txt".
  ASSERT_THAT((*dir)->WriteFile("c.txt", "gamma", 0644), IsOk());
  ExpectOutcome(fs().ReadFile("dir/c.txt"), {"gamma"});

  ExpectOutcome(fs().OpenDir("a.txt"),
                {"open a.txt: not a directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().OpenDir("missing"),
                {"open missing: no such file or directory", ErrorCode::kNotFound});
}

TEST_P(FileSystemContract, OpenDirReaderConfinesToTheDirectory) {
  // Opening a reader needs const access only, so code holding a const FileReader can do it;
  // as_const makes the test prove that.
  Expected<std::unique_ptr<FileReader>> dir = std::as_const(fs()).OpenDirReader("dir");
  ASSERT_THAT(dir, IsOk());
  EXPECT_EQ((*dir)->path(), fs().path() + "/dir");
  ExpectOutcome((*dir)->ReadFile("b.txt"), {"beta"});
  ExpectOutcome((*dir)->ReadFile("../a.txt"),
                {"\"../a.txt\": path is outside the allowed directory", kOutside});
  // Written after the reader was opened. The reader has to see it, so it must look at the live
  // tree and not at a snapshot taken when it was opened.
  ASSERT_THAT(fs().WriteFile("dir/c.txt", "gamma", 0644), IsOk());
  ExpectOutcome((*dir)->ReadFile("c.txt"), {"gamma"});

  ExpectOutcome(fs().OpenDirReader("a.txt"),
                {"open a.txt: not a directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().OpenDirReader("missing"),
                {"open missing: no such file or directory", ErrorCode::kNotFound});
}

TEST_P(FileSystemContract, TryLockFileIsExclusiveUntilReleased) {
  Expected<std::unique_ptr<FileLock>> first = fs().TryLockFile("run.lock", 0600);
  ASSERT_THAT(first, IsOk());
  ASSERT_NE(*first, nullptr);
  // Taking the lock made the missing file, and made it empty.
  Expected<FileInfo> created = fs().Stat("run.lock");
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(created->size_bytes, 0);

  // Another spelling of the same file has to meet the same lock. A lock held by someone else is a
  // success holding nullptr, not an error, so a caller checks two things: that the call worked,
  // and that the pointer is not null.
  Expected<std::unique_ptr<FileLock>> busy = fs().TryLockFile("./run.lock", 0600);
  ASSERT_THAT(busy, IsOk());
  EXPECT_EQ(*busy, nullptr);

  // Destroys the FileLock inside the Expected, which is what releases the lock. Without this step
  // the next attempt would get nullptr just as `busy` did.
  first->reset();
  Expected<std::unique_ptr<FileLock>> again = fs().TryLockFile("run.lock", 0600);
  ASSERT_THAT(again, IsOk());
  EXPECT_NE(*again, nullptr);

  ExpectOutcome(fs().TryLockFile("dir", 0600),
                {"open dir: is a directory", ErrorCode::kInvalidArgument});
  // Locking creates the file but not its directory, unlike WriteFile, which makes missing parents.
  ExpectOutcome(fs().TryLockFile("none/x", 0600),
                {"open none/x: no such file or directory", ErrorCode::kNotFound});
}

TEST_P(FileSystemContract, WriteFileIfChangedLeavesUnchangedContentAlone) {
  Expected<FileInfo> before = fs().Stat("a.txt");
  ASSERT_THAT(before, IsOk());

  // Same content but another mode, 0600 for 0644. Only the content decides, so nothing is written
  // and the mode asked for is not applied either.
  Expected<bool> same = fs().WriteFileIfChanged("a.txt", "alpha", 0600);
  ASSERT_THAT(same, IsOk());
  EXPECT_FALSE(*same);
  Expected<FileInfo> untouched = fs().Stat("a.txt");
  ASSERT_THAT(untouched, IsOk());
  // The inode shows that no new file took the name, and the modification time that the old one was
  // not rewritten in place.
  EXPECT_EQ(untouched->inode, before->inode);
  EXPECT_EQ(untouched->modified, before->modified);
  EXPECT_EQ(untouched->permissions, 0644u);  // not even the mode

  Expected<bool> changed = fs().WriteFileIfChanged("a.txt", "alpha 2", 0600);
  ASSERT_THAT(changed, IsOk());
  EXPECT_TRUE(*changed);
  ExpectOutcome(fs().ReadFile("a.txt"), {"alpha 2"});
  Expected<FileInfo> replaced = fs().Stat("a.txt");
  ASSERT_THAT(replaced, IsOk());
  EXPECT_NE(replaced->inode, before->inode);  // a new file renamed over the old one

  // A missing file is not the same as an empty one. Writing "" to a new name has to create the
  // file and return true, although there is no content that differs. The missing "gen" is made on
  // the way.
  Expected<bool> created = fs().WriteFileIfChanged("gen/out.txt", "", 0644);
  ASSERT_THAT(created, IsOk());
  EXPECT_TRUE(*created);
  ExpectOutcome(fs().ReadFile("gen/out.txt"), {""});

  // The failure comes from the comparing read, hence "read dir" and no word of a rename: the write
  // is not reached.
  ExpectOutcome(fs().WriteFileIfChanged("dir", "x", 0644),
                {"read dir: is a directory", ErrorCode::kInvalidArgument});
  ExpectOutcome(fs().WriteFileIfChanged("../x", "x", 0644),
                {"\"../x\": path is outside the allowed directory", kOutside});
}

TEST_P(FileSystemContract, LstatReadDirAndMakeDirs) {
  Expected<FileInfo> file = fs().Lstat("dir/b.txt");
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->type, FileType::kRegular);
  ExpectOutcome(fs().Lstat("missing"),
                {"lstat missing: no such file or directory", ErrorCode::kNotFound});
  Expected<std::vector<DirEntry>> top = fs().ReadDir(".");
  ASSERT_THAT(top, IsOk());
  EXPECT_EQ(*top, (std::vector<DirEntry>{{"a.txt", FileType::kRegular},
                                         {"dir", FileType::kDirectory},
                                         {"empty", FileType::kDirectory},
                                         {"fifo", FileType::kOther}}));
  ExpectOutcome(fs().ReadDir("a.txt"), {"open a.txt: not a directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().ReadDir("none"), {"open none: no such file or directory", ErrorCode::kNotFound});
  // The second call names a directory the first one made on its way. Existing directories are no
  // failure for MakeDirs, so repeating a call or asking for a prefix is fine.
  ASSERT_THAT(fs().MakeDirs("empty/x/y", 0755), IsOk());
  ASSERT_THAT(fs().MakeDirs("empty/x", 0755), IsOk());
  EXPECT_EQ(fs().Stat("empty/x/y")->type, FileType::kDirectory);
  const Status through_file = fs().MakeDirs("a.txt/x", 0755);
  ASSERT_FALSE(through_file);
  // The message stops at the element that is in the way, a.txt, instead of giving the whole
  // "a.txt/x".
  EXPECT_EQ(through_file.error().message(), "mkdir a.txt: not a directory");
  ExpectOutcome(fs().MakeDirs("../x", 0755),
                {"\"../x\": path is outside the allowed directory", kOutside});
}

TEST_P(FileSystemContract, WriteFileWithOptionsNamesItsTemporaryFile) {
  ASSERT_THAT(fs().WriteFile("new/c.txt", "gamma", 0600,
                             WriteOptions{.temp_prefix = ".vorn-generate-", .sync = true}),
              IsOk());
  EXPECT_THAT(fs().ReadFile("new/c.txt"), ::vorn::testing::HasValue("gamma"));
  EXPECT_EQ(fs().Stat("new/c.txt")->permissions, 0600u);
  // A file cannot be renamed over a directory, so this fails at the very last step, when the
  // temporary file is already written. The message begins with that file's name, which shows the
  // prefix from the options in use.
  const Status over_dir = fs().WriteFile("dir", "x", 0644, WriteOptions{.temp_prefix = ".tmp-"});
  ASSERT_FALSE(over_dir);
  EXPECT_THAT(over_dir.error().message(), ::testing::StartsWith("rename .tmp-"));
  EXPECT_EQ(fs().ReadDir("dir")->size(), 1u);
  // The four starting entries plus "new" make five. A temporary file left by the failed rename
  // would be a sixth, as it is made beside its target, here in the top directory.
  EXPECT_EQ(fs().ReadDir(".")->size(), 5u);
}

// Content written piece by piece lands whole; a source that fails leaves the old file and no
// temporary file behind.
TEST_P(FileSystemContract, WriteFileFromWritesThePiecesOrNothing) {
  // The empty piece in the middle must not be taken for the end of the content: "two " and "three"
  // still have to arrive.
  const confined::ContentSource pieces = [](const confined::ContentSink& sink) -> Status {
    for (const std::string_view piece : {"one ", "", "two ", "three"}) VORN_TRY(sink(piece), "");
    return Ok();
  };
  ASSERT_THAT(fs().WriteFileFrom("new/p.txt", pieces, 0600, WriteOptions{}), IsOk());
  EXPECT_THAT(fs().ReadFile("new/p.txt"), ::vorn::testing::HasValue("one two three"));
  EXPECT_EQ(fs().Stat("new/p.txt")->permissions, 0600u);

  // Gives up after a first piece was accepted, so an implementation that writes as the pieces come
  // has already started a temporary file and has to clear it away.
  const confined::ContentSource failing = [](const confined::ContentSink& sink) -> Status {
    VORN_TRY(sink("half"), "");
    return FailInvalid("the source gave up");
  };
  // The source's own error comes back, and a.txt, the target, keeps "alpha".
  EXPECT_THAT(fs().WriteFileFrom("a.txt", failing, 0644, WriteOptions{}),
              ::vorn::testing::ErrorIs("the source gave up"));
  ExpectOutcome(fs().ReadFile("a.txt"), {"alpha"});
  EXPECT_EQ(fs().ReadDir(".")->size(), 5u);
}

// The facts that identify a file and tell whether it changed.
void ExpectSameFile(const FileInfo& got, const FileInfo& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.permissions, want.permissions);
  EXPECT_EQ(got.size_bytes, want.size_bytes);
  EXPECT_EQ(got.modified, want.modified);
  EXPECT_EQ(got.changed, want.changed);
  // An inode number is unique within one device only, so the two together say that it is the same
  // file; type, mode, size and times say that it has not changed.
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.inode, want.inode);
}

// Everything an open file gives, read `step` bytes at a time.
Expected<std::string> ReadPieces(ReadableFile& file, std::size_t step) {
  std::string out;
  // The buffer sets the most one Read may give, so `step` has to be at least 1. Small steps make a
  // short file take several reads.
  std::string buffer(step, '\0');
  while (true) {
    VORN_ASSIGN_OR_RETURN(const std::size_t got, file.Read(buffer), "");
    if (got == 0) return out;
    // Only the first `got` bytes are new. Reading "alpha" by 2 gives "al", "ph" and then one byte,
    // when the buffer holds "ah" with the "h" still from the read before. A further read of 0
    // bytes ends the loop.
    out.append(buffer, 0, got);
  }
}

TEST_P(FileSystemContract, OpenFileReadsInPiecesWhatReadFileReads) {
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"a.txt", {"alpha"}},
      {"dir/../dir/b.txt", {"beta"}},
      {"missing", {"open missing: no such file or directory", ErrorCode::kNotFound}},
      {"dir", {"read dir: is a directory", ErrorCode::kInvalidArgument}},
      {"fifo", {"read fifo: not a regular file", ErrorCode::kFailedPrecondition}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Expected<std::unique_ptr<ReadableFile>> file = fs().OpenFile(c.name);
    if (!c.want.code) {
      ASSERT_THAT(file, IsOk());
      // Reads at an offset leave the current offset alone.
      std::string at(3, '\0');
      // From offset 1, "alpha" has 4 bytes left and "beta" 3, so both fill the buffer of 3, with
      // "lph" and "eta". The minimum keeps the expectation right for a shorter file as well.
      EXPECT_THAT((*file)->ReadAt(at, 1), HasValue(std::min<std::size_t>(3, c.want.text.size() - 1)));
      EXPECT_EQ(at.substr(0, std::min<std::size_t>(3, c.want.text.size() - 1)), c.want.text.substr(1, 3));
      // Reading at exactly the end is a success with 0 bytes, not an error.
      EXPECT_THAT((*file)->ReadAt(at, c.want.text.size()), HasValue(0u));
      // These reads have to start at the first byte although ReadAt was used before them; had
      // ReadAt moved the offset, the beginning would be missing.
      EXPECT_THAT(ReadPieces(**file, 2), HasValue(c.want.text));
      EXPECT_THAT((*file)->Stat(), HasValue(::testing::Field(&FileInfo::size_bytes,
                                                             static_cast<int64_t>(c.want.text.size()))));
      // The offset stands at the end after the pieces. Rewind brings it back, and the second pass
      // uses a buffer larger than the file, so one read gives everything.
      ASSERT_THAT((*file)->Rewind(), IsOk());
      EXPECT_THAT(ReadPieces(**file, 100), HasValue(fs().ReadFile(c.name).value_or("")));
      continue;
    }
    ExpectOutcome(file, c.want);
  }
}

TEST_P(FileSystemContract, CreateFileWritesInPiecesAndExclusiveLeavesTheOldFile) {
  AddLink("dangling", "nowhere");
  // The order of the rows matters: a.txt is truncated and rewritten first, and the exclusive row
  // after it must leave that new content alone. For an exclusive create a dangling link counts as
  // an existing name, so its target is not created through it.
  const struct {
    std::string name;
    bool exclusive;
    Outcome want;
  } kCases[] = {
      {"new.txt", true, {""}},
      {"dir/other.txt", false, {""}},
      {"a.txt", false, {""}},  // truncated, then written
      {"a.txt", true, {"open a.txt: file exists", ErrorCode::kAlreadyExists}},
      {"empty", true, {"open empty: file exists", ErrorCode::kAlreadyExists}},
      {"dangling", true, {"open dangling: file exists", ErrorCode::kAlreadyExists}},
      {"empty", false, {"open empty: is a directory", ErrorCode::kInvalidArgument}},
      {"none/x", true, {"open none/x: no such file or directory", ErrorCode::kNotFound}},
      {"../x", true, {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + (c.exclusive ? " exclusive" : ""));
    // Taken anew for each row, because the content of a.txt changes during the table, from "alpha"
    // to "first second". A failing row is compared with what was there just before it.
    const std::string before = fs().ReadFile("a.txt").value_or("");
    Expected<std::unique_ptr<WritableFile>> file = fs().CreateFile(c.name, 0600, c.exclusive);
    if (c.want.code) {
      ExpectOutcome(file, c.want);
      EXPECT_THAT(fs().ReadFile("a.txt"), HasValue(before));
      continue;
    }
    ASSERT_THAT(file, IsOk());
    ASSERT_THAT((*file)->Write("first "), IsOk());
    ASSERT_THAT((*file)->Write("second"), IsOk());
    ASSERT_THAT((*file)->Sync(), IsOk());
    // Writing has moved the offset to the end, so without the Rewind the read below would give
    // nothing.
    ASSERT_THAT((*file)->Rewind(), IsOk());
    EXPECT_THAT(ReadPieces(**file, 4), HasValue("first second"));
    ASSERT_THAT((*file)->Close(), IsOk());
    // The object outlives its Close, but each use after it has to fail with kFailedPrecondition.
    EXPECT_THAT((*file)->Write("more"), ::vorn::testing::HasError(ErrorCode::kFailedPrecondition));
    EXPECT_THAT(fs().ReadFile(c.name), HasValue("first second"));
    EXPECT_THAT(fs().Lstat(c.name), HasValue(::testing::Field(&FileInfo::type, FileType::kRegular)));
  }
  // Checked on a file that the call itself made, since the mode given applies to creation. The
  // usual umask of 022 takes nothing away from 0600, so the expected value is the same for both
  // kinds.
  EXPECT_THAT(fs().Stat("new.txt"), HasValue(::testing::Field(&FileInfo::permissions, 0600u)));
}

TEST_P(FileSystemContract, CreateUnnamedFileKeepsItsContentAndNamesNothing) {
  const struct {
    std::string dir;
    Outcome want;
  } kCases[] = {
      {".", {""}},
      {"dir", {""}},
      {"a.txt", {"open a.txt: not a directory", ErrorCode::kNotFound}},
      {"none", {"open none: no such file or directory", ErrorCode::kNotFound}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    // The listing to compare with later. For the failing rows it may be an error, but they leave
    // the loop before it is dereferenced.
    const Expected<std::vector<DirEntry>> before = fs().ReadDir(c.dir);
    Expected<std::unique_ptr<WritableFile>> file = fs().CreateUnnamedFile(c.dir, 0600);
    if (c.want.code) {
      ExpectOutcome(file, c.want);
      continue;
    }
    ASSERT_THAT(file, IsOk());
    ASSERT_THAT((*file)->Write("first "), IsOk());
    ASSERT_THAT((*file)->Write("second"), IsOk());
    ASSERT_THAT((*file)->Rewind(), IsOk());
    EXPECT_THAT(ReadPieces(**file, 4), HasValue("first second"));
    // The comparison is made while the file is open and again after Close: no name may appear in
    // the directory at either time.
    EXPECT_THAT(fs().ReadDir(c.dir), HasValue(*before));
    ASSERT_THAT((*file)->Close(), IsOk());
    EXPECT_THAT(fs().ReadDir(c.dir), HasValue(*before));
  }
}

TEST_P(FileSystemContract, RenameReplacesAndLinkNeverDoes) {
  // The target exists already and is replaced: "beta" is gone, and the old name is gone too.
  ASSERT_THAT(fs().Rename("a.txt", "dir/b.txt"), IsOk());
  EXPECT_THAT(fs().ReadFile("dir/b.txt"), HasValue("alpha"));
  EXPECT_THAT(fs().Lstat("a.txt"), ::vorn::testing::HasError(ErrorCode::kNotFound));
  ASSERT_THAT(fs().Link("dir/b.txt", "linked.txt"), IsOk());
  EXPECT_THAT(fs().ReadFile("linked.txt"), HasValue("alpha"));
  // Equal inodes show that the hard link is a second name of the same file and not a copy with
  // equal content.
  EXPECT_EQ(fs().Stat("linked.txt")->inode, fs().Stat("dir/b.txt")->inode);
  // The operations run while the table is being initialised, in the order written; the loop only
  // compares their results. Each of them is expected to fail, so they leave the tree alone for the
  // rows after them. For a missing parent the message names just that parent: "rename none", not
  // "rename linked.txt none/x".
  const struct {
    std::string name;
    Status got;
    Outcome want;
  } kCases[] = {
      {"link over an existing name", fs().Link("linked.txt", "dir/b.txt"),
       {"link linked.txt dir/b.txt: file exists", ErrorCode::kAlreadyExists}},
      {"link to outside", fs().Link("linked.txt", "../x"),
       {"\"../x\": path is outside the allowed directory", kOutside}},
      {"link from outside", fs().Link("/etc/passwd", "x"),
       {"\"/etc/passwd\": path is outside the allowed directory", kOutside}},
      {"link of a missing file", fs().Link("missing", "x"),
       {"link missing x: no such file or directory", ErrorCode::kNotFound}},
      {"rename of a missing file", fs().Rename("missing", "x"),
       {"rename missing x: no such file or directory", ErrorCode::kNotFound}},
      {"rename into a missing directory", fs().Rename("linked.txt", "none/x"),
       {"rename none: no such file or directory", ErrorCode::kNotFound}},
      {"rename of the root", fs().Rename(".", "x"),
       {"rename . x: invalid argument", ErrorCode::kInvalidArgument}},
      {"rename to outside", fs().Rename("linked.txt", "dir/../../x"),
       {"\"dir/../../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(c.got, c.want);
  }
  // After all the refused calls both names still give the same content; the link over an existing
  // name in particular has replaced nothing.
  EXPECT_THAT(fs().ReadFile("dir/b.txt"), HasValue("alpha"));
  EXPECT_THAT(fs().ReadFile("linked.txt"), HasValue("alpha"));
}

TEST_P(FileSystemContract, MakeDirMakesOneNewDirectory) {
  AddLink("dangling", "nowhere");
  // The rows build on each other: the first makes "made", the second finds it there, and the last
  // needs it as a parent. Unlike MakeDirs, MakeDir treats an existing directory as a failure and
  // makes no parents, so "none/x" fails and names "none".
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"made", {}},
      {"made", {"mkdir made: file exists", ErrorCode::kAlreadyExists}},
      {"a.txt", {"mkdir a.txt: file exists", ErrorCode::kAlreadyExists}},
      {"dangling", {"mkdir dangling: file exists", ErrorCode::kAlreadyExists}},
      {".", {"mkdir .: file exists", ErrorCode::kAlreadyExists}},
      {"none/x", {"mkdir none: no such file or directory", ErrorCode::kNotFound}},
      {"a.txt/x", {"mkdir a.txt: not a directory", ErrorCode::kNotFound}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
      {"made/inner", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().MakeDir(c.name, 0700), c.want);
  }
  EXPECT_THAT(fs().Lstat("made"), HasValue(::testing::AllOf(
                                      ::testing::Field(&FileInfo::type, FileType::kDirectory),
                                      ::testing::Field(&FileInfo::permissions, 0700u))));
  // Still a link: MakeDir has neither replaced it nor made the directory it points to.
  EXPECT_THAT(fs().Lstat("dangling"),
              HasValue(::testing::Field(&FileInfo::type, FileType::kSymlink)));
  if (fake_ != nullptr) {
    // The count starts when the failure is planted, so 1 means the next mkdir, however many the
    // table made before. Only the fake can fail on demand, hence the check for it.
    fake_->FailAt(FakeFileSystem::Operation::kMkdir, 1, Error("planted"));
    EXPECT_THAT(fs().MakeDir("planted", 0700), ::vorn::testing::ErrorIs("planted"));
    EXPECT_FALSE(fs().Lstat("planted").has_value());
  }
}

TEST_P(FileSystemContract, SymlinkNeverReplacesAndIsFollowedOnlyInside) {
  // The target is kept as text and not looked at, so a missing one ("nowhere") and one outside
  // ("/etc") are accepted when the link is made. The later rows try to put a link over a link, a
  // file and a directory, and each must be refused.
  const struct {
    std::string target;
    std::string name;
    Outcome want;
  } kCases[] = {
      {"dir", "to_dir", {}},
      {"nowhere", "dangling", {}},
      {"/etc", "abs_out", {}},
      {"x", "a.txt", {"symlink x a.txt: file exists", ErrorCode::kAlreadyExists}},
      {"x", "to_dir", {"symlink x to_dir: file exists", ErrorCode::kAlreadyExists}},
      {"x", "dangling", {"symlink x dangling: file exists", ErrorCode::kAlreadyExists}},
      {"x", "empty", {"symlink x empty: file exists", ErrorCode::kAlreadyExists}},
      {"x", "none/l", {"symlink none: no such file or directory", ErrorCode::kNotFound}},
      {"x", "../l", {"\"../l\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().Symlink(c.target, c.name), c.want);
  }
  EXPECT_THAT(fs().ReadFile("a.txt"), HasValue("alpha"));
  EXPECT_THAT(fs().ReadFile("to_dir/b.txt"), HasValue("beta"));
  const auto is_link = HasValue(::testing::Field(&FileInfo::type, FileType::kSymlink));
  EXPECT_THAT(fs().Lstat("to_dir"), is_link);
  EXPECT_THAT(fs().RealPath("to_dir"), HasValue("dir"));
  EXPECT_THAT(fs().Lstat("dangling"), is_link);
  // Here the outward link is used, and now it is refused: confinement applies when a link is
  // followed, not when it is made.
  ExpectOutcome(fs().ReadFile("abs_out/passwd"),
                {"\"abs_out/passwd\": path is outside the allowed directory", kOutside});
  // A switch: a new link made beside the current one and renamed over it.
  ASSERT_THAT(fs().Symlink("empty", "current"), IsOk());
  // The new link gets a name of its own first, because Symlink does not replace. The rename then
  // acts on the link "current" itself and not on the directory it points to, so the name goes from
  // "empty" to "dir" in one step and is at no time missing.
  ASSERT_THAT(fs().Symlink("dir", ".current-next"), IsOk());
  ASSERT_THAT(fs().Rename(".current-next", "current"), IsOk());
  EXPECT_THAT(fs().RealPath("current"), HasValue("dir"));
  EXPECT_FALSE(fs().Lstat(".current-next").has_value());
}

TEST_P(FileSystemContract, SyncDirFlushesDirectoriesOnly) {
  // Only directories can be flushed this way. For a file and for the FIFO the failure already
  // comes from the opening, so the text starts with "open" and not with "sync".
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {".", {}},
      {"dir", {}},
      {"missing", {"open missing: no such file or directory", ErrorCode::kNotFound}},
      {"a.txt", {"open a.txt: not a directory", ErrorCode::kNotFound}},
      {"fifo", {"open fifo: not a directory", ErrorCode::kNotFound}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().SyncDir(c.name), c.want);
  }
  // A durable replacement: the file flushed and renamed, then its directory flushed; no
  // temporary file is left.
  ASSERT_THAT(fs().MakeDir("state", 0700), IsOk());
  // With .sync the data is flushed before the rename, so the name does not come to stand for
  // content that is not yet on the disk. The rename itself is an entry of the directory, which is
  // why the SyncDir has to come after it.
  ASSERT_THAT(fs().WriteFile("state/journal.json", "{}\n", 0600,
                             WriteOptions{.temp_prefix = ".journal-", .sync = true}),
              IsOk());
  ASSERT_THAT(fs().SyncDir("state"), IsOk());
  // Exactly one entry: a temporary file beginning with ".journal-" would show up here.
  EXPECT_THAT(fs().ReadDir("state"),
              HasValue(::testing::ElementsAre(DirEntry{"journal.json", FileType::kRegular})));
  EXPECT_THAT(fs().Stat("state/journal.json"),
              HasValue(::testing::Field(&FileInfo::permissions, 0600u)));
  if (fake_ != nullptr) {
    // The fake records the directories it flushed, in order: "." and "dir" from the table, "state"
    // from the replacement. The failed rows leave no record.
    EXPECT_THAT(fake_->directories_synced(), ::testing::ElementsAre(".", "dir", "state"));
  }
}

TEST_P(FileSystemContract, ChmodAndChownChangeTheFileALinkLeadsTo) {
  AddLink("to_a", "a.txt");
  AddLink("dangling", "nowhere");
  AddLink("up", "../x");
  // a.txt is changed twice, first by its own name to 0600 and then through the link "to_a" to
  // 0640, so the last value stands. 04755 carries a bit above 0777, which Chmod has to keep, as it
  // applies mode & 07777.
  const struct {
    std::string name;
    mode_t mode;
    Outcome want;
  } kCases[] = {
      {"a.txt", 0600, {}},
      {"dir", 0700, {}},
      {"to_a", 0640, {}},
      {"dir/b.txt", 04755, {}},
      {"missing", 0600, {"chmod missing: no such file or directory", ErrorCode::kNotFound}},
      {"dangling", 0600, {"chmod dangling: no such file or directory", ErrorCode::kNotFound}},
      {"up", 0600, {"\"up\": path is outside the allowed directory", kOutside}},
      {"../x", 0600, {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().Chmod(c.name, c.mode), c.want);
  }
  // Gives 0 when the lookup fails, so the comparison then fails with a plain number instead of
  // dereferencing an error. Lstat is used so that a link's own facts are not mixed up with its
  // target's.
  const auto permissions = [this](const std::string& name) {
    const Expected<FileInfo> info = fs().Lstat(name);
    return info ? info->permissions : mode_t{0};
  };
  EXPECT_EQ(permissions("a.txt"), 0640u);  // through the link, last
  EXPECT_EQ(permissions("dir"), 0700u);
  EXPECT_EQ(permissions("dir/b.txt"), 04755u);
  EXPECT_EQ(fs().Lstat("to_a")->type, FileType::kSymlink);

  // Giving a file the owner and group it may already have needs no privileges, so this part runs
  // for every user on the disk as well.
  const uid_t me = ::geteuid();
  const gid_t my_group = ::getegid();
  ASSERT_THAT(fs().Chown("a.txt", me, my_group), IsOk());
  EXPECT_THAT(fs().Lstat("a.txt"), HasValue(::testing::AllOf(
                                       ::testing::Field(&FileInfo::owner, me),
                                       ::testing::Field(&FileInfo::group, my_group))));
  ExpectOutcome(fs().Chown("missing", me, my_group),
                {"chown missing: no such file or directory", ErrorCode::kNotFound});
  ExpectOutcome(fs().Chown("up", me, my_group),
                {"\"up\": path is outside the allowed directory", kOutside});
  // Giving a file away needs privileges on the disk; the fake keeps owners as data.
  if (fake_ == nullptr && me != 0) return;
  // A value of -1 keeps that half: the first call changes only the owner, the second only the
  // group. The first goes through the link, and it is a.txt that has to change.
  ASSERT_THAT(fs().Chown("to_a", 4321, static_cast<gid_t>(-1)), IsOk());
  ASSERT_THAT(fs().Chown("dir", static_cast<uid_t>(-1), 8765), IsOk());
  EXPECT_EQ(fs().Lstat("a.txt")->owner, 4321u);
  EXPECT_EQ(fs().Lstat("a.txt")->group, my_group);
  EXPECT_EQ(fs().Lstat("dir")->owner, me);
  EXPECT_EQ(fs().Lstat("dir")->group, 8765u);
}

// The fake's planted failures reach the new operations and leave the tree as it was.
TEST(FakeFileSystemFaults, PlantedFailuresStopEachStep) {
  using Operation = FakeFileSystem::Operation;
  // Works on the fake directly, because FailAt, contents and directories_synced are not part of
  // FileSystem. Each step plants one failure, sees it come back, and checks that the operation
  // left no trace.
  FakeFileSystem fake;
  fake.AddFile("a.txt", "alpha", 0644);
  fake.AddDir("dir");
  const Error planted("planted", ErrorCode::kUnavailable);
  const auto create = [&fake] { return fake.CreateFile("new.txt", 0600, true).has_value(); };
  fake.FailAt(Operation::kCreate, 1, planted);
  EXPECT_FALSE(create());
  EXPECT_FALSE(fake.contents("new.txt"));
  // The same call as the one that just failed. It succeeds now, because the planted failure was
  // used up and nothing was left under the name that an exclusive create would trip over.
  Expected<std::unique_ptr<WritableFile>> file = fake.CreateFile("new.txt", 0600, true);
  ASSERT_THAT(file, IsOk());
  fake.FailAt(Operation::kWrite, 1, planted);
  EXPECT_THAT((*file)->Write("x"), ::vorn::testing::ErrorIs("planted"));
  // The file exists since its creation, but the failed write has added nothing: empty content, not
  // a missing file.
  EXPECT_THAT(fake.contents("new.txt"), ::testing::Optional(std::string("")));
  fake.FailAt(Operation::kSync, 1, planted);
  EXPECT_THAT((*file)->Sync(), ::vorn::testing::ErrorIs("planted"));
  fake.FailAt(Operation::kSyncDir, 1, planted);
  EXPECT_THAT(fake.SyncDir("dir"), ::vorn::testing::ErrorIs("planted"));
  // A flush that failed must not be recorded as done.
  EXPECT_THAT(fake.directories_synced(), ::testing::IsEmpty());
  fake.FailAt(Operation::kChmod, 1, planted);
  EXPECT_THAT(fake.Chmod("a.txt", 0600), ::vorn::testing::ErrorIs("planted"));
  EXPECT_EQ(fake.Stat("a.txt")->permissions, 0644u);
  fake.FailAt(Operation::kSymlink, 1, planted);
  EXPECT_THAT(fake.Symlink("a.txt", "link"), ::vorn::testing::ErrorIs("planted"));
  EXPECT_FALSE(fake.Lstat("link").has_value());
  // Each fault is spent once.
  EXPECT_THAT(fake.Symlink("a.txt", "link"), IsOk());
  EXPECT_THAT(fake.Chmod("a.txt", 0600), IsOk());
}

TEST(FakeFileSystemModes, DirectoriesKeepTheirModes) {
  FakeFileSystem fake;
  fake.AddDir("private", 0700);
  // Adding a file to an existing directory must not reset that directory's mode to some default;
  // the 0700 is checked below.
  fake.AddFile("private/key", "k", 0600);
  // Both directories are missing, and both have to get 0750, the parent "made" as well as the one
  // that was named.
  ASSERT_THAT(fake.MakeDirs("made/inner", 0750), IsOk());
  EXPECT_EQ(fake.Stat("private")->permissions, 0700u);
  EXPECT_EQ(fake.Stat("made")->permissions, 0750u);
  EXPECT_EQ(fake.Stat("made/inner")->permissions, 0750u);
  // Entries of the fake belong to the user running the test, as files made on a real disk would.
  EXPECT_EQ(fake.Stat("private")->owner, ::geteuid());
}

TEST_P(FileSystemContract, DirHandlesLookUpTheirEntries) {
  const struct {
    std::string dir;
    Outcome want;
  } kHeld[] = {
      {".", {}},
      {"./dir/", {}},
      {"missing", {"open missing: no such file or directory", ErrorCode::kNotFound}},
      {"a.txt", {"open a.txt: not a directory", ErrorCode::kNotFound}},
      {"fifo", {"open fifo: not a directory", ErrorCode::kNotFound}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kHeld) {
    SCOPED_TRACE(c.dir);
    Expected<std::unique_ptr<DirHandle>> held = fs().OpenDirHandle(c.dir);
    ExpectOutcome(held, c.want);
    // `held` is asked again because a failed ASSERT in ExpectOutcome does not end this test;
    // without it an error would be dereferenced. The facts in the handle have to match those of
    // Lstat for the same name, "./dir/" included.
    if (!c.want.code && held) ExpectSameFile((*held)->info(), *fs().Lstat(c.dir));
  }

  Expected<std::unique_ptr<DirHandle>> top = fs().OpenDirHandle(".");
  ASSERT_THAT(top, IsOk());
  // Opened from the other handle and not from the file system, so that messages have to name
  // entries by the path from the first handle: "dir/none" and not "none".
  Expected<std::unique_ptr<DirHandle>> dir = (*top)->OpenDir("dir");
  ASSERT_THAT(dir, IsOk());
  ExpectSameFile((*dir)->info(), *fs().Lstat("dir"));
  // The rows keep plain pointers into `top` and `dir`, so both handles have to stay alive until
  // the loop is over. The invalid entries fail before any lookup: "dir/b.txt" exists but is two
  // names, not one. For the empty entry of the top there is no path to print, so the message is
  // just "lstat: invalid argument".
  const struct {
    const DirHandle* dir;
    std::string entry;
    std::string name;  // for Lstat of the file system itself
    Outcome want;
  } kEntries[] = {
      {top->get(), "a.txt", "a.txt", {}},
      {top->get(), "dir", "dir", {}},
      {top->get(), "fifo", "fifo", {}},
      {dir->get(), "b.txt", "dir/b.txt", {}},
      {dir->get(), "none", "", {"lstat dir/none: no such file or directory", ErrorCode::kNotFound}},
      {top->get(), "", "", {"lstat: invalid argument", ErrorCode::kInvalidArgument}},
      {top->get(), ".", "", {"lstat .: invalid argument", ErrorCode::kInvalidArgument}},
      {dir->get(), "..", "", {"lstat dir/..: invalid argument", ErrorCode::kInvalidArgument}},
      {top->get(), "dir/b.txt", "",
       {"lstat dir/b.txt: invalid argument", ErrorCode::kInvalidArgument}},
      {top->get(), "a\0b"s, "", {"lstat a\0b: invalid argument"s, ErrorCode::kInvalidArgument}},
  };
  for (const auto& c : kEntries) {
    SCOPED_TRACE(c.entry);
    const Expected<FileInfo> info = c.dir->Lstat(c.entry);
    ExpectOutcome(info, c.want);
    if (!c.want.code && info) ExpectSameFile(*info, *fs().Lstat(c.name));
  }
  ExpectOutcome((*dir)->OpenDir("b.txt"),
                {"open dir/b.txt: not a directory", ErrorCode::kNotFound});
  ExpectOutcome((*top)->OpenDir("missing"),
                {"open missing: no such file or directory", ErrorCode::kNotFound});
  // Even a path that would clean to the top itself is refused, since an entry may not hold a
  // slash.
  ExpectOutcome((*top)->OpenDir("dir/.."),
                {"open dir/..: invalid argument", ErrorCode::kInvalidArgument});

  // A handle keeps the directory it opened: once that is removed, a new one of the same name
  // is not looked into.
  Expected<std::unique_ptr<DirHandle>> empty = (*top)->OpenDir("empty");
  ASSERT_THAT(empty, IsOk());
  ASSERT_THAT(fs().Remove("empty"), IsOk());
  // Makes a second directory called "empty" with a file in it, after the one that is held open was
  // removed.
  ASSERT_THAT(fs().WriteFile("empty/c.txt", "gamma", 0644), IsOk());
  // The path empty/c.txt exists by now, but the handle still means the removed directory, which
  // has no entries. The message uses the name it was opened under.
  ExpectOutcome((*empty)->Lstat("c.txt"),
                {"lstat empty/c.txt: no such file or directory", ErrorCode::kNotFound});
  // The handle of the top sees the new directory, because it looks its entries up at each call.
  EXPECT_THAT((*top)->Lstat("empty"), IsOk());
}

// Links are followed wherever they lead inside the directory and refused where they lead out,
// relative ones from their own directory, absolute ones judged by the top's resolved path.
TEST_P(FileSystemContract, SymbolicLinks) {
  AddLink("to_dir", "dir");
  AddLink("to_a", "a.txt");
  AddLink("dir/back", "../a.txt");
  AddLink("abs_dir", Top() + "/dir");
  AddLink("dangling", "nowhere");
  AddLink("up", "../x");
  AddLink("abs_out", "/etc");
  AddLink("loop1", "loop2");
  AddLink("loop2", "loop1");
  // A chain of 41 links: from "l0" one too many, from "l1" exactly Linux's 40.
  for (int i = 0; i < 40; ++i) AddLink("l" + std::to_string(i), "l" + std::to_string(i + 1));
  AddLink("l40", "a.txt");
  const std::string loop = ": too many levels of symbolic links";
  const auto outside = [](const std::string& name) {
    return Outcome{"\"" + name + "\": path is outside the allowed directory", kOutside};
  };
  // Each name is tried with two operations, which have to agree on where it leads and differ only
  // in the first word of a failure. "to_dir/back" is read from the real directory: "../a.txt" in
  // "dir" is a.txt at the top. Links leading out are reported by the name that was asked for,
  // without the target.
  const struct {
    std::string name;
    Outcome read;       // ReadFile
    Outcome real_path;  // RealPath
  } kCases[] = {
      {"to_dir/b.txt", {"beta"}, {"dir/b.txt"}},
      {"to_a", {"alpha"}, {"a.txt"}},
      {"dir/back", {"alpha"}, {"a.txt"}},
      {"abs_dir/b.txt", {"beta"}, {"dir/b.txt"}},
      {"to_dir/back", {"alpha"}, {"a.txt"}},
      {"l1", {"alpha"}, {"a.txt"}},
      {"dangling",
       {"open dangling: no such file or directory", ErrorCode::kNotFound},
       {"lstat dangling: no such file or directory", ErrorCode::kNotFound}},
      {"up", outside("up"), outside("up")},
      {"abs_out/passwd", outside("abs_out/passwd"), outside("abs_out/passwd")},
      {"loop1",
       {"open loop1" + loop, ErrorCode::kInvalidArgument},
       {"lstat loop1" + loop, ErrorCode::kInvalidArgument}},
      {"l0",
       {"open l0" + loop, ErrorCode::kInvalidArgument},
       {"lstat l0" + loop, ErrorCode::kInvalidArgument}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().ReadFile(c.name), c.read);
    ExpectOutcome(fs().RealPath(c.name), c.real_path);
  }

  // The entries themselves: a link is listed, lstat'ed and removed as itself.
  Expected<std::vector<DirEntry>> dir = fs().ReadDir("to_dir");
  ASSERT_THAT(dir, IsOk());
  EXPECT_EQ(*dir, (std::vector<DirEntry>{{"b.txt", FileType::kRegular},
                                         {"back", FileType::kSymlink}}));
  EXPECT_EQ(fs().Lstat("to_dir")->type, FileType::kSymlink);
  EXPECT_EQ(fs().Lstat("to_dir/b.txt")->type, FileType::kRegular);
  EXPECT_EQ(fs().Stat("to_dir")->type, FileType::kDirectory);
  EXPECT_EQ(fs().Lstat("dangling")->type, FileType::kSymlink);
  // Stat follows the last link and finds nothing, where Lstat just above found the link itself.
  ExpectOutcome(fs().Stat("dangling"),
                {"stat dangling: no such file or directory", ErrorCode::kNotFound});
  // What the table read without trouble is refused here, whether the link is the last element
  // ("to_a") or one on the way ("to_dir").
  ExpectOutcome(fs().ReadFileNoLinks("to_a", 10), {"open to_a" + loop, ErrorCode::kInvalidArgument});
  ExpectOutcome(fs().ReadFileNoLinks("to_dir/b.txt", 10),
                {"open to_dir/b.txt" + loop, ErrorCode::kInvalidArgument});
  ASSERT_THAT(fs().Remove("dangling"), IsOk());
  ExpectOutcome(fs().Lstat("dangling"),
                {"lstat dangling: no such file or directory", ErrorCode::kNotFound});

  // Writes follow links on the way but replace a final link rather than its target.
  ASSERT_THAT(fs().WriteFile("to_dir/c.txt", "gamma", 0644), IsOk());
  ExpectOutcome(fs().ReadFile("dir/c.txt"), {"gamma"});
  // The rename puts a regular file where the link was. The target a.txt was not written through,
  // so it still reads "alpha".
  ASSERT_THAT(fs().WriteFile("to_a", "replaced", 0644), IsOk());
  EXPECT_EQ(fs().Lstat("to_a")->type, FileType::kRegular);
  ExpectOutcome(fs().ReadFile("a.txt"), {"alpha"});
  // Here the outward link is a parent directory, and the message names the part up to that link,
  // "up", and not "up/x".
  ExpectOutcome(fs().WriteFile("up/x", "x", 0644), outside("up"));
  ASSERT_THAT(fs().MakeDirs("to_dir/made/deeper", 0755), IsOk());
  EXPECT_EQ(fs().Stat("dir/made/deeper")->type, FileType::kDirectory);
  // Planted again, since the link of this name was removed above.
  AddLink("dangling", "nowhere");
  // The name is taken by the link, so no directory can be made there, and the missing target is
  // not created in its place.
  ExpectOutcome(fs().MakeDirs("dangling/x", 0755),
                {"mkdir dangling: file exists", ErrorCode::kAlreadyExists});

  // A view through a link judges absolute links by the directory it stands for.
  AddLink("dir/abs_top", Top() + "/a.txt");
  AddLink("dir/abs_inner", Top() + "/dir/b.txt");
  Expected<std::unique_ptr<FileSystem>> view = fs().OpenDir("to_dir");
  ASSERT_THAT(view, IsOk());
  // The view keeps the name it was opened by in its path; "to_dir" is not turned into "dir".
  EXPECT_EQ((*view)->path(), fs().path() + "/to_dir");
  // Both links are fine seen from the top. For the view only what lies below "dir" is inside:
  // abs_inner points to dir/b.txt and is followed, while abs_top and "back" point to a.txt one
  // level up and are refused.
  ExpectOutcome((*view)->ReadFile("abs_inner"), {"beta"});
  ExpectOutcome((*view)->ReadFile("abs_top"), outside("abs_top"));
  ExpectOutcome((*view)->ReadFile("back"), outside("back"));
}

// A link's own text, whatever it points at; only the directories on the way are followed.
TEST_P(FileSystemContract, ReadLinkGivesTheTextOfTheLinkItself) {
  AddLink("to_dir", "dir");
  AddLink("dir/back", "../a.txt");
  AddLink("dangling", "nowhere");
  AddLink("up", "../x");
  AddLink("abs_out", "/etc");
  // The text comes back as it stands, even for "up" and "abs_out", which could not be followed:
  // reading a link goes nowhere. In "abs_out/passwd" the link is on the way, so it would have to
  // be followed and is refused.
  const struct {
    std::string name;
    Outcome want;
  } kCases[] = {
      {"to_dir", {"dir"}},
      {"to_dir/back", {"../a.txt"}},
      {"dangling", {"nowhere"}},
      {"up", {"../x"}},
      {"abs_out", {"/etc"}},
      {"a.txt", {"readlink a.txt: invalid argument", ErrorCode::kInvalidArgument}},
      {"dir", {"readlink dir: invalid argument", ErrorCode::kInvalidArgument}},
      {".", {"readlink .: invalid argument", ErrorCode::kInvalidArgument}},
      {"missing", {"readlink missing: no such file or directory", ErrorCode::kNotFound}},
      {"../x", {"\"../x\": path is outside the allowed directory", kOutside}},
      {"abs_out/passwd", {"\"abs_out/passwd\": path is outside the allowed directory", kOutside}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(fs().ReadLink(c.name), c.want);
  }
}

// The tool's own state is reached with no symbolic link on the way: where the other
// operations follow a link, these refuse it, and nothing is made or written through it.
TEST_P(FileSystemContract, NoLinksOperationsRefuseEveryLinkOnTheWay) {
  AddLink("to_dir", "dir");
  AddLink("to_a", "a.txt");
  AddLink("dangling", "made_by_link");
  AddLink("abs_out", "/etc");
  AddLink("lock_link", "a.txt");
  const std::string loop = ": too many levels of symbolic links";
  const auto outside = [](const std::string& name) {
    return Outcome{"\"" + name + "\": path is outside the allowed directory", kOutside};
  };
  enum class Op { kOpen, kWrite, kMakeDirs, kLock };
  // The rows run in order on one tree. A link is refused for being a link, wherever it leads:
  // "abs_out/passwd" fails with the link error and not as leading outside, and "to_dir" is refused
  // by MakeDirs although it points to an existing directory. Refused parents are named by the name
  // up to the link.
  const struct {
    Op op;
    std::string name;
    Outcome want;
  } kCases[] = {
      // Opened before the writes below change the tree: on success the content read back.
      {Op::kOpen, "a.txt", {"alpha"}},
      {Op::kOpen, "dir/b.txt", {"beta"}},
      {Op::kOpen, "to_a", {"open to_a" + loop, ErrorCode::kInvalidArgument}},
      {Op::kOpen, "to_dir/b.txt", {"open to_dir/b.txt" + loop, ErrorCode::kInvalidArgument}},
      {Op::kOpen, "dangling", {"open dangling" + loop, ErrorCode::kInvalidArgument}},
      {Op::kOpen, "abs_out/passwd", {"open abs_out/passwd" + loop, ErrorCode::kInvalidArgument}},
      {Op::kOpen, "missing", {"open missing: no such file or directory", ErrorCode::kNotFound}},
      {Op::kOpen, "dir", {"read dir: is a directory", ErrorCode::kInvalidArgument}},
      {Op::kOpen, "fifo", {"read fifo: not a regular file", ErrorCode::kFailedPrecondition}},
      {Op::kOpen, "../x", outside("../x")},
      {Op::kWrite, "new.txt", {}},
      {Op::kWrite, "made/on/the/way.txt", {}},
      {Op::kWrite, "dir/b.txt", {}},
      // A link at the name itself is replaced, its target left alone.
      {Op::kWrite, "to_a", {}},
      {Op::kWrite, "to_dir/c.txt", {"mkdir to_dir" + loop, ErrorCode::kInvalidArgument}},
      {Op::kWrite, "dangling/c.txt", {"mkdir dangling" + loop, ErrorCode::kInvalidArgument}},
      {Op::kWrite, "abs_out/c.txt", {"mkdir abs_out" + loop, ErrorCode::kInvalidArgument}},
      {Op::kWrite, "a.txt/c.txt", {"mkdir a.txt: not a directory", ErrorCode::kNotFound}},
      {Op::kWrite, ".", {"open .: is a directory", ErrorCode::kInvalidArgument}},
      {Op::kWrite, "../out", outside("../out")},
      {Op::kMakeDirs, "empty/x/y", {}},
      {Op::kMakeDirs, "dir", {}},
      {Op::kMakeDirs, "to_dir", {"mkdir to_dir" + loop, ErrorCode::kInvalidArgument}},
      {Op::kMakeDirs, "to_dir/x", {"mkdir to_dir" + loop, ErrorCode::kInvalidArgument}},
      {Op::kMakeDirs, "dangling", {"mkdir dangling" + loop, ErrorCode::kInvalidArgument}},
      {Op::kMakeDirs, "a.txt", {"mkdir a.txt: not a directory", ErrorCode::kNotFound}},
      {Op::kMakeDirs, "../x", outside("../x")},
      {Op::kLock, "dir/run.lock", {}},
      {Op::kLock, "lock_link", {"open lock_link" + loop, ErrorCode::kInvalidArgument}},
      {Op::kLock, "dangling", {"open dangling" + loop, ErrorCode::kInvalidArgument}},
      {Op::kLock, "to_dir/run.lock", {"open to_dir/run.lock" + loop, ErrorCode::kInvalidArgument}},
      {Op::kLock, "none/run.lock",
       {"open none/run.lock: no such file or directory", ErrorCode::kNotFound}},
      {Op::kLock, "dir", {"open dir: is a directory", ErrorCode::kInvalidArgument}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    switch (c.op) {
      case Op::kOpen: {
        Expected<std::unique_ptr<ReadableFile>> file = fs().OpenFileNoLinks(c.name);
        ExpectOutcome(file, c.want);
        if (!c.want.code) {
          // A success is read through the open file, in steps of 2 bytes, as the opened file
          // itself has to give the content.
          EXPECT_THAT(ReadPieces(**file, 2), HasValue(c.want.text));
        }
        break;
      }
      case Op::kWrite:
        ExpectOutcome(fs().WriteFileNoLinks(c.name, "written " + c.name, 0600), c.want);
        if (!c.want.code) {
          // Read back without links too, which for "to_a" shows that a regular file now stands
          // where the link was.
          ExpectOutcome(fs().ReadFileNoLinks(c.name, 100), {"written " + c.name});
          EXPECT_EQ(fs().Stat(c.name)->permissions, 0600u);
        }
        break;
      case Op::kMakeDirs:
        ExpectOutcome(fs().MakeDirsNoLinks(c.name, 0755), c.want);
        if (!c.want.code) {
          // Lstat, so that a link to a directory would not pass for a directory.
          EXPECT_EQ(fs().Lstat(c.name)->type, FileType::kDirectory);
        }
        break;
      case Op::kLock: {
        Expected<std::unique_ptr<FileLock>> lock = fs().TryLockFileNoLinks(c.name, 0600);
        ExpectOutcome(lock, c.want);
        if (c.want.code) break;
        ASSERT_NE(*lock, nullptr);
        // The first lock is still held by `lock`, so the second attempt has to be told so with
        // nullptr. Both are released at the end of this block, before the next row.
        Expected<std::unique_ptr<FileLock>> busy = fs().TryLockFileNoLinks(c.name, 0600);
        ASSERT_THAT(busy, IsOk());
        EXPECT_EQ(*busy, nullptr);
        break;
      }
    }
  }
  // Two rows went near a.txt through links: the write to "to_a" and the lock on "lock_link".
  // Neither has changed it.
  ExpectOutcome(fs().ReadFile("a.txt"), {"alpha"});
  EXPECT_FALSE(fs().Lstat("made_by_link").has_value());
  // The exact listing shows that the refused rows made nothing behind "to_dir": no c.txt, no x.
  // The lock file run.lock stays after its lock is released.
  EXPECT_EQ(*fs().ReadDir("dir"), (std::vector<DirEntry>{{"b.txt", FileType::kRegular},
                                                         {"run.lock", FileType::kRegular}}));
}

// A file system standing for the whole disk ("/") names files by their absolute paths, the
// way a user knows them, in every message.
class WholeDiskMessages : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::kFake) {
      // The fake stands for "/" as well, so its files are added by names without the leading slash
      // and lie below the made-up base "/base".
      auto fake = std::make_unique<FakeFileSystem>("/");
      fake->AddFile("base/a.txt", "alpha");
      fake->AddDir("base/dir");
      base_ = "/base";
      fs_ = std::move(fake);
      return;
    }
    dir_.emplace();
    // Resolved, because links in the base path would be followed on the way, and because messages
    // are compared with texts built from this path. Name drops its leading slash, since absolute
    // names are refused even when the file system stands for "/".
    base_ = std::filesystem::canonical(dir_->path()).string();
    vorn::testing::WriteFile(base_ + "/a.txt", "alpha");
    std::filesystem::create_directory(base_ + "/dir");
    Expected<std::unique_ptr<ConfinedFileSystem>> opened = ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    fs_ = std::move(*opened);
  }

  // The disk's name of `rel` below the base directory, and a wanted text with "@" for it.
  std::string Name(const std::string& rel) const { return base_.substr(1) + "/" + rel; }
  std::string Want(std::string text) const {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
      text.replace(at, 1, base_);
      // Moves past the inserted path, so that an "@" inside the base path is not replaced in turn,
      // which would never end.
      at += base_.size();
    }
    return text;
  }

  std::optional<ScopedTempDir> dir_;
  std::unique_ptr<FileSystem> fs_;
  std::string base_;
};

TEST_P(WholeDiskMessages, NameAbsolutePaths) {
  FileSystem& disk = *fs_;
  // Reduces a result of any type to one string. A call that wrongly succeeds gives "succeeded",
  // which matches none of the wanted texts.
  const auto message = [](const auto& got) {
    return got.has_value() ? std::string("succeeded") : got.error().message();
  };
  // The names go in without a leading slash and have to come back in messages with it, so
  // "base/none" is reported as "/base/none". As in the table of renames, the calls run during
  // initialisation and the loop only compares.
  const struct {
    std::string operation, got, want;
  } kCases[] = {
      {"lstat", message(disk.Lstat(Name("none"))), "lstat @/none: no such file or directory"},
      {"lstat below a missing directory", message(disk.Lstat(Name("none/x"))),
       "lstat @/none/x: no such file or directory"},
      {"lstat below a file", message(disk.Lstat(Name("a.txt/x"))),
       "lstat @/a.txt/x: not a directory"},
      {"stat", message(disk.Stat(Name("none"))), "stat @/none: no such file or directory"},
      {"read", message(disk.ReadFile(Name("none"))), "open @/none: no such file or directory"},
      {"read a directory", message(disk.ReadFile(Name("dir"))), "read @/dir: is a directory"},
      {"read without links", message(disk.ReadFileNoLinks(Name("none"), 10)),
       "open @/none: no such file or directory"},
      {"real path", message(disk.RealPath(Name("none"))),
       "lstat @/none: no such file or directory"},
      {"list", message(disk.ReadDir(Name("none"))), "open @/none: no such file or directory"},
      {"make directories", message(disk.MakeDirs(Name("a.txt/y"), 0755)),
       "mkdir @/a.txt: not a directory"},
      {"write below a file", message(disk.WriteFile(Name("a.txt/y"), "x", 0644)),
       "mkdir @/a.txt: not a directory"},
      {"remove", message(disk.Remove(Name("none"))), "remove @/none: no such file or directory"},
      {"open a view", message(disk.OpenDir(Name("none"))),
       "open @/none: no such file or directory"},
      {"temporary directory", message(disk.MakeTempDir(Name("none"), "t-")),
       "mkdirtemp @/none/t-*: no such file or directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.got, Want(c.want));
  }
  // The temporary file of a replacement that fails at its rename, and a held directory.
  const Status replaced = disk.WriteFile(Name("dir"), "x", 0644);
  ASSERT_FALSE(replaced.has_value());
  // The middle of the temporary file's name is random, so only the beginning and the end of the
  // message can be checked: the file lies beside its target, and both names are absolute.
  EXPECT_THAT(replaced.error().message(), ::testing::StartsWith(Want("rename @/.vorn-write-")));
  EXPECT_THAT(replaced.error().message(), ::testing::EndsWith(Want(" @/dir: is a directory")));
  Expected<std::unique_ptr<DirHandle>> held = disk.OpenDirHandle(Name("dir"));
  ASSERT_THAT(held, IsOk());
  // The handle has to carry the absolute name of its directory over to its entries.
  EXPECT_EQ(message((*held)->Lstat("none")), Want("lstat @/dir/none: no such file or directory"));
  Expected<std::unique_ptr<DirHandle>> top = disk.OpenDirHandle(".");
  ASSERT_THAT(top, IsOk());
  // The top is "/" itself, and joining must not double the slash: "/vorn-none", not "//vorn-none".
  EXPECT_EQ(message((*top)->Lstat("vorn-none")), "lstat /vorn-none: no such file or directory");
}

INSTANTIATE_TEST_SUITE_P(RealAndFake, WholeDiskMessages,
                         ::testing::Values(Kind::kConfined, Kind::kFake),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // The name becomes the last part of the test's name, as in
                           // RealAndFake/WholeDiskMessages.NameAbsolutePaths/Fake, so a failure
                           // tells which implementation it concerns and one kind can be selected
                           // with a filter.
                           return info.param == Kind::kConfined ? "Confined" : "Fake";
                         });

INSTANTIATE_TEST_SUITE_P(RealAndFake, FileSystemContract,
                         ::testing::Values(Kind::kConfined, Kind::kFake),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kConfined ? "Confined" : "Fake";
                         });

}  // namespace
}  // namespace vorn::fs
