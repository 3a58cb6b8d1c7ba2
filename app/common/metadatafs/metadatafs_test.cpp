/*
 * Checks the overlay of recorded times against a small in-memory base of three files and one
 * directory, where two of the files have a record. The two time constants differ, so an assertion
 * on a time shows whether it came from the map or from the base. The base also words its read and
 * stat failures differently, which lets the error test tell which call a failure came from.
 */
#include "app/common/metadatafs/metadatafs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "testing/expected_matchers.h"

namespace vorn::metadatafs {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using Clock = std::chrono::system_clock;

const Clock::time_point kBaseTime = Clock::time_point(std::chrono::seconds(1'000'000));
const Clock::time_point kRecorded = Clock::time_point(std::chrono::seconds(2'000'000));

// A base with one directory level below the root: "a.txt" and "data/{x.sql,y.sql}", every
// file modified at kBaseTime.
class SmallTree final : public fs::Tree {
 public:
  // Each text is derived from the name, so a test can predict content and size: "a.txt" holds
  // "text of a.txt", 13 bytes.
  Expected<std::string> ReadFile(std::string_view name) const override {
    if (name == "a.txt" || name == "data/x.sql" || name == "data/y.sql")
      return "text of " + std::string(name);
    // Directories must fail here, since FS::Open tries a read first and turns to Stat and ReadDir
    // only after that read fails.
    if (name == "." || name == "data")
      return Fail("read " + std::string(name) + ": is a directory");
    return Fail("open " + std::string(name) + ": file does not exist", ErrorCode::kNotFound);
  }
  Expected<confined::FileInfo> Stat(std::string_view name) const override {
    confined::FileInfo info;
    info.modified = kBaseTime;
    if (name == "." || name == "data") {
      info.type = confined::FileType::kDirectory;
      return info;
    }
    // Existence is decided by ReadFile, so the two methods cannot disagree about which files there
    // are. Its error is replaced by one that starts with "stat".
    auto content = ReadFile(name);
    if (!content)
      return Fail("stat " + std::string(name) + ": file does not exist", ErrorCode::kNotFound);
    info.type = confined::FileType::kRegular;
    info.size_bytes = static_cast<int64_t>(content->size());
    return info;
  }
  Expected<std::vector<fs::TreeEntry>> ReadDir(std::string_view name) const override {
    if (name == ".") return std::vector<fs::TreeEntry>{{"a.txt", false}, {"data", true}};
    if (name == "data") return std::vector<fs::TreeEntry>{{"x.sql", false}, {"y.sql", false}};
    return Fail("open " + std::string(name) + ": file does not exist", ErrorCode::kNotFound);
  }
};

class MetadataFSTest : public ::testing::Test {
 protected:
  // Must be declared before files_, which keeps a pointer to it: members are built in this order
  // and destroyed in reverse.
  SmallTree base_;
  FS files_ = New(base_, {{"data/x.sql", FileData{kRecorded}}, {"a.txt", FileData{kRecorded}}});
};

TEST_F(MetadataFSTest, RecordedTimeReplacesTheBaseTimeOnEveryPath) {
  // data/x.sql and a.txt have a record; data/y.sql and data do not.
  const struct {
    std::string path;
    Clock::time_point want;
  } cases[] = {{"data/x.sql", kRecorded},
               {"a.txt", kRecorded},
               {"data/y.sql", kBaseTime},
               {"data", kBaseTime}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto stat = files_.Stat(c.path);
    ASSERT_THAT(stat, IsOk());
    EXPECT_EQ(stat->modified, c.want);
    auto opened = files_.Open(c.path);
    ASSERT_THAT(opened, IsOk());
    // The handle holds no time of its own; it asks FS again with the name it was opened by, so it
    // must agree with the direct Stat above.
    auto opened_stat = (*opened)->Stat();
    ASSERT_THAT(opened_stat, IsOk());
    EXPECT_EQ(opened_stat->modified, c.want);
  }
  // Entries take a third route to the same rule, through the full path that was joined when they
  // were listed.
  auto entries = files_.Entries("data");
  ASSERT_THAT(entries, IsOk());
  ASSERT_EQ(entries->size(), 2u);
  auto x = (*entries)[0].Info();
  auto y = (*entries)[1].Info();
  ASSERT_THAT(x, IsOk());
  ASSERT_THAT(y, IsOk());
  EXPECT_EQ(x->modified, kRecorded);
  EXPECT_EQ(y->modified, kBaseTime);
  EXPECT_EQ(x->size_bytes, 18);  // "text of data/x.sql": the rest comes from the base
}

// At the root, names and full paths coincide; only the listing of "data" shows that they are kept
// apart.
TEST_F(MetadataFSTest, EntriesCarryFullPathsAndBareNames) {
  auto root = files_.Entries(".");
  ASSERT_THAT(root, IsOk());
  std::vector<std::string> names, paths;
  for (const DirEntry& entry : *root) {
    names.push_back(entry.Name());
    paths.push_back(entry.full_path());
  }
  EXPECT_THAT(paths, ElementsAre("a.txt", "data"));
  EXPECT_THAT(names, ElementsAre("a.txt", "data"));
  EXPECT_TRUE((*root)[1].IsDir());
  EXPECT_EQ((*root)[1].Type(), confined::FileType::kDirectory);

  auto data = files_.Entries("data");
  ASSERT_THAT(data, IsOk());
  names.clear();
  paths.clear();
  for (const DirEntry& entry : *data) {
    names.push_back(entry.Name());
    paths.push_back(entry.full_path());
  }
  EXPECT_THAT(names, ElementsAre("x.sql", "y.sql"));
  EXPECT_THAT(paths, ElementsAre("data/x.sql", "data/y.sql"));
}

TEST_F(MetadataFSTest, OpenedDirectoryListsInBatchesThenEnds) {
  auto opened = files_.Open("data");
  ASSERT_THAT(opened, IsOk());
  // This has to be a fatal assertion: the static_cast below is valid only when the object really
  // is a DirFile.
  ASSERT_TRUE((*opened)->IsDirFile());
  auto& dir = static_cast<DirFile&>(**opened);
  auto first = dir.ReadDir(1);
  ASSERT_THAT(first, IsOk());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].full_path(), "data/x.sql");
  auto info = (*first)[0].Info();
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(info->modified, kRecorded);
  // Five are asked for and one is left, so a short batch is a success and not yet the end.
  auto rest = dir.ReadDir(5);
  ASSERT_THAT(rest, IsOk());
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ((*rest)[0].full_path(), "data/y.sql");
  // The listing is now used up. A positive count reports that as an error, while 0 gives an empty
  // list, and the failed call in between does not disturb the position.
  EXPECT_THAT(dir.ReadDir(1), HasError(ErrorCode::kOutOfRange));
  auto all = dir.ReadDir(0);
  ASSERT_THAT(all, IsOk());
  EXPECT_TRUE(all->empty());
}

