#pragma once
// FakeInterfaceAddresses: InterfaceAddresses that answers from a list the test sets, or fails,
// and counts how often it was asked.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/interface_addresses.h"
#include "platform/net/ip_address.h"

namespace vorn::net::testing {

class FakeInterfaceAddresses final : public InterfaceAddresses {
 public:
  /// Lists `addresses` from now on (none at first).
  void set(std::vector<IpAddress> addresses);
  /// Fails every later listing with `error` (nullopt: lists again).
  void FailWith(std::optional<Error> error);

  [[nodiscard]] Expected<std::vector<IpAddress>> List() const override;
  /// The listings asked for so far, failed ones included.
  int calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<IpAddress> addresses_;  // guarded by mu_
  std::optional<Error> error_;        // guarded by mu_
  mutable int calls_ = 0;             // guarded by mu_
};

}  // namespace vorn::net::testing
