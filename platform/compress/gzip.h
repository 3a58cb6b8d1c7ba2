#pragma once
// gzip streams (RFC 1952): members written with a fixed header (a large input as one member
// per block, compressed in parallel), and streams of one or more members read back with each
// member's CRC-32 and length checked; over whole strings (Gzip, Gunzip) and over byte streams
// (GzipWriter, GzipReader), which share one codec.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::compress {

/// `data` as GzipWriter writes it at the default compression level: one gzip member for up
/// to kGzipBlockBytes, one per block beyond. Each header is the ten bytes
/// 1f 8b 08 00 00 00 00 00 00 ff: deflate, no flags (no name, comment, extra field or header
/// CRC), modification time 0, extra flags 0, operating system 255 (unknown), so the same data
/// always gives the same stream. Fails only when zlib does (kInternal, "gzip: <zlib's
/// reason>" or "gzip: insufficient memory"), which needs memory to run out.
[[nodiscard]] Expected<std::string> Gzip(std::string_view data);

/// The concatenated contents of the members of the gzip stream `stream` (at least one; every
/// header form of RFC 1952 is read, its name, comment and extra field skipped). Each member's
/// trailer must hold the CRC-32 and the length modulo 2^32 of what it inflated to. Failures,
/// all kInvalidArgument unless said otherwise:
///   "gzip: invalid header"         the stream is empty, or it (or what follows a member)
///                                  is not a gzip member: wrong magic bytes, a method other
///                                  than deflate, a reserved flag set, or a header CRC that
///                                  does not match
///   "gzip: invalid checksum"       a trailer's CRC-32 or length does not match
///   "gzip: corrupt deflate data"   the compressed data does not inflate
///   "gzip: unexpected end of data" the stream ends inside a member (kDataLoss)
///   "gzip: content exceeds N bytes" more than `max_bytes` would come out (kResourceExhausted);
///                                  nothing beyond the bound is produced
[[nodiscard]] Expected<std::string> Gunzip(std::string_view stream, std::size_t max_bytes);

/// zlib's default level (6), and the range a GzipWriter takes: 0 (stored) to 9 (best), or -1
/// for the default.
inline constexpr int kDefaultCompression = -1;

/// How much of the input a GzipWriter compresses as one member.
inline constexpr std::size_t kGzipBlockBytes = std::size_t{1} << 20;

/// How a GzipWriter splits and compresses its input.
struct GzipWriterOptions {
  /// 0 (stored) to 9 (best), or kDefaultCompression.
  int level = kDefaultCompression;
  /// The input of one member (1 byte to 1 GiB).
  std::size_t block_bytes = kGzipBlockBytes;
  /// The threads that compress the blocks once there is more than one: 0 for one per core
  /// (at most kMaxGzipThreads).
  unsigned threads = 0;
  /// The blocks held at once, queued, being compressed or waiting for their turn to be
  /// written, besides the one being filled: 0 for two per thread. The memory a writer holds
  /// stays below about twice this many blocks, and one more.
  std::size_t blocks_in_flight = 0;
};

/// The most threads a GzipWriter starts by itself.
inline constexpr unsigned kMaxGzipThreads = 16;

/// A gzip stream written as it comes to a ByteWriter (not owned; it must outlive the writer):
/// one member per block of `block_bytes` of the input, each with Gzip's header (its
/// extra-flags byte as zlib sets it for the level: 2 for 9, 4 for 0 and 1, else 0). Input of
/// one block at most is one member deflated by zlib on the calling thread when Close comes,
/// so it gives the stream this writer always gave, byte for byte. Once a second block
/// starts, the blocks are deflated by libdeflate (about twice zlib's speed on data that
/// hardly compresses, and a little smaller at the same level) on a pool of threads the writer
/// owns, started then. Either way the same input always gives the same stream, whatever the
/// threads. Members reach the sink in order, in pieces of at most 64 KiB, always from the
/// calling thread; a Write waits while `blocks_in_flight` blocks are held. Not thread-safe.
class GzipWriter final : public ByteWriter {
 public:
  /// Fails with "gzip: invalid compression level: N" (kInvalidArgument) outside -1..9, and as
  /// Gzip fails when zlib cannot start.
  [[nodiscard]] static Expected<std::unique_ptr<GzipWriter>> Create(
      ByteWriter& sink, int level = kDefaultCompression);
  /// As above, with the blocks and threads of `options`.
  [[nodiscard]] static Expected<std::unique_ptr<GzipWriter>> Create(
      ByteWriter& sink, const GzipWriterOptions& options);
  /// Stops the threads; the blocks not yet written are dropped.
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  /// Takes `chunk`, writing the members whose turn has come; the sink's errors are returned
  /// unchanged, and a block that fails to compress fails as Gzip does. Fails with "gzip: write
  /// after close" (kFailedPrecondition) once closed. After a failure every Write and Close
  /// returns it.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// Ends the stream: the last members (at least one, empty for no input). Closing again
  /// does nothing; a writer destroyed unclosed leaves the stream unfinished.
  [[nodiscard]] Status Close();

 private:
  struct Impl;
  explicit GzipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// The content of a gzip stream read from a ByteReader (not owned; it must outlive the
/// reader), member after member to the end of the input, with Gunzip's checks and texts
/// (except the bound, which a caller applies with LimitedReader or by counting): as Go's
/// reader, a member's last bytes come out before its trailer is judged (by the next Read), so
/// only the read that reports the end (0) says the whole stream was sound. A Read of an empty
/// buffer reads the header of the first member when it is due, so a stream that is no gzip
/// at all fails before any content is asked for. Input is read in pieces of 64 KiB; errors of
/// the source are returned unchanged. After a failure every later Read gives the same error.
/// Not thread-safe.
class GzipReader final : public ByteReader {
 public:
  /// Fails as Gunzip does when zlib cannot start; nothing is read yet.
  [[nodiscard]] static Expected<std::unique_ptr<GzipReader>> Create(ByteReader& source);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override;

 private:
  struct Impl;
  explicit GzipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::compress
