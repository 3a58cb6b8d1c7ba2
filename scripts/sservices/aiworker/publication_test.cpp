#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::StartsWith;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

constexpr std::string_view kNoRecord =
    "retained local HEAD changed; no valid worker publication record";
constexpr std::string_view kNoMatch =
    "retained local HEAD changed; worker publication record does not match this resume";

class PublicationTest : public GitTest {
 protected:
  Git Recorded() {
    Git git = CheckedOut();
    std::filesystem::create_directories(tmp_.path() + "/records");
    git.recovery = commitRecovery{tmp_.path() + "/records/r.json", "run-1"};
    return git;
  }
  std::string Record(const Git& git) { return ReadAll(git.recovery->Path); }
  std::string Head(const Git& git) { return Sh("git -C " + git.Dir + " rev-parse HEAD"); }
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
  EXPECT_NE(commitRecordName("work-1", "docs"), commitRecordName("work-1", "project"));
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
  EXPECT_EQ(Sh("git -C " + git.Dir + " log -1 --format=%s%n%an"),
            "Complete board task (run-1)\nVorn Worker");
  EXPECT_EQ(std::filesystem::status(git.recovery->Path).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PublicationTest, BaseMergeCarriesEveryMergeHeadParent) {
  Git git = Recorded();
  const std::string before = Head(git);
  const std::string base = Advance("main", "upstream");
  auto merged = git.SyncBase(ctx_, "main", "main");
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->State, "merged");
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-list --parents -n 1 HEAD"),
            merged->Head + " " + before + " " + base);
  EXPECT_EQ(Record(git), Want(git, true, before, merged->Head));
  EXPECT_FALSE(std::filesystem::exists(git.Dir + "/.git/MERGE_HEAD"));
  EXPECT_EQ(Sh("git -C " + git.Dir + " status --porcelain"), "");
}

TEST_F(PublicationTest, FailedRecordWriteLeavesEverything) {
  Git git = Recorded();
  WriteAll(tmp_.path() + "/blocker", "");
  git.recovery->Path = tmp_.path() + "/blocker/r.json";
  const std::string before = Head(git);
  WriteAll(git.Dir + "/new", "x\n");
  Sh("git -C " + git.Dir + " add new");
  const std::string index = Sh("git -C " + git.Dir + " ls-files --stage");
  auto failed = git.commitRecordedIndex(ctx_, "m", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(), StartsWith("persist publication recovery: "));
  EXPECT_EQ(Head(git), before);
  EXPECT_EQ(Sh("git -C " + git.Dir + " ls-files --stage"), index);
  EXPECT_EQ(Sh("ls -A " + tmp_.path() + "/records"), "");
}

TEST_F(PublicationTest, CrashWindowsAndRecovery) {
  // Stopped after the record: HEAD never moved; the stale record stays until acknowledged.
  Git git = Recorded();
  const std::string before = Head(git);
  auto stale = git.commitRecordedIndex(ctx_, "m", false, 5);
  ASSERT_THAT(stale, IsOk());
  EXPECT_EQ(Head(git), before);
  Git resumed = git;
  resumed.recovery->RunID = "run-2";
  EXPECT_EQ(resumed.recoverCommit(ctx_, "main", "run-1", before).value_or("?"), before);
  EXPECT_EQ(Record(git), Want(git, false, before, *stale));
  ASSERT_THAT(resumed.acknowledgeCommit(), IsOk());
  EXPECT_FALSE(std::filesystem::exists(git.recovery->Path));
  EXPECT_THAT(resumed.acknowledgeCommit(), IsOk());

  // Stopped after HEAD moved: the owning run's record vouches for it.
  auto moved = git.commitRecordedIndex(ctx_, "m", true, 6);
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(Head(git), *moved);
  Git other = resumed;
  EXPECT_THAT(other.recoverCommit(ctx_, "main", "run-9", before), ErrorIs(std::string(kNoMatch)));
  auto adopted = resumed.recoverCommit(ctx_, "main", "run-1", before);
  ASSERT_THAT(adopted, IsOk());
  EXPECT_EQ(*adopted, *moved);
  EXPECT_TRUE(resumed.recoveredBase);
  EXPECT_EQ(Record(git), Want(git, true, before, *moved, "run-2"));
  EXPECT_EQ(Sh("git -C " + git.Dir + " status --porcelain"), "");

  // acknowledgeCheckpoint removes only the record of that commit.
  EXPECT_THAT(resumed.acknowledgeCheckpoint(""), IsOk());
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
  auto recover = [&] {
    Git again = git;
    return again.recoverCommit(ctx_, "main", "run-1", before);
  };
  ASSERT_THAT(recover(), IsOk());

  WriteAll(path, good + std::string(16385 - good.size(), ' '));
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoRecord)));
  WriteAll(tmp_.path() + "/elsewhere.json", good);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(tmp_.path() + "/elsewhere.json", path);
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoRecord)));
  std::filesystem::remove(path);
  EXPECT_THAT(recover(), ErrorIs(std::string(kNoRecord)));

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
  EXPECT_THAT(recover(), ErrorIs("worker publication ancestry changed"));
}

}  // namespace
}  // namespace vorn::aiworker
