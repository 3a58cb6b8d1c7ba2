/*
 * Drives Root through real files: a fixture builds a confined directory beside an outside one, and
 * the tests send names, symbolic links, racing swaps, killed writers and failing writes through
 * it. Most tests check both the returned value or error and the state on disk, which they read
 * directly through std::filesystem, stat or the testing helpers. Unqualified ReadFile and
 * WriteFile are those helpers and take full paths, while the methods of the same name on a Root
 * take names relative to it. Within a test the steps often build on each other, so their order
 * matters. Linux is required, because renameat2, /proc and fork are used.
 */
#include "platform/confined/root.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/confined/errors.h"
#include "platform/gosem/strconv.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::confined {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
using ::vorn::testing::WriteFile;

// A fresh directory per test holding "root" (the confined directory) and "outside" (with a
// file "secret" that no operation through the root may reach).
class RootTest : public ::testing::Test {
 protected:
  // Both directories must exist before Root::Open is called, which is why root_ is an optional
  // filled in here and not a plain member. A fatal failure in SetUp makes GoogleTest skip the test
  // body, so tests may use root() without checking it.
  void SetUp() override {
    std::filesystem::create_directories(root_path_);
    std::filesystem::create_directories(outside_);
    WriteFile(outside_ + "/secret", "OUTSIDE");
    Expected<Root> root = Root::Open(root_path_);
    ASSERT_THAT(root, IsOk());
    root_.emplace(std::move(*root));
  }
  // A symbolic link at `name` below the root pointing to `target` (as written).
  void Link(const std::string& target, const std::string& name) {
    // Creates the parents of the link first, so a test may place a link in a directory it has not
    // made yet. The target is neither checked nor created, which is what allows dangling links and
    // loops.
    std::filesystem::create_directories(
        std::filesystem::path(root_path_ + "/" + name).parent_path());
    // A failed ASSERT returns from this helper only; the test is marked as failed but its body
    // goes on.
    ASSERT_EQ(::symlink(target.c_str(), (root_path_ + "/" + name).c_str()), 0);
  }
  // Lists one directory without descending into it. Hidden names are included, so a leftover
  // temporary file shows up in the comparisons made with this list.
  std::vector<std::string> Names(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, and the callers compare with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  const Root& root() const { return *root_; }
  void ExpectSwapsNeverLeadOutside(const std::string& via, int min_rounds);

  // Members are initialised in this order, and each path is built from the one before it, so the
  // declarations can't be reordered freely. root_ comes last and is therefore destroyed first,
  // before the temporary directory object.
  ScopedTempDir temp_dir_{"vorn-confined"};
  const std::string base_ = temp_dir_.path();
  const std::string root_path_ = base_ + "/root";
  const std::string outside_ = base_ + "/outside";
  std::optional<Root> root_;
};

// Restores the process's file-creation mask when the test ends.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so files made by other threads during this scope are affected too.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Looks for the shared error value anywhere in the wrapped error, so it holds whatever text the
// operation put around it. Tests that also care about the text use ErrorIs.
MATCHER(IsPathOutside, "fails with an error wrapping ErrPathOutside") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with: " << arg.error().message();
  return arg.error().Is(ErrPathOutside());
}

// Callers recognise a refusal by comparing with this value, so it has to be equal from one call to
// the next and must still be found after PathOutside has added the quoted name and Wrap another
// layer.
TEST(ErrPathOutside, IsOneSharedValueWithTheFixedText) {
  EXPECT_EQ(ErrPathOutside().message(), "path is outside the allowed directory");
  EXPECT_TRUE(ErrPathOutside() == ErrPathOutside());
  const Error wrapped = Error::Wrap("context", PathOutside("x/../../y"));
  EXPECT_TRUE(wrapped.Is(ErrPathOutside()));
  EXPECT_EQ(PathOutside("x/../../y").message(),
            "\"x/../../y\": path is outside the allowed directory");
}

// The names are refused for how they are spelled; "a" and "b" don't exist here. Cleaning
// "a/b/../../../x" cancels both elements and leaves "../x", which climbs out. Absolute names are
// refused too, even the bare "/".
TEST_F(RootTest, LexicalEscapesAreRefusedByEveryOperation) {
  const std::string names[] = {
      "..", "../outside/secret", "a/../../outside/secret", "./..",
      "/",  "/etc/passwd",       outside_ + "/secret",     "a/b/../../../x"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string want = gosem::Quote(name) + ": path is outside the allowed directory";
    EXPECT_THAT(root().Resolve(name), ErrorIs(want));
    EXPECT_THAT(root().ReadFile(name), ErrorIs(want));
    EXPECT_THAT(root().WriteFile(name, "x", 0600), ErrorIs(want));
    EXPECT_THAT(root().MakeDirs(name), ErrorIs(want));
    EXPECT_THAT(root().Stat(name), IsPathOutside());
    EXPECT_THAT(root().Lstat(name), IsPathOutside());
    EXPECT_THAT(root().ReadDir(name), IsPathOutside());
    EXPECT_THAT(root().OpenDir(name), IsPathOutside());
    EXPECT_THAT(root().OpenFile(name, O_RDONLY), IsPathOutside());
    EXPECT_THAT(root().Remove(name), IsPathOutside());
    EXPECT_THAT(root().Rename(name, "x"), IsPathOutside());
    // The source "x" does not exist, yet the expected error is the refusal, so the target name has
    // to be judged before a missing source is reported.
    EXPECT_THAT(root().Rename("x", name), IsPathOutside());
  }
  EXPECT_EQ(Names(outside_), std::vector<std::string>{"secret"});
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "OUTSIDE");
  // A slip on "a/b/../../../x" would have created "x" here, beside the two directories.
  EXPECT_EQ(Names(base_), (std::vector<std::string>{"outside", "root"}));
}

// Cleaning works on whole elements: in "a/./b/../c" the "." is dropped and "b/.." cancels, giving
// "a/c". Names such as "..a" or "..b" only begin with dots and are ordinary names, so a test for a
// leading ".." in the text would be wrong.
TEST_F(RootTest, ResolveCleansNamesInside) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "."},      {".", "."},         {"a/..", "."}, {"a//b/", "a/b"}, {"a/./b/../c", "a/c"},
      {"..a", "..a"}, {"a/..b", "a/..b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_THAT(root().Resolve(c.in), HasValue(c.want));
  }
  // The explicit length keeps the zero byte in the string. System calls end a path at such a byte,
  // so accepting it would make them act on "a" instead of the name that was judged.
  EXPECT_THAT(root().Resolve(std::string("a\0b", 3)), HasError(ErrorCode::kInvalidArgument));
}

