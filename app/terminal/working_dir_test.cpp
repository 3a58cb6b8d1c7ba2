/*
 * Checks how terminal paths are expanded, resolved and confined, and how reading, writing and
 * existence checks behave at the border of the working directory. Most tests share a fixture that
 * builds a real temporary tree with an inside directory, an outside directory and links between
 * them, and reach it through a context carrying both the disk and the working directory. Others
 * use a fake disk, a process whose directory has been removed, or plain strings. Error messages
 * are mostly compared in full, so rewording one means changing it here too.
 */
#include "app/terminal/working_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::terminal {
namespace {

namespace fs = std::filesystem;
namespace vfs = ::vorn::fs;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::HasValue;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// Members are initialised in the order they are declared: the temporary directory comes first
// because the paths are built from it, and the disk comes before the contexts that refer to it.
// Destruction runs the other way, so the contexts go before the disk.
class WorkingDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside_);
    fs::create_directories(work_ / ".vorn/modules/lib/sub");
    std::ofstream(outside_ / "secret") << "secret";
    std::ofstream(work_ / "in.txt") << "inside";
    std::ofstream(work_ / ".vorn/modules/lib/b") << "module b";
    // The two links differ only in where they lead: "escape" must be refused although its own name
    // lies inside, while "lib-link" must be accepted and resolve to its target.
    fs::create_directory_symlink(outside_, work_ / "escape");
    fs::create_directory_symlink(work_ / ".vorn/modules/lib", work_ / "lib-link");
    ctx_ = WithWorkingDirectory(on_disk_, work_.string());
  }

  ScopedTempDir temp_dir_{"vorn-wd"};
  const fs::path root_ = temp_dir_.path();
  const fs::path outside_ = root_ / "outside";
  const fs::path work_ = root_ / "work";
  const std::unique_ptr<vfs::FileSystem> disk_ = testing::OpenDisk();
  // Carries the disk but no working directory, so a test can derive a context with a different
  // one, as ResolutionFailuresAreWrapped does.
  const Context on_disk_ = WithFileSystem(Context::Background(), *disk_);
  // A placeholder until SetUp, which sets the working directory once the tree has been made.
  Context ctx_ = Context::Background();
};

// Expansion only cleans the text and does not confine it: "@lib/../../../x" becomes
// ".vorn/modules/lib/../../../x", whose three ".." cancel the three leading elements and leave
// "x". Keeping a path inside is the work of ResolvePath.
TEST_F(WorkingDirTest, ModuleAliases) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: error
  } cases[] = {
      {"@/", "."},          {"@/a/../b", "b"},   {"@lib", ".vorn/modules/lib"},
      {"@lib/", ".vorn/modules/lib"},            {"@lib/a/../b", ".vorn/modules/lib/b"},
      {"@lib/../../../x", "x"},                  {"plain/path", "plain/path"},
      {"", ""},             {"@", nullptr},      {"@-lib", nullptr},
      {"@lib name", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Tests the pointer and not the text, because the empty string is a valid result of its own
    // (the row with "" in both columns).
    if (c.want) {
      EXPECT_THAT(ExpandModuleAlias(c.in), HasValue(std::string(c.want)));
    } else {
      EXPECT_THAT(ExpandModuleAlias(c.in),
                  ErrorIs(std::string("invalid module reference \"") + c.in + "\""));
    }
  }
}

