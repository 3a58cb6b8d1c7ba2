#pragma once
// gzip streams (RFC 1952): one member written with a fixed header, and streams of one or more
// members read back with each member's CRC-32 and length checked. Later archive formats build
// on these.

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace vorn::compress
