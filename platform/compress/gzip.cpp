#include "platform/compress/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::compress {
namespace {

constexpr unsigned char kHeader[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
constexpr std::size_t kHeaderBytes = sizeof(kHeader);
constexpr std::size_t kTrailerBytes = 8;
constexpr std::size_t kChunkBytes = 64 * 1024;
// zlib counts in uInt: longer pieces are handed over in parts.
constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max();
// A block and its deflate bound both fit one zlib call.
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 30;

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

namespace {

// One zlib deflate state that compresses a whole block into one gzip member with the fixed
// header, in one call.
class MemberDeflater {
 public:
  MemberDeflater() = default;
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;
  ~MemberDeflater() {
    if (started_) deflateEnd(&stream_);
  }

  Status Start(int level) {
    const int status =
        deflateInit2(&stream_, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return Fail(ZlibFailed(stream_, status));
    started_ = true;
    header_.os = kHeader[9];
    return Ok();
  }

  // `input` (at most kMaxBlockBytes) as one member, in place of what `out` held: one deflate
  // call into room for the bound zlib gives.
  Status Compress(std::string_view input, std::string& out) {
    int status = deflateReset(&stream_);
    if (status == Z_OK) status = deflateSetHeader(&stream_, &header_);
    if (status != Z_OK) return Fail(ZlibFailed(stream_, status));
    out.resize(deflateBound(&stream_, static_cast<uLong>(input.size())));
    stream_.next_in = BytesOf(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    status = deflate(&stream_, Z_FINISH);
    if (status != Z_STREAM_END) {
      return Fail(ZlibFailed(stream_, status == Z_OK ? Z_BUF_ERROR : status));
    }
    out.resize(out.size() - stream_.avail_out);
    return Ok();
  }

 private:
  z_stream stream_{};
  gz_header header_{};
  bool started_ = false;
};

// zlib's default level.
constexpr int kZlibDefaultLevel = 6;

// The extra-flags byte zlib writes for `level`: 2 for the best compression, 4 for the
// fastest, else 0.
unsigned char ExtraFlagsFor(int level) {
  if (level == 9) return 2;
  if (level == 0 || level == 1) return 4;
  return 0;
}

// libdeflate, for the blocks of an input larger than one: it compresses a whole buffer in one
// call, about twice as fast as zlib on data that hardly compresses and a little smaller on
// text at the same level. The member gets the fixed header with zlib's extra flags, so every
// member of a stream has the same header form.
class BlockDeflater {
 public:
  BlockDeflater() = default;
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;
  ~BlockDeflater() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }

  Status Start(int level) {
    level_ = level == kDefaultCompression ? kZlibDefaultLevel : level;
    compressor_ = libdeflate_alloc_compressor(level_);
    if (compressor_ == nullptr) {
      return Fail(Error("gzip: insufficient memory", ErrorCode::kInternal));
    }
    return Ok();
  }

  // `input` as one member, in place of what `out` held.
  Status Compress(std::string_view input, std::string& out) {
    out.resize(libdeflate_gzip_compress_bound(compressor_, input.size()));
    const std::size_t n =
        libdeflate_gzip_compress(compressor_, input.data(), input.size(), out.data(), out.size());
    // The bound always holds the member; nothing written means libdeflate broke its promise.
    if (n < kHeaderBytes) {
      return Fail(Error("gzip: compressed block exceeds its bound", ErrorCode::kInternal));
    }
    out.resize(n);
    out[8] = static_cast<char>(ExtraFlagsFor(level_));
    out[9] = static_cast<char>(kHeader[9]);
    return Ok();
  }

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = kZlibDefaultLevel;
};

// One block of the input on its way to the sink.
struct Block {
  std::string input;
  std::string output;
  std::optional<Error> error;
  bool done = false;  // guarded by MemberPool::mu_
};

// Threads that compress blocks into members, each with its own deflate state. The caller
// queues blocks in their order and takes them back in that order once compressed; at most
// `limit` are held at once.
class MemberPool {
 public:
  MemberPool(int level, unsigned threads, std::size_t limit) : level_(level), limit_(limit) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  }
  MemberPool(const MemberPool&) = delete;
  MemberPool& operator=(const MemberPool&) = delete;
  ~MemberPool() {
    {
      std::scoped_lock lock(mu_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    workers_.clear();  // joins; a block being compressed is finished first
  }

  bool full() const { return held_.size() >= limit_; }
  bool empty() const { return held_.empty(); }

  // Queues the contents of `input` as the next block; `input` comes back empty, holding the
  // buffer of a block written before when there is one.
  void Submit(std::string& input) {
    std::unique_ptr<Block> block;
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    } else {
      block = std::make_unique<Block>();
    }
    block->input.swap(input);
    input.clear();
    block->error.reset();
    {
      std::scoped_lock lock(mu_);
      block->done = false;
      queued_.push_back(block.get());
      held_.push_back(std::move(block));
    }
    work_ready_.notify_one();
  }

  // The oldest block once compressed (`wait`), or when it already is; null otherwise. Hand it
  // back through Recycle.
  std::unique_ptr<Block> TakeOldest(bool wait) {
    std::unique_lock lock(mu_);
    if (held_.empty()) return nullptr;
    if (wait) {
      block_done_.wait(lock, [&] { return held_.front()->done; });
    } else if (!held_.front()->done) {
      return nullptr;
    }
    std::unique_ptr<Block> oldest = std::move(held_.front());
    held_.pop_front();
    return oldest;
  }

  // Keeps a written block's buffers for a later one.
  void Recycle(std::unique_ptr<Block> block) { spare_.push_back(std::move(block)); }

 private:
  void Work() {
    BlockDeflater deflater;
    const Status started = deflater.Start(level_);
    while (true) {
      Block* block = nullptr;
      {
        std::unique_lock lock(mu_);
        work_ready_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        block = queued_.front();
        queued_.pop_front();
      }
      Status compressed = started;
      if (compressed) compressed = deflater.Compress(block->input, block->output);
      if (!compressed) block->error = compressed.error();
      {
        std::scoped_lock lock(mu_);
        block->done = true;
      }
      block_done_.notify_one();
    }
  }

  const int level_;
  const std::size_t limit_;
  // Owned by the calling thread: blocks written and kept for their buffers.
  std::vector<std::unique_ptr<Block>> spare_;

  std::mutex mu_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  // Every block not yet taken back, oldest first; the calling thread pushes and pops, the
  // workers only touch the blocks they took from `queued_`.
  std::deque<std::unique_ptr<Block>> held_;  // guarded by mu_
  std::deque<Block*> queued_;                // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  // Last, so that the threads stop before the state they use goes.
  std::vector<std::jthread> workers_;
};

}  // namespace

struct GzipWriter::Impl {
  ByteWriter* sink = nullptr;
  GzipWriterOptions options;
  std::string block;  // the input of the block being filled
  MemberDeflater deflater;  // for input of one block at most, on the calling thread
  std::string first_output;
  std::unique_ptr<MemberPool> pool;  // from the second block on
  bool closed = false;
  std::optional<Error> failed;

  // Hands `member` to the sink in pieces of at most kChunkBytes.
  Status WriteMember(std::string_view member) {
    while (!member.empty()) {
      const std::size_t piece = std::min(member.size(), kChunkBytes);
      VORN_TRY(sink->Write(member.substr(0, piece)), "");
      member.remove_prefix(piece);
    }
    return Ok();
  }

  // Writes the oldest block of the pool when it is compressed (or, with `wait`, once it is);
  // false when there was none to write.
  Expected<bool> WriteOldest(bool wait) {
    std::unique_ptr<Block> oldest = pool->TakeOldest(wait);
    if (oldest == nullptr) return false;
    if (oldest->error) return Fail(*oldest->error);
    VORN_TRY(WriteMember(oldest->output), "");
    pool->Recycle(std::move(oldest));
    return true;
  }

  // The full block `block` on its way: compressed on the pool, written when its turn comes.
  Status SubmitBlock() {
    if (pool == nullptr) {
      const unsigned threads = options.threads != 0
                                   ? options.threads
                                   : std::clamp(std::thread::hardware_concurrency(), 1u,
                                                kMaxGzipThreads);
      const std::size_t limit =
          options.blocks_in_flight != 0 ? options.blocks_in_flight : 2 * std::size_t{threads};
      pool = std::make_unique<MemberPool>(options.level, threads, limit);
    }
    while (pool->full()) VORN_TRY(WriteOldest(true), "");
    pool->Submit(block);
    // What is ready goes out at once, so that the sink sees the stream as it is made.
    while (true) {
      VORN_ASSIGN_OR_RETURN(const bool wrote, WriteOldest(false), "");
      if (!wrote) return Ok();
    }
  }

  Status Write(std::string_view chunk) {
    while (!chunk.empty()) {
      // A full block goes once more input follows it: input of one block at most stays
      // zlib's single member.
      if (block.size() == options.block_bytes) VORN_TRY(SubmitBlock(), "");
      const std::size_t take = std::min(chunk.size(), options.block_bytes - block.size());
      block.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
    }
    return Ok();
  }

  Status Close() {
    if (pool == nullptr) {
      // One block at most: the calling thread compresses it with zlib.
      VORN_TRY(deflater.Compress(block, first_output), "");
      return WriteMember(first_output);
    }
    if (!block.empty()) VORN_TRY(SubmitBlock(), "");
    while (!pool->empty()) VORN_TRY(WriteOldest(true), "");
    pool.reset();
    return Ok();
  }
};

GzipWriter::GzipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GzipWriter::~GzipWriter() = default;

Expected<std::unique_ptr<GzipWriter>> GzipWriter::Create(ByteWriter& sink, int level) {
  return Create(sink, GzipWriterOptions{.level = level});
}

Expected<std::unique_ptr<GzipWriter>> GzipWriter::Create(ByteWriter& sink,
                                                         const GzipWriterOptions& options) {
  if (options.level < -1 || options.level > 9) {
    return Fail(
        InvalidArgument("gzip: invalid compression level: " + std::to_string(options.level)));
  }
  VORN_CHECK(options.block_bytes > 0 && options.block_bytes <= kMaxBlockBytes,
             "a gzip block holds 1 byte to 1 GiB");
  auto impl = std::make_unique<Impl>();
  impl->sink = &sink;
  impl->options = options;
  VORN_TRY(impl->deflater.Start(options.level), "");
  return std::unique_ptr<GzipWriter>(new GzipWriter(std::move(impl)));
}

Status GzipWriter::Write(std::string_view chunk) {
  if (impl_->closed) return Fail("gzip: write after close", ErrorCode::kFailedPrecondition);
  if (impl_->failed) return Fail(*impl_->failed);
  Status written = impl_->Write(chunk);
  if (!written) impl_->failed = written.error();
  return written;
}

Status GzipWriter::Close() {
  if (impl_->closed) return Ok();
  impl_->closed = true;
  if (impl_->failed) return Fail(*impl_->failed);
  Status closed = impl_->Close();
  if (!closed) impl_->failed = closed.error();
  return closed;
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
