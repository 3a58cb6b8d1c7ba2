/*
 * Packs and encrypts small file trees, decrypts them again on the real disk, and compares the
 * files, modes or error text that result. A test gets its encrypted file either from a selection
 * in the fixture's tree or from TarGz and EncryptPlain, which wrap hand-made tar members in a
 * valid encrypted file, so that a failure comes from the tar, gzip or extraction step and not from
 * authentication. FilesIn turns a destination into sorted "path=content" strings for comparison.
 * Everything the tests write, $TMPDIR included, lies below one scoped directory, and that is what
 * lets TearDown find a forgotten temporary file wherever it was made.
 */
#include "app/filecrypto/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/filecrypto/stream.h"
#include "platform/archive/tar.h"
#include "platform/compress/gzip.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "platform/outside/testing/fake_outside.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::filecrypto {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// 20 bytes, above the 12-byte minimum. Table rows with an empty password field fall back to it.
constexpr std::string_view kPassword = "twelve bytes or more";

// The real disk, a fresh tree and a temporary directory of the test's own ($TMPDIR):
//   top.txt
//   proj/a.txt  proj/empty/  proj/skip/x.txt  proj/sub/b.log  proj/sub/c.txt
//   proj/sub/deep/d.log
//   dup/one/same.txt  dup/two/same.txt
//   links/ok.txt  links/l -> ok.txt
//   fifo/p (a FIFO)
class ArchiveTest : public ::testing::Test {
 protected:
  // The disk is opened at "/", so that the tests can hand in absolute paths. disk_ must be filled
  // before world_ is built, because world_ is given *disk_.
  void SetUp() override {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    world_ = std::make_unique<outside::Outside>(outside::Outside{
        *disk_, fake_.clock, fake_.launcher, fake_.http, random_, fake_.in, fake_.out,
        fake_.err, fake_.env, fake_.console, 1, std::nullopt});
    // The directory has to lie below dir_: ExpectNoTemporaries walks dir_ and would miss private
    // files made in the system's own temporary directory.
    stdfs::create_directories(Tmp());
    fake_.env.set("TMPDIR", Tmp());
    Write("top.txt", "top");
    Write("proj/a.txt", "alpha");
    stdfs::create_directories(R() + "/proj/empty");
    Write("proj/skip/x.txt", "x");
    Write("proj/sub/b.log", "log b");
    Write("proj/sub/c.txt", "c");
    Write("proj/sub/deep/d.log", "log d");
    Write("dup/one/same.txt", "one");
    Write("dup/two/same.txt", "two");
    Write("links/ok.txt", "ok");
    // The target is relative to the link's own directory, so links/l resolves to links/ok.txt. The
    // selection tests rely on the link being valid: it is refused for being a link, not for
    // leading nowhere.
    ASSERT_EQ(::symlink("ok.txt", (R() + "/links/l").c_str()), 0);
    stdfs::create_directories(R() + "/fifo");
    ASSERT_EQ(::mkfifo((R() + "/fifo/p").c_str(), 0644), 0);
  }
  // Runs after each test, also one that stopped at a failed ASSERT, and while dir_ still exists,
  // since members are destroyed later.
  void TearDown() override { ExpectNoTemporaries(); }

  // The tree's root, and the temporary directory beside it.
  std::string R() const { return dir_.path() + "/root"; }
  std::string Tmp() const { return dir_.path() + "/tmp"; }
  void Write(const std::string& name, std::string_view content) {
    vorn::testing::WriteFile(R() + "/" + name, content);
  }

