#include "platform/compress/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace vorn::compress {

std::uint32_t Crc32(std::uint32_t crc, std::string_view data) {
  uLong sum = crc;
  // zlib takes a length of type uInt: longer data goes in pieces.
  constexpr std::size_t kMaxPiece = std::numeric_limits<uInt>::max();
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kMaxPiece);
    sum = ::crc32(sum, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(sum);
}

}  // namespace vorn::compress
