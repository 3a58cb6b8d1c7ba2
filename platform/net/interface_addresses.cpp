/*
 * Walks the list that getifaddrs(3) allocates and copies the IPv4 and IPv6 addresses out of it, so
 * the result does not depend on the list, which is freed before the return.
 */
#include "platform/net/interface_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/base/errno_error.h"

namespace vorn::net {

InterfaceAddresses::~InterfaceAddresses() = default;

Expected<std::vector<IpAddress>> SystemInterfaceAddresses::List() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Fail(ErrnoError("getifaddrs", "", errno));
  std::vector<IpAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    // An interface may be listed without an address, and its family cannot be read then.
    if (address == nullptr) continue;
    if (address->sa_family == AF_INET) {
      sockaddr_in v4{};
      std::memcpy(&v4, address, sizeof v4);
      std::array<uint8_t, 4> bytes{};
      std::memcpy(bytes.data(), &v4.sin_addr, bytes.size());
      addresses.push_back(IpAddress::V4(bytes[0], bytes[1], bytes[2], bytes[3]));
    } else if (address->sa_family == AF_INET6) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, address, sizeof v6);
      std::array<uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
      addresses.push_back(IpAddress::V6(bytes));
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace vorn::net
