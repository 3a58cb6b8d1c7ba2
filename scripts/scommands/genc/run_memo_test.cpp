/*
 * Checks the run memo from both ends: that its text survives a round trip and is refused once
 * damaged, and that a memo stops holding as soon as the disk would answer one of its questions
 * differently. Tests on real files ask questions through a RunObserver, settle the answers into a
 * RunMemo, change the tree behind the observer's back and then ask MemoHolds or HeldOutput again.
 * Further tests pin down which calls count as changes, when a run that wrote can still leave a
 * memo, and how printed output is recorded. The tables that share one directory depend on the
 * order of their cases or rebuild the tree between them.
 */
#include "scripts/scommands/genc/run_memo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "scripts/scommands/genc/observed_fs.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::genc {
namespace {

using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// Fills each part of a memo with values that are awkward to write as text. A field left at its
// default could be lost in encoding without the round trip noticing, so a new field needs a value
// other than its default here.
RunMemo SampleMemo() {
  RunMemo memo;
  // An entry takes one line of text, so the quote, backslash, newline and control byte must come
  // back from their escaped form. The byte \xff is not valid UTF-8 and must survive too, since
  // arguments and paths can hold arbitrary bytes.
  memo.key = {"arg vorn", "arg gen", "cwd /p q", "odd \"quoted\" \\ \n \x01 \xff"};
  // Set to nothing and not set are different answers: "" and nullopt must stay apart after
  // decoding.
  memo.env = {{"VORN_A", "1"}, {"VORN_EMPTY", ""}, {"VORN_UNSET", std::nullopt}};
  // Directory 0 is the disk itself and the entry at index i is directory i + 1. The second entry
  // therefore lies below "p/mod", the first, and was never opened: it carries an error code and
  // message instead of an identity.
  memo.dirs = {OpenedDir{.parent = 0, .name = "p/mod", .ok = true, .device = 7, .inode = 9},
               OpenedDir{.parent = 1, .name = "gone", .code = 5, .message = "open gone: no"}};
  // The numbers sit at the edges of their types: inode is 2^64 - 1, which a signed parse would
  // reject, and changed_ns is negative, which an unsigned one would.
  const FileFacts facts{.type = fs::FileType::kRegular, .permissions = 0644, .size = 12,
                        .modified_ns = 1'700'000'000'123'456'789, .changed_ns = -5,
                        .device = 64768, .inode = 18446744073709551615ULL};
  memo.parents = {ParentDir{.path = "/p", .is_dir = true, .device = 1, .inode = 2},
                  ParentDir{.path = "/p/a b", .is_dir = false}};
  // The sequence matters as much as the entries: equal facts follow each other, follow a different
  // question about the same name, and follow a failed answer that has none. An encoding that
  // refers back to earlier names or facts has to resolve each of these correctly.
  memo.observations = {
      Observation{.dir = 0, .probe = Probe::kStat, .name = "p/a b/x \"y\".go", .ok = true,
                  .facts = facts},
      // The same facts again, and a name below a listed directory.
      Observation{.dir = 0, .probe = Probe::kRead, .name = "p/a b/x \"y\".go",
                  .limit = 18446744073709551615ULL, .ok = true, .facts = facts, .value = "ab12",
                  .racy = true},
      // Another question about it with the same answer.
      Observation{.dir = 0, .probe = Probe::kLstat, .name = "p/a b/x \"y\".go", .ok = true,
                  .facts = facts},
      Observation{.dir = 0, .probe = Probe::kLstat, .name = "p/./unclean", .code = 5,
                  .message = "lstat p/./unclean: no such file or directory"},
      // After a failed answer, facts the same as those of the last answer that had facts.
      Observation{.dir = 0, .probe = Probe::kStat, .name = "p/hard link", .ok = true,
                  .facts = facts},
      Observation{.dir = 1, .probe = Probe::kReadDir, .name = ".", .ok = true,
                  .facts = FileFacts{.type = fs::FileType::kDirectory}},
      Observation{.dir = 1, .probe = Probe::kRealPath, .name = "l", .ok = true, .value = "p/t"},
      Observation{.dir = 0, .probe = Probe::kIsDir, .name = "top", .ok = true,
                  .facts = FileFacts{.type = fs::FileType::kDirectory}},
      Observation{.dir = 0, .probe = Probe::kIsItself, .name = "top/.vorn", .ok = true,
                  .facts = FileFacts{.type = fs::FileType::kDirectory}},
      Observation{.dir = 0, .probe = Probe::kReadNoLinks, .name = "p/n", .limit = 3, .code = 9,
                  .message = "read p/n: file too large (over 3 bytes)"},
  };
  // Stream 1 appears twice with stream 2 between, and the last chunk is empty. Decoding must
  // neither join the chunks of one stream nor drop the empty one, or the replayed order would
  // differ.
  memo.output = {OutputChunk{.stream = 1, .text = "out\n"},
                 OutputChunk{.stream = 2, .text = "warning: \"w\"\n"},
                 OutputChunk{.stream = 1, .text = ""}};
  return memo;
}

// RunMemo compares member by member through its defaulted operator, so one lost or altered field
// anywhere in the sample fails the test.
TEST(RunMemoFormat, RoundTripsEveryKindOfEntry) {
  const RunMemo memo = SampleMemo();
  const Expected<RunMemo> decoded = DecodeRunMemo(EncodeRunMemo(memo));
  ASSERT_THAT(decoded, IsOk());
  EXPECT_EQ(*decoded, memo);
}

TEST(RunMemoFormat, RefusesEveryDamagedText) {
  const std::string text = EncodeRunMemo(SampleMemo());
  // Any one byte changed, and the text cut anywhere, is refused rather than believed.
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    std::string changed = text;
    // Flipping a single bit guarantees a different byte and often leaves the line well formed: '0'
    // (0x30) becomes '4' (0x34) and 'a' (0x61) becomes 'e' (0x65). Such a change parses as before,
    // so only the checksum can tell.
    changed[i] = static_cast<char>(changed[i] ^ 0x04);
    EXPECT_FALSE(DecodeRunMemo(changed).has_value());
    // The cuts run from the empty text to the text short of its last byte; the whole text is never
    // among them.
    EXPECT_FALSE(DecodeRunMemo(std::string_view(text).substr(0, i)).has_value());
  }
  // Text after a complete memo must be refused as well, so the decoder may not stop at the first
  // point where the checksum matches.
  EXPECT_FALSE(DecodeRunMemo(text + "w 1 \"more\"\n").has_value());
  EXPECT_FALSE(DecodeRunMemo("").has_value());
  // Parents are clean absolute directories below "/", as the writer takes them from the disk.
  for (const std::string path : {"/", "p", "/p/../q", "/p/"}) {
    SCOPED_TRACE(path);
    RunMemo memo = SampleMemo();
    // The encoder computes its checksum over the bad path too, so the refusal here has to come
    // from the check of the path itself, not from the digest.
    memo.parents.push_back(ParentDir{.path = path, .is_dir = true});
    EXPECT_FALSE(DecodeRunMemo(EncodeRunMemo(memo)).has_value());
  }
}

