/*
 * Checks how the journal stores, reopens, locks and prunes its state. One group works on the real
 * disk, where the file's bytes, its mode and a lock held against a second process can be seen. The
 * others use a fake disk that can be made to fail at a chosen step or be given a prepared state
 * file. Many tests follow the same path: make a change, close the journal, open it again and
 * compare the snapshot with what went in. Closing comes first because an open journal holds the
 * lock on its directory.
 */
#include "scripts/sservices/orchestrator/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using journal_testing::At;
using journal_testing::JournalTest;
using journal_testing::MakeRelease;
using journal_testing::ProjectBinding;
using ::testing::ElementsAre;
using ::testing::Field;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;

// Each part shows how the text is stored: the spaces are dropped and the angle brackets escaped,
// while 1.50 and the escaped letter must stay exactly as written.
constexpr std::string_view kManifest = R"({ "a": "<b>", "n": 1.50, "u": "\u0041" })";

std::unique_ptr<fs::ConfinedFileSystem> RealDisk() {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open the disk");
  return std::move(*disk);
}

Release ManifestRelease() {
  Release release = MakeRelease("r1");
  release.Manifest.text = std::string(kManifest);
  return release;
}

// The journal on the real disk: the file it writes, its fingerprints and a restart.
class DiskJournalTest : public ::testing::Test {
 protected:
  // Open accepts a private directory only. The umask can take bits away from this mode but cannot
  // add any.
  void SetUp() override { ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0); }

  std::unique_ptr<Journal> Open() {
    Expected<std::unique_ptr<Journal>> opened = Journal::Open(*disk_, dir_, ProjectBinding());
    // The message is evaluated only when the check fails, so error() is not asked of a successful
    // result.
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  // Has to stay the first member: the path below is built from it, and members are destroyed in
  // reverse order, so the directory outlasts the file system opened on it.
  ScopedTempDir tmp_;
  const std::string dir_ = tmp_.path() + "/j";
  const std::unique_ptr<fs::ConfinedFileSystem> disk_ = RealDisk();
};

TEST_F(DiskJournalTest, WritesTheGoldenFile) {
  const std::unique_ptr<Journal> journal = Open();
  ASSERT_NE(journal, nullptr);
  // An instant given in another zone is stored in UTC.
  const gosem::Time now{.unix_seconds = At(0).unix_seconds, .nanos = 500'000'000,
                        .offset_seconds = 3600};
  ASSERT_THAT(journal->Enqueue("op1", kDeploy, ManifestRelease(), now), IsOk());
  const std::string written = ReadFile(dir_ + "/journal.json");
  EXPECT_EQ(FileMode(dir_ + "/journal.json"), 0600u);
  ASSERT_FALSE(written.empty());
  // The first newline is also the last byte, so the state is one line of compact JSON.
  EXPECT_EQ(written.find('\n'), written.size() - 1);
  EXPECT_NE(written.find(R"("manifest":{"a":"\u003cb\u003e","n":1.50,"u":"\u0041"})"),
            std::string::npos);
  // The offset of one hour changes how the instant is written but not the instant. It appears in
  // UTC, with the half second shortened to .5.
  EXPECT_NE(written.find(R"("created_at":"2026-12-01T00:00:00.5Z")"), std::string::npos);
  // An operation that has not started carries the zero instant, written out in full and not left
  // away.
  EXPECT_NE(written.find(R"("started_at":"0001-01-01T00:00:00Z")"), std::string::npos);
  // The state reaches its final name by way of a temporary file, and none may remain after a
  // successful change.
  EXPECT_EQ(NamesWithPrefix(dir_, ".journal-"), std::vector<std::string>{});
  ::vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                                "journal.golden.json", written);
}

