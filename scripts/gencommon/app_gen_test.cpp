/*
 * Runs the writer of generated files against real directories and against an in-memory file system
 * with a hand-moved clock and planted faults. A typical test puts files and a saved record in
 * place, opens a writer, queues renders, waits, then compares contents, directory listings and
 * recorded times. The order matters: the record and the journal are read in the writer's
 * constructor, so state planted later goes unseen, and renders run as concurrent jobs, so results
 * may be looked at after Wait or Save. Opening a second writer on the same disk stands for the
 * next run, which sees what the earlier one left in the record and the journal.
 */
#include "scripts/gencommon/app_gen.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::gencommon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;
namespace stdfs = std::filesystem;

// The fraction must not be zero: Gen accepts a time within the same second when either side has
// zero nanoseconds, so a whole-second value here would make an edit made within the second look
// like an untouched file.
constexpr gosem::Time kRecorded{.unix_seconds = 1767323045, .nanos = 123456789};

// Plants a modification time, which is how these tests tell the writer that a file was or was not
// edited. Call it after the last write to the file, since a write moves the time again. It returns
// void because ASSERT_EQ needs that.
void SetModTime(const std::string& path, const gosem::Time& t) {
  const timespec times[2] = {{t.unix_seconds, t.nanos}, {t.unix_seconds, t.nanos}};
  // With AT_SYMLINK_NOFOLLOW a link would get the time itself, not the file it leads to.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// EXPECT_EQ is used since ASSERT_EQ cannot stand in a function that returns a value. The mask
// drops the file-type bits, so the result compares directly with values such as 0644.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Lists one level, directories and dot names included, so a leftover temporary file would show up.
// Sorted because directory_iterator gives no order, which lets callers compare with ElementsAre.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A render that ignores its path. It returns a copy of the captured text, so the same function can
// be called more than once.
GenFN Content(std::string text) {
  return [text = std::move(text)](const std::string&) -> Expected<std::string> { return text; };
}

// Gives each test its own project directory, the file system the writer works through and a stream
// for warnings. Writers are locals of the test bodies, so they are destroyed before disk_ and
// warnings_, which must outlive them.
class AppGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened at "/" because the writer takes its disk as standing for the root of the file system
    // and hands it absolute paths.
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    // The project is one level below the temporary directory, which leaves room beside it for
    // files that count as outside the root yet are still removed with the test.
    root_ = dir_.path() + "/project";
    stdfs::create_directories(root_);
  }

  std::string At(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  void Write(std::string_view rel, std::string_view content, mode_t mode = 0644) {
    vorn::testing::WriteFile(At(rel), content);
    // The explicit chmod makes the mode independent of the umask. It matters because a file with
    // the right content but a mode other than 0644 is not taken as identical and gets rewritten.
    ASSERT_EQ(::chmod(At(rel).c_str(), mode), 0);
  }
  // Saves a record as an earlier run would have left it. Call it before Open: a writer that is
  // already open keeps the map it loaded.
  void Record(const FileModMap& times) {
    ASSERT_THAT(SaveModTimes(*disk_, At(".vorn/modtimes.json"), times), IsOk());
  }
  // Leaves ModTimesFile empty, so the record is .vorn/modtimes.json below root_, the same file
  // Record writes.
  std::unique_ptr<AppGen> Open(bool refresh = false) {
    return NewAppGen(*disk_, AppGenConfig{.RootDir = root_, .Refresh = refresh}, warnings_);
  }

  // Declared first and so destroyed last: the directory outlives the file system handle opened
  // over it.
  ScopedTempDir dir_;
  std::string root_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::ostringstream warnings_;
};

// Crosses the states a target can be in with the refresh flag and checks which of the three modes
// replace the file. The targets start as "old", empty or missing and the renders give "new", so
// the content alone tells whether a write took place.
TEST_F(AppGenTest, RenderModesFollowTheStateOfTheTarget) {
  // kSameSecond: the record lost its fraction of a second; kEditedInTheSecond: both times carry
  // nanoseconds and differ, as after an edit made within the second of the write.
  enum class State {
    kMissing, kEmpty, kExact, kSameSecond, kEditedInTheSecond, kEdited, kNoRecord
  };
  struct Case {
    const char* name;
    State state;
    bool refresh;
    bool gen, once, force;  // written by each mode
  };
  // Two rows show the rules apart. "same second only, refresh": the recorded nanoseconds are 0 and
  // the file's 123456789, so Gen writes by the whole-second rule, while GenOnce does not, because
  // a refresh asks for the exact instant. "edited within the second": 5 against 123456789, both
  // nonzero and different, so only ForceGen writes.
  const Case cases[] = {
      {"missing", State::kMissing, false, true, true, true},
      {"missing, refresh", State::kMissing, true, true, true, true},
      {"empty", State::kEmpty, false, true, true, true},
      {"empty, refresh", State::kEmpty, true, true, true, true},
      {"exact, refresh", State::kExact, true, true, true, true},
      {"exact", State::kExact, false, true, false, true},
      {"same second only", State::kSameSecond, false, true, false, true},
      {"same second only, refresh", State::kSameSecond, true, true, false, true},
      {"edited within the second", State::kEditedInTheSecond, false, false, false, true},
      {"edited within the second, refresh", State::kEditedInTheSecond, true, false, false, true},
      {"edited", State::kEdited, false, false, false, true},
      {"edited, refresh", State::kEdited, true, false, false, true},
      {"no record", State::kNoRecord, false, false, false, true},
      {"no record, refresh", State::kNoRecord, true, false, false, true},
  };
  // The cases share one project and never call Save, so the journal of one case is still there
  // when the next writer opens. It notes the digest of "new", while the files by then hold "old",
  // nothing, or are gone, so folding it adds no record and the cases stay independent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileModMap record;
    const std::string modes[] = {"gen.txt", "once.txt", "force.txt"};
    for (const std::string& name : modes) {
      switch (c.state) {
        // The case before may have left these files behind. On the first pass there is nothing to
        // remove, which remove reports by returning false.
        case State::kMissing: std::filesystem::remove(At(name)); break;
        case State::kEmpty: Write(name, ""); break;
        default: Write(name, "old"); SetModTime(At(name), kRecorded);
      }
      // An empty file gets a record too, but its time is that of the write just made, not
      // kRecorded: its size of zero is what makes it writable.
      if (c.state == State::kExact || c.state == State::kEmpty) record[name] = kRecorded;
      // The third value is a zone offset. It differs from the file's on purpose, since the
      // comparison uses the seconds and nanoseconds alone.
      if (c.state == State::kSameSecond) record[name] = {kRecorded.unix_seconds, 0, 3600};
      if (c.state == State::kEditedInTheSecond) record[name] = {kRecorded.unix_seconds, 5, 3600};
      if (c.state == State::kEdited) record[name] = {kRecorded.unix_seconds - 1, 0, 0};
    }
    Record(record);
    auto gen = Open(c.refresh);
    gen->Gen("gen.txt", Content("new"));
    // Asked for as "./once.txt" but recorded as "once.txt": without the cleaning in Request the
    // lookup would miss the record and the exact refresh row would not write.
    gen->GenOnce("./once.txt", Content("new"));
    gen->ForceGen("force.txt", Content("new"));
    EXPECT_THAT(gen->Wait(), IsEmpty());
    const bool want[] = {c.gen, c.once, c.force};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(modes[i]);
      EXPECT_EQ(vorn::testing::ReadFile(At(modes[i])) == "new", want[i]);
      const FileModMap after = gen->ModTimes();
      if (want[i]) {
        ASSERT_TRUE(after.contains(modes[i]));
        // The recorded time must be the one the file has on disk after the rename, otherwise the
        // next run would take the writer's own output for an edit.
        EXPECT_EQ(after.at(modes[i]), *GetFileModTime(*disk_, At(modes[i])));
      }
    }
  }
}