// A directory with a file, a listed directory, a link and a sub-directory that a "run" reads
// through a directory view of its own.
class MemoHoldsTest : public ::testing::Test {
 protected:
  // Runs before each test, and is also called directly by the table test below to get a fresh tree
  // and fresh views for each case. It must therefore work again once the old tree has been
  // removed.
  void SetUp() override {
    root_ = dir_.path() + "/project";
    stdfs::create_directories(root_ + "/listed");
    stdfs::create_directories(root_ + "/sub");
    stdfs::create_directories(root_ + "/state");
    vorn::testing::WriteFile(root_ + "/a.txt", "alpha");
    vorn::testing::WriteFile(root_ + "/state/kept", "kept");
    vorn::testing::WriteFile(root_ + "/listed/one", "1");
    vorn::testing::WriteFile(root_ + "/sub/inner.txt", "inner");
    // The target is relative, so the link still leads to the a.txt beside it after the whole
    // project is moved or copied.
    stdfs::create_symlink("a.txt", root_ + "/link");
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    auto rooted = fs::ConfinedFileSystem::Open(root_);
    ASSERT_THAT(rooted, IsOk());
    rooted_ = std::move(*rooted);
  }

  // The questions of a small run, asked through `disk` with names below `prefix`, settled
  // for a run started at `since_ns` (by default long after every file changed).
  static RunMemo Observe(fs::FileSystem& disk, const std::string& prefix,
                         int64_t since_ns = std::numeric_limits<int64_t>::max()) {
    // Questions go through the observer's view, since what is asked of `disk` directly is not
    // noted.
    RunObserver observer(disk);
    fs::FileSystem& seen = observer.disk();
    // An empty prefix must give the bare name: joining it would turn "a.txt" into "/a.txt", which
    // is no longer relative to the project's view.
    const auto name = [&prefix](std::string_view rest) {
      return prefix.empty() ? std::string(rest) : prefix + "/" + std::string(rest);
    };
    EXPECT_THAT(seen.ReadFile(name("a.txt")), IsOk());
    // A failed lookup is an answer too. Recording it is what makes the memo fail once the file
    // appears.
    EXPECT_FALSE(seen.Stat(name("missing.txt")).has_value());
    EXPECT_THAT(seen.ReadDir(name("listed")), IsOk());
    EXPECT_THAT(seen.Lstat(name("link")), IsOk());
    EXPECT_THAT(seen.RealPath(name("sub")), IsOk());
    // The directory exists already, so this call makes nothing and the run still counts as one
    // without changes.
    EXPECT_THAT(seen.MakeDirsNoLinks(name("state"), 0755), IsOk());
    EXPECT_THAT(seen.ReadFileNoLinks(name("state/kept"), 100), IsOk());
    Expected<std::unique_ptr<fs::FileSystem>> sub = seen.OpenDir(name("sub"));
    EXPECT_THAT(sub, IsOk());
    // The function returns a value, so the ASSERT macros, which return nothing, cannot be used
    // here; the test for success keeps a failed open from being dereferenced.
    if (sub) {
      EXPECT_THAT((*sub)->ReadFile("inner.txt"), IsOk());
    }
    EXPECT_FALSE(observer.changed());
    RunMemo memo{.dirs = observer.dirs(), .observations = observer.observations()};
    SettleObservations(memo.observations, since_ns);
    // Asked of `disk` and not of the observer's view, as these lookups are no questions of the
    // run. For the project's own view the list is empty, so the quick lstat check is exercised
    // only through the whole disk.
    memo.parents = ParentDirs(disk, memo.dirs, memo.observations);
    return memo;
  }

