/*
 * Covers the modification-time record, first as text and then through a real file system in a
 * temporary directory, and after that the WorkSet job pool. The record tests pin the exact bytes
 * and error messages. The disk tests go through SaveModTimes and LoadModTimes, then look at the
 * result with plain system calls, so that both functions sharing one mistake would still show.
 */
#include "scripts/gencommon/mod_times.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/fs/confined_file_system.h"
#include "scripts/gencommon/work_set.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::gencommon {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// The four entries are one second of time, 03:04:05 UTC, written in different zones: an offset of
// 3600 shows 04:04:05+01:00 and -5400 shows 01:34:05-01:30. Trailing zeros of the fraction are
// dropped, so 120000000 ns is ".12", and a whole second has no fraction. "Z" comes first because
// capitals sort before small letters in byte order.
TEST(ModTimes, EncodesMembersInByteOrderWithTheirOwnZones) {
  const FileModMap times = {
      {"gen/b.txt", {1767323045, 0, 0}},
      {"gen/<x>&.txt", {1767323045, 120000000, 3600}},
      {"Z", {1767323045, 123456789, -5400}},
      {"gen/a.txt", {1767323045, 123456789, 0}},
  };
  EXPECT_EQ(EncodeModTimes(times),
            "{\n"
            "  \"Z\": \"2026-01-02T01:34:05.123456789-01:30\",\n"
            "  \"gen/\\u003cx\\u003e\\u0026.txt\": \"2026-01-02T04:04:05.12+01:00\",\n"
            "  \"gen/a.txt\": \"2026-01-02T03:04:05.123456789Z\",\n"
            "  \"gen/b.txt\": \"2026-01-02T03:04:05Z\"\n"
            "}\n");
  EXPECT_EQ(EncodeModTimes({}), "{}\n");
  EXPECT_THAT(DecodeModTimes(EncodeModTimes(times)), HasValue(times));
}

// Decoding is lenient around the value and strict within it: trailing text, a repeated name and
// null are accepted, while a wrong kind or an unreadable time fails the whole record. The repeated
// name yields a single member.
TEST(ModTimes, DecodesTheFirstValueAsGoDoes) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: decodes to `size` members
    size_t size = 0;
  };
  const Case cases[] = {
      {"{\"a\": \"2026-01-02T03:04:05Z\"} trailing", nullptr, 1},
      {"{\"a\": \"2026-01-02T03:04:05Z\", \"a\": \"2026-01-02T03:04:06Z\"}", nullptr, 1},
      {"{\"a\": null}", nullptr, 1},
      {"null", nullptr, 0},
      {"{", "unexpected end of JSON input at offset 1"},
      {"", "unexpected end of JSON input at offset 0"},
      {"[]", "json: cannot unmarshal array into Go value of type gencommon.FileModMap"},
      {"{\"a\": 5}", "json: cannot unmarshal number into Go value of type time.Time"},
      {"{\"a\": \"yesterday\"}", "parsing time \"yesterday\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<FileModMap> got = DecodeModTimes(c.text);
    if (c.error == nullptr) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->size(), c.size);
    } else {
      EXPECT_THAT(got, ErrorContains(c.error));
    }
  }
  // A null member is kept as an entry holding the year 1 zero time; it is not skipped.
  EXPECT_EQ(DecodeModTimes("{\"a\": null}")->at("a").unix_seconds, -62135596800);
}