// ForceGen queues the job whatever the file's state, so what is tested here is the later
// comparison in SaveFile: same content, size and mode 0644 means no write, and the file's existing
// time goes into the record.
TEST_F(AppGenTest, IdenticalFileIsLeftUntouchedAndItsTimeRecorded) {
  Write("same.txt", "content");
  SetModTime(At("same.txt"), kRecorded);
  // Same content as same.txt but mode 0600, which is enough to have it replaced; it ends with mode
  // 0644 and a new time.
  Write("private.txt", "content", 0600);
  SetModTime(At("private.txt"), kRecorded);
  auto gen = Open();
  gen->ForceGen("same.txt", Content("content"));
  gen->ForceGen("private.txt", Content("content"));
  gen->ForceGen("sub/empty.txt", Content(""));
  EXPECT_THAT(gen->Wait(), IsEmpty());
  const FileModMap times = gen->ModTimes();
  EXPECT_EQ(times.at("same.txt"), kRecorded);
  EXPECT_NE(times.at("private.txt"), kRecorded);
  EXPECT_EQ(ModeOf(At("private.txt")), 0644u);
  EXPECT_EQ(vorn::testing::ReadFile(At("private.txt")), "content");
  EXPECT_EQ(vorn::testing::ReadFile(At("sub/empty.txt")), "");
  // Reading the umask means setting it: the call returns the mask in force when the directory was
  // made and leaves 022 in its place. A new directory gets 0755 less that mask.
  EXPECT_EQ(ModeOf(At("sub")), 0755u & ~static_cast<mode_t>(::umask(022)));
  EXPECT_THAT(Names(At("sub")), ElementsAre("empty.txt"));

  // The empty file counts as missing: rendered again, still left as it is.
  SetModTime(At("sub/empty.txt"), kRecorded);
  int renders = 0;
  // Size zero makes GenOnce queue the job, so the render is called once. Its empty result then
  // equals the file, nothing is written, and the time planted above goes into the record.
  gen->GenOnce("sub/empty.txt", [&](const std::string&) -> Expected<std::string> {
    ++renders;
    return "";
  });
  EXPECT_THAT(gen->Wait(), IsEmpty());
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(gen->ModTimes().at("sub/empty.txt"), kRecorded);
}