  // Declared first and so destroyed last: the views below are closed before the temporary tree is
  // removed.
  vorn::testing::ScopedTempDir dir_;
  std::string root_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<fs::FileSystem> rooted_;
};

// Each case runs once through a view of "/" and once through a view of the project, because the
// two take different paths in MemoHolds: quick checks of unchanged parents in the first, the
// recorded questions in the second.
TEST_F(MemoHoldsTest, AnyChangeToWhatTheRunAskedFailsTheMemo) {
  const struct {
    std::string name;
    std::function<void(const std::string& root)> change;
    bool holds;
    // When the project's own view judges otherwise than the whole disk.
    std::optional<bool> holds_in_project = std::nullopt;
  } kCases[] = {
      {"nothing changed", [](const std::string&) {}, true},
      {"a file the run did not ask about", [](const std::string& root) {
         vorn::testing::WriteFile(root + "/other.txt", "x");
       }, true},
      {"a read file rewritten with the same text", [](const std::string& root) {
         // The rename puts another inode in place. A settled read keeps no digest, so nothing is
         // left to show that the text is the same, and the memo is refused at the cost of one full
         // run.
         vorn::testing::WriteFile(root + "/a.txt.new", "alpha");
         stdfs::rename(root + "/a.txt.new", root + "/a.txt");
       }, false},
      {"a read file edited with its time put back", [](const std::string& root) {
         // "ALPHA" is as long as "alpha" and the modification time is restored, so size and time
         // both match. The change time, which last_write_time cannot set, is what gives the edit
         // away.
         const auto time = stdfs::last_write_time(root + "/a.txt");
         vorn::testing::WriteFile(root + "/a.txt", "ALPHA");
         stdfs::last_write_time(root + "/a.txt", time);
       }, false},
      {"a file that was missing now exists", [](const std::string& root) {
         // The file is empty on purpose: its existence alone contradicts the recorded answer.
         vorn::testing::WriteFile(root + "/missing.txt", "");
       }, false},
      {"a name added to a listed directory", [](const std::string& root) {
         vorn::testing::WriteFile(root + "/listed/two", "2");
       }, false},
      {"a link pointed elsewhere", [](const std::string& root) {
         stdfs::remove(root + "/link");
         stdfs::create_symlink("listed", root + "/link");
       }, false},
      {"a file below an opened directory", [](const std::string& root) {
         // Six bytes replace five, so the size differs here; the next case writes five and puts
         // the time back, leaving the change time to tell.
         vorn::testing::WriteFile(root + "/sub/inner.txt", "INNER!");
       }, false},
      {"a file below an opened directory edited with its size and time kept",
       [](const std::string& root) {
         const auto time = stdfs::last_write_time(root + "/sub/inner.txt");
         vorn::testing::WriteFile(root + "/sub/inner.txt", "INNER");
         stdfs::last_write_time(root + "/sub/inner.txt", time);
       }, false},
      {"a file below an opened directory replaced by a link to its copy",
       [](const std::string& root) {
         // Reading through the link gives the same text, so comparing contents alone would miss
         // this change.
         stdfs::copy(root + "/sub/inner.txt", root + "/inner2");
         stdfs::remove(root + "/sub/inner.txt");
         stdfs::create_symlink("../inner2", root + "/sub/inner.txt");
       }, false},
      {"a directory made without links replaced by a link to its copy",
       [](const std::string& root) {
         // The recorded call refuses links, so a new run would fail at this name although the
         // files behind the link read the same.
         stdfs::copy(root + "/state", root + "/state2", stdfs::copy_options::recursive);
         stdfs::remove_all(root + "/state");
         stdfs::create_symlink("state2", root + "/state");
       }, false},
      {"a file read without links replaced by a link to a copy", [](const std::string& root) {
         stdfs::copy(root + "/state/kept", root + "/kept2");
         stdfs::remove(root + "/state/kept");
         stdfs::create_symlink("../kept2", root + "/state/kept");
       }, false},
      {"an opened directory replaced by a link to its copy", [](const std::string& root) {
         // The copy has the same names and contents but another inode, and an opened directory is
         // recorded by device and inode.
         stdfs::copy(root + "/sub", root + "/sub2", stdfs::copy_options::recursive);
         stdfs::remove_all(root + "/sub");
         stdfs::create_symlink("sub2", root + "/sub");
       }, false},
      {"the directory of the read file replaced by a link to its copy",
       [](const std::string& root) {
         // copy_symlinks keeps "link" a link in the copy. Without it the link would be copied as a
         // regular file, and the memo could fail for that reason instead of the replaced
         // directory.
         stdfs::copy(root, root + ".copy", stdfs::copy_options::recursive |
                                               stdfs::copy_options::copy_symlinks);
         stdfs::rename(root, root + ".old");
         stdfs::create_symlink(root + ".copy", root);
       }, false},
      // The same files, reached through an absolute link that the disk's view refuses to
      // follow; the project's own view opens the link's target, where all is as it was.
      {"the project moved and linked back absolutely", [](const std::string& root) {
         // Unlike the copies above, a rename keeps the files' own inodes, so only the path to them
         // has changed.
         stdfs::rename(root, root + ".old");
         stdfs::create_symlink(root + ".old", root);
       }, false, true},
  };
  for (const auto& c : kCases) {
    for (const bool whole_disk : {true, false}) {
      SCOPED_TRACE(c.name + (whole_disk ? " (the whole disk)" : " (the project's directory)"));
      // The previous case may have left root_ as a link. remove_all then deletes the link and not
      // its target, so the ".copy" and ".old" trees are removed by name; a leftover ".old" would
      // make a later rename fail.
      TearDown();
      stdfs::remove_all(root_);
      stdfs::remove_all(root_ + ".copy");
      stdfs::remove_all(root_ + ".old");
      SetUp();
      fs::FileSystem& disk = whole_disk ? *disk_ : *rooted_;
      const RunMemo memo = Observe(disk, whole_disk ? fs::DiskName(root_) : "");
      c.change(root_);
      // The project's own view was opened before the change, as a run opens its disk first.
      auto reopened = fs::ConfinedFileSystem::Open(root_);
      // A later run opens the project by its path again, so the project is judged through a view
      // made after the change. The view of "/" can be kept, as no case replaces that directory.
      fs::FileSystem& now = whole_disk ? *disk_ : **reopened;
      EXPECT_EQ(MemoHolds(memo, now), whole_disk ? c.holds : c.holds_in_project.value_or(c.holds));
    }
  }
}

