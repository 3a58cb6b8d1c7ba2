#include "platform/compress/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace vorn::compress {
namespace {

constexpr unsigned char kHeader[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
constexpr std::size_t kHeaderBytes = sizeof(kHeader);
constexpr std::size_t kTrailerBytes = 8;
constexpr std::size_t kChunkBytes = 64 * 1024;
// zlib counts in uInt: longer inputs are handed over in pieces.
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

const Bytef* BytesOf(std::string_view text) { return reinterpret_cast<const Bytef*>(text.data()); }

std::uint32_t LittleEndian32(std::string_view bytes) {
  std::uint32_t out = 0;
  for (int i = 3; i >= 0; --i) out = (out << 8) | static_cast<unsigned char>(bytes[i]);
  return out;
}

// The length of the member header at the start of `stream`, checked.
Expected<std::size_t> HeaderLength(std::string_view stream) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(stream[i]); };
  if (stream.size() >= 1 && at(0) != kHeader[0]) return Fail(InvalidHeader());
  if (stream.size() >= 2 && at(1) != kHeader[1]) return Fail(InvalidHeader());
  if (stream.size() >= 3 && at(2) != Z_DEFLATED) return Fail(InvalidHeader());
  if (stream.size() >= 4 && (at(3) & kReservedFlags) != 0) return Fail(InvalidHeader());
  if (stream.size() < kHeaderBytes) return Fail(UnexpectedEnd());
  const unsigned char flags = at(3);
  std::size_t end = kHeaderBytes;
  if ((flags & kFlagExtra) != 0) {
    if (stream.size() < end + 2) return Fail(UnexpectedEnd());
    end += 2 + (static_cast<std::size_t>(at(end)) | static_cast<std::size_t>(at(end + 1)) << 8);
    if (stream.size() < end) return Fail(UnexpectedEnd());
  }
  for (const unsigned char flag : {kFlagName, kFlagComment}) {
    if ((flags & flag) == 0) continue;
    const std::size_t nul = stream.find('\0', end);
    if (nul == std::string_view::npos) return Fail(UnexpectedEnd());
    end = nul + 1;
  }
  if ((flags & kFlagHeaderCrc) != 0) {
    if (stream.size() < end + 2) return Fail(UnexpectedEnd());
    const uLong crc = crc32_z(0, BytesOf(stream), end);
    const std::uint32_t stored = static_cast<std::uint32_t>(at(end)) | static_cast<std::uint32_t>(at(end + 1)) << 8;
    if ((crc & 0xffff) != stored) return Fail(InvalidHeader());
    end += 2;
  }
  return end;
}

// Inflates one raw deflate stream from the start of `data` onto `out`, at most `max_bytes` in
// all; returns the number of input bytes it took.
Expected<std::size_t> InflateMember(std::string_view data, std::string& out,
                                    std::size_t max_bytes) {
  z_stream stream{};
  int status = inflateInit2(&stream, -MAX_WBITS);
  if (status != Z_OK) return Fail(ZlibFailed(stream, status));
  std::size_t taken = 0;
  std::string chunk(kChunkBytes, '\0');
  Expected<std::size_t> result = Fail(UnexpectedEnd());
  while (true) {
    const std::size_t piece = std::min(data.size() - taken, kMaxPiece);
    stream.next_in = const_cast<Bytef*>(BytesOf(data.substr(taken)));
    stream.avail_in = static_cast<uInt>(piece);
    // One byte past the bound is enough to know it was passed.
    const std::size_t room = max_bytes - std::min(max_bytes, out.size()) + 1;
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(std::min(chunk.size(), room));
    const uInt offered_out = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    taken += piece - stream.avail_in;
    out.append(chunk.data(), offered_out - stream.avail_out);
    if (out.size() > max_bytes) {
      result = Fail(Error("gzip: content exceeds " + std::to_string(max_bytes) + " bytes",
                          ErrorCode::kResourceExhausted));
      break;
    }
    if (status == Z_STREAM_END) {
      result = taken;
      break;
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
      result = Fail(CorruptData());
      break;
    }
    if (status == Z_BUF_ERROR && taken == data.size()) break;  // input ended inside the member
    if (status != Z_OK && status != Z_BUF_ERROR) {
      result = Fail(ZlibFailed(stream, status));
      break;
    }
  }
  inflateEnd(&stream);
  return result;
}

}  // namespace

Expected<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  int status = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8,
                            Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return Fail(ZlibFailed(stream, status));
  gz_header header{};
  header.os = kHeader[9];
  status = deflateSetHeader(&stream, &header);
  std::string out;
  if (status == Z_OK) {
    out.reserve(deflateBound(&stream, data.size()));
    std::string chunk(kChunkBytes, '\0');
    std::size_t given = 0;
    do {
      const std::size_t piece = std::min(data.size() - given, kMaxPiece);
      stream.next_in = const_cast<Bytef*>(BytesOf(data.substr(given)));
      stream.avail_in = static_cast<uInt>(piece);
      const int flush = given + piece == data.size() ? Z_FINISH : Z_NO_FLUSH;
      do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = deflate(&stream, flush);
        out.append(chunk.data(), chunk.size() - stream.avail_out);
      } while (status == Z_OK && stream.avail_out == 0);
      given += piece;
    } while (status == Z_OK && given < data.size());
  }
  const Expected<std::string> result =
      status == Z_STREAM_END ? Expected<std::string>(std::move(out))
                             : Fail(ZlibFailed(stream, status));
  deflateEnd(&stream);
  return result;
}

Expected<std::string> Gunzip(std::string_view stream, std::size_t max_bytes) {
  if (stream.empty()) return Fail(InvalidHeader());
  std::string out;
  std::size_t at = 0;
  do {
    VORN_ASSIGN_OR_RETURN(const std::size_t header, HeaderLength(stream.substr(at)), "");
    at += header;
    const std::size_t start = out.size();
    VORN_ASSIGN_OR_RETURN(const std::size_t taken,
                          InflateMember(stream.substr(at), out, max_bytes), "");
    at += taken;
    if (stream.size() - at < kTrailerBytes) return Fail(UnexpectedEnd());
    const std::string_view trailer = stream.substr(at, kTrailerBytes);
    const std::string_view member = std::string_view(out).substr(start);
    const uLong crc = crc32_z(0, BytesOf(member), member.size());
    if (LittleEndian32(trailer) != crc ||
        LittleEndian32(trailer.substr(4)) != static_cast<std::uint32_t>(member.size())) {
      return Fail(InvalidChecksum());
    }
    at += kTrailerBytes;
  } while (at < stream.size());
  return out;
}

}  // namespace vorn::compress
