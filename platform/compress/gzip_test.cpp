/*
 * Checks the compressor and decompressor against the gzip program and against each other.
 * Reproducible inputs go through Gzip or a GzipWriter and come back through Gunzip, a GzipReader
 * or RunGzip, so a mistake made alike in both directions still shows when gzip reads the stream.
 * The writer tests rest on the same content giving the same bytes however it is cut into writes or
 * spread over threads, which lets one stream serve as the reference for another. A writer must be
 * closed before its sink holds the complete stream.
 */
#include "platform/compress/gzip.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/compress/crc32.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"

namespace vorn::compress {
namespace {

using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

// The explicit length is needed because the bytes include zeros: a view built from the literal
// alone would end after 3 bytes.
constexpr std::string_view kFixedHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
constexpr std::size_t kLimit = 1 << 24;

// Debian's gzip, run on `input` with `args`; its standard output.
std::string RunGzip(std::vector<std::string> args, std::string input) {
  process::PosixProcessLauncher launcher;
  process::Command command;
  command.program = "gzip";
  command.args = std::move(args);
  command.stdin_from = process::StringInput{std::move(input)};
  const Expected<process::Result> result = launcher.Run(Context::Background(), command);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result ? result->captured_stdout : std::string();
}

// Text that compresses well, and bytes that hardly compress (a fixed linear congruential run).
std::string Repetitive(std::size_t n) {
  std::string out;
  while (out.size() < n) out += "{\"catalogue\":{\"types\":[\"text\",\"number\"]},";
  // Whole 41-byte copies overshoot, so the cut gives exactly n bytes: for 1000, 25 copies make
  // 1025 and the last 25 bytes go.
  out.resize(n);
  return out;
}
std::string Noise(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte of the state, since the low bits of a generator modulo 2^32 repeat after
    // short periods and would compress. The seed is fixed, so a shorter run is a prefix of a
    // longer one.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct Sample {
  std::string name;
  std::string data;
};
std::vector<Sample> Samples() {
  return {{"empty", ""},
          {"short", "hello"},
          {"binary", std::string("\0\x01\xff\n", 4)},
          {"repetitive 300 KiB", Repetitive(300 * 1024)},
          {"noise 200 KiB", Noise(200 * 1024)}};
}

TEST(Gzip, WritesTheFixedHeaderAndGzipReadsItBack) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    const Expected<std::string> packed = Gzip(s.data);
    ASSERT_TRUE(packed.has_value());
    EXPECT_THAT(*packed, StartsWith(kFixedHeader));
    RunGzip({"-t"}, *packed);
    EXPECT_EQ(RunGzip({"-d", "-c"}, *packed), s.data);
    EXPECT_THAT(Gunzip(*packed, kLimit), HasValue(s.data));
    EXPECT_THAT(Gzip(s.data), HasValue(*packed));  // the same data, the same stream
  }
}

TEST(Gunzip, ReadsWhatGzipWritesAndJoinsMembers) {
  const std::string a = Repetitive(70 * 1024);
  const std::string b = Noise(5000);
  struct Case {
    std::string name;
    std::string stream;
    std::string want;
  };
  // gzip -N stores no name for standard input; a header with every optional part is built by
  // hand below.
  const std::string ours = *Gzip(b);
  // Members follow each other with nothing between them, and the content wanted is theirs joined.
  // In the last case a member without content must not be taken for the end: b, nothing, b gives b
  // + b.
  const Case cases[] = {
      {"gzip -c", RunGzip({"-c"}, a), a},
      {"gzip -9", RunGzip({"-9", "-c"}, b), b},
      {"gzip -1 of nothing", RunGzip({"-1", "-c"}, ""), ""},
      {"two members from gzip", RunGzip({"-c"}, a) + RunGzip({"-c"}, b), a + b},
      {"three members, ours and gzip's", ours + RunGzip({"-c"}, a) + ours, b + a + b},
      {"an empty member between two", ours + *Gzip("") + ours, b + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Gunzip(c.stream, kLimit), HasValue(c.want));
  }
}