// Follows a render through both phases. The first call registers an action and returns the
// deferral error, so its job writes nothing; RenderLastPending later runs the action, which queues
// the path again, and this second render gives the content.
TEST_F(AppGenTest, DeferredRendersRunInTheFinalPhaseInPathOrder) {
  auto gen = Open();
  std::mutex mu;
  std::vector<std::string> order;
  // The third path cleans to "b.txt", so three first renders lead to two registered actions.
  for (const std::string path : {"b.txt", "a.txt", "./c/../b.txt"}) {
    gen->ForceGen(path, [&gen, &mu, &order, path](const std::string& p) -> Expected<std::string> {
      // The action takes p by value because it runs long after this render has returned and its
      // argument is gone.
      const bool deferred = gen->RenderLast(p, [&gen, &mu, &order, p] {
        gen->ForceGen(p, [&gen, &mu, &order](const std::string& q) -> Expected<std::string> {
          // While the final phase runs, registration is refused. A render that could defer itself
          // again here would never be carried out in this phase.
          EXPECT_FALSE(gen->RenderLast(q, [] {}));
          // Renders of different paths may run at the same time on job threads, so the shared
          // vector needs the lock. For the same reason the order in which they finish is not fixed
          // and is compared unordered.
          std::scoped_lock lock(mu);
          order.push_back(q);
          return "last " + q;
        });
      });
      // Wrapped on purpose: the job recognises a deferral with Is, which must find it below
      // another message.
      if (deferred) return Fail(Error::Wrap("template", ErrRenderDeferred()));
      return "too early";
    });
  }
  EXPECT_THAT(gen->Wait(), IsEmpty());
  EXPECT_FALSE(stdfs::exists(At("a.txt")));
  EXPECT_THAT(gen->ModTimes(), IsEmpty());
  EXPECT_THAT(gen->RenderLastPending(), IsEmpty());
  // "b.txt" was registered twice under one cleaned path: only the later action runs.
  EXPECT_THAT(order, UnorderedElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(vorn::testing::ReadFile(At("a.txt")), "last a.txt");
  EXPECT_EQ(vorn::testing::ReadFile(At("b.txt")), "last b.txt");
  // Once RenderLastPending has returned, the final phase is over and registration is open again.
  EXPECT_TRUE(gen->RenderLast("again.txt", [] {}));
}

// Uses actions that note their path directly instead of queueing jobs. They run on the calling
// thread, so the sequence is exact and needs no lock.
TEST_F(AppGenTest, RenderLastPendingRunsActionsInAscendingOrderAndStopsOnEarlierErrors) {
  auto gen = Open();
  std::vector<std::string> order;
  for (const char* path : {"z", "a/b", "a"}) {
    gen->RenderLast(path, [&order, path] { order.push_back(path); });
  }
  gen->ForceGen("bad", [](const std::string&) -> Expected<std::string> { return Fail("boom"); });
  // The failed job makes RenderLastPending return before it takes the actions, so none of them
  // runs and the final phase is never entered.
  const std::vector<Error> first = gen->RenderLastPending();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].message(), "boom");
  EXPECT_THAT(order, IsEmpty());
  std::vector<std::string> replaced;
  gen->RenderLast("z", [&replaced] { replaced.push_back("z2"); });
  // A second writer is needed because Wait gives the errors collected since creation: the first
  // one would stop at "boom" each time.
  auto again = Open();
  for (const char* path : {"z", "a/b", "a"}) {
    again->RenderLast(path, [&order, path] { order.push_back(path); });
  }
  EXPECT_THAT(again->RenderLastPending(), IsEmpty());
  // Ascending byte order of the paths, not order of registration: "a" comes before "a/b" as its
  // prefix, and "z" is last though registered first.
  EXPECT_THAT(order, ElementsAre("a", "a/b", "z"));
}

// The exception leaves RenderLastPending through the scope guard, which waits for queued jobs and
// clears the finishing flag. Without the guard, the RenderLast at the end would return false.
TEST_F(AppGenTest, AnAbortingDeferredActionStillEndsTheFinalPhase) {
  auto gen = Open();
  gen->RenderLast("a", [] { throw Panic("template fault"); });
  gen->RenderLast("b", [] { ADD_FAILURE() << "ran after the fault"; });
  EXPECT_THROW(gen->RenderLastPending(), Panic);
  EXPECT_TRUE(gen->RenderLast("c", [] {}));
}

// Covers two ways out of the project: a directory link inside it and a lexical "..". Both are
// refused when the path is confined, before the journal or the target's directory is touched.
TEST_F(AppGenTest, PathsLeavingTheRootFailAndWriteNothing) {
  // The directory exists, so a write that did follow the link would succeed and be seen in the
  // listing below.
  stdfs::create_directories(dir_.path() + "/outside");
  stdfs::create_directory_symlink(dir_.path() + "/outside", At("link"));
  auto gen = Open();
  gen->ForceGen("link/x.txt", Content("x"));
  gen->ForceGen("../escape.txt", Content("x"));
  std::vector<Error> errors = gen->Wait();
  // The two jobs run concurrently and may fail in either order, so the messages are gathered and
  // compared unordered.
  ASSERT_EQ(errors.size(), 2u);
  std::vector<std::string> messages;
  for (const Error& e : errors) messages.push_back(e.message());
  EXPECT_THAT(messages,
              UnorderedElementsAre(
                  "generated path \"link/x.txt\" must stay inside the project: \"" + dir_.path() +
                      "/project/link/x.txt\": path is outside the allowed directory",
                  "generated path \"../escape.txt\" must stay inside the project: \"" +
                      dir_.path() + "/escape.txt\": path is outside the allowed directory"));
  EXPECT_THAT(Names(dir_.path() + "/outside"), IsEmpty());
  EXPECT_FALSE(stdfs::exists(dir_.path() + "/escape.txt"));
  EXPECT_THAT(gen->ModTimes(), IsEmpty());
}

// The target passes the confinement check, and the fault comes at the last step, when the finished
// temporary file is renamed over a directory. The message therefore starts with the rename, its
// paths are relative to the root, and the temporary file must be gone afterwards.
TEST_F(AppGenTest, DirectoryAtTheTargetFailsAndLeavesNoTemporaryFile) {
  stdfs::create_directories(At("gen/target/inner"));
  auto gen = Open();
  gen->ForceGen("gen/target", Content("x"));
  const std::vector<Error> errors = gen->Wait();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0].message(), ::testing::StartsWith("rename gen/.vorn-generate-"));
  EXPECT_THAT(errors[0].message(), ::testing::HasSubstr(" gen/target: "));
  EXPECT_THAT(Names(At("gen")), ElementsAre("target"));
  // The record changes after a successful save of the file, so a failed job leaves no entry.
  EXPECT_THAT(gen->ModTimes(), IsEmpty());
}

