#include "platform/net/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/gosem/strconv.h"

namespace vorn::net {

Expected<IpAddress> IpAddress::Parse(std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL would end it early, so refuse it.
  const std::string terminated(text);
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
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
  return text;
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
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace vorn::net