  // No private file of ours outlived the operation, here or in the temporary directory.
  void ExpectNoTemporaries() {
    // The iterator does not follow links to directories, and just the names are looked at, so the
    // FIFO in the tree is never opened, which could block.
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("vorn-archive-") || name.starts_with("vorn-plain-") ||
                   name.starts_with(".vorn-crypt-"))
          << entry.path();
    }
  }

  // `output` is joined to `root` when there is one, so callers pass a relative path with a root
  // and an absolute path without. The password is fixed; a test that needs another calls
  // EncryptInContext itself.
  Status EncryptFiles(std::string_view root, std::vector<std::string> entries,
                      std::string_view output, std::vector<std::string> excludes = {}) {
    return EncryptInContext(Context::Background(), *world_, root, entries, output, excludes,
                            kPassword);
  }
  // The destination's regular files, relative and sorted, with their contents.
  std::vector<std::string> FilesIn(const std::string& dest) {
    std::vector<std::string> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(dest)) {
      // Directories are left out, so an empty one does not show in the result. The check follows
      // links: a link to a regular file would be listed with the target's content, while a
      // dangling link or a link to a directory is skipped.
      if (!entry.is_regular_file()) continue;
      out.push_back(stdfs::relative(entry.path(), dest).string() + "=" +
                    vorn::testing::ReadFile(entry.path()));
    }
    // The iterator's order is unspecified, so expected lists must be written in the byte order of
    // the whole "path=content" strings, not in archive order: "a/6=6" comes before "a/b/3=3".
    std::sort(out.begin(), out.end());
    return out;
  }
  // Empties the directory when the name was used before, so the cases of one test can all use
  // "dest" without seeing each other's files. The path is beside the tree, never inside a
  // selection.
  std::string FreshDir(const std::string& name) {
    const std::string path = dir_.path() + "/" + name;
    stdfs::remove_all(path);
    stdfs::create_directories(path);
    return path;
  }

  // Declared first and so destroyed last: the tree is removed after the world and the disk that
  // work on it are gone.
  vorn::testing::ScopedTempDir dir_{"filecrypto"};
  std::unique_ptr<fs::FileSystem> disk_;
  outside::testing::FakeOutside fake_;
  crypto::SystemRandom random_;
  std::unique_ptr<outside::Outside> world_;
};