// Three ways for a render to fail: a panic holding an Error, a panic holding text, and a returned
// error. The first two get a prefix naming the path, the third is passed on as it is, and none of
// them may escape the job's thread.
TEST_F(AppGenTest, FaultsOfARenderBecomeTheJobsError) {
  auto gen = Open();
  gen->ForceGen("error.txt", [](const std::string&) -> Expected<std::string> {
    throw Panic(Error("bad model"));
  });
  gen->ForceGen("text.txt", [](const std::string&) -> Expected<std::string> {
    throw Panic("index out of range");
  });
  gen->ForceGen("plain.txt",
                [](const std::string&) -> Expected<std::string> { return Fail("no template"); });
  std::vector<std::string> messages;
  for (const Error& e : gen->Wait()) messages.push_back(e.message());
  EXPECT_THAT(messages, UnorderedElementsAre("panic while generating \"error.txt\": bad model",
                                             "panic while generating \"text.txt\": index out of range",
                                             "no template"));
  // Not even .vorn exists: the journal is noted once a render has given content to write, and none
  // did.
  EXPECT_THAT(Names(root_), IsEmpty());
}

// Each recorded path meets a different branch. kept.txt is requested and stays; stale.txt has the
// exact time and is removed; edited.txt differs and keeps both file and record; missing.txt loses
// its record; "../outside.txt" loses its record while the file is left alone.
TEST_F(AppGenTest, PruneRemovesUnrequestedUneditedFiles) {
  Write("kept.txt", "k");
  SetModTime(At("kept.txt"), kRecorded);
  Write("stale.txt", "s");
  SetModTime(At("stale.txt"), kRecorded);
  Write("edited.txt", "e");
  // Same second as the record but without the fraction. Gen would treat this as unedited, while
  // pruning compares exact instants and keeps the file, since a removal cannot be undone by
  // rendering again.
  SetModTime(At("edited.txt"), {kRecorded.unix_seconds, 0, 0});
  vorn::testing::WriteFile(dir_.path() + "/outside.txt", "o");
  SetModTime(dir_.path() + "/outside.txt", kRecorded);
  Record({{"kept.txt", kRecorded},
          {"stale.txt", kRecorded},
          {"edited.txt", kRecorded},
          {"missing.txt", kRecorded},
          {"../outside.txt", kRecorded}});
  auto gen = Open(true);
  // Must come before PruneUnrequested: asking for the path is what protects it, whether or not
  // anything is written.
  gen->Gen("kept.txt", Content("k"));
  EXPECT_THAT(gen->Wait(), IsEmpty());
  EXPECT_THAT(gen->PruneUnrequested(), IsOk());
  EXPECT_THAT(Names(root_), ElementsAre(".vorn", "edited.txt", "kept.txt"));
  EXPECT_TRUE(stdfs::exists(dir_.path() + "/outside.txt"));
  FileModMap times = gen->ModTimes();
  std::vector<std::string> keys;
  for (const auto& [path, time] : times) keys.push_back(path);
  EXPECT_THAT(keys, ElementsAre("edited.txt", "kept.txt"));
}

TEST_F(AppGenTest, CleanRemovesApprovedFilesAndDropsTheirRecords) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  stdfs::create_directories(At("dir"));
  Record({{"a.txt", kRecorded}, {"b.txt", kRecorded}, {"dir", kRecorded},
          {"../x.txt", kRecorded}});
  vorn::testing::WriteFile(dir_.path() + "/x.txt", "x");
  auto gen = Open();
  // Needs no lock: one job makes all the decisions in turn, and the vector is read after Wait.
  std::vector<std::string> asked;
  gen->Clean([&](const std::string& path, const gosem::Time& t) -> Expected<bool> {
    EXPECT_EQ(t, kRecorded);
    asked.push_back(path);
    // "dir" is approved as well, yet the directory stays on disk, because a removal applies to
    // files that are not directories; its record is dropped all the same.
    return path != At("b.txt");
  });
  EXPECT_THAT(gen->Wait(), IsEmpty());
  // The callback gets confined absolute paths in record order. "../x.txt" is missing from the
  // list: its record is dropped without asking.
  EXPECT_THAT(asked, ElementsAre(At("a.txt"), At("b.txt"), At("dir")));
  EXPECT_THAT(Names(root_), ElementsAre(".vorn", "b.txt", "dir"));
  EXPECT_TRUE(stdfs::exists(dir_.path() + "/x.txt"));
  std::vector<std::string> keys;
  for (const auto& [path, time] : gen->ModTimes()) keys.push_back(path);
  EXPECT_THAT(keys, ElementsAre("b.txt"));

  // The first decision error ends the job; what was marked before is still dropped.
  Record({{"a.txt", kRecorded}, {"b.txt", kRecorded}, {"c.txt", kRecorded}});
  auto failing = Open();
  failing->Clean([&](const std::string& path, const gosem::Time&) -> Expected<bool> {
    // a.txt is approved first although the earlier half already removed it. The absent file is
    // skipped and its record still dropped. The error at b.txt then ends the loop, so c.txt is
    // never asked about.
    if (path == At("b.txt")) return Fail("cannot decide");
    return true;
  });
  const std::vector<Error> errors = failing->Wait();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message(), "cannot decide");
  keys.clear();
  for (const auto& [path, time] : failing->ModTimes()) keys.push_back(path);
  EXPECT_THAT(keys, ElementsAre("b.txt", "c.txt"));
}

TEST_F(AppGenTest, UnmodifiedAndModifiedCompareExactInstants) {
  Write("same.txt", "s");
  SetModTime(At("same.txt"), kRecorded);
  Write("fraction.txt", "f");
  // One nanosecond past the whole second against 123456789 in the record: these two queries have
  // no whole-second rule, so the file counts as modified.
  SetModTime(At("fraction.txt"), {kRecorded.unix_seconds, 1, 0});
  // Lies outside the project. The queries look up a recorded absolute path as it stands, without
  // confining it.
  vorn::testing::WriteFile(dir_.path() + "/abs.txt", "a");
  SetModTime(dir_.path() + "/abs.txt", kRecorded);
  // The same instant written in another zone is still the same instant.
  Record({{"same.txt", {kRecorded.unix_seconds, kRecorded.nanos, 3600}},
          {"fraction.txt", kRecorded},
          {"gone.txt", kRecorded},
          {dir_.path() + "/abs.txt", kRecorded}});
  auto gen = Open();
  // gone.txt is in neither answer, since both queries report files that exist.
  EXPECT_THAT(gen->Unmodified(), UnorderedElementsAre("same.txt", dir_.path() + "/abs.txt"));
  EXPECT_THAT(gen->Modified(), ElementsAre("fraction.txt"));
}