// A member whose header has an extra field, a name, a comment and a header CRC, over the
// deflate data and trailer of `packed` (a member with the fixed header).
std::string WithOptionalHeaderParts(std::string_view packed, bool good_header_crc) {
  std::string header(kFixedHeader);
  // Sets four flag bits, 0x1e together, for the header CRC, extra field, name and comment. The
  // parts must follow in gzip's order, which is not the bit order: extra field, name, comment,
  // CRC. They bring the header to 35 bytes, and the CRC to 37.
  header[3] = 0x02 | 0x04 | 0x08 | 0x10;
  // The extra field starts with its length in two bytes, low byte first, here 3; the name and
  // comment end with a zero byte instead. Explicit lengths keep those zeros.
  header += std::string("\x03\x00xyz", 5);
  header += std::string("name.json\0", 10);
  header += std::string("a comment\0", 10);
  // The low 16 bits of the CRC-32 of the header so far, computed by gzip's own tables: the
  // CRC of a member is what gzip -l prints, so take the CRC of the header's bytes as content.
  const std::string probe = RunGzip({"-c"}, header);
  std::uint32_t crc = 0;
  // A member ends with its CRC-32 and length, 4 bytes each, low byte first. Counting i down from 3
  // takes the highest byte first: 78 56 34 12 becomes 0x12345678.
  for (int i = 3; i >= 0; --i) crc = (crc << 8) | static_cast<unsigned char>(probe[probe.size() - 8 + i]);
  if (!good_header_crc) crc ^= 1;
  header.push_back(static_cast<char>(crc & 0xff));
  header.push_back(static_cast<char>((crc >> 8) & 0xff));
  return header + std::string(packed.substr(kFixedHeader.size()));
}

TEST(Gunzip, ReadsEveryHeaderPart) {
  const std::string data = Repetitive(1000);
  const std::string stream = WithOptionalHeaderParts(*Gzip(data), true);
  EXPECT_EQ(RunGzip({"-d", "-c"}, stream), data);  // gzip agrees the header is sound
  EXPECT_THAT(Gunzip(stream, kLimit), HasValue(data));
}

TEST(Gunzip, RefusesDamagedStreams) {
  const std::string data = Repetitive(4000);
  const std::string good = *Gzip(data);
  const auto with_byte = [&](std::size_t at, char c) {
    std::string out = good;
    out[at] = c;
    return out;
  };
  const auto flip_from_end = [&](std::size_t back) {
    std::string out = good;
    // Counts back from the end, 1 being the last byte, so 8 is the first byte of the CRC and 4 the
    // first of the length. The XOR changes the byte whatever it held.
    out[out.size() - back] ^= 0x10;
    return out;
  };
  struct Case {
    std::string name;
    std::string stream;
    std::string want;
    ErrorCode code;
  };
  // Wrong bytes give kInvalidArgument and a stream that stops early gives kDataLoss, save that an
  // empty stream counts as an invalid header. In the deflate case, the low three bits of 0xff
  // announce a final block of the reserved type 3. The last case cuts the second member two bytes
  // after its 10-byte header.
  const Case cases[] = {
      {"empty", "", "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"not gzip", "plain text, not compressed", "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"second magic byte", with_byte(1, 0x8c), "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"method other than deflate", with_byte(2, 0x07), "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"reserved flag", with_byte(3, 0x20), "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"header CRC", WithOptionalHeaderParts(good, false), "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"garbage after a member", good + "junk", "gzip: invalid header", ErrorCode::kInvalidArgument},
      {"CRC-32 of the content", flip_from_end(8), "gzip: invalid checksum", ErrorCode::kInvalidArgument},
      {"length of the content", flip_from_end(4), "gzip: invalid checksum", ErrorCode::kInvalidArgument},
      {"deflate data", with_byte(10, '\xff'), "gzip: corrupt deflate data", ErrorCode::kInvalidArgument},
      {"inside the header", good.substr(0, 6), "gzip: unexpected end of data", ErrorCode::kDataLoss},
      {"inside the deflate data", good.substr(0, good.size() / 2), "gzip: unexpected end of data", ErrorCode::kDataLoss},
      {"inside the trailer", good.substr(0, good.size() - 3), "gzip: unexpected end of data", ErrorCode::kDataLoss},
      {"a second member cut short", good + good.substr(0, 12), "gzip: unexpected end of data", ErrorCode::kDataLoss},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> got = Gunzip(c.stream, kLimit);
    EXPECT_THAT(got, ErrorIs(c.want));
    EXPECT_THAT(got, HasError(c.code));
  }
}