TEST_F(WorkingDirTest, ResolvePathConfinesToTheWorkingDirectory) {
  // The temporary directory may itself be reached through a link, so the wanted paths start from
  // its canonical form; the results are link-resolved and would otherwise not compare equal.
  const std::string real_work = fs::canonical(work_).string();
  // The accepted rows include a path that does not exist yet, since writing needs one, and an
  // absolute path that lies inside. Among the refused, "escape/not/yet" is missing too, but the
  // link before the missing part already leads out. "@/../x" is quoted as "../x", the form after
  // expansion.
  struct Case {
    std::string in;
    std::string want;  // resolved path, or the error text
    bool ok;
  } cases[] = {
      {"in.txt", real_work + "/in.txt", true},
      {"@/", real_work, true},
      {"new/dir/file.txt", real_work + "/new/dir/file.txt", true},
      {"@lib/b", real_work + "/.vorn/modules/lib/b", true},
      {"lib-link/b", real_work + "/.vorn/modules/lib/b", true},
      {work_.string() + "/in.txt", real_work + "/in.txt", true},
      {"../outside/secret", "path \"../outside/secret\" must be within the current working directory", false},
      {"@/../x", "path \"../x\" must be within the current working directory", false},
      {"escape/secret", "path \"escape/secret\" must be within the current working directory", false},
      {"escape/not/yet", "path \"escape/not/yet\" must be within the current working directory", false},
      {outside_.string() + "/secret", "path \"" + outside_.string() + "/secret\" must be within the current working directory", false},
      {"@", "invalid module reference \"@\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.ok) {
      EXPECT_THAT(ResolvePath(ctx_, c.in), HasValue(c.want));
    } else {
      EXPECT_THAT(ResolvePath(ctx_, c.in), ErrorIs(c.want));
    }
  }
  // Callers tell this refusal from other failures by its identity and not by its text, so the
  // wrapped cause must still be found.
  const auto outside = ResolvePath(ctx_, "escape/secret");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Is(ErrPathOutside()));
  EXPECT_THAT(ResolvePathWithin(ctx_, "b", (work_ / ".vorn/modules/lib").string()),
              HasValue(real_work + "/.vorn/modules/lib/b"));
  // A base outside the working directory does not widen it; the message quotes the path as
  // given (alias expanded), not the joined one.
  EXPECT_THAT(ResolvePathWithin(ctx_, "secret", outside_.string()),
              ErrorIs("path \"secret\" must be within the current working directory"));
  // An absolute path ignores the base, so even a base outside does no harm to a path that is
  // itself inside.
  EXPECT_THAT(ResolvePathWithin(ctx_, (work_ / "in.txt").string(), outside_.string()),
              HasValue(real_work + "/in.txt"));
}