TEST_F(DiskJournalTest, FingerprintSurvivesTheFileAndARestart) {
  std::unique_ptr<Journal> journal = Open();
  ASSERT_NE(journal, nullptr);
  const Release release = ManifestRelease();
  ASSERT_THAT(journal->Enqueue("op1", kDeploy, release, At(0)), IsOk());
  const Expected<State> read = ReadState(ReadFile(dir_ + "/journal.json"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  Release respaced = release;
  // Differs from the release's manifest in white space alone; the number and the escape are
  // spelled the same, since the fingerprint is expected to ignore nothing but the spacing here.
  respaced.Manifest.text = "{\"a\" :\"<b>\",\n\t\"n\": 1.50,\"u\" : \"\\u0041\"}";
  EXPECT_EQ(read->Releases.at("r1").fingerprint(), release.fingerprint());
  EXPECT_EQ(respaced.fingerprint(), release.fingerprint());

  ASSERT_THAT(journal->Close(), IsOk());
  journal = Open();
  ASSERT_NE(journal, nullptr);
  const std::string before = ReadFile(dir_ + "/journal.json");
  // The same delivery again, as it arrived and with its manifest re-spaced.
  EXPECT_THAT(journal->Enqueue("op1", kDeploy, release, At(5)), IsOk());
  // A new operation ID for a known release ID. It is accepted because the re-spaced manifest has
  // the same fingerprint as the stored one, which makes two operations in all.
  EXPECT_THAT(journal->Enqueue("op2", kDeploy, respaced, At(5)), IsOk());
  EXPECT_EQ(journal->Snapshot().Operations.size(), 2u);
  Release changed = release;
  // Another commit under the known release ID changes the fingerprint, so the journal refuses it.
  changed.Commit = std::string(40, 'f');
  EXPECT_THAT(journal->Enqueue("op3", kDeploy, changed, At(5)),
              ErrorIs("release ID reused with different snapshot"));
  // The file changed because "op2" was added; the repeat and the refusal gave it nothing to store.
  EXPECT_NE(ReadFile(dir_ + "/journal.json"), before);
}

TEST_F(DiskJournalTest, ARestartLeavesAClaimedOperationUnknown) {
  std::unique_ptr<Journal> journal = Open();
  ASSERT_NE(journal, nullptr);
  ASSERT_THAT(journal->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  // The operation is claimed but not finished when the journal closes, as if the process had
  // stopped in the middle of the work.
  ASSERT_TRUE(journal->Claim(At(1)).has_value());
  ASSERT_THAT(journal->Close(), IsOk());
  journal = Open();
  ASSERT_NE(journal, nullptr);
  ASSERT_THAT(journal->Recover(At(9)), IsOk());
  const State state = journal->Snapshot();
  ASSERT_EQ(state.Operations.size(), 1u);
  EXPECT_EQ(state.Operations[0].Status, "unknown");
  // The outcome is not known, so no finishing time is recorded.
  EXPECT_EQ(state.Operations[0].FinishedAt, scheduler::kZeroInstant);
  // Queueing was event 1, the claim event 2, and recovery adds event 3 at its own time.
  EXPECT_EQ(state.Events.back(), (Event{.Sequence = 3, .Operation = "op1", .Status = "unknown",
                                        .At = At(9)}));
  // Recovery does not put the operation back in the queue: claims are refused until its outcome
  // has been reconciled.
  EXPECT_THAT(journal->Claim(At(10)), ErrorIs("unknown operation requires reconciliation"));
}

TEST_F(DiskJournalTest, ASecondProcessCannotOpenAHeldJournal) {
  const std::unique_ptr<Journal> journal = Open();
  ASSERT_NE(journal, nullptr);
  // Runs in the child process and opens a file system of its own there. It returns true only for
  // the exact refusal, so another error does not pass for a held lock.
  const auto open_in_child = [this] {
    const Expected<std::unique_ptr<Journal>> second =
        Journal::Open(*RealDisk(), dir_, ProjectBinding());
    return !second.has_value() && second.error().Is(ErrJournalLocked()) &&
           second.error().message() == "journal is locked by another process";
  };
  // The exit code carries the result to the parent, where a failed expectation inside the child
  // would not be counted. _Exit ends the child without running destructors or exit handlers.
  EXPECT_EXIT(std::_Exit(open_in_child() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  ASSERT_THAT(journal->Close(), IsOk());
  // The same directory opens once the holder has closed, so it was the lock that stood in the way.
  EXPECT_NE(Open(), nullptr);
}

TEST(JournalOpen, RefusesDirectoriesAndStatesItCannotTrust) {
  // An unfinished JSON object that each case completes with its own members. Its binding equals
  // the one most cases open with, so they get past the binding check and fail on the state itself.
  const std::string stored_prefix =
      R"({"schema":1,"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},)";
  const std::string release = R"("releases":{"r1":{"id":"r1","stage":"prod"}},)";
  // A private journal directory holding `text` as its state file.
  const auto Stored = [](std::string text) {
    // Captures the text by value, because the returned function is called after this one has
    // ended.
    return [text](fs::FakeFileSystem& d) {
      d.AddDir("j", 0700);
      d.AddFile("j/journal.json", text, 0600);
    };
  };
  struct Case {
    const char* name;
    std::function<void(fs::FakeFileSystem&)> setup;
    Binding binding;
    const char* want;
  };
  const Case cases[] = {
      {"symbolic link to a directory",
       [](fs::FakeFileSystem& d) {
         // The target is private, so the link itself is the sole reason for the refusal.
         d.AddDir("real", 0700);
         d.AddSymlink("j", "real");
       },
       ProjectBinding(), "journal must be a directory, not a symlink"},
      {"a file", [](fs::FakeFileSystem& d) { d.AddFile("j", "", 0600); }, ProjectBinding(),
       "mkdir /j: not a directory"},
      {"mode 0750", [](fs::FakeFileSystem& d) { d.AddDir("j", 0750); }, ProjectBinding(),
       "journal directory must be private (0700)"},
      {"private below a link",
       [](fs::FakeFileSystem& d) {
         // Here the link lies above the journal directory. Links on the way are followed; just the
         // last part of the path must not be one.
         d.AddDir("real/j", 0755);
         d.AddSymlink("l", "real/j");
         d.AddDir("real/j/k", 0700);
       },
       ProjectBinding(), ""},
      {"invalid binding", [](fs::FakeFileSystem& d) { d.AddDir("j", 0700); },
       Binding{.Project = "p", .Target = "t"}, "invalid provisioned binding"},
      {"another binding", Stored(stored_prefix + R"("sequence":0,"acknowledged":0})"),
       Binding{.Project = "p", .Target = "t2", .Stages = {"prod"}, .Branches = {"main"}},
       "journal belongs to another binding"},
      {"event above the sequence",
       Stored(stored_prefix + R"("events":[{"sequence":3}],"sequence":2,"acknowledged":0})"),
       ProjectBinding(), "invalid journal state: event numbers out of order"},
      {"operation without its release",
       Stored(stored_prefix + release +
              R"("operations":[{"id":"o","release":"r2","kind":"deploy","status":"queued"}]})"),
       ProjectBinding(), "invalid journal state: operation release missing"},
      {"repeated operation id",
       Stored(stored_prefix + release +
              R"("operations":[{"id":"o","release":"r1","kind":"deploy","status":"failed"},)"
              R"({"id":"o","release":"r1","kind":"deploy","status":"failed"}]})"),
       ProjectBinding(), "invalid journal state: duplicate operation id"},
      {"acknowledged beyond the sequence",
       Stored(stored_prefix + R"("sequence":1,"acknowledged":2})"), ProjectBinding(),
       "invalid journal state: acknowledged beyond sequence"},
      {"another schema", Stored(R"({"schema":2})"), ProjectBinding(),
       "invalid journal state: unsupported schema"},
      {"not JSON", Stored("{"), ProjectBinding(),
       "invalid journal state: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::FakeFileSystem disk("/");
    c.setup(disk);
    // One row opens its journal through the link and is picked out by its name, so renaming that
    // row means changing this line too.
    const std::string dir = std::string(c.name) == "private below a link" ? "/l/k" : "/j";
    const Expected<std::unique_ptr<Journal>> opened = Journal::Open(disk, dir, c.binding);
    // An empty text stands for a journal that has to open.
    if (*c.want == '\0') {
      EXPECT_TRUE(opened.has_value()) << opened.error().message();
    } else {
      EXPECT_THAT(opened, ErrorIs(c.want));
    }
  }
}

TEST(JournalOpen, MakesAMissingDirectoryPrivateAndStartsANewState) {
  fs::FakeFileSystem disk("/");
  const Expected<std::unique_ptr<Journal>> opened =
      Journal::Open(disk, "/srv/orchestrator/j", ProjectBinding());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(disk.Stat("srv/orchestrator/j")->permissions, 0700u);
  // The missing parent is created as private as the journal directory itself.
  EXPECT_EQ(disk.Stat("srv/orchestrator")->permissions, 0700u);
  EXPECT_TRUE(disk.IsLocked("srv/orchestrator/j/target.lock"));
  EXPECT_EQ((*opened)->Snapshot(), (State{.Schema = 1, .Binding = ProjectBinding()}));
  // Opening creates the lock but no state file; the first stored change writes that.
  EXPECT_EQ(disk.contents("srv/orchestrator/j/journal.json"), std::nullopt);
}

TEST_F(JournalTest, AFailedWriteIsStickyAndLeavesNothingHalfDone) {
  struct Case {
    fs::FakeFileSystem::Operation step;
    size_t operations_on_disk;  // what a fresh Open reads afterwards
  };
  // A failed rename leaves no new state file, so a fresh Open finds no operation. When syncing the
  // directory fails, the rename has already happened: the caller sees an error, yet a fresh Open
  // finds one operation. This is why the message asks for a restart and reconciliation.
  for (const Case c : {Case{fs::FakeFileSystem::Operation::kRename, 0},
                       Case{fs::FakeFileSystem::Operation::kSyncDir, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    disk_.FailAt(c.step, 1, Error("disk on fire", ErrorCode::kDataLoss));
    const Status failed = journal_->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0));
    ASSERT_THAT(failed, ErrorContains("journal persistence failed; restart and reconcile: "));
    EXPECT_THAT(failed.error().message(), ::testing::EndsWith("disk on fire"));
    // The added text in front keeps the error code of the cause.
    EXPECT_EQ(failed.error().code(), ErrorCode::kDataLoss);
    // Every later change is refused with the same fault, before it is even looked at.
    EXPECT_THAT(journal_->Enqueue("op2", kDeploy, MakeRelease("r2"), At(1)),
                ErrorIs(failed.error().message()));
    // 99 lies beyond the sequence and would normally get an error of its own. Getting the stored
    // fault instead shows that it is checked first.
    EXPECT_THAT(journal_->Acknowledge(99), ErrorIs(failed.error().message()));
    // Memory stays at the last confirmed state, even in the row where the new file is already in
    // place.
    EXPECT_EQ(journal_->Snapshot(), (State{.Schema = 1, .Binding = ProjectBinding()}));
    const Expected<std::vector<fs::DirEntry>> entries = disk_.ReadDir("j");
    ASSERT_TRUE(entries.has_value());
    for (const fs::DirEntry& entry : *entries) EXPECT_FALSE(entry.name.starts_with(".journal-"));
    ASSERT_THAT(journal_->Close(), IsOk());
    // After closing, the journal reports that it is closed and no longer the earlier fault.
    EXPECT_THAT(journal_->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)),
                ErrorIs("journal closed"));
    journal_ = OpenJournal();
    ASSERT_NE(journal_, nullptr);
    EXPECT_EQ(journal_->Snapshot().Operations.size(), c.operations_on_disk);
    // Start the next row from an empty journal again.
    ASSERT_THAT(journal_->Close(), IsOk());
    // Needed after the second kind of failure, which leaves "op1" on the disk: enqueueing it again
    // would be a repeat that writes nothing and so meets no fault.
    ASSERT_THAT(disk_.RemoveAll("j/journal.json"), IsOk());
    journal_ = OpenJournal();
  }
}

TEST_F(JournalTest, RefusedAndUnchangingChangesWriteNothing) {
  ASSERT_THAT(journal_->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  const size_t writes = disk_.files_written().size();
  const State before = journal_->Snapshot();
  EXPECT_THAT(journal_->Enqueue("op1", kRollback, MakeRelease("r1"), At(0)),
              ErrorIs("operation ID reused"));
  // The later time is not taken over, as the unchanged snapshot below shows.
  EXPECT_THAT(journal_->Enqueue("op1", kDeploy, MakeRelease("r1"), At(7)), IsOk());
  // "op1" is still queued, so the tick stops at once and changes nothing.
  EXPECT_THAT(journal_->Tick(At(9)), IsOk());
  EXPECT_THAT(journal_->CancelOperation("nobody"), IsOk());
  // Zero is the current acknowledged number, so this is a repeat and not a step back.
  EXPECT_THAT(journal_->Acknowledge(0), IsOk());
  // A transaction that succeeds without changing the state must not rewrite the file.
  EXPECT_EQ(disk_.files_written().size(), writes);
  EXPECT_EQ(journal_->Snapshot(), before);
}

TEST_F(JournalTest, CloseEndsTransactionsButNotSnapshots) {
  ASSERT_THAT(journal_->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  ASSERT_THAT(journal_->Close(), IsOk());
  // Closing twice is allowed and succeeds both times.
  EXPECT_THAT(journal_->Close(), IsOk());
  EXPECT_FALSE(disk_.IsLocked("j/target.lock"));
  EXPECT_THAT(journal_->Claim(At(1)), ErrorIs("journal closed"));
  // Snapshots come from memory, which outlives the lock and the right to change the state.
  EXPECT_EQ(journal_->Snapshot().Operations.size(), 1u);
}

TEST_F(JournalTest, SnapshotsAreIndependentCopies) {
  ASSERT_THAT(journal_->Enqueue("op1", kDeploy, MakeRelease("r1"), At(0)), IsOk());
  State copy = journal_->Snapshot();
  copy.Operations[0].Status = "failed";
  copy.Releases.clear();
  EXPECT_EQ(journal_->Snapshot().Operations[0].Status, "queued");
  EXPECT_EQ(journal_->Snapshot().Releases.size(), 1u);
}

// A state of `count` finished operations of `kind` (ids f0, f1, ...), all of release r1.
State FinishedOperations(std::string_view kind, int count) {
  State state{.Schema = 1, .Binding = ProjectBinding()};
  state.Releases["r1"] = MakeRelease("r1");
  for (int i = 0; i < count; ++i) {
    // Successes and failures alternate, so both kinds of finished operation are counted and
    // pruned.
    state.Operations.push_back(Operation{.ID = "f" + std::to_string(i),
                                         .Release = "r1",
                                         .Kind = std::string(kind),
                                         .Status = i % 2 == 0 ? "succeeded" : "failed"});
  }
  return state;
}

TEST(JournalPrune, KeepsTheNewestThousandFinishedScriptsAndEveryHeldOne) {
  struct Case {
    const char* name;
    std::string_view kind;
    int count;
    bool hold_first;  // an event still names f0
    std::vector<std::string> removed;
  };
  // The limit is 1000 finished operations. Of 1002, "f0" and "f1" are surplus; when an event holds
  // "f0", only "f1" goes, and "f2" is not removed in its place. Deployments and rollbacks are not
  // limited by this count.
  const Case cases[] = {
      {"1000 scripts", kScript, 1000, false, {}},
      {"1001 scripts", kScript, 1001, false, {"f0"}},
      {"1001 schedules", kSchedule, 1001, false, {"f0"}},
      {"1001 scripts, the first held", kScript, 1001, true, {}},
      {"1002 scripts, the first held", kScript, 1002, true, {"f1"}},
      {"1002 scripts", kScript, 1002, false, {"f0", "f1"}},
      {"2000 deploys", kDeploy, 2000, false, {}},
      {"2000 rollbacks", kRollback, 2000, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State state = FinishedOperations(c.kind, c.count);
    // An unfinished script operation is never counted or pruned.
    state.Operations.insert(state.Operations.begin(),
                            Operation{.ID = "q", .Release = "r1", .Kind = "script",
                                      .Status = "queued"});
    if (c.hold_first) {
      state.Events.push_back(Event{.Sequence = 1, .Operation = "f0", .Status = "succeeded"});
    }
    const State before = state;
    detail::pruneOperations(state);
    std::vector<std::string> removed;
    size_t kept = 0;
    // Walks both lists side by side and takes each mismatch as a removal. From q, f0, f1 to q, f1
    // it matches q, notes f0 as removed and matches f1.
    for (const Operation& operation : before.Operations) {
      if (kept < state.Operations.size() && state.Operations[kept].ID == operation.ID) {
        ++kept;
      } else {
        removed.push_back(operation.ID);
      }
    }
    // If pruning had reordered the rest, the walk would not match all of it and the count would
    // fall short.
    EXPECT_EQ(kept, state.Operations.size());  // the rest stays in order
    EXPECT_EQ(removed, c.removed);
  }
}

TEST_F(JournalTest, ATransactionPrunesWhatItFinds) {
  // Leaves a claimed deployment, which the later Started call can move on.
  ClaimDeploy("d1");
  State state = journal_->Snapshot();
  ASSERT_THAT(journal_->Close(), IsOk());
  const State finished = FinishedOperations(kScript, 1001);
  // The added operations name "r1", and Open refuses a state in which an operation's release is
  // missing.
  state.Releases["r1"] = finished.Releases.at("r1");
  for (const Operation& operation : finished.Operations) state.Operations.push_back(operation);
  const Expected<json::Value> written = StateJson().TryWrite(state);
  ASSERT_TRUE(written.has_value());
  disk_.AddFile("j/journal.json", json::WriteCompact(*written) + "\n", 0600);
  journal_ = OpenJournal();
  ASSERT_NE(journal_, nullptr);
  // One deployment and 1001 scripts: opening reads the surplus as it is and does not prune.
  EXPECT_EQ(journal_->Snapshot().Operations.size(), 1002u);
  // The change concerns the deployment alone, yet storing it prunes the scripts as well.
  ASSERT_THAT(journal_->Started("d1", "c1", At(1)), IsOk());
  const State after = journal_->Snapshot();
  // The deployment and the newest thousand scripts remain; "f0" was the one too many.
  ASSERT_EQ(after.Operations.size(), 1001u);
  EXPECT_EQ(after.Operations[0].ID, "d1");
  EXPECT_EQ(after.Operations[1].ID, "f1");
}

}  // namespace
}  // namespace vorn::orchestrator
