#pragma once
// IpAddress: one IPv4 or IPv6 address as a value, and IpPrefix, an address range in CIDR form.
// The HTTP client hands its connection guard the address it is about to connect to as one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::net {

class IpAddress {
 public:
  enum class Family { kV4, kV6 };

  /// Reads the textual form: dotted-quad IPv4 ("192.0.2.1") or IPv6 in any form inet_pton(3)
  /// accepts ("::1", "2001:db8::1", "::ffff:10.0.0.1"), without brackets, zone or port. Fails
  /// with kInvalidArgument `invalid IP address "TEXT"`.
  [[nodiscard]] static Expected<IpAddress> Parse(std::string_view text);
  static IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  /// An IPv6 address from its 16 bytes in network order.
  static IpAddress V6(const std::array<uint8_t, 16>& bytes);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::kV4; }
  /// The address bytes in network order: the first 4 for IPv4, all 16 for IPv6.
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  /// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); nullopt for any other.
  std::optional<IpAddress> UnmapV4() const;

  /// The textual form inet_ntop(3) gives ("192.0.2.1", "2001:db8::1").
  std::string ToString() const;

  // The classes of Go's net.IP predicates. As in Go, an IPv4-mapped IPv6 address is judged as
  // its IPv4 address (::ffff:127.0.0.1 is a loopback address, ::127.0.0.1 is not).

  /// 0.0.0.0 or ::.
  bool IsUnspecified() const;
  /// 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
  /// 169.254.0.0/16 or fe80::/10.
  bool IsLinkLocalUnicast() const;
  /// 224.0.0.0/24 or ff02::/16 (any flags: the scope nibble is 2).
  bool IsLinkLocalMulticast() const;
  /// 224.0.0.0/4 or ff00::/8.
  bool IsMulticast() const;
  /// 255.255.255.255, the IPv4 limited broadcast address.
  bool IsIPv4Broadcast() const;
  /// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or fc00::/7 (RFC 1918, RFC 4193).
  bool IsPrivate() const;
  /// Neither unspecified, loopback, multicast, link-local unicast nor 255.255.255.255.
  /// Private addresses count as global unicast, as in Go.
  bool IsGlobalUnicast() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  IpAddress(Family family, const std::array<uint8_t, 16>& bytes)
      : family_(family), bytes_(bytes) {}

  Family family_;
  std::array<uint8_t, 16> bytes_;
};

/// The addresses of one family that share their first `bits` bits with a base address.
class IpPrefix {
 public:
  /// Reads "ADDRESS/BITS" ("10.0.0.0/8", "fe80::/10"); BITS is at most 32 for IPv4 and 128 for
  /// IPv6. Fails with kInvalidArgument `invalid IP prefix "TEXT"`.
  [[nodiscard]] static Expected<IpPrefix> Parse(std::string_view text);

  /// True when `address` is of the prefix's family and within it. An IPv4-mapped IPv6 address
  /// is an IPv6 address here; callers that mean its IPv4 address unmap it first.
  bool Contains(const IpAddress& address) const;

 private:
  IpPrefix(IpAddress base, int bits) : base_(base), bits_(bits) {}

  IpAddress base_;
  int bits_;
};

}  // namespace vorn::net