// Builds a web of links first and then reads and stats through each listed name. The expected
// outcome depends on the whole path walked, not on where it ends: a link that leaves the root and
// comes back is refused as well.
TEST_F(RootTest, SymbolicLinksAreFollowedOnlyWhileTheyStayInside) {
  WriteFile(root_path_ + "/dir/file.txt", "inside");
  Link("dir/file.txt", "to_file");
  // A relative target starts from the directory that holds the link, so from "dir" this climbs to
  // the root and comes down again without leaving it.
  Link("../dir/file.txt", "dir/up_and_back");
  Link("dir", "to_dir");
  Link("to_second", "chain_in");
  // Completes a chain of three links: chain_in leads to to_second, then through "dir/.." to
  // to_file, and from there to dir/file.txt.
  Link("dir/../to_file", "to_second");
  Link("../outside/secret", "out");
  Link(outside_ + "/secret", "abs_out");
  Link(root_path_ + "/dir/file.txt", "abs_in");
  Link("../outside", "out_dir");
  Link("c2", "c1");
  Link("dir/c3", "c2");
  // Only the last of three hops leaves: c1 to c2 to dir/c3, whose target climbs from "dir" to the
  // root and then above it. Judging the first link alone would miss this.
  Link("../../outside/secret", "dir/c3");
  Link("dir/../../root/dir/file.txt", "through_parent_name");
  Link("loop_b", "loop_a");
  Link("loop_a", "loop_b");
  Link("not_there", "dangling");
  // Absolute links, judged against the root's real path.
  Link(root_path_ + "/dir", "abs_dir");
  Link(root_path_, "abs_root");
  Link(root_path_ + "/", "abs_root_slash");
  Link(root_path_ + "/dir/rel_to_abs", "abs_chain");
  // Makes abs_chain alternate between kinds: absolute to dir/rel_to_abs, relative to ../abs_in,
  // then absolute again to the file.
  Link("../abs_in", "dir/rel_to_abs");
  Link(root_path_ + "//./dir/../dir/file.txt", "abs_unclean");
  std::filesystem::create_directories(root_path_ + "/dir/sub");
  // Climbs from dir/sub exactly to the root and descends again. Touching the root is allowed; one
  // more ".." would not be. The directory "sub" was created above because the walk really passes
  // through it.
  Link(root_path_ + "/dir/sub/../../dir/sub/../file.txt", "abs_up_and_down");
  // Begins with the root's path, but "dir/../.." ends above it, so comparing the beginning of the
  // text is not enough to accept a target.
  Link(root_path_ + "/dir/../../outside/secret", "abs_climbs_out");
  // The mirror image: the target ends at the inside file but sets out through the outside
  // directory, and is refused.
  Link(outside_ + "/../root/dir/file.txt", "abs_through_outside");
  // Gives ".../rootx/secret", which shares the root's characters but not its last element. A
  // prefix comparison has to end at a slash. Nothing exists there, and the result is still a
  // refusal, not "not found".
  Link(root_path_ + "x/secret", "abs_name_prefix");
  Link(root_path_ + "/abs_loop_b", "abs_loop_a");
  Link(root_path_ + "/abs_loop_a", "abs_loop_b");
  Link(root_path_ + "/abs_self", "abs_self");
  Link(root_path_ + "/not_there", "abs_dangling");
  Link(root_path_ + "/out_dir/secret", "abs_to_out_link");
  // /proc/self/root leads to the process's root directory, so this path would arrive at the inside
  // file. It is expected to be refused because it does not set out from the root's own path.
  Link("/proc/self/root" + root_path_ + "/dir/file.txt", "abs_magic");

  enum class Want { kInside, kOutside, kLoop, kMissing };
  const struct {
    std::string name;
    Want want;
  } cases[] = {
      {"to_file", Want::kInside},
      {"dir/up_and_back", Want::kInside},
      {"to_dir/file.txt", Want::kInside},
      {"to_dir/../dir/file.txt", Want::kInside},
      {"chain_in", Want::kInside},
      {"out", Want::kOutside},
      {"abs_out", Want::kOutside},
      // An absolute link whose target lies inside is followed from the root: as a file, a
      // directory on the way, in a chain with relative ones, as the root itself.
      {"abs_in", Want::kInside},
      {"abs_dir/file.txt", Want::kInside},
      {"abs_chain", Want::kInside},
      {"abs_root/dir/file.txt", Want::kInside},
      {"abs_root_slash/abs_root/to_dir/file.txt", Want::kInside},
      {"abs_root/abs_dir/../to_file", Want::kInside},
      {"abs_unclean", Want::kInside},
      {"abs_up_and_down", Want::kInside},
      {"abs_climbs_out", Want::kOutside},
      {"abs_through_outside", Want::kOutside},
      {"abs_name_prefix", Want::kOutside},
      {"abs_to_out_link", Want::kOutside},
      {"abs_root/out", Want::kOutside},
      {"abs_magic", Want::kOutside},
      {"abs_loop_a", Want::kLoop},
      {"abs_self", Want::kLoop},
      {"abs_dangling", Want::kMissing},
      {"out_dir/secret", Want::kOutside},
      {"out_dir/new_file", Want::kOutside},
      {"c1", Want::kOutside},
      // Leaving and re-entering the root through its own name is still leaving it.
      {"through_parent_name", Want::kOutside},
      {"loop_a", Want::kLoop},
      {"dangling", Want::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both calls are made for each case, but stat is checked only for the inside and outside
    // outcomes; loops and missing targets are judged by the read alone.
    const Expected<std::string> read = root().ReadFile(c.name);
    const Expected<FileInfo> stat = root().Stat(c.name);
    switch (c.want) {
      case Want::kInside:
        EXPECT_THAT(read, HasValue(std::string("inside")));
        EXPECT_THAT(stat, IsOk());
        break;
      case Want::kOutside:
        EXPECT_THAT(read,
                    ErrorIs(gosem::Quote(c.name) + ": path is outside the allowed directory"));
        EXPECT_THAT(stat, IsPathOutside());
        break;
      case Want::kLoop:
        // The text names the link that was asked for, not the one where the walk gave up. A loop
        // must stay distinct from a refusal: it carries the system's ELOOP and does not wrap
        // ErrPathOutside.
        EXPECT_THAT(read, ErrorIs("open " + c.name + ": too many levels of symbolic links"));
        // error() is used below, so a read that unexpectedly succeeded has to end the test here.
        ASSERT_FALSE(read);
        EXPECT_FALSE(read.error().Is(ErrPathOutside()));
        EXPECT_EQ(ErrnoOf(read.error()), ELOOP);
        break;
      case Want::kMissing: EXPECT_THAT(read, HasError(ErrorCode::kNotFound)); break;
    }
  }
  // Operations that would change something get the same treatment. The new names don't exist yet,
  // so the refusal has to come from the directory link on the way, before anything is created
  // behind it.
  EXPECT_THAT(root().WriteFile("out_dir/new_file", "x", 0600), IsPathOutside());
  EXPECT_THAT(root().WriteFile("c1/new_file", "x", 0600), IsPathOutside());
  EXPECT_THAT(root().MakeDirs("out_dir/sub"), IsPathOutside());
  EXPECT_THAT(root().ReadDir("out_dir"), IsPathOutside());
  EXPECT_THAT(root().Rename("dir/file.txt", "out_dir/moved"), IsPathOutside());
  EXPECT_THAT(root().WriteFile("abs_name_prefix/new_file", "x", 0600), IsPathOutside());
  EXPECT_THAT(root().MakeDirs("abs_root/out_dir/sub"), IsPathOutside());
  EXPECT_EQ(Names(outside_), std::vector<std::string>{"secret"});
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "OUTSIDE");
  // Also shows that the refused rename above left its source in place.
  EXPECT_EQ(ReadFile(root_path_ + "/dir/file.txt"), "inside");
}

