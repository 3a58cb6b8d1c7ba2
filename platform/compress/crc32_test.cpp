/*
 * Checks Crc32 against known checksums, and that a checksum carried over a split equals that of
 * the whole text.
 */
#include "platform/compress/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::compress {
namespace {

// The values Go's crc32.ChecksumIEEE gives for the same bytes.
TEST(Crc32, MatchesTheIeeeChecksum) {
  // The explicit length in the last case keeps its leading NUL byte.
  const struct {
    std::string data;
    std::uint32_t want;
  } kCases[] = {
      {"", 0x00000000u},
      {"a", 0xe8b7be43u},
      {"123456789", 0xcbf43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
      {std::string("\0\xff", 2), 0x6cdbfd72u},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Crc32(c.data), c.want);
  }
}

TEST(Crc32, ContinuesAcrossPieces) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // Inclusive bound: cuts 0 and 43 make one piece empty, which must not change the sum.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Crc32(Crc32(0, text.substr(0, cut)), text.substr(cut)), Crc32(text));
  }
}

}  // namespace
}  // namespace vorn::compress
