#include "platform/compress/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorn::compress {
namespace {

constexpr unsigned char kHeader[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
constexpr std::size_t kHeaderBytes = sizeof(kHeader);
constexpr std::size_t kTrailerBytes = 8;
constexpr std::size_t kChunkBytes = 64 * 1024;
// zlib counts in uInt: longer pieces are handed over in parts.
constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max();

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kReservedFlags = 0xe0;

Error InvalidHeader() { return InvalidArgument("gzip: invalid header"); }
Error InvalidChecksum() { return InvalidArgument("gzip: invalid checksum"); }
Error CorruptData() { return InvalidArgument("gzip: corrupt deflate data"); }
Error UnexpectedEnd() { return Error("gzip: unexpected end of data", ErrorCode::kDataLoss); }
Error ZlibFailed(const z_stream& stream, int status) {
  const char* reason = stream.msg != nullptr ? stream.msg : zError(status);
  return Error("gzip: " + std::string(reason), ErrorCode::kInternal);
}

Bytef* BytesOf(const char* text) { return reinterpret_cast<Bytef*>(const_cast<char*>(text)); }

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  std::uint32_t out = 0;
  for (int i = 3; i >= 0; --i) out = (out << 8) | bytes[i];
  return out;
}

}  // namespace

// ---- writing ------------------------------------------------------------------------------

struct GzipWriter::Impl {
  ByteWriter* sink = nullptr;
  z_stream stream{};
  gz_header header{};
  std::vector<char> chunk = std::vector<char>(kChunkBytes);
  bool closed = false;

  ~Impl() { deflateEnd(&stream); }

  // Runs deflate over the input set in `stream` with `flush`, handing every full or final
  // piece of output to the sink.
  Status Pump(int flush) {
    while (true) {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      const int status = deflate(&stream, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return Fail(ZlibFailed(stream, status));
      }
      const std::size_t produced = chunk.size() - stream.avail_out;
      if (produced > 0) VORN_TRY(sink->Write(std::string_view(chunk.data(), produced)), "");
      if (status == Z_STREAM_END) return Ok();
      // Output room left over means deflate took all the input it could for now.
      if (stream.avail_out != 0 && (flush == Z_NO_FLUSH || status == Z_BUF_ERROR)) return Ok();
    }
  }
};

GzipWriter::GzipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GzipWriter::~GzipWriter() = default;

Expected<std::unique_ptr<GzipWriter>> GzipWriter::Create(ByteWriter& sink, int level) {
  if (level < -1 || level > 9) {
    return Fail(InvalidArgument("gzip: invalid compression level: " + std::to_string(level)));
  }
  auto impl = std::make_unique<Impl>();
  impl->sink = &sink;
  int status = deflateInit2(&impl->stream, level, Z_DEFLATED, MAX_WBITS + 16, 8,
                            Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    const Error error = ZlibFailed(impl->stream, status);
    impl->closed = true;
    return Fail(error);
  }
  impl->header.os = kHeader[9];
  status = deflateSetHeader(&impl->stream, &impl->header);
  if (status != Z_OK) return Fail(ZlibFailed(impl->stream, status));
  return std::unique_ptr<GzipWriter>(new GzipWriter(std::move(impl)));
}

Status GzipWriter::Write(std::string_view chunk) {
  if (impl_->closed) return Fail("gzip: write after close", ErrorCode::kFailedPrecondition);
  while (!chunk.empty()) {
    const std::size_t piece = std::min(chunk.size(), kMaxPiece);
    impl_->stream.next_in = BytesOf(chunk.data());
    impl_->stream.avail_in = static_cast<uInt>(piece);
    VORN_TRY(impl_->Pump(Z_NO_FLUSH), "");
    chunk.remove_prefix(piece);
  }
  return Ok();
}

Status GzipWriter::Close() {
  if (impl_->closed) return Ok();
  impl_->closed = true;
  impl_->stream.next_in = nullptr;
  impl_->stream.avail_in = 0;
  return impl_->Pump(Z_FINISH);
}

// ---- reading ------------------------------------------------------------------------------

struct GzipReader::Impl {
  // kTrailer: a member's deflate data ended in a read that handed out content; its trailer
  // is judged by the next read.
  enum class State { kHeader, kBody, kTrailer, kDone };

