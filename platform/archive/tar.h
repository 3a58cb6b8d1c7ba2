#pragma once
// tar archives, read and written as Go's archive/tar reads and writes them: TarWriter chooses
// ustar where the fields fit and PAX extended headers where they do not (GNU's long names and
// base-256 numbers when PAX cannot hold a field), TarReader reads ustar, PAX, old GNU and GNU
// long-name archives. Entry data streams through ByteReader and ByteWriter.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::archive {

/// Entry types (the header's type flag).
inline constexpr char kTypeReg = '0';
inline constexpr char kTypeRegA = '\0';  // old form of kTypeReg
inline constexpr char kTypeLink = '1';   // hard link
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeChar = '3';
inline constexpr char kTypeBlock = '4';
inline constexpr char kTypeDir = '5';
inline constexpr char kTypeFifo = '6';
inline constexpr char kTypeCont = '7';
inline constexpr char kTypeXHeader = 'x';        // PAX records of the next entry
inline constexpr char kTypeXGlobalHeader = 'g';  // PAX records of the archive
inline constexpr char kTypeGnuSparse = 'S';
inline constexpr char kTypeGnuLongName = 'L';
inline constexpr char kTypeGnuLongLink = 'K';

/// PAX records and GNU long names over this many bytes are refused ("archive/tar: header field
/// too long"), as Go refuses them.
inline constexpr std::size_t kMaxSpecialFileBytes = 1 << 20;

/// One entry's header.
struct TarHeader {
  char type = kTypeReg;
  std::string name;
  std::string link_name;
  /// The data's length in bytes (0 is written for link, device, directory and FIFO types).
  std::int64_t size = 0;
  /// Permission and mode bits as stored (Go's Header.Mode).
  std::int64_t mode = 0;
  std::int64_t uid = 0;
  std::int64_t gid = 0;
  std::string user_name;
  std::string group_name;
  /// Seconds since the Unix epoch (a PAX time with a fraction is read rounded down).
  std::int64_t modified_seconds = 0;
  std::int64_t dev_major = 0;
  std::int64_t dev_minor = 0;
  /// What the reader found in the entry's PAX extended header (and, for kTypeXGlobalHeader,
  /// the archive's records); the writer ignores it.
  std::map<std::string, std::string> pax_records;

  friend bool operator==(const TarHeader&, const TarHeader&) = default;
};

/// "archive/tar: invalid tar header" (kInvalidArgument): a header block Go's reader refuses.
const Error& ErrTarHeader();
/// "archive/tar: header field too long" (kInvalidArgument).
const Error& ErrTarFieldTooLong();

/// Writes an archive to a ByteWriter (not owned; it must outlive the writer). Each entry is a
/// WriteHeader followed by exactly `size` bytes of data through Write (none for header-only
/// types); Close pads the last entry and adds the two zero blocks that end an archive. Not
/// thread-safe. After a failure of the sink every call returns that failure.
class TarWriter final : public ByteWriter {
 public:
  explicit TarWriter(ByteWriter& sink) : sink_(&sink) {}

  /// Starts an entry, as Go's Writer.WriteHeader does (kTypeRegA becomes kTypeDir for a name
  /// ending in "/", else kTypeReg). Fails with "archive/tar: missed writing N bytes"
  /// (kFailedPrecondition) when the entry before is short, and with "archive/tar: cannot
  /// encode header: REASON" (kInvalidArgument) for a header no format can hold (the reasons
  /// Go gives: a regular file's name ending in "/", a type flag of x, L or K, a negative
  /// size, a field with a NUL byte, numbers beyond every format).
  [[nodiscard]] Status WriteHeader(const TarHeader& header);
  /// Data of the current entry. More than its size fails with "archive/tar: write too long"
  /// (kOutOfRange) after the bytes that fit were written.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// Ends the archive. Fails as the sink does, or with "archive/tar: missed writing N bytes";
  /// a second Close does nothing.
  [[nodiscard]] Status Close();

 private:
  [[nodiscard]] Status Flush();
  [[nodiscard]] Status WriteBlock(std::string_view block, std::int64_t size, char type);
  [[nodiscard]] Status WriteSpecialFile(std::string_view name, std::string_view data, char type,
                                        bool gnu);

  ByteWriter* sink_;
  std::int64_t remaining_ = 0;  // data bytes the current entry still needs
  std::int64_t padding_ = 0;    // zero bytes after the current entry's data
  bool closed_ = false;
  std::optional<Error> failed_;
};

/// Reads an archive from a ByteReader (not owned; it must outlive the reader), as Go's
/// Reader does: Next gives each entry's header with its PAX records and GNU long names
/// applied, and the reader itself reads that entry's data. An entry's unread data is skipped
/// by the next Next. Not thread-safe. After a failure every call returns that failure.
///
/// Failures: ErrTarHeader() for a block that is no header (bad checksum, a number that does
/// not parse, a zero block followed by a non-zero one, a bad PAX record or value, a negative
/// size); ErrTarFieldTooLong() for a PAX header or long name over kMaxSpecialFileBytes;
/// ErrUnexpectedEof() when the input ends inside a header or an entry's data; errors of the
/// source unchanged. Two zero blocks, or the input's end where a header would start, end the
/// archive. GNU sparse maps are not expanded: a kTypeGnuSparse entry's data is read as stored.
class TarReader final : public ByteReader {
 public:
  explicit TarReader(ByteReader& source) : source_(&source) {}

  /// The next entry, or nullopt at the end of the archive (and after it).
  [[nodiscard]] Expected<std::optional<TarHeader>> Next();
  /// The current entry's data: 0 once its `size` bytes were read (always 0 before the first
  /// Next and for header-only types).
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override;

 private:
  [[nodiscard]] Expected<std::optional<TarHeader>> NextEntry();
  [[nodiscard]] Status Skip(std::int64_t n);
  [[nodiscard]] Expected<std::string> ReadSpecialFile();

  ByteReader* source_;
  std::int64_t remaining_ = 0;
  std::int64_t padding_ = 0;
  bool ended_ = false;
  std::optional<Error> failed_;
};

}  // namespace vorn::archive
