#include "scripts/gencommon/write_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"

namespace vorn::gencommon {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::vorn::testing::IsOk;

// What a killed run can leave: complete lines, then perhaps one cut short; anything that does
// not read as a line of the journal is left out, the rest kept in order.
TEST(WriteJournal, ParseKeepsTheLinesThatRead) {
  const std::string a = JournalDigest("a");
  const std::string b = JournalDigest("b");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  const std::string odd_path = "dir/with \"quotes\"\nand a line break";
  const std::string text = JournalLine("x.txt", a) + JournalLine(odd_path, b) +
                           JournalLine("x.txt", b) + "not a line\n" +
                           std::string(64, 'g') + " \"bad digest\"\n" + a + " unquoted\n" +
                           JournalLine("cut.txt", a).substr(0, 70);
  const JournalEntries entries = ParseJournal(text);
  EXPECT_THAT(entries.digests, UnorderedElementsAre(Pair("x.txt", UnorderedElementsAre(a, b)),
                                                    Pair(odd_path, ElementsAre(b))));
  EXPECT_EQ(entries.text,
            JournalLine("x.txt", a) + JournalLine(odd_path, b) + JournalLine("x.txt", b));
  EXPECT_TRUE(ParseJournal("").digests.empty());
}

// Notes from many threads end in one file holding every line after the lines it started
// with; a failed write is every waiting note's error, and the next write still holds its line.
TEST(WriteJournal, NotesAreOnDiskWhenTheyReturn) {
  using Op = fs::FakeFileSystem::Operation;
  fs::FakeFileSystem disk;
  const std::string old = JournalLine("old.txt", JournalDigest("old"));
  WriteJournal journal(disk, ".vorn/modtimes.journal", old, ".vorn-generate-");
  EXPECT_TRUE(journal.used());
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&journal, t] {
        for (int i = 0; i < 20; ++i) {
          const std::string path = std::to_string(t) + "/" + std::to_string(i);
          EXPECT_THAT(journal.Note(path, JournalDigest(path)), IsOk());
        }
      });
    }
  }
  JournalEntries written = ParseJournal(*disk.contents(".vorn/modtimes.journal"));
  EXPECT_EQ(written.digests.size(), 8u * 20u + 1u);
  EXPECT_TRUE(written.text.starts_with(old));
  EXPECT_THAT(written.digests.at("7/19"), ElementsAre(JournalDigest("7/19")));

  disk.FailAt(Op::kRename, 1, Error("rename: no space left on device"));
  const Status failed = journal.Note("late.txt", JournalDigest("late"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "rename: no space left on device");
  EXPECT_THAT(journal.Note("later.txt", JournalDigest("later")), IsOk());
  written = ParseJournal(*disk.contents(".vorn/modtimes.journal"));
  EXPECT_TRUE(written.digests.contains("late.txt"));
  EXPECT_TRUE(written.digests.contains("later.txt"));

  EXPECT_THAT(journal.Remove(), IsOk());
  EXPECT_FALSE(journal.used());
  EXPECT_FALSE(disk.contents(".vorn/modtimes.journal").has_value());
  EXPECT_THAT(journal.Remove(), IsOk());  // none left: fine
}

}  // namespace
}  // namespace vorn::gencommon
