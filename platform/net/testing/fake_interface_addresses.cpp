/*
 * Answers address listings from state that a test may change while other threads list, as one
 * mutex guards all of it.
 */
#include "platform/net/testing/fake_interface_addresses.h"

#include <utility>

namespace vorn::net::testing {

void FakeInterfaceAddresses::set(std::vector<IpAddress> addresses) {
  const std::scoped_lock lock(mu_);
  addresses_ = std::move(addresses);
}

void FakeInterfaceAddresses::FailWith(std::optional<Error> error) {
  const std::scoped_lock lock(mu_);
  error_ = std::move(error);
}

Expected<std::vector<IpAddress>> FakeInterfaceAddresses::List() const {
  const std::scoped_lock lock(mu_);
  ++calls_;
  // A set error hides the list but leaves it stored for when the error is cleared.
  if (error_) return Fail(*error_);
  return addresses_;
}

int FakeInterfaceAddresses::calls() const {
  const std::scoped_lock lock(mu_);
  return calls_;
}

}  // namespace vorn::net::testing