TEST(ModTimes, LoadAndSaveThroughTheFileSystem) {
  vorn::testing::ScopedTempDir dir;
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  const std::string file = dir.path() + "/state/deep/modtimes.json";
  // Neither the file nor its two parent directories exist yet, and that still counts as an empty
  // record.
  EXPECT_THAT(LoadModTimes(**disk, file), HasValue(FileModMap{}));
  // The fields are seconds, nanoseconds and zone offset, so this is one second and two nanoseconds
  // after the epoch, in UTC.
  const FileModMap times = {{"x", {1, 2, 0}}};
  ASSERT_THAT(SaveModTimes(**disk, file, times), IsOk());
  EXPECT_THAT(LoadModTimes(**disk, file), HasValue(times));
  EXPECT_EQ(vorn::testing::ReadFile(file), "{\n  \"x\": \"1970-01-01T00:00:01.000000002Z\"\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The listing shows that the temporary file used for the atomic write is not left beside the
  // record.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/state/deep")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre("modtimes.json"));
  // An error other than a missing file must come through, not turn into an empty record.
  EXPECT_THAT(LoadModTimes(**disk, dir.path()), ErrorContains("is a directory"));
  EXPECT_THAT(GetFileModTime(**disk, dir.path() + "/none"),
              ErrorContains("stat " + dir.path() + "/none: no such file or directory"));
}

// Two kinds of link are tried: linked_dir is a directory on the way to the record, and
// state/linked.json is the record's own name. Reading without links refuses both. Saving refuses
// only the first, since the final rename replaces whatever holds the name.
TEST(ModTimes, StateFilesAreReachedWithNoLinkOnTheWay) {
  vorn::testing::ScopedTempDir dir;
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  const FileModMap times = {{"x", {1, 2, 0}}};
  const std::string real = dir.path() + "/real/modtimes.json";
  ASSERT_THAT(SaveModTimes(**disk, real, times), IsOk());
  std::filesystem::create_symlink(dir.path() + "/real", dir.path() + "/linked_dir");
  std::filesystem::create_directories(dir.path() + "/state");
  std::filesystem::create_symlink(real, dir.path() + "/state/linked.json");
  const std::string loop = ": too many levels of symbolic links";
  for (const std::string name : {"linked_dir/modtimes.json", "state/linked.json"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.path() + "/" + name;
    // Followed where the file is one a user names; refused where it is the tool's own.
    EXPECT_THAT(LoadModTimes(**disk, file), HasValue(times));
    EXPECT_THAT(LoadModTimes(**disk, file, fs::Links::kNone),
                ErrorContains("open " + file + loop));
  }
  EXPECT_THAT(SaveModTimes(**disk, dir.path() + "/linked_dir/modtimes.json", {},
                           fs::Links::kNone),
              ErrorContains(loop));
  // A link at the file itself is replaced by the record, its target left alone.
  ASSERT_THAT(SaveModTimes(**disk, dir.path() + "/state/linked.json", {}, fs::Links::kNone),
              IsOk());
  // Reading the old text through the link is refused, which SaveModTimes takes as "differs", so it
  // writes a regular file in the link's place.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/state/linked.json"));
  EXPECT_THAT(LoadModTimes(**disk, dir.path() + "/state/linked.json", fs::Links::kNone),
              HasValue(FileModMap{}));
  // The directory link was refused before anything was written, and the file link was replaced,
  // not followed, so the real record still has its entry.
  EXPECT_THAT(LoadModTimes(**disk, real), HasValue(times));
}

// Ten jobs and one queued from inside a job share two threads. Job 3 contributes two errors, its
// own and that of the job it queues; job 5 throws, which must end up as an error without stopping
// its worker.
TEST(WorkSet, CollectsErrorsOfJobsAndOfJobsTheyQueue) {
  WorkSet set(2);
  EXPECT_THAT(set.Error(), IsOk());
  EXPECT_FALSE(set.HasErrors());
  for (int i = 0; i < 10; ++i) {
    set.DoWork([&set, i]() -> Status {
      if (i == 3) {
        // The inner job is counted before the outer one returns, so Wait cannot see zero pending
        // jobs between the two.
        set.DoWork([]() -> Status { return Fail("inner"); });
        return Fail("outer");
      }
      if (i == 5) throw std::runtime_error("thrown");
      return Ok();
    });
  }
  set.Add(Ok());
  std::vector<std::string> messages;
  for (const Error& e : set.Wait()) messages.push_back(e.message());
  // Errors arrive in the order the jobs finish, which varies from run to run.
  std::sort(messages.begin(), messages.end());
  EXPECT_THAT(messages, ElementsAre("inner", "outer", "panic in job: thrown"));
  EXPECT_TRUE(set.HasErrors());
  const Status joined = set.Error();
  ASSERT_FALSE(joined);
  // Three messages joined by line breaks contain two of them.
  EXPECT_EQ(std::count(joined.error().message().begin(), joined.error().message().end(), '\n'), 2);
  EXPECT_EQ(set.Errors().size(), 3u);
}

}  // namespace
}  // namespace vorn::gencommon