TEST_F(MemoHoldsTest, RacyAnswersAreComparedByContent) {
  RunMemo memo = Observe(*disk_, fs::DiskName(root_));
  // SettleObservations orders the answers by directory first, so this finds the read of a.txt,
  // asked of the disk itself, before that of inner.txt.
  auto read = std::find_if(memo.observations.begin(), memo.observations.end(),
                           [](const Observation& o) { return o.probe == Probe::kRead; });
  ASSERT_NE(read, memo.observations.end());
  EXPECT_TRUE(read->value.empty()) << "a settled read keeps no digest";

  // Changed long ago: the facts stand for the content. Changed just now: the content counts.
  RunMemo racy = Observe(*disk_, fs::DiskName(root_), read->facts.changed_ns);
  // The run is said to have started at the very moment a.txt last changed. A change at or after
  // the start counts as racy, so that read must now carry a digest.
  ASSERT_TRUE(std::any_of(racy.observations.begin(), racy.observations.end(),
                          [](const Observation& o) { return o.racy && !o.value.empty(); }));
  EXPECT_TRUE(MemoHolds(racy, *disk_));
  // The facts stay correct and only the digests become wrong ones of the same length. If the memo
  // still held, the contents would not have been compared.
  for (Observation& o : racy.observations) {
    if (o.racy) o.value = std::string(64, '0');
  }
  EXPECT_FALSE(MemoHolds(racy, *disk_));
  // The settled memo still holds on the same disk, so the failure above came from the altered
  // digests and not from a changed file.
  EXPECT_TRUE(MemoHolds(memo, *disk_));
}