TEST_F(ArchiveTest, SelectionsPackTheFilesTheyName) {
  // Beside the tree and not in it, so no case trips over the rule that the output cannot be an
  // input.
  const std::string out = dir_.path() + "/out.vornenc";
  const struct {
    std::string name;
    std::string root;
    std::vector<std::string> entries;
    std::vector<std::string> excludes;
    std::vector<std::string> want;
  } kCases[] = {
      {"a directory, depth first in lexical order", R(), {" proj "}, {},
       {"proj/a.txt=alpha", "proj/skip/x.txt=x", "proj/sub/b.log=log b", "proj/sub/c.txt=c",
        "proj/sub/deep/d.log=log d"}},
      {"*.log at any depth", R(), {"proj"}, {"*.log"},
       {"proj/a.txt=alpha", "proj/skip/x.txt=x", "proj/sub/c.txt=c"}},
      {"an excluded directory", R(), {"proj"}, {"skip", "proj/sub/deep"},
       {"proj/a.txt=alpha", "proj/sub/b.log=log b", "proj/sub/c.txt=c"}},
      {"one absolute input", "", {R() + "/proj/a.txt"}, {}, {"a.txt=alpha"}},
      {"an absolute directory without a root", "", {R() + "/proj/sub"}, {},
       {"b.log=log b", "c.txt=c", "d.log=log d"}},
      {"an entry climbing out of the root", R() + "/proj", {"../top.txt"}, {}, {"top.txt=top"}},
      {"a file and a file beside it", R(), {"dup/one/same.txt", "proj/a.txt"}, {},
       {"dup/one/same.txt=one", "proj/a.txt=alpha"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The output is taken relative to the root.
    const std::string output = c.root.empty() ? out : stdfs::relative(out, c.root).string();
    // With a root the output climbs out of it: "../out.vornenc" for the tree's root,
    // "../../out.vornenc" for proj. Both name the same file as `out`, which each case overwrites
    // and the decryption below reads.
    ASSERT_THAT(EncryptFiles(c.root, c.entries, output, c.excludes), IsOk());
    // Decryption runs without force, so a file left by the previous case would make this one fail.
    const std::string dest = FreshDir("dest");
    ASSERT_THAT(DecryptContext(Context::Background(), *world_, out, dest, kPassword, false),
                IsOk());
    EXPECT_THAT(FilesIn(dest), ElementsAreArray(c.want));
    // Checked inside the loop as well as in TearDown, so that the trace names the case that left a
    // file.
    ExpectNoTemporaries();
  }
}

TEST_F(ArchiveTest, SelectionFailuresLeaveTheOutputAsItWas) {
  // The output sits inside proj on purpose: selecting proj without an exclusion then meets it as
  // an input. Rows that walk proj for another reason exclude "*.vornenc" or everything to get past
  // that refusal.
  const std::string out = R() + "/proj/out.vornenc";
  vorn::testing::WriteFile(out, "old output");
  const struct {
    std::string name;
    std::string root;
    std::vector<std::string> entries;
    std::vector<std::string> excludes;
    // Empty means kPassword. The one row that sets it uses 11 bytes, one below the minimum.
    std::string password;
    // The expected text tells similar cases apart: a directory whose files are all excluded is
    // reported by name, while a file given directly and excluded gives the same message as no
    // inputs at all. An absolute entry below a root is still joined to it, so the root appears
    // twice in that path.
    std::string want;
  } kCases[] = {
      {"a short password", R(), {"proj"}, {}, "eleven byte", "password must contain at least 12 bytes"},
      {"an empty entry", R(), {"proj/a.txt", " \t"}, {}, "", "--files contains an empty path"},
      {"a missing entry", R(), {"nope"}, {}, "",
       "stat nope: lstat " + R() + "/nope: no such file or directory"},
      {"an absolute entry below a root", R(), {R() + "/top.txt"}, {}, "",
       "stat " + R() + "/top.txt: lstat " + R() + R() + "/top.txt: no such file or directory"},
      {"the output inside an input directory", R(), {"proj"}, {}, "",
       "output file cannot also be an input"},
      {"the same file twice", R(), {"proj/a.txt", "proj"}, {"*.vornenc"}, "",
       "unsafe or duplicate archive path \"proj/a.txt\""},
      {"two absolute inputs of one name", "", {R() + "/dup/one/same.txt", R() + "/dup/two/same.txt"},
       {}, "", "unsafe or duplicate archive path \"same.txt\""},
      {"two files of one name below an absolute directory", "", {R() + "/dup"}, {}, "",
       "unsafe or duplicate archive path \"same.txt\""},
      {"a link in a walked directory", R(), {"links"}, {}, "", "links/l is a symbolic link"},
      {"an excluded link", R(), {"links"}, {"l"}, "", "links/l is a symbolic link"},
      {"a FIFO in a walked directory", R(), {"fifo"}, {}, "", "fifo/p is not a regular file"},
      {"a FIFO given directly", R(), {"fifo/p"}, {}, "", "fifo/p is not a regular file"},
      {"a link given directly", R(), {"links/l"}, {}, "", "links/l is not a regular file"},
      {"an empty directory", R(), {"proj/empty"}, {}, "", "proj/empty contains no files to encrypt"},
      {"a directory whose files are all excluded", R(), {"proj"}, {"*"}, "",
       "proj contains no files to encrypt"},
      {"every input excluded", R(), {"proj/a.txt"}, {"a.txt"}, "", "every input was excluded"},
      {"no inputs", R(), {}, {}, "", "every input was excluded"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both forms name the file `out`; the relative one is joined to the root.
    const std::string output = c.root.empty() ? out : "proj/out.vornenc";
    EXPECT_THAT(EncryptInContext(Context::Background(), *world_, c.root, c.entries, output,
                                 c.excludes, c.password.empty() ? kPassword : c.password),
                ErrorIs(c.want));
    // Since each failure must leave the old content, every case starts from the same existing
    // output and the file needs no rewriting in between.
    EXPECT_EQ(vorn::testing::ReadFile(out), "old output");
    ExpectNoTemporaries();
  }
  // The output of an earlier run inside the directory is fine once excluded.
  ASSERT_THAT(EncryptFiles(R(), {"proj"}, "proj/out.vornenc", {"*.vornenc"}), IsOk());
  // The successful run replaces "old output", which shows that the existing file was no obstacle
  // in the cases above.
  EXPECT_TRUE(vorn::testing::ReadFile(out).starts_with("VORNENC1"));
}

TEST_F(ArchiveTest, EncryptMakesTheOutputDirectoryAndNamesAbsoluteMembersByTheirLastElement) {
  const std::string out = dir_.path() + "/new/dir/backup.vornbackup";
  const std::vector<std::string> entries = {R() + "/top.txt", R() + "/proj/a.txt"};
  ASSERT_THAT(Encrypt(*world_, entries, out, kPassword), IsOk());
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() + "/new/dir").c_str(), &st), 0);
  // Tests that group and others have no access instead of comparing the full mode, so the result
  // holds under any umask. Just the innermost of the two created directories is looked at.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string dest = FreshDir("dest");
  ASSERT_THAT(DecryptContext(Context::Background(), *world_, out, dest, kPassword, false), IsOk());
  EXPECT_THAT(FilesIn(dest), ElementsAreArray({"a.txt=alpha", "top.txt=top"}));
}