TEST(Gunzip, StopsAtTheBound) {
  const std::string data = Repetitive(1 << 20);
  const std::string packed = *Gzip(data);
  // The bound is inclusive: 1048576 bytes pass under a bound of 1048576 and fail under 1048575.
  // The message names the bound, not the size reached.
  EXPECT_THAT(Gunzip(packed, data.size()), HasValue(data));
  const Expected<std::string> over = Gunzip(packed, data.size() - 1);
  EXPECT_THAT(over, ErrorIs("gzip: content exceeds 1048575 bytes"));
  EXPECT_THAT(over, HasError(ErrorCode::kResourceExhausted));
  // Members count together.
  EXPECT_THAT(Gunzip(packed + packed, data.size() + 10),
              ErrorIs("gzip: content exceeds 1048586 bytes"));
}

// Hands out its input at most `step` bytes per call, as a pipe may.
class TrickleReader final : public ByteReader {
 public:
  TrickleReader(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    // The smallest of the three limits decides. Once the data is used up n is 0, which marks the
    // end of input.
    const std::size_t n = std::min({buffer.size(), step_, data_.size()});
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return n;
  }

 private:
  // The part not yet handed out. The view owns nothing, so the string behind it must outlive the
  // reader.
  std::string_view data_;
  std::size_t step_;
};

// Everything `reader` gives, read `step` bytes at a time.
Expected<std::string> ReadAll(ByteReader& reader, std::size_t step) {
  std::string out;
  std::vector<char> buffer(step);
  while (true) {
    VORN_ASSIGN_OR_RETURN(const std::size_t got, reader.Read(buffer), "");
    if (got == 0) return out;
    out.append(buffer.data(), got);
  }
}

TEST(GzipStreams, PiecesGiveTheStreamOfTheWhole) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    std::string packed;
    StringWriter sink(packed);
    Expected<std::unique_ptr<GzipWriter>> writer = GzipWriter::Create(sink);
    ASSERT_TRUE(writer.has_value());
    // substr shortens the last piece: 204800 bytes of noise take 27 writes, the last of 2598
    // bytes. The empty sample makes no write, so Close alone must produce its member.
    for (std::size_t at = 0; at < s.data.size(); at += 7777) {
      ASSERT_TRUE((*writer)->Write(std::string_view(s.data).substr(at, 7777)).has_value());
    }
    ASSERT_TRUE((*writer)->Close().has_value());
    EXPECT_THAT(Gzip(s.data), HasValue(packed));

    // One-byte input splits headers and trailers at each byte while the output is read 3 bytes at
    // a time; the second round pairs 4096-byte input with 70000-byte reads. Doubling the stream
    // adds a member boundary to cross.
    for (const std::size_t step : {std::size_t{1}, std::size_t{4096}}) {
      const std::string two = packed + packed;
      TrickleReader source(two, step);
      Expected<std::unique_ptr<GzipReader>> reader = GzipReader::Create(source);
      ASSERT_TRUE(reader.has_value());
      EXPECT_THAT(ReadAll(**reader, step == 1 ? 3 : 70000), HasValue(s.data + s.data));
    }
  }
}

TEST(GzipStreams, LevelsAndMisuse) {
  const std::string data = Repetitive(100000);
  for (const int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    std::string packed;
    StringWriter sink(packed);
    Expected<std::unique_ptr<GzipWriter>> writer = GzipWriter::Create(sink, level);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->Write(data).has_value());
    ASSERT_TRUE((*writer)->Close().has_value());
    ASSERT_TRUE((*writer)->Close().has_value());
    EXPECT_THAT((*writer)->Write("more"), ErrorIs("gzip: write after close"));
    // Byte 8 of the header hints at the effort spent: 2 for level 9, 4 for levels 0 and 1.
    // kFixedHeader has 0 there, so these streams cannot equal Gzip's.
    EXPECT_EQ(static_cast<unsigned char>(packed[8]), level == 9 ? 2 : 4);
    EXPECT_EQ(RunGzip({"-d", "-c"}, packed), data);
  }
  std::string unused;
  StringWriter sink(unused);
  EXPECT_THAT(GzipWriter::Create(sink, 10), ErrorIs("gzip: invalid compression level: 10"));
  EXPECT_THAT(GzipWriter::Create(sink, -2), HasError(ErrorCode::kInvalidArgument));
}

