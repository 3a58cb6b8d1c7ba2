/*
 * Snapshots are packed from real checkouts and unpacked again, and the result is judged by names,
 * modes, contents and what the store holds afterwards. Tests on the real disk go through a
 * ConfinedFileSystem opened at "/", while injected failures and the member limits run on a
 * FakeFileSystem that can fail a chosen step and lists the files created. Archives that
 * ArchiveSnapshot would not produce come from an embedded Python script, so the tests need python3
 * and tar on the machine. Failures are matched by message text, so rewording an error means
 * changing the rows that expect it.
 */
#include "scripts/sservices/orchestrator/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/gosem/hex.h"
#include "platform/process/command.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

// Gives the name under which MaterializeSnapshot files an archive. SHA-256 yields 32 bytes, hence
// 64 hexadecimal digits, and they have to be lower case because the digest pattern refuses
// capitals.
std::string Digest(std::string_view bytes) {
  const crypto::Sha256Digest sum = crypto::Sha256(bytes);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

// The standard output of a program that must succeed.
std::string RunTool(const std::string& program, std::vector<std::string> args) {
  process::PosixProcessLauncher launcher;
  process::Command command;
  command.program = program;
  command.args = std::move(args);
  // A failed run is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
  // that returns a value. The caller then gets an empty string and carries on.
  const Expected<process::Result> result = launcher.Run(Context::Background(), command);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result ? result->captured_stdout : std::string();
}

// An archive that must not be read.
class UnreadableArchive final : public ByteReader {
 public:
  [[nodiscard]] Expected<std::size_t> Read(std::span<char>) override {
    // The recorded failure marks the test even where the caller would swallow the error returned
    // below. It is not fatal, so the code under test still returns normally.
    ADD_FAILURE() << "the archive was read";
    return Fail("archive read", ErrorCode::kInternal);
  }
};

// The names of the directory's entries, sorted.
std::vector<std::string> EntryNames(const fs::FileReader& disk, std::string_view dir) {
  const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir(dir);
  EXPECT_TRUE(entries.has_value()) << (entries ? "" : entries.error().message());
  std::vector<std::string> names;
  if (entries) {
    for (const fs::DirEntry& entry : *entries) names.push_back(entry.name);
  }
  return names;
}

TEST(SnapshotPath, AppliesEveryMemberRule) {
  // The accepted rows are near misses of the rules: "..a" begins with two dots but not with "../",
  // "environment" only begins with "env", ".vorn-infra" lacks the slash that the prefix rule looks
  // for, and "herd/.vorn-infra/extra" has the directory below the root. The NUL row passes its
  // length, 8, because a string built from the bare literal would stop at the NUL and become
  // "herd/a", which is an accepted name.
  const std::pair<std::string, bool> rows[] = {
      {"herd/_model.vorn", true},
      {"tools/b.vorn", true},
      {"..a", true},
      {"environment/x.vorn", true},
      {".vorn-infra", true},
      {"herd/.vorn-infra/extra", true},
      {".vorn-infra/manifest.json", true},
      {".vorn-infra/bundle.vornenc", true},
      {".vorn-infra/schedule.json", true},
      // 1: empty or absolute.
      {"", false},
      {"/herd/a.vorn", false},
      // 2: not clean.
      {"./herd/a.vorn", false},
      {"herd//a.vorn", false},
      {"herd/./a.vorn", false},
      {"herd/../a.vorn", false},
      {"herd/", false},
      // 3: the parent.
      {".", false},
      {"..", false},
      {"../herd/a.vorn", false},
      // 4: separators and line ends.
      {"herd\\a.vorn", false},
      {std::string("herd/a\0b", 8), false},
      {"herd/a\rb", false},
      {"herd/a\nb", false},
      // 5: repository, tool and environment directories.
      {".git/config", false},
      {"herd/.git", false},
      {"herd/.vorn/x", false},
      {"herd/env/x.vorn", false},
      {"env", false},
      // 6: other files of the prepared metadata.
      {".vorn-infra/extra", false},
      {".vorn-infra/sub/manifest.json", false},
  };
  for (const auto& [name, want] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(snapshotPath(name), want);
  }
}

// Runs against the real file system, with a temporary directory for the checkouts and stores of
// each test. The umask belongs to the whole process, so SetUp and TearDown have to change and
// restore it as a pair.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The modes asserted below are those of a process with the usual mask.
    saved_umask_ = ::umask(022);
    // Both functions under test expect a disk that stands for "/", and the tests hand them
    // absolute paths below tmp_.
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    // A fatal failure here keeps the test body from running, so the bodies may dereference disk_
    // unchecked. TearDown still runs, which is why the umask is saved before this point.
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
  }
  void TearDown() override { ::umask(saved_umask_); }

  // A checkout holding the three metadata files and herd/_model.vorn.
  std::string MakeCheckout(const std::string& name) {
    const std::string dir = tmp_.path() + "/" + name;
    WriteFile(dir + "/.vorn-infra/manifest.json", R"({"stage":"prod"})");
    WriteFile(dir + "/.vorn-infra/bundle.vornenc", "VORNENC1 sealed");
    WriteFile(dir + "/.vorn-infra/schedule.json", "[]");
    WriteFile(dir + "/herd/_model.vorn", "model");
    return dir;
  }

  // Deliberately not in byte order, as "bundle" sorts before "manifest". Callers get a vector of
  // their own, which they may extend and which ArchiveSnapshot sorts in place.
  static std::vector<std::string> MetadataPaths() {
    return {".vorn-infra/manifest.json", ".vorn-infra/bundle.vornenc", ".vorn-infra/schedule.json"};
  }

  ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  mode_t saved_umask_ = 0;
};

