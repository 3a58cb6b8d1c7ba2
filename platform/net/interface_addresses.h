#pragma once
// InterfaceAddresses: the seam through which code above platform/ learns the addresses of the
// machine's network interfaces. SystemInterfaceAddresses asks the system on every call;
// FakeInterfaceAddresses (testing/) answers from a list.

#include <vector>

#include "platform/base/error.h"
#include "platform/net/ip_address.h"

namespace vorn::net {

class InterfaceAddresses {
 public:
  virtual ~InterfaceAddresses();
  /// Every address of every network interface, in the order the system lists them, each time
  /// asked anew. Fails with the system's error when the interfaces cannot be listed. Safe to
  /// call from several threads at once.
  [[nodiscard]] virtual Expected<std::vector<IpAddress>> List() const = 0;
};

/// getifaddrs(3): the IPv4 and IPv6 addresses of the interfaces, other families left out;
/// fails with "getifaddrs: REASON" (ErrnoError).
class SystemInterfaceAddresses final : public InterfaceAddresses {
 public:
  [[nodiscard]] Expected<std::vector<IpAddress>> List() const override;
};

}  // namespace vorn::net
