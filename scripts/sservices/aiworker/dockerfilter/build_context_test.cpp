/*
 * Tests readDockerfiles on small archives built in memory. Read wraps the bytes in a TextFile, so
 * no disk is used and each call starts at offset zero. One test covers names that must be found,
 * including cleaned, repeated and gzip-packed ones, and the other compares refusals by the start
 * of their message.
 */
#include "scripts/sservices/aiworker/dockerfilter/build_context.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/compress/gzip.h"
#include "scripts/sservices/aiworker/dockerfilter/testing/filter_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using testing::Tar;
using ::testing::UnorderedElementsAre;
using vorn::testing::IsOk;

// An open file over a text.
class TextFile final : public fs::ReadableFile {
 public:
  explicit TextFile(std::string text) : text_(std::move(text)) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    // offset_ does not pass the end of the text, so the subtraction cannot wrap. At the end n is
    // 0, which readers take as the end of the file.
    const std::size_t n = std::min(buffer.size(), text_.size() - offset_);
    std::copy_n(text_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }
  Expected<std::size_t> ReadAt(std::span<char> buffer, std::uint64_t offset) const override {
    // The caller chooses this offset, so it is checked before the subtraction below, which would
    // wrap for an offset past the end.
    if (offset >= text_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(buffer.size(), text_.size() - offset);
    std::copy_n(text_.data() + offset, n, buffer.data());
    return n;
  }
  Expected<fs::FileInfo> Stat() const override { return fs::FileInfo{}; }
  // readDockerfiles depends on this after looking at the first bytes; without the reset the
  // archive would be read from its fifth byte.
  Status Rewind() override {
    offset_ = 0;
    return Ok();
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

Expected<std::vector<std::string>> Read(std::string context, std::string_view requested) {
  TextFile file(std::move(context));
  return readDockerfiles(file, requested);
}

TEST(BuildContext, FindsTheWantedDockerfiles) {
  // "Dockerfile" occurs twice, the second time as "./Dockerfile", so the later text "FROM alpine"
  // must win over "old". "/dockerfile" checks that a leading slash is dropped.
  const std::string tar = Tar({{"Dockerfile", "old"},
                               {"src/a.go", "package a"},
                               {"/dockerfile", "lower"},
                               {"./Dockerfile", "FROM alpine"},
                               {"build/x.Dockerfile", "FROM busybox"}});
  auto both = Read(tar, "");
  ASSERT_THAT(both, IsOk());
  EXPECT_THAT(*both, UnorderedElementsAre("FROM alpine", "lower"));
  // The double slash and the leading "./" are cleaned away, leaving "build/x.Dockerfile". A name
  // other than "Dockerfile" brings in no second spelling, so one text comes back.
  auto named = Read(tar, "./build//x.Dockerfile");
  ASSERT_THAT(named, IsOk());
  EXPECT_THAT(*named, UnorderedElementsAre("FROM busybox"));
  // The name cleans to "Dockerfile", so the lower-case entry is looked for as well, just as with
  // an empty request.
  auto cleaned = Read(tar, "./src/../Dockerfile");
  ASSERT_THAT(cleaned, IsOk());
  EXPECT_THAT(*cleaned, UnorderedElementsAre("FROM alpine", "lower"));
  // Through gzip.
  auto zipped = Read(*compress::Gzip(tar), "build/x.Dockerfile");
  ASSERT_THAT(zipped, IsOk());
  EXPECT_THAT(*zipped, UnorderedElementsAre("FROM busybox"));
  // The largest Dockerfile there may be.
  auto largest = Read(Tar({{"Dockerfile", std::string(kMaxDockerfileBytes, '#')}}), "");
  ASSERT_THAT(largest, IsOk());
  // A text of exactly the limit passes; the refusal table holds one with a single byte more.
  EXPECT_EQ(largest->front().size(), 4194304u);
}

TEST(BuildContext, Refusals) {
  const std::string tar = Tar({{"Dockerfile", "FROM alpine"}});
  std::string damaged = *compress::Gzip(tar);
  // A gzip stream ends with four CRC-32 bytes and four length bytes, and this byte is the last of
  // the CRC-32. The compressed data before it is unchanged, so the fault shows only when the
  // stream is read to its end.
  damaged[damaged.size() - 5] ^= 1;  // the trailer's length
  struct Case {
    std::string context;
    std::string requested;
    std::string refusal;
  };
  // "./." cleans to "." and names the context itself. "Dockerfile/" cleans to the wanted name, so
  // it reaches the regular file check. "BZ" is one byte short of the bzip2 mark and goes to the
  // tar reader instead. Cutting at 515 bytes leaves a 512-byte header block and 3 bytes of
  // content.
  const Case table[] = {
      {tar, "../Dockerfile", R"(dockerfile "../Dockerfile" must be inside the build context)"},
      {tar, "/Dockerfile", R"(dockerfile "/Dockerfile" must be inside the build context)"},
      {tar, "a/../..", R"(dockerfile "a/../.." must be inside the build context)"},
      {tar, "./.", R"(dockerfile "./." must be inside the build context)"},
      {tar, "Other", R"(Dockerfile "Other" not found in the build context)"},
      {Tar({{"x", "y"}}), "", R"(Dockerfile "Dockerfile" not found in the build context)"},
      {Tar({{"Dockerfile", "", archive::kTypeSymlink}}), "", "Dockerfile in the build context must be a regular file"},
      {Tar({{"dockerfile", "", archive::kTypeLink}}), "", "dockerfile in the build context must be a regular file"},
      {Tar({{"Dockerfile/", "", archive::kTypeDir}}), "", "Dockerfile in the build context must be a regular file"},
      {Tar({{"Dockerfile", std::string(kMaxDockerfileBytes + 1, '#')}}), "",
       "Dockerfile in the build context is larger than 4194304 bytes"},
      {"BZh91AY&SY", "", "build contexts must be plain or gzip tar archives"},
      {"\xfd\x37\x7a\x58Z\0", "", "build contexts must be plain or gzip tar archives"},
      {"\x1f\x8b\x01\x02rest", "", "invalid compressed build context"},
      {damaged, "", "invalid build context: "},
      {"BZ", "", "invalid build context: "},
      {tar.substr(0, 515), "", "invalid build context: "},
  };
  for (const Case& c : table) {
    // The context's size is in the trace because several cases share the same request and refusal.
    SCOPED_TRACE(c.requested + " " + c.refusal + " " + std::to_string(c.context.size()));
    auto read = Read(c.context, c.requested);
    ASSERT_FALSE(read);
    // Matching the start is enough where the message goes on with the cause from the tar or gzip
    // reader.
    EXPECT_THAT(read.error().message(), ::testing::StartsWith("vorn sandbox: " + c.refusal));
  }
  // An empty context is an archive without entries.
  auto empty = Read("", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), R"(vorn sandbox: Dockerfile "Dockerfile" not found in the build context)");
}

}  // namespace
}  // namespace vorn::dockerfilter
