#pragma once
// Byte streams: ByteReader (read up to n bytes, 0 at the end) and ByteWriter (write a whole
// chunk), the one reader/writer pair of the tree, with adapters for chunk functions (the shape
// of confined::ContentSink and process::ToWriter), file descriptors, std::ostream and strings,
// and the helpers every stream user needs (exact reads, copies, a byte bound).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn {

/// A source of bytes read in pieces. Not thread-safe unless an implementation says so.
class ByteReader {
 public:
  virtual ~ByteReader();
  /// Reads at most buffer.size() bytes into `buffer` and returns how many it read; 0 means the
  /// end of the input (for a non-empty buffer: a reader that has bytes left always returns at
  /// least one, waiting for them if it must). Once it returned 0 or failed, later calls do
  /// the same.
  [[nodiscard]] virtual Expected<std::size_t> Read(std::span<char> buffer) = 0;
};

/// A source of a known size read at given offsets (pread(2)), without a position of its own.
class ReaderAt {
 public:
  virtual ~ReaderAt();
  /// Reads at most buffer.size() bytes from `offset` into `buffer` and returns how many it
  /// read: fewer only at the end of the source, 0 at or past it.
  [[nodiscard]] virtual Expected<std::size_t> ReadAt(std::span<char> buffer,
                                                     std::uint64_t offset) const = 0;
};

/// A sink of bytes written in chunks. Not thread-safe unless an implementation says so.
class ByteWriter {
 public:
  virtual ~ByteWriter();
  /// Writes all of `chunk` or fails; after a failure the sink's state is unspecified.
  [[nodiscard]] virtual Status Write(std::string_view chunk) = 0;
};

/// The chunk function of confined::ContentSink and process::ToWriter::write.
using ChunkFunction = std::function<Status(std::string_view chunk)>;

/// A ByteWriter handing each chunk to a function.
class FunctionWriter final : public ByteWriter {
 public:
  explicit FunctionWriter(ChunkFunction write) : write_(std::move(write)) {}
  [[nodiscard]] Status Write(std::string_view chunk) override;

 private:
  ChunkFunction write_;
};

/// The chunk function that writes to `writer`, which must outlive it (a ContentSink or a
/// ToWriter over a ByteWriter).
ChunkFunction ChunksTo(ByteWriter& writer);

/// Reads the bytes of a string view, which must outlive the reader.
class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override;

 private:
  std::string_view data_;
};

/// Reads a string view at offsets; the view must outlive the reader.
class StringReaderAt final : public ReaderAt {
 public:
  explicit StringReaderAt(std::string_view data) : data_(data) {}
  [[nodiscard]] Expected<std::size_t> ReadAt(std::span<char> buffer,
                                             std::uint64_t offset) const override;

 private:
  std::string_view data_;
};

/// Appends what it is given to a string, which must outlive the writer.
class StringWriter final : public ByteWriter {
 public:
  explicit StringWriter(std::string& out) : out_(&out) {}
  [[nodiscard]] Status Write(std::string_view chunk) override;

 private:
  std::string* out_;
};

/// Reads a file descriptor (not owned) with read(2), retrying interrupted reads. Fails with
/// "read <name>: <reason>" (ErrnoError) naming the file as `name` says.
class DescriptorReader final : public ByteReader {
 public:
  DescriptorReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override;

 private:
  int fd_;
  std::string name_;
};

/// Writes a file descriptor (not owned) with write(2) until every byte is written, retrying
/// interrupted writes. Fails with "write <name>: <reason>" (ErrnoError).
class DescriptorWriter final : public ByteWriter {
 public:
  DescriptorWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[nodiscard]] Status Write(std::string_view chunk) override;

 private:
  int fd_;
  std::string name_;
};

/// Writes to a std::ostream (not owned). A stream that goes bad fails with "write: output
/// stream failed" (kUnavailable). With `flush_each_write` every chunk is flushed once
/// written, so that it comes before what a child process writes to the same descriptor.
class OstreamWriter final : public ByteWriter {
 public:
  explicit OstreamWriter(std::ostream& out, bool flush_each_write = false)
      : out_(&out), flush_(flush_each_write) {}
  [[nodiscard]] Status Write(std::string_view chunk) override;

 private:
  std::ostream* out_;
  bool flush_;
};

/// "unexpected EOF" (kDataLoss), as Go's io.ErrUnexpectedEOF: input that ended before a
/// length it promised. The one shared value; recognise it with Error::Is.
const Error& ErrUnexpectedEof();

/// Reads until `buffer` is full or the input ends; the count read (less than the size only at
/// the end of the input). The reader's errors are returned unchanged.
[[nodiscard]] Expected<std::size_t> ReadUpTo(ByteReader& reader, std::span<char> buffer);
/// Fills `buffer` exactly; an input that ends first fails with ErrUnexpectedEof() (even when
/// nothing was read).
[[nodiscard]] Status ReadFull(ByteReader& reader, std::span<char> buffer);

/// Copies `reader` to `writer` until the end of the input through `buffer` (at least one
/// byte); the number of bytes copied. The first error of either side is returned unchanged.
[[nodiscard]] Expected<std::uint64_t> Copy(ByteReader& reader, ByteWriter& writer,
                                           std::span<char> buffer);

/// Reads at most `limit` bytes of another reader (not owned), then reports the end.
class LimitedReader final : public ByteReader {
 public:
  LimitedReader(ByteReader& reader, std::uint64_t limit) : reader_(&reader), left_(limit) {}
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override;
  /// The bytes of the bound not read yet.
  std::uint64_t left() const { return left_; }

 private:
  ByteReader* reader_;
  std::uint64_t left_;
};

}  // namespace vorn