TEST_F(MemoHoldsTest, HeldOutputChecksTheHeadThenEveryAnswer) {
  RunMemo memo = Observe(*disk_, fs::DiskName(root_));
  memo.key = {"arg gen"};
  memo.output = {OutputChunk{.stream = 2, .text = "warning: w\n"}};
  const std::string text = EncodeRunMemo(memo);
  const auto accept_gen = [](const RunMemo& head) { return head.key == std::vector<std::string>{"arg gen"}; };
  EXPECT_EQ(HeldOutput(text, *disk_, accept_gen), memo.output);
  // Nothing on the disk has changed yet, so this refusal can only come from the head; after the
  // write below, the head is accepted and the answers alone decide.
  EXPECT_EQ(HeldOutput(text, *disk_, [](const RunMemo&) { return false; }), std::nullopt);
  vorn::testing::WriteFile(root_ + "/listed/two", "2");
  EXPECT_EQ(HeldOutput(text, *disk_, accept_gen), std::nullopt);
}

// The cases share one directory and run in order: the removal needs the "g" that the case before
// it wrote. Each gets an observer of its own, so a change noted in one does not carry over to the
// next.
TEST(RunObserver, ChangesAreWritesCreationsAndShiftingAnswers) {
  vorn::testing::ScopedTempDir dir;
  stdfs::create_directories(dir.path() + "/d");
  vorn::testing::WriteFile(dir.path() + "/f", "f");
  auto opened = fs::ConfinedFileSystem::Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  const struct {
    std::string name;
    std::function<void(fs::FileSystem&)> act;
    bool changed;
  } kCases[] = {
      {"reads and lookups", [](fs::FileSystem& f) {
         EXPECT_THAT(f.ReadFile("f"), IsOk());
         EXPECT_THAT(f.ReadDir("d"), IsOk());
         EXPECT_THAT(f.Stat("f"), IsOk());
       }, false},
      {"making a directory that exists", [](fs::FileSystem& f) {
         EXPECT_THAT(f.MakeDirs("d", 0755), IsOk());
       }, false},
      {"a write that changes nothing", [](fs::FileSystem& f) {
         EXPECT_THAT(f.WriteFileIfChanged("f", "f", 0644), IsOk());
       }, false},
      {"making a new directory", [](fs::FileSystem& f) {
         EXPECT_THAT(f.MakeDirs("d/new", 0755), IsOk());
       }, true},
      {"making a directory that exists, without links", [](fs::FileSystem& f) {
         EXPECT_THAT(f.MakeDirsNoLinks("d", 0755), IsOk());
       }, false},
      {"making a new directory without links", [](fs::FileSystem& f) {
         EXPECT_THAT(f.MakeDirsNoLinks("d/newer", 0755), IsOk());
       }, true},
      {"a write without links", [](fs::FileSystem& f) {
         EXPECT_THAT(f.WriteFileNoLinks("h", "h", 0644), IsOk());
       }, true},
      {"a write", [](fs::FileSystem& f) { EXPECT_THAT(f.WriteFile("g", "g", 0644), IsOk()); },
       true},
      {"a removal", [](fs::FileSystem& f) { EXPECT_THAT(f.Remove("g"), IsOk()); }, true},
      {"one question, two answers", [&dir](fs::FileSystem& f) {
         EXPECT_THAT(f.Stat("f"), IsOk());
         // Written past the observer, which sees only that the size of "f" went from 1 to 2
         // between two equal questions. Answers that contradict each other cannot be put in a
         // memo, so they count as a change.
         vorn::testing::WriteFile(dir.path() + "/f", "ff");
         EXPECT_THAT(f.Stat("f"), IsOk());
       }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunObserver observer(**opened);
    c.act(observer.disk());
    EXPECT_EQ(observer.changed(), c.changed);
  }
}

// A reader opened from the observed disk must note its questions just as the disk does, or a memo
// would miss files read through it.
TEST(RunObserver, NotesWhatIsReadThroughAReadOnlySubTree) {
  vorn::testing::ScopedTempDir dir;
  vorn::testing::WriteFile(dir.path() + "/sub/inner.txt", "inner");
  auto opened = fs::ConfinedFileSystem::Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  RunObserver observer(**opened);
  Expected<std::unique_ptr<fs::FileReader>> sub = observer.disk().OpenDirReader("sub");
  ASSERT_THAT(sub, IsOk());
  EXPECT_THAT((*sub)->ReadFile("inner.txt", 100), ::vorn::testing::HasValue("inner"));
  ASSERT_EQ(observer.dirs().size(), 1u);
  EXPECT_EQ(observer.dirs()[0].name, "sub");
  ASSERT_EQ(observer.observations().size(), 1u);
  // The first opened directory is number 1, as 0 stands for the disk itself; the name is kept
  // relative to that directory.
  EXPECT_EQ(observer.observations()[0].dir, 1u);
  EXPECT_EQ(observer.observations()[0].name, "inner.txt");
}

TEST(RunObserver, HandsOutNoDirectoryHandle) {
  // Answers given through a handle would not be noted, so a memo could not ask them again.
  vorn::testing::ScopedTempDir dir;
  auto opened = fs::ConfinedFileSystem::Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  // The disk below does give out a handle, which shows that the refusal further down is the
  // observer's own.
  ASSERT_THAT((*opened)->OpenDirHandle("."), IsOk());
  RunObserver observer(**opened);
  EXPECT_THAT(observer.disk().OpenDirHandle("."),
              ::vorn::testing::HasError(ErrorCode::kUnimplemented));
}

// A run that wrote: the memo it leaves describes the disk it left, so the next run's check
// holds until something changes; runs whose next run could do otherwise leave none.
TEST(ObserveAfterWrites, DescribesTheDiskTheRunLeftOrNothing) {
  vorn::testing::ScopedTempDir dir;
  const std::string root = dir.path();
  // Takes absolute names, although the run asks for "state" relative to its view.
  const auto own_state = [&root](std::string_view name) { return name == root + "/state"; };
  const struct {
    std::string name;
    std::function<void(fs::FileSystem&)> run;
    bool memo;
    std::string edit;  // a file changed afterwards, after which the memo no longer holds
  } kCases[] = {
      {"a new output in a new directory", [](fs::FileSystem& f) {
         // The two lookups of out/a.txt get different answers, first missing and then present.
         // That is allowed because the run wrote the file itself; the answer that counts is the
         // one after the run.
         EXPECT_THAT(f.ReadFile("in"), IsOk());
         EXPECT_FALSE(f.Stat("out/a.txt"));
         EXPECT_THAT(f.MakeDirs("out", 0755), IsOk());
         EXPECT_THAT(f.WriteFile("out/a.txt", "a", 0644), IsOk());
         EXPECT_THAT(f.Stat("out/a.txt"), IsOk());
       }, true, "out/a.txt"},
      {"an output whose directories the write made", [](fs::FileSystem& f) {
         // The write makes "deep" and "deep/er" on its way, so both count as names the run changed
         // and the earlier failed lookups do not spoil the memo. The root's facts change as well,
         // but a directory holding a changed name need only be the same directory.
         EXPECT_FALSE(f.Lstat("deep"));
         EXPECT_FALSE(f.RealPath("deep"));
         EXPECT_THAT(f.Stat("."), IsOk());
         EXPECT_THAT(f.WriteFile("deep/er/f.txt", "f", 0644), IsOk());
       }, true, "deep/er/f.txt"},
      {"the input read before the output", [](fs::FileSystem& f) {
         EXPECT_THAT(f.ReadFile("in"), IsOk());
         EXPECT_THAT(f.WriteFile("b.txt", "b", 0644), IsOk());
       }, true, "in"},
      {"own state read, then written", [](fs::FileSystem& f) {
         // The same pattern as the "c.txt" case below, a failed read followed by a write, but
         // own_state accepts this name, so the altered answer is no reason to give up the memo.
         EXPECT_FALSE(f.ReadFileNoLinks("state", 100));
         EXPECT_THAT(f.WriteFileNoLinks("state", "s", 0644), IsOk());
       }, true, "state"},
      {"a removal", [](fs::FileSystem& f) {
         // The memo records that nothing is there now, so the later edit breaks it by creating the
         // file.
         EXPECT_THAT(f.WriteFile("gone", "g", 0644), IsOk());
         EXPECT_THAT(f.Remove("gone"), IsOk());
       }, true, "gone"},
      {"an output read before it was written", [](fs::FileSystem& f) {
         // The next run would read "c" where this one found nothing, and could act on it
         // differently.
         EXPECT_FALSE(f.ReadFile("c.txt"));
         EXPECT_THAT(f.WriteFile("c.txt", "c", 0644), IsOk());
       }, false, ""},
      {"a directory listed, then written into", [](fs::FileSystem& f) {
         // A new listing would contain d.txt, which this run did not see when it listed the
         // directory.
         EXPECT_THAT(f.ReadDir("."), IsOk());
         EXPECT_THAT(f.WriteFile("d.txt", "d", 0644), IsOk());
       }, false, ""},
      {"an input that changed during the run", [&root](fs::FileSystem& f) {
         EXPECT_THAT(f.ReadFile("in"), IsOk());
         EXPECT_THAT(f.WriteFile("e.txt", "e", 0644), IsOk());
         // Changed from outside and not by the run, so the output may rest on text that is no
         // longer there.
         vorn::testing::WriteFile(root + "/in", "other input");
       }, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a directory holding only "in", and the view is opened anew because the
    // directory it stood for has been removed.
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    vorn::testing::WriteFile(root + "/in", "input");
    auto opened = fs::ConfinedFileSystem::Open(root);
    ASSERT_THAT(opened, IsOk());
    RunObserver observer(**opened);
    c.run(observer.disk());
    ASSERT_TRUE(observer.wrote());
    const std::optional<AfterWrites> after = ObserveAfterWrites(observer, **opened, own_state);
    ASSERT_EQ(after.has_value(), c.memo);
    if (!after) continue;
    RunMemo memo{.dirs = after->dirs, .observations = after->observations};
    // Everything was written just now: every content is compared, not only its facts.
    SettleObservations(memo.observations, 0);
    // The check uses the decoded memo, the form a later run would have, so an answer that does not
    // survive the text shows up here as well.
    const RunMemo decoded = *DecodeRunMemo(EncodeRunMemo(memo));
    EXPECT_TRUE(MemoHolds(decoded, **opened));
    vorn::testing::WriteFile(root + "/" + c.edit, "edited");
    EXPECT_FALSE(MemoHolds(decoded, **opened));
  }
}

TEST(DropWorkSparingAnswers, LeavesOutOnlyTheDisksAnswersAboutTheNamesGiven) {
  // Absolute names below /p/cache spare work; a name of an opened directory is kept whatever
  // it says, and a name the absolute form cannot be told of is kept as well.
  const auto spares_work = [](std::string_view name) { return name.starts_with("/p/cache/"); };
  struct Case {
    uint32_t dir;
    std::string name;
    bool kept;
  };
  // The disk's names are cleaned and made absolute before the question is put: "p/./cache/c.go"
  // becomes "/p/cache/c.go" and is dropped. "p/cache" lacks the closing slash of the prefix and
  // "p/cachex" only begins alike, so both stay. "../p/cache/a.go" climbs out of the root and has
  // no sure absolute form, and the last entry belongs to an opened directory.
  const Case cases[] = {
      {0, "p/cache/a.go", false},
      {0, "p/cache/sub/b.go.sha256", false},
      {0, "p/./cache/c.go", false},
      {0, "p/cache", true},
      {0, "p/cachex/a.go", true},
      {0, "p/out/a.go", true},
      {0, "../p/cache/a.go", true},
      {1, "p/cache/a.go", true},
  };
  std::vector<Observation> observations;
  std::vector<Observation> want;
  for (const Case& c : cases) {
    const Observation o{.dir = c.dir, .probe = Probe::kReadNoLinks, .name = c.name, .ok = true};
    observations.push_back(o);
    if (c.kept) want.push_back(o);
  }
  DropWorkSparingAnswers(observations, spares_work);
  // Comparing whole vectors also checks that the remaining answers keep their order.
  EXPECT_EQ(observations, want);
}

TEST(OutputRecorder, KeepsBothStreamsInTheOrderWrittenAndPassesThemOn) {
  std::ostringstream out;
  std::ostringstream err;
  {
    // The recorder lives in an inner scope, so the streams it is attached to outlive it.
    OutputRecorder recorder;
    recorder.Attach(out, 1);
    recorder.Attach(err, 2);
    recorder.Attach(out, 2);  // attached already: stays stream 1
    // Two writes to the same stream in a row join into one chunk, "a1". The warning in between
    // starts a new one, so the later 'b' becomes a third chunk instead of joining the first.
    out << "a" << 1;
    err << "warning: w\n";
    out << 'b';
    recorder.Detach();
    out << "after";
    EXPECT_EQ(recorder.chunks(), (std::vector<OutputChunk>{{1, "a1"}, {2, "warning: w\n"},
                                                            {1, "b"}}));
  }
  // Text arrives once, whether written while recording ("a1b") or after the detach ("after"), so
  // the refused second attachment did not double it.
  EXPECT_EQ(out.str(), "a1bafter");
  EXPECT_EQ(err.str(), "warning: w\n");
}

}  // namespace
}  // namespace vorn::genc