TEST_F(SnapshotTest, ArchiveRoundTripKeepsOnlyDeclarationFiles) {
  const std::string checkout = MakeCheckout("checkout");
  // The path has 5 + 115 + 5 = 125 bytes and its last component 120. The name field of a tar
  // header holds 100 bytes, and splitting at the slash cannot bring the component below that, so
  // the archive has to carry the name by an extension.
  const std::string long_name = "herd/" + std::string(115, 'n') + ".vorn";
  ASSERT_EQ(stdfs::path(long_name).filename().string().size(), 120u);
  WriteFile(checkout + "/tools/b.vorn", "tool b");
  WriteFile(checkout + "/herd/env/x.vorn", "environment");
  WriteFile(checkout + "/.git/config", "[core]");
  WriteFile(checkout + "/.vorn-infra/extra", "extra");
  WriteFile(checkout + "/" + long_name, "long");
  // Eleven entries lead to six members: the second "tools/b.vorn" is skipped as a repeat, and four
  // names are refused by snapshotPath. "../outside.vorn" does not exist on disk, so it also shows
  // that a refused name is dropped before the file system is asked about it.
  std::vector<std::string> paths = {
      "tools/b.vorn",
      "herd/env/x.vorn",
      ".git/config",
      ".vorn-infra/schedule.json",
      long_name,
      "herd/_model.vorn",
      ".vorn-infra/extra",
      "../outside.vorn",
      ".vorn-infra/manifest.json",
      "tools/b.vorn",
      ".vorn-infra/bundle.vornenc",
  };
  const Expected<std::string> archive = ArchiveSnapshot(*disk_, checkout, paths);
  ASSERT_THAT(archive, IsOk());
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));

  // This is byte order, not alphabetical order as a person might sort it: '.' comes before the
  // letters, and '_' before the lower-case letters, which puts "herd/_model.vorn" ahead of the
  // long name.
  const std::vector<std::string> members = {
      ".vorn-infra/bundle.vornenc",
      ".vorn-infra/manifest.json",
      ".vorn-infra/schedule.json",
      "herd/_model.vorn",
      long_name,
      "tools/b.vorn",
  };
  const std::string archive_file = tmp_.path() + "/snapshot.tar.gz";
  WriteFile(archive_file, *archive);
  // The system's tar reads the archive here, so the format is judged by a second implementation
  // and not just by the reader that MaterializeSnapshot uses.
  std::istringstream listing(RunTool("tar", {"-tvzf", archive_file}));
  std::vector<std::string> listed;
  for (std::string line; std::getline(listing, line);) {
    SCOPED_TRACE(line);
    // The leading '-' stands for a regular file and the rest for mode 0444, which AddMember sets
    // whatever the mode of the source file.
    EXPECT_TRUE(line.starts_with("-r--r--r-- "));
    // The name is whatever follows the last space of the line, which works only as long as no
    // member name in this test holds a space.
    listed.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(listed, members);

  // Neither "state" nor "snapshots" exists yet, so this also covers the creation of the store
  // along with its parent.
  const std::string store = tmp_.path() + "/state/snapshots";
  const std::string digest = Digest(*archive);
  StringReader reader(*archive);
  ASSERT_THAT(MaterializeSnapshot(*disk_, store, digest, reader), IsOk());
  EXPECT_EQ(FileMode(store), 0700u);
  // An empty prefix matches every entry, so a ".snapshot-" directory left behind would show up
  // here as well.
  EXPECT_EQ(NamesWithPrefix(store, ""), std::vector<std::string>{digest});
  const std::string snapshot = store + "/" + digest;
  // Unpack sets this mode with an explicit chmod just before the rename, so it does not depend on
  // the mode the temporary directory was created with.
  EXPECT_EQ(FileMode(snapshot), 0755u);
  std::vector<std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(snapshot)) {
    const std::string name = stdfs::relative(entry.path(), snapshot).string();
    SCOPED_TRACE(name);
    // symlink_status describes the entry itself. With status, a link to a regular file would pass
    // the type check below.
    const stdfs::file_type type = entry.symlink_status().type();
    if (type == stdfs::file_type::directory) {
      EXPECT_EQ(FileMode(entry.path()), 0755u);
      continue;
    }
    ASSERT_EQ(type, stdfs::file_type::regular);
    EXPECT_EQ(FileMode(entry.path()), 0444u);
    EXPECT_EQ(ReadFile(entry.path()), ReadFile(checkout + "/" + name));
    files.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with the byte-ordered list.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, members);

  // The snapshot is there already: the second call reads nothing.
  UnreadableArchive unreadable;
  EXPECT_THAT(MaterializeSnapshot(*disk_, store, digest, unreadable), IsOk());
  EXPECT_EQ(NamesWithPrefix(store, ""), std::vector<std::string>{digest});
}