// The repeat after "other" matters: the writer must remember every text it printed, not just the
// last one. Warn prints on the calling thread, so no Wait is needed before reading the stream.
TEST_F(AppGenTest, WarnPrintsEachTextOnce) {
  auto gen = Open();
  gen->Warn("a.go re-included");
  gen->Warn("a.go re-included");
  gen->Warn("other");
  gen->Warn("a.go re-included");
  EXPECT_EQ(warnings_.str(), "warning: a.go re-included\nwarning: other\n");
}

TEST_F(AppGenTest, ManyThreadsCallingGenAtOnce) {
  auto gen = Open();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&gen, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string path = "gen/" + std::to_string(t) + "/" + std::to_string(i) + ".txt";
        gen->Gen(path, Content(path));
        // All eight threads ask for this path, 200 requests in total. Whichever job comes first
        // creates it; a later one finds the same content or writes the same bytes again, so the
        // outcome does not depend on timing.
        gen->Gen("shared.txt", Content("shared"));
      }
    });
  }
  // Destroying the threads joins them, so each Gen call has returned before Wait is called.
  // Otherwise Wait could finish while requests were still being queued.
  threads.clear();
  for (const Error& error : gen->Wait()) ADD_FAILURE() << error.message();
  // 8 threads with 25 paths each give 200 records, and the shared path adds one.
  EXPECT_EQ(gen->ModTimes().size(), 8u * 25u + 1u);
  EXPECT_EQ(vorn::testing::ReadFile(At("gen/7/24.txt")), "gen/7/24.txt");
  EXPECT_EQ(vorn::testing::ReadFile(At("shared.txt")), "shared");
  EXPECT_THAT(Names(At("gen/0")).size(), 25u);
  // No temporary file is left; the journal of the writes waits for the record's save.
  EXPECT_THAT(Names(root_), ElementsAre(".vorn", "gen", "shared.txt"));
  EXPECT_THAT(Names(At(".vorn")), ElementsAre("modtimes.journal"));
}

TEST_F(AppGenTest, SaveWritesTheRecordAndLoadFailuresPanic) {
  auto gen = Open();
  gen->ForceGen("a.txt", Content("a"));
  // Save waits for queued jobs itself, so the write requested just above is already in the saved
  // record.
  gen->Save();
  const FileModMap saved = *LoadModTimes(*disk_, At(".vorn/modtimes.json"));
  EXPECT_EQ(saved, gen->ModTimes());
  // The journal is removed once the record is saved, so its name is gone from the listing.
  EXPECT_THAT(Names(At(".vorn")), ElementsAre("modtimes.json"));

  // Cut off after one byte, which is where the offset in the message comes from. A record that
  // cannot be decoded stops the constructor instead of counting as empty; taken as empty, it would
  // make earlier outputs look like the user's files.
  vorn::testing::WriteFile(At(".vorn/modtimes.json"), "{");
  try {
    Open();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "can not load mod times: unexpected end of JSON input at offset 1");
  }
}

TEST_F(AppGenTest, ResolvePathIsLexical) {
  auto gen = Open();
  EXPECT_EQ(gen->ResolvePath("a/../b//c"), root_ + "/b/c");
  EXPECT_EQ(gen->ResolvePath("/x/./y"), "/x/y");
  // The empty path cleans to ".", and joining that with the root gives the root itself.
  EXPECT_EQ(gen->ResolvePath(""), root_);
  // Without a root a relative path stays relative. The absolute record path names a file that does
  // not exist, which loads as an empty record and keeps this writer away from any record in the
  // working directory.
  AppGen no_root(*disk_, AppGenConfig{.ModTimesFile = At("none.json")}, warnings_);
  EXPECT_EQ(no_root.ResolvePath("a/../b"), "b");
  EXPECT_EQ(no_root.config().ModTimesFile, At("none.json"));
}

// A rename that fails half-way through a run (a full disk, an I/O error): the files written
// before it and the record saved at the end still agree, the failed target keeps its old
// content and its old record, and the next run treats every file as unedited.
TEST(AppGenFaults, FailedRenameLeavesEarlierFilesAndTheRecordConsistent) {
  using Op = fs::FakeFileSystem::Operation;
  fs::FakeFileSystem disk("/");
  disk.AddDir("project");
  std::ostringstream warnings;
  const auto open = [&] {
    return NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
  };
  // Reads the saved record back from the disk instead of asking the writer, so it checks what the
  // next run will really load.
  const auto recorded_matches_disk = [&](const std::string& name) {
    const FileModMap saved = *LoadModTimes(disk, "/project/.vorn/modtimes.json");
    ASSERT_TRUE(saved.contains(name)) << name;
    EXPECT_EQ(saved.at(name), *GetFileModTime(disk, "/project/" + name)) << name;
  };
  {
    auto gen = open();
    for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) gen->ForceGen(name, Content("v1"));
    gen->Save();
  }
  // Moves the clock so that a rewritten file gets a time different from its v1 record. Without it,
  // a stale record could pass unnoticed.
  disk.Tick();
  const std::string planted = "rename .vorn-generate-x b.txt: no space left on device";
  {
    auto gen = open();
    gen->Gen("a.txt", Content("v2"));
    EXPECT_THAT(gen->Wait(), IsEmpty());
    // Armed after the wait for a.txt, since the count starts here and a job still running could
    // use up the fault. Whether the journal's rename or the file's is hit, the job ends before the
    // record changes, so b.txt keeps both its v1 content and its v1 time.
    disk.FailAt(Op::kRename, 1, Error(planted, ErrorCode::kResourceExhausted));
    gen->Gen("b.txt", Content("v2"));
    const std::vector<Error> errors = gen->Wait();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message(), planted);
    gen->Gen("sub/c.txt", Content("v2"));
    EXPECT_EQ(gen->Wait().size(), 1u);  // the errors since the writer was made: still that one
    gen->Save();
  }
  EXPECT_EQ(disk.contents("project/a.txt"), "v2");
  EXPECT_EQ(disk.contents("project/b.txt"), "v1");
  EXPECT_EQ(disk.contents("project/sub/c.txt"), "v2");
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) recorded_matches_disk(name);
  EXPECT_THAT(disk.ReadDir("project")->size(), 4u);  // a.txt b.txt sub .vorn: no temporary file

  // The next run sees no edit: every file is rewritten, the failed one included.
  disk.Tick();
  auto next = open();
  // a.txt and sub/c.txt carry their v2 times in the record and b.txt its v1 time, so none of them
  // looks edited and Gen may write all three.
  EXPECT_THAT(next->Modified(), IsEmpty());
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) next->Gen(name, Content("v3"));
  EXPECT_THAT(next->Wait(), IsEmpty());
  for (const char* name : {"project/a.txt", "project/b.txt", "project/sub/c.txt"}) {
    EXPECT_EQ(disk.contents(name), "v3") << name;
  }
}