// A plain content built by hand, encrypted with the stream writer into `path`.
struct Member {
  // TarGz writes the header as it is given and does not derive the size from `data`. File keeps
  // the two equal; Special has no data and leaves the size at its default.
  archive::TarHeader header;
  std::string data;
};
std::string TarGz(const std::vector<Member>& members, std::size_t cut_tar_at = std::string::npos) {
  std::string tar;
  StringWriter tar_sink(tar);
  archive::TarWriter writer(tar_sink);
  for (const Member& m : members) {
    EXPECT_THAT(writer.WriteHeader(m.header), IsOk());
    EXPECT_THAT(writer.Write(m.data), IsOk());
  }
  EXPECT_THAT(writer.Close(), IsOk());
  // The cut is made after the tar is complete and before it is compressed, so the gzip stream
  // stays valid and the damage is first seen by the tar reader. A cut at 512 + 100 keeps the one
  // header block and 100 bytes of the member's data.
  if (cut_tar_at != std::string::npos) tar.resize(cut_tar_at);
  return *compress::Gzip(tar);
}
// Authenticates whatever bytes it is given, which is how malformed archives get past the tag check
// and reach extraction. The result goes to a file because ASSERT_THAT needs a function returning
// void; a failure there ends this helper, not the calling test.
void EncryptPlain(const std::string& plain, const std::string& path) {
  StringReader source(plain);
  std::string file;
  StringWriter sink(file);
  crypto::SystemRandom random;
  ASSERT_THAT(encryptStream(Context::Background(), source, sink, kPassword, random), IsOk());
  vorn::testing::WriteFile(path, file);
}
Member File(std::string name, std::string data, std::int64_t mode = 0644) {
  Member m;
  m.header.name = std::move(name);
  // Must be read before `data` is moved from below; afterwards the size could be 0 and the header
  // would not match the content.
  m.header.size = static_cast<std::int64_t>(data.size());
  m.header.mode = mode;
  m.data = std::move(data);
  return m;
}
// `type` is the tar type flag. Links carry their target in the header, so no data follows and
// TarGz writes an empty string.
Member Special(std::string name, char type, std::string link = "") {
  Member m;
  m.header.name = std::move(name);
  m.header.type = type;
  m.header.link_name = std::move(link);
  return m;
}