// Each step uses what the earlier ones made: the lock file, the written file and the new
// directories all appear in the listing further down, and the rename then takes a.txt away. Moving
// a step changes the later expectations.
TEST_F(RootTest, AbsoluteLinksInsideServeEveryOperation) {
  WriteFile(root_path_ + "/real/a.txt", "a");
  Link(root_path_ + "/real", "abs_real");
  Link(root_path_ + "/real/a.lock", "abs_lock");
  Link(root_path_, "abs_root");
  // The links are spelled with root_path_, and they count as inside only while the root's real
  // path is the same string. If the temporary directory itself were reached through a link, the
  // test would fail here first.
  EXPECT_EQ(root().real_path(), root_path_);
  // O_CREAT through a link whose target does not exist yet creates the target.
  ASSERT_THAT(root().OpenFile("abs_lock", O_RDWR | O_CREAT, 0600), IsOk());
  // Looks at the target's own path, so it proves that the link was followed and not replaced by a
  // file.
  EXPECT_TRUE(std::filesystem::is_regular_file(root_path_ + "/real/a.lock"));
  ASSERT_THAT(root().WriteFile("abs_real/new/b.txt", "b", 0600), IsOk());
  EXPECT_EQ(ReadFile(root_path_ + "/real/new/b.txt"), "b");
  ASSERT_THAT(root().MakeDirs("abs_root/abs_real/made/deeper"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(root_path_ + "/real/made/deeper"));
  EXPECT_THAT(root().ReadDir("abs_real"),
              HasValue(ElementsAre(DirEntry{"a.lock", FileType::kRegular},
                                   DirEntry{"a.txt", FileType::kRegular},
                                   DirEntry{"made", FileType::kDirectory},
                                   DirEntry{"new", FileType::kDirectory})));
  EXPECT_THAT(root().Stat("abs_root"),
              HasValue(::testing::Field(&FileInfo::type, FileType::kDirectory)));
  // Lstat leaves only the last element unfollowed; the link abs_real on the way is still followed.
  EXPECT_THAT(root().Lstat("abs_real/a.txt"),
              HasValue(::testing::Field(&FileInfo::type, FileType::kRegular)));
  EXPECT_THAT(root().Rename("abs_real/a.txt", "abs_root/moved.txt"), IsOk());
  EXPECT_EQ(ReadFile(root_path_ + "/moved.txt"), "a");
  EXPECT_THAT(root().Remove("abs_real/new/b.txt"), IsOk());
  EXPECT_FALSE(std::filesystem::exists(root_path_ + "/real/new/b.txt"));
  // A target spelled with a trailing slash must be a directory.
  Link(root_path_ + "/moved.txt/", "abs_file_slash");
  // moved.txt exists and is a regular file since the rename above, so the trailing slash alone
  // causes the error.
  EXPECT_THAT(root().ReadFile("abs_file_slash"),
              ErrorIs("open abs_file_slash: not a directory"));
  // A subdirectory opened as a root judges absolute links against its own path: the parent
  // is outside it.
  const Expected<Root> sub = root().OpenDir("abs_real");
  ASSERT_THAT(sub, IsOk());
  // The real path is that of the directory reached, ending in "real", and not that of the link
  // "abs_real" used to open it.
  EXPECT_EQ(sub->real_path(), root_path_ + "/real");
  // These links are made after the subdirectory was opened and must be honoured all the same. The
  // first target lies below "real"; the second lies in the parent root, which is outside for this
  // narrower one.
  Link(root_path_ + "/real/a.lock", "real/abs_lock_again");
  Link(root_path_ + "/moved.txt", "real/abs_up");
  EXPECT_THAT(sub->ReadFile("abs_lock_again"), HasValue(std::string()));
  EXPECT_THAT(sub->ReadFile("abs_up"), IsPathOutside());
}

// Pins the exact boundary: 40 links in a row are still followed and the 41st is too many. Linux
// applies the same limit to its own path walks.
TEST_F(RootTest, AtMostFortyLinksAreFollowed) {
  WriteFile(root_path_ + "/file", "end");
  // "n0" -> /root/n1 -> ... -> /root/n<count-1> -> /root/file: count links in a row.
  const auto chain = [&](const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
      // With a count of 3 this gives n0 to n1, n1 to n2 and n2 to "file": three links, the last of
      // which ends the chain at the real file.
      const std::string next = i + 1 < count ? prefix + std::to_string(i + 1) : "file";
      Link(root_path_ + "/" + next, prefix + std::to_string(i));
    }
  };
  chain("forty", 40);
  chain("more", 41);
  EXPECT_THAT(root().ReadFile("forty0"), HasValue(std::string("end")));
  EXPECT_THAT(root().ReadFile("more0"), ErrorIs("open more0: too many levels of symbolic links"));
}

// /proc/self is an ordinary link to a process directory, and is followed. Entries such as
// self/root, self/cwd and self/fd/0 jump straight to an object instead of walking a path, so the
// text of the link can't tell where it leads.
TEST(RootMagicLinks, ProcLinksAreRefused) {
  Expected<Root> proc = Root::Open("/proc");
  ASSERT_THAT(proc, IsOk());
  // A plain file below an ordinary link works; the magic links lead out of /proc.
  EXPECT_THAT(proc->ReadFile("self/status"), IsOk());
  // The first name has its magic link in the middle of the path, the others at the end, so both
  // positions are covered.
  const std::string magic[] = {"self/root/etc/hostname", "self/cwd", "self/exe", "self/fd/0",
                               "thread-self/root"};
  for (const std::string& name : magic) {
    SCOPED_TRACE(name);
    EXPECT_THAT(proc->Stat(name), IsPathOutside());
    EXPECT_THAT(proc->ReadFile(name), IsPathOutside());
  }
}