// The record's own rename fails at the end of a run: the save panics with the cause, the old
// record stays whole, and what it holds still describes the files it names; a file new in the
// run has no record, so later runs leave it alone as they leave a user's file.
TEST(AppGenFaults, FailedRecordRenameKeepsTheOldRecordWhole) {
  using Op = fs::FakeFileSystem::Operation;
  fs::FakeFileSystem disk("/");
  disk.AddDir("project");
  std::ostringstream warnings;
  {
    auto gen = NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
    gen->ForceGen("a.txt", Content("v1"));
    gen->Save();
  }
  const std::optional<std::string> before = disk.contents("project/.vorn/modtimes.json");
  auto gen = NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
  gen->ForceGen("a.txt", Content("v1"));  // unchanged content: left alone, same time
  gen->ForceGen("new.txt", Content("new"));
  EXPECT_THAT(gen->Wait(), IsEmpty());
  // Both jobs are finished by now, so the next rename is the one that puts the record in place.
  disk.FailAt(Op::kRename, 1, Error("rename: input/output error"));
  try {
    gen->Save();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "can not save mod times: rename: input/output error");
  }
  EXPECT_EQ(disk.contents("project/.vorn/modtimes.json"), before);
  const FileModMap saved = *LoadModTimes(disk, "/project/.vorn/modtimes.json");
  EXPECT_EQ(saved.at("a.txt"), *GetFileModTime(disk, "/project/a.txt"));
  // This looks at the saved record alone. Save panics before it reaches the removal of the
  // journal, so the note made for new.txt is still beside the record.
  EXPECT_FALSE(saved.contains("new.txt"));
}


// The whole-second row of Gen holds only for a time that lost its fraction of a second: an edit
// that lands within the second of the write, both times carrying nanoseconds, is the user's.
// Modified and PruneUnrequested compare exact instants either way.
TEST(AppGenTimes, AnEditWithinTheSecondIsTheUsersUnlessATimeLostItsFraction) {
  using std::chrono::nanoseconds;
  constexpr int64_t kSecond = 1'000'000'000;
  const struct {
    const char* name;
    int64_t file_ns;  // the file's time, since the epoch
    gosem::Time recorded;
    bool gen_writes, modified, pruned;
  } cases[] = {
      {"both with nanoseconds, differing in the second", kSecond + 350, {1, 250, 0}, false, true,
       false},
      {"the record without a fraction", kSecond + 350, {1, 0, 0}, true, true, false},
      {"the file without a fraction", kSecond, {1, 250, 3600}, true, true, false},
      {"exactly the record", kSecond + 350, {1, 350, 0}, true, false, true},
      {"another second", kSecond + 350, {0, 350, 0}, false, true, false},
  };
  // Each case is built twice, on separate disks, because Gen may replace the very file whose
  // pruning is to be checked from the same starting state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto open = [&](fs::FakeFileSystem& disk, std::ostringstream& warnings, bool refresh) {
      disk.AddDir("project");
      // The clock is moved before the file is added, so the file gets exactly file_ns as its time.
      // For kSecond + 350 that is one second and 350 nanoseconds after the epoch.
      disk.Tick(nanoseconds(c.file_ns));
      disk.AddFile("project/a.txt", "generated or edited");
      EXPECT_THAT(SaveModTimes(disk, "/project/.vorn/modtimes.json", {{"a.txt", c.recorded}}),
                  IsOk());
      return NewAppGen(disk, AppGenConfig{.RootDir = "/project", .Refresh = refresh}, warnings);
    };
    {
      fs::FakeFileSystem disk("/");
      std::ostringstream warnings;
      auto gen = open(disk, warnings, false);
      EXPECT_EQ(gen->Modified(), c.modified ? std::vector<std::string>{"a.txt"}
                                            : std::vector<std::string>{});
      // With 350 on the file and 250 in the record, both fractions are nonzero and differ, so
      // nothing is written. With 0 on either side the seconds decide, and 1 equals 1, so the file
      // is replaced.
      gen->Gen("a.txt", Content("new"));
      EXPECT_THAT(gen->Wait(), IsEmpty());
      EXPECT_EQ(disk.contents("project/a.txt") == "new", c.gen_writes);
    }
    fs::FakeFileSystem disk("/");
    std::ostringstream warnings;
    auto gen = open(disk, warnings, true);
    // No path was requested from this writer, so a.txt is open to removal, and the exact
    // comparison of its time alone decides.
    EXPECT_THAT(gen->PruneUnrequested(), IsOk());
    EXPECT_EQ(!disk.contents("project/a.txt").has_value(), c.pruned);
    EXPECT_EQ(gen->ModTimes().contains("a.txt"), !c.pruned);
  }
}