TEST_F(WorkingDirTest, ReadAndWriteWithin) {
  EXPECT_THAT(ReadFileWithin(ctx_, "in.txt"), HasValue(std::string("inside")));
  EXPECT_THAT(ReadFileWithin(ctx_, "escape/secret"),
              ErrorIs("path \"escape/secret\" must be within the current working directory"));
  EXPECT_FALSE(ReadFileWithin(ctx_, "@/"));  // a directory: the system's error

  // Under this mask a plain creation with 0644 would give 0600. The check for 0644 below therefore
  // shows that the mode is set exactly, whatever the process's mask is.
  const mode_t old_mask = ::umask(077);
  EXPECT_THAT(WriteFileWithin(ctx_, "new/deep/out.txt", "data", 0644), IsOk());
  ::umask(old_mask);
  EXPECT_THAT(ReadFileWithin(ctx_, "new/deep/out.txt"), HasValue(std::string("data")));
  struct stat st {};
  ASSERT_EQ(::stat((work_ / "new/deep/out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The message quotes "@/" as it was given, not the expanded ".", unlike the refusals of paths
  // that lead out.
  EXPECT_THAT(WriteFileWithin(ctx_, "@/", "x", 0644), ErrorIs("path \"@/\" is the working directory"));
  EXPECT_THAT(WriteFileWithin(ctx_, "escape/planted", "x", 0644),
              ErrorContains("must be within the current working directory"));
  // Looks at the real directory, because an error alone would not show that nothing had been
  // created before it was returned.
  EXPECT_FALSE(fs::exists(outside_ / "planted"));
  // Nothing but the target is left behind.
  for (const auto& entry : fs::directory_iterator(work_ / "new/deep")) {
    // The temporary file of an atomic write is made in the target's directory, so a leftover would
    // show up here under a second name.
    EXPECT_EQ(entry.path().filename(), "out.txt");
  }
}

// The working directory of the first cases is never created, so resolving the root fails before
// the path itself matters. Reading and writing report the same text as ResolvePath, with no prefix
// of their own, because they resolve first. The last case has a regular file in the place of a
// directory, which is not the same as a missing element and so is an error.
TEST_F(WorkingDirTest, ResolutionFailuresAreWrapped) {
  const std::string gone = (root_ / "gone").string();
  const Context missing = WithWorkingDirectory(on_disk_, gone);
  const std::string root_error = "resolve root: lstat " + gone + ": no such file or directory";
  EXPECT_THAT(ResolvePath(missing, "a.txt"), ErrorIs("resolve path \"a.txt\": " + root_error));
  // The quoted path is the alias-expanded one.
  EXPECT_THAT(ResolvePath(missing, "@lib/x"),
              ErrorIs("resolve path \".vorn/modules/lib/x\": " + root_error));
  EXPECT_THAT(ReadFileWithin(missing, "a.txt"), ErrorIs("resolve path \"a.txt\": " + root_error));
  EXPECT_THAT(WriteFileWithin(missing, "a.txt", "x", 0644),
              ErrorIs("resolve path \"a.txt\": " + root_error));
  // A failure other than a missing element is passed on inside the same wrapping.
  EXPECT_THAT(ResolvePath(ctx_, "in.txt/x"),
              ErrorIs("resolve path \"in.txt/x\": lstat " + work_.string() +
                      "/in.txt/x: not a directory"));
}

TEST_F(WorkingDirTest, ExistsWithin) {
  const std::string real_work = fs::canonical(work_).string();
  fs::create_directories(work_ / "real");
  std::ofstream(work_ / "real/dev.env") << "A=1";
  // Absolute link targets need their own cases: one that points back inside must be followed, and
  // one whose inside target is missing must count as absent and not as an error.
  fs::create_symlink(real_work + "/real/dev.env", work_ / "abs-in");
  fs::create_symlink(real_work + "/real/not-yet", work_ / "abs-dangling");
  fs::create_symlink("missing", work_ / "dangling");
  // The target is missing as well as outside. Answering false would already say something about
  // the outside directory, so a refusal is wanted.
  fs::create_symlink("../outside/missing", work_ / "dangling-out");
  // A row with an error text is checked for that failure alone, and its `want` is ignored.
  struct Case {
    std::string in;
    bool want = false;
    std::string error;  // when not empty, the wanted failure
  } cases[] = {
      {"in.txt", true},
      {"real", true},
      {"@/", true},
      {"@lib/b", true},
      {"lib-link/b", true},
      {"abs-in", true},
      {work_.string() + "/in.txt", true},
      {"missing.txt", false},
      {"new/dir/file", false},
      {"dangling", false},
      {"abs-dangling", false},
      {"escape/secret", false,
       "path \"escape/secret\" must be within the current working directory"},
      {"escape/missing", false,
       "path \"escape/missing\" must be within the current working directory"},
      {"../outside/secret", false,
       "path \"../outside/secret\" must be within the current working directory"},
      // Resolved inside (a missing target is kept as named), refused when it is opened.
      {"dangling-out", false,
       "path \"dangling-out\" must be within the current working directory"},
      {"in.txt/x", false,
       "resolve path \"in.txt/x\": lstat " + work_.string() + "/in.txt/x: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.error.empty()) {
      EXPECT_THAT(ExistsWithin(ctx_, c.in), HasValue(c.want));
    } else {
      EXPECT_THAT(ExistsWithin(ctx_, c.in), ErrorIs(c.error));
    }
  }
}

TEST_F(WorkingDirTest, ExistsWithinNeverReportsAFileOutside) {
  // "d" is swapped again and again, atomically, between a real directory inside and a link
  // to the outside directory, which alone holds "only-outside". Resolving "d/only-outside"
  // and then asking for it by its absolute path would find the outside file whenever the swap
  // falls between the two.
  fs::create_directories(work_ / "d");
  // "f" exists only in the real directory and "only-outside" only behind the link, so each name
  // tells which of the two "d" stood for.
  std::ofstream(work_ / "d/f") << "inside";
  std::ofstream(outside_ / "only-outside") << "outside";
  fs::create_directory_symlink(outside_, work_ / "other");
  // RENAME_EXCHANGE swaps both names in one step, so "d" exists at every moment and an absent
  // result cannot come from a gap between two renames. If an assertion returns early, the
  // destructor of the jthread asks the loop to stop and joins it before the fixture is torn down.
  std::jthread swapper([&](std::stop_token stop) {
    const std::string d = (work_ / "d").string();
    const std::string other = (work_ / "other").string();
    while (!stop.stop_requested()) {
      ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    }
  });
  const std::string refusal =
      "path \"d/only-outside\" must be within the current working directory";
  // Counts of the outcomes seen. Without them the test would also pass if the swap never took
  // effect and only one state of "d" was ever met.
  int absent = 0;
  int refused = 0;
  int found_inside = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Makes at least 1000 runs, and goes on past that while no absent result or no refusal has been
  // seen; the deadline of 20 seconds bounds both. With 1000 runs done and `refused` still 0, for
  // example, the loop continues.
  for (int i = 0; (i < 1000 || absent == 0 || refused == 0) &&
                  std::chrono::steady_clock::now() < deadline;
       ++i) {
    const Expected<bool> outside = ExistsWithin(ctx_, "d/only-outside");
    if (outside) {
      ASSERT_FALSE(*outside) << "reported a file that exists only outside, run " << i;
      ++absent;
    } else {
      // The link may be noticed while resolving or only while opening; both must give the same
      // message and the same wrapped cause.
      ASSERT_EQ(outside.error().message(), refusal);
      ASSERT_TRUE(outside.error().Is(ErrPathOutside()));
      ++refused;
    }
    // A single run is not asserted, since a failure is a correct answer while "d" is the link.
    // Only the successes are counted, to show that the swapping does not hide files that really
    // are inside.
    const Expected<bool> inside = ExistsWithin(ctx_, "d/f");
    if (inside && *inside) ++found_inside;
  }
  swapper.request_stop();
  swapper.join();
  EXPECT_GT(absent, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(found_inside, 0);
}

// The process's working directory cannot be read once it is removed: every confined
// operation says so. Run in a child process, which may change its directory.
TEST(WorkingDirectoryDeathTest, UnreadableWorkingDirectory) {
  // In this style the child process runs the test binary again up to the death test instead of
  // continuing from a fork. It therefore makes a temporary directory of its own, which is why it
  // has to remove that directory itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedTempDir temp{"vorn-wd-gone"};
  const std::string doomed = temp.path() + "/doomed";
  auto child = [&] {
    fs::create_directory(doomed);
    // The child leaves nothing behind: _Exit skips the temporary directory's clean-up.
    if (::chdir(doomed.c_str()) != 0 || ::rmdir(doomed.c_str()) != 0 ||
        ::rmdir(temp.path().c_str()) != 0) {
      // Code 2 means the setup failed and 3, below, that an operation succeeded against
      // expectation, so a wrong exit code tells which happened.
      std::_Exit(2);
    }
    const auto disk = testing::OpenDisk();
    const Context ctx = WithFileSystem(Context::Background(), *disk);
    const auto resolved = ResolvePath(ctx, "x");
    // The absolute base does not help: the working directory is still needed as the limit to
    // confine to, so this fails like the others.
    const auto within = ResolvePathWithin(ctx, "x", "/");
    const auto read = ReadFileWithin(ctx, "x");
    const Status written = WriteFileWithin(ctx, "x", "data", 0644);
    if (resolved || within || read || written) std::_Exit(3);
    std::fprintf(stderr, "%s|%s|%s|%s", resolved.error().message().c_str(),
                 within.error().message().c_str(), read.error().message().c_str(),
                 written.error().message().c_str());
    std::_Exit(0);
  };
  // The failure comes before any path is resolved, so there is no "resolve path" prefix. The bars
  // between the messages are escaped below because the expectation is a regular expression, where
  // a bare bar would mean "or".
  const std::string want = "get working directory: getwd: no such file or directory";
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "^" + want + "\\|" + want + "\\|" + want + "\\|" + want + "$");
}

// Everything goes through the context's file system: with a fake one, nothing of the real disk
// is looked at, and the paths in messages are the absolute ones all the same.
TEST(WorkingDirOnFake, ReadsWritesAndStatsThroughTheContextsFileSystem) {
  // Rooted at "/", with files added under names without the leading slash: "proj/in.txt" here is
  // "/proj/in.txt" to the context.
  vfs::FakeFileSystem disk("/");
  disk.AddFile("proj/in.txt", "inside");
  disk.AddFile("proj/.vorn/modules/lib/b", "module b");
  disk.AddSpecialFile("proj/fifo");
  const Context ctx = WithWorkingDirectory(WithFileSystem(Context::Background(), disk), "/proj");
  EXPECT_THAT(ReadFileWithin(ctx, "in.txt"), HasValue(std::string("inside")));
  EXPECT_THAT(ReadFileWithin(ctx, "@lib/b"), HasValue(std::string("module b")));
  // "inside" has 6 bytes, over the limit of 3. The message names the file relative to the working
  // directory.
  EXPECT_THAT(ReadFileWithin(ctx, "in.txt", 3),
              ErrorIs("read in.txt: file too large (over 3 bytes)"));
  EXPECT_THAT(ReadFileWithin(ctx, "../etc/passwd"),
              ErrorIs("path \"../etc/passwd\" must be within the current working directory"));
  EXPECT_THAT(WriteFileWithin(ctx, "out/new.txt", "data", 0600), IsOk());
  EXPECT_EQ(disk.contents("proj/out/new.txt"), "data");
  EXPECT_THAT(ExistsWithin(ctx, "out/new.txt"), HasValue(true));
  EXPECT_THAT(ExistsWithin(ctx, "missing"), HasValue(false));
  EXPECT_THAT(ExistsWithin(ctx, "in.txt/x"),
              ErrorIs("resolve path \"in.txt/x\": lstat /proj/in.txt/x: not a directory"));
  // The second "in.txt" is the read that hit the size limit. The refused "../etc/passwd" is
  // missing from the list, which shows that it was turned down before any file was read, and the
  // existence checks add no entry either.
  EXPECT_EQ(disk.files_read(), (std::vector<std::string>{"proj/in.txt", "proj/.vorn/modules/lib/b",
                                                         "proj/in.txt"}));
  // Without a file system the call must fail and not fall back to the real disk.
  EXPECT_THAT(ResolvePath(WithWorkingDirectory(Context::Background(), "/proj"), "in.txt"),
              ErrorIs("no file system in the context"));
}

// No tree is set up, as the cases are bare strings. A path equal to the checkout directory gives
// "", because it must lie below one. In "/p/.vorn/modules/a/.vorn/modules/s.vorn" the inner
// modules directory holds the file directly and so does not count, which leaves the outer "a".
TEST(DetectModuleRoot, FindsTheCheckoutDirectory) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {".vorn/modules/lib/a/b.txt", ".vorn/modules/lib"},
      {"/p/.vorn/modules/lib/x/y/z.go", "/p/.vorn/modules/lib"},
      {".vorn/modules/lib", ""},
      // The innermost module wins; a file directly inside .vorn/modules is in none.
      {"/p/.vorn/modules/shop/scripts/seed.vorn", "/p/.vorn/modules/shop"},
      {"/p/.vorn/modules/a/.vorn/modules/b/s.vorn", "/p/.vorn/modules/a/.vorn/modules/b"},
      {"/p/.vorn/modules/a/.vorn/modules/s.vorn", "/p/.vorn/modules/a"},
      {"/p/.vorn/modules/s.vorn", ""},
      {"/p/vorn/modules/x/s.vorn", ""},
      {"src/main.go", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DetectModuleRoot(c.in), c.want);
  }
}

// The override comes back as it was given, with "/x" not created beforehand.
TEST(WorkingDirectory, OverrideOrProcess) {
  EXPECT_THAT(WorkingDirectory(WithWorkingDirectory(Context::Background(), "/x")),
              HasValue(std::string("/x")));
  EXPECT_THAT(WorkingDirectory(Context::Background()), HasValue(fs::current_path().string()));
}

}  // namespace
}  // namespace vorn::terminal
