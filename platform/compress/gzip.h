#pragma once
// gzip streams (RFC 1952): one member written with a fixed header, and streams of one or more
// members read back with each member's CRC-32 and length checked; over whole strings (Gzip,
// Gunzip) and over byte streams (GzipWriter, GzipReader), which share one codec.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::compress {

/// `data` as one gzip member at zlib's default compression level. The header is always the ten
/// bytes 1f 8b 08 00 00 00 00 00 00 ff: deflate, no flags (no name, comment, extra field or
/// header CRC), modification time 0, extra flags 0, operating system 255 (unknown), so the same
/// data always gives the same stream. Fails only when zlib does (kInternal, "gzip: <zlib's
/// reason>"), which needs memory to run out.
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

/// One gzip member written as it comes to a ByteWriter (not owned; it must outlive the
/// writer), with Gzip's header (its extra-flags byte as zlib sets it for the level: 2 for 9,
/// 4 for 0 and 1, else 0). Compressed bytes reach the sink in pieces of at most 64 KiB as
/// zlib hands them out; Close writes the rest and the trailer. Not thread-safe.
class GzipWriter final : public ByteWriter {
 public:
  /// Fails with "gzip: invalid compression level: N" (kInvalidArgument) outside -1..9, and as
  /// Gzip fails when zlib cannot start.
  [[nodiscard]] static Expected<std::unique_ptr<GzipWriter>> Create(
      ByteWriter& sink, int level = kDefaultCompression);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  /// Compresses `chunk`; the sink's errors are returned unchanged. Fails with "gzip: write
  /// after close" (kFailedPrecondition) once closed.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// Ends the member: the last compressed bytes and the trailer (CRC-32, length). Closing
  /// again does nothing; a writer destroyed unclosed leaves the stream unfinished.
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