  ByteReader* source = nullptr;
  z_stream stream{};
  std::vector<char> input = std::vector<char>(kChunkBytes);
  std::size_t at = 0;   // the next unread byte of `input`
  std::size_t end = 0;  // the end of what `input` holds
  bool source_ended = false;
  State state = State::kHeader;
  bool first_member = true;
  uLong crc = 0;
  std::uint32_t length = 0;
  std::optional<Error> failed;

  ~Impl() { inflateEnd(&stream); }

  // Makes sure input is buffered unless the source has ended; false at its end.
  Expected<bool> Fill() {
    if (at < end) return true;
    if (source_ended) return false;
    VORN_ASSIGN_OR_RETURN(const std::size_t got, source->Read(input), "");
    at = 0;
    end = got;
    if (got == 0) source_ended = true;
    return got > 0;
  }

  // The next byte, or nullopt at the end of the input.
  Expected<std::optional<unsigned char>> Next() {
    VORN_ASSIGN_OR_RETURN(const bool more, Fill(), "");
    if (!more) return std::optional<unsigned char>();
    return std::optional<unsigned char>(static_cast<unsigned char>(input[at++]));
  }

  // One byte of a member's header, fed to the header's CRC.
  Expected<unsigned char> HeaderByte(uLong& header_crc) {
    VORN_ASSIGN_OR_RETURN(const std::optional<unsigned char> byte, Next(), "");
    if (!byte) return Fail(UnexpectedEnd());
    header_crc = crc32(header_crc, &*byte, 1);
    return *byte;
  }

  // Reads a member header; false when the input ended where another member could begin.
  Expected<bool> ReadHeader() {
    uLong header_crc = crc32(0, nullptr, 0);
    VORN_ASSIGN_OR_RETURN(const std::optional<unsigned char> first, Next(), "");
    if (!first) {
      if (first_member) return Fail(InvalidHeader());
      return false;
    }
    header_crc = crc32(header_crc, &*first, 1);
    if (*first != kHeader[0]) return Fail(InvalidHeader());
    unsigned char fixed[kHeaderBytes] = {*first};
    for (std::size_t i = 1; i < kHeaderBytes; ++i) {
      VORN_ASSIGN_OR_RETURN(fixed[i], HeaderByte(header_crc), "");
      if (i == 1 && fixed[1] != kHeader[1]) return Fail(InvalidHeader());
      if (i == 2 && fixed[2] != Z_DEFLATED) return Fail(InvalidHeader());
      if (i == 3 && (fixed[3] & kReservedFlags) != 0) return Fail(InvalidHeader());
    }
    const unsigned char flags = fixed[3];
    if ((flags & kFlagExtra) != 0) {
      VORN_ASSIGN_OR_RETURN(const unsigned char low, HeaderByte(header_crc), "");
      VORN_ASSIGN_OR_RETURN(const unsigned char high, HeaderByte(header_crc), "");
      for (std::size_t n = low | (std::size_t{high} << 8); n > 0; --n) {
        VORN_TRY(HeaderByte(header_crc), "");
      }
    }
    for (const unsigned char flag : {kFlagName, kFlagComment}) {
      if ((flags & flag) == 0) continue;
      while (true) {
        VORN_ASSIGN_OR_RETURN(const unsigned char c, HeaderByte(header_crc), "");
        if (c == 0) break;
      }
    }
    if ((flags & kFlagHeaderCrc) != 0) {
      const uLong want = header_crc & 0xffff;
      uLong ignored = 0;
      VORN_ASSIGN_OR_RETURN(const unsigned char low, HeaderByte(ignored), "");
      VORN_ASSIGN_OR_RETURN(const unsigned char high, HeaderByte(ignored), "");
      if ((low | (uLong{high} << 8)) != want) return Fail(InvalidHeader());
    }
    first_member = false;
    return true;
  }

  Status ReadTrailer() {
    unsigned char trailer[kTrailerBytes];
    for (unsigned char& byte : trailer) {
      VORN_ASSIGN_OR_RETURN(const std::optional<unsigned char> next, Next(), "");
      if (!next) return Fail(UnexpectedEnd());
      byte = *next;
    }
    if (LittleEndian32(trailer) != crc || LittleEndian32(trailer + 4) != length) {
      return Fail(InvalidChecksum());
    }
    return Ok();
  }