TEST_F(ArchiveTest, HostileMembersAreRefusedAndLeaveNothing) {
  const std::string outside_dir = FreshDir("elsewhere");
  const struct {
    std::string name;
    std::vector<Member> members;
    std::string want;
    // What remains after the refusal. Members before the refused one stay extracted: with ok.txt
    // ahead of "../x", ok.txt is still there.
    std::vector<std::string> left;
  } kCases[] = {
      {"climbing out", {File("ok.txt", "ok"), File("../x", "x")},
       "archive contains unsafe path \"../x\"", {"ok.txt=ok"}},
      {"climbing out inside", {File("a/../../x", "x")}, "archive contains unsafe path \"a/../../x\"", {}},
      {"the destination itself", {File(".", "x")}, "archive contains unsafe path \".\"", {}},
      {"the destination through a/..", {File("a/..", "x")}, "archive contains unsafe path \"a/..\"", {}},
      {"a directory", {Special("d/", archive::kTypeDir)}, "archive contains unsupported entry \"d/\"", {}},
      {"a symbolic link", {Special("l", archive::kTypeSymlink, "/etc/passwd")},
       "archive contains unsupported entry \"l\"", {}},
      {"a hard link", {Special("h", archive::kTypeLink, "ok.txt")},
       "archive contains unsupported entry \"h\"", {}},
      {"through a link to outside", {File("out/x", "x")},
       "\"out/x\": path is outside the allowed directory", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dest = FreshDir("dest");
    // Every case gets the link, though a single one goes through it. It does not disturb the
    // expected lists, because FilesIn neither lists a link to a directory nor descends into it.
    ASSERT_EQ(::symlink(outside_dir.c_str(), (dest + "/out").c_str()), 0);
    const std::string path = dir_.path() + "/hostile.vornenc";
    EncryptPlain(TarGz(c.members), path);
    const Status got = DecryptContext(Context::Background(), *world_, path, dest, kPassword, false);
    ASSERT_FALSE(got);
    // A substring is enough here, since the row that goes through the link gives just the end of a
    // message that the disk may begin with words of its own.
    EXPECT_THAT(got.error().message(), ::testing::HasSubstr(c.want));
    EXPECT_THAT(FilesIn(dest), ElementsAreArray(c.left));
    // Looks at the link's target directly, as a file written through the link would not show in
    // FilesIn.
    EXPECT_TRUE(stdfs::is_empty(outside_dir));
    ExpectNoTemporaries();
  }
}

TEST_F(ArchiveTest, ExtractionPlacesMembersAndHonoursForce) {
  const std::string path = dir_.path() + "/plain.vornenc";
  // The umask can be read only by setting it, so a value is set and the old one put back at once.
  // The mode checks need it because the system removes its bits from a new file's mode.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  {
    SCOPED_TRACE("an absolute name lands below the destination, modes kept");
    const std::string dest = FreshDir("dest");
    EncryptPlain(TarGz({File("/etc/x", "x"), File("zero", "0", 0), File("run", "r", 04755)}), path);
    ASSERT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false), IsOk());
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"etc/x=x", "run=r", "zero=0"}));
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/zero").c_str(), &st), 0);
    // A member of mode 0 comes out as 0600, so its owner can still read it. Comparing under 07777
    // also covers the set-id bits: 04755 must arrive as 0755, or as 0700 under a umask of 077.
    EXPECT_EQ(st.st_mode & 07777, 0600u & ~mask);
    ASSERT_EQ(::stat((dest + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u & ~mask);
  }
  {
    SCOPED_TRACE("two members of one name");
    EncryptPlain(TarGz({File("same.txt", "first"), File("same.txt", "second")}), path);
    const std::string dest = FreshDir("dest");
    // The name is taken by the archive's own first member, as the destination started empty. With
    // force, below, both members are written in turn and the later one wins.
    EXPECT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                ErrorIs("refusing to overwrite same.txt (use --force)"));
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"same.txt=first"}));
    ASSERT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, true), IsOk());
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"same.txt=second"}));
  }
  {
    SCOPED_TRACE("a name that exists as a directory or a link");
    const std::string dest = FreshDir("dest");
    stdfs::create_directories(dest + "/taken");
    // The target does not exist, so a lookup that follows links would call the name free. The
    // refusal has to come from the link itself.
    ASSERT_EQ(::symlink("nowhere", (dest + "/dangling").c_str()), 0);
    for (const std::string name : {"taken", "dangling"}) {
      EncryptPlain(TarGz({File(name, "x")}), path);
      EXPECT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                  ErrorIs("refusing to overwrite " + name + " (use --force)"));
    }
  }
  {
    SCOPED_TRACE("a member shorter than its header");
    const std::string dest = FreshDir("dest");
    EncryptPlain(TarGz({File("short.txt", std::string(1000, 's'))}, 512 + 100), path);
    const Status got = DecryptContext(Context::Background(), *world_, path, dest, kPassword, false);
    ASSERT_FALSE(got);
    // Looks for the error in the cause chain, so words added around it on the way up do not
    // matter.
    EXPECT_TRUE(got.error().Is(ErrUnexpectedEof())) << got.error().message();
    // The 100 bytes that could be read must not remain, neither under the final name nor under a
    // temporary one, which FilesIn would list too.
    EXPECT_THAT(FilesIn(dest), IsEmpty());
  }
  {
    SCOPED_TRACE("a broken gzip trailer fails after the members are out");
    const std::string dest = FreshDir("dest");
    std::string plain = TarGz({File("a.txt", "alpha")});
    // A gzip stream ends with a 4-byte CRC and a 4-byte length, so this is the first byte of the
    // CRC. Flipping one bit is certain to make it wrong while the compressed data stays intact.
    plain[plain.size() - 8] = static_cast<char>(plain[plain.size() - 8] ^ 1);
    EncryptPlain(plain, path);
    EXPECT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                ErrorIs("gzip: invalid checksum"));
    // The member stays because it is extracted before the trailer is reached. The error arises
    // when the rest of the stream is read to its end.
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"a.txt=alpha"}));
  }
  {
    SCOPED_TRACE("a plain content that is no gzip stream");
    const std::string dest = FreshDir("dest");
    EncryptPlain("not compressed at all", path);
    EXPECT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                ErrorIs("open compressed archive: gzip: invalid header"));
  }
}