// The record and the journal are reached with no symbolic link on the way: a link at
// .vorn, at the record or at the journal is refused, never read through.
TEST_F(AppGenTest, StateReachedThroughALinkIsRefused) {
  const std::string outside = dir_.path() + "/outside";
  stdfs::create_directories(outside);
  // A record that would load without fault, so a refusal can come from the link alone and not from
  // bad content.
  vorn::testing::WriteFile(outside + "/modtimes.json", "{\"a.txt\": \"2026-01-02T03:04:05Z\"}\n");
  vorn::testing::WriteFile(outside + "/modtimes.journal", "");
  // Messages name the files by their absolute paths.
  const std::string record = At(".vorn/modtimes.json");
  const std::string journal = At(".vorn/modtimes.journal");
  const struct {
    const char* link;
    const char* target;
    std::string want;
  } cases[] = {
      {".vorn", "outside", "open " + record + ": too many levels of symbolic links"},
      {".vorn/modtimes.json", "outside/modtimes.json",
       "open " + record + ": too many levels of symbolic links"},
      {".vorn/modtimes.journal", "outside/modtimes.journal",
       "open " + journal + ": too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // Removes a link left by the previous case without following it, so the files in the outside
    // directory survive to the next one.
    stdfs::remove_all(At(".vorn"));
    stdfs::create_directories(At(".vorn"));
    // A link cannot be made where a directory already stands. The other two cases need the real
    // directory to hold their link.
    if (std::string_view(c.link) == ".vorn") stdfs::remove(At(".vorn"));
    stdfs::create_symlink(dir_.path() + "/" + c.target, At(c.link));
    try {
      auto gen = Open();
      ADD_FAILURE() << "no panic";
    } catch (const Panic& panic) {
      // The first two cases stop at the record, which is opened first. In the third no record
      // exists, which is no error, so the constructor goes on and stops at the journal.
      EXPECT_EQ(panic.message(), std::string("can not load mod times: ") + c.want);
    }
    EXPECT_EQ(vorn::testing::ReadFile(outside + "/modtimes.json"),
              "{\"a.txt\": \"2026-01-02T03:04:05Z\"}\n");
  }
  stdfs::remove_all(At(".vorn"));
  // A link inside the project is not followed either; a plain record still loads.
  stdfs::create_directories(At(".vorn"));
  auto gen = Open();
  gen->ForceGen("a.txt", Content("a"));
  gen->Save();
  EXPECT_TRUE(gen->ModTimes().contains("a.txt"));
}

// A run killed by SIGKILL at several points, each a child process killed while its jobs are
// writing: the next complete run, after a template change, rewrites every output the writer
// wrote, keeps the file a user edited and leaves no temporary file behind.
TEST_F(AppGenTest, KilledRunsLeaveNoOutputFrozen) {
  constexpr int kFiles = 300;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    // Spreads the files over ten directories by the last digit of the number: names[7] is
    // "out/d7/f7.txt".
    names.push_back("out/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt");
  }
  const std::string edited = names[7];
  // Every output rendered from `version`; the render numbered `kill_at` kills the process.
  const auto run = [&](const std::string& version, int kill_at) {
    auto gen = Open();
    // Counted across job threads, so it must be atomic for one render, and no other, to see the
    // value kill_at.
    std::atomic<int> renders = 0;
    for (const std::string& name : names) {
      gen->Gen(name, [&, version](const std::string& p) -> Expected<std::string> {
        // SIGKILL cannot be caught, so no destructor and no Save runs in the child. The count is
        // raised before the comparison and starts at 1, so a kill_at of 0 means a complete run.
        if (++renders == kill_at) ::kill(::getpid(), SIGKILL);
        return version + " " + p;
      });
    }
    for (const Error& error : gen->Wait()) ADD_FAILURE() << error.message();
    gen->Save();
  };
  run("v1", 0);
  Write(edited, "the user's");
  // Gives the edited file a time other than the recorded one, so Gen leaves it alone in all later
  // runs.
  SetModTime(At(edited), kRecorded);
  int version = 2;
  // A run that sees its earlier outputs as unedited renders 299 files, all but the edited one, so
  // even 290 is reached. Had outputs been frozen by the runs before, the child could finish
  // without being killed, and the check of its status would fail.
  for (const int kill_at : {1, 60, 150, 290}) {
    SCOPED_TRACE(kill_at);
    // Forked between runs, when the parent holds no open writer; the child opens its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run("v" + std::to_string(version), kill_at);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // A new text for each run, because equal content would be left untouched and would not show
    // whether the file could still be written.
    ++version;
  }
  run("final", 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vorn::testing::ReadFile(At(name)), name == edited ? "the user's" : "final " + name);
  }
  for (int d = 0; d < 10; ++d) {
    for (const std::string& entry : Names(At("out/d" + std::to_string(d)))) {
      EXPECT_FALSE(entry.starts_with(".vorn-generate-")) << entry;
    }
  }
  EXPECT_THAT(Names(At(".vorn")), ElementsAre("modtimes.json"));
}

