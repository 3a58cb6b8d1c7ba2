/*
 * Runs the stream adapters and copy helpers over short reads, byte limits, a real pipe and failing
 * sinks. TrickleReader forces the helpers to loop, and HeldBuffer makes flushing visible.
 */
#include "platform/base/byte_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "testing/expected_matchers.h"

namespace vorn {
namespace {

using testing::HasValue;
using testing::IsOk;

// Hands out its input a few bytes per call, as pipes and decoders do.
class TrickleReader final : public ByteReader {
 public:
  // `step` must be at least 1, since 0 would look like the end of input at once.
  TrickleReader(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    StringReader piece(data_.substr(0, std::min(step_, data_.size())));
    VORN_ASSIGN_OR_RETURN(const std::size_t got, piece.Read(buffer), "");
    // Advances by what the buffer took, which may be less than a step, so no byte is lost.
    data_.remove_prefix(got);
    return got;
  }

 private:
  std::string_view data_;
  std::size_t step_;
};

TEST(ByteStream, ReadFullAndReadUpToAcrossShortReads) {
  // Eight bytes are wanted each time, in pieces of at most 3, so a full read takes 3 + 3 + 2. The
  // ten-byte input checks that reading stops at the buffer's size.
  const struct {
    std::string input;
    std::size_t want;
    bool full;
  } kCases[] = {{"abcdefgh", 8, true}, {"abcdefghij", 8, true}, {"abc", 3, false}, {"", 0, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    std::array<char, 8> buffer{};
    TrickleReader up_to(c.input, 3);
    EXPECT_THAT(ReadUpTo(up_to, buffer), HasValue(c.want));
    // The first reader has already been consumed, so ReadFull gets a fresh one.
    TrickleReader full(c.input, 3);
    const Status status = ReadFull(full, buffer);
    if (c.full) {
      EXPECT_THAT(status, IsOk());
      EXPECT_EQ(std::string(buffer.data(), 8), c.input.substr(0, 8));
    } else {
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().Is(ErrUnexpectedEof()));
      EXPECT_EQ(status.error().message(), "unexpected EOF");
    }
  }
}

TEST(ByteStream, CopyThroughLimitAndFunctionWriter) {
  TrickleReader source("0123456789", 4);
  // With a 3-byte buffer the limit of 7 is used up as 3, 3 and 1, and then the end is reported
  // although the source still holds three bytes.
  LimitedReader limited(source, 7);
  std::string out;
  StringWriter sink(out);
  FunctionWriter chunks(ChunksTo(sink));
  std::array<char, 3> buffer{};
  EXPECT_THAT(Copy(limited, chunks, buffer), HasValue(7u));
  EXPECT_EQ(out, "0123456");
  EXPECT_EQ(limited.left(), 0u);

  StringReader again("xyz");
  FunctionWriter failing([](std::string_view) { return Status(Fail("disk full")); });
  const Expected<std::uint64_t> copied = Copy(again, failing, buffer);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "disk full");
}

TEST(ByteStream, DescriptorsAndStreams) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
  DescriptorWriter writer(fds[1], "pipe");
  ASSERT_THAT(writer.Write("through the pipe"), IsOk());
  ::close(fds[1]);
  // The write end is already closed here; otherwise Copy would wait for more bytes instead of
  // seeing the end of the pipe.
  DescriptorReader reader(fds[0], "pipe");
  std::string out;
  StringWriter sink(out);
  std::array<char, 5> buffer{};
  EXPECT_THAT(Copy(reader, sink, buffer), HasValue(16u));
  EXPECT_EQ(out, "through the pipe");
  ::close(fds[0]);

  // The descriptor was just closed, so read(2) fails and the message carries the name given to the
  // reader.
  DescriptorReader closed(fds[0], "pipe");
  const Expected<std::size_t> bad = closed.Read(buffer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "read pipe: bad file descriptor");

  std::ostringstream text;
  OstreamWriter stream(text);
  ASSERT_THAT(stream.Write("abc"), IsOk());
  EXPECT_EQ(text.str(), "abc");
  text.setstate(std::ios::badbit);
  const Status failed = stream.Write("d");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "write: output stream failed");
}

// A stream buffer that passes its bytes on only when flushed, as a buffered stdout does.
class HeldBuffer final : public std::stringbuf {
 public:
  std::string passed;

 protected:
  // Runs when the stream is flushed. Emptying the buffer afterwards keeps a second flush from
  // passing the same bytes again.
  int sync() override {
    passed += str();
    str("");
    return 0;
  }
};

TEST(ByteStream, FlushingOstreamWriterPassesEachChunkOn) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush);
    HeldBuffer held;
    std::ostream stream(&held);
    OstreamWriter writer(stream, flush);
    ASSERT_THAT(writer.Write("Step...\n"), IsOk());
    // Without flushing, the text is still held in the buffer, so nothing has been passed on yet.
    EXPECT_EQ(held.passed, flush ? "Step...\n" : "");
  }
}

}  // namespace
}  // namespace vorn