TEST_F(SnapshotTest, ArchiveRefusesSourcesItCannotTake) {
  const std::string outside = tmp_.path() + "/outside";
  // The target outside the checkout really exists, so its row can fail only because the path
  // leaves the checkout, not because the file is missing.
  WriteFile(outside + "/f.vorn", "outside");
  struct Row {
    const char* name;
    std::function<void(const std::string& checkout)> setup;
    std::vector<std::string> extra_paths;
    std::string want;
  };
  // The first link points to a regular file inside the checkout and is still refused, since Lstat
  // reports the link and not its target. For the FIFO it matters that the type is checked before
  // the file is opened: opening a FIFO for reading would block until a writer came.
  const std::vector<Row> rows = {
      {"a symbolic link under herd/",
       [](const std::string& c) { stdfs::create_symlink("_model.vorn", c + "/herd/link.vorn"); },
       {"herd/link.vorn"},
       "snapshot sources must be regular files"},
      {"a directory",
       [](const std::string& c) { stdfs::create_directories(c + "/herd/sub"); },
       {"herd/sub"},
       "snapshot sources must be regular files"},
      {"a FIFO",
       [](const std::string& c) { ASSERT_EQ(::mkfifo((c + "/herd/pipe").c_str(), 0600), 0); },
       {"herd/pipe"},
       "snapshot sources must be regular files"},
      {"a file reached through a link out of the checkout",
       [&](const std::string& c) { stdfs::create_directory_symlink(outside, c + "/herd/out"); },
       {"herd/out/f.vorn"},
       "\"herd/out/f.vorn\": path is outside the allowed directory"},
      {"a listed file that is gone",
       [](const std::string&) {},
       {"herd/gone.vorn"},
       "lstat herd/gone.vorn: no such file or directory"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a checkout of its own, so what one setup creates cannot affect the next row.
    const std::string checkout = MakeCheckout("checkout" + std::to_string(++n));
    row.setup(checkout);
    std::vector<std::string> paths = MetadataPaths();
    // The extra paths all sort after these four files, so the failure strikes when good members
    // have already been packed, and the caller must still get an error and not a partial archive.
    paths.push_back("herd/_model.vorn");
    paths.insert(paths.end(), row.extra_paths.begin(), row.extra_paths.end());
    EXPECT_THAT(ArchiveSnapshot(*disk_, checkout, paths), ErrorIs(row.want));
  }
}

TEST_F(SnapshotTest, ArchiveNeedsThePreparedMetadataAndACheckout) {
  const std::string checkout = MakeCheckout("checkout");
  // The schedule file does exist in the checkout. It is only left out of the list, which shows
  // that what counts is the set of files taken, not what lies on disk.
  std::vector<std::string> without_schedule = {".vorn-infra/manifest.json",
                                               ".vorn-infra/bundle.vornenc", "herd/_model.vorn"};
  EXPECT_THAT(ArchiveSnapshot(*disk_, checkout, without_schedule),
              ErrorIs("snapshot is missing prepared metadata"));
  std::vector<std::string> paths = MetadataPaths();
  // Opening the checkout fails before any path is looked at, so the error names the directory and
  // not one of the listed files.
  EXPECT_THAT(ArchiveSnapshot(*disk_, tmp_.path() + "/missing", paths),
              ErrorIs("open " + tmp_.path() + "/missing: no such file or directory"));
}

TEST_F(SnapshotTest, ArchiveTakesAtMostTheSizeLimit) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {kMaxSnapshotBytes, ""},
      {kMaxSnapshotBytes + 1, "snapshot exceeds size limit"},
  };
  int n = 0;
  for (const auto& [total, want] : rows) {
    SCOPED_TRACE(total);
    const std::string checkout = MakeCheckout("checkout" + std::to_string(++n));
    std::vector<std::string> paths = MetadataPaths();
    paths.push_back("herd/_model.vorn");
    // The four small files add up to 16 + 15 + 2 + 5 = 38 bytes. The big file therefore gets
    // 67,108,864 - 38 = 67,108,826 bytes in the first row and one more in the second.
    std::int64_t used = 0;
    for (const std::string& path : paths) {
      used += static_cast<std::int64_t>(stdfs::file_size(checkout + "/" + path));
    }
    // A sparse file: nothing is written, and its zeros compress to almost nothing.
    WriteFile(checkout + "/herd/big.vorn", "");
    stdfs::resize_file(checkout + "/herd/big.vorn", static_cast<std::uintmax_t>(total - used));
    // "herd/big.vorn" sorts last, so 38 bytes are already counted when its size is compared with
    // what remains. The second row is refused on the size Lstat reports, before the file is
    // opened.
    paths.push_back("herd/big.vorn");
    const Expected<std::string> archive = ArchiveSnapshot(*disk_, checkout, paths);
    if (*want == '\0') {
      EXPECT_THAT(archive, IsOk());
    } else {
      EXPECT_THAT(archive, ErrorIs(want));
    }
  }
}

