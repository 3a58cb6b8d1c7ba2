/*
 * Keeps an address as a family plus 16 bytes in network order, and answers questions about it by
 * comparing and masking those bytes. Text goes through the system's inet_pton and inet_ntop, so
 * both directions follow the platform's grammar. The class predicates first reduce an address to
 * four IPv4 bytes where they can, and fall back to the IPv6 rule otherwise. Prefix matching does
 * no such reduction and compares addresses of one family bit by bit.
 */
#include "platform/net/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/gosem/strconv.h"

namespace vorn::net {

Expected<IpAddress> IpAddress::Parse(std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL would end it early, so refuse it.
  const std::string terminated(text);
  // Starts zeroed because inet_pton fills only 4 bytes for IPv4. Equality compares all 16, so the
  // unused 12 must be the same in each IPv4 value.
  std::array<uint8_t, 16> bytes{};
  if (terminated.find('\0') == std::string::npos) {
    if (inet_pton(AF_INET, terminated.c_str(), bytes.data()) == 1) {
      return IpAddress(Family::kV4, bytes);
    }
    if (inet_pton(AF_INET6, terminated.c_str(), bytes.data()) == 1) {
      return IpAddress(Family::kV6, bytes);
    }
  }
  return Fail(InvalidArgument("invalid IP address {}", gosem::Quote(text)));
}

IpAddress IpAddress::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return IpAddress(Family::kV4, {a, b, c, d});
}

IpAddress IpAddress::V6(const std::array<uint8_t, 16>& bytes) {
  return IpAddress(Family::kV6, bytes);
}

std::optional<IpAddress> IpAddress::UnmapV4() const {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (is_v4() || std::memcmp(bytes_.data(), kMappedPrefix, sizeof kMappedPrefix) != 0) {
    return std::nullopt;
  }
  return V4(bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
}

std::string IpAddress::ToString() const {
  // INET6_ADDRSTRLEN is the longer of the two text limits and counts the terminating NUL, so one
  // buffer serves both families.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
  return text;
}

namespace {

// The four bytes of an IPv4 address or of an IPv4-mapped IPv6 address, as Go's IP.To4 gives
// them; nullopt for any other IPv6 address.
std::optional<std::array<uint8_t, 4>> V4Bytes(const IpAddress& address) {
  const std::optional<IpAddress> unmapped = address.UnmapV4();
  // The reference may point into the local optional, so the four bytes are returned as a copy.
  const IpAddress& v4 = unmapped ? *unmapped : address;
  if (!v4.is_v4()) return std::nullopt;
  const auto& b = v4.bytes();
  return std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]};
}

}  // namespace

bool IpAddress::IsUnspecified() const {
  if (const auto v4 = V4Bytes(*this)) return *v4 == std::array<uint8_t, 4>{};
  return bytes_ == std::array<uint8_t, 16>{};
}

bool IpAddress::IsLoopback() const {
  if (const auto v4 = V4Bytes(*this)) return (*v4)[0] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};
  return bytes_ == kLoopback;
}

bool IpAddress::IsLinkLocalUnicast() const {
  if (const auto v4 = V4Bytes(*this)) return (*v4)[0] == 169 && (*v4)[1] == 254;
  // A /10 covers the first byte and the top two bits of the second: febf:: gives 0xbf & 0xc0 =
  // 0x80 and matches, fec0:: gives 0xc0 and does not.
  return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

bool IpAddress::IsLinkLocalMulticast() const {
  if (const auto v4 = V4Bytes(*this)) return (*v4)[0] == 224 && (*v4)[1] == 0 && (*v4)[2] == 0;
  return bytes_[0] == 0xff && (bytes_[1] & 0x0f) == 0x02;
}

bool IpAddress::IsMulticast() const {
  if (const auto v4 = V4Bytes(*this)) return ((*v4)[0] & 0xf0) == 0xe0;
  return bytes_[0] == 0xff;
}

bool IpAddress::IsIPv4Broadcast() const {
  const auto v4 = V4Bytes(*this);
  return v4 && *v4 == std::array<uint8_t, 4>{0xff, 0xff, 0xff, 0xff};
}

bool IpAddress::IsPrivate() const {
  if (const auto v4 = V4Bytes(*this)) {
    return (*v4)[0] == 10 || ((*v4)[0] == 172 && ((*v4)[1] & 0xf0) == 16) ||
           ((*v4)[0] == 192 && (*v4)[1] == 168);
  }
  return (bytes_[0] & 0xfe) == 0xfc;
}

bool IpAddress::IsGlobalUnicast() const {
  // Link-local multicast needs no test of its own, being part of multicast. Broadcast does, since
  // 255 & 0xf0 is 0xf0 and not 0xe0.
  return !IsUnspecified() && !IsLoopback() && !IsMulticast() && !IsLinkLocalUnicast() &&
         !IsIPv4Broadcast();
}

Expected<IpPrefix> IpPrefix::Parse(std::string_view text) {
  const auto invalid = [&] {
    return Fail(InvalidArgument("invalid IP prefix {}", gosem::Quote(text)));
  };
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return invalid();
  const Expected<IpAddress> base = IpAddress::Parse(text.substr(0, slash));
  if (!base) return invalid();
  const std::string_view digits = text.substr(slash + 1);
  const Expected<uint64_t> bits = gosem::ParseUint(digits, 10, 8);
  if (!bits || *bits > (base->is_v4() ? 32u : 128u)) return invalid();
  return IpPrefix(*base, static_cast<int>(*bits));
}

bool IpPrefix::Contains(const IpAddress& address) const {
  if (address.family() != base_.family()) return false;
  const auto& a = address.bytes();
  const auto& b = base_.bytes();
  const int whole = bits_ / 8;
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  const int rest = bits_ % 8;
  // Must come before the masked comparison: for a /128 prefix, whole is 16, one past the last
  // byte.
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace vorn::net
