/*
 * Moves bytes between strings, descriptors and output streams behind one reader and one writer
 * interface. The helpers build on Read returning 0 at the end of input: ReadUpTo and Copy loop
 * until they see it, and ReadFull turns a short count into an error. Failures travel back as
 * return values.
 */
#include "platform/base/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "platform/base/errno_error.h"
#include "platform/base/no_destructor.h"

namespace vorn {

ByteReader::~ByteReader() = default;
ReaderAt::~ReaderAt() = default;

Expected<std::size_t> StringReaderAt::ReadAt(std::span<char> buffer, std::uint64_t offset) const {
  // Testing the offset first keeps the subtraction below from wrapping around. With 10 bytes of
  // data, offset 8 and a 5-byte buffer give 2 bytes.
  if (offset >= data_.size()) return std::size_t{0};
  const std::size_t n = std::min<std::size_t>(buffer.size(), data_.size() - offset);
  std::copy_n(data_.data() + offset, n, buffer.data());
  return n;
}

ByteWriter::~ByteWriter() = default;

Status FunctionWriter::Write(std::string_view chunk) { return write_(chunk); }

ChunkFunction ChunksTo(ByteWriter& writer) {
  return [&writer](std::string_view chunk) { return writer.Write(chunk); };
}

Expected<std::size_t> StringReader::Read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), data_.size());
  std::copy_n(data_.data(), n, buffer.data());
  data_.remove_prefix(n);
  return n;
}

Status StringWriter::Write(std::string_view chunk) {
  out_->append(chunk);
  return Ok();
}

Expected<std::size_t> DescriptorReader::Read(std::span<char> buffer) {
  while (true) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return Fail(ErrnoError("read", name_, errno));
  }
}

Status DescriptorWriter::Write(std::string_view chunk) {
  // write(2) may take just part of the chunk, so the written prefix is dropped and the rest tried
  // again. An empty chunk makes no system call.
  while (!chunk.empty()) {
    const ssize_t written = ::write(fd_, chunk.data(), chunk.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", name_, errno));
    }
    chunk.remove_prefix(static_cast<std::size_t>(written));
  }
  return Ok();
}

Status OstreamWriter::Write(std::string_view chunk) {
  out_->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  if (flush_) out_->flush();
  // Checked after the optional flush, so that a failure while flushing is reported too.
  if (!*out_) return Fail("write: output stream failed", ErrorCode::kUnavailable);
  return Ok();
}

const Error& ErrUnexpectedEof() {
  static const NoDestructor<Error> error("unexpected EOF", ErrorCode::kDataLoss);
  return *error;
}

Expected<std::size_t> ReadUpTo(ByteReader& reader, std::span<char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    VORN_ASSIGN_OR_RETURN(const std::size_t got, reader.Read(buffer.subspan(filled)), "");
    // The loop condition keeps the remaining span non-empty, so 0 can mean nothing but the end of
    // input.
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

Status ReadFull(ByteReader& reader, std::span<char> buffer) {
  VORN_ASSIGN_OR_RETURN(const std::size_t got, ReadUpTo(reader, buffer), "");
  if (got < buffer.size()) return Fail(ErrUnexpectedEof());
  return Ok();
}

Expected<std::uint64_t> Copy(ByteReader& reader, ByteWriter& writer, std::span<char> buffer) {
  // Reading into an empty buffer returns 0, which would pass for the end of input and make Copy
  // report success with nothing copied.
  VORN_CHECK(!buffer.empty(), "Copy needs a buffer of at least one byte");
  std::uint64_t copied = 0;
  while (true) {
    VORN_ASSIGN_OR_RETURN(const std::size_t got, reader.Read(buffer), "");
    if (got == 0) return copied;
    VORN_TRY(writer.Write(std::string_view(buffer.data(), got)), "");
    copied += got;
  }
}

Expected<std::size_t> LimitedReader::Read(std::span<char> buffer) {
  if (left_ == 0 || buffer.empty()) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  VORN_ASSIGN_OR_RETURN(const std::size_t got, reader_->Read(buffer.first(want)), "");
  // Counts what was delivered, not what was requested, so short reads don't use up the bound. A
  // failed read returns earlier and leaves it unchanged.
  left_ -= got;
  return got;
}

}  // namespace vorn