// Beside the output and beside an extracted file, ".vorn-crypt-" files a killed run left: the
// stale ones (untouched for over 10 minutes on the run's clock) go, a fresh one, which may be
// a live run's, stays, as does a name that is not a temporary one.
TEST_F(ArchiveTest, LeftoversOfKilledRunsGoWithTheNextRunOnceStale) {
  // Gives the file time that lies `ago` before the fake clock's now. File times and system times
  // may count from different epochs, so the distance from the real now is measured on the system
  // clock and subtracted on the file clock. The moments between the two now() calls do not matter,
  // as 1 and 11 minutes are far enough from the limit of 10.
  const auto at = [this](std::chrono::minutes ago) {
    return stdfs::file_time_type::clock::now() -
           (std::chrono::system_clock::now() - (fake_.clock.Now() - ago));
  };
  const std::string sealed = FreshDir("sealed");
  const std::string dest = FreshDir("dest");
  const std::string kStale = ".vorn-crypt-00000000000000aa";
  const std::string kFresh = ".vorn-crypt-00000000000000bb";
  // Has the prefix but not 16 hex digits after it, so it must stay although it is the oldest of
  // the three.
  const std::string kOther = ".vorn-crypt-left";
  for (const std::string& dir : {sealed, dest}) {
    for (const auto& [name, ago] : {std::pair{kStale, std::chrono::minutes(11)},
                                    std::pair{kFresh, std::chrono::minutes(1)},
                                    std::pair{kOther, std::chrono::minutes(60)}}) {
      vorn::testing::WriteFile(dir + "/" + name, "left");
      // Set after the content is written, because writing would move the time to the present.
      stdfs::last_write_time(dir + "/" + name, at(ago));
    }
  }
  // Encrypting cleans `sealed`, where the output goes, and decrypting cleans `dest`, where a.txt
  // goes; each directory is swept by its own operation.
  ASSERT_THAT(EncryptFiles("", {R() + "/proj/a.txt"}, sealed + "/out.vornenc"), IsOk());
  ASSERT_THAT(DecryptContext(Context::Background(), *world_, sealed + "/out.vornenc", dest,
                             kPassword, false),
              IsOk());
  for (const std::string& dir : {sealed, dest}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(stdfs::exists(dir + "/" + kStale));
    EXPECT_TRUE(stdfs::exists(dir + "/" + kFresh));
    EXPECT_TRUE(stdfs::exists(dir + "/" + kOther));
    // The two survivors carry the prefix that TearDown looks for, so they have to go before the
    // test ends.
    stdfs::remove(dir + "/" + kFresh);
    stdfs::remove(dir + "/" + kOther);
  }
  EXPECT_EQ(vorn::testing::ReadFile(dest + "/a.txt"), "alpha");
}