TEST(GzipStreams, ContentComesOutBeforeTheTrailerIsJudgedAndErrorsStay) {
  std::string packed = *Gzip("the whole content");
  // Damages only the stored CRC, so the 17 bytes of content still inflate and come out in reads of
  // 6, 6 and 5.
  packed[packed.size() - 8] ^= 1;
  StringReader source(packed);
  Expected<std::unique_ptr<GzipReader>> reader = GzipReader::Create(source);
  ASSERT_TRUE(reader.has_value());
  std::vector<char> buffer(6);
  EXPECT_THAT((*reader)->Read(buffer), HasValue(6u));
  EXPECT_THAT((*reader)->Read(buffer), HasValue(6u));
  // The member's last bytes come out; the read after them judges its trailer.
  EXPECT_THAT((*reader)->Read(buffer), HasValue(5u));
  EXPECT_THAT((*reader)->Read(buffer), ErrorIs("gzip: invalid checksum"));
  EXPECT_THAT((*reader)->Read(buffer), ErrorIs("gzip: invalid checksum"));

  StringReader not_gzip("plain text");
  Expected<std::unique_ptr<GzipReader>> refused = GzipReader::Create(not_gzip);
  ASSERT_TRUE(refused.has_value());
  // Create accepts the source without judging it; the header error arrives with the first Read,
  // even one with an empty buffer.
  EXPECT_THAT((*refused)->Read({}), ErrorIs("gzip: invalid header"));
}

// The stream GzipWriter makes of `data` with `options`, written `step` bytes at a time.
Expected<std::string> WriteInBlocks(std::string_view data, const GzipWriterOptions& options,
                                    std::size_t step) {
  // Declared first so that it is destroyed last: an early return drops the writer, then the sink,
  // while the string they write to still exists.
  std::string packed;
  StringWriter sink(packed);
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<GzipWriter> writer,
                        GzipWriter::Create(sink, options), "");
  for (std::size_t at = 0; at < data.size(); at += step) {
    VORN_TRY(writer->Write(data.substr(at, step)), "");
  }
  VORN_TRY(writer->Close(), "");
  return packed;
}