// A run cut short at its n-th rename (the process ends there, its record never saved): the
// files it wrote before are found in the journal, so the next run after a template change
// rewrites all of them and keeps the user's edit.
TEST(AppGenFaults, ARunCutShortAtTheNthRenameLeavesNoOutputFrozen) {
  using Op = fs::FakeFileSystem::Operation;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // Four directories by the remainder of the number: file 7 lands in "d3/f7", the one edited
    // below.
    names.push_back("d" + std::to_string(i % 4) + "/f" + std::to_string(i));
  }
  // Renames: one per file and one per journal write (notes made together share one), so at
  // least 41 in the cut run.
  for (const int n : {1, 2, 9, 25, 41}) {
    SCOPED_TRACE(n);
    fs::FakeFileSystem disk("/");
    disk.Tick(std::chrono::nanoseconds(123456789));  // times with a fraction of a second
    disk.AddDir("project");
    std::ostringstream warnings;
    const auto run = [&](const std::string& version) {
      // The writer is returned with its jobs possibly still running, so the caller chooses between
      // saving it and dropping it unsaved.
      auto gen = NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
      for (const std::string& name : names) gen->Gen(name, Content(version + " " + name));
      return gen;
    };
    run("v1")->Save();
    disk.Tick(std::chrono::milliseconds(10));
    // The clock is still within the first second, so only the differing nanoseconds mark this as
    // an edit; the whole-second rule must not apply here.
    ASSERT_THAT(disk.WriteFile("project/d3/f7", "the user's", 0644), IsOk());
    disk.Tick(std::chrono::milliseconds(10));
    // Armed once the first run has been saved and destroyed, so n counts the renames of the cut
    // run alone.
    disk.FailAt(Op::kRename, n, Error("rename: input/output error"));
    {
      auto cut = run("v2");
      EXPECT_THAT(cut->Wait(), ::testing::Not(IsEmpty()));
    }  // never saved
    disk.Tick(std::chrono::milliseconds(10));
    // Opening this writer folds the journal: a file that holds the noted v2 content gets its
    // current time in the record, and one still at v1 matches the record saved earlier. Either way
    // Gen may write it.
    auto next = run("v3");
    EXPECT_THAT(next->Wait(), IsEmpty());
    next->Save();
    for (const std::string& name : names) {
      EXPECT_EQ(disk.contents("project/" + name),
                name == "d3/f7" ? "the user's" : "v3 " + name) << name;
    }
    EXPECT_FALSE(disk.contents("project/.vorn/modtimes.journal").has_value());
  }
}

// A full disk: every write that failed is in the message, after them the record's own failure,
// no temporary file is left, and the next run (room again) still updates every output, those
// written before the record could not be saved included.
TEST(AppGenFaults, AFullDiskReportsEveryFailedWriteAndLeavesNoTemporaryFile) {
  using Op = fs::FakeFileSystem::Operation;
  fs::FakeFileSystem disk("/");
  disk.Tick(std::chrono::nanoseconds(123456789));
  disk.AddDir("project");
  std::ostringstream warnings;
  const std::vector<std::string> names = {"a.txt", "b.txt", "sub/c.txt", "sub/d.txt", "e.txt"};
  {
    auto gen = NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
    for (const std::string& name : names) gen->Gen(name, Content("v1"));
    gen->Save();
  }
  disk.Tick(std::chrono::milliseconds(5));
  std::vector<std::string> failed;
  try {
    auto gen = NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
    for (size_t i = 0; i < names.size(); ++i) {
      // One at a time: the journal's write, then the file's; every other file finds no room.
      if (i % 2 == 0) {
        // The message is kept as it is planted, because the final panic must repeat each one word
        // for word and in this order. Indexes 0, 2 and 4 fail: a.txt, sub/c.txt and e.txt.
        failed.push_back("write " + names[i] + ": no space left on device");
        disk.FailAt(Op::kWrite, 2, Error(failed.back(), ErrorCode::kResourceExhausted));
      }
      gen->Gen(names[i], Content("v2"));
      // Keeps a single job in flight, so the second write counted by the fault belongs to this
      // file. The errors returned here can be ignored, as the writer keeps them for the later
      // call.
      gen->Wait();
    }
    const Status outcome = Fail(Error::Join(gen->Wait()));
    disk.FailAt(Op::kWrite, 1,
                Error("write .vorn/modtimes.json: no space left on device",
                      ErrorCode::kResourceExhausted));
    // Both the run and the save failed, so the errors are joined with the run's first. Had the
    // save gone through, SaveAfter would return and the next line would report it.
    gen->SaveAfter(outcome);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& panic) {
    // Three lines for the failed files, then the record's own failure without a line break after
    // it.
    std::string want;
    for (const std::string& line : failed) want += line + "\n";
    want += "can not save mod times: write .vorn/modtimes.json: no space left on device";
    EXPECT_EQ(panic.message(), want);
  }
  // Held in a std::function with a written type so that the lambda can call itself for
  // subdirectories.
  const std::function<void(const std::string&)> no_temporary = [&](const std::string& dir) {
    const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir(dir);
    ASSERT_THAT(entries, IsOk());
    for (const fs::DirEntry& entry : *entries) {
      // The trailing dash separates temporary names from the .vorn directory, which is meant to be
      // there.
      EXPECT_FALSE(entry.name.starts_with(".vorn-")) << dir << "/" << entry.name;
      if (entry.type == fs::FileType::kDirectory) no_temporary(dir + "/" + entry.name);
    }
  };
  no_temporary("project");
  EXPECT_EQ(disk.contents("project/b.txt"), "v2");
  EXPECT_EQ(disk.contents("project/a.txt"), "v1");

  disk.Tick(std::chrono::milliseconds(5));
  auto next = NewAppGen(disk, AppGenConfig{.RootDir = "/project"}, warnings);
  // b.txt and sub/d.txt hold v2 while the saved record has their v1 times; the journal's digests
  // bring these up to date on opening. The three failed files still match their v1 record.
  EXPECT_THAT(next->Modified(), IsEmpty());
  for (const std::string& name : names) next->Gen(name, Content("v3"));
  EXPECT_THAT(next->Wait(), IsEmpty());
  for (const std::string& name : names) EXPECT_EQ(disk.contents("project/" + name), "v3") << name;
}

}  // namespace
}  // namespace vorn::gencommon