TEST_F(ArchiveTest, AWrongPasswordLeavesTheDestinationAsItWas) {
  const std::string out = R() + "/out.vornenc";
  ASSERT_THAT(EncryptFiles(R(), {"proj"}, "out.vornenc"), IsOk());
  const std::string dest = FreshDir("dest");
  vorn::testing::WriteFile(dest + "/mine.txt", "mine");
  const Status got =
      DecryptContext(Context::Background(), *world_, out, dest, "not the password", true);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrWrongPassword()));
  EXPECT_THAT(FilesIn(dest), ElementsAreArray({"mine.txt=mine"}));
}

TEST_F(ArchiveTest, MembersOfADirectoryAreWrittenThroughItAndDirectoriesComeBack) {
  const std::string path = dir_.path() + "/plain.vornenc";
  // A directory's members together, one left and come back to, and one below another.
  EncryptPlain(TarGz({File("top", "t"), File("a/1", "1"), File("a/2", "2"), File("a/b/3", "3"),
                      File("a/4", "4"), File("c/5", "5"), File("a/6", "6")}),
               path);
  const std::vector<std::string> all = {"a/1=1", "a/2=2", "a/4=4", "a/6=6",
                                        "a/b/3=3", "c/5=5", "top=t"};
  {
    SCOPED_TRACE("every member in place");
    const std::string dest = FreshDir("dest");
    ASSERT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                IsOk());
    EXPECT_THAT(FilesIn(dest), ElementsAreArray(all));
  }
  {
    SCOPED_TRACE("a name taken in the directory of the member before it");
    const std::string dest = FreshDir("dest");
    vorn::testing::WriteFile(dest + "/a/2", "mine");
    EXPECT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                ErrorIs("refusing to overwrite a/2 (use --force)"));
    // Members go out in archive order: top and a/1 are written, a/2 is refused, and a/b/3 and
    // everything after it is never reached.
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"a/1=1", "a/2=mine", "top=t"}));
    // Runs over the half-filled destination of the failed run, so force replaces the files already
    // extracted as well as the one in the way.
    ASSERT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, true),
                IsOk());
    EXPECT_THAT(FilesIn(dest), ElementsAreArray(all));
  }
  {
    SCOPED_TRACE("a name taken in a directory come back to");
    const std::string dest = FreshDir("dest");
    vorn::testing::WriteFile(dest + "/a/6", "mine");
    EXPECT_THAT(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false),
                ErrorIs("refusing to overwrite a/6 (use --force)"));
    // a/6 is the last member, so all the others are out before the refusal.
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"a/1=1", "a/2=2", "a/4=4", "a/6=mine",
                                                 "a/b/3=3", "c/5=5", "top=t"}));
  }
  {
    SCOPED_TRACE("a member below a file of the directory before");
    const std::string dest = FreshDir("dest");
    // a/1 is a regular file by the time a/1/x needs it as a directory. Just the failure and the
    // surviving a/1 are checked, not the message.
    EncryptPlain(TarGz({File("a/1", "1"), File("a/1/x", "x")}), path);
    EXPECT_FALSE(DecryptContext(Context::Background(), *world_, path, dest, kPassword, false));
    EXPECT_THAT(FilesIn(dest), ElementsAreArray({"a/1=1"}));
  }
}

