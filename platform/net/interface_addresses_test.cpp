#include "platform/net/interface_addresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::net {
namespace {

// The loopback interface is up on every machine the tests run on, with its IPv4 address.
TEST(SystemInterfaceAddresses, ListsTheLoopbackAddress) {
  const Expected<std::vector<IpAddress>> addresses = SystemInterfaceAddresses().List();
  ASSERT_TRUE(addresses.has_value()) << addresses.error().message();
  EXPECT_THAT(*addresses, ::testing::Contains(IpAddress::V4(127, 0, 0, 1)));
}

}  // namespace
}  // namespace vorn::net