TEST_F(MetadataFSTest, OpenedFileReadsThenCloses) {
  auto opened = files_.Open("a.txt");
  ASSERT_THAT(opened, IsOk());
  EXPECT_FALSE((*opened)->IsDirFile());
  // Smaller than the 13-byte text on purpose, so the loop sees reads of 5, 5 and 3 bytes before
  // the 0 that ends it.
  std::array<char, 5> buffer{};
  std::string read;
  while (true) {
    auto count = (*opened)->Read(buffer);
    ASSERT_THAT(count, IsOk());
    if (*count == 0) break;
    read.append(buffer.data(), *count);
  }
  EXPECT_EQ(read, "text of a.txt");
  EXPECT_THAT((*opened)->Close(), IsOk());
  EXPECT_THAT((*opened)->Close(), ErrorContains("close a.txt: file already closed"));
  EXPECT_THAT((*opened)->Read(buffer), HasError(ErrorCode::kFailedPrecondition));
}

TEST_F(MetadataFSTest, BaseErrorsPassUnchanged) {
  // FS::Open also calls Stat on the base after the failed read. The "open" wording proves that the
  // read's error is returned and not the later "stat" one.
  auto opened = files_.Open("missing.txt");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "open missing.txt: file does not exist");
  EXPECT_EQ(opened.error().code(), ErrorCode::kNotFound);
  auto stat = files_.Stat("missing.txt");
  ASSERT_FALSE(stat.has_value());
  EXPECT_EQ(stat.error().message(), "stat missing.txt: file does not exist");
  auto entries = files_.Entries("nowhere");
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message(), "open nowhere: file does not exist");
}

}  // namespace
}  // namespace vorn::metadatafs
