/*
 * Runs ReadOpenFile on real descriptors: a temporary file at and just over its bound, a /proc
 * file, and a device. The name passed in differs from the path opened, so the expected messages
 * also show which of the two an error quotes.
 */
#include "platform/confined/read_file.h"

#include <fcntl.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/confined/unique_fd.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::confined {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::ScopedTempDir;

TEST(ReadOpenFile, BoundsTheSizeBeforeAndWhileReading) {
  ScopedTempDir temp_dir{"vorn-confined-read"};
  const std::string path = temp_dir.path() + "/four.env";
  // The unnamed stream is destroyed at the end of this statement, which flushes the four bytes
  // before the file is opened below. A bound of 4 is therefore met exactly and must still succeed.
  std::ofstream(path) << "A=1\n";
  struct Case {
    std::string path;
    size_t max_bytes;
    std::string want_error;  // empty: the read succeeds
  } cases[] = {
      {path, 4, ""},
      {path, 3, "read f: file too large (over 3 bytes)"},
      // Reports size 0 and then yields far more than 16 bytes: the bound while reading.
      {"/proc/self/status", 16, "read f: file too large (over 16 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max_bytes));
    const UniqueFd fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    const Expected<std::string> got = ReadOpenFile(fd.get(), "f", c.max_bytes);
    if (c.want_error.empty()) {
      EXPECT_THAT(got, HasValue(std::string("A=1\n")));
    } else {
      EXPECT_THAT(got, ErrorIs(c.want_error));
    }
  }
}

// Reading /dev/null would give an immediate end of file, so without the type check this would
// succeed with an empty string.
TEST(ReadOpenFile, RefusesWhatIsNotAFile) {
  const UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  EXPECT_THAT(ReadOpenFile(fd.get(), "null", 16), ErrorIs("read null: not a regular file"));
}

}  // namespace
}  // namespace vorn::confined
