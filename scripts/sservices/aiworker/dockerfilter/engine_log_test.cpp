/*
 * Tests the log reader on streams built by Frame, which writes the 8-byte header that
 * EngineLogReader takes apart. One test joins whole streams through UnframeEngineLog; the other
 * feeds pieces to a reader and watches what it hands to the sink and what it holds back.
 */
#include "scripts/sservices/aiworker/dockerfilter/engine_log.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::dockerfilter {
namespace {

using namespace std::string_literals;

std::string Frame(char stream, const std::string& payload) {
  // The length goes out high byte first: 70000 is 0x00011170, so the bytes are 00 01 11 70.
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string header = {stream, 0, 0, 0, static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 8), static_cast<char>(n)};
  return header + payload;
}

TEST(UnframeEngineLog, JoinsThePayloadsOfWholeFrames) {
  struct Row {
    const char* name;
    std::string stream;
    std::string want;
  };
  // Long enough to need the third length byte, which the short payloads leave at zero.
  const std::string big(70000, 'x');
  const Row rows[] = {
      {"nothing", "", ""},
      {"both streams in arrival order", Frame(1, "out\n") + Frame(2, "err\n") + Frame(1, "more"),
       "out\nerr\nmore"},
      {"an empty frame", Frame(1, "") + Frame(1, "a"), "a"},
      {"a payload of more than 16 bits of length", Frame(1, big), big},
      {"a stream byte that is neither", Frame(7, "a"), "a"},
      {"a short header at the end", Frame(1, "a") + "\x01\0\0"s, "a"},
      {"a payload cut short", Frame(1, "a") + Frame(1, "bcd").substr(0, 10), "a"},
      {"a NUL payload kept", Frame(1, "a\0b"s), "a\0b"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UnframeEngineLog(row.stream), row.want);
  }
}

// Pieces cut anywhere, inside a header or a payload, give the frames of the whole stream with
// their stream bytes; a sink's error stops the reading.
TEST(EngineLogReader, ReadsFramesCutAcrossPieces) {
  const std::string stream = Frame(1, "out\n") + Frame(2, "err") + Frame(1, "") + Frame(1, "x");
  // Every piece size from one byte to the whole 40-byte stream is tried, so cuts fall at each
  // position within headers and payloads.
  for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    EngineLogReader reader;
    std::string got;
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      ASSERT_TRUE(reader.Feed(stream.substr(at, cut), [&](std::uint8_t s, std::string_view p) {
        got += std::to_string(s) + ":" + std::string(p) + "|";
        return Ok();
      }));
    }
    // The empty frame still reaches the sink, as "1:|".
    EXPECT_EQ(got, "1:out\n|2:err|1:|1:x|");
    EXPECT_EQ(reader.pending(), 0u);
  }
  EngineLogReader reader;
  int calls = 0;
  const Status stopped = reader.Feed(stream, [&](std::uint8_t, std::string_view) -> Status {
    ++calls;
    return Fail("full");
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(calls, 1);
  // The same reader is used after the failure: nothing of the stopped stream is left, so the 9
  // pending bytes are this frame's header and one payload byte.
  ASSERT_TRUE(reader.Feed(Frame(1, "abc").substr(0, 9), [](std::uint8_t, std::string_view) {
    return Ok();
  }));
  EXPECT_EQ(reader.pending(), 9u);
}

}  // namespace
}  // namespace vorn::dockerfilter
