#include "scripts/sservices/aiworker/dockerfilter/build.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::dockerfilter {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A body over a text, handed out in pieces of at most `piece` bytes, failing at its end
// when `fail_at_end`.
class TextBody final : public ByteReader {
 public:
  TextBody(std::string text, std::size_t piece, bool fail_at_end = false)
      : text_(std::move(text)), piece_(piece), fail_at_end_(fail_at_end) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), piece_, text_.size() - offset_});
    if (n == 0 && fail_at_end_) return Fail(Error("read body: connection reset"));
    std::copy_n(text_.data() + offset_, n, buffer.data());
    offset_ += n;
    read_ += n;
    return n;
  }
  std::size_t read() const { return read_; }

 private:
  std::string text_;
  std::size_t piece_;
  bool fail_at_end_;
  std::size_t offset_ = 0;
  std::size_t read_ = 0;
};

class BufferContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
  }
  std::string Dir() const { return fs::DiskName(dir_.path()); }
  bool Empty() const { return std::filesystem::is_empty(dir_.path()); }
  static std::string ReadAll(fs::ReadableFile& file) {
    std::string all;
    char buffer[7];
    for (;;) {
      Expected<std::size_t> n = file.Read(buffer);
      if (!n || *n == 0) return all;
      all.append(buffer, *n);
    }
  }

  vorn::testing::ScopedTempDir dir_{"buffer-context"};
  std::unique_ptr<fs::FileSystem> disk_;
};

TEST_F(BufferContextTest, KeepsTheBodyByteForByteUpToTheLimitAndRemovesTheFile) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body.push_back(static_cast<char>(i * 31));
  for (const std::int64_t limit : {static_cast<std::int64_t>(body.size()), kMaxBuildContextBytes}) {
    TextBody reader(body, 4093);
    {
      Expected<bufferedContext> buffered = bufferContextWithin(*disk_, Dir(), reader, limit);
      ASSERT_THAT(buffered, IsOk());
      EXPECT_EQ(buffered->size, static_cast<std::int64_t>(body.size()));
      EXPECT_THAT(buffered->file.name(), ::testing::MatchesRegex(".*/vorn-build-[0-9a-f]{16}\\.tar"));
      EXPECT_TRUE(ReadAll(buffered->file.file()) == body);
      EXPECT_FALSE(Empty());
    }
    EXPECT_TRUE(Empty()) << "limit " << limit;
  }
}

TEST_F(BufferContextTest, EmptyBodyIsAnEmptyContext) {
  TextBody reader("", 10);
  Expected<bufferedContext> buffered = bufferContextWithin(*disk_, Dir(), reader, 10);
  ASSERT_THAT(buffered, IsOk());
  EXPECT_EQ(buffered->size, 0);
}

TEST_F(BufferContextTest, RefusesOneByteOverTheLimitReadingNoFurther) {
  TextBody reader(std::string(1000, 'x'), 64);
  EXPECT_THAT(bufferContextWithin(*disk_, Dir(), reader, 99),
              ErrorIs("vorn sandbox: build context is larger than 99 bytes"));
  EXPECT_EQ(reader.read(), 100u);
  EXPECT_TRUE(Empty());
}

TEST_F(BufferContextTest, ReadFailureIsReturnedUnchangedAndLeavesNoFile) {
  TextBody reader("abc", 2, /*fail_at_end=*/true);
  EXPECT_THAT(bufferContextWithin(*disk_, Dir(), reader, 99), ErrorIs("read body: connection reset"));
  EXPECT_TRUE(Empty());
}

TEST_F(BufferContextTest, MissingDirectoryFails) {
  TextBody reader("abc", 2);
  EXPECT_FALSE(bufferContextWithin(*disk_, Dir() + "/absent", reader, 99).has_value());
  EXPECT_TRUE(Empty());
}

}  // namespace
}  // namespace vorn::dockerfilter
