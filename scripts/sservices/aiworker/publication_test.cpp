/*
 * Exercises the record that ties a worker's commit to its run, using real Git checkouts in the
 * fixture's temporary directory. The first tests drive Git directly: a commit writes the record,
 * recoverCommit compares it with HEAD when a later run resumes, and the acknowledge calls delete
 * it. The later tests drive an execution, whose configureRecovery chooses the record's location
 * and whose checkRetainedSources refuses a checkout that still holds unfinished work. Both halves
 * meet in commitRecordName, which maps a work key and a repository alias to one file name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "platform/clock/testing/fake_clock.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::StartsWith;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Expected when the record cannot be used as a file at all: it is missing, is a symbolic link or
// is too large.
constexpr std::string_view kNoRecord =
    "retained local HEAD changed; no valid worker publication record";
// Expected when a record file was read but its content does not tie HEAD to the resumed run:
// another version, another run id, broken JSON or another commit.
constexpr std::string_view kNoMatch =
    "retained local HEAD changed; worker publication record does not match this resume";

// Adds to the Git fixture a checkout with a recovery location, and helpers that compare the record
// byte for byte.
class PublicationTest : public GitTest {
 protected:
  // Creates only the directory of the record; the file itself first appears when a commit is
  // recorded. The owner is "run-1", which the resume tests later pass as the previous run.
  Git Recorded() {
    Git git = CheckedOut();
    std::filesystem::create_directories(tmp_.path() + "/records");
    git.recovery = commitRecovery{tmp_.path() + "/records/r.json", "run-1"};
    return git;
  }
  std::string Record(const Git& git) { return ReadAll(git.recovery->Path); }
  std::string Head(const Git& git) { return Sh("git -C " + git.Dir + " rev-parse HEAD"); }
  // Spells out the exact bytes of the record. `base_merge` comes first and is left out entirely
  // when false, so a changed key order or a written-out false would break the comparison.
  std::string Want(const Git& git, bool base, const std::string& before,
                       const std::string& after, const std::string& run = "run-1") {
    return std::string(base ? R"({"base_merge":true,)" : "{") + R"("version":1,"run_id":")" +
           run + R"(","origin":")" + git.Origin + R"(","repository":"owner/name",)" +
           R"("branch":"main","before":")" + before + R"(","after":")" + after + R"("})";
  }
};

TEST(CommitRecordName, WorkKeyAndAlias) {
  // SHA-256 of "work-1", a zero byte and "project".
  EXPECT_EQ(commitRecordName("work-1", "project"),
            "38d21a375474bafcb9d53bcbb01efd6f5207ae6363c51b664d7457df9f9da831.json");
  // The alias is part of the hashed text, so two repositories of one work item get separate
  // records.
  EXPECT_NE(commitRecordName("work-1", "docs"), commitRecordName("work-1", "project"));
  // The zero byte keeps the two parts apart: simply joined, both pairs would read "work-1project"
  // and share one file.
  EXPECT_NE(commitRecordName("work-1p", "roject"), commitRecordName("work-1", "project"));
}

TEST_F(PublicationTest, TaskCommitIsRecordedBeforeHeadMoves) {
  Git git = Recorded();
  const std::string before = Head(git);
  WriteAll(git.Dir + "/new", "x\n");
  auto after = git.Commit(ctx_, "run-1");
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(Head(git), *after);
  EXPECT_EQ(Record(git), Want(git, false, before, *after));
  EXPECT_EQ(Sh("git -C " + git.Dir + " status --porcelain"), "");
  // The format prints the subject and then the author name, so this pins the run id in the message
  // as well as the worker's identity.
  EXPECT_EQ(Sh("git -C " + git.Dir + " log -1 --format=%s%n%an"),
            "Complete board task (run-1)\nVorn Worker");
  // Masking with `all` compares the whole mode: the record must be readable and writable by its
  // owner and carry no other permission bit.
  EXPECT_EQ(std::filesystem::status(git.recovery->Path).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PublicationTest, BaseMergeCarriesEveryMergeHeadParent) {
  Git git = Recorded();
  const std::string before = Head(git);
  // The upstream branch has to gain a commit that the checkout lacks, otherwise there would be
  // nothing to merge.
  const std::string base = Advance("main", "upstream");
  auto merged = git.SyncBase(ctx_, "main", "main");
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->State, "merged");
  // `rev-list --parents` prints the commit followed by its parents in order. The old HEAD must be
  // the first parent, because recoverCommit checks the ancestry through it, and the upstream
  // commit the second.
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-list --parents -n 1 HEAD"),
            merged->Head + " " + before + " " + base);
  EXPECT_EQ(Record(git), Want(git, true, before, merged->Head));
  // A leftover MERGE_HEAD would make Git treat the merge as still in progress, and the next commit
  // would get an extra parent.
  EXPECT_FALSE(std::filesystem::exists(git.Dir + "/.git/MERGE_HEAD"));
  EXPECT_EQ(Sh("git -C " + git.Dir + " status --porcelain"), "");
}

TEST_F(PublicationTest, FailedRecordWriteLeavesEverything) {
  Git git = Recorded();
  // A regular file stands where the record's directory should be, so the write fails whatever the
  // permissions of the user who runs the test.
  WriteAll(tmp_.path() + "/blocker", "");
  git.recovery->Path = tmp_.path() + "/blocker/r.json";
  const std::string before = Head(git);
  WriteAll(git.Dir + "/new", "x\n");
  // Staging a file first gives the index something to lose; its listing is compared again after
  // the failure.
  Sh("git -C " + git.Dir + " add new");
  const std::string index = Sh("git -C " + git.Dir + " ls-files --stage");
  auto failed = git.commitRecordedIndex(ctx_, "m", false);
  ASSERT_FALSE(failed.has_value());
  // The prefix shows that the failure comes from saving the record, not from a Git command.
  EXPECT_THAT(failed.error().message(), StartsWith("persist publication recovery: "));
  EXPECT_EQ(Head(git), before);
  EXPECT_EQ(Sh("git -C " + git.Dir + " ls-files --stage"), index);
  EXPECT_EQ(Sh("ls -A " + tmp_.path() + "/records"), "");
}

TEST_F(PublicationTest, CrashWindowsAndRecovery) {
  // Stopped after the record: HEAD never moved; the stale record stays until acknowledged.
  Git git = Recorded();
  const std::string before = Head(git);
  // The last argument stops the commit part way. With 5 the record exists while HEAD still names
  // `before`; with 6, further down, HEAD has moved too. The new commit's id is returned in both
  // cases.
  auto stale = git.commitRecordedIndex(ctx_, "m", false, 5);
  ASSERT_THAT(stale, IsOk());
  EXPECT_EQ(Head(git), before);
  // The copy plays the next run: it names the same record file but carries the id "run-2".
  Git resumed = git;
  resumed.recovery->RunID = "run-2";
  // HEAD still equals the expected head, so it is returned even though the record names another
  // commit. On failure `value_or` gives "?", which can never equal a commit id.
  EXPECT_EQ(resumed.recoverCommit(ctx_, "main", "run-1", before).value_or("?"), before);
  EXPECT_EQ(Record(git), Want(git, false, before, *stale));
  ASSERT_THAT(resumed.acknowledgeCommit(), IsOk());
  EXPECT_FALSE(std::filesystem::exists(git.recovery->Path));
  // Acknowledging again with the file already gone must succeed, so a repeated acknowledgement
  // does no harm.
  EXPECT_THAT(resumed.acknowledgeCommit(), IsOk());

  // Stopped after HEAD moved: the owning run's record vouches for it.
  auto moved = git.commitRecordedIndex(ctx_, "m", true, 6);
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(Head(git), *moved);
  // The refused attempt runs on its own copy, so it cannot leave state in `resumed` before the
  // real recovery.
  Git other = resumed;
  EXPECT_THAT(other.recoverCommit(ctx_, "main", "run-9", before), ErrorIs(std::string(kNoMatch)));
  auto adopted = resumed.recoverCommit(ctx_, "main", "run-1", before);
  ASSERT_THAT(adopted, IsOk());
  EXPECT_EQ(*adopted, *moved);
  // The base merge flag travels through the record: the commit was made with `true`, and the
  // resumed run learns it from the file.
  EXPECT_TRUE(resumed.recoveredBase);
  // Adoption rewrites the record under "run-2", so if this run stops as well, the next one finds
  // its direct predecessor as the owner.
  EXPECT_EQ(Record(git), Want(git, true, before, *moved, "run-2"));
  EXPECT_EQ(Sh("git -C " + git.Dir + " status --porcelain"), "");

  // acknowledgeCheckpoint removes only the record of that commit.
  EXPECT_THAT(resumed.acknowledgeCheckpoint(""), IsOk());
  // An empty id and the id of an older commit are both accepted without error, but neither may
  // delete the record.
  EXPECT_THAT(resumed.acknowledgeCheckpoint(before), IsOk());
  EXPECT_TRUE(std::filesystem::exists(git.recovery->Path));
  EXPECT_THAT(resumed.acknowledgeCheckpoint(*moved), IsOk());
  EXPECT_FALSE(std::filesystem::exists(git.recovery->Path));
}

TEST_F(PublicationTest, RecordsThatDoNotVouch) {
  Git git = Recorded();
  const std::string before = Head(git);
  auto moved = git.commitRecordedIndex(ctx_, "m", false);
  ASSERT_THAT(moved, IsOk());
  const std::string good = Record(git);
  const std::string path = git.recovery->Path;
  // Each call works on a fresh copy of `git`, so nothing that one recovery sets can influence the
  // next.
  auto recover = [&] {
    Git again = git;
    return again.recoverCommit(ctx_, "main", "run-1", before);
  };
  ASSERT_THAT(recover(), IsOk());

  // Pads the valid record to 16385 bytes, one more than 16 KiB. Trailing spaces keep the JSON
  // valid, so only the size can be the reason for the refusal.
  WriteAll(path, good + std::string(16385 - good.size(), ' '));
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoRecord)));
  WriteAll(tmp_.path() + "/elsewhere.json", good);
  std::filesystem::remove(path);
  // The link leads to a valid record, so it is refused for being a link and not for its content.
  std::filesystem::create_symlink(tmp_.path() + "/elsewhere.json", path);
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoRecord)));
  std::filesystem::remove(path);
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoRecord)));

  // Three ways to mismatch: offset 11 is the version digit, since `{"version":` fills offsets 0 to
  // 10; the second names another run; the third is cut-off JSON.
  for (const std::string& bad :
       {Want(git, false, before, *moved).replace(11, 1, "2"),
        Want(git, false, before, *moved, "run-7"), std::string("{")}) {
    WriteAll(path, bad);
    EXPECT_THAT(recover(), ErrorIs(std::string(kNoMatch))) << bad;
  }
  // A second commit on top: `after` no longer names HEAD.
  WriteAll(path, good);
  const std::string top = Commit(git.Dir, "top", "t\n");
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoMatch)));
  // `after` is HEAD, but its first parent is not the expected head.
  WriteAll(path, Want(git, false, before, top));
  // The parent of `top` is `*moved`, while the record claims `before`. Matching HEAD alone is
  // therefore not enough to vouch for a commit.
  EXPECT_THAT(recover(), ErrorIs("worker publication ancestry changed"));
}

// A run of the worker "w1" whose state root lies in the fixture's directory.
class RetainedSourcesTest : public PublicationTest {
 protected:
  // Every worker API request gets an empty success. The worker id matters because it becomes the
  // directory "w1" below the state root, where Records() looks.
  RetainedSourcesTest()
      : requester_([](const Context&, const testing::SeenRequest&) {
          return testing::FakeResponse{.status = 200, .body = "{}"};
        }),
        client_(requester_),
        worker_(client_, clock_) {
    client_.WorkerID = "w1";
  }
  void SetUp() override {
    PublicationTest::SetUp();
    worker_.Disk = disk_.get();
    worker_.Root = tmp_.path() + "/state";
    std::filesystem::create_directories(worker_.Root);
  }
  // Builds a run with three repositories, of which "old" is already merged. The kind and
  // `task_branch` decide whether and under which key a record is kept: the work id "work-1" or the
  // branch "vorn-task/t1".
  execution Make(std::string kind, bool task_branch = false) {
    aiworker::Run run;
    run.TaskBranch = task_branch;
    run.ID = "run-2";
    run.WorkID = "work-1";
    run.Kind = std::move(kind);
    run.Branch = "vorn-task/t1";
    run.Repositories = {{{.Alias = "project"}}, {{.Alias = "docs"}}, {{.Alias = "old"}}};
    run.Repositories[2].Merged = true;
    return execution(worker_, "codex", Lease{.Run = std::move(run), .Token = "lease"});
  }
  std::string Records() { return tmp_.path() + "/state/w1/.publication/"; }

  // The order of these members matters: the client is built from the requester, and the worker
  // from the client and the clock, so each must be declared after what it uses.
  testing::FakeRequester requester_;
  Client client_;
  clock::FakeClock clock_;
  Worker worker_;
};

TEST_F(RetainedSourcesTest, ConfigureRecoveryOnlyForRecordingRunsWithStateRoot) {
  struct Case {
    std::string name, kind;
    bool task_branch = false;
    bool root = true;
    std::string alias = "project";
    std::string record;  // the file name expected; empty: no location set
  };
  const Case cases[] = {
      {"execute uses the work id", "execute", false, true, "project",
       commitRecordName("work-1", "project")},
      {"script on a task branch uses the branch", "script", true, true, "project",
       commitRecordName("vorn-task/t1", "project")},
      {"a module uses its alias", "execute", false, true, "docs",
       commitRecordName("work-1", "docs")},
      {"plan keeps no record", "plan", false, true, "project", ""},
      {"integrate keeps no record", "integrate", false, true, "project", ""},
      {"no state root keeps no record", "execute", false, false, "project", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root must be set before the run configures its recovery; an empty one stands for a
    // worker without a state directory.
    worker_.Root = c.root ? tmp_.path() + "/state" : "";
    execution run = Make(c.kind, c.task_branch);
    Git git = NewGit();
    ASSERT_THAT(run.configureRecovery(git, c.alias), IsOk());
    if (c.record.empty()) {
      EXPECT_FALSE(git.recovery.has_value());
      continue;
    }
    ASSERT_TRUE(git.recovery.has_value());
    EXPECT_EQ(git.recovery->Path, Records() + c.record);
    EXPECT_EQ(git.recovery->RunID, "run-2");
    // Only the owner may enter or list the record directory.
    EXPECT_EQ(std::filesystem::status(Records()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  // The record directory is never reached through a link.
  std::filesystem::remove_all(Records());
  std::filesystem::create_directories(tmp_.path() + "/elsewhere");
  std::filesystem::create_directory_symlink(tmp_.path() + "/elsewhere",
                                            tmp_.path() + "/state/w1/.publication");
  // The last case of the table emptied the root, so it is set again; otherwise the link would
  // never be looked at.
  worker_.Root = tmp_.path() + "/state";
  Git git = NewGit();
  EXPECT_FALSE(Make("execute").configureRecovery(git, "project").has_value());
  // A refused location must stay unset, so that no later commit can write its record through the
  // link.
  EXPECT_FALSE(git.recovery.has_value());
}

// Runs each arrangement in its own checkout and compares the error text, and whether the error
// counts as retained changes.
TEST_F(RetainedSourcesTest, CheckRetainedSourcesRefusesWorkLeftBehind) {
  constexpr std::string_view kRecord =
      "checkout has retained changes: unpublished worker checkpoint retained; resume its owning "
      "task";
  struct Case {
    std::string name;
    std::string kind = "execute";
    std::function<void(const std::string& dir, execution& run)> arrange;
    std::string error;  // empty: the check passes
    bool retained = false;
  };
  // Creates an empty repository without any commit where the module's checkout belongs, and
  // returns its path.
  auto module = [this](const std::string& dir, const std::string& alias) {
    const std::string path = dir + "/.vorn/modules/" + alias;
    Sh("git init --quiet -b main " + path);
    return path;
  };
  // The record an execute run of the work would use.
  auto record = [this](execution&, const std::string&, const std::string& alias) {
    // The content is a bare "{}": for this check the existence of the file is enough, and it need
    // not be a valid record.
    WriteAll(Records() + commitRecordName("work-1", alias), "{}");
  };
  const std::vector<Case> cases = {
      {"a clean checkout passes", "execute", [](const std::string&, execution&) {}, ""},
      {"a project record is retained", "execute",
       [&](const std::string& dir, execution& run) { record(run, dir, "project"); },
       std::string(kRecord), true},
      {"other kinds are not checked", "plan",
       [&](const std::string& dir, execution& run) {
         // Both a record and a changed file are present, either of which would refuse an execute
         // run, yet a plan run passes.
         record(run, dir, "project");
         WriteAll(dir + "/dirty", "x");
       },
       ""},
      {"project changes are retained", "script",
       [](const std::string& dir, execution&) { WriteAll(dir + "/dirty", "x"); },
       "checkout has retained changes; resume the owning task", true},
      {"a project .git that is a link is unsafe", "execute",
       [](const std::string& dir, execution&) {
         // Git itself would follow the link and find a working repository, so the refusal can only
         // come from the check on the link.
         std::filesystem::rename(dir + "/.git", dir + "/git");
         std::filesystem::create_directory_symlink(dir + "/git", dir + "/.git");
       },
       "unsafe retained project Git directory"},
      {"a directory without .git still checks modules", "execute",
       [](const std::string& dir, execution&) {
         // Without `.git` the project part has nothing to inspect; the error must then come from
         // the module loop, which finds a link instead of a directory.
         std::filesystem::remove_all(dir + "/.git");
         WriteAll(dir + "/elsewhere/x", "x");
         std::filesystem::create_directories(dir + "/.vorn/modules");
         std::filesystem::create_directory_symlink(dir + "/elsewhere",
                                                   dir + "/.vorn/modules/docs");
       },
       "unsafe retained module directory docs"},
      {"a .vorn that is a file is unsafe", "execute",
       [](const std::string& dir, execution&) { WriteAll(dir + "/.vorn", "x"); },
       "unsafe retained module directory docs"},
      {"a merged module is never examined", "execute",
       [](const std::string& dir, execution&) {
         // A file in place of the module directory would be reported as unsafe if anyone looked;
         // passing shows that merged repositories are skipped.
         std::filesystem::create_directories(dir + "/.vorn/modules");
         WriteAll(dir + "/.vorn/modules/old", "x");
       },
       ""},
      {"a missing module is skipped", "execute",
       [](const std::string& dir, execution&) {
         std::filesystem::create_directories(dir + "/.vorn/modules");
       },
       ""},
      {"a module .git that is a file is unsafe", "execute",
       [](const std::string& dir, execution&) { WriteAll(dir + "/.vorn/modules/docs/.git", "x"); },
       "unsafe retained module Git directory docs"},
      {"a clean module passes", "execute",
       [&](const std::string& dir, execution&) { module(dir, "docs"); }, ""},
      {"module changes are retained", "execute",
       [&](const std::string& dir, execution&) { WriteAll(module(dir, "docs") + "/new", "x"); },
       "checkout has retained changes in module docs; resume the owning task", true},
      {"a module record is retained", "execute",
       [&](const std::string& dir, execution& run) {
         // A clean module passes on its own, as an earlier case shows, so here the record alone
         // causes the refusal.
         module(dir, "docs");
         record(run, dir, "docs");
       },
       std::string(kRecord), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the work id and therefore the record names; a record left by one case would
    // refuse the next.
    std::filesystem::remove_all(Records());
    Git git = NewGit("work" + std::to_string(n++));
    ASSERT_THAT(git.Checkout(ctx_, "main", "", ""), IsOk());
    // Hides the modules from the project's own status. Otherwise a clean module would show up as
    // an untracked change of the project.
    WriteAll(git.Dir + "/.git/info/exclude", ".vorn\n");
    execution run = Make(c.kind);
    // Runs before `arrange`, so the records a case plants meet a run whose recovery is already set
    // up.
    ASSERT_THAT(run.configureRecovery(git, "project"), IsOk());
    c.arrange(git.Dir, run);
    int commands = 0;
    // Counts the processes started during the check alone. The hook refers to a local variable, so
    // it is cleared right after the call.
    launcher_.before = [&](const process::Command&) { ++commands; };
    const Status checked = run.checkRetainedSources(ctx_, git);
    launcher_.before = nullptr;
    if (c.error.empty()) {
      EXPECT_THAT(checked, IsOk());
      continue;
    }
    EXPECT_THAT(checked, ErrorIs(c.error));
    // Separates work that the owning task can resume from unsafe layouts, which fail without being
    // errRetainedChanges.
    EXPECT_EQ(!checked && checked.error().Is(errRetainedChanges()), c.retained);
    // A record of the project refuses the run before any Git command.
    if (c.error == kRecord && c.name.find("project") != std::string::npos) {
      EXPECT_EQ(commands, 0);
    }
  }
}

}  // namespace
}  // namespace vorn::aiworker
