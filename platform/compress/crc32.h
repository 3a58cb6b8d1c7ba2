#pragma once
// CRC-32 with the IEEE polynomial (the checksum of gzip, zip and PNG), computed by zlib and
// continued piece by piece, so a stream is checked without holding it whole.

#include <cstdint>
#include <string_view>

namespace vorn::compress {

/// The CRC-32 (IEEE) of `data` continued from `crc`, the checksum of what came before it (0
/// to start): Crc32(Crc32(0, a), b) == Crc32(0, a + b), as Go's crc32.Update gives it.
std::uint32_t Crc32(std::uint32_t crc, std::string_view data);

/// The CRC-32 (IEEE) of `data` alone (Go's crc32.ChecksumIEEE).
inline std::uint32_t Crc32(std::string_view data) { return Crc32(0, data); }

}  // namespace vorn::compress