// The files of testdata/one_member_archive.vornenc (encrypted with kPassword by the archive
// writer that made the whole gzip stream one member), with docs/b.md at 0640.
std::vector<std::string> OneMemberArchiveFiles() {
  std::string binary;
  // Every byte value, eight times over: 2048 bytes that show up any change made to zero bytes,
  // line ends or bytes above 127.
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 256; ++c) binary.push_back(static_cast<char>(c));
  }
  std::string pattern(1536 * 1024, '\0');
  // 251 is prime, so the pattern does not line up with power-of-two buffers: offset 1024 holds 20
  // where offset 0 holds 0, and a piece lost, repeated or swapped would change the content.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
  std::string headings;
  for (int i = 0; i < 100; ++i) headings += "# a\n";
  std::vector<std::string> files = {
      "big/pattern.bin=" + pattern, "docs/a.md=" + headings, "docs/b.md=b",
      "docs/sub/c.bin=" + binary,   "docs/z.md=last\n",     "empty=",
      "notes.txt=the archive of an earlier writer\n"};
  // Same order as FilesIn, since the two vectors are compared element by element.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(ArchiveTest, ArchivesOfOneGzipMemberStillDecryptByteForByte) {
  const std::string dest = FreshDir("dest");
  ASSERT_THAT(DecryptContext(Context::Background(), *world_,
                             std::string(VORN_SOURCE_DIR) + "/testdata/one_member_archive.vornenc",
                             dest, kPassword, false),
              IsOk());
  EXPECT_EQ(FilesIn(dest), OneMemberArchiveFiles());
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dest + "/docs/b.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST_F(ArchiveTest, ALargeSelectionIsSeveralGzipMembersAndComesBackWhole) {
  // Over two blocks of incompressible bytes and some text, so that the members are
  // compressed on several threads.
  std::string noise(2 * compress::kGzipBlockBytes + 4321, '\0');
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::uint32_t x = 7;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat quickly: the lowest byte
    // has a period of 256 and would compress well. The multiplication wraps at 32 bits, as
    // unsigned arithmetic does.
    c = static_cast<char>(x >> 24);
  }
  Write("large/noise.bin", noise);
  Write("large/text.txt", std::string(300000, 't'));
  const std::string out = R() + "/large.vornenc";
  ASSERT_THAT(EncryptFiles(R(), {"large"}, "large.vornenc"), IsOk());

  std::string plain;
  StringWriter plain_sink(plain);
  Expected<std::unique_ptr<fs::ReadableFile>> file = disk_->OpenFile(fs::DiskName(out));
  ASSERT_THAT(file, IsOk());
  // Undoes the encryption alone, so `plain` is still compressed and its gzip members can be
  // counted.
  ASSERT_THAT(decryptStream(Context::Background(), **file, plain_sink, kPassword), IsOk());
  // The length is given because the literal contains zero bytes; without it the view would end
  // after the third byte. The pattern is the gzip magic, the deflate method, no flags and a zero
  // modification time.
  const std::string_view header("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  std::size_t members = 0;
  for (std::size_t at = plain.find(header); at != std::string::npos;
       at = plain.find(header, at + 1)) {
    ++members;
  }
  // A lower bound and not an exact count: content beyond two blocks needs a third member, and the
  // header's bytes could also turn up by chance inside compressed data.
  EXPECT_GE(members, 3u);

  const std::string dest = FreshDir("dest");
  ASSERT_THAT(DecryptContext(Context::Background(), *world_, out, dest, kPassword, false), IsOk());
  // Shows that the members are joined again in the right order, since the noise has no repetition
  // that could hide a swap.
  EXPECT_EQ(vorn::testing::ReadFile(dest + "/large/noise.bin"), noise);
  EXPECT_EQ(vorn::testing::ReadFile(dest + "/large/text.txt"), std::string(300000, 't'));
}

}  // namespace
}  // namespace vorn::filecrypto