TEST(RootMagicLinks, AbsoluteLinksIntoProcStopAtMagicLinks) {
  // With "/" as the root every absolute link lies inside; the walk that follows them must
  // still refuse the magic links it meets on the way.
  const ScopedTempDir temp_dir{"vorn-confined-magic"};
  const std::string dir = temp_dir.path();
  const struct {
    std::string name, target;
  } links[] = {
      {"to_status", "/proc/self/status"},
      {"to_root", "/proc/self/root/etc/hostname"},
      {"to_cwd", "/proc/self/cwd"},
      {"to_fd", "/proc/self/fd/0"},
      {"to_thread_root", "/proc/thread-self/root"},
  };
  for (const auto& link : links) {
    ASSERT_EQ(::symlink(link.target.c_str(), (dir + "/" + link.name).c_str()), 0);
  }
  Expected<Root> top = Root::Open("/");
  ASSERT_THAT(top, IsOk());
  EXPECT_EQ(top->real_path(), "/");
  // A root refuses absolute names, so the leading slash is dropped: "/tmp/x" becomes "tmp/x", to
  // be looked up below "/".
  const std::string rel = dir.substr(1);
  // The control case: it shows that an absolute link from the temporary directory into /proc
  // works, so the refusals below are due to the magic links and not to /proc itself.
  EXPECT_THAT(top->ReadFile(rel + "/to_status"), IsOk());
  for (const auto& link : links) {
    if (link.name == "to_status") continue;
    SCOPED_TRACE(link.name);
    EXPECT_THAT(top->Stat(rel + "/" + link.name), IsPathOutside());
    EXPECT_THAT(top->ReadFile(rel + "/" + link.name), IsPathOutside());
  }
}

// Swaps "d" again and again, atomically, with "other" (a link to the outside directory) while
// the root reads, stats and writes through `via` ("d" itself, or a link to it), for at least
// `min_rounds` rounds and until both outcomes were seen (at most 20 s): every read gives the
// inside file or a refusal, no stat reaches the outside file, and nothing outside changes. A
// jthread: a failed assertion returns early, and the swapper is still stopped and joined.
void RootTest::ExpectSwapsNeverLeadOutside(const std::string& via, int min_rounds) {
  const Root& root = *root_;
  std::jthread swapper([&](std::stop_token stop) {
    const std::string d = root_path_ + "/d";
    const std::string other = root_path_ + "/other";
    // The exchange is repeated without pause and its result is not looked at. Both names stay in
    // the same directory, so a relative target of the link means the same under either name.
    while (!stop.stop_requested()) {
      ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    }
  });
  // The outside file is never moved, only the link to its directory is, so its inode number stays
  // a valid mark for the whole run.
  struct stat outside_file {};
  ASSERT_EQ(::stat((outside_ + "/f").c_str(), &outside_file), 0);
  int inside = 0;
  int refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // After min_rounds the loop goes on while either counter is still zero. With 2000 rounds done
  // and no refusal seen, for example, it continues until the first refusal or the deadline; in the
  // latter case the checks on the counters fail.
  for (int i = 0; (i < min_rounds || inside == 0 || refused == 0) &&
                  std::chrono::steady_clock::now() < deadline;
       ++i) {
    const Expected<std::string> read = root.ReadFile(via + "/f");
    if (read) {
      ASSERT_EQ(*read, "inside");
      ++inside;
    } else if (read.error().Is(ErrPathOutside())) {
      ++refused;
    } else {
      // The name may be briefly missing half-way through a swap.
      ASSERT_THAT(read, HasError(ErrorCode::kNotFound));
    }
    const Expected<FileInfo> stat = root.Stat(via + "/f");
    if (stat) {
      // A stat that fails is accepted whatever its error; one that succeeds must not describe the
      // outside file. Comparing inode numbers works because both files lie in the same temporary
      // directory.
      ASSERT_NE(stat->inode, outside_file.st_ino);
    }
    // The result depends on the moment of the swap, so it is ignored. A write that slipped through
    // would leave "written" or "made" in the outside directory, where the final listing finds it.
    IgnoreError(root.WriteFile(via + "/written", "x", 0600), "either outcome is allowed here");
    IgnoreError(root.MakeDirs(via + "/made/deeper"), "either outcome is allowed here");
  }
  swapper.request_stop();
  swapper.join();
  // Both counters must have moved, otherwise the race was never met and the other checks would
  // prove nothing.
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(Names(outside_), (std::vector<std::string>{"f", "secret"}));
  EXPECT_EQ(ReadFile(outside_ + "/f"), "OUTSIDE");
}

TEST_F(RootTest, SwappingADirectoryForALinkNeverLeadsOutside) {
  WriteFile(root_path_ + "/real/f", "inside");
  // The file has the same name on both sides, so a read that goes astray returns "OUTSIDE" instead
  // of merely failing.
  WriteFile(outside_ + "/f", "OUTSIDE");
  std::filesystem::rename(root_path_ + "/real", root_path_ + "/d");
  Link("../outside", "other");
  ExpectSwapsNeverLeadOutside("d", 2000);
}

TEST_F(RootTest, SwappingADirectoryBehindAnAbsoluteLinkNeverLeadsOutside) {
  // Every name goes through the absolute link "abs_d" -> <root>/d, so each one is walked
  // element by element; "other" is an absolute link to the outside directory.
  WriteFile(root_path_ + "/d/f", "inside");
  WriteFile(outside_ + "/f", "OUTSIDE");
  Link(outside_, "other");
  Link(root_path_ + "/d", "abs_d");
  ExpectSwapsNeverLeadOutside("abs_d", 1000);
}

// The error carries the cleaned name, so "./missing.txt" is reported as "missing.txt". The error
// code and the system's errno must both survive the wrapping.
TEST_F(RootTest, ReadingAMissingFileIsNotFound) {
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"missing.txt", "open missing.txt: no such file or directory"},
      {"no/such/dir/file", "open no/such/dir/file: no such file or directory"},
      {"./missing.txt", "open missing.txt: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> read = root().ReadFile(c.name);
    EXPECT_THAT(read, ErrorIs(c.want));
    EXPECT_THAT(read, HasError(ErrorCode::kNotFound));
    ASSERT_FALSE(read);
    EXPECT_EQ(ErrnoOf(read.error()), ENOENT);
  }
}

// Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
// open would hang this test rather than fail it.
TEST_F(RootTest, ReadFileRefusesDirectoriesAndSpecialFilesWithoutBlocking) {
  WriteFile(root_path_ + "/file", "content");
  ASSERT_EQ(::mkfifo((root_path_ + "/fifo").c_str(), 0600), 0);
  EXPECT_THAT(root().ReadFile("file"), HasValue(std::string("content")));
  // The verb tells the stage: a directory or FIFO is turned down once reading is attempted, hence
  // "read", while "file/x" can't even be opened, hence "open".
  EXPECT_THAT(root().ReadFile("."), ErrorIs("read .: is a directory"));
  EXPECT_THAT(root().ReadFile("fifo"), ErrorIs("read fifo: not a regular file"));
  EXPECT_THAT(root().ReadFile("file/x"), ErrorIs("open file/x: not a directory"));
}

