// tar archives, plain and gzip-compressed: any bytes through the gzip and tar readers end in
// an error with a message or in entries, every entry's data read to its end in small pieces,
// memory bounded by the readers' own limits whatever sizes the headers claim.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/compress/gzip.h"

namespace {

// Reads every entry of the archive `source` gives (at most 10,000).
void ReadArchive(vorn::ByteReader& source) {
  vorn::archive::TarReader reader(source);
  std::array<char, 700> buffer;
  for (int entries = 0; entries < 10000; ++entries) {
    const vorn::Expected<std::optional<vorn::archive::TarHeader>> next = reader.Next();
    if (!next) {
      VORN_CHECK(!next.error().message().empty(), "a failure without a message");
      return;
    }
    if (!*next) {
      // The end stays the end.
      const vorn::Expected<std::optional<vorn::archive::TarHeader>> again = reader.Next();
      VORN_CHECK(again.has_value() && !*again, "an archive that ended went on");
      return;
    }
    std::int64_t read = 0;
    while (true) {
      const vorn::Expected<std::size_t> got = reader.Read(buffer);
      if (!got) {
        VORN_CHECK(!got.error().message().empty(), "a failure without a message");
        return;
      }
      if (*got == 0) break;
      read += static_cast<std::int64_t>(*got);
    }
    VORN_CHECK((*next)->size < 0 || read <= (*next)->size, "an entry read past its size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vorn::fuzz::AsText(data, size);
  vorn::StringReader plain(input);
  ReadArchive(plain);
  vorn::StringReader compressed(input);
  vorn::Expected<std::unique_ptr<vorn::compress::GzipReader>> gunzip =
      vorn::compress::GzipReader::Create(compressed);
  VORN_CHECK(gunzip.has_value(), "zlib did not start");
  ReadArchive(**gunzip);
  return 0;
}