// The little-endian bytes of `value`, as a gzip trailer holds them.
std::string LittleEndian(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

// Checks that `stream` is one member per block of `data`, in order, each with the fixed
// header and inflating to its block alone.
void ExpectOneMemberPerBlock(std::string_view stream, std::string_view data,
                             std::size_t block_bytes) {
  std::size_t at = 0;
  for (std::size_t start = 0; start < data.size(); start += block_bytes) {
    SCOPED_TRACE(start / block_bytes);
    const std::string_view block = data.substr(start, block_bytes);
    ASSERT_EQ(stream.substr(at, 8), kFixedHeader.substr(0, 8));
    EXPECT_EQ(stream.substr(at + 9, 1), "\xff");
    const std::string trailer =
        LittleEndian(Crc32(block)) + LittleEndian(static_cast<std::uint32_t>(block.size()));
    // A member does not record its compressed length, so its end is found by searching for the 8
    // trailer bytes this block must have, starting past the 10-byte header. A chance match inside
    // the deflate data would cut the member short, and the Gunzip below would fail.
    const std::size_t found = stream.find(trailer, at + kFixedHeader.size());
    ASSERT_NE(found, std::string_view::npos);
    const std::string_view member = stream.substr(at, found + trailer.size() - at);
    EXPECT_THAT(Gunzip(member, kLimit), HasValue(std::string(block)));
    at += member.size();
  }
  // Catches bytes after the last member, such as an extra empty one. Empty data would demand an
  // empty stream here, so callers pass some.
  EXPECT_EQ(at, stream.size());
}

TEST(GzipStreams, LargeInputIsOneMemberPerBlockInOrderWhateverTheThreads) {
  struct Case {
    std::string name;
    std::string data;
    std::size_t block_bytes;
  };
  // The first case makes 8 members, the last of 100 bytes; the second fills its 40 blocks exactly
  // and must not end with an empty member.
  const Case cases[] = {
      {"noise, 7 blocks and a part", Noise(7 * 4096 + 100), 4096},
      {"repetitive, 40 blocks exactly", Repetitive(40 * 8192), 8192},
      {"text over the default block", Repetitive(kGzipBlockBytes * 2 + 12345), kGzipBlockBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes of 3001 bytes do not line up with the blocks: the second covers bytes 3001 to 6001
    // and crosses the edge at 4096.
    const Expected<std::string> one_thread =
        WriteInBlocks(c.data, {.block_bytes = c.block_bytes, .threads = 1}, 3001);
    ASSERT_TRUE(one_thread.has_value());
    ExpectOneMemberPerBlock(*one_thread, c.data, c.block_bytes);
    for (const unsigned threads : {3u, 0u}) {
      SCOPED_TRACE(threads);
      EXPECT_THAT(WriteInBlocks(c.data, {.block_bytes = c.block_bytes, .threads = threads}, 3001),
                  HasValue(*one_thread));
    }
    EXPECT_THAT(Gunzip(*one_thread, kLimit), HasValue(c.data));
    RunGzip({"-t"}, *one_thread);
    EXPECT_EQ(RunGzip({"-d", "-c"}, *one_thread), c.data);
  }
  // Input within one block is Gzip's single member, whatever the threads.
  for (const std::string& data : {std::string(), Noise(5000)}) {
    // 5000 bytes fill the block exactly and arrive in six writes, the last of 5 bytes; a full
    // block alone must not start a second member.
    EXPECT_THAT(WriteInBlocks(data, {.block_bytes = 5000, .threads = 3}, 999),
                HasValue(*Gzip(data)));
  }
  // The default options split at kGzipBlockBytes.
  const std::string large = Repetitive(kGzipBlockBytes + 1);
  const Expected<std::string> packed = Gzip(large);
  ASSERT_TRUE(packed.has_value());
  ExpectOneMemberPerBlock(*packed, large, kGzipBlockBytes);
}

TEST(GzipStreams, HoldsNoMoreBlocksThanAllowed) {
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kHeld = 3;
  const std::string data = Noise(40 * kBlock);
  std::size_t written = 0;
  FunctionWriter sink([&](std::string_view chunk) -> Status {
    written += chunk.size();
    return Ok();
  });
  Expected<std::unique_ptr<GzipWriter>> writer = GzipWriter::Create(
      sink, GzipWriterOptions{.block_bytes = kBlock, .threads = 2, .blocks_in_flight = kHeld});
  ASSERT_TRUE(writer.has_value());
  for (std::size_t block = 1; block <= 40; ++block) {
    SCOPED_TRACE(block);
    ASSERT_TRUE(
        (*writer)->Write(std::string_view(data).substr((block - 1) * kBlock, kBlock)).has_value());
    // Noise does not shrink: every member written is at least its block. The block being
    // filled is held besides.
    const std::size_t must_be_out = block > kHeld + 1 ? block - kHeld - 1 : 0;
    // After block 4 nothing is demanded yet, as 3 may be in flight and one is being filled; block
    // 5 demands 4096 bytes and block 40 demands 36 blocks. Testing before subtracting keeps the
    // unsigned value from wrapping.
    EXPECT_GE(written, must_be_out * kBlock);
  }
  ASSERT_TRUE((*writer)->Close().has_value());
  EXPECT_GE(written, data.size());
}

TEST(GzipStreams, ASinkFailureMidwayStaysAndAnUnclosedWriterStops) {
  const std::string data = Noise(64 * 4096);
  const GzipWriterOptions options{.block_bytes = 4096, .threads = 3};
  const std::string whole = *WriteInBlocks(data, options, 4096);
  // The sink refuses once it holds 10 blocks' worth.
  std::string got;
  FunctionWriter refusing([&](std::string_view chunk) -> Status {
    if (got.size() + chunk.size() > 10 * 4096) {
      return Fail("disk full", ErrorCode::kResourceExhausted);
    }
    got.append(chunk);
    return Ok();
  });
  Expected<std::unique_ptr<GzipWriter>> writer = GzipWriter::Create(refusing, options);
  ASSERT_TRUE(writer.has_value());
  Status status = Ok();
  // Stops at the first failed Write, which may come later than the one that supplied the refused
  // block, since blocks are compressed on other threads.
  for (std::size_t at = 0; at < data.size() && status; at += 4096) {
    status = (*writer)->Write(std::string_view(data).substr(at, 4096));
  }
  EXPECT_THAT(status, ErrorIs("disk full"));
  // The first error stays with the writer: later writes repeat it, and Close does not report
  // success.
  EXPECT_THAT((*writer)->Write("more"), ErrorIs("disk full"));
  EXPECT_THAT((*writer)->Close(), ErrorIs("disk full"));
  EXPECT_EQ(whole.substr(0, got.size()), got);  // what reached the sink came in order

  // A writer given up with blocks still being compressed stops its threads and writes no
  // more than a prefix of the stream.
  std::string prefix;
  {
    // The inner scope destroys the writer, then its sink, before prefix is inspected; Close is not
    // called.
    StringWriter sink(prefix);
    Expected<std::unique_ptr<GzipWriter>> dropped = GzipWriter::Create(sink, options);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE((*dropped)->Write(data).has_value());
  }
  EXPECT_LT(prefix.size(), whole.size());
  EXPECT_EQ(whole.substr(0, prefix.size()), prefix);
}

}  // namespace
}  // namespace vorn::compress