TEST_F(SnapshotTest, UnpackChecksDigestStoreAndDestinationBeforeReading) {
  // Well formed but the hash of nothing in particular, which is enough here because no row gets as
  // far as reading the archive.
  const std::string digest(64, 'a');
  const auto none = [](const std::string&) {};
  // The ASSERT inside a lambda leaves only the lambda, so a setup that fails is reported but does
  // not stop the row.
  const auto private_store = [](const std::string& s) { ASSERT_EQ(::mkdir(s.c_str(), 0700), 0); };
  struct Row {
    const char* name;  // also the store's name
    std::function<void(const std::string& store)> setup;
    std::string digest;
    std::string want;  // "" for success
  };
  // The rows follow the order of the checks: digest, store, destination. The digest rows need no
  // setup, since a bad digest is refused before the store is even created.
  const std::vector<Row> rows = {
      {"upper-case digest", none, std::string(64, 'A'), "invalid snapshot digest"},
      {"digest of 63 digits", none, std::string(63, 'a'), "invalid snapshot digest"},
      {"digest of 65 digits", none, std::string(65, 'a'), "invalid snapshot digest"},
      {"digest that is no hexadecimal", none, std::string(63, 'a') + "g",
       "invalid snapshot digest"},
      {"digest with a line end", none, std::string(64, 'a') + "\n", "invalid snapshot digest"},
      {"store with mode 0750",
       [&](const std::string& s) {
         private_store(s);
         // One extra permission group is enough: 0750 & 077 is 050, which is not zero.
         ASSERT_EQ(::chmod(s.c_str(), 0750), 0);
       },
       digest, "snapshot store must be private"},
      {"store that is a link to a private directory",
       [&](const std::string& s) {
         private_store(s + "-real");
         // The link's target is a private directory, yet the store is refused, because its own
         // entry is examined without following the link.
         stdfs::create_directory_symlink(s + "-real", s);
       },
       digest, "snapshot store must be private"},
      {"file as the store", [](const std::string& s) { WriteFile(s, "x"); }, digest,
       "mkdir " + tmp_.path() + "/file as the store: not a directory"},
      {"file at the destination",
       [&](const std::string& s) {
         private_store(s);
         WriteFile(s + "/" + digest, "x");
       },
       digest, "snapshot destination is not a directory"},
      {"link at the destination",
       [&](const std::string& s) {
         private_store(s);
         ASSERT_EQ(::mkdir((s + "/other").c_str(), 0755), 0);
         // Only a real directory counts as a finished snapshot. A link is refused even though it
         // leads to a directory.
         stdfs::create_directory_symlink("other", s + "/" + digest);
       },
       digest, "snapshot destination is not a directory"},
      {"snapshot already there",
       [&](const std::string& s) {
         private_store(s);
         // An empty directory is enough for success: one that stands under the digest is taken as
         // finished, and its contents are not looked at.
         ASSERT_EQ(::mkdir((s + "/" + digest).c_str(), 0755), 0);
       },
       digest, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string store = tmp_.path() + "/" + row.name;
    row.setup(store);
    UnreadableArchive unreadable;
    const Status unpacked = MaterializeSnapshot(*disk_, store, row.digest, unreadable);
    if (row.want.empty()) {
      EXPECT_THAT(unpacked, IsOk());
    } else {
      EXPECT_THAT(unpacked, ErrorIs(row.want));
    }
    // The outcomes above are all decided before MakeTempDir is called, so no temporary directory
    // may appear, not even for a moment that a later cleanup would hide.
    EXPECT_EQ(NamesWithPrefix(store, ".snapshot-"), std::vector<std::string>{});
  }
}

// Builds the snapshot of a small checkout on a fake disk and unpacks it into "/store" while one
// step of the file system fails: the failure comes back unchanged, and nothing is left.
TEST(SnapshotFailures, AFailingFileSystemLeavesNothingInTheStore) {
  // The fake disk is rooted at "/", and its helper methods take names relative to that root:
  // "work/herd" here is "/work/herd" to ArchiveSnapshot.
  fs::FakeFileSystem source("/");
  source.AddFile("work/.vorn-infra/manifest.json", "{}");
  source.AddFile("work/.vorn-infra/bundle.vornenc", "VORNENC1");
  source.AddFile("work/.vorn-infra/schedule.json", "[]");
  source.AddFile("work/herd/_model.vorn", "model");
  source.AddFile("work/herd/sub/b.vorn", "b");
  std::vector<std::string> paths = {".vorn-infra/manifest.json", ".vorn-infra/bundle.vornenc",
                                    ".vorn-infra/schedule.json", "herd/_model.vorn",
                                    "herd/sub/b.vorn"};
  const Expected<std::string> archive = ArchiveSnapshot(source, "/work", paths);
  ASSERT_THAT(archive, IsOk());
  const std::string digest = Digest(*archive);

  using Operation = fs::FakeFileSystem::Operation;
  // The number says which occurrence of the operation fails. Files are created and flushed in the
  // archive's byte order, not in the order of the list above: bundle, manifest, schedule, then
  // herd/_model.vorn as the fourth and herd/sub/b.vorn as the fifth.
  const std::pair<Operation, int> rows[] = {
      {Operation::kMkdir, 2},   // herd, after .vorn-infra
      {Operation::kCreate, 4},  // herd/_model.vorn
      {Operation::kSync, 5},    // herd/sub/b.vorn
      {Operation::kChmod, 1},   // the finished directory
      {Operation::kRename, 1},  // its move into place
  };
  for (const auto& [operation, n] : rows) {
    SCOPED_TRACE(static_cast<int>(operation));
    // A fresh disk for each row keeps the occurrences of one row from counting towards the next.
    fs::FakeFileSystem disk("/");
    // The store needs 0700 from the start. With group or other bits it would be refused as not
    // private, and the injected failure would never be reached.
    disk.AddDir("store", 0700);
    disk.FailAt(operation, n, Error("disk failed", ErrorCode::kUnavailable));
    StringReader reader(*archive);
    // The message must come through as it is. A write failure reported as a damaged archive would
    // blame the input for a fault of the disk.
    EXPECT_THAT(MaterializeSnapshot(disk, "/store", digest, reader), ErrorIs("disk failed"));
    // In the rename row the temporary directory is already complete and has its final mode, but it
    // has to be removed all the same.
    EXPECT_EQ(EntryNames(disk, "store"), std::vector<std::string>{});
  }
  // The same archive on a disk that does not fail, as proof that the rows above failed through the
  // injected error alone. The store is absent here and has to be created.
  fs::FakeFileSystem disk("/");
  StringReader reader(*archive);
  ASSERT_THAT(MaterializeSnapshot(disk, "/store", digest, reader), IsOk());
  EXPECT_EQ(disk.contents("store/" + digest + "/herd/sub/b.vorn"), "b");
  // The store is flushed once, after the rename, so that the new directory entry itself reaches
  // the disk.
  EXPECT_EQ(disk.directories_synced(), std::vector<std::string>{"store"});
}

// Writes the archives named after the output directory, each into a file of that name, with
// python3's tarfile and gzip. Each tar begins with the three metadata files ("no-schedule"
// leaves one out), so that only the case itself can make it fail.
constexpr const char* kHostileArchives = R"py(
import functools, gzip, random, sys, tarfile

OUT = sys.argv[1]
LIMIT = 64 << 20
META = [(".vorn-infra/bundle.vornenc", b"VORNENC1"), (".vorn-infra/manifest.json", b"{}"),
        (".vorn-infra/schedule.json", b"[]")]
META_BYTES = sum(len(data) for _, data in META)


def member(name, data=b"", kind=tarfile.REGTYPE, size=None, link="", fmt=tarfile.PAX_FORMAT):
    """One member's pieces; `data` is its content or a count of zero bytes."""
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.linkname = kind, 0o444, link
    content = bytes(data) if isinstance(data, int) else data
    info.size = len(content) if size is None else size
    return info.tobuf(fmt, "utf-8", "surrogateescape"), content, bytes(-len(content) % 512)


def tar(*members, skip=""):
    pieces = [member(name, data) for name, data in META if name != skip] + list(members)
    return b"".join(piece for parts in pieces for piece in parts) + bytes(1024)


def gz(data):
    # Level 1: the large archives are runs of zeros or of empty members, quickly made so.
    return gzip.compress(data, compresslevel=1, mtime=0)


@functools.lru_cache
def good():
    return gz(tar(member("herd/a.vorn", b"a")))


def empty_members(total):
    return [member(f"f{i:05d}", fmt=tarfile.USTAR_FORMAT) for i in range(total - len(META))]


def flipped(data, at):
    damaged = bytearray(data)
    damaged[at] ^= 0xFF
    return bytes(damaged)


def half(data):
    return data[: len(data) // 2]


CASES = {
    "good": good,
    "symlink": lambda: gz(tar(member("herd/link", kind=tarfile.SYMTYPE, link="a.vorn"))),
    "hardlink": lambda: gz(tar(member("herd/a.vorn", b"a"),
                               member("herd/b.vorn", kind=tarfile.LNKTYPE, link="herd/a.vorn"))),
    "directory": lambda: gz(tar(member("herd", kind=tarfile.DIRTYPE))),
    "dot-slash": lambda: gz(tar(member("./x", b"x"))),
    "dot-dot": lambda: gz(tar(member("a/../b", b"b"))),
    "absolute": lambda: gz(tar(member("/x", b"x"))),
    "extra-metadata": lambda: gz(tar(member(".vorn-infra/extra", b"x"))),
    "repeated": lambda: gz(tar(member("herd/a.vorn", b"a"), member("herd/a.vorn", b"b"))),
    "negative-size": lambda: gz(tar(member("herd/a.vorn", size=-1, fmt=tarfile.GNU_FORMAT))),
    "no-schedule": lambda: gz(tar(member("herd/a.vorn", b"a"), skip=".vorn-infra/schedule.json")),
    "flipped-trailer": lambda: flipped(good(), -8),  # the first byte of the CRC-32
    "trailing-data": lambda: good() + b"trailing data",
    "truncated-trailer": lambda: good()[:-4],
    "truncated-member": lambda: half(gz(tar(member("herd/noise",
                                                   random.Random(1).randbytes(1 << 16))))),
    "not-gzip": lambda: tar(member("herd/a.vorn", b"a")),
    "empty": lambda: b"",
    "10000-members": lambda: gz(tar(*empty_members(10000))),
    "10001-members": lambda: gz(tar(*empty_members(10001))),
    "64-mib": lambda: gz(tar(member("herd/big", LIMIT - META_BYTES))),
    "64-mib-and-1": lambda: gz(tar(member("herd/big", LIMIT - META_BYTES + 1))),
}
for name in sys.argv[2:]:
    with open(f"{OUT}/{name}", "wb") as f:
        f.write(CASES[name]())
)py";

// One archive and its expected outcome. The archive name serves as the key of the script's CASES
// table, as the name of the file it writes, and as the trace label, so a new row needs an entry of
// the same name in the script.
struct HostileRow {
  const char* archive;
  const char* want;  // "" for success
  // When not 0, how many member files were written before the outcome.
  std::size_t written = 0;
};

// Provides the archives made by the script and a common check that the store changes only when an
// archive is accepted.
class HostileSnapshotTest : public ::testing::Test {
 protected:
  // The bytes of the archives `rows` name, made by one run of python3.
  std::map<std::string, std::string> MakeArchives(std::span<const HostileRow> rows) {
    // With "-c", Python puts "-c" itself into sys.argv[0], so the directory arrives as sys.argv[1]
    // and the case names start at sys.argv[2].
    std::vector<std::string> args = {"-c", kHostileArchives, archives_.path()};
    for (const HostileRow& row : rows) args.emplace_back(row.archive);
    // The script is run for the files it writes and its output is ignored. If it fails, RunTool
    // records that.
    RunTool("python3", std::move(args));
    std::map<std::string, std::string> made;
    for (const HostileRow& row : rows) {
      made[row.archive] = ReadFile(archives_.path() + "/" + row.archive);
    }
    return made;
  }

  // Unpacks each archive into a store on a fake disk that already holds one snapshot: a
  // refused archive leaves exactly that, an accepted one adds its own.
  void ExpectUnpacked(std::span<const HostileRow> rows) {
    const std::string kept(64, 'c');
    const std::map<std::string, std::string> archives = MakeArchives(rows);
    for (const HostileRow& row : rows) {
      SCOPED_TRACE(row.archive);
      const std::string& bytes = archives.at(row.archive);
      const std::string digest = Digest(bytes);
      fs::FakeFileSystem disk("/");
      disk.AddDir("store", 0700);
      disk.AddFile("store/" + kept + "/herd/a.vorn", "kept", 0444);
      StringReader reader(bytes);
      const Status unpacked = MaterializeSnapshot(disk, "/store", digest, reader);
      // On success the new digest may sort before or after the kept one, depending on its first
      // digits, so the expected names are sorted once both are in.
      std::vector<std::string> want_entries = {kept};
      if (*row.want == '\0') {
        EXPECT_THAT(unpacked, IsOk());
        EXPECT_EQ(disk.contents("store/" + digest + "/.vorn-infra/bundle.vornenc"), "VORNENC1");
        want_entries.push_back(digest);
        std::sort(want_entries.begin(), want_entries.end());
      } else {
        EXPECT_THAT(unpacked, ErrorIs(row.want));
      }
      EXPECT_EQ(EntryNames(disk, "store"), want_entries);
      EXPECT_EQ(disk.contents("store/" + kept + "/herd/a.vorn"), "kept");
      if (row.written != 0) {
        // Shows how far the unpacking got, which the store no longer reveals after a refusal
        // because the temporary directory is gone. The file added by hand above is not part of the
        // count.
        EXPECT_EQ(disk.files_created().size(), row.written);
      }
    }
  }

  ScopedTempDir archives_{"hostile"};
};

TEST_F(HostileSnapshotTest, EachArchiveIsRefusedWithItsMessageAndLeavesTheStore) {
  // The rows differ in how late the fault is found. A refused name or type stops at that member, a
  // missing schedule is noticed only at the end of the tar, and the trailer cases pass the whole
  // tar and fail when the rest of the gzip stream is drained. For "truncated-member" the content
  // is random and hardly compresses, so the cut at half the length falls inside that member.
  const HostileRow rows[] = {
      {"good", ""},
      {"symlink", "invalid snapshot member"},
      {"hardlink", "invalid snapshot member"},
      {"directory", "invalid snapshot member"},
      {"dot-slash", "invalid snapshot member"},
      {"dot-dot", "invalid snapshot member"},
      {"absolute", "invalid snapshot member"},
      {"extra-metadata", "invalid snapshot member"},
      {"repeated", "invalid snapshot member"},
      // The tar reader refuses a negative size in the header itself, before any member rule.
      {"negative-size", "damaged snapshot archive"},
      {"no-schedule", "incomplete prepared snapshot"},
      {"flipped-trailer", "damaged snapshot checksum"},
      {"trailing-data", "damaged snapshot checksum"},
      {"truncated-trailer", "damaged snapshot checksum"},
      {"truncated-member", "damaged snapshot archive"},
      {"not-gzip", "invalid snapshot archive"},
      {"empty", "invalid snapshot archive"},
  };
  ExpectUnpacked(rows);
}

// 10,000 members are accepted; of 10,001 the first 10,000 are written before the last is refused.
TEST_F(HostileSnapshotTest, LimitsAcceptTheBoundAndRefuseOneMore) {
  // The totals include the three metadata files, so the script adds 9,997 empty members for the
  // first row. The count is checked before a name is added: the 10,000th member sees 9,999 names
  // and passes, the next sees 10,000 and is refused. For the sizes, the metadata takes 8 + 2 + 2 =
  // 12 bytes and leaves 67,108,852 for "herd/big". One byte more is refused before that file is
  // created, hence 3 files written and not 4.
  const HostileRow rows[] = {
      {"10000-members", "", kMaxSnapshotMembers},
      {"10001-members", "invalid snapshot member", kMaxSnapshotMembers},
      {"64-mib", "", 4},
      {"64-mib-and-1", "expanded snapshot exceeds size limit", 3},
  };
  ExpectUnpacked(rows);
}

// On a real disk the read-only files of a refused archive go with their directory.
TEST_F(HostileSnapshotTest, ARefusedArchiveLeavesARealStoreAsItWas) {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_TRUE(disk.has_value());
  const std::string store = archives_.path() + "/store";
  const std::string kept(64, 'c');
  WriteFile(store + "/" + kept + "/herd/a.vorn", "kept");
  // WriteFile created the store along with the file, without any promise of a private mode. Unless
  // it is set to 0700, both rows would stop at the store check and never unpack anything.
  ASSERT_EQ(::chmod(store.c_str(), 0700), 0);
  // Both archives fail with files already on disk: "repeated" after its first "herd/a.vorn" was
  // written, "flipped-trailer" after its last member. There is thus something read-only to remove
  // in either case.
  const HostileRow rows[] = {
      {"repeated", "invalid snapshot member"},
      {"flipped-trailer", "damaged snapshot checksum"},
  };
  const std::map<std::string, std::string> archives = MakeArchives(rows);
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.archive);
    const std::string& bytes = archives.at(row.archive);
    StringReader reader(bytes);
    EXPECT_THAT(MaterializeSnapshot(**disk, store, Digest(bytes), reader), ErrorIs(row.want));
    // The whole listing is compared, so neither a temporary directory nor a snapshot under the
    // refused digest can go unnoticed.
    EXPECT_EQ(NamesWithPrefix(store, ""), std::vector<std::string>{kept});
    EXPECT_EQ(ReadFile(store + "/" + kept + "/herd/a.vorn"), "kept");
  }
}

}  // namespace
}  // namespace vorn::orchestrator