  // Inflates into `buffer` until some content comes out or the member ends.
  Expected<std::size_t> Inflate(std::span<char> buffer) {
    while (true) {
      VORN_ASSIGN_OR_RETURN(const bool more, Fill(), "");
      stream.next_in = BytesOf(input.data() + at);
      stream.avail_in = static_cast<uInt>(end - at);
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(std::min(buffer.size(), kMaxPiece));
      const uInt offered_out = stream.avail_out;
      const int status = inflate(&stream, Z_NO_FLUSH);
      at = end - stream.avail_in;
      const std::size_t produced = offered_out - stream.avail_out;
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), produced);
      length += static_cast<std::uint32_t>(produced);
      if (status == Z_STREAM_END) {
        if (produced > 0) {
          state = State::kTrailer;
          return produced;
        }
        VORN_TRY(ReadTrailer(), "");
        state = State::kHeader;
        return produced;
      }
      if (status == Z_DATA_ERROR || status == Z_NEED_DICT) return Fail(CorruptData());
      if (status != Z_OK && status != Z_BUF_ERROR) return Fail(ZlibFailed(stream, status));
      if (produced > 0) return produced;
      if (!more) return Fail(UnexpectedEnd());  // the input ended inside the member
    }
  }

  Expected<std::size_t> Read(std::span<char> buffer) {
    while (true) {
      if (state == State::kDone) return std::size_t{0};
      if (state == State::kTrailer) {
        VORN_TRY(ReadTrailer(), "");
        state = State::kHeader;
      }
      if (state == State::kHeader) {
        VORN_ASSIGN_OR_RETURN(const bool member, ReadHeader(), "");
        if (!member) {
          state = State::kDone;
          return std::size_t{0};
        }
        const int status = inflateReset(&stream);
        if (status != Z_OK) return Fail(ZlibFailed(stream, status));
        crc = crc32(0, nullptr, 0);
        length = 0;
        state = State::kBody;
      }
      if (buffer.empty()) return std::size_t{0};
      VORN_ASSIGN_OR_RETURN(const std::size_t produced, Inflate(buffer), "");
      if (produced > 0) return produced;
    }
  }
};

GzipReader::GzipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GzipReader::~GzipReader() = default;

Expected<std::unique_ptr<GzipReader>> GzipReader::Create(ByteReader& source) {
  auto impl = std::make_unique<Impl>();
  impl->source = &source;
  const int status = inflateInit2(&impl->stream, -MAX_WBITS);
  if (status != Z_OK) return Fail(ZlibFailed(impl->stream, status));
  return std::unique_ptr<GzipReader>(new GzipReader(std::move(impl)));
}

Expected<std::size_t> GzipReader::Read(std::span<char> buffer) {
  if (impl_->failed) return Fail(*impl_->failed);
  Expected<std::size_t> got = impl_->Read(buffer);
  if (!got) impl_->failed = got.error();
  return got;
}

// ---- whole strings ------------------------------------------------------------------------

Expected<std::string> Gzip(std::string_view data) {
  std::string out;
  StringWriter sink(out);
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<GzipWriter> writer, GzipWriter::Create(sink), "");
  VORN_TRY(writer->Write(data), "");
  VORN_TRY(writer->Close(), "");
  return out;
}

Expected<std::string> Gunzip(std::string_view stream, std::size_t max_bytes) {
  StringReader source(stream);
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<GzipReader> reader, GzipReader::Create(source),
                        "");
  std::string out;
  std::vector<char> chunk(kChunkBytes);
  while (true) {
    // One byte past the bound is enough to know it was passed.
    const std::size_t room = max_bytes - std::min(max_bytes, out.size()) + 1;
    VORN_ASSIGN_OR_RETURN(
        const std::size_t got,
        reader->Read(std::span<char>(chunk).first(std::min(chunk.size(), room))), "");
    if (got == 0) return out;
    out.append(chunk.data(), got);
    if (out.size() > max_bytes) {
      return Fail(Error("gzip: content exceeds " + std::to_string(max_bytes) + " bytes",
                        ErrorCode::kResourceExhausted));
    }
  }
}

}  // namespace vorn::compress