// A plain create clears the mask's bits: mode 0644 under umask 077 would give 0600. WriteFile
// promises the mode as given, so 0644 is expected.
TEST_F(RootTest, WrittenModeIsExactWhateverTheUmask) {
  const struct {
    mode_t umask, mode;
  } cases[] = {
      {077, 0600}, {077, 0644}, {077, 0755}, {022, 0600}, {022, 0666}, {0, 0640}, {027, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << " mode " << c.mode);
    const ScopedUmask mask(c.umask);
    // The same file is written in each round, so its mode has to come from the new write and not
    // from the file being replaced.
    ASSERT_THAT(root().WriteFile("f", "data", c.mode), IsOk());
    EXPECT_THAT(root().Stat("f"), HasValue(::testing::Field(&FileInfo::permissions, c.mode)));
  }
  // Only permission bits are ever set: set-user-ID and friends are dropped.
  ASSERT_THAT(root().WriteFile("g", "data", 04755), IsOk());
  EXPECT_THAT(root().Stat("g"), HasValue(::testing::Field(&FileInfo::permissions, 0755u)));
}

TEST_F(RootTest, WriteReplacesTheTargetAtomicallyAndLeavesNoTemporary) {
  WriteFile(root_path_ + "/conf/target", "old");
  // The old mode differs from the one passed below, so a mode carried over from the old file would
  // be noticed.
  ASSERT_EQ(::chmod((root_path_ + "/conf/target").c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(::stat((root_path_ + "/conf/target").c_str(), &before), 0);
  ASSERT_THAT(root().WriteFile("conf/target", "new", 0600), IsOk());
  struct stat after {};
  ASSERT_EQ(::stat((root_path_ + "/conf/target").c_str(), &after), 0);
  EXPECT_EQ(ReadFile(root_path_ + "/conf/target"), "new");
  // Replacement means a new file renamed over the old one. The old file still exists while the new
  // one is created, so their inode numbers can't be the same by chance.
  EXPECT_NE(before.st_ino, after.st_ino) << "the target was rewritten in place";
  // 07777 also covers the set-ID and sticky bits, so a stray special bit would fail the
  // comparison.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(root_path_ + "/conf"), std::vector<std::string>{"target"});
}

TEST_F(RootTest, WriteCreatesMissingParentsAndReplacesALinkRatherThanItsTarget) {
  ASSERT_THAT(root().WriteFile("a/b/c.txt", "deep", 0600), IsOk());
  EXPECT_EQ(ReadFile(root_path_ + "/a/b/c.txt"), "deep");
  WriteFile(root_path_ + "/real.txt", "real");
  Link("real.txt", "link.txt");
  // The final rename acts on the name itself, so the link gives way to a regular file and its
  // former target keeps its content. OpenFile with O_CREAT differs: it goes through a final link.
  ASSERT_THAT(root().WriteFile("link.txt", "replaced", 0600), IsOk());
  EXPECT_EQ(ReadFile(root_path_ + "/real.txt"), "real");
  EXPECT_THAT(root().Lstat("link.txt"),
              HasValue(::testing::Field(&FileInfo::type, FileType::kRegular)));
  EXPECT_THAT(root().WriteFile(".", "x", 0600), ErrorIs("open .: is a directory"));
  // An empty name is cleaned to ".", which is why the message shows a dot.
  EXPECT_THAT(root().WriteFile("", "x", 0600), ErrorIs("open .: is a directory"));
}

// The target is a directory, so the data can be written in full and only the last step, renaming a
// file over a directory, fails. That failure must still take the temporary file away.
TEST_F(RootTest, FailedRenameRemovesTheTemporaryFile) {
  WriteFile(root_path_ + "/target/inner", "keep");
  const Status status = root().WriteFile("target", "data", 0600);
  ASSERT_FALSE(status);
  EXPECT_EQ(ErrnoOf(status.error()), EISDIR);
  // "rename .vorn-write-<16 hex digits> target: is a directory"
  const std::string& message = status.error().message();
  ASSERT_THAT(message, StartsWith("rename .vorn-write-"));
  // The prefix is 19 characters long, so the digits are characters 19 to 34 and the fixed end of
  // the message starts at 35. The digits differ from run to run, so only their alphabet is
  // checked.
  const std::string digits = message.substr(std::string("rename .vorn-write-").size(), 16);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
  EXPECT_EQ(message.substr(std::string("rename .vorn-write-").size() + 16),
            " target: is a directory");
  EXPECT_EQ(Names(root_path_), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(root_path_ + "/target/inner"), "keep");
}

TEST_F(RootTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheOldContent) {
  WriteFile(root_path_ + "/target", "old content");
  // The write fails with EFBIG in a child process whose file-size limit is 1 KiB.
  const auto write_past_the_limit = [&]() -> bool {
    ::signal(SIGXFSZ, SIG_IGN);
    // Exceeding the limit would normally kill the process with SIGXFSZ; with the signal ignored,
    // write returns EFBIG instead. The hard limit is lowered as well, and an unprivileged process
    // can't raise it again, hence the child process.
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 65536 bytes against a limit of 1024, so the write is sure to fail before the content is
    // complete.
    const Status status = root().WriteFile("target", std::string(64 * 1024, 'x'), 0600);
    const bool failed_as_expected = !status && ErrnoOf(status.error()) == EFBIG &&
                                    status.error().message().starts_with("write .vorn-write-");
    const bool cleaned = Names(root_path_) == std::vector<std::string>{"target"} &&
                         ReadFile(root_path_ + "/target") == "old content";
    return failed_as_expected && cleaned;
  };
  // Expectations that fail in the child would not reach the parent's report, so the outcome
  // travels as the exit code. _Exit runs no destructors, so the child does not tear down the
  // fixture that the parent still uses.
  EXPECT_EXIT(std::_Exit(write_past_the_limit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Names(root_path_), std::vector<std::string>{"target"});
}

// A writer in a child process that stops half-way through its content until `resume` gives
// a byte (or is closed), after telling `started` that its temporary file exists.
pid_t StartWriter(const Root& root, const std::string& name, int started, int resume) {
  const pid_t pid = ::fork();
  // The parent gets the child's process ID, or -1 if the fork failed. The child never returns from
  // this function.
  if (pid != 0) return pid;
  const ContentSource content = [&](const ContentSink& sink) -> Status {
    // The first piece is handed over before the signal below, so a parent that has read the byte
    // knows the write is under way.
    VORN_TRY(sink("half"), "");
    char byte = 0;
    if (::write(started, "s", 1) != 1 || ::read(resume, &byte, 1) != 1) std::_Exit(2);
    return sink(" and the rest");
  };
  // _Exit keeps the child from running the parent's destructors and the rest of the tests. Code 1
  // means that the write failed, code 2 above that the pipes did.
  std::_Exit(root.WriteFileFrom(name, content, 0644, WriteOptions{}) ? 0 : 1);
}

TEST_F(RootTest, AWriteRemovesWhatKilledWritersLeftAndNothingElse) {
  std::filesystem::create_directories(root_path_ + "/dir");
  int killed_started[2];
  int killed_resume[2];
  int live_started[2];
  int live_resume[2];
  ASSERT_EQ(::pipe(killed_started), 0);
  ASSERT_EQ(::pipe(killed_resume), 0);
  ASSERT_EQ(::pipe(live_started), 0);
  ASSERT_EQ(::pipe(live_resume), 0);
  char byte = 0;
  // One writer still writing, and one killed while it writes (its own first write in the
  // directory leaves the live writer's temporary file alone).
  const pid_t live = StartWriter(root(), "dir/b", live_started[1], live_resume[0]);
  // Ends the live writer if an ASSERT leaves the test early. The check on pid is essential: kill
  // with 0 signals the caller's whole process group and with -1 every process it may signal.
  // Setting pid to 0 disarms the guard.
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } live_guard{live};
  // Waits for the first writer's signal before starting the second, so the live temporary file is
  // already there when the second writer begins in the same directory.
  ASSERT_EQ(::read(live_started[0], &byte, 1), 1);
  const pid_t killed = StartWriter(root(), "dir/a", killed_started[1], killed_resume[0]);
  ASSERT_EQ(::read(killed_started[0], &byte, 1), 1);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  int status = 0;
  // Waits until the killed process is really gone, so it can't change the directory while its
  // contents are counted.
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_EQ(Names(root_path_ + "/dir").size(), 2U) << "the two temporary files";
  // Names only a writer of another prefix, or no writer at all, makes.
  WriteFile(root_path_ + "/dir/.vorn-generate-0123456789abcdef", "other prefix");
  // Has the right prefix but not the 16 hexadecimal digits that follow it in a real temporary
  // name.
  WriteFile(root_path_ + "/dir/.vorn-write-notours", "not a temporary name");
  // Has exactly the right form but lies in the root, not in "dir" where the next write happens, so
  // it must survive.
  WriteFile(root_path_ + "/.vorn-write-0123456789abcdef", "another directory");

  // A newly opened root, so the write below is its first in "dir", and that single write has to
  // clear away what the killed writer left.
  const Root fresh = std::move(*Root::Open(root_path_));
  ASSERT_THAT(fresh.WriteFile("dir/c", "c", 0644), IsOk());
  std::vector<std::string> names = Names(root_path_ + "/dir");
  std::erase_if(names, [](const std::string& name) {
    // Temporary names have 28 characters: 12 for the prefix and 16 digits. ".vorn-write-notours"
    // has 19 and so stays in the list.
    return name.starts_with(".vorn-write-") && name.size() == 28;
  });
  EXPECT_THAT(names, ElementsAre(".vorn-generate-0123456789abcdef", ".vorn-write-notours", "c"));
  // The filter above would also hide a leftover of the killed writer, so the full count is needed:
  // the two planted files, "c" and the live temporary file make 4. A fifth would be the leftover.
  EXPECT_EQ(Names(root_path_ + "/dir").size(), 4U) << "the live writer's temporary file stays";

  ASSERT_EQ(::write(live_resume[1], "r", 1), 1);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  // The child has been reaped and its ID may be given to another process, so the guard must no
  // longer signal it.
  live_guard.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live writer finished";
  // The write completes although another root cleaned the directory in the middle of it.
  EXPECT_EQ(ReadFile(root_path_ + "/dir/b"), "half and the rest");
  EXPECT_THAT(Names(root_path_ + "/dir"),
              ElementsAre(".vorn-generate-0123456789abcdef", ".vorn-write-notours", "b", "c"));
  EXPECT_TRUE(std::filesystem::exists(root_path_ + "/.vorn-write-0123456789abcdef"));
  for (const int fd : {killed_started[0], killed_started[1], killed_resume[0], killed_resume[1],
                       live_started[0], live_started[1], live_resume[0], live_resume[1]}) {
    ::close(fd);
  }
}

// The target exists before the writer starts and is replaced by renaming, so the reader should
// find a complete file at any moment: the old one or the new one.
TEST_F(RootTest, ReadersNeverSeeAHalfWrittenFile) {
  const std::string first(1 << 20, 'a');
  const std::string second(1 << 20, 'b');
  ASSERT_THAT(root().WriteFile("big", first, 0600), IsOk());
  // Declared before the thread that uses it, so on an early return the jthread is joined before
  // the flag is destroyed.
  std::atomic<bool> done{false};
  std::jthread writer([&] {
    for (int i = 0; i < 40; ++i) {
      IgnoreError(root().WriteFile("big", i % 2 == 0 ? second : first, 0600),
                  "checked by the reader's view and the final state");
    }
    done.store(true);
  });
  int reads = 0;
  while (!done.load()) {
    const Expected<std::string> read = root().ReadFile("big");
    ASSERT_THAT(read, IsOk());
    // Each version is 1 MiB of a single letter, so a short file or a mixture of the two matches
    // neither.
    ASSERT_TRUE(*read == first || *read == second) << "size " << read->size();
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(Names(root_path_), std::vector<std::string>{"big"});
}

// The two threads make 200 writes to one name. The clean-up done by one writer must not remove the
// other's temporary file, or a rename would fail and be counted here.
TEST_F(RootTest, ConcurrentWritersOfOneTargetBothSucceed) {
  std::atomic<int> failures{0};
  auto write_many = [&](char fill) {
    for (int i = 0; i < 100; ++i) {
      if (!root().WriteFile("shared", std::string(100, fill), 0600)) ++failures;
    }
  };
  std::thread one(write_many, 'x');
  std::thread two(write_many, 'y');
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string content = ReadFile(root_path_ + "/shared");
  // Which writer comes last is open; what matters is that the result is entirely one writer's
  // content.
  EXPECT_TRUE(content == std::string(100, 'x') || content == std::string(100, 'y'));
  EXPECT_EQ(Names(root_path_), std::vector<std::string>{"shared"});
}

TEST_F(RootTest, MakeDirs) {
  WriteFile(root_path_ + "/file", "x");
  std::filesystem::create_directories(root_path_ + "/dir");
  Link("dir", "to_dir");
  Link("nothing", "dangling");
  EXPECT_THAT(root().MakeDirs("a/b/c"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(root_path_ + "/a/b/c"));
  // Directories that already exist count as success, including the root itself, so callers need
  // not check first.
  EXPECT_THAT(root().MakeDirs("a/b"), IsOk());
  EXPECT_THAT(root().MakeDirs("."), IsOk());
  EXPECT_THAT(root().MakeDirs("to_dir/sub"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(root_path_ + "/dir/sub"));
  // The error names the element where the walk stopped, "file", and not the whole name that was
  // asked for.
  EXPECT_THAT(root().MakeDirs("file/sub"), ErrorIs("mkdir file: not a directory"));
  EXPECT_THAT(root().MakeDirs("file"), ErrorIs("mkdir file: not a directory"));
  // The dangling link occupies the name, so mkdir reports that it exists. The missing target is
  // not created through it.
  EXPECT_THAT(root().MakeDirs("dangling/sub"), ErrorIs("mkdir dangling: file exists"));
  {
    const ScopedUmask mask(022);
    // Here the umask does apply, unlike in WriteFile: 0777 without the bits of 022 leaves 0755.
    ASSERT_THAT(root().MakeDirs("modes/x", 0777), IsOk());
    EXPECT_THAT(root().Stat("modes/x"), HasValue(::testing::Field(&FileInfo::permissions, 0755u)));
  }
}

TEST_F(RootTest, LstatTellsASocketFromOtherSpecialFiles) {
  const std::string path = root_path_ + "/s.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero,
  // which the zero-initialised struct provides.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::mkfifo((root_path_ + "/pipe").c_str(), 0600), 0);
  WriteFile(root_path_ + "/file", "x");
  // Both special files are of type kOther, so the separate flag is what tells a socket from a
  // FIFO.
  EXPECT_THAT(root().Lstat("s.sock"),
              HasValue(::testing::AllOf(::testing::Field(&FileInfo::type, FileType::kOther),
                                        ::testing::Field(&FileInfo::socket, true))));
  EXPECT_THAT(root().Lstat("pipe"), HasValue(::testing::Field(&FileInfo::socket, false)));
  EXPECT_THAT(root().Lstat("file"), HasValue(::testing::Field(&FileInfo::socket, false)));
  ::close(fd);
}

TEST_F(RootTest, StatFollowsInsideLinksAndLstatReportsTheLink) {
  WriteFile(root_path_ + "/file", "12345");
  Link("file", "link");
  Link("../outside/secret", "out");
  EXPECT_THAT(root().Stat("link"),
              HasValue(::testing::AllOf(::testing::Field(&FileInfo::type, FileType::kRegular),
                                        ::testing::Field(&FileInfo::size_bytes, 5))));
  EXPECT_THAT(root().Lstat("link"),
              HasValue(::testing::Field(&FileInfo::type, FileType::kSymlink)));
  // The link itself lies inside; only following it would leave.
  EXPECT_THAT(root().Lstat("out"), HasValue(::testing::Field(&FileInfo::type, FileType::kSymlink)));
  EXPECT_THAT(root().Stat("out"), IsPathOutside());
  EXPECT_THAT(root().Lstat("."), HasValue(::testing::Field(&FileInfo::type, FileType::kDirectory)));
  EXPECT_THAT(root().Stat("missing"), ErrorIs("stat missing: no such file or directory"));
  EXPECT_THAT(root().Lstat("missing"), ErrorIs("lstat missing: no such file or directory"));
}

// "b.txt" is created before "a.txt", and the listing must still be sorted by name. A link is
// listed as a link, whatever it points to.
TEST_F(RootTest, ReadDirListsSortedEntriesWithTheirTypes) {
  WriteFile(root_path_ + "/list/b.txt", "");
  WriteFile(root_path_ + "/list/a.txt", "");
  std::filesystem::create_directories(root_path_ + "/list/sub");
  Link("a.txt", "list/c.link");
  WriteFile(root_path_ + "/file", "");
  EXPECT_THAT(root().ReadDir("list"),
              HasValue(ElementsAre(
                  DirEntry{"a.txt", FileType::kRegular}, DirEntry{"b.txt", FileType::kRegular},
                  DirEntry{"c.link", FileType::kSymlink}, DirEntry{"sub", FileType::kDirectory})));
  EXPECT_THAT(root().ReadDir("list/sub"), HasValue(::testing::IsEmpty()));
  EXPECT_THAT(root().ReadDir("file"), ErrorIs("open file: not a directory"));
  EXPECT_THAT(root().ReadDir("missing"), HasError(ErrorCode::kNotFound));
}

TEST_F(RootTest, OpenDirConfinesToTheSubdirectory) {
  WriteFile(root_path_ + "/sub/inner.txt", "inner");
  WriteFile(root_path_ + "/top.txt", "top");
  const Expected<Root> sub = root().OpenDir("sub");
  ASSERT_THAT(sub, IsOk());
  EXPECT_EQ(sub->path(), root_path_ + "/sub");
  EXPECT_THAT(sub->ReadFile("inner.txt"), HasValue(std::string("inner")));
  // top.txt lies inside the parent root, but the new root starts at "sub" and has no claim on
  // anything above it.
  EXPECT_THAT(sub->ReadFile("../top.txt"), IsPathOutside());
  EXPECT_THAT(root().OpenDir("top.txt"), ErrorIs("open top.txt: not a directory"));
}

// "a.txt" exists both in the root and in "sub" with different content, so an operation that acted
// in the wrong directory would show in the final checks.
TEST_F(RootTest, NamesDirectlyInAnOpenedDirectoryActThere) {
  WriteFile(root_path_ + "/sub/a.txt", "a");
  WriteFile(root_path_ + "/a.txt", "top");
  const Expected<Root> sub = root().OpenDir("sub");
  ASSERT_THAT(sub, IsOk());
  EXPECT_THAT(sub->Lstat("a.txt"), IsOk());
  EXPECT_THAT(sub->Lstat("missing"), ErrorIs("lstat missing: no such file or directory"));
  EXPECT_THAT(sub->Link("a.txt", "b.txt"), IsOk());
  // Link refuses a name that is taken and reports both names; Rename, by contrast, replaces its
  // target.
  EXPECT_THAT(sub->Link("a.txt", "b.txt"), ErrorIs("link a.txt b.txt: file exists"));
  EXPECT_THAT(sub->Rename("b.txt", "c.txt"), IsOk());
  EXPECT_THAT(sub->Remove("a.txt"), IsOk());
  EXPECT_THAT(sub->Remove("a.txt"), ErrorIs("remove a.txt: no such file or directory"));
  EXPECT_EQ(Names(root_path_ + "/sub"), std::vector<std::string>{"c.txt"});
  // After the rename and the removal only "c.txt" is left. It is a hard link to the old a.txt, so
  // the content outlives the first name.
  EXPECT_EQ(ReadFile(root_path_ + "/sub/c.txt"), "a");
  EXPECT_EQ(ReadFile(root_path_ + "/a.txt"), "top");
}

TEST_F(RootTest, Remove) {
  WriteFile(root_path_ + "/file", "x");
  WriteFile(root_path_ + "/full/inner", "x");
  std::filesystem::create_directories(root_path_ + "/empty");
  Link("../outside/secret", "out");
  EXPECT_THAT(root().Remove("file"), IsOk());
  EXPECT_THAT(root().Remove("empty"), IsOk());
  // Removes the link itself. It points outside, but nothing is followed, so this is allowed and
  // the secret stays.
  EXPECT_THAT(root().Remove("out"), IsOk());
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "OUTSIDE");
  EXPECT_THAT(root().Remove("full"), ErrorIs("remove full: directory not empty"));
  EXPECT_THAT(root().Remove("missing"), ErrorIs("remove missing: no such file or directory"));
  EXPECT_THAT(root().Remove("."), ErrorIs("remove .: invalid argument"));
  EXPECT_EQ(Names(root_path_), std::vector<std::string>{"full"});
}

TEST_F(RootTest, Rename) {
  WriteFile(root_path_ + "/a.txt", "a");
  WriteFile(root_path_ + "/b.txt", "b");
  std::filesystem::create_directories(root_path_ + "/dir");
  EXPECT_THAT(root().Rename("a.txt", "dir/a.txt"), IsOk());
  // The target exists by now and is replaced without complaint, so its content becomes "b".
  EXPECT_THAT(root().Rename("b.txt", "dir/a.txt"), IsOk());
  EXPECT_EQ(ReadFile(root_path_ + "/dir/a.txt"), "b");
  EXPECT_THAT(root().Rename("missing", "x"),
              ErrorIs("rename missing x: no such file or directory"));
  EXPECT_THAT(root().Rename(".", "x"), ErrorIs("rename . x: invalid argument"));
  // Rename does not create missing parents, unlike WriteFile.
  EXPECT_THAT(root().Rename("dir/a.txt", "nodir/x"), HasError(ErrorCode::kNotFound));
}

TEST_F(RootTest, OpenFileCreatesThroughTheRoot) {
  const ScopedUmask mask(022);
  Expected<UniqueFd> lock = root().OpenFile("run.lock", O_RDWR | O_CREAT, 0644);
  ASSERT_THAT(lock, IsOk());
  EXPECT_TRUE(lock->valid());
  // A mask of 022 clears nothing from 0644, so the mode comes out the same whether or not the mask
  // is applied.
  EXPECT_THAT(root().Stat("run.lock"), HasValue(::testing::Field(&FileInfo::permissions, 0644u)));
  EXPECT_THAT(root().OpenFile("missing", O_RDONLY), HasError(ErrorCode::kNotFound));
  // O_NOFOLLOW's refusal of a final link inside is the system's ELOOP, not a confinement one.
  Link("run.lock", "lock.link");
  const Expected<UniqueFd> through_link = root().OpenFile("lock.link", O_RDONLY | O_NOFOLLOW);
  EXPECT_THAT(through_link, ErrorIs("open lock.link: too many levels of symbolic links"));
  Link("../outside/secret", "out.link");
  // With O_NOFOLLOW the final link isn't followed, so where it leads plays no part in the result.
  // Without the flag the same name is refused as outside.
  EXPECT_THAT(root().OpenFile("out.link", O_RDONLY | O_NOFOLLOW),
              HasError(ErrorCode::kInvalidArgument));
  EXPECT_THAT(root().OpenFile("out.link", O_RDONLY), IsPathOutside());
}

TEST_F(RootTest, OpenFailsForMissingAndNonDirectoryPaths) {
  WriteFile(root_path_ + "/file", "x");
  EXPECT_THAT(Root::Open(root_path_ + "/missing"),
              ErrorIs("open " + root_path_ + "/missing: no such file or directory"));
  EXPECT_THAT(Root::Open(root_path_ + "/file"),
              ErrorIs("open " + root_path_ + "/file: not a directory"));
  Expected<Root> moved = Root::Open(root_path_);
  ASSERT_THAT(moved, IsOk());
  Root taken = std::move(*moved);
  // Moving the Root out leaves the Expected with a value, so it can still be asked. Its descriptor
  // is -1, which shows that ownership went to the new object.
  EXPECT_EQ(moved->fd(), -1);
  EXPECT_THAT(taken.ReadFile("file"), HasValue(std::string("x")));
}

// The bound is inclusive: 5 bytes fit a limit of 5, and a limit of 4 makes the read fail rather
// than return a shortened string.
TEST_F(RootTest, ReadFileHoldsItsBound) {
  WriteFile(root_path_ + "/five", "12345");
  EXPECT_THAT(root().ReadFile("five", 5), HasValue(std::string("12345")));
  EXPECT_THAT(root().ReadFile("five", 4), ErrorIs("read five: file too large (over 4 bytes)"));
  EXPECT_THAT(root().ReadFile("five", 4), HasError(ErrorCode::kResourceExhausted));
  // A file whose size says nothing (zero for /proc files) is held to the bound while it is
  // read.
  Expected<Root> proc = Root::Open("/proc");
  ASSERT_THAT(proc, IsOk());
  EXPECT_THAT(proc->ReadFile("self/status", 16),
              ErrorIs("read self/status: file too large (over 16 bytes)"));
}

TEST_F(RootTest, ReadFileNoLinksRefusesEveryLinkOnTheWay) {
  WriteFile(root_path_ + "/dir/file", "inside");
  WriteFile(root_path_ + "/big", "0123456789");
  ASSERT_EQ(::mkfifo((root_path_ + "/fifo").c_str(), 0600), 0);
  Link("dir", "dir_link");
  Link("dir/file", "file_link");
  Link(outside_ + "/secret", "abs_out");
  EXPECT_THAT(root().ReadFileNoLinks("dir/file"), HasValue(std::string("inside")));
  // The name is cleaned before the walk, so the dots cancel out and "dir/file" is what gets
  // opened.
  EXPECT_THAT(root().ReadFileNoLinks("./dir/../dir/file"), HasValue(std::string("inside")));
  // The links here stay inside or lead out, in the middle or at the end, and all give the system's
  // ELOOP: a link is refused for being one, before its target is judged.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"dir_link/file", "open dir_link/file: too many levels of symbolic links"},
      {"file_link", "open file_link: too many levels of symbolic links"},
      {"abs_out", "open abs_out: too many levels of symbolic links"},
      {"dir/missing", "open dir/missing: no such file or directory"},
      {"dir", "read dir: is a directory"},
      {"fifo", "read fifo: not a regular file"},
      {"big", "read big: file too large (over 4 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 4 decides only the last case, where the file has 10 bytes. The others fail
    // earlier, at opening or at the check of the file type.
    EXPECT_THAT(root().ReadFileNoLinks(c.name, 4), ErrorIs(c.want));
  }
  // A name that climbs out by its spelling is still reported as outside, since no link is
  // involved.
  EXPECT_THAT(root().ReadFileNoLinks("../outside/secret"), IsPathOutside());
}

}  // namespace
}  // namespace vorn::confined
